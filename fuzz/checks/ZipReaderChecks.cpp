/*
 * Feeds arbitrary bytes to ZipImageReader as an image file and collects a text for each rule the
 * unpacking breaks. The image is written beside a box folder that holds the unpack folder, and
 * both surrounding levels are listed afterwards. Handlers attached before the image is opened
 * record progress while extractAll runs; counts and files are compared once it returns. An image
 * that open refuses with an Exception is no finding, one that makes extractAll raise is.
 */
#include "ZipReaderChecks.h"

#include "base/Errors.h"
#include "image/ZipImageReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString ImageName = QStringLiteral("image.hpi");
const QString BoxName = QStringLiteral("box");
const QString UnpackName = QStringLiteral("unpacked");

QStringList EverythingIn(const QString& folder)
{
    // Hidden and System bring in dot files, broken links and devices, which a plain listing would
    // leave out; the names come sorted, which the comparison in CheckNothingEscaped relies on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Progress goes to a progress bar: never outside 0 to 100, and the archive's never backwards.
struct ProgressRecord {
    int entriesDone = 0;
    int lastArchivePercent = 0;
    QStringList findings;

    void attach(ZipImageReader& reader)
    {
        // Both handlers hold this record's address, so it must stay in place while the reader can
        // call them.
        reader.onArchiveProgress = [this](int percent) {
            ++entriesDone;
            // After 40, a 35 is a finding and the next call is measured against 35; starting from
            // 0 also catches a negative first value.
            if (percent < lastArchivePercent || percent > 100)
                findings
                    << QStringLiteral("archive progress %1 after %2").arg(percent).arg(lastArchivePercent);
            lastArchivePercent = percent;
        };
        reader.onItemProgress = [this](const QString& name, int percent) {
            if (percent < 0 || percent > 100)
                findings << QStringLiteral("item progress %1 for '%2'").arg(percent).arg(name);
        };
    }
};

// An entry name such as "../x" or "/x" must not reach beyond the unpack folder: the folders around it
// keep exactly what was there before.
void CheckNothingEscaped(const QString& scratchFolder, QStringList& findings)
{
    const QDir scratch(scratchFolder);
    const QStringList aroundImage = EverythingIn(scratchFolder);
    const QStringList aroundUnpack = EverythingIn(scratch.filePath(BoxName));
    if (aroundImage != QStringList{BoxName, ImageName} || aroundUnpack != QStringList{UnpackName})
        findings << QStringLiteral("written outside the unpack folder: %1 / %2")
                        .arg(aroundImage.join(QLatin1Char(' ')), aroundUnpack.join(QLatin1Char(' ')));
}

void CheckUnpacked(const QString& unpackFolder, const ZipImageReader::ExtractResult& result,
                   const ProgressRecord& progress, QStringList& findings)
{
    const QStringList files = EverythingIn(unpackFolder);
    for (const QString& name : files) {
        const QFileInfo file(QDir(unpackFolder).filePath(name));
        // isFile follows links, so a link to a regular file passes it and needs the second test.
        if (!file.isFile() || file.isSymLink())
            findings << QStringLiteral("'%1' is not a regular file").arg(name);
    }
    // Several entries may share a bare name, so there can be fewer files than entries written.
    if (files.size() > result.written)
        findings << QStringLiteral("%1 files for %2 entries written").arg(files.size()).arg(result.written);
    // With 3 written and 1 failed, at least 4 archive reports are needed; more are accepted.
    if (result.written + result.failures.size() > progress.entriesDone)
        findings << QStringLiteral("%1 written and %2 failed of %3 entries")
                        .arg(result.written)
                        .arg(result.failures.size())
                        .arg(progress.entriesDone);
}

void Unpack(const QString& imagePath, const QString& unpackFolder, const QString& scratchFolder,
            QStringList& findings)
{
    ZipImageReader reader;
    ProgressRecord progress;
    progress.attach(reader);
    try {
        reader.open(imagePath);
    } catch (const Exception&) {
        return; // a corrupt archive is refused: that is what it should do
    }
    try {
        const ZipImageReader::ExtractResult result = reader.extractAll(unpackFolder);
        CheckUnpacked(unpackFolder, result, progress, findings);
    } catch (const Exception& error) {
        findings << QStringLiteral("extractAll raised: %1").arg(error.message());
    }
    reader.close();
    findings << progress.findings;
    CheckNothingEscaped(scratchFolder, findings);
}

} // namespace

QStringList ZipReaderFindings(const QByteArray& image, const QString& scratchFolder)
{
    QStringList findings;
    const QDir scratch(scratchFolder);
    const QString imagePath = scratch.filePath(ImageName);
    // An entry "../x" would land in the box and "../../x" beside the image, two places the final
    // check lists.
    const QString unpackFolder = scratch.filePath(BoxName + QLatin1Char('/') + UnpackName);
    QFile imageFile(imagePath);
    if (!QDir().mkpath(unpackFolder) || !imageFile.open(QIODevice::WriteOnly) ||
        imageFile.write(image) != image.size()) {
        findings << QStringLiteral("scratch folder '%1' is not writable").arg(scratchFolder);
        return findings;
    }
    // Closing flushes QFile's buffer, so the reader finds the whole image on disk.
    imageFile.close();
    Unpack(imagePath, unpackFolder, scratchFolder, findings);
    QDir(scratch.filePath(BoxName)).removeRecursively();
    QFile::remove(imagePath);
    return findings;
}
