/*
 * Gives logs a constant time and strips it again: the stamp is whatever FormatLogLine() gives for
 * an empty text at fixedTime(), and a line that does not start with it passes unchanged.
 */
#include "TestLog.h"

#include "session/MessageLog.h"

#include <QFile>

QDateTime TestLog::fixedTime()
{
    return QDateTime(QDate(2008, 12, 21), QTime(14, 3, 7));
}

QString TestLog::withoutStamp(const QString& line)
{
    const QString stamp = FormatLogLine(fixedTime(), QString());
    return line.startsWith(stamp) ? line.mid(stamp.size()) : line;
}

QStringList TestLog::fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << withoutStamp(QString::fromLocal8Bit(line));
    return lines;
}
