#include "SmallDisk.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

SmallDisk::SmallDisk(qint64 bytes)
{
#ifdef Q_OS_LINUX
    const QByteArray options = "size=" + QByteArray::number(bytes);
    mounted_ = mountPoint_.isValid() && ::mount("tmpfs", QFile::encodeName(mountPoint_.path()).constData(),
                                                "tmpfs", 0, options.constData()) == 0;
#else
    Q_UNUSED(bytes);
#endif
}

SmallDisk::~SmallDisk()
{
#ifdef Q_OS_LINUX
    // Detached, so that a file a failed test left open cannot keep the mount.
    if (mounted_)
        ::umount2(QFile::encodeName(mountPoint_.path()).constData(), MNT_DETACH);
#endif
}
