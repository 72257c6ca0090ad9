#include "stream/StreamText.h"

#include "base/DeviceText.h"

namespace StreamText {

QString BytesAsText(QByteArrayView bytes)
{
    return DeviceText(bytes);
}

QString QuoteText(const QString& text)
{
    const QChar quote(u'\'');
    QString doubled = text;
    doubled.replace(quote, QStringLiteral("''"));
    return quote + doubled + quote;
}

QString QuoteBytes(QByteArrayView bytes)
{
    return QuoteText(BytesAsText(bytes));
}

} // namespace StreamText
