#pragma once

#include <QByteArrayView>
#include <QString>

// How the workers show paths and received bytes in the message log.
namespace StreamText {

// Enclosed in single quotes, every single quote inside doubled; bytes shown as every device text
// (DeviceText), so a broken header or a control character stays on its line.
QString QuoteText(const QString& text);
QString QuoteBytes(QByteArrayView bytes);

} // namespace StreamText
