#include "FtpListingChecks.h"

#include "FuzzTexts.h"

#include "base/DeviceText.h"
#include "connection/FtpListing.h"

namespace {

bool SameItem(const std::optional<FtpListingItem>& a, const std::optional<FtpListingItem>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a ||
           (a->name == b->name && a->size == b->size && a->date == b->date && a->attribute == b->attribute);
}

// The raw name is later sent as the argument of a command, so it must be there and hold no LF. A CR may
// stay in it, even at its end once a link target is cut off: Unix allows CR in file names, and the
// client refuses to send a command holding one, so such a file fails the save instead of going missing.
// The shown name is one line of the log: no control character in it.
void CheckItem(const QString& line, const FtpListingItem& item, QStringList& findings)
{
    if (item.rawName.isEmpty() || item.rawName.contains('\n') || item.name != DeviceText(item.rawName))
        findings << QStringLiteral("bad name '%1' from '%2'").arg(item.name, line);
    if (HoldsControl(item.name))
        findings << QStringLiteral("the shown name '%1' holds a control character").arg(item.name);
    if (item.size.isEmpty() || item.date.isEmpty() || item.attribute.isEmpty())
        findings << QStringLiteral("size, date or attribute missing from '%1'").arg(line);
    if (!line.toUtf8().contains(item.rawName) || !DeviceText(line.toUtf8()).contains(item.size))
        findings << QStringLiteral("item texts are not taken from '%1'").arg(line);
}

void CheckLine(const QString& line, FtpListingStyle style, QStringList& findings)
{
    const std::optional<FtpListingItem> item = ParseListingLine(line, style);
    if (item)
        CheckItem(line, *item, findings);
    if (!SameItem(item, ParseListingLine(line + QStringLiteral("\r\n"), style)))
        findings << QStringLiteral("a line end changes what '%1' means").arg(line);
}

// The client cuts the data connection's bytes at LF and drops one CR before it.
QStringList ListingLines(const QByteArray& listing)
{
    QStringList lines;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines << QString::fromLocal8Bit(line);
    }
    return lines;
}

} // namespace

QStringList FtpListingFindings(const QByteArray& listing)
{
    QStringList findings;
    const QStringList lines = ListingLines(listing);
    const FtpListingStyle systStyle = ListingStyleForSystem(lines.front());
    for (const QString& line : lines) {
        for (const FtpListingStyle style : {FtpListingStyle::Unix, FtpListingStyle::Dos, systStyle})
            CheckLine(line, style, findings);
    }
    return findings;
}
