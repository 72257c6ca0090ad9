#pragma once

#include <QString>

// Reading the size text of a listing entry, as the commands need it.
namespace CommandSupport {

// The size text as a non-negative 32-bit decimal number, or -1 when it is none.
qint32 ListedFileSize(const QString& sizeText);
// The size text as a decimal number for the sum of expected bytes; 0 when it is none.
qint32 ListedSizeOrZero(const QString& sizeText);
// A size text that is a decimal number too large for the 32-bit counters.
bool IsOversizedNumber(const QString& sizeText);
// A folder entry: its attribute text holds a lower-case "d".
inline bool IsFolderEntry(const QString& attribute)
{
    return attribute.contains(QLatin1Char('d'));
}
// A name from a device or an archive that may be used as a file name inside the working folder.
bool IsSafeLocalName(const QString& name);

inline const QString ImageFilter = QStringLiteral("HALVOR Partion Image (*.hpi)");
inline const QString ImageSuffix = QStringLiteral("hpi");

} // namespace CommandSupport
