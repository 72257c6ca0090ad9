#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QStringList>

// The text of a LIST reply, in the Unix "ls -l" style most devices use or in the DOS style of Windows
// servers, one CR LF terminated line per entry, then the configured extra lines.
class FtpListingFormatter {
public:
    enum class Style { Unix, Dos };

    FtpListingFormatter(Style style, qint64 folderSize, const QStringList& extraLines);

    QByteArray listing(const QFileInfoList& entries) const;
    QByteArray line(const QFileInfo& entry) const;

private:
    QByteArray unixLine(const QFileInfo& entry) const;
    static QByteArray dosLine(const QFileInfo& entry);

    Style style;
    qint64 folderSize;
    QStringList extraLines;
};
