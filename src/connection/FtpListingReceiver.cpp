#include "connection/FtpListingReceiver.h"

#include "base/DeviceText.h"
#include "base/TestSettings.h"
#include "connection/FtpStepFailure.h"

FtpListingReceiver::FtpListingReceiver(FtpListingStyle style, FtpListing& listing, LineShown lineShown)
    : style_(style)
    , listing_(listing)
    , lineShown_(std::move(lineShown))
    , maxEntries_(TestSettings::listingEntryBound(MaxListingEntries))
    , maxBytes_(TestSettings::listingByteBound(MaxListingBytes))
{
}

void FtpListingReceiver::feed(QByteArrayView bytes)
{
    bytes_ += bytes.size();
    if (bytes_ > maxBytes_)
        throw FtpStepFailure{FtpFault::Aborted,
                             QStringLiteral("FTP: the listing holds more than %1 bytes").arg(maxBytes_)};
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
    if (++entries_ > maxEntries_)
        throw FtpStepFailure{FtpFault::Aborted,
                             QStringLiteral("FTP: the listing holds more than %1 entries").arg(maxEntries_)};
    lineShown_(DeviceText(line));
    if (const std::optional<FtpListingItem> item = ParseRawListingLine(line, style_)) {
        listing_.Name.append(item->name);
        listing_.Size.append(item->size);
        listing_.Date.append(item->date);
        listing_.Attribute.append(item->attribute);
        listing_.RawName.append(item->rawName);
    }
}
