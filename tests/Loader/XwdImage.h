#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// An X window dump as written by xwd: the dumped window's name and its pixels. Only the true-colour
// layouts an X server with a 24-bit screen writes (32 bits a pixel) are read.
struct XwdImage {
    QString windowName;
    QImage image;

    // Returns an image that is null when the bytes are not a complete dump of that kind.
    static XwdImage FromBytes(const QByteArray& bytes);
};
