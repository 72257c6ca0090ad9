#include "image/ImageCheck.h"

#include "base/DeviceText.h"
#include "base/DiskFlush.h"
#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/NativePath.h"
#include "image/PartitionStream.h"
#include "image/Sha256.h"
#include "image/ZipEntryRead.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <zip.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace PartitionStream;

namespace ImageCheck {

namespace {

// Large enough that a big image costs few calls, small enough to keep memory use flat.
constexpr qint64 BlockSize = qint64{1024} * 1024;
constexpr int DigestHexSize = 64;
// What the digest keeps of the bytes read ahead of it: an archive's central directory and its local
// headers for many thousands of entries.
constexpr qint64 AheadLimit = 8 * BlockSize;
// A checksum file holds one line; anything much longer is not one.
constexpr qint64 ChecksumFileLimit = 4096;
const QByteArray ZipLocalHeader("PK\x03\x04", 4);

struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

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

// An open file's descriptor, closed with it.
class Descriptor {
public:
    explicit Descriptor(int descriptor)
        : descriptor_(descriptor)
    {
    }
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            Platform::CloseFile(descriptor_);
    }
    Descriptor(Descriptor&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1))
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

// Opens a file to read it; an invalid descriptor with the reason in *failure when it cannot be. With
// links refused, a link at the name is not followed and only a regular file is taken: a FIFO is opened
// without waiting for a writer and then turned down, as is a device such as /dev/zero that never ends.
Descriptor OpenForReading(const QString& path, Links links, QString* failure)
{
    const Platform::OpenedFile file =
        Platform::OpenForReading(NativePath(path).forSystem(), links == Links::Follow);
    switch (file.refusal) {
    case Platform::Refusal::None:
        break;
    case Platform::Refusal::Link:
        *failure = QStringLiteral("it is a symbolic link, which is not followed");
        break;
    case Platform::Refusal::NotRegular:
        *failure = QStringLiteral("not a regular file");
        break;
    case Platform::Refusal::Failed:
        *failure = SystemErrorText(file.error);
        break;
    }
    return Descriptor(file.descriptor);
}

// A checksum file is there when anything stands at its name, a dangling link too.
bool ChecksumFileExists(const QString& imagePath)
{
    return Platform::KindOfEntry(NativePath(ChecksumPath(imagePath)).forSystem()) !=
           Platform::EntryKind::Absent;
}

// The file's SHA-256 from the same reads that check it. Bytes read at the end of what is digested so
// far extend the digest as they come; bytes read further on (libzip reads the central directory at the
// end first, checks every local header on opening, and reads entries in the directory's order, which
// need not be the file's) wait, as far as memory allows, until the digest reaches them. finish() then
// reads in order whatever was never digested, so the digest is the file's whatever order the reads came
// in, and an archive read in file order is read once.
class DigestReader {
public:
    explicit DigestReader(int descriptor)
        : descriptor_(descriptor)
    {
    }

    // Reads up to size bytes at offset, as pread does, and digests what continues the digest.
    qint64 read(char* data, qint64 size, qint64 offset)
    {
        qint64 count = Platform::ReadAt(descriptor_, data, size, offset, &error_);
        // A pipe or a terminal has no offsets; it is read once, from its start to its end.
        if (count < 0 && Platform::IsUnseekable(error_) && offset == digested_)
            count = Platform::ReadSome(descriptor_, data, size, &error_);
        if (count > 0)
            digest(QByteArrayView(data, count), offset);
        return count;
    }

    // Reads and digests the rest of the file in order; the empty text when the digest is complete.
    QString finish()
    {
        if (!hash_.available())
            return QStringLiteral("SHA-256 is not available");
        std::vector<char> buffer(BlockSize);
        for (;;) {
            const qint64 count = read(buffer.data(), BlockSize, digested_);
            if (count < 0)
                return SystemErrorText(error_);
            if (count == 0)
                break;
        }
        sha256_ = hash_.hex();
        return {};
    }

    qint64 size() const { return digested_; }
    const QByteArray& head() const { return head_; } // up to the header marker's size
    const QByteArray& tail() const { return tail_; } // up to the trailer marker's size
    const QByteArray& sha256() const { return sha256_; }
    // The system's error code of the last read that failed.
    int error() const { return error_; }

private:
    void digest(QByteArrayView block, qint64 offset)
    {
        if (!hash_.available())
            return;
        if (offset > digested_) {
            keepAhead(block, offset);
            return;
        }
        extend(block, offset);
        // What was read ahead before and now continues the digest.
        while (!ahead_.empty() && ahead_.begin()->first <= digested_) {
            const auto piece = ahead_.extract(ahead_.begin());
            aheadSize_ -= piece.mapped().size();
            extend(piece.mapped(), piece.key());
        }
    }

    void extend(QByteArrayView block, qint64 offset)
    {
        if (offset + block.size() <= digested_)
            return;
        block = block.sliced(digested_ - offset);
        hash_.add(block);
        if (head_.size() < HeaderSize)
            head_.append(block.first(qMin<qint64>(block.size(), HeaderSize - head_.size())));
        // A short block may end inside the trailer: keep what the one before it ended with.
        tail_.append(block.last(qMin<qint64>(block.size(), TrailerSize)));
        tail_ = tail_.right(TrailerSize);
        digested_ += block.size();
    }

    // Keeps a piece read beyond the digest (the central directory, the local headers libzip checks on
    // opening) for when the digest gets there, as far as memory allows; what is not kept is read again.
    void keepAhead(QByteArrayView block, qint64 offset)
    {
        const auto kept = ahead_.find(offset);
        const qint64 replaced = kept == ahead_.end() ? 0 : kept->second.size();
        if (block.size() <= replaced || aheadSize_ - replaced + block.size() > AheadLimit)
            return;
        ahead_[offset] = block.toByteArray();
        aheadSize_ += block.size() - replaced;
    }

    int descriptor_;
    Sha256 hash_;
    qint64 digested_ = 0;
    int error_ = 0;
    std::map<qint64, QByteArray> ahead_; // by offset
    qint64 aheadSize_ = 0;
    QByteArray head_;
    QByteArray tail_;
    QByteArray sha256_;
};

// The image as libzip reads it: every read goes through the digest.
struct ArchiveSource {
    DigestReader* reader = nullptr;
    zip_uint64_t size = 0;
    zip_uint64_t offset = 0;
    zip_error_t error;
};

zip_int64_t ReadArchiveSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    ArchiveSource& source = *static_cast<ArchiveSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source.offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // libzip asks again for the rest; pieces of a block at most keep what is read ahead small.
        const qint64 count = source.reader->read(
            static_cast<char*>(data), qint64(qMin<zip_uint64_t>(length, BlockSize)), qint64(source.offset));
        if (count < 0) {
            zip_error_set(&source.error, ZIP_ER_READ, source.reader->error());
            return -1;
        }
        source.offset += zip_uint64_t(count);
        return count;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        zip_stat_t* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = source.size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(source.offset, source.size, data, length, &source.error);
        if (to < 0)
            return -1;
        source.offset = zip_uint64_t(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(source.offset);
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

void CheckStream(const DigestReader& scan, Report& report)
{
    report.kind = DeviceKind::Stream;
    if (scan.size() >= HeaderSize + TrailerSize && scan.tail() == TrailerMarker) {
        report.payloadSize = scan.size() - HeaderSize - TrailerSize;
        return;
    }
    report.problems.append(
        QStringLiteral("No partition trailer at the end: the stream ends %1 bytes after its header")
            .arg(scan.size() - HeaderSize));
}

void CheckArchive(zip_t* archive, Report& report)
{
    report.kind = DeviceKind::Ftp;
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
        if (const QString failure = ReadZipEntry(archive, zip_uint64_t(index), stat.size, buffer);
            !failure.isEmpty())
            report.problems.append(QStringLiteral("'%1': %2").arg(shown, failure));
        qCDebug(halvorImage, "entry '%s': %lld bytes, CRC %08x", qPrintable(shown), entry.size, entry.crc);
        report.entries.append(entry);
    }
}

// Opens the image as a ZIP archive read through the source; null with libzip's reason in *failure
// when it is none. The source must outlive the archive.
std::unique_ptr<zip_t, DiscardArchive> OpenArchive(ArchiveSource& state, QString* failure)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ReadArchiveSource, &state, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        *failure = QString::fromLocal8Bit(zip_error_strerror(&error));
        // A source the archive did not take is still the caller's.
        if (source)
            zip_source_free(source);
    }
    zip_error_fini(&error);
    return std::unique_ptr<zip_t, DiscardArchive>(archive);
}

// Reads the whole image once through one descriptor: its digest, its kind, and, for an archive, every
// entry with its CRC.
void ExamineImage(int descriptor, Report& report)
{
    DigestReader reader(descriptor);
    // The first bytes tell the kind; they are read again in order with the rest.
    char head[HeaderSize];
    const qint64 headSize = Platform::ReadAt(descriptor, head, sizeof head, 0, nullptr);
    const QByteArrayView start(head, qMax<qint64>(headSize, 0));
    QString notArchive;
    // libzip needs the size and offsets; a pipe has neither.
    int endError = 0;
    const qint64 end = Platform::SeekToEnd(descriptor, &endError);
    if (end < 0)
        notArchive = SystemErrorText(endError);
    const bool zipHead = start.startsWith(ZipLocalHeader);
    ArchiveSource source;
    source.reader = &reader;
    source.size = end > 0 ? zip_uint64_t(end) : 0;
    zip_error_init(&source.error);
    // An archive need not start with an entry (an empty one, one behind a prefix); libzip takes a file of
    // no bytes for a new archive, which as an image is garbage.
    bool archiveRead = false;
    if (end > 0 && (zipHead || start != HeaderMarker)) {
        if (const auto archive = OpenArchive(source, &notArchive)) {
            CheckArchive(archive.get(), report);
            archiveRead = true;
        }
    }
    zip_error_fini(&source.error);
    if (const QString failure = reader.finish(); !failure.isEmpty()) {
        report = Report();
        report.problems.append(QStringLiteral("The image could not be read: %1").arg(failure));
        return;
    }
    report.sha256 = reader.sha256();
    if (archiveRead)
        return;
    if (reader.head().startsWith(ZipLocalHeader)) {
        report.kind = DeviceKind::Ftp;
        report.problems.append(QStringLiteral("Not a readable ZIP archive: %1").arg(notArchive));
    } else if (reader.head() == HeaderMarker) {
        CheckStream(reader, report);
    } else if (reader.size() == 0) {
        report.problems.append(QStringLiteral("The file is empty"));
    } else {
        report.problems.append(QStringLiteral("Neither a partition stream nor a ZIP archive"));
    }
}

// Reads at most limit bytes of the file.
QString ReadUpTo(int descriptor, qint64 limit, QByteArray* content)
{
    content->resize(limit);
    qint64 done = 0;
    while (done < limit) {
        int error = 0;
        const qint64 count = Platform::ReadSome(descriptor, content->data() + done, limit - done, &error);
        if (count < 0)
            return SystemErrorText(error);
        if (count == 0)
            break;
        done += count;
    }
    content->truncate(done);
    return {};
}

void CheckChecksumFile(const QString& imagePath, Links links, Report& report)
{
    if (!ChecksumFileExists(imagePath))
        return;
    report.checksumFilePresent = true;
    const QString path = ChecksumPath(imagePath);
    const QString name = QFileInfo(path).fileName();
    QString failure;
    QByteArray content;
    if (const Descriptor file = OpenForReading(path, links, &failure); file.valid())
        failure = ReadUpTo(file.get(), ChecksumFileLimit, &content);
    if (!failure.isEmpty()) {
        report.problems.append(
            QStringLiteral("The checksum file '%1' could not be read: %2").arg(name, failure));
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

} // namespace

Report Verify(const QString& imagePath, Links links)
{
    Report report;
    QString failure;
    if (const Descriptor image = OpenForReading(imagePath, links, &failure); image.valid())
        ExamineImage(image.get(), report);
    else
        report.problems.append(QStringLiteral("The image could not be read: %1").arg(failure));
    CheckChecksumFile(imagePath, links, report);
    report.whole = report.problems.isEmpty();
    qCDebug(halvorImage).noquote() << "verified" << imagePath << "kind" << KindName(report.kind)
                                   << (report.whole ? "whole" : "broken") << "sha256"
                                   << QString::fromLatin1(report.sha256) << "checksum file"
                                   << (report.checksumFilePresent ? "present" : "absent")
                                   << "problems:" << report.problems.join(QStringLiteral("; "));
    return report;
}

ChecksumCheck CheckChecksum(const QString& imagePath, const QByteArray& knownSha256, Links links)
{
    ChecksumCheck check;
    if (!ChecksumFileExists(imagePath))
        return check;
    Report report;
    report.sha256 = knownSha256;
    if (report.sha256.isEmpty()) {
        QString failure;
        if (const Descriptor image = OpenForReading(imagePath, links, &failure); image.valid()) {
            DigestReader reader(image.get());
            failure = reader.finish();
            report.sha256 = reader.sha256();
        }
        if (!failure.isEmpty())
            report.problems.append(QStringLiteral("The image could not be read: %1").arg(failure));
    }
    CheckChecksumFile(imagePath, links, report);
    check.present = report.checksumFilePresent;
    check.matches = report.checksumMatches;
    check.problem = report.problems.join(QStringLiteral("; "));
    qCDebug(halvorImage).noquote() << "checksum of" << imagePath
                                   << (check.matches ? "matches" : "does not match") << "sha256"
                                   << QString::fromLatin1(report.sha256);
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
    qCDebug(halvorImage).noquote() << "checksum file" << path << "sha256" << QString::fromLatin1(sha256Hex)
                                   << (failure.isEmpty() ? QStringLiteral("written") : failure);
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
    if (older.kind != DeviceKind::Ftp || newer.kind != DeviceKind::Ftp) {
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

QString KindName(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Stream:
        return QStringLiteral("stream");
    case DeviceKind::Ftp:
        return QStringLiteral("ftp");
    case DeviceKind::None:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace ImageCheck
