#pragma once

#include <QByteArrayView>
#include <QFile>

// One figure of /proc/self/status, in KiB; -1 where the system does not tell.
inline qint64 ProcessStatusKib(QByteArrayView field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field) && line.size() > field.size() && line[field.size()] == ':')
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The most memory the process has held so far (VmHWM), in KiB.
inline qint64 PeakMemoryKib()
{
    return ProcessStatusKib("VmHWM");
}

// The memory the process holds now (VmRSS), in KiB.
inline qint64 ResidentMemoryKib()
{
    return ProcessStatusKib("VmRSS");
}
