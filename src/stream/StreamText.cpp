/*
 * Quotes text for log lines by doubling inner single quotes: it's becomes 'it''s', and empty text
 * becomes ''.
 */
#include "stream/StreamText.h"

#include "base/DeviceText.h"

namespace StreamText {

QString QuoteText(const QString& text)
{
    const QChar quote(u'\'');
    QString doubled = text;
    doubled.replace(quote, QStringLiteral("''"));
    return quote + doubled + quote;
}

QString QuoteBytes(QByteArrayView bytes)
{
    return QuoteText(DeviceText(bytes));
}

} // namespace StreamText
