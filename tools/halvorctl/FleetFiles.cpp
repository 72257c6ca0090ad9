/*
 * Guards the fleet's output folder with a lock, writes and removes files there, and ties image
 * file names to devices and stamps. Failures come back as texts, codes or flags, and paths go
 * through Native before they reach a Platform call. Stem and ParseImageName are two directions of
 * one naming rule, and EarlierImage relies on the order of ImageName to choose among the names
 * that parse.
 */
#include "FleetFiles.h"

#include "base/DiskFlush.h"
#include "base/Errors.h"
#include "base/NativePath.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace FleetFiles {

namespace {

std::string Native(const QString& path)
{
    return NativePath(path).forSystem();
}

} // namespace

// The lock lasts as long as the returned FolderLock: destroying its QLockFile unlocks the folder,
// so the caller must keep the result for the whole run.
FolderLock LockFolder(const QString& folder)
{
    FolderLock lock;
    const QString path = QDir(folder).filePath(QStringLiteral("halvorctl.lock"));
    // QLockFile reads a lock it did not make: it must be a lock file, not a link to one or to a device.
    const Platform::EntryKind kind = Platform::KindOfEntry(Native(path));
    // Absent is accepted because tryLock creates the file on a first run.
    if (kind != Platform::EntryKind::Absent && kind != Platform::EntryKind::Regular) {
        lock.problem = QStringLiteral("%1 is not a regular file").arg(path);
        return lock;
    }
    lock.file = std::make_unique<QLockFile>(path);
    // Never stale by age: a run may take all night. A lock whose process has gone is taken over.
    lock.file->setStaleLockTime(0);
    // A timeout of 0 means one attempt without waiting, so a second run is told at once who holds
    // the folder.
    if (lock.file->tryLock(0))
        return lock;
    // Only this error means that somebody else holds the lock. Others, such as a folder that
    // cannot be written, leave heldByOther false.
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
    // After a failure no QLockFile is handed out, so a non-null file means the lock is held.
    lock.file.reset();
    return lock;
}

// problem must not be null, while error may be. On success neither is touched, and the caller has
// to close the descriptor.
int CreateNew(const QString& path, QString* problem, int* error)
{
    int code = 0;
    const int descriptor = Platform::CreateNewFile(Native(path), &code);
    if (descriptor < 0) {
        if (error)
            *error = code;
        *problem = SystemErrorText(code);
    }
    return descriptor;
}

bool WriteAll(int descriptor, const QByteArray& bytes, int* error)
{
    return Platform::WriteAll(descriptor, bytes.constData(), bytes.size(), error);
}

QString RenameNoReplace(const QString& from, const QString& to, bool* taken)
{
    const int code = Platform::RenameNoReplace(Native(from), Native(to), taken);
    return code == 0 ? QString() : SystemErrorText(code);
}

// The order matters: write, flush, close, rename, flush the folder. Renaming before the flush
// could leave a short file under the final name after a power loss. The temporary file lies beside
// path because a rename cannot cross file systems.
QString WriteAtomically(const QString& path, const QByteArray& bytes)
{
    std::string temporary;
    int code = 0;
    // The report is as readable as the umask lets files be.
    const int descriptor = Platform::CreateFileBeside(Native(path), &temporary, &code);
    if (descriptor < 0)
        return SystemErrorText(code);
    QString problem = Platform::WriteAll(descriptor, bytes.constData(), bytes.size(), &code)
                          ? FlushDescriptor(descriptor)
                          : SystemErrorText(code);
    // The descriptor is closed even after a failed write. A close error counts too, but never
    // hides an earlier problem.
    if (const int closed = Platform::CloseFile(descriptor); closed != 0 && problem.isEmpty())
        problem = SystemErrorText(closed);
    if (problem.isEmpty())
        if (const int renamed = Platform::RenameReplacing(temporary, Native(path)))
            problem = SystemErrorText(renamed);
    // Until the rename succeeds the old content of path is untouched, so a failure only costs the
    // temporary file. A failed folder flush further down is different: it is reported with the new
    // content already in place.
    if (!problem.isEmpty()) {
        Platform::RemoveFile(temporary);
        return problem;
    }
    // The new name is on the disk only once its folder is.
    return FlushFolder(QFileInfo(path).absolutePath());
}

bool Exists(const QString& path)
{
    return Platform::KindOfEntry(Native(path)) != Platform::EntryKind::Absent;
}

bool IsRegularFile(const QString& path)
{
    return Platform::KindOfEntry(Native(path)) == Platform::EntryKind::Regular;
}

bool RemoveTree(const QString& path)
{
    int code = 0;
    const Platform::EntryKind kind = Platform::KindOfEntry(Native(path), &code);
    // Absent alone does not prove that nothing is there; the code must also say that the entry is
    // missing. A path that was already gone counts as removed.
    if (kind == Platform::EntryKind::Absent)
        return Platform::IsMissing(code);
    // A link to a folder ends here too, so the link goes and its target keeps its content.
    if (kind != Platform::EntryKind::Folder)
        return Platform::RemoveFile(Native(path)) == 0;
    return QDir(path).removeRecursively();
}

QString Stem(const QString& device, const ImageName& image)
{
    const QString stem = device + QLatin1Char('-') + image.stamp;
    return image.count == 1 ? stem : stem + QLatin1Char('-') + QString::number(image.count);
}

// The rest after the device's name must match in full, so device "a" does not claim
// "a-b-STAMP.hpi": what is left, "b-STAMP.hpi", does not start with a stamp.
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
        // Each image has a single spelling, the one Stem writes. "-1", "-02" and a number too
        // large for int are refused, since Stem would not give the same name back.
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
        // Stamps have a fixed width, so their text order is their time order, and the count
        // decides between equal stamps. The strict comparison leaves out newer itself: for
        // STAMP-2, the image STAMP still qualifies.
        if (!candidate || !(*candidate < newer) || (best && !(*best < *candidate)))
            continue;
        if (!IsRegularFile(dir.filePath(file)))
            continue;
        best = candidate;
        bestFile = file;
    }
    // The choice rests on name and file type alone; the image's content has not been read.
    return best ? dir.filePath(bestFile) : QString();
}

} // namespace FleetFiles
