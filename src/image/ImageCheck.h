#pragma once

#include "base/DeviceKind.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Offline checks of an image file, with no device: which kind it is and whether it is whole, its
// SHA-256, the checksum file a save leaves beside it, and what changed between two images.
namespace ImageCheck {

// One entry of an FTP image, by its stored name (the bytes as the device listed them).
struct Entry {
    QByteArray name;
    qint64 size = 0;
    quint32 crc = 0;
};

struct Report {
    // Stream: a partition stream (header marker, payload, trailer marker); Ftp: a ZIP archive of the
    // files of an FTP device's root folder; None: neither.
    DeviceKind kind = DeviceKind::None;
    bool whole = false;
    // Why the image is not whole; empty when it is.
    QStringList problems;
    // What a restore accepts but a technician should know: entries with folder parts, entries that
    // are not stored.
    QStringList warnings;
    qint64 payloadSize = -1; // a stream image's bytes between its markers
    QList<Entry> entries;    // an FTP image's entries, each read to its end with its CRC checked
    QByteArray sha256;       // lower-case hex digest of the whole file; empty when it cannot be read
    // The checksum file beside the image: whether there is one, and whether it names this digest.
    bool checksumFilePresent = false;
    bool checksumMatches = false;
};

// Whether a link at an image's name, or at its checksum file's, is followed.
enum class Links {
    Follow,
    // Where others can plant a file: only a regular file at the name itself is read, never what a link
    // there names, nor a FIFO or a device.
    Refuse
};

// Reads the whole image once, through one descriptor, for its digest and its checks alike. A stream
// image is whole with both markers; an FTP image when it opens as a ZIP archive and every entry reads
// to its end, its CRC right and its size as declared. A checksum file that is present and does not match
// makes the image broken. An image that cannot be read (or, with links refused, is a link or not a
// regular file) is broken with an empty digest.
Report Verify(const QString& imagePath, Links links = Links::Follow);

// The image's checksum file: IMAGE.sha256.
QString ChecksumPath(const QString& imagePath);

// The image against its checksum file alone, as a restore checks it before anything is sent.
struct ChecksumCheck {
    bool present = false; // there is a checksum file
    bool matches = false; // it names the image's digest
    QString problem;      // why it does not match (another digest, none, unreadable); empty when it does
    bool refutes() const { return present && !matches; }
};
// The image's digest is read only when there is a checksum file, unless it is given (lower-case hex).
ChecksumCheck CheckChecksum(const QString& imagePath, const QByteArray& knownSha256 = {},
                            Links links = Links::Follow);
// Writes the sha256sum line (hex digest, two blanks, the image's bare file name) and flushes it to the
// disk; the empty text when done, else the system's reason.
QString WriteChecksumFile(const QString& imagePath, const QByteArray& sha256Hex);

struct Changes {
    bool changed = false;
    // FTP images: entry names (shown as device texts) added, removed, or with another CRC or size.
    QStringList added;
    QStringList removed;
    QStringList modified;
};

// What differs between two images: two FTP images entry by entry (name, CRC, size), any other pair by
// their SHA-256. Both reports must come from Verify; a broken one is always changed, with no names.
Changes Compare(const Report& older, const Report& newer);

QString KindName(DeviceKind kind); // "stream", "ftp", "unknown"

} // namespace ImageCheck
