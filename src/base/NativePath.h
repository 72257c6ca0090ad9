#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <filesystem>
#include <string>

class QFile;

// A local path as the operating system spells it. A device names its files in bytes that need not be
// UTF-8 (a device in a Western code page lists "m\xe4rz.dat"), and such a file keeps exactly those
// bytes in the working folder. Qt decodes file names with the locale and would lose them, so paths
// that hold a device's name are built, opened and listed here. On POSIX the bytes are the name
// itself; on Windows, whose names are UTF-16, they are its UTF-8.
class NativePath {
public:
    NativePath() = default;
    // A path given as text names the same file as Qt would open (not explicit: every text path is one).
    NativePath(const QString& path);

    // This folder's entry of the given name, the name's bytes unchanged.
    NativePath operator/(QByteArrayView name) const;
    const QByteArray& bytes() const { return bytes_; }
    // The bytes as the platform's file calls take a path.
    std::string forSystem() const { return bytes_.toStdString(); }
    // For messages: bytes that are no UTF-8 as "<0xNN>".
    QString text() const;
    std::filesystem::path fsPath() const;
    static NativePath fromFsPath(const std::filesystem::path& path);
    // The bytes of the last component of a path the file system gave.
    static QByteArray nameOf(const std::filesystem::path& path);

    // Opens file on this path; false with the system's text in *error when it cannot be opened.
    bool open(QFile& file, QIODevice::OpenMode mode, QString* error) const;

private:
    QByteArray bytes_;
};
