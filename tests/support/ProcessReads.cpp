/*
 * Parses the rchar line of /proc/self/io afresh on each call.
 */
#include "ProcessReads.h"

#include <QFile>

qint64 BytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // This read itself adds a few bytes to the next call's count.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}
