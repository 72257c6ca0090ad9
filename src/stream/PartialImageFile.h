#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// The image file of a running save. The stream is received into a fresh file beside the chosen one,
// so that a failed save never destroys an image the technician already had there; only a good save
// replaces the chosen file, in one rename.
//
// The stream arrives in pieces of at most 4 KiB, so writes go through a write-behind buffer; the
// header and trailer checks read back what is on disk, after the buffer was written.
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
    // Bytes appended so far.
    qint64 size() const { return flushedBytes_ + qint64(pendingBytes_); }

    void append(const char* data, qsizetype count);
    // count bytes from offset as the file holds them; all zero bytes when the file does not hold them.
    QByteArray readBack(qint64 offset, int count);
    // Writes what is buffered and closes the file; a failure shows as failed().
    void close();
    // Replaces target with the closed file in one rename; false when that failed.
    bool moveOver(const QString& target);

private:
    bool open(const QString& destination);
    bool flush();

    QFile file_;
    QString path_;
    std::vector<char> pending_;
    std::size_t pendingBytes_ = 0;
    qint64 flushedBytes_ = 0;
    bool failed_ = false;
};
