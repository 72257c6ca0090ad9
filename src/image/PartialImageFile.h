#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The image file of a running save. The stream is received into a fresh file beside the chosen one,
// so that a failed save never destroys an image the technician already had there; only a good save
// replaces the chosen file, in one rename, once the new file is on the disk.
//
// Every piece goes straight to the file, unbuffered: the count of bytes the file took is what the
// save reports, and a full disk shows at the piece that did not fit, with the system's reason.
class PartialImageFile {
public:
    // Creates a file that did not exist before, named after destination, in its folder. A failure
    // shows as failed().
    explicit PartialImageFile(const QString& destination);
    ~PartialImageFile();
    PartialImageFile(const PartialImageFile&) = delete;
    PartialImageFile& operator=(const PartialImageFile&) = delete;

    // The file being written (also when it could not be created).
    const QString& path() const { return path_; }
    // The file could not be created, or a write failed.
    bool failed() const { return failed_; }
    // The system's text of what made the file fail; empty while it has not failed.
    const QString& failure() const { return failure_; }
    // Bytes the file holds.
    qint64 size() const { return size_; }

    // The count of bytes the file took: count, or fewer when a write failed.
    qint64 append(const char* data, qsizetype count);
    // count bytes from offset as the file holds them; all zero bytes when the file does not hold them.
    QByteArray readBack(qint64 offset, int count);
    void close();
    // Replaces target with the closed file, flushed to the disk first; the empty text on success,
    // else the system's reason.
    QString moveOver(const QString& target);

private:
    bool open(const QString& destination);
    void fail();

    QFile file_;
    QString path_;
    QString failure_;
    qint64 size_ = 0;
    bool failed_ = false;
};
