/*
 * Turns the input into a payload and a list of piece sizes, runs the payload through the reply
 * parser or the listing receiver both cut and whole, and compares the two outcomes. The rules on
 * line length, held bytes and control characters are then judged on the run in pieces. Each run
 * builds its own parser or receiver, so no state carries over from one to the next.
 */
#include "FtpReceiveChecks.h"

#include "FuzzTexts.h"

#include "connection/FtpLineReader.h"
#include "connection/FtpListingReceiver.h"
#include "connection/FtpReply.h"
#include "connection/FtpStepFailure.h"

namespace {

struct Input {
    bool listing = false;
    FtpListingStyle style = FtpListingStyle::Unix;
    QList<qsizetype> pieceSizes;
    QByteArray payload;
};

// Gives nothing when the three leading bytes or the announced piece sizes are not all there; the
// caller then reports no findings.
std::optional<Input> ReadInput(const QByteArray& bytes)
{
    if (bytes.size() < 3)
        return std::nullopt;
    Input input;
    input.listing = bytes[0] & 1;
    input.style = bytes[0] & 2 ? FtpListingStyle::Dos : FtpListingStyle::Unix;
    const qsizetype repeat = qsizetype(uchar(bytes[1])) * 512;
    const qsizetype pieces = uchar(bytes[2]) % 16;
    if (bytes.size() < 3 + pieces)
        return std::nullopt;
    // The added one gives sizes from 1 to 256, so no piece is empty and each one moves the feed
    // forward.
    for (qsizetype i = 0; i < pieces; ++i)
        input.pieceSizes.append(qsizetype(uchar(bytes[3 + i])) + 1);
    input.payload = bytes.mid(3 + pieces);
    qsizetype lineEnd = 0;
    while (lineEnd < input.payload.size() && input.payload[lineEnd] != '\r' && input.payload[lineEnd] != '\n')
        ++lineEnd;
    // With R = 2, "220 ok\r\n" gets 1024 more 'k' before its CR, which makes a first line of 1030
    // bytes. An empty first line has no byte to repeat and stays as it is.
    if (lineEnd > 0)
        input.payload.insert(lineEnd, QByteArray(repeat, input.payload[lineEnd - 1]));
    return input;
}

// Enough pieces to cut anywhere near the bounds; more would only slow the fuzzer down.
constexpr qsizetype MostPieces = 4096;

// Calls feed with the payload cut into the pieces, or whole when there are none; after MostPieces
// pieces the rest goes whole.
template <typename Feed> void FeedInPieces(const Input& input, const Feed& feed)
{
    // Sizes 3 and 5 cut 10 bytes into 3, 5 and 2: the sizes start over and the last piece is
    // clipped to what is left. An empty payload never reaches feed, and a feed that returns false
    // ends the loop.
    qsizetype pos = 0;
    for (qsizetype i = 0; pos < input.payload.size(); ++i) {
        const bool whole = input.pieceSizes.isEmpty() || i == MostPieces;
        // Testing whole first also keeps an empty size list away from the modulo, which would
        // divide by zero.
        const qsizetype size =
            whole ? input.payload.size() - pos : input.pieceSizes[i % input.pieceSizes.size()];
        if (!feed(QByteArrayView(input.payload).sliced(pos, qMin(size, input.payload.size() - pos))))
            return;
        pos += size;
    }
}

// Whether any line of the bytes, without its line end, is longer than the bound: such bytes must fail.
bool HoldsOverlongLine(const QByteArray& bytes)
{
    qsizetype start = 0;
    // The <= lets the text after the last LF count as a line too, even when it is empty. With no
    // LF left, end becomes the size and start then passes it, which ends the loop.
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        qsizetype length = end - start;
        // One CR at most is taken off, also from a last line that has no LF. A line of exactly
        // MaxFtpLineLength bytes is still within the bound.
        if (length > 0 && bytes[end - 1] == '\r')
            --length;
        if (length > MaxFtpLineLength)
            return true;
        start = end + 1;
    }
    return false;
}

struct ReplyOutcome {
    QList<FtpReply> replies;
    bool failed = false;

    bool operator==(const ReplyOutcome& other) const
    {
        // Equal sizes must be established first, since the loop indexes both lists.
        if (failed != other.failed || replies.size() != other.replies.size())
            return false;
        for (qsizetype i = 0; i < replies.size(); ++i)
            if (replies[i].code != other.replies[i].code || replies[i].lines != other.replies[i].lines)
                return false;
        return true;
    }
};

ReplyOutcome ParseReplies(const Input& input, bool inPieces)
{
    FtpReplyParser parser;
    ReplyOutcome outcome;
    Input whole = input;
    // Without piece sizes FeedInPieces hands over the payload in one call, so both runs share the
    // same path.
    if (!inPieces)
        whole.pieceSizes.clear();
    FeedInPieces(whole, [&](QByteArrayView piece) {
        parser.feed(piece.toByteArray());
        // One piece may complete several replies, or none, so the parser is drained after each.
        // Replies taken before a failure stay in the outcome and are compared as well.
        while (parser.hasReply())
            outcome.replies.append(parser.takeReply());
        return true;
    });
    outcome.failed = parser.failed();
    return outcome;
}

void CheckReplies(const Input& input, QStringList& findings)
{
    const ReplyOutcome pieces = ParseReplies(input, true);
    if (!(pieces == ParseReplies(input, false)))
        findings << QStringLiteral("the replies differ when the bytes arrive in pieces");
    // Checked in one direction only: a parser that fails without an overlong line is no finding
    // here, unlike in CheckListing.
    if (HoldsOverlongLine(input.payload) && !pieces.failed)
        findings << QStringLiteral("a line over %1 bytes was taken").arg(MaxFtpLineLength);
    for (const FtpReply& reply : pieces.replies) {
        if (reply.lines.size() > 1000)
            findings << QStringLiteral("a reply of %1 lines was taken").arg(reply.lines.size());
        for (const QString& line : reply.lines)
            if (HoldsControl(line))
                findings << QStringLiteral("a reply line holds a control character: '%1'").arg(line.left(80));
    }
}

struct ListingOutcome {
    QStringList shownLines;
    FtpListing listing;
    bool failed = false;
    // Left out of the comparison below, because how much is held between feeds depends on where
    // the bytes are cut.
    qsizetype mostKept = 0;

    bool operator==(const ListingOutcome& other) const
    {
        return failed == other.failed && shownLines == other.shownLines &&
               listing.Name == other.listing.Name && listing.Size == other.listing.Size &&
               listing.Date == other.listing.Date && listing.Attribute == other.listing.Attribute &&
               listing.RawName == other.listing.RawName;
    }
};

ListingOutcome ReceiveListing(const Input& input, bool inPieces)
{
    ListingOutcome outcome;
    FtpListingReceiver receiver(input.style, outcome.listing,
                                [&outcome](const QString& line) { outcome.shownLines.append(line); });
    Input whole = input;
    if (!inPieces)
        whole.pieceSizes.clear();
    // finish() stands inside the try so that a failure at the end of the data counts like one
    // during feed. Lines shown before the exception stay in the outcome; other exception types
    // pass through.
    try {
        FeedInPieces(whole, [&](QByteArrayView piece) {
            receiver.feed(piece);
            outcome.mostKept = qMax(outcome.mostKept, receiver.kept());
            return true;
        });
        receiver.finish();
    } catch (const FtpStepFailure&) {
        outcome.failed = true;
    }
    return outcome;
}

void CheckListing(const Input& input, QStringList& findings)
{
    const ListingOutcome pieces = ReceiveListing(input, true);
    if (!(pieces == ReceiveListing(input, false)))
        findings << QStringLiteral("the listing differs when the bytes arrive in pieces");
    // Failure and an overlong line must go together: the receiver may neither let such a line
    // through nor fail for another reason.
    if (pieces.failed != HoldsOverlongLine(input.payload))
        findings << QStringLiteral("the listing %1 but a line over the bound is %2")
                        .arg(pieces.failed ? "failed" : "went through",
                             HoldsOverlongLine(input.payload) ? "there" : "not there");
    // The one byte more allows for a line of full length whose CR has arrived while its LF has
    // not.
    if (pieces.mostKept > MaxFtpLineLength + 1)
        findings << QStringLiteral("%1 bytes of one line were held").arg(pieces.mostKept);
    for (const QString& line : pieces.shownLines)
        if (HoldsControl(line))
            findings
                << QStringLiteral("a shown listing line holds a control character: '%1'").arg(line.left(80));
    for (const QString& name : pieces.listing.Name)
        if (HoldsControl(name))
            findings << QStringLiteral("a shown name holds a control character: '%1'").arg(name.left(80));
    // Fewer entries than shown lines is fine, as a line need not yield an entry.
    if (pieces.listing.count() > pieces.shownLines.size())
        findings << QStringLiteral("more entries than lines");
}

} // namespace

QStringList FtpReceiveFindings(const QByteArray& bytes)
{
    QStringList findings;
    const std::optional<Input> input = ReadInput(bytes);
    if (!input)
        return findings;
    if (input->listing)
        CheckListing(*input, findings);
    else
        CheckReplies(*input, findings);
    return findings;
}
