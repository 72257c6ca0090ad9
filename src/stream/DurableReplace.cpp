#include "stream/DurableReplace.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

// POSIX calls. A Windows port flushes a file with FlushFileBuffers (on a handle opened for writing)
// and has nothing to do for a folder: NTFS commits the folder's entries with its journal.
namespace {

std::atomic<DurableReplace::Disk*> installedDisk{nullptr};

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::system_category().message(code).c_str());
}

QString flushDescriptor(int descriptor)
{
    if (descriptor < 0)
        return systemText(errno);
    const QString failure = ::fsync(descriptor) == 0 ? QString() : systemText(errno);
    ::close(descriptor);
    return failure;
}

} // namespace

QString DurableReplace::Disk::flushFile(const QString& path)
{
    return flushDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
}

QString DurableReplace::Disk::flushFolder(const QString& path)
{
    return flushDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

QString DurableReplace::Disk::rename(const QString& from, const QString& to)
{
    // Replaces an existing target in one step.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return systemText(errno);
    return QString();
}

QString DurableReplace::run(const QString& source, const QString& target, bool* renamed)
{
    Disk realDisk;
    Disk* installed = installedDisk.load();
    Disk& disk = installed ? *installed : realDisk;
    if (renamed)
        *renamed = false;
    QString failure = disk.flushFile(source);
    if (failure.isEmpty())
        failure = disk.rename(source, target);
    if (!failure.isEmpty())
        return failure;
    if (renamed)
        *renamed = true;
    return disk.flushFolder(QFileInfo(target).absolutePath());
}

void DurableReplace::useDisk(Disk* disk)
{
    installedDisk.store(disk);
}
