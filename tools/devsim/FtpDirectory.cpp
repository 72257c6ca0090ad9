/*
 * Keeps the current folder as a list of path parts below a canonical root and builds local paths
 * from names the peer sends. Folder arguments pass through resolveFolder, which gives a checked
 * part list or nothing, so a failed change leaves the current folder as it was.
 */
#include "FtpDirectory.h"

#include <QDir>
#include <QFileInfo>

FtpDirectory::FtpDirectory(const QString& rootPath)
    : root(QFileInfo(rootPath).canonicalFilePath())
{
}

QString FtpDirectory::currentPath() const
{
    return "/" + current.join('/');
}

bool FtpDirectory::changeTo(const QString& argument)
{
    const std::optional<QStringList> folder = resolveFolder(argument);
    if (!folder)
        return false;
    current = *folder;
    return true;
}

std::optional<QString> FtpDirectory::localFilePath(const QString& name) const
{
    if (!isPlainName(name))
        return std::nullopt;
    return localPath(current) + "/" + name;
}

std::optional<QFileInfoList> FtpDirectory::entries(const QString& argument) const
{
    // An empty argument means the current folder here, while resolveFolder would take it as the
    // root.
    const std::optional<QStringList> folder = argument.isEmpty() ? current : resolveFolder(argument);
    if (!folder)
        return std::nullopt;
    return QDir(localPath(*folder))
        .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool FtpDirectory::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains(QChar(0));
}

std::optional<QStringList> FtpDirectory::resolveFolder(const QString& argument) const
{
    if (argument.isEmpty() || argument == "/")
        return QStringList();
    QStringList folder = argument.startsWith('/') ? QStringList() : current;
    for (const QString& part : argument.split('/', Qt::SkipEmptyParts)) {
        if (!isPlainName(part))
            return std::nullopt;
        folder << part;
    }
    // A link inside the root may point anywhere; only a folder that really lies inside the root counts.
    const QString canonical = QFileInfo(localPath(folder)).canonicalFilePath();
    // The added slashes make the prefix end at a folder border: with the root /srv/ftp, /srv/ftp2
    // fails and the root itself passes. canonicalFilePath is empty for a path that does not exist.
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir() || !(canonical + "/").startsWith(root + "/"))
        return std::nullopt;
    // The parts are returned as the peer named them, not the canonical path, so currentPath shows
    // a link under its own name.
    return folder;
}

QString FtpDirectory::localPath(const QStringList& folder) const
{
    return folder.isEmpty() ? root : root + "/" + folder.join('/');
}
