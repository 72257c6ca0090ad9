#pragma once

#include <QLocale>
#include <QString>

// A byte count as text: Bytes below 10 KB, then KB, MB and GB, each unit starting at ten of itself.
QString FormatByteCount(qint64 value, const QLocale& locale = QLocale::system());

// Percent of an exact total, rounded down; 0 for a total of 0.
qint64 ExactPercent(qint64 done, qint64 total);
// Percent of an upper bound, rounded up; 0 for a bound of 0.
qint64 BoundPercent(qint64 done, qint64 bound);
// Used share of a disk; 0 when its size is unknown or 0.
int DiskUsagePercent(qint64 size, qint64 free);
