#pragma once

#include <QByteArrayView>
#include <QString>

// Bytes that come from a device or an image (names, listing lines, replies) as the message pane and the
// log file show them: valid UTF-8 as its characters, every byte that is not part of valid UTF-8 as
// "<0xNN>" with two upper-case hex digits, so that a name in a Western code page stays readable and
// tells its bytes. Control characters are escaped as WithControlsEscaped() does.
QString DeviceText(QByteArrayView bytes);

// A text from a device with CR as "<CR>", LF as "<LF>", every other character below 32 and 127 as
// "<0xNN>", and the C1 controls (U+0080 to U+009F), the line and paragraph separators (U+2028,
// U+2029) and the bidirectional controls (U+202A to U+202E, U+2066 to U+2069) as "<U+NNNN>": one
// message stays one line of the log, and a device cannot write lines that read like the tool's own,
// turn the shown text around, nor steer a terminal that shows the log file.
QString WithControlsEscaped(QStringView text);

// True when the bytes are valid UTF-8 throughout (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(QByteArrayView bytes);
