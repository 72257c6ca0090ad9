#pragma once

#include <QByteArrayView>
#include <QString>

// How the workers show paths and received bytes in the message log.
namespace StreamText {

// As every device text (DeviceText): bytes that are no valid UTF-8 (a broken header) show as "<0xNN>"
// instead of vanishing or garbling the line, and control characters (a zero byte, a line end, a C1
// control) show escaped, so the text stays on its line.
QString BytesAsText(QByteArrayView bytes);

// Enclosed in single quotes, every single quote inside doubled.
QString QuoteText(const QString& text);
QString QuoteBytes(QByteArrayView bytes);

} // namespace StreamText
