#pragma once

#include <QByteArrayView>
#include <QString>

// How the workers show paths and received bytes in the message log.
namespace StreamText {

// Every byte as the one character it encodes in Latin-1, so bytes that are no valid text (a broken
// header) still show one character each instead of vanishing or garbling the line; control characters
// (a zero byte, a line end) show escaped as in WithControlsEscaped(), so the text stays on its line.
QString BytesAsText(QByteArrayView bytes);

// Enclosed in single quotes, every single quote inside doubled.
QString QuoteText(const QString& text);
QString QuoteBytes(QByteArrayView bytes);

} // namespace StreamText
