#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes the bytes as an image file into scratchFolder (an empty folder of the caller's), unpacks it
// with the image reader and checks what it wrote and reported; leaves the folder empty again. Returns
// one text per broken rule, none when all hold.
QStringList ZipReaderFindings(const QByteArray& image, const QString& scratchFolder);
