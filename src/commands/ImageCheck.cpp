#include "commands/ImageCheck.h"

#include "base/DeviceText.h"
#include "commands/Libzip.h"
#include "stream/PartitionStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <openssl/evp.h>
#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace PartitionStream;

namespace ImageCheck {

namespace {

// Large enough that a big image costs few calls, small enough to keep memory use flat.
constexpr qint64 BlockSize = 1024 * 1024;
constexpr int DigestHexSize = 64;
// A checksum file holds one line; anything much longer is not one.
constexpr qint64 ChecksumFileLimit = 4096;
const QByteArray ZipLocalHeader("PK\x03\x04", 4);

struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

struct CloseEntry {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

QString SystemText(int code)
{
    return QString::fromLocal8Bit(std::system_category().message(code).c_str());
}

bool IsHexDigest(QByteArrayView text)
{
    if (text.size() != DigestHexSize)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool HasFolderPart(const QByteArray& name)
{
    return name.contains('/') || name.contains('\\');
}

QString MethodName(zip_uint16_t method)
{
    switch (method) {
    case ZIP_CM_DEFLATE:
        return QStringLiteral("deflated");
    case ZIP_CM_BZIP2:
        return QStringLiteral("bzip2");
    case ZIP_CM_LZMA:
        return QStringLiteral("LZMA");
    default:
        return QStringLiteral("method %1").arg(method);
    }
}

// What the file's first bytes, its last bytes and its digest tell, read in one pass.
struct FileScan {
    QString failure; // empty when the file read to its end
    qint64 size = 0;
    QByteArray head; // up to the header marker's size
    QByteArray tail; // up to the trailer marker's size
    QByteArray sha256;
};

FileScan ScanFile(const QString& path)
{
    FileScan scan;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        scan.failure = file.errorString();
        return scan;
    }
    // OpenSSL's digest: several times faster than Qt's own on images of gigabytes.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
        scan.failure = QStringLiteral("SHA-256 is not available");
        return scan;
    }
    std::vector<char> buffer(BlockSize);
    for (;;) {
        const qint64 read = file.read(buffer.data(), BlockSize);
        if (read < 0) {
            scan.failure = file.errorString();
            return scan;
        }
        if (read == 0)
            break;
        const QByteArrayView block(buffer.data(), read);
        EVP_DigestUpdate(hash.get(), block.data(), size_t(block.size()));
        if (scan.head.size() < HeaderSize)
            scan.head.append(block.first(qMin<qint64>(read, HeaderSize - scan.head.size())));
        // The last block may be shorter than the trailer: keep what the one before it ended with.
        scan.tail.append(block.last(qMin<qint64>(read, TrailerSize)));
        scan.tail = scan.tail.right(TrailerSize);
        scan.size += read;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &digestSize);
    scan.sha256 = QByteArray(reinterpret_cast<const char*>(digest), int(digestSize)).toHex();
    return scan;
}

void CheckStream(const FileScan& scan, Report& report)
{
    report.kind = Kind::Stream;
    if (scan.size >= HeaderSize + TrailerSize && scan.tail == TrailerMarker) {
        report.payloadSize = scan.size - HeaderSize - TrailerSize;
        return;
    }
    report.problems.append(
        QStringLiteral("No partition trailer at the end: the stream ends %1 bytes after its header")
            .arg(scan.size - HeaderSize));
}

// Reads one entry to its end, so that libzip compares its CRC; the empty text when it is sound.
QString ReadEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, std::vector<char>& buffer)
{
    const std::unique_ptr<zip_file_t, CloseEntry> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return QString::fromLocal8Bit(zip_strerror(archive));
    zip_uint64_t done = 0;
    for (;;) {
        const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (read < 0)
            return QString::fromLocal8Bit(zip_file_strerror(entry.get()));
        if (read == 0)
            break;
        done += zip_uint64_t(read);
        if (done > size)
            return QStringLiteral("more data than the declared %1 bytes").arg(size);
    }
    if (done != size)
        return QStringLiteral("%1 bytes instead of the declared %2").arg(done).arg(size);
    return {};
}

void CheckArchive(zip_t* archive, Report& report)
{
    report.kind = Kind::Ftp;
    std::vector<char> buffer(BlockSize);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The name's bytes as stored, as the device listed them.
        if (zip_stat_index(archive, zip_uint64_t(index), ZIP_FL_ENC_RAW, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE)) {
            report.problems.append(
                QStringLiteral("Entry %1: %2").arg(index).arg(QString::fromLocal8Bit(zip_strerror(archive))));
            continue;
        }
        Entry entry;
        entry.name = QByteArray(stat.name);
        entry.size = qint64(stat.size);
        entry.crc = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0;
        const QString shown = DeviceText(entry.name);
        if (HasFolderPart(entry.name))
            report.warnings.append(
                QStringLiteral("'%1': the name has folder parts; a restore writes the file by its bare name")
                    .arg(shown));
        if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE)
            report.warnings.append(
                QStringLiteral("'%1': not stored but %2").arg(shown, MethodName(stat.comp_method)));
        if (const QString failure = ReadEntry(archive, zip_uint64_t(index), stat.size, buffer);
            !failure.isEmpty())
            report.problems.append(QStringLiteral("'%1': %2").arg(shown, failure));
        report.entries.append(entry);
    }
}

// Opens the image as a ZIP archive; null with libzip's reason in *failure when it is none.
std::unique_ptr<zip_t, DiscardArchive> OpenArchive(const QString& path, QString* failure)
{
    int errorCode = ZIP_ER_OK;
    zip_t* archive = zip_open(LibzipPath(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode);
    if (!archive)
        *failure = LibzipErrorText(errorCode);
    return std::unique_ptr<zip_t, DiscardArchive>(archive);
}

void CheckChecksumFile(const QString& imagePath, Report& report)
{
    const QString path = ChecksumPath(imagePath);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    report.checksumFilePresent = true;
    const QString name = info.fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.problems.append(
            QStringLiteral("The checksum file '%1' could not be read: %2").arg(name, file.errorString()));
        return;
    }
    const QByteArray content = file.read(ChecksumFileLimit);
    if (file.error() != QFileDevice::NoError) {
        report.problems.append(
            QStringLiteral("The checksum file '%1' could not be read: %2").arg(name, file.errorString()));
        return;
    }
    // The sha256sum line: the digest, then a blank (and a second blank, or '*' for binary mode).
    const QByteArray digest = content.left(DigestHexSize);
    const bool wellFormed =
        IsHexDigest(digest) && (content.size() == DigestHexSize || content.at(DigestHexSize) == ' ' ||
                                content.at(DigestHexSize) == '\n');
    if (!wellFormed) {
        report.problems.append(QStringLiteral("The checksum file '%1' holds no SHA-256 digest").arg(name));
        return;
    }
    report.checksumMatches = !report.sha256.isEmpty() && digest.toLower() == report.sha256;
    if (!report.checksumMatches)
        report.problems.append(QStringLiteral("The checksum file '%1' names another SHA-256 digest: %2")
                                   .arg(name, QString::fromLatin1(digest.toLower())));
}

// Writes all of data, or tells why the disk took no more.
QString WriteAll(QFile& file, const QByteArray& data)
{
    for (qint64 written = 0; written < data.size();) {
        const qint64 count = file.write(data.constData() + written, data.size() - written);
        if (count <= 0)
            return file.errorString();
        written += count;
    }
    return {};
}

// POSIX calls, as in DurableReplace. A Windows port flushes with FlushFileBuffers and leaves the folder
// to NTFS's journal.
QString FlushDescriptor(int descriptor)
{
    return ::fsync(descriptor) == 0 ? QString() : SystemText(errno);
}

QString FlushFolder(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return SystemText(errno);
    const QString failure = FlushDescriptor(descriptor);
    ::close(descriptor);
    return failure;
}

} // namespace

Report Verify(const QString& imagePath)
{
    Report report;
    const FileScan scan = ScanFile(imagePath);
    if (!scan.failure.isEmpty()) {
        report.problems.append(QStringLiteral("The image could not be read: %1").arg(scan.failure));
    } else {
        report.sha256 = scan.sha256;
        if (scan.head.startsWith(ZipLocalHeader)) {
            QString failure;
            if (const auto archive = OpenArchive(imagePath, &failure))
                CheckArchive(archive.get(), report);
            else {
                report.kind = Kind::Ftp;
                report.problems.append(QStringLiteral("Not a readable ZIP archive: %1").arg(failure));
            }
        } else if (scan.head == HeaderMarker) {
            CheckStream(scan, report);
        } else {
            // An archive need not start with an entry (an empty one, one behind a prefix); libzip
            // takes a file of no bytes for a new archive, which as an image is garbage.
            QString failure;
            const auto archive = scan.size > 0 ? OpenArchive(imagePath, &failure) : nullptr;
            if (archive)
                CheckArchive(archive.get(), report);
            else if (scan.size == 0)
                report.problems.append(QStringLiteral("The file is empty"));
            else
                report.problems.append(QStringLiteral("Neither a partition stream nor a ZIP archive"));
        }
    }
    CheckChecksumFile(imagePath, report);
    report.whole = report.problems.isEmpty();
    return report;
}

ChecksumCheck CheckChecksum(const QString& imagePath, const QByteArray& knownSha256)
{
    ChecksumCheck check;
    const QFileInfo info(ChecksumPath(imagePath));
    if (!info.exists() && !info.isSymLink())
        return check;
    Report report;
    report.sha256 = knownSha256;
    if (report.sha256.isEmpty()) {
        const FileScan scan = ScanFile(imagePath);
        if (!scan.failure.isEmpty())
            report.problems.append(QStringLiteral("The image could not be read: %1").arg(scan.failure));
        report.sha256 = scan.sha256;
    }
    CheckChecksumFile(imagePath, report);
    check.present = report.checksumFilePresent;
    check.matches = report.checksumMatches;
    check.problem = report.problems.join(QStringLiteral("; "));
    return check;
}

QString ChecksumPath(const QString& imagePath)
{
    return imagePath + QStringLiteral(".sha256");
}

QString WriteChecksumFile(const QString& imagePath, const QByteArray& sha256Hex)
{
    if (!IsHexDigest(sha256Hex))
        return QStringLiteral("'%1' is no SHA-256 digest").arg(QString::fromLatin1(sha256Hex));
    const QFileInfo image(imagePath);
    // The name's bytes as the file system holds them, as sha256sum writes them.
    const QByteArray line = sha256Hex.toLower() + "  " + QFile::encodeName(image.fileName()) + '\n';
    const QString path = ChecksumPath(imagePath);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return file.errorString();
    QString failure = WriteAll(file, line);
    if (failure.isEmpty())
        failure = FlushDescriptor(file.handle());
    file.close();
    if (failure.isEmpty() && file.error() != QFileDevice::NoError)
        failure = file.errorString();
    if (failure.isEmpty())
        failure = FlushFolder(QFileInfo(path).absolutePath());
    // A partial line would later read as a wrong digest.
    if (!failure.isEmpty())
        QFile::remove(path);
    return failure;
}

Changes Compare(const Report& older, const Report& newer)
{
    Changes changes;
    // What a broken image holds is not known: it is never the same as another, not even as itself.
    if (!older.whole || !newer.whole) {
        changes.changed = true;
        return changes;
    }
    if (older.kind != Kind::Ftp || newer.kind != Kind::Ftp) {
        // An unreadable image tells nothing that could show it unchanged.
        changes.changed = older.sha256.isEmpty() || older.sha256 != newer.sha256;
        return changes;
    }
    QMap<QByteArray, Entry> before;
    for (const Entry& entry : older.entries)
        before.insert(entry.name, entry);
    QMap<QByteArray, Entry> after;
    for (const Entry& entry : newer.entries)
        after.insert(entry.name, entry);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto was = before.constFind(it.key());
        if (was == before.cend())
            changes.added.append(DeviceText(it.key()));
        else if (was->crc != it->crc || was->size != it->size)
            changes.modified.append(DeviceText(it.key()));
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()))
            changes.removed.append(DeviceText(it.key()));
    changes.changed = !changes.added.isEmpty() || !changes.removed.isEmpty() || !changes.modified.isEmpty();
    return changes;
}

QString KindName(Kind kind)
{
    switch (kind) {
    case Kind::Stream:
        return QStringLiteral("stream");
    case Kind::Ftp:
        return QStringLiteral("ftp");
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace ImageCheck
