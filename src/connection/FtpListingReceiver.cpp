/*
 * Bytes go from feed() through the line reader to takeLine(), which counts, shows and parses each
 * line; finish() sends an unended last line the same way. Crossing a limit throws, and items
 * already appended stay in the caller's listing.
 */
#include "connection/FtpListingReceiver.h"

#include "base/DeviceText.h"
#include "base/TestHookValues.h"
#include "connection/FtpStepFailure.h"

#include <algorithm>

FtpListingReceiver::FtpListingReceiver(FtpListingStyle style, FtpListing& listing, LineShown lineShown)
    : style_(style)
    , listing_(listing)
    , lineShown_(std::move(lineShown))
    , maxEntries_(TestHooks::ListingEntryBound(MaxListingEntries))
    , maxBytes_(TestHooks::ListingByteBound(MaxListingBytes))
{
}

void FtpListingReceiver::feed(QByteArrayView bytes)
{
    // Counted before cutting, so line ends use up the limit too.
    count(bytes.size());
    const auto take = [this](QByteArrayView line) {
        takeLine(line);
        return true;
    };
    if (!lines_.feed(bytes, take))
        throw FtpStepFailure{
            FtpFault::Aborted,
            QStringLiteral("FTP: a listing line is longer than %1 bytes").arg(MaxFtpLineLength)};
}

void FtpListingReceiver::finish()
{
    if (const QByteArray last = lines_.takeRest(); !last.isEmpty())
        takeLine(last);
}

void FtpListingReceiver::takeLine(QByteArrayView line)
{
    // Counts lines, not items: "total 12" takes one entry though it adds none.
    if (++entries_ > maxEntries_)
        throw FtpStepFailure{FtpFault::Aborted,
                             QStringLiteral("FTP: the listing holds more than %1 entries").arg(maxEntries_)};
    // Ten bytes, one not UTF-8, show as 15 characters and add 5 to feed()'s count; the clamp at 0
    // keeps shorter shown text from lowering it.
    const QString shown = DeviceText(line);
    // The window holds the line as shown, where a byte that is no UTF-8 takes the six characters of
    // "<0xNN>": such a line counts as long as it shows.
    count(std::max<qint64>(0, shown.size() - line.size()));
    lineShown_(shown);
    if (const std::optional<FtpListingItem> item = ParseRawListingLine(line, style_))
        listing_.append(*item);
}

void FtpListingReceiver::count(qint64 bytes)
{
    bytes_ += bytes;
    if (bytes_ > maxBytes_)
        throw FtpStepFailure{FtpFault::Aborted,
                             QStringLiteral("FTP: the listing holds more than %1 bytes").arg(maxBytes_)};
}
