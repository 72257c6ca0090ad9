#pragma once

#include "base/NativePath.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Names and housekeeping of the working files that an FTP save or restore keeps beside the image:
// the folder the device's files pass through and the intermediate archive.

// The disk of an image as the disk meter counts it: 1 for A:, 3 for C:, ...; 0 for a network path or a
// path without a drive letter (every path on systems without drive letters).
int ImageDriveOf(const QString& path);

// The save's working folder: the image path followed directly by the smallest number from 0 up whose
// name no folder and no file bears yet. The folder is not created.
QString SaveWorkingFolder(const QString& imagePath);

// The intermediate archive beside the image: the image path with its extension replaced by ".zip".
// When that is the image itself or the name is taken, the next free "<base> (n).zip" is used instead,
// so no existing file is ever overwritten or deleted through this name.
QString ArchivePathFor(const QString& imagePath);

// Creates the restore's working folder beside the image, named after the image without its extension
// ("unit1", else "unit1 (1)" ... "unit1 (9997)"), and returns it with a trailing separator; returns the
// empty text when no name is free or the folder cannot be created.
QString CreateUniqueDirectory(const QString& imagePath);

// A file to upload in a restore: its path, its name's bytes (the name it gets on the device) and
// that name as shown.
struct LocalFile {
    NativePath path;
    QByteArray rawName;
    QString name;
    qint64 size;
};

// The regular files directly inside the folder, hidden ones included, in the order the folder listing
// yields them, with their names as the file system holds them. Folders, symbolic links, devices,
// sockets and pipes are left out.
QList<LocalFile> LocalUploadList(const QString& folder);
