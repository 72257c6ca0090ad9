#pragma once

#include <QByteArray>
#include <QFileInfoList>
#include <QHash>
#include <QStringList>

// The text of a LIST reply, in the Unix "ls -l" style most devices use or in the DOS style of Windows
// servers, one CR LF terminated line per entry, then the configured extra lines. A file's size shows
// as the configured text for its name where one is given.
class FtpListingFormatter {
public:
    enum class Style { Unix, Dos };

    FtpListingFormatter(Style style, qint64 folderSize, const QStringList& extraLines,
                        const QHash<QString, QString>& listedSizes);

    QByteArray listing(const QFileInfoList& entries) const;
    QByteArray line(const QFileInfo& entry) const;

private:
    QByteArray unixLine(const QFileInfo& entry) const;
    QByteArray dosLine(const QFileInfo& entry) const;
    QString fileSizeText(const QFileInfo& entry) const;

    Style style;
    qint64 folderSize;
    QStringList extraLines;
    QHash<QString, QString> listedSizes;
};
