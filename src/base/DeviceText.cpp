#include "base/DeviceText.h"

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes, or 0 when its first byte starts
// none (the table of well-formed byte sequences of the Unicode standard, chapter 3).
qsizetype Utf8SequenceLength(QByteArrayView bytes)
{
    const auto byte = [&bytes](qsizetype i) { return i < bytes.size() ? uchar(bytes[i]) : 0; };
    const auto within = [&byte](qsizetype i, uchar low, uchar high) {
        return byte(i) >= low && byte(i) <= high;
    };
    const uchar lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return within(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 would be overlong below A0, ED a UTF-16 surrogate from A0 on.
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
        const uchar high = lead == 0xED ? 0x9F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 would be overlong below 90, F4 beyond U+10FFFF from 90 on.
        const uchar low = lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

QString EscapedByte(uchar byte)
{
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    return QStringLiteral("<0x") + QLatin1Char(HexDigits[byte >> 4]) + QLatin1Char(HexDigits[byte & 0xF]) +
           QLatin1Char('>');
}

// Characters a device could use to forge or hide lines: C0 and DEL, the C1 controls (a terminal
// takes 0x9B for its CSI; U+0085 ends a line for some viewers), the line and paragraph separators that
// the message pane breaks lines at, and the bidirectional embeddings, overrides and isolates, which
// reorder what is shown after them.
bool MustEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString EscapedCharacter(char16_t c)
{
    if (c == '\r')
        return QStringLiteral("<CR>");
    if (c == '\n')
        return QStringLiteral("<LF>");
    // Below 0x80 the character is its byte; above, its code point is named.
    if (c < 0x80)
        return EscapedByte(uchar(c));
    return QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString WithControlsEscaped(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (MustEscape(c.unicode()))
            escaped += EscapedCharacter(c.unicode());
        else
            escaped += c;
    }
    return escaped;
}

QString DeviceText(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    // Runs of valid sequences are decoded together; each byte between them is escaped on its own.
    qsizetype runStart = 0;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype length = Utf8SequenceLength(bytes.sliced(pos));
        if (length > 0) {
            pos += length;
            continue;
        }
        text += WithControlsEscaped(QString::fromUtf8(bytes.sliced(runStart, pos - runStart)));
        text += EscapedByte(uchar(bytes[pos]));
        runStart = ++pos;
    }
    text += WithControlsEscaped(QString::fromUtf8(bytes.sliced(runStart)));
    return text;
}

bool IsValidUtf8(QByteArrayView bytes)
{
    for (qsizetype pos = 0; pos < bytes.size();) {
        const qsizetype length = Utf8SequenceLength(bytes.sliced(pos));
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}
