#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class NativePath;
class QFile;
struct zip;

// Unpacks a ZIP image into a working folder, every entry under its bare file name. Only regular files
// are ever created, and only directly inside that folder: folder parts of entry names are dropped and
// names that would lead elsewhere are refused. Entries are streamed in blocks and read to their end,
// so libzip's CRC check judges every one of them.
class ZipImageReader {
public:
    // What extractAll achieved. The image was unpacked completely only when no entry failed.
    struct ExtractResult {
        int written = 0;
        QStringList failures; // one text per entry that was not written: its name and the reason
        bool stopped = false; // stopRequested ended the extraction before the last entry
        bool complete() const { return failures.isEmpty() && !stopped; }
    };

    ZipImageReader();
    ~ZipImageReader();
    ZipImageReader(const ZipImageReader&) = delete;
    ZipImageReader& operator=(const ZipImageReader&) = delete;

    // Entries done of all entries, 0 to 100, after each entry; and how much of the entry being written.
    std::function<void(int percent)> onArchiveProgress;
    std::function<void(const QString& name, int percent)> onItemProgress;
    // Asked before each entry; true ends the extraction there.
    std::function<bool()> stopRequested;

    // Raises Exception when the archive is missing, empty or not a readable ZIP archive.
    void open(const QString& archivePath);
    // The sum of the uncompressed sizes the open archive's entries declare: what unpacking it takes.
    std::uint64_t declaredBytes() const;
    // Writes every entry into folder (created when missing); a later entry replaces an earlier one of
    // the same bare name, folder entries are passed over. A failing entry is reported in the result,
    // never raised; Exception is raised only without an open archive or a folder to write into.
    ExtractResult extractAll(const QString& folder);
    void close();

private:
    struct DiscardArchive {
        void operator()(zip* archive) const;
    };

    void extractEntry(std::uint64_t index, const NativePath& folder, std::vector<char>& buffer,
                      ExtractResult& result);
    QString writeEntry(std::uint64_t index, const NativePath& path, const QString& name, std::uint64_t size,
                       QFile& target, std::vector<char>& buffer);

    std::unique_ptr<zip, DiscardArchive> archive_;
};
