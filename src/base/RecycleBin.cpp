#include "base/RecycleBin.h"

#include "base/NativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <filesystem>
#include <system_error>

namespace {

std::atomic<Disposal> ProcessDisposal{Disposal::Trash};

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// A freedesktop trash keeps its items in .../Trash/files, $topdir/.Trash-$uid/files or
// $topdir/.Trash/$uid/files.
bool IsInTrash(const QString& pathInTrash)
{
    const QDir files = QFileInfo(pathInTrash).absoluteDir();
    if (files.dirName() != QLatin1String("files"))
        return false;
    QDir trash = files;
    if (!trash.cdUp())
        return false;
    const QString name = trash.dirName();
    if (name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash-")))
        return true;
    return trash.cdUp() && trash.dirName() == QLatin1String(".Trash");
}

// The record a trash keeps beside an item: .../info/<name>.trashinfo.
QString TrashInfoPath(const QString& pathInTrash)
{
    QDir holder = QFileInfo(pathInTrash).absoluteDir();
    holder.cdUp();
    return holder.filePath(QStringLiteral("info/") + QFileInfo(pathInTrash).fileName() +
                           QStringLiteral(".trashinfo"));
}

// Without its record the desktop cannot show or restore the item: Qt writes the record without
// checking the write, so on a full disk it leaves an empty one and reports success.
bool HasTrashInfo(const QString& pathInTrash)
{
    QFile info(TrashInfoPath(pathInTrash));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    bool path = false;
    bool deletionDate = false;
    while (!info.atEnd()) {
        const QByteArray line = info.readLine();
        path = path || line.startsWith("Path=");
        deletionDate = deletionDate || line.startsWith("DeletionDate=");
    }
    return path && deletionDate;
}

// Takes back a move that did not end in a trash, with the record written for it.
void UndoMove(const QString& pathInTrash, const QString& originalPath)
{
    QDir().rename(pathInTrash, originalPath);
    QDir holder = QFileInfo(pathInTrash).absoluteDir();
    holder.cdUp();
    QFile::remove(TrashInfoPath(pathInTrash));
    holder.rmdir(QStringLiteral("info"));
    holder.rmdir(QStringLiteral("files"));
}
#endif

bool HasSubFolders(const QString& folder)
{
    return !QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

QString WithoutTrailingSeparator(const QString& folder)
{
    const bool trailing = folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator());
    return trailing && folder.size() > 1 ? folder.chopped(1) : folder;
}

} // namespace

bool MoveToRecycleBin(const QString& path)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The home trash lives in the user's data folder, which a fresh account may not have yet; Qt
    // creates the trash but not the folder around it.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
    QString pathInTrash;
    if (!QFile::moveToTrash(path, &pathInTrash))
        return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Qt 6.4, when it cannot set up a trash folder, moves the item into "files" below the current
    // folder and reports success: the item would be gone from where the user looks for it and not in
    // the recycle bin either. A move counts only when the item is gone from its place and its record
    // is complete.
    if (QFileInfo::exists(path))
        return false;
    if (!IsInTrash(pathInTrash) || !HasTrashInfo(pathInTrash)) {
        UndoMove(pathInTrash, path);
        return false;
    }
#endif
    return true;
}

bool DeleteForGood(const QString& path)
{
    // The path's bytes as the file system holds them: a device's file names need not be UTF-8, and
    // Qt's decoding of such a name would not find the file again.
    const std::filesystem::path target = NativePath(path).fsPath();
    std::error_code error;
    std::filesystem::remove_all(target, error);
    return std::filesystem::symlink_status(target, error).type() == std::filesystem::file_type::not_found;
}

void SetDisposal(Disposal disposal)
{
    ProcessDisposal.store(disposal);
}

Disposal CurrentDisposal()
{
    return ProcessDisposal.load();
}

bool DisposeOf(const QString& path, Disposal disposal)
{
    return disposal == Disposal::Delete ? DeleteForGood(path) : MoveToRecycleBin(path);
}

bool RecycleDirectory(const QString& folder, bool recursive, Disposal disposal)
{
    const QString path = WithoutTrailingSeparator(folder);
    if (!QFileInfo(path).isDir())
        return false;
    if (!recursive && HasSubFolders(path))
        return false;
    return DisposeOf(path, disposal);
}
