/*
 * Builds test content with a linear congruential generator from a fixed seed, so equal sizes give
 * equal bytes.
 */
#include "FtpTestFiles.h"

namespace FtpTestFiles {

QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2411;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = char(state >> 24);
    }
    return bytes;
}

} // namespace FtpTestFiles
