/*
 * Brings written data to the disk with fsync(). The path functions open their target read-only
 * just for the flush and share a helper that closes it again, while FlushDescriptor() leaves the
 * caller's descriptor open.
 */
#include "base/DiskFlush.h"

#include "base/Errors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Flushes and closes a descriptor just opened for it.
QString FlushAndClose(int descriptor)
{
    // A failed open() arrives here as a negative descriptor, with errno still telling why.
    if (descriptor < 0)
        return SystemErrorText(errno);
    QString failure = FlushDescriptor(descriptor);
    ::close(descriptor);
    return failure;
}

} // namespace

QString FlushDescriptor(int descriptor)
{
    return ::fsync(descriptor) == 0 ? QString() : SystemErrorText(errno);
}

QString FlushFile(const QString& path)
{
    return FlushAndClose(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
}

QString FlushFolder(const QString& path)
{
    return FlushAndClose(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}
