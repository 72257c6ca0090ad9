/*
 * Reads file sizes given as text, adds them up without overflow, and checks names for local use.
 * ListedFileSize gives -1 for text that is no usable size; the two number checks tell apart why.
 */
#include "session/CommandSupport.h"

#include <QtNumeric>

#include <algorithm>

namespace {

bool IsDecimalDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

} // namespace

namespace CommandSupport {

qint64 ListedFileSize(const QString& sizeText)
{
    bool ok = false;
    const qint64 value = sizeText.toLongLong(&ok, 10);
    return ok && value >= 0 ? value : -1;
}

bool IsOversizedNumber(const QString& sizeText)
{
    const bool digitsOnly = IsDecimalDigits(sizeText);
    bool ok = false;
    // For digits alone, conversion fails only when the value exceeds 64 bits signed, as
    // 9223372036854775808 does.
    sizeText.toLongLong(&ok, 10);
    return digitsOnly && !ok;
}

bool IsNegativeNumber(const QString& sizeText)
{
    if (!sizeText.startsWith(QLatin1Char('-')))
        return false;
    const QStringView digits = QStringView(sizeText).sliced(1);
    // One digit other than 0 is required, so "-0" does not count as negative.
    return IsDecimalDigits(digits) &&
           std::any_of(digits.begin(), digits.end(), [](QChar c) { return c != QLatin1Char('0'); });
}

bool AddListedSize(qint64* sum, const QString& sizeText)
{
    if (IsOversizedNumber(sizeText))
        return false;
    qint64 result = 0;
    // Unreadable or negative sizes add 0; on overflow the caller's sum stays unchanged.
    if (qAddOverflow(*sum, std::max<qint64>(ListedFileSize(sizeText), 0), &result))
        return false;
    *sum = result;
    return true;
}

bool IsSafeLocalName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace CommandSupport
