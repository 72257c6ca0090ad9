/*
 * Turns listing size text into numbers and screens entry names before they become local paths.
 */
#include "commands/CommandSupport.h"

#include <limits>

namespace CommandSupport {

qint32 ListedFileSize(const QString& sizeText)
{
    bool ok = false;
    const int value = sizeText.toInt(&ok, 10);
    return ok && value >= 0 ? value : -1;
}

qint32 ListedSizeOrZero(const QString& sizeText)
{
    bool ok = false;
    const int value = sizeText.toInt(&ok, 10);
    return ok ? value : 0;
}

// Parsed as 64 bits: "3000000000" exceeds 2147483647 and gives true here, while in ListedFileSize
// toInt fails and the result is -1.
bool IsOversizedNumber(const QString& sizeText)
{
    bool ok = false;
    const qlonglong value = sizeText.toLongLong(&ok, 10);
    return ok && value > std::numeric_limits<qint32>::max();
}

bool IsSafeLocalName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace CommandSupport
