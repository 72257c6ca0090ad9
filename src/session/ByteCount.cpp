/*
 * Turns byte counts into display text and into whole percentages, which differ in how they round.
 */
#include "session/ByteCount.h"

#include <cmath>

namespace {
constexpr qint64 KiB = qint64(1) << 10;
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

// Rounds to nearest, halves away from zero.
qint64 roundedQuotient(qint64 value, qint64 unit)
{
    return std::llround(double(value) / double(unit));
}
} // namespace

QString FormatByteCount(qint64 value, const QLocale& locale)
{
    if (value >= 10 * GiB) {
        // Counting in tenths lets one rounding settle both parts: 10.96 GB becomes 110 tenths,
        // shown as 11 and 0 around the locale's decimal point.
        const qint64 tenths = std::llround(double(value) * 10.0 / double(GiB));
        return QString::number(tenths / 10) + locale.decimalPoint() + QString::number(tenths % 10) +
               QStringLiteral(" GB");
    }
    if (value >= 10 * MiB)
        return QString::number(roundedQuotient(value, MiB)) + QStringLiteral(" MB");
    if (value >= 10 * KiB)
        return QString::number(roundedQuotient(value, KiB)) + QStringLiteral(" KB");
    return QString::number(value) + QStringLiteral(" Bytes");
}

qint64 ExactPercent(qint64 done, qint64 total)
{
    return total == 0 ? 0 : done * 100 / total;
}

qint64 BoundPercent(qint64 done, qint64 bound)
{
    // Adding bound - 1 rounds up: 1 of 300 gives (100 + 299) / 300 = 1, where ExactPercent gives
    // 0.
    return bound == 0 ? 0 : (done * 100 + bound - 1) / bound;
}

int DiskUsagePercent(qint64 size, qint64 free)
{
    if (size == 0)
        return 0;
    // The cast drops the fraction: size 3 with 1 free gives 66.
    return int(100.0 - double(free) / double(size) * 100.0);
}
