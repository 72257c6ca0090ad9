/*
 * Reads the text once from left to right, shifting each number into the result; the first broken
 * rule ends it with nothing.
 */
#include "connection/Ipv4Address.h"

namespace {

constexpr int Numbers = 4;
constexpr int MaxDigits = 3;
constexpr uint MaxNumber = 255;

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

std::optional<quint32> ParseIpv4Address(QStringView text)
{
    quint32 address = 0;
    qsizetype at = 0;
    for (int number = 0; number < Numbers; ++number) {
        if (number > 0) {
            if (at == text.size() || text.at(at) != QLatin1Char('.'))
                return std::nullopt;
            ++at;
        }
        const qsizetype start = at;
        uint value = 0;
        // Takes up to four digits so that the check below can refuse the fourth; value stays at
        // 9999 or less and cannot overflow.
        while (at < text.size() && at - start < MaxDigits + 1 && IsAsciiDigit(text.at(at)))
            value = value * 10 + uint(text.at(at++).unicode() - '0');
        const qsizetype digits = at - start;
        if (digits == 0 || digits > MaxDigits || value > MaxNumber || (digits > 1 && text.at(start) == '0'))
            return std::nullopt;
        address = (address << 8) | value;
    }
    if (at != text.size())
        return std::nullopt;
    return address;
}
