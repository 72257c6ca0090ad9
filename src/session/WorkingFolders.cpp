#include "session/WorkingFolders.h"

#include "base/DeviceText.h"
#include "base/TestHookValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace {

// The restore tries the bare base name and then "(1)" up to "(9997)".
constexpr int RestoreFolderNamesTried = 9998;

// A name is taken by anything that bears it, a dangling symbolic link included: creating a folder or
// a file under that name would fail or land somewhere else.
bool NameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The image's folder and its file name without the last extension, run together.
QString PathWithoutExtension(const QFileInfo& image)
{
    return image.path() + QLatin1Char('/') + image.completeBaseName();
}

QString Numbered(const QString& name, int n)
{
    return name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
}

} // namespace

int ImageDriveOf(const QString& path)
{
    // Only a drive letter names a disk by number; a network share or a path without a drive stands
    // for the disk of the current directory.
    if (path.size() < 2 || path.at(1) != QLatin1Char(':'))
        return 0;
    const char16_t letter = path.at(0).toUpper().unicode();
    if (letter < u'A' || letter > u'Z')
        return 0;
    return letter - u'A' + 1;
}

QString SaveWorkingFolder(const QString& imagePath)
{
    int n = 0;
    while (NameTaken(imagePath + QString::number(n)))
        ++n;
    return imagePath + QString::number(n);
}

QString ArchivePathFor(const QString& imagePath)
{
    const QFileInfo image(imagePath);
    const QString stem = PathWithoutExtension(image);
    const QString suffix = QStringLiteral(".zip");
    QString candidate = stem + suffix;
    // An image that already ends in ".zip" would otherwise be its own intermediate archive. The
    // comparison ignores case because the image may live on a file system that does.
    for (int n = 1; QFileInfo(candidate).absoluteFilePath().compare(image.absoluteFilePath(),
                                                                    Qt::CaseInsensitive) == 0 ||
                    NameTaken(candidate);
         ++n)
        candidate = Numbered(stem, n) + suffix;
    return candidate;
}

QString CreateUniqueDirectory(const QString& imagePath)
{
    const QFileInfo image(imagePath);
    const QString folder = image.path() + QLatin1Char('/');
    const QString base = image.completeBaseName();
    for (int i = 0; i < RestoreFolderNamesTried; ++i) {
        const QString name = i == 0 ? base : Numbered(base, i);
        if (NameTaken(folder + name))
            continue;
        // mkdir, not mkpath, for the folder itself: a folder that appeared meanwhile is not ours.
        if (QDir().mkpath(folder) && QDir(folder).mkdir(name))
            return folder + name + QLatin1Char('/');
        return {};
    }
    return {};
}

QList<LocalFile> LocalUploadList(const QString& folder)
{
    const NativePath dir(folder);
    QList<LocalFile> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir.fsPath(), error)) {
        // Regular files only; links are judged by themselves, not their target.
        if (!entry.is_regular_file(error) || entry.is_symlink(error))
            continue;
        const QByteArray name = NativePath::nameOf(entry.path());
        const std::uintmax_t size = entry.file_size(error);
        if (!error)
            files.append({dir / name, name, DeviceText(name), TestHooks::LocalFileSize(qint64(size))});
    }
    return files;
}
