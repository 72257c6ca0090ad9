#include "image/ZipImageReader.h"

#include "base/DeviceText.h"
#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/NativePath.h"
#include "image/Libzip.h"
#include "image/ZipEntryRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtNumeric>

#include <zip.h>

#include <filesystem>
#include <limits>

namespace {

// Large enough that a big entry costs few calls, small enough to keep memory use flat.
constexpr std::size_t BlockSize = std::size_t{1024} * 1024;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Archives made on the device's side of the world separate folders with '\', others with '/'.
QByteArray BareName(const QByteArray& entryName)
{
    qsizetype start = entryName.size();
    while (start > 0 && !IsSeparator(entryName.at(start - 1)))
        --start;
    return entryName.mid(start);
}

bool IsFolderEntry(const QByteArray& entryName, std::uint64_t size)
{
    return size == 0 && !entryName.isEmpty() && IsSeparator(entryName.back());
}

bool IsUsableFileName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != "..";
}

// A write that fits only in part reports no error of its own; the next one tells why the disk took
// no more.
QString WriteAll(QFile& target, const char* data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const qint64 count = target.write(data + written, size - written);
        if (count <= 0)
            return target.errorString();
        written += count;
    }
    return {};
}

int PercentOf(std::uint64_t done, std::uint64_t total)
{
    return total == 0 ? 100 : int(done * 100 / total);
}

} // namespace

void ZipImageReader::DiscardArchive::operator()(zip* archive) const
{
    zip_discard(archive);
}

ZipImageReader::ZipImageReader() = default;

ZipImageReader::~ZipImageReader() = default;

void ZipImageReader::open(const QString& archivePath)
{
    close();
    const QFileInfo file(archivePath);
    if (!file.isFile())
        throw Exception(QStringLiteral("Archive '%1' not found").arg(archivePath));
    // libzip takes a file of no bytes for a new archive without entries; as an image it is garbage.
    if (file.size() == 0)
        throw Exception(QStringLiteral("Archive '%1' is empty").arg(archivePath));
    int errorCode = ZIP_ER_OK;
    zip* archive = zip_open(LibzipPath(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode);
    if (!archive)
        throw Exception(QStringLiteral("Archive '%1' could not be read: %2")
                            .arg(archivePath, LibzipErrorText(errorCode)));
    archive_.reset(archive);
}

std::uint64_t ZipImageReader::declaredBytes() const
{
    if (!archive_)
        return 0;
    std::uint64_t total = 0;
    const std::uint64_t count = std::uint64_t(zip_get_num_entries(archive_.get(), 0));
    for (std::uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A hostile archive may declare sizes that add up beyond any counter: more than any disk holds.
        if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &stat) == 0 &&
            (stat.valid & ZIP_STAT_SIZE) && qAddOverflow(total, std::uint64_t(stat.size), &total))
            return std::numeric_limits<std::uint64_t>::max();
    }
    return total;
}

ZipImageReader::ExtractResult ZipImageReader::extractAll(const QString& folder)
{
    if (!archive_)
        throw Exception(QStringLiteral("No archive is open for extracting"));
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Folder '%1' could not be created").arg(folder));
    const NativePath target(folder);
    const std::uint64_t count = std::uint64_t(zip_get_num_entries(archive_.get(), 0));
    std::vector<char> buffer(BlockSize);
    ExtractResult result;
    for (std::uint64_t index = 0; index < count; ++index) {
        if (stopRequested && stopRequested()) {
            result.stopped = true;
            break;
        }
        extractEntry(index, target, buffer, result);
        if (onArchiveProgress)
            onArchiveProgress(PercentOf(index + 1, count));
    }
    return result;
}

void ZipImageReader::close()
{
    archive_.reset();
}

void ZipImageReader::extractEntry(std::uint64_t index, const NativePath& folder, std::vector<char>& buffer,
                                  ExtractResult& result)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The name's bytes as stored: a name without the UTF-8 flag is the device's own (Latin-1, say),
    // not code page 437 as libzip would otherwise read it.
    if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
        result.failures.append(QStringLiteral("entry %1: %2")
                                   .arg(index)
                                   .arg(QString::fromLocal8Bit(zip_strerror(archive_.get()))));
        return;
    }
    const QByteArray entryName(stat.name);
    if (IsFolderEntry(entryName, stat.size))
        return;
    const QByteArray name = BareName(entryName);
    if (!IsUsableFileName(name)) {
        result.failures.append(
            QStringLiteral("'%1': no file name to write it under").arg(DeviceText(entryName)));
        return;
    }
    const NativePath path = folder / name;
    // Whatever bears the name is replaced, never followed: a link there must not lead out of the folder.
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path.fsPath(), error)))
        std::filesystem::remove(path.fsPath(), error);
    QFile target;
    const QString failure = writeEntry(index, path, DeviceText(name), stat.size, target, buffer);
    qCDebug(halvorImage).noquote() << "entry" << DeviceText(entryName) << stat.size
                                   << "bytes:" << (failure.isEmpty() ? QStringLiteral("extracted") : failure);
    if (failure.isEmpty()) {
        ++result.written;
        return;
    }
    // A partly written file must not pass for a restored one.
    if (target.isOpen()) {
        target.close();
        std::filesystem::remove(path.fsPath(), error);
    }
    result.failures.append(QStringLiteral("'%1': %2").arg(DeviceText(entryName), failure));
}

QString ZipImageReader::writeEntry(std::uint64_t index, const NativePath& path, const QString& name,
                                   std::uint64_t size, QFile& target, std::vector<char>& buffer)
{
    ZipEntryUse use;
    use.opened = [&] {
        QString error;
        // Unbuffered, so that every write reaches the system and a failing one carries its reason.
        if (!path.open(target, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, &error))
            return error;
        if (onItemProgress)
            onItemProgress(name, 0);
        return QString();
    };
    std::uint64_t done = 0;
    use.block = [&](const char* data, std::uint64_t count) {
        if (QString failure = WriteAll(target, data, qint64(count)); !failure.isEmpty())
            return failure;
        done += count;
        if (onItemProgress)
            onItemProgress(name, PercentOf(done, size));
        return QString();
    };
    if (QString failure = ReadZipEntry(archive_.get(), index, size, buffer, use); !failure.isEmpty())
        return failure;
    target.close();
    return {};
}
