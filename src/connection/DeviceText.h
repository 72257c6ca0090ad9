#pragma once

#include <QByteArrayView>
#include <QString>

// Bytes that come from a device (names, listing lines) as the message pane and the log file show
// them: valid UTF-8 as its characters, every byte that is not part of valid UTF-8 as "<0xNN>" with two
// upper-case hex digits, so that a name in a Western code page stays readable and tells its bytes.
QString DeviceText(QByteArrayView bytes);

// True when the bytes are valid UTF-8 throughout (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(QByteArrayView bytes);
