#include "session/SaveCommand.h"

#include "base/Errors.h"
#include "base/EventPacer.h"
#include "base/EventPass.h"
#include "base/TestHookValues.h"
#include "connection/FtpClient.h"
#include "image/DurableReplace.h"
#include "image/ImageCheck.h"
#include "image/ImageNames.h"
#include "image/PartitionStream.h"
#include "image/ZipImageWriter.h"
#include "session/CommandSteps.h"
#include "session/CommandSupport.h"
#include "session/Prompts.h"
#include "session/Session.h"
#include "session/WorkingFolders.h"

#include <QDir>

using namespace CommandSupport;

namespace {

// The bytes the save has to move: the listed sizes of every entry but the folders (a folder listed
// with a size, 4096 on many servers, is no data of the image) and the links (whose listed size is
// their own; what they point to is counted as it arrives). False when a size or the sum is too large
// for the counters: such a save cannot be checked, so it never passes.
bool SumListedSizes(const FtpListing& listing, qint64* sum)
{
    bool countable = true;
    for (int k = 0; k < listing.count(); ++k) {
        const QString& size = listing.Size.at(k);
        if (IsLinkEntry(listing.Attribute.at(k)))
            continue;
        if (IsFolderEntry(listing.Attribute.at(k)) ? IsOversizedNumber(size) : !AddListedSize(sum, size))
            countable = false;
    }
    return countable;
}

} // namespace

void SaveCommand::ActionUploadExecute()
{
    if (s_.handlerOnStack())
        return;
    const auto running = s_.enterPhase(Session::Phase::Command);
    const auto waiting = s_.waitCursor();
    if (s_.UploadWorker) {
        steps_.CommandClosingSteps();
        return;
    }
    const std::optional<QString> path = steps_.ChooseImage(true);
    if (!path)
        return;
    if (s_.ServerType == DeviceKind::Ftp)
        SaveFtp(*path);
    else
        SaveStream(*path);
}

void SaveCommand::SaveStream(const QString& imagePath)
{
    s_.setCell(SettingsRow::Source, QString::fromLatin1(PartitionStream::SaveRemotePath));
    s_.setCell(SettingsRow::Destination, imagePath);
    if (!s_.prompts().confirm(
            Question::SaveStreamConfirm, QStringLiteral("Information"),
            QStringLiteral("Read the user partition and save the content to a file.\n\nContinue?"),
            Prompts::Icon::Information))
        return;
    steps_.StartWorker(s_.UploadWorker, s_.cell(SettingsRow::Source), s_.cell(SettingsRow::Destination));
    steps_.CommandClosingSteps();
}

void SaveCommand::SaveFtp(const QString& imagePath)
{
    s_.setCell(SettingsRow::Source, QStringLiteral("//*.*"));
    s_.setCell(SettingsRow::Destination, imagePath);
    if (!s_.prompts().confirm(Question::SaveFtpConfirm, QStringLiteral("Information"),
                              QStringLiteral("Read image data and save the content to a file.\n\nContinue?"),
                              Prompts::Icon::Information))
        return;
    if (!s_.NMFTP1->Connected()) {
        steps_.CommandClosingSteps();
        return;
    }
    const auto transferring = s_.enterPhase(Session::Phase::FtpTransfer);
    const QString workingFolder = SaveWorkingFolder(imagePath);
    QDir().mkdir(workingFolder);
    s_.FtpBusy = true;
    s_.startFtpRun();
    s_.UpdateActions();

    ListRoot(workingFolder);
    DownloadFiles(workingFolder);
    const bool success = steps_.FtpRunPassed();
    steps_.EndFtpRun();
    EventPass::Run();

    bool saved = false;
    if (!success) {
        s_.LogFailure(QStringLiteral("Files NOT successfully transfered!"));
        s_.FinishTransfer(false);
    } else {
        s_.LogMessage(QStringLiteral("Files successfully transfered!"));
        const QString archivePath = ArchivePathFor(imagePath);
        PackImage(workingFolder, archivePath);
        saved = ArchiveReadsBack(archivePath) && ReplaceImage(archivePath, imagePath).isEmpty();
        s_.FinishTransfer(saved);
    }
    // Once the image is on the disk and read back whole, the downloaded files are a second copy of it:
    // in the trash, which has no size limit, every save would leave the whole device there once more.
    // Only a failed save's files may still be wanted.
    steps_.RemoveWorkingFolder(workingFolder, saved ? Disposal::Delete : CurrentDisposal());
    steps_.CommandClosingSteps();
}

void SaveCommand::ListRoot(const QString& workingFolder)
{
    try {
        s_.NMFTP1->Mode(3);
        s_.NMFTP1->ChangeDir(QString());
        s_.NMFTP1->List();
    } catch (...) {
        steps_.AbandonFtpCommand(workingFolder, CurrentDisposal());
        throw;
    }
    s_.LogMessage(QStringLiteral("Directory List:"));
    EventPass::Run();
}

// Counts what the listing names and moves each file into the working folder.
void SaveCommand::DownloadFiles(const QString& workingFolder)
{
    try {
        s_.TransferredBytes = 0;
        s_.ExpectedBytes = 0;
        const FtpListing listing = s_.NMFTP1->FTPDirectoryList();
        if (!SumListedSizes(listing, &s_.ExpectedBytes))
            s_.countFailedFtpStep();
        for (int k = 0; k < listing.count() && s_.NMFTP1->Connected(); ++k) {
            const QString name = listing.Name.at(k);
            const bool link = IsLinkEntry(listing.Attribute.at(k)) && !IsFolderEntry(listing.Attribute.at(k));
            // A link's listed size is not that of its content: the download counts what arrives (-1).
            s_.CurrentFileSize = link ? -1 : ListedFileSize(listing.Size.at(k));
            // No file is shorter than nothing: the device's listing is broken, and the image would
            // lack a file it holds.
            if (!link && !IsFolderEntry(listing.Attribute.at(k)) && IsNegativeNumber(listing.Size.at(k))) {
                s_.LogFailure(QStringLiteral("Ignoring (negative file size): ") + name);
                s_.countFailedFtpStep();
                continue;
            }
            if (IsFolderEntry(listing.Attribute.at(k)) || (!link && s_.CurrentFileSize < 0) ||
                !IsSafeLocalName(name)) {
                s_.LogMessage(QStringLiteral("Ignoring (directory or wrong file size): ") + name);
                continue;
            }
            // On a folder whose file system folds case, "A.dat" and "a.dat" would be one local file.
            const NativePath localPath =
                TestHooks::ResolvedLocalPath(NativePath(workingFolder) / listing.RawName.at(k));
            std::error_code error;
            if (std::filesystem::exists(localPath.fsPath(), error) || error) {
                s_.LogFailure(QStringLiteral("Ignoring (name already used in this save): ") + name);
                s_.countFailedFtpStep();
                continue;
            }
            s_.LogMessage((link ? QStringLiteral("Downloading link :") : QStringLiteral("Downloading :")) +
                          name);
            EventPass::Run();
            const qint64 counted = s_.TransferredBytes;
            s_.NMFTP1->Download(listing.RawName.at(k), localPath);
            // What the link's download counted is what the save had to move for it.
            if (link)
                s_.ExpectedBytes += s_.TransferredBytes - counted;
        }
    } catch (...) {
        s_.LogFailure(QStringLiteral("*** Exception ***"));
        s_.countFailedFtpStep();
    }
}

void SaveCommand::PackImage(const QString& workingFolder, const QString& archivePath)
{
    try {
        ZipImageWriter zipper;
        zipper.onArchiveProgress = [this](int percent) { s_.ZipperArchiveSaveProgress(percent); };
        zipper.onItemProgress = [this](const QString&, int percent) {
            s_.ZipperArchiveItemProgress(percent);
        };
        // Adding thousands of small files would otherwise hold the window until close() reports.
        EventPacer pacer;
        zipper.onFileAdded = [&pacer] { pacer.step(); };
        // Such a file was downloaded like any other: the log must not let it pass for saved.
        zipper.onFileLeftOut = [this](const QString& name) {
            s_.LogMessage(QStringLiteral("Left out of the image (its name matches ") +
                          ImageNames::ImageExclusionMask + QStringLiteral("): ") + name);
        };
        zipper.setBaseFolder(workingFolder);
        zipper.open(archivePath);
        s_.setBarColour(Bar::Item, BarColour::Running);
        try {
            zipper.addFiles(QStringLiteral("*.*"), ImageNames::ImageExclusionMask);
        } catch (const Exception&) {
            // The archive is closed with what could be added.
        }
        s_.LogMessage(QStringLiteral("Compressing archive: Please wait...(this may take a few minutes)!!!"));
        zipper.close();
    } catch (...) {
        // The downloaded files stay in the working folder for the technician.
        s_.FinishTransfer(false);
        steps_.CommandClosingSteps();
        throw;
    }
    s_.setBarColour(Bar::Item, s_.barColour(Bar::Transfer));
}

bool SaveCommand::ArchiveReadsBack(const QString& archivePath)
{
    // Read as a restore and a check will read it: every entry to its end against its CRC.
    ImageCheck::Report check = ImageCheck::Verify(archivePath);
    if (check.whole) {
        s_.noteSavedImage(std::move(check));
        return true;
    }
    s_.LogFailure(QStringLiteral("The archive '") + archivePath +
                  QStringLiteral("' does not read back whole: ") + check.problems.join(QStringLiteral("; ")));
    // A broken archive must not pass for an image; the downloaded files are what is left of the save.
    QFile::remove(archivePath);
    return false;
}

QString SaveCommand::ReplaceImage(const QString& archivePath, const QString& imagePath)
{
    // Replacing in one step, and only once the archive is on the disk: a previous image stays until
    // the whole new one has taken its name, and the success is shown only once that name is on the
    // disk too.
    bool renamed = false;
    QString failure = DurableReplace::run(archivePath, imagePath, &renamed);
    if (renamed) {
        s_.LogMessage(QStringLiteral("File renamed from '") + archivePath + QStringLiteral("' to '") +
                      imagePath + QLatin1Char('\''));
    } else {
        s_.LogFailure(QStringLiteral("File could not be renamed from '") + archivePath +
                      QStringLiteral("' to '") + imagePath + QLatin1Char('\''));
    }
    if (!failure.isEmpty()) {
        // The whole image has its name, but the folder that holds the name did not reach the disk.
        if (renamed)
            s_.LogMessage(QStringLiteral("The new name is not confirmed on the disk: ") + imagePath);
        s_.LogMessage(QStringLiteral("Reason: ") + failure);
    }
    return failure;
}
