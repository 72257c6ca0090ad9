/*
 * Keeps a local path as raw bytes and converts it only at its edges: from text, to and from
 * std::filesystem, and into an open QFile. Joining and listing work on the bytes, so a name that
 * is not UTF-8 survives them on POSIX.
 */
#include "base/NativePath.h"

#include "base/DeviceText.h"
#include "base/Errors.h"
#include "platform/Files.h"

#include <QFile>

NativePath::NativePath(const QString& path)
#ifdef Q_OS_WIN
    : bytes_(path.toUtf8())
#else
    : bytes_(QFile::encodeName(path))
#endif
{
}

NativePath NativePath::operator/(QByteArrayView name) const
{
    NativePath child = *this;
    // Adds a separator only where none is there: "/data" and "/data/" both give "/data/a.txt" for
    // "a.txt".
    if (!child.bytes_.endsWith('/'))
        child.bytes_ += '/';
    child.bytes_ += name;
    return child;
}

QString NativePath::text() const
{
    return DeviceText(bytes_);
}

QByteArray NativePath::nameOf(const std::filesystem::path& path)
{
    return fromFsPath(path.filename()).bytes_;
}

#ifdef Q_OS_WIN

std::filesystem::path NativePath::fsPath() const
{
    return std::filesystem::path(QString::fromUtf8(bytes_).toStdWString());
}

NativePath NativePath::fromFsPath(const std::filesystem::path& path)
{
    NativePath native;
    native.bytes_ = QString::fromStdWString(path.wstring()).toUtf8();
    return native;
}

#else

std::filesystem::path NativePath::fsPath() const
{
    return std::filesystem::path(bytes_.toStdString());
}

NativePath NativePath::fromFsPath(const std::filesystem::path& path)
{
    NativePath native;
    native.bytes_ = QByteArray::fromStdString(path.native());
    return native;
}

#endif

bool NativePath::open(QFile& file, QIODevice::OpenMode mode, QString* error) const
{
    // ReadWrite holds both bits, so it passes the first test and is picked by the second;
    // WriteOnly alone falls through to Write.
    const Platform::Access access = !(mode & QIODevice::WriteOnly) ? Platform::Access::Read
                                    : mode & QIODevice::ReadOnly   ? Platform::Access::ReadWrite
                                                                   : Platform::Access::Write;
    int code = 0;
    const int fd = Platform::OpenFile(forSystem(), access, mode & QIODevice::Truncate, &code);
    if (fd < 0) {
        *error = SystemErrorText(code);
        return false;
    }
    // On success the QFile owns the descriptor and closes it with itself.
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    *error = file.errorString();
    // The QFile did not take the descriptor over, so it would leak if it were not closed here.
    Platform::CloseFile(fd);
    return false;
}
