#include "connection/FtpListingReceiver.h"

#include "base/DeviceText.h"
#include "connection/FtpStepFailure.h"

FtpListingReceiver::FtpListingReceiver(FtpListingStyle style, FtpListing& listing, LineShown lineShown)
    : style_(style)
    , listing_(listing)
    , lineShown_(std::move(lineShown))
{
}

void FtpListingReceiver::feed(QByteArrayView bytes)
{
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
    lineShown_(DeviceText(line));
    if (const std::optional<FtpListingItem> item = ParseRawListingLine(line, style_)) {
        listing_.Name.append(item->name);
        listing_.Size.append(item->size);
        listing_.Date.append(item->date);
        listing_.Attribute.append(item->attribute);
        listing_.RawName.append(item->rawName);
    }
}
