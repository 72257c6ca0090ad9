#include "base/NativePath.h"

#include "base/DeviceText.h"
#include "base/Errors.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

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

bool NativePath::open(QFile& file, QIODevice::OpenMode mode, QString* error) const
{
    file.setFileName(QString::fromUtf8(bytes_));
    if (file.open(mode))
        return true;
    *error = file.errorString();
    return false;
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

bool NativePath::open(QFile& file, QIODevice::OpenMode mode, QString* error) const
{
    int flags = O_CLOEXEC;
    if (mode & QIODevice::WriteOnly)
        flags |= (mode & QIODevice::ReadOnly ? O_RDWR : O_WRONLY) | O_CREAT;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    const int fd = ::open(bytes_.constData(), flags, 0666);
    if (fd < 0) {
        *error = SystemErrorText(errno);
        return false;
    }
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    *error = file.errorString();
    ::close(fd);
    return false;
}

#endif
