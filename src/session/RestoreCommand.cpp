#include "session/RestoreCommand.h"

#include "base/Errors.h"
#include "base/EventPacer.h"
#include "base/EventPass.h"
#include "connection/FtpClient.h"
#include "image/ImageCheck.h"
#include "image/ImageMarkers.h"
#include "image/ImageNames.h"
#include "image/PartitionStream.h"
#include "image/ZipImageReader.h"
#include "session/CommandSteps.h"
#include "session/CommandSupport.h"
#include "session/FileInSteps.h"
#include "session/Prompts.h"
#include "session/Session.h"
#include "session/WorkingFolders.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QtNumeric>

#include <limits>

using namespace CommandSupport;

namespace {

// The copy beside the image and every entry the image declares have to fit on the working folder's
// disk: an image that cannot be unpacked completely must not get as far as the device.
void RequireFreeSpace(const QString& imagePath, const QString& workingFolder)
{
    ZipImageReader image;
    image.open(imagePath);
    quint64 need = 0;
    if (qAddOverflow(quint64(QFileInfo(imagePath).size()), quint64(image.declaredBytes()), &need))
        need = std::numeric_limits<quint64>::max();
    const QStorageInfo disk(workingFolder);
    if (disk.isValid() && quint64(disk.bytesAvailable()) < need)
        throw Exception(QStringLiteral("not enough free disk space (need %1, free %2)")
                            .arg(need)
                            .arg(disk.bytesAvailable()));
}

} // namespace

void RestoreCommand::ActionDownloadExecute()
{
    if (s_.handlerOnStack())
        return;
    const auto running = s_.enterPhase(Session::Phase::Command);
    const auto waiting = s_.waitCursor();
    if (s_.DownloadWorker) {
        steps_.CommandClosingSteps();
        return;
    }
    const std::optional<QString> path = steps_.ChooseImage(false);
    if (!path)
        return;
    s_.setCell(SettingsRow::Source, *path);
    s_.setCell(SettingsRow::Destination, QString::fromLatin1(PartitionStream::RestoreRemotePath));
    if (s_.ServerType == DeviceKind::Ftp)
        RestoreFtp(*path);
    else
        RestoreStream(*path);
}

RestoreCommand::Typed RestoreCommand::TypedRestoreConfirmation(QString* entered)
{
    const std::optional<QString> text = s_.prompts().inputQuery(
        Question::RestoreTypedWord, QStringLiteral("Start Restore"),
        QStringLiteral("Enter 'Restore' to start overwriting the harddisk data!"), QString());
    if (!text)
        return Typed::Cancelled;
    *entered = *text;
    const QLocale locale = QLocale::system();
    return locale.toLower(*text) == locale.toLower(QStringLiteral("Restore")) ? Typed::Passed : Typed::Wrong;
}

void RestoreCommand::RestoreStream(const QString& imagePath)
{
    if (!s_.prompts().confirm(
            Question::RestoreStreamConfirm, QStringLiteral("Warning"),
            QStringLiteral("This action destroys all data on the harddisk of the selected HALVOR!\n"
                           "You copy the new data of the selected image file to the harddisk!\n\n"
                           "Continue?"),
            Prompts::Icon::Warning))
        return;
    QString entered;
    if (TypedRestoreConfirmation(&entered) != Typed::Passed)
        return;
    if (!AcceptChecksumMismatch(imagePath))
        return;
    if (!AcceptUnmarkedImage(imagePath)) {
        s_.LogMessage(QStringLiteral("Restore aborted: not a partition image: ") + imagePath);
        return;
    }
    steps_.StartWorker(s_.DownloadWorker, s_.cell(SettingsRow::Source), s_.cell(SettingsRow::Destination));
    steps_.CommandClosingSteps();
}

// Every image a save writes carries both markers, so a file without them is almost always the wrong
// one (an FTP device's archive, a broken-off save). Writing it stays possible, but not by default.
// A file that cannot be read goes on: the worker reports it.
bool RestoreCommand::AcceptUnmarkedImage(const QString& imagePath)
{
    if (ImageMarkers::CheckFile(imagePath) != ImageMarkers::Check::Unmarked)
        return true;
    return s_.prompts().confirm(
        Question::RestoreUnmarkedImage, QStringLiteral("Warning"),
        imagePath + QStringLiteral("\nhas no partition header or trailer: it is not a saved partition "
                                   "image.\n\nWrite it to the device anyway?"),
        Prompts::Icon::Warning, Prompts::Button::No);
}

// The checksum file a save leaves beside the image says what the image was: another digest means it
// changed since (a flipped bit, a truncated copy). Writing it stays possible, but not by default. An
// image without a checksum file goes on as before.
bool RestoreCommand::AcceptChecksumMismatch(const QString& imagePath)
{
    const ImageCheck::ChecksumCheck check = ImageCheck::CheckChecksum(imagePath);
    if (!check.refutes())
        return true;
    s_.LogMessage(QStringLiteral("Checksum: ") + check.problem);
    if (s_.prompts().confirm(Question::RestoreChecksumMismatch, QStringLiteral("Warning"),
                             imagePath + QStringLiteral("\ndoes not match its checksum file: it may be "
                                                        "corrupt.\n\nWrite it to the device anyway?"),
                             Prompts::Icon::Warning, Prompts::Button::No))
        return true;
    s_.LogMessage(QStringLiteral("Restore aborted: the image does not match its checksum file: ") +
                  imagePath);
    return false;
}

void RestoreCommand::RestoreFtp(const QString& imagePath)
{
    s_.setCell(SettingsRow::Destination, QStringLiteral("//*.*"));
    if (!s_.prompts().confirm(
            Question::RestoreFtpConfirm, QStringLiteral("Warning"),
            QStringLiteral(
                "This action destroys the backup data on the harddisk of the selected target device!\n"
                "The selected image will be copied to the harddisk!\n\nContinue?"),
            Prompts::Icon::Warning)) {
        s_.LogMessage(QStringLiteral("Restore partition aborded by user."));
        return;
    }
    QString entered;
    switch (TypedRestoreConfirmation(&entered)) {
    case Typed::Cancelled:
        s_.LogMessage(QStringLiteral("Restore partition aborded by user."));
        return;
    case Typed::Wrong:
        s_.LogMessage(QStringLiteral("'Restore' not entered: ") + entered);
        return;
    case Typed::Passed:
        break;
    }
    if (!s_.NMFTP1->Connected()) {
        steps_.CommandClosingSteps();
        return;
    }
    if (!QFileInfo::exists(imagePath)) {
        s_.LogFailure(QStringLiteral("File not found error:") + imagePath);
        return;
    }
    if (!AcceptChecksumMismatch(imagePath))
        return;
    // The restore is a transfer from the confirmation on: Cancel is offered while the image is copied
    // and unpacked, too.
    const auto unpacking = s_.enterPhase(Session::Phase::Unpacking);
    s_.FtpBusy = true;
    s_.UpdateActions();
    const auto notBusy = qScopeGuard([this] { s_.FtpBusy = false; });

    // The device is cleaned up only once the whole image lies unpacked in the working folder.
    const QString workingFolder = CreateUniqueDirectory(imagePath);
    if (workingFolder.isEmpty())
        s_.LogFailure(QStringLiteral("Exception while unzipping: no working folder could be created for ") +
                      imagePath);
    if (workingFolder.isEmpty() || !UnpackImage(imagePath, workingFolder)) {
        steps_.EndFtpRun();
        s_.LogFailure(QStringLiteral("Files NOT successfully transfered!"));
        s_.FinishTransfer(false);
        if (!workingFolder.isEmpty())
            steps_.RemoveWorkingFolder(workingFolder, Disposal::Delete);
        steps_.CommandClosingSteps();
        return;
    }

    const auto transferring = s_.enterPhase(Session::Phase::FtpTransfer);
    s_.startFtpRun();
    ListRoot(workingFolder);
    // A failed listing may name only some of the device's files, or none: then nothing is deleted or
    // uploaded, and the device keeps what it holds.
    if (s_.failedFtpSteps() == 0)
        CleanUpAndUpload(workingFolder);
    const bool success = steps_.FtpRunPassed();
    steps_.RemoveWorkingFolder(workingFolder, Disposal::Delete);
    steps_.EndFtpRun();
    if (success) {
        s_.LogMessage(QStringLiteral("Files successfully transfered!"));
        s_.FinishTransfer(true);
    } else {
        s_.LogFailure(QStringLiteral("Files NOT successfully transfered!"));
        s_.FinishTransfer(false);
    }
    steps_.CommandClosingSteps();
}

void RestoreCommand::ListRoot(const QString& workingFolder)
{
    try {
        s_.NMFTP1->Mode(3);
        s_.NMFTP1->ChangeDir(QString());
        s_.NMFTP1->List();
    } catch (...) {
        steps_.AbandonFtpCommand(workingFolder, Disposal::Delete);
        throw;
    }
}

// Copies the image beside itself and unpacks the copy into the working folder. True when every entry
// lies there complete. A failure is logged; a Cancel is not, CancelTransfer has said so.
bool RestoreCommand::UnpackImage(const QString& imagePath, const QString& workingFolder)
{
    const QString archivePath = ArchivePathFor(imagePath);
    s_.setBarColour(Bar::Item, BarColour::Running);
    bool unpacked = false;
    try {
        s_.LogMessage(QStringLiteral("Copying Archive... (this may take a while!!!)"));
        EventPass::Run();
        // Cancel ends the session: from then on nothing is copied or unpacked for nothing.
        if (s_.NMFTP1->Connected()) {
            RequireFreeSpace(imagePath, workingFolder);
            // An image of hundreds of megabytes takes a while to copy; the window keeps answering.
            EventPacer pacer;
            CopyFileInSteps(imagePath, archivePath, [&pacer] { pacer.step(); });
            unpacked = ExtractArchive(archivePath, workingFolder);
        }
    } catch (const Exception& error) {
        s_.LogFailure(QStringLiteral("Exception while unzipping: ") + error.message());
    }
    s_.setBarColour(Bar::Item, s_.barColour(Bar::Transfer));
    s_.LogMessage(QStringLiteral("Deleting temporary Archive."));
    EventPacer pacer;
    RemoveFileInSteps(archivePath, [&pacer] { pacer.step(); });
    return unpacked;
}

bool RestoreCommand::ExtractArchive(const QString& archivePath, const QString& workingFolder)
{
    ZipImageReader unzipper;
    unzipper.onArchiveProgress = [this](int percent) { s_.UnZipperArchiveProgress(percent); };
    unzipper.onItemProgress = [this](const QString&, int percent) { s_.ZipperArchiveItemProgress(percent); };
    unzipper.stopRequested = [this] { return !s_.NMFTP1->Connected(); };
    unzipper.open(archivePath);
    s_.LogMessage(QStringLiteral("Unzipping Archive... (this may take a few minutes!!!)"));
    EventPass::Run();
    const ZipImageReader::ExtractResult result = unzipper.extractAll(workingFolder);
    unzipper.close();
    if (!result.failures.isEmpty())
        throw Exception(result.failures.join(QStringLiteral("; ")));
    return result.complete();
}

void RestoreCommand::CleanUpAndUpload(const QString& workingFolder)
{
    s_.LogMessage(QStringLiteral("Cleaning up target directory."));
    EventPass::Run();
    const FtpListing listing = s_.NMFTP1->FTPDirectoryList();
    const QRegularExpression noImageHolds = ImageNames::FileMaskPattern(ImageNames::ImageExclusionMask);
    for (int i = 0; i < listing.count() && s_.NMFTP1->Connected(); ++i) {
        s_.CurrentFileSize = ListedFileSize(listing.Size.at(i));
        if (IsFolderEntry(listing.Attribute.at(i)) || s_.CurrentFileSize < 0)
            continue;
        // A save leaves such a file out, so no image could put it back once it is deleted.
        if (noImageHolds.match(listing.Name.at(i)).hasMatch()) {
            s_.LogMessage(QStringLiteral("Keeping (no image can hold it): ") + listing.Name.at(i));
            continue;
        }
        s_.LogMessage(QStringLiteral("Deleting: ") + listing.Name.at(i));
        EventPass::Run();
        s_.NMFTP1->Delete(listing.RawName.at(i));
    }

    const QList<LocalFile> files = LocalUploadList(workingFolder);
    s_.ExpectedBytes = 0;
    for (const LocalFile& file : files)
        s_.ExpectedBytes += file.size;
    s_.TransferredBytes = 0;
    for (qsizetype j = 0; j < files.size() && s_.NMFTP1->Connected(); ++j) {
        s_.LogMessage(QStringLiteral("Uploading :") + files.at(j).name);
        EventPass::Run();
        s_.CurrentFileSize = files.at(j).size;
        try {
            s_.NMFTP1->Upload(files.at(j).path, files.at(j).rawName);
        } catch (const Exception&) {
            // The next file follows; the run has failed all the same.
            s_.countFailedFtpStep();
        }
    }
}
