#include "image/ZipImageWriter.h"

#include "base/DeviceText.h"
#include "base/Errors.h"
#include "base/LogCategories.h"
#include "base/NativePath.h"
#include "image/ImageNames.h"
#include "image/Libzip.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <zip.h>

#include <filesystem>
#include <mutex>
#include <utility>

namespace {

// libzip calls back at most once per percent of the archive written.
constexpr double ProgressPrecision = 0.01;
// zip_source_file takes a length of -1 as "up to the end of the file".
constexpr zip_int64_t WholeFile = -1;
// An archive without entries is nothing but its end-of-central-directory record: the signature and
// zeroed counts, sizes and comment length.
constexpr char EmptyArchive[22] = {'P', 'K', 5, 6};

// The writer's log file in the current folder; a line that cannot be written is dropped, packing goes
// on regardless.
void AppendToLogFile(const QString& text)
{
    QFile log(QStringLiteral("halvorloader_zip.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + text;
    log.write(line.toUtf8() + '\n');
}

std::mutex SinkMutex;
// Shared, so that a line is written outside the lock while another thread installs a new sink.
std::shared_ptr<const ZipImageWriter::LogSink> Sink =
    std::make_shared<const ZipImageWriter::LogSink>(&AppendToLogFile);

void ZipLog(const QString& text)
{
    std::shared_ptr<const ZipImageWriter::LogSink> sink;
    {
        const std::lock_guard lock(SinkMutex);
        sink = Sink;
    }
    if (*sink)
        (*sink)(text);
}

int PercentOf(double fraction)
{
    return qBound(0, int(fraction * 100.0), 100);
}

} // namespace

void ZipImageWriter::DiscardArchive::operator()(zip* archive) const
{
    zip_discard(archive);
}

void ZipImageWriter::SetLogSink(LogSink sink)
{
    auto installed = std::make_shared<const LogSink>(std::move(sink));
    const std::lock_guard lock(SinkMutex);
    Sink = std::move(installed);
}

ZipImageWriter::ZipImageWriter() = default;

ZipImageWriter::~ZipImageWriter() = default;

void ZipImageWriter::setBaseFolder(const QString& folder)
{
    baseFolder_ = folder;
}

void ZipImageWriter::open(const QString& archivePath)
{
    archive_.reset();
    entryNames_.clear();
    progressError_ = nullptr;
    archivePath_ = archivePath;
    int errorCode = ZIP_ER_OK;
    zip* archive = zip_open(LibzipPath(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        const QString error = LibzipErrorText(errorCode);
        ZipLog(QStringLiteral("Archive '%1' not opened: %2").arg(archivePath, error));
        throw Exception(QStringLiteral("Archive '%1' could not be created: %2").arg(archivePath, error));
    }
    archive_.reset(archive);
    ZipLog(QStringLiteral("Archive '%1' opened").arg(archivePath));
}

void ZipImageWriter::addFiles(const QString& mask, const QString& exclusionMask)
{
    namespace fs = std::filesystem;
    requireOpen();
    const QRegularExpression included = ImageNames::FileMaskPattern(mask);
    const QRegularExpression excluded = ImageNames::FileMaskPattern(exclusionMask);
    QStringList failures;
    // Hidden files belong to the image: the device's files carry no such mark, only a leading dot.
    // The names are the file system's bytes, so a device's name that is no UTF-8 keeps them.
    std::error_code error;
    fs::recursive_directory_iterator it(NativePath(baseFolder_).fsPath(), error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const QByteArray name = NativePath::nameOf(it->path());
        const QString shown = DeviceText(name);
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        if (!included.match(shown).hasMatch() || excluded.match(shown).hasMatch()) {
            if (onFileLeftOut)
                onFileLeftOut(shown);
            continue;
        }
        const QString failure = addFile(NativePath::fromFsPath(it->path()), name);
        if (!failure.isEmpty())
            failures.append(failure);
        if (onFileAdded)
            onFileAdded();
    }
    if (!failures.isEmpty())
        throw Exception(QStringLiteral("Files not added to archive '%1': %2")
                            .arg(archivePath_, failures.join(QStringLiteral("; "))));
}

// The entry takes the name's bytes; it is marked as UTF-8 only when they are UTF-8.
QString ZipImageWriter::addFile(const NativePath& file, const QByteArray& name)
{
    zip_source_t* source = zip_source_file(archive_.get(), file.bytes().constData(), 0, WholeFile);
    zip_int64_t index = -1;
    if (source) {
        const zip_flags_t encoding = IsValidUtf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
        index = zip_file_add(archive_.get(), name.constData(), source, encoding);
        if (index < 0)
            zip_source_free(source);
    }
    if (index >= 0 && zip_set_file_compression(archive_.get(), zip_uint64_t(index), ZIP_CM_STORE, 0) != 0) {
        // An entry that would be compressed does not belong in the image.
        zip_delete(archive_.get(), zip_uint64_t(index));
        index = -1;
    }
    if (index < 0) {
        QString failure =
            file.text() + QStringLiteral(": ") + QString::fromLocal8Bit(zip_strerror(archive_.get()));
        ZipLog(QStringLiteral("Not added %1").arg(failure));
        return failure;
    }
    entryNames_.append(DeviceText(name));
    qCDebug(halvorImage).noquote() << "entry added:" << entryNames_.constLast();
    ZipLog(QStringLiteral("Added '%1' as '%2'").arg(file.text(), entryNames_.constLast()));
    return {};
}

void ZipImageWriter::close()
{
    if (!archive_)
        return;
    if (entryNames_.isEmpty()) {
        // libzip leaves no file at all for an archive without entries, but an empty image is a valid
        // image of a device with an empty folder.
        archive_.reset();
        writeEmptyArchive();
    } else {
        itemInProgress_ = -1;
        zip_register_progress_callback_with_state(archive_.get(), ProgressPrecision,
                                                  &ZipImageWriter::ReportCloseProgress, nullptr, this);
        if (zip_close(archive_.get()) != 0) {
            const QString error = QString::fromLocal8Bit(zip_strerror(archive_.get()));
            archive_.reset();
            ZipLog(QStringLiteral("Archive '%1' not written: %2").arg(archivePath_, error));
            throw Exception(QStringLiteral("Archive '%1' could not be written: %2").arg(archivePath_, error));
        }
        // zip_close has freed the archive.
        static_cast<void>(archive_.release());
    }
    ZipLog(
        QStringLiteral("Archive '%1' closed: %2 entries written").arg(archivePath_).arg(entryNames_.size()));
    reportProgress(1.0);
    if (progressError_)
        std::rethrow_exception(std::exchange(progressError_, nullptr));
}

void ZipImageWriter::writeEmptyArchive()
{
    QFile file(archivePath_);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(EmptyArchive, sizeof EmptyArchive) == qint64(sizeof EmptyArchive) &&
                         file.flush();
    if (!written) {
        ZipLog(QStringLiteral("Archive '%1' not written: %2").arg(archivePath_, file.errorString()));
        throw Exception(
            QStringLiteral("Archive '%1' could not be written: %2").arg(archivePath_, file.errorString()));
    }
}

void ZipImageWriter::ReportCloseProgress(zip*, double fraction, void* writer)
{
    static_cast<ZipImageWriter*>(writer)->reportProgress(fraction);
}

void ZipImageWriter::reportProgress(double fraction)
{
    // This runs inside libzip's C code, which no exception may cross: the first error of a progress
    // handler silences the others and is raised once the archive is closed.
    if (progressError_)
        return;
    try {
        if (onArchiveProgress)
            onArchiveProgress(PercentOf(fraction));
        if (onItemProgress && !entryNames_.isEmpty())
            reportItemProgress(fraction);
    } catch (...) {
        progressError_ = std::current_exception();
    }
}

void ZipImageWriter::reportItemProgress(double fraction)
{
    // libzip gives every entry an equal share of the range, in the order they were added, so the
    // fraction tells which entry is being written and how far it has come.
    const double position = fraction * double(entryNames_.size());
    const int item = qBound(0, int(position), int(entryNames_.size()) - 1);
    if (itemInProgress_ >= 0 && item > itemInProgress_)
        onItemProgress(entryNames_.at(itemInProgress_), 100);
    itemInProgress_ = item;
    onItemProgress(entryNames_.at(item), PercentOf(position - double(item)));
}

void ZipImageWriter::requireOpen() const
{
    if (!archive_)
        throw Exception(QStringLiteral("No archive is open for adding files"));
}
