/*
 * Converts between folders on disk and maps of names to bytes, so a test can lay out a tree and
 * later compare what is there. writeTree() and readTree() share one key form, with folders marked
 * by a trailing '/'. folderContents() looks at one level only, and filesUnder() lists paths
 * without reading the files.
 */
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace TestFiles {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Makes the file's folder with any missing parents, and also succeeds when it is there
    // already.
    if (!QFileInfo(path).dir().mkpath(QStringLiteral(".")))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path, const QByteArray& whenUnreadable)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : whenUnreadable;
}

bool writeTree(const QString& root, const Files& files)
{
    const QDir folder(root);
    for (const auto& [name, bytes] : files) {
        // The name "a/" makes just a folder, while "b/c.txt" makes b through writeFile() and then
        // the file.
        if (name.endsWith(QLatin1Char('/'))) {
            if (!folder.mkpath(name))
                return false;
            continue;
        }
        if (!writeFile(folder.filePath(name), bytes))
            return false;
    }
    return true;
}

Files readTree(const QString& root)
{
    Files files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir())
            files[name + QLatin1Char('/')] = QByteArray();
        else
            files[name] = readFile(path);
    }
    return files;
}

Files folderContents(const QString& folder)
{
    Files files;
    // QDir::System adds entries such as broken links and sockets, which would otherwise be left
    // out.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        files[entry.fileName()] = entry.isFile() ? readFile(entry.filePath()) : QByteArray("<not a file>");
    return files;
}

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    // The iterator promises no order, so sort before comparing lists.
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace TestFiles
