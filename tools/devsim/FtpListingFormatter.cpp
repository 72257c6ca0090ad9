/*
 * Turns file entries into the lines of a directory listing, in one of two column layouts fixed at
 * construction. Both layouts take a file's size from fileSizeText and append the name last, as
 * UTF-8.
 */
#include "FtpListingFormatter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

FtpListingFormatter::FtpListingFormatter(Style style, qint64 folderSize, const QStringList& extraLines,
                                         const QHash<QString, QString>& listedSizes)
    : style(style)
    , folderSize(folderSize)
    , extraLines(extraLines)
    , listedSizes(listedSizes)
{
}

QByteArray FtpListingFormatter::listing(const QFileInfoList& entries) const
{
    QByteArray text;
    for (const QFileInfo& entry : entries)
        text += line(entry) + "\r\n";
    // The extra lines do not depend on the entries, so they appear even for an empty folder.
    for (const QString& extra : extraLines)
        text += extra.toUtf8() + "\r\n";
    return text;
}

QByteArray FtpListingFormatter::line(const QFileInfo& entry) const
{
    return style == Style::Unix ? unixLine(entry) : dosLine(entry);
}

// "-rw-r--r--   1 owner    group        1234 Jan 01 12:00 name"; month names in English whatever the
// machine's language, as a device has no other.
QByteArray FtpListingFormatter::unixLine(const QFileInfo& entry) const
{
    const bool folder = entry.isDir();
    const QString date = QLocale::c().toString(entry.lastModified(), "MMM dd HH:mm");
    const QString size = folder ? QString::number(folderSize) : fileSizeText(entry);
    // Only the fixed columns go through asprintf. A size is padded on the left to 8 characters, so
    // 1234 gets four blanks, and a longer text widens the line instead of being cut.
    return QString::asprintf("%s   1 %-8s %-8s %8s %s ", folder ? "drwxr-xr-x" : "-rw-r--r--", "owner",
                             "group", qPrintable(size), qPrintable(date))
               .toUtf8() +
           entry.fileName().toUtf8();
}

// "01-01-24  12:00PM       <DIR>          name" and "01-01-24  12:00PM                 1234 name", the
// column layout of the Windows FTP service.
QByteArray FtpListingFormatter::dosLine(const QFileInfo& entry) const
{
    const QString stamp = QLocale::c().toString(entry.lastModified(), "MM-dd-yy  hh:mmAP");
    // Both variants are 21 characters wide, so names start in the same column: 1234 gets 17
    // leading blanks.
    const QString sizeColumn = entry.isDir() ? QStringLiteral("       <DIR>         ")
                                             : QStringLiteral("%1").arg(fileSizeText(entry), 21);
    return (stamp + sizeColumn + " ").toUtf8() + entry.fileName().toUtf8();
}

QString FtpListingFormatter::fileSizeText(const QFileInfo& entry) const
{
    // The lookup uses the bare file name, so a configured text applies to that name in every
    // folder.
    return listedSizes.value(entry.fileName(), QString::number(entry.size()));
}
