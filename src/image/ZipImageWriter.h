#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

class NativePath;
struct zip;

// Packs the files of a working folder into a ZIP image: one stored (uncompressed, unencrypted) entry
// per file under its bare file name. The archive is written in one go by close(); until then the
// files stay on disk and are streamed from there, so memory use does not grow with the image.
// Failures raise Exception with libzip's text. Every archive, entry and close is noted in the writer's
// own log: "halvorloader_zip.log" in the current folder, unless a program sends the lines elsewhere.
class ZipImageWriter {
public:
    // Where the log lines of every writer of the process go from now on, each line's text without a
    // time stamp, called on the writer's thread; an empty sink drops them. May be set from any thread.
    using LogSink = std::function<void(const QString& line)>;
    static void SetLogSink(LogSink sink);

    ZipImageWriter();
    ~ZipImageWriter();
    ZipImageWriter(const ZipImageWriter&) = delete;
    ZipImageWriter& operator=(const ZipImageWriter&) = delete;

    // Progress of close(), 0 to 100: the whole archive, and the entry being written with its share.
    std::function<void(int percent)> onArchiveProgress;
    std::function<void(const QString& name, int percent)> onItemProgress;
    // After each file addFiles() has added to the archive or failed to add.
    std::function<void()> onFileAdded;
    // For each regular file addFiles() leaves out by the masks, its name as shown.
    std::function<void(const QString& name)> onFileLeftOut;

    void setBaseFolder(const QString& folder);
    // Starts a new archive at archivePath; an existing file there is replaced only by close().
    void open(const QString& archivePath);
    // Marks every regular file below the base folder, sub-folders included, whose name matches mask
    // and not exclusionMask ("*.*" stands for every name). A file that cannot be added does not stop
    // the others; they are named together in one Exception at the end.
    void addFiles(const QString& mask, const QString& exclusionMask);
    // Writes the archive and releases it. An archive without entries is written as an empty ZIP.
    void close();

private:
    struct DiscardArchive {
        void operator()(zip* archive) const;
    };

    static void ReportCloseProgress(zip* archive, double fraction, void* writer);
    void reportProgress(double fraction);
    void reportItemProgress(double fraction);
    QString addFile(const NativePath& file, const QByteArray& name);
    void writeEmptyArchive();
    void requireOpen() const;

    QString baseFolder_;
    QString archivePath_;
    std::unique_ptr<zip, DiscardArchive> archive_;
    QStringList entryNames_;
    int itemInProgress_ = -1;
    std::exception_ptr progressError_;
};
