/*
 * Parses the same bytes whole, in single bytes and in threes, and requires equal replies and an
 * equal failure state each time. The form of the replies is checked on the whole run only, since
 * the comparison extends it to the others. One parser serves all three runs and is reset between
 * them.
 */
#include "FtpReplyChecks.h"

#include "connection/FtpReply.h"

namespace {

struct ParseOutcome {
    QList<FtpReply> replies;
    bool failed = false;

    bool operator==(const ParseOutcome& other) const
    {
        if (failed != other.failed || replies.size() != other.replies.size())
            return false;
        for (qsizetype i = 0; i < replies.size(); ++i) {
            if (replies[i].code != other.replies[i].code || replies[i].lines != other.replies[i].lines)
                return false;
        }
        return true;
    }
};

// Empties the parser's queue, so it belongs after the last feed; the failure state is read once
// the queue is empty.
ParseOutcome TakeAll(FtpReplyParser& parser)
{
    ParseOutcome outcome;
    while (parser.hasReply())
        outcome.replies.append(parser.takeReply());
    outcome.failed = parser.failed();
    return outcome;
}

// pieceSize must be positive or the loop would not advance. mid() shortens the last piece: 7 bytes
// in threes go as 3, 3 and 1.
ParseOutcome ParseInPieces(FtpReplyParser& parser, const QByteArray& bytes, qsizetype pieceSize)
{
    for (qsizetype pos = 0; pos < bytes.size(); pos += pieceSize)
        parser.feed(bytes.mid(pos, pieceSize));
    return TakeAll(parser);
}

bool BeginsWithCode(const QString& line, int code)
{
    // The digit tests matter because toInt() alone would also take " 12" or "+12" as 12.
    return line.size() >= 3 && line[0].isDigit() && line[1].isDigit() && line[2].isDigit() &&
           line.left(3).toInt() == code;
}

void CheckReply(const FtpReply& reply, QStringList& findings)
{
    const QString shown = reply.text().left(80);
    if (reply.code < 0 || reply.code > 999 || reply.lines.isEmpty() ||
        !BeginsWithCode(reply.lines.front(), reply.code)) {
        findings << QStringLiteral("reply %1 does not begin with its code: '%2'").arg(reply.code).arg(shown);
        // The rules below use the first and last line, so a reply without lines must not get that
        // far.
        return;
    }
    for (const QString& line : reply.lines) {
        if (line.contains(QLatin1Char('\n')))
            findings << QStringLiteral("a reply line holds a line end: '%1'").arg(shown);
    }
    // "230-Hello" opens a multi-line reply, which must close with a line such as "230 Done"; "230
    // Done" or a bare "230" as first line stands alone.
    const bool multiLine = reply.lines.front().size() > 3 && reply.lines.front()[3] == QLatin1Char('-');
    if (!multiLine && reply.lines.size() != 1)
        findings << QStringLiteral("a one-line reply has %1 lines: '%2'").arg(reply.lines.size()).arg(shown);
    const QString& last = reply.lines.back();
    if (multiLine && (reply.lines.size() < 2 || !BeginsWithCode(last, reply.code) || last.size() < 4 ||
                      last[3] != QLatin1Char(' ')))
        findings << QStringLiteral("a multi-line reply ends without its closing line: '%1'").arg(shown);
}

} // namespace

QStringList FtpReplyFindings(const QByteArray& bytes)
{
    QStringList findings;
    FtpReplyParser parser;
    const ParseOutcome whole = ParseInPieces(parser, bytes, qMax<qsizetype>(bytes.size(), 1));
    for (const FtpReply& reply : whole.replies)
        CheckReply(reply, findings);
    // A device's replies arrive cut anywhere; the cuts must not change what they mean. (Inputs stay far
    // below the parser's longest line, which is reached at different points when fed in pieces.)
    for (const qsizetype pieceSize : {1, 3}) {
        // Half a reply or a failure left by the previous run would otherwise leak into this one
        // and look like a difference caused by the cuts.
        parser.reset();
        if (!(ParseInPieces(parser, bytes, pieceSize) == whole))
            findings << QStringLiteral("fed in pieces of %1 bytes the replies differ").arg(pieceSize);
    }
    return findings;
}
