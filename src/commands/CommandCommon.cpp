// Steps the Save and Restore commands share.

#include "Loader/HalvorLoaderMain.h"
#include "commands/CommandSupport.h"
#include "commands/WorkingFolders.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"

#include <QFileInfo>
#include <QProgressBar>

// Carries a command from the image dialog to its transfer and through the cleanup. ChooseImage
// records the image's drive and folder; StartWorker then launches a stream transfer, while an FTP
// run is judged by FtpRunPassed from the byte counters and failed steps. RemoveWorkingFolder or
// AbandonFtpCommand discards the temporary folder, and CommandClosingSteps refreshes the actions.
void TMainForm::RemoveWorkingFolder(const QString& workingFolder)
{
    if (RecycleDirectory(workingFolder, true))
        LogMessage(QStringLiteral("Temporary directory removed"));
    else
        LogMessage(QStringLiteral("Temporary directory not removed: ") + workingFolder);
}

// Ask before ActionDisconnectExecute, since a closed connection counts as failure. An empty run
// passes with 0 == 0 bytes unless a step failed.
bool TMainForm::FtpRunPassed() const
{
    return NMFTP1->Connected() && ExpectedBytes == TransferredBytes && FailedFtpSteps == 0;
}

void TMainForm::AbandonFtpCommand(const QString& workingFolder)
{
    FtpBusy = false;
    ActionDisconnectExecute();
    FinishTransfer(false);
    RecycleDirectory(workingFolder, true);
    CommandClosingSteps();
}

template <class Worker>
void TMainForm::StartWorker(Worker*& field, const QString& source, const QString& destination)
{
    try {
        auto* worker = new Worker(ClientSocket->core(), this, WorkerLink);
        field = worker;
        // Both paths must be in place before start(), when the worker begins to run.
        worker->Source = source;
        worker->Destination = destination;
        LogMessage(QStringLiteral("Set Source: ") + worker->Source);
        LogMessage(QStringLiteral("Set Destination: ") + worker->Destination);
        setBarColour(Progress, QColor(255, 255, 0));
        worker->start();
    } catch (...) {
        CancelTransfer(false);
        field = nullptr;
    }
}

// The template's body is visible only here, so each worker type needs its own instantiation to
// link.
template void TMainForm::StartWorker(Morvel::MvHalvorUpload*&, const QString&, const QString&);
template void TMainForm::StartWorker(Morvel::MvHalvorDownload*&, const QString&, const QString&);

std::optional<QString> TMainForm::ChooseImage(bool forSave)
{
    const Prompts::FileDialog dialog{CommandSupport::ImageFilter, CommandSupport::ImageSuffix};
    const std::optional<QString> path = forSave ? prompts_->saveFile(dialog) : prompts_->openFile(dialog);
    // A cancelled dialog runs the closing steps here, so callers just return.
    if (!path) {
        CommandClosingSteps();
        return std::nullopt;
    }
    ImageDrive = ImageDriveOf(*path);
    ImageFolder = QFileInfo(*path).absolutePath();
    return path;
}

void TMainForm::CommandClosingSteps()
{
    BindConnectButton(ActionConnect);
    UpdateActions();
}
