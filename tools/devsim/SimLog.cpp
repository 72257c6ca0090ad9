/*
 * Builds the whole line first, so one fwrite hands it to stderr.
 */
#include "SimLog.h"

#include <cstdio>

void simLog(const QString& line)
{
    const QByteArray text = QStringLiteral("HalvorDeviceSim: %1\n").arg(line).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}
