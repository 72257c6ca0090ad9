#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// The parsed listing of the last LIST: four lists indexed together, one item per line that could be
// parsed, in the order of the lines. Name holds the names as shown; RawName, indexed the same, the
// bytes the device listed, which are what names the file in a command.
struct FtpListing {
    QStringList Name;
    QStringList Size;
    QStringList Date;
    QStringList Attribute;
    QList<QByteArray> RawName;

    int count() const { return Name.size(); }
    void clear();
};

// The listing style the client chose from the SYST reply.
enum class FtpListingStyle { Unix, Dos };

FtpListingStyle ListingStyleForSystem(const QString& systReply);

// One parsed listing line: name (for a symbolic link without its target), size text, date text and
// attribute text (the line's first word for the Unix style; "d" marks a folder in both styles). The
// texts are for showing (DeviceText); rawName holds the name's bytes as the device listed them.
struct FtpListingItem {
    QString name;
    QString size;
    QString date;
    QString attribute;
    QByteArray rawName;
};

// Parses one listing line as the data connection delivered it; tries the given style first and then the other
// one, so a server that answers SYST with one system and lists in the other style is still understood. Lines
// such as "total 12" or empty lines give nothing.
std::optional<FtpListingItem> ParseRawListingLine(QByteArrayView line, FtpListingStyle style);
// The same for a line given as text, taken as its UTF-8 bytes.
std::optional<FtpListingItem> ParseListingLine(const QString& line, FtpListingStyle style);
