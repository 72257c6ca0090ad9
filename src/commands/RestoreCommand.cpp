// The Restore command: an image streamed back by the restore worker, or a ZIP image unpacked and
// uploaded into an FTP device's root folder.

#include "Loader/Errors.h"
#include "connection/EventPacer.h"
#include "Loader/HalvorLoaderMain.h"
#include "commands/CommandSupport.h"
#include "commands/FileInSteps.h"
#include "commands/WorkingFolders.h"
#include "commands/ZipImageReader.h"
#include "connection/FtpClient.h"
#include "morvel/MvWaitCursor.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/ImageMarkers.h"
#include "stream/PartitionStream.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProgressBar>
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

void TMainForm::ActionDownloadExecute()
{
    if (phase_ != Phase::Idle)
        return;
    const auto running = enterPhase(Phase::Command);
    Morvel::MvWaitCursor waitCursor;
    if (DownloadWorker) {
        CommandClosingSteps();
        return;
    }
    const std::optional<QString> path = ChooseImage(false);
    if (!path)
        return;
    setCell(3, *path);
    setCell(4, QString::fromLatin1(PartitionStream::RestoreRemotePath));
    if (ServerType == 2)
        RestoreFtp(*path);
    else
        RestoreStream(*path);
}

TMainForm::Typed TMainForm::TypedRestoreConfirmation(QString* entered)
{
    const std::optional<QString> text = prompts_->inputQuery(
        QStringLiteral("Start Restore"),
        QStringLiteral("Enter 'Restore' to start overwriting the harddisk data!"), QString());
    if (!text)
        return Typed::Cancelled;
    *entered = *text;
    const QLocale locale = QLocale::system();
    return locale.toLower(*text) == locale.toLower(QStringLiteral("Restore")) ? Typed::Passed : Typed::Wrong;
}

void TMainForm::RestoreStream(const QString& imagePath)
{
    if (!prompts_->confirm(
            QStringLiteral("Warning"),
            QStringLiteral("This action destroys all data on the harddisk of the selected HALVOR!\n"
                           "You copy the new data of the selected image file to the harddisk!\n\n"
                           "Continue?"),
            Prompts::Icon::Warning))
        return;
    QString entered;
    if (TypedRestoreConfirmation(&entered) != Typed::Passed)
        return;
    if (!AcceptUnmarkedImage(imagePath)) {
        LogMessage(QStringLiteral("Restore aborted: not a partition image: ") + imagePath);
        return;
    }
    StartWorker(DownloadWorker, cell(3), cell(4));
    CommandClosingSteps();
}

// Every image a save writes carries both markers, so a file without them is almost always the wrong
// one (an FTP device's archive, a broken-off save). Writing it stays possible, but not by default.
// A file that cannot be read goes on: the worker reports it.
bool TMainForm::AcceptUnmarkedImage(const QString& imagePath)
{
    if (ImageMarkers::CheckFile(imagePath) != ImageMarkers::Check::Unmarked)
        return true;
    return prompts_->confirm(
        QStringLiteral("Warning"),
        imagePath + QStringLiteral("\nhas no partition header or trailer: it is not a saved partition "
                                   "image.\n\nWrite it to the device anyway?"),
        Prompts::Icon::Warning, Prompts::Button::No);
}

void TMainForm::RestoreFtp(const QString& imagePath)
{
    setCell(4, QStringLiteral("//*.*"));
    if (!prompts_->confirm(
            QStringLiteral("Warning"),
            QStringLiteral(
                "This action destroys the backup data on the harddisk of the selected target device!\n"
                "The selected image will be copied to the harddisk!\n\nContinue?"),
            Prompts::Icon::Warning)) {
        LogMessage(QStringLiteral("Restore partition aborded by user."));
        return;
    }
    QString entered;
    switch (TypedRestoreConfirmation(&entered)) {
    case Typed::Cancelled:
        LogMessage(QStringLiteral("Restore partition aborded by user."));
        return;
    case Typed::Wrong:
        LogMessage(QStringLiteral("'Restore' not entered: ") + entered);
        return;
    case Typed::Passed:
        break;
    }
    if (!NMFTP1->Connected()) {
        CommandClosingSteps();
        return;
    }
    if (!QFileInfo::exists(imagePath)) {
        LogMessage(QStringLiteral("File not found error:") + imagePath);
        return;
    }
    // The restore is a transfer from the confirmation on: Cancel is offered while the image is copied
    // and unpacked, too.
    FtpBusy = true;
    UpdateActions();
    const auto notBusy = qScopeGuard([this] { FtpBusy = false; });

    // The device is cleaned up only once the whole image lies unpacked in the working folder.
    const QString workingFolder = CreateUniqueDirectory(imagePath);
    if (workingFolder.isEmpty())
        LogMessage(QStringLiteral("Exception while unzipping: no working folder could be created for ") +
                   imagePath);
    if (workingFolder.isEmpty() || !UnpackImage(imagePath, workingFolder)) {
        FtpBusy = false;
        ActionDisconnectExecute();
        LogMessage(QStringLiteral("Files NOT successfully transfered!"));
        FinishTransfer(false);
        if (!workingFolder.isEmpty())
            RemoveWorkingFolder(workingFolder);
        CommandClosingSteps();
        return;
    }

    FailedFtpSteps = 0;
    try {
        NMFTP1->Mode(3);
        NMFTP1->ChangeDir(QString());
        NMFTP1->List();
    } catch (...) {
        AbandonFtpCommand(workingFolder);
        throw;
    }
    // A failed listing may name only some of the device's files, or none: then nothing is deleted or
    // uploaded, and the device keeps what it holds.
    if (FailedFtpSteps == 0)
        CleanUpAndUpload(workingFolder);
    const bool success = FtpRunPassed();
    RemoveWorkingFolder(workingFolder);
    FtpBusy = false;
    ActionDisconnectExecute();
    if (success) {
        LogMessage(QStringLiteral("Files successfully transfered!"));
        FinishTransfer(true);
    } else {
        LogMessage(QStringLiteral("Files NOT successfully transfered!"));
        FinishTransfer(false);
    }
    CommandClosingSteps();
}

// Copies the image beside itself and unpacks the copy into the working folder. True when every entry
// lies there complete. A failure is logged; a Cancel is not, CancelTransfer has said so.
bool TMainForm::UnpackImage(const QString& imagePath, const QString& workingFolder)
{
    const QString archivePath = ArchivePathFor(imagePath);
    setBarColour(ProgressLocal, QColor(255, 255, 0));
    bool unpacked = false;
    try {
        LogMessage(QStringLiteral("Copying Archive... (this may take a while!!!)"));
        QCoreApplication::processEvents();
        // Cancel ends the session: from then on nothing is copied or unpacked for nothing.
        if (NMFTP1->Connected()) {
            RequireFreeSpace(imagePath, workingFolder);
            // An image of hundreds of megabytes takes a while to copy; the window keeps answering.
            EventPacer pacer;
            CopyFileInSteps(imagePath, archivePath, [&pacer] { pacer.step(); });
            unpacked = ExtractArchive(archivePath, workingFolder);
        }
    } catch (const Exception& error) {
        LogMessage(QStringLiteral("Exception while unzipping: ") + error.message());
    }
    setBarColour(ProgressLocal, barColour(Progress));
    LogMessage(QStringLiteral("Deleting temporary Archive."));
    EventPacer pacer;
    RemoveFileInSteps(archivePath, [&pacer] { pacer.step(); });
    return unpacked;
}

bool TMainForm::ExtractArchive(const QString& archivePath, const QString& workingFolder)
{
    ZipImageReader unzipper;
    unzipper.onArchiveProgress = [this](int percent) { UnZipperArchiveProgress(percent); };
    unzipper.onItemProgress = [this](const QString&, int percent) { ZipperArchiveItemProgress(percent); };
    unzipper.stopRequested = [this] { return !NMFTP1->Connected(); };
    unzipper.open(archivePath);
    LogMessage(QStringLiteral("Unzipping Archive... (this may take a few minutes!!!)"));
    QCoreApplication::processEvents();
    const ZipImageReader::ExtractResult result = unzipper.extractAll(workingFolder);
    unzipper.close();
    if (!result.failures.isEmpty())
        throw Exception(result.failures.join(QStringLiteral("; ")));
    return result.complete();
}

void TMainForm::CleanUpAndUpload(const QString& workingFolder)
{
    LogMessage(QStringLiteral("Cleaning up target directory."));
    QCoreApplication::processEvents();
    const FtpListing listing = NMFTP1->FTPDirectoryList();
    for (int i = 0; i < listing.count() && NMFTP1->Connected(); ++i) {
        CurrentFileSize = ListedFileSize(listing.Size.at(i));
        if (!IsFolderEntry(listing.Attribute.at(i)) && CurrentFileSize >= 0) {
            LogMessage(QStringLiteral("Deleting: ") + listing.Name.at(i));
            QCoreApplication::processEvents();
            NMFTP1->Delete(listing.RawName.at(i));
        }
    }

    const QList<LocalFile> files = LocalUploadList(workingFolder);
    ExpectedBytes = 0;
    for (const LocalFile& file : files)
        ExpectedBytes += file.size;
    TransferredBytes = 0;
    for (qsizetype j = 0; j < files.size() && NMFTP1->Connected(); ++j) {
        LogMessage(QStringLiteral("Uploading :") + files.at(j).name);
        QCoreApplication::processEvents();
        CurrentFileSize = files.at(j).size;
        try {
            NMFTP1->Upload(files.at(j).path, files.at(j).rawName);
        } catch (const Exception&) {
            // The next file follows; the run has failed all the same.
            ++FailedFtpSteps;
        }
    }
}
