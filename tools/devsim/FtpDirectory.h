#pragma once

#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <optional>

// The FTP root and the current folder inside it. Every name from the peer is checked here, so nothing
// the peer sends can reach a file outside the root.
class FtpDirectory {
public:
    explicit FtpDirectory(const QString& rootPath);

    // "/" for the root, "/sub/deeper" below it.
    QString currentPath() const;
    // An empty argument or "/" is the root; otherwise a folder path relative to the current folder (or
    // to the root with a leading "/") without "." or ".." parts.
    bool changeTo(const QString& argument);
    // The local path of a file name in the current folder; nothing for a name with a separator, "." or
    // "..", or an empty name.
    std::optional<QString> localFilePath(const QString& name) const;
    // The current folder's (or argument's) entries sorted by name, hidden ones included.
    std::optional<QFileInfoList> entries(const QString& argument = QString()) const;

    static bool isPlainName(const QString& name);

private:
    std::optional<QStringList> resolveFolder(const QString& argument) const;
    QString localPath(const QStringList& folder) const;

    QString root;
    QStringList current;
};
