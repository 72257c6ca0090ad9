#pragma once

#include <QDateTime>
#include <QStringList>

// The fixed clock that test sessions and test windows stamp their log lines with, and those lines
// without the stamp.
namespace TestLog {

QDateTime fixedTime();
QString withoutStamp(const QString& line);
// The lines of a log file, without their stamps (separator lines as they are).
QStringList fileLines(const QString& path);

} // namespace TestLog
