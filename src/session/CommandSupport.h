#pragma once

#include <QString>

// Reading the size text of a listing entry, as the commands need it.
namespace CommandSupport {

// The size text as a non-negative decimal number that the 64-bit counters hold, or -1 when it is none.
qint64 ListedFileSize(const QString& sizeText);
// A size text made of decimal digits whose number is too large for the 64-bit counters.
bool IsOversizedNumber(const QString& sizeText);
// A size text that is a number below zero: a minus sign, then decimal digits, not all of them zero.
bool IsNegativeNumber(const QString& sizeText);
// Adds the size text to the sum of expected bytes, as 0 when it is no number or a negative one. False,
// the sum unchanged, when the size or the sum is too large for the counters.
bool AddListedSize(qint64* sum, const QString& sizeText);
// A folder entry: its attribute text holds a lower-case "d".
inline bool IsFolderEntry(const QString& attribute)
{
    return attribute.contains(QLatin1Char('d'));
}
// A symbolic link: its attribute text begins with "l"; its listed size is the length of the link's own
// text, not of what it points to.
inline bool IsLinkEntry(const QString& attribute)
{
    return attribute.startsWith(QLatin1Char('l'));
}
// A name from a device or an archive that may be used as a file name inside the working folder.
bool IsSafeLocalName(const QString& name);

} // namespace CommandSupport
