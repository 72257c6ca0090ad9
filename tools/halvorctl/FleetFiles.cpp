#include "FleetFiles.h"

#include "base/DiskFlush.h"
#include "base/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FleetFiles {

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

FolderLock LockFolder(const QString& folder)
{
    FolderLock lock;
    const QString path = QDir(folder).filePath(QStringLiteral("halvorctl.lock"));
    struct stat info {};
    // QLockFile reads a lock it did not make: it must be a lock file, not a link to one or to a device.
    if (::lstat(Native(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        lock.problem = QStringLiteral("%1 is not a regular file").arg(path);
        return lock;
    }
    lock.file = std::make_unique<QLockFile>(path);
    // Never stale by age: a run may take all night. A lock whose process has gone is taken over.
    lock.file->setStaleLockTime(0);
    if (lock.file->tryLock(0))
        return lock;
    if (lock.file->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        lock.heldByOther = true;
        lock.problem = lock.file->getLockInfo(&pid, &host, &application)
                           ? QStringLiteral("%1 is in use by another run: %2, pid %3 on %4 (%5)")
                                 .arg(folder, application.isEmpty() ? QStringLiteral("?") : application)
                                 .arg(pid)
                                 .arg(host.isEmpty() ? QStringLiteral("?") : host, path)
                           : QStringLiteral("%1 is in use by another run (%2)").arg(folder, path);
    } else {
        lock.problem = QStringLiteral("the lock %1 cannot be made").arg(path);
    }
    lock.file.reset();
    return lock;
}

int CreateNew(const QString& path, QString* problem, int* error)
{
    const int descriptor =
        ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        const int code = errno;
        if (error)
            *error = code;
        *problem = SystemErrorText(code);
    }
    return descriptor;
}

bool WriteAll(int descriptor, const QByteArray& bytes)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count =
            ::write(descriptor, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

QString RenameNoReplace(const QString& from, const QString& to, bool* taken)
{
    *taken = false;
    if (::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) ==
        0)
        return {};
    if (errno == EEXIST) {
        *taken = true;
        return SystemErrorText(EEXIST);
    }
    if (errno != EINVAL && errno != ENOSYS)
        return SystemErrorText(errno);
    // A file system without the flag: a new hard link never replaces anything either.
    if (::link(Native(from).constData(), Native(to).constData()) != 0) {
        *taken = errno == EEXIST;
        return SystemErrorText(errno);
    }
    ::unlink(Native(from).constData());
    return {};
}

QString WriteAtomically(const QString& path, const QByteArray& bytes)
{
    QByteArray temporary = Native(path) + ".XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        return SystemErrorText(errno);
    // mkostemp makes the file for its owner alone; the report is as readable as the umask lets files be.
    ::fchmod(descriptor, 0666 & ~CurrentUmask());
    QString problem = WriteAll(descriptor, bytes) ? FlushDescriptor(descriptor) : SystemErrorText(errno);
    if (::close(descriptor) != 0 && problem.isEmpty())
        problem = SystemErrorText(errno);
    if (problem.isEmpty() && ::rename(temporary.constData(), Native(path).constData()) != 0)
        problem = SystemErrorText(errno);
    if (!problem.isEmpty()) {
        ::unlink(temporary.constData());
        return problem;
    }
    // The new name is on the disk only once its folder is.
    return FlushFolder(QFileInfo(path).absolutePath());
}

bool Exists(const QString& path)
{
    struct stat info {};
    return ::lstat(Native(path).constData(), &info) == 0;
}

bool IsRegularFile(const QString& path)
{
    struct stat info {};
    return ::lstat(Native(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveTree(const QString& path)
{
    struct stat info {};
    if (::lstat(Native(path).constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(Native(path).constData()) == 0;
    return QDir(path).removeRecursively();
}

QString Stem(const QString& device, const ImageName& image)
{
    const QString stem = device + QLatin1Char('-') + image.stamp;
    return image.count == 1 ? stem : stem + QLatin1Char('-') + QString::number(image.count);
}

std::optional<ImageName> ParseImageName(const QString& device, const QString& fileName)
{
    // The device's name is matched as it is: it may hold characters a file pattern would take as its own.
    if (!fileName.startsWith(device + QLatin1Char('-')))
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral("^(\\d{8}-\\d{6})(?:-(\\d+))?\\.hpi$"));
    const QRegularExpressionMatch match = pattern.match(fileName.mid(device.size() + 1));
    if (!match.hasMatch())
        return std::nullopt;
    ImageName image{match.captured(1), 1};
    if (match.hasCaptured(2)) {
        bool ok = false;
        image.count = match.captured(2).toInt(&ok);
        if (!ok || image.count < 2 || match.captured(2).startsWith(QLatin1Char('0')))
            return std::nullopt;
    }
    return image;
}

QString EarlierImage(const QString& folder, const QString& device, const ImageName& newer)
{
    std::optional<ImageName> best;
    QString bestFile;
    const QDir dir(folder);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& file : files) {
        const auto candidate = ParseImageName(device, file);
        if (!candidate || !(*candidate < newer) || (best && !(*best < *candidate)))
            continue;
        if (!IsRegularFile(dir.filePath(file)))
            continue;
        best = candidate;
        bestFile = file;
    }
    return best ? dir.filePath(bestFile) : QString();
}

} // namespace FleetFiles
