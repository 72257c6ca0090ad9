// The Save command: a stream device's partition through the save worker, or an FTP device's root
// folder packed into a ZIP image.

#include "Loader/Errors.h"
#include "connection/EventPacer.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/TestSettings.h"
#include "commands/CommandSupport.h"
#include "commands/WorkingFolders.h"
#include "commands/ZipImageWriter.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "morvel/MvWaitCursor.h"
#include "stream/DurableReplace.h"
#include "stream/HalvorUploadThread.h"
#include "stream/PartitionStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>

using namespace CommandSupport;

namespace {

// The bytes the save has to move: the listed sizes of every entry but the folders (a folder listed
// with a size, 4096 on many servers, is no data of the image). False when a size or the sum is too
// large for the counters: such a save cannot be checked, so it never passes.
bool SumListedSizes(const FtpListing& listing, qint64* sum)
{
    bool countable = true;
    for (int k = 0; k < listing.count(); ++k) {
        const QString& size = listing.Size.at(k);
        if (IsFolderEntry(listing.Attribute.at(k)) ? IsOversizedNumber(size) : !AddListedSize(sum, size))
            countable = false;
    }
    return countable;
}

} // namespace

void TMainForm::ActionUploadExecute()
{
    if (phase_ != Phase::Idle)
        return;
    const auto running = enterPhase(Phase::Command);
    Morvel::MvWaitCursor waitCursor;
    if (UploadWorker) {
        CommandClosingSteps();
        return;
    }
    const std::optional<QString> path = ChooseImage(true);
    if (!path)
        return;
    if (ServerType == 2)
        SaveFtp(*path);
    else
        SaveStream(*path);
}

void TMainForm::SaveStream(const QString& imagePath)
{
    setCell(3, QString::fromLatin1(PartitionStream::SaveRemotePath));
    setCell(4, imagePath);
    if (!prompts_->confirm(
            QStringLiteral("Information"),
            QStringLiteral("Read the user partition and save the content to a file.\n\nContinue?"),
            Prompts::Icon::Information))
        return;
    StartWorker(UploadWorker, cell(3), cell(4));
    CommandClosingSteps();
}

void TMainForm::SaveFtp(const QString& imagePath)
{
    setCell(3, QStringLiteral("//*.*"));
    setCell(4, imagePath);
    if (!prompts_->confirm(QStringLiteral("Information"),
                           QStringLiteral("Read image data and save the content to a file.\n\nContinue?"),
                           Prompts::Icon::Information))
        return;
    if (!NMFTP1->Connected()) {
        CommandClosingSteps();
        return;
    }
    const QString workingFolder = SaveWorkingFolder(imagePath);
    QDir().mkdir(workingFolder);
    FtpBusy = true;
    FailedFtpSteps = 0;
    UpdateActions();

    try {
        NMFTP1->Mode(3);
        NMFTP1->ChangeDir(QString());
        NMFTP1->List();
    } catch (...) {
        AbandonFtpCommand(workingFolder);
        throw;
    }
    LogMessage(QStringLiteral("Directory List:"));
    QCoreApplication::processEvents();

    try {
        TransferredBytes = 0;
        ExpectedBytes = 0;
        const FtpListing listing = NMFTP1->FTPDirectoryList();
        if (!SumListedSizes(listing, &ExpectedBytes))
            ++FailedFtpSteps;
        for (int k = 0; k < listing.count() && NMFTP1->Connected(); ++k) {
            const QString name = listing.Name.at(k);
            CurrentFileSize = ListedFileSize(listing.Size.at(k));
            if (IsFolderEntry(listing.Attribute.at(k)) || CurrentFileSize < 0 || !IsSafeLocalName(name)) {
                LogMessage(QStringLiteral("Ignoring (directory or wrong file size): ") + name);
                continue;
            }
            // On a folder whose file system folds case, "A.dat" and "a.dat" would be one local file.
            const NativePath localPath =
                TestSettings::resolvedLocalPath(NativePath(workingFolder) / listing.RawName.at(k));
            std::error_code error;
            if (std::filesystem::exists(localPath.fsPath(), error) || error) {
                LogMessage(QStringLiteral("Ignoring (name already used in this save): ") + name);
                ++FailedFtpSteps;
                continue;
            }
            LogMessage(QStringLiteral("Downloading :") + name);
            QCoreApplication::processEvents();
            NMFTP1->Download(listing.RawName.at(k), localPath);
        }
    } catch (...) {
        LogMessage(QStringLiteral("*** Exception ***"));
        ++FailedFtpSteps;
    }
    const bool success = FtpRunPassed();
    FtpBusy = false;
    ActionDisconnectExecute();
    QCoreApplication::processEvents();

    if (!success) {
        LogMessage(QStringLiteral("Files NOT successfully transfered!"));
        FinishTransfer(false);
    } else {
        LogMessage(QStringLiteral("Files successfully transfered!"));
        const QString archivePath = ArchivePathFor(imagePath);
        try {
            ZipImageWriter zipper;
            zipper.onArchiveProgress = [this](int percent) { ZipperArchiveSaveProgress(percent); };
            zipper.onItemProgress = [this](const QString&, int percent) {
                ZipperArchiveItemProgress(percent);
            };
            // Adding thousands of small files would otherwise hold the window until close() reports.
            EventPacer pacer;
            zipper.onFileAdded = [&pacer] { pacer.step(); };
            zipper.setBaseFolder(workingFolder);
            zipper.open(archivePath);
            setBarColour(ProgressLocal, QColor(255, 255, 0));
            try {
                zipper.addFiles(QStringLiteral("*.*"), QStringLiteral("*.~*"));
            } catch (const Exception&) {
                // The archive is closed with what could be added.
            }
            LogMessage(QStringLiteral("Compressing archive: Please wait...(this may take a few minutes)!!!"));
            zipper.close();
        } catch (...) {
            // The downloaded files stay in the working folder for the technician.
            FinishTransfer(false);
            CommandClosingSteps();
            throw;
        }
        setBarColour(ProgressLocal, barColour(Progress));
        // Replacing in one step, and only once the archive is on the disk: a previous image stays
        // until the whole new one has taken its name, and the success is shown only after that.
        const QString failure = DurableReplace::run(archivePath, imagePath);
        if (failure.isEmpty()) {
            LogMessage(QStringLiteral("File renamed from '") + archivePath + QStringLiteral("' to '") +
                       imagePath + QLatin1Char('\''));
        } else {
            LogMessage(QStringLiteral("File could not be renamed from '") + archivePath +
                       QStringLiteral("' to '") + imagePath + QLatin1Char('\''));
            LogMessage(QStringLiteral("Reason: ") + failure);
        }
        FinishTransfer(failure.isEmpty());
    }
    RemoveWorkingFolder(workingFolder);
    CommandClosingSteps();
}
