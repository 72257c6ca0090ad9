/*
 * Gathers received bytes in memory and writes them in blocks of up to 1 MiB to a newly created
 * ".part" file, which a rename then puts in the target's place. Bytes wait in pending_ until
 * flush() moves them to the file, so readBack() has to flush before it reads. A failed open, write
 * or seek back sets failed_, which nothing clears; append() then drops its data.
 */
#include "stream/PartialImageFile.h"

#include <QFileInfo>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::size_t WriteBehindBytes = 1 << 20;
// Names tried before the save gives up; more leftovers than this of earlier saves are not expected.
constexpr int MaxNameAttempts = 100;

// For "disk.hpi", attempt 0 gives "disk.hpi.part" and attempt 2 gives "disk.hpi.2.part".
QString CandidateName(const QString& destination, int attempt)
{
    if (attempt == 0)
        return destination + QStringLiteral(".part");
    return destination + u'.' + QString::number(attempt) + QStringLiteral(".part");
}

std::filesystem::path NativePath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

} // namespace

PartialImageFile::PartialImageFile(const QString& destination)
    : pending_(WriteBehindBytes)
{
    failed_ = !open(destination);
}

PartialImageFile::~PartialImageFile()
{
    close();
}

bool PartialImageFile::open(const QString& destination)
{
    // NewOnly: a name that appeared since the check is never opened, so no file is ever overwritten.
    const auto mode = QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered;
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        path_ = CandidateName(destination, attempt);
        file_.setFileName(path_);
        if (file_.open(mode))
            return true;
        // Only a taken name leads to the next attempt. When nothing has this name, the cause lies
        // elsewhere, such as a missing folder, and another name would not help.
        if (!QFileInfo::exists(path_))
            return false;
    }
    path_ = CandidateName(destination, 0);
    return false;
}

void PartialImageFile::append(const char* data, qsizetype count)
{
    if (failed_)
        return;
    // A piece that exactly fills the buffer stays pending. count must not exceed WriteBehindBytes,
    // because the copy below relies on an emptied buffer being large enough.
    if (pendingBytes_ + std::size_t(count) > pending_.size() && !flush())
        return;
    std::memcpy(pending_.data() + pendingBytes_, data, std::size_t(count));
    pendingBytes_ += std::size_t(count);
}

QByteArray PartialImageFile::readBack(qint64 offset, int count)
{
    QByteArray bytes(count, '\0');
    if (failed_ || offset < 0 || offset + count > size() || !flush())
        return bytes;
    if (!file_.seek(offset) || file_.read(bytes.data(), count) != count)
        bytes.fill('\0');
    // Reading moved the file position; without the way back to the end, the next flush() would
    // overwrite earlier bytes.
    if (!file_.seek(flushedBytes_))
        failed_ = true;
    return bytes;
}

bool PartialImageFile::flush()
{
    if (pendingBytes_ == 0)
        return true;
    const qint64 count = qint64(pendingBytes_);
    // Emptied before the write, so a failed block is not tried again and no longer counts in
    // size().
    pendingBytes_ = 0;
    if (file_.write(pending_.data(), count) != count) {
        failed_ = true;
        return false;
    }
    flushedBytes_ += count;
    return true;
}

void PartialImageFile::close()
{
    if (!file_.isOpen())
        return;
    if (!failed_)
        flush();
    file_.close();
}

bool PartialImageFile::moveOver(const QString& target)
{
    // Writes the buffered rest before the rename. The result tells only of the rename; a failed
    // last write shows in failed().
    close();
    std::error_code error;
    std::filesystem::rename(NativePath(path_), NativePath(target), error);
    return !error;
}
