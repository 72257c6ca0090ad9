/*
 * Carries out steps on the session that its transfer commands have in common: choosing the image,
 * starting a worker thread and tearing a run down. State lives in the session, not here. The ways
 * out that end a command early, a cancelled dialog and an abandoned FTP run, finish with
 * CommandClosingSteps, which puts the connect button and the actions back.
 */
#include "session/CommandSteps.h"

#include "base/RecycleBin.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "image/ImageNames.h"
#include "session/CommandSupport.h"
#include "session/Prompts.h"
#include "session/Session.h"
#include "session/WorkingFolders.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"

#include <QFileInfo>

void CommandSteps::RemoveWorkingFolder(const QString& workingFolder, Disposal disposal)
{
    if (RecycleDirectory(workingFolder, true, disposal))
        s_.LogMessage(QStringLiteral("Temporary directory removed"));
    else
        s_.LogMessage(QStringLiteral("Temporary directory not removed: ") + workingFolder);
}

bool CommandSteps::FtpRunPassed() const
{
    // Needs a live connection, so ask before EndFtpRun disconnects.
    return s_.NMFTP1->Connected() && s_.ExpectedBytes == s_.TransferredBytes && s_.failedFtpSteps() == 0;
}

void CommandSteps::EndFtpRun()
{
    s_.FtpBusy = false;
    s_.ActionDisconnectExecute();
}

void CommandSteps::AbandonFtpCommand(const QString& workingFolder, Disposal disposal)
{
    EndFtpRun();
    s_.FinishTransfer(false);
    RecycleDirectory(workingFolder, true, disposal);
    CommandClosingSteps();
}

template <class Worker>
void CommandSteps::StartWorker(Worker*& field, const QString& source, const QString& destination)
{
    try {
        auto* worker = new Worker(s_.ClientSocket->core(), &s_, s_.WorkerLink);
        // Set before the thread starts, so the field already shows a running worker when its code
        // begins.
        field = worker;
        worker->Source = source;
        worker->Destination = destination;
        s_.LogMessage(QStringLiteral("Set Source: ") + worker->Source);
        s_.LogMessage(QStringLiteral("Set Destination: ") + worker->Destination);
        s_.setBarColour(Bar::Transfer, BarColour::Running);
        worker->start();
    } catch (...) {
        // The exception is not passed on; the transfer is cancelled and the null field tells that
        // no worker runs.
        s_.CancelTransfer(false);
        field = nullptr;
    }
}

// The template's body is visible only in this file, so each worker type used elsewhere needs an
// instantiation here.
template void CommandSteps::StartWorker(Morvel::MvHalvorUpload*&, const QString&, const QString&);
template void CommandSteps::StartWorker(Morvel::MvHalvorDownload*&, const QString&, const QString&);

std::optional<QString> CommandSteps::ChooseImage(bool forSave)
{
    const Prompts::FileDialog dialog{ImageNames::ImageFilter, ImageNames::ImageSuffix};
    std::optional<QString> path = forSave ? s_.prompts().saveFile(Question::SaveImageFile, dialog)
                                          : s_.prompts().openFile(Question::RestoreImageFile, dialog);
    if (!path) {
        CommandClosingSteps();
        return std::nullopt;
    }
    // Reached only with a chosen path, so cancelling leaves the earlier drive and folder as they
    // were.
    s_.ImageDrive = ImageDriveOf(*path);
    s_.ImageFolder = QFileInfo(*path).absolutePath();
    return path;
}

void CommandSteps::CommandClosingSteps()
{
    s_.BindConnectButton(Command::Connect);
    s_.UpdateActions();
}
