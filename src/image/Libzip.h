#pragma once

#include <QByteArray>
#include <QString>

#include <zip.h>

// What the image reader and writer share in talking to libzip.

// libzip takes file names as UTF-8 on every platform; on Windows it widens them itself, so the
// system's 8-bit code page must not be used there.
inline QByteArray LibzipPath(const QString& path)
{
    return path.toUtf8();
}

// libzip's own text for one of its error codes.
inline QString LibzipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}
