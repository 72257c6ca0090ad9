// The one place where a transfer ends and the one place where it is broken off.

#include "Loader/HalvorLoaderMain.h"
#include "connection/ClientSocket.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"

#include <QProgressBar>

// Closes the connection at the end of a transfer, reports the result for whichever worker is set,
// forgets that worker and resets the progress display. Breaking a transfer off takes another path:
// CancelTransfer only asks the workers to stop and then disconnects, leaving both worker pointers
// as they are.
void TMainForm::FinishTransfer(bool success)
{
    ClientSocket->close();
    if (DownloadWorker) {
        LogMessage(success ? QStringLiteral("Restore successfull") : QStringLiteral("Restore error"));
        DownloadWorker = nullptr;
    }
    if (UploadWorker) {
        if (success) {
            setCell(6, cell(5));
            LogMessage(QStringLiteral("Backup successfull"));
        } else {
            setCell(6, QStringLiteral("---"));
            LogMessage(QStringLiteral("Backup error"));
        }
        UploadWorker = nullptr;
    }
    setBarColour(Progress, success ? QColor(0, 128, 0) : QColor(255, 0, 0));
    ProgressLocal->hide();
    Progress->setValue(0);
    Progress->update();
}

void TMainForm::CancelTransfer(bool byUser)
{
    // The casts give both pointers the one type the list needs; a null pointer stays null and is
    // skipped.
    for (Morvel::MvHalvorWorker* worker : {static_cast<Morvel::MvHalvorWorker*>(DownloadWorker),
                                           static_cast<Morvel::MvHalvorWorker*>(UploadWorker)}) {
        if (worker) {
            worker->CancelRequested = 1;
            worker->requestInterruption();
        }
    }
    if (byUser)
        LogMessage(QStringLiteral("Operation canceled by user"));
    // Comes after the requests, so a worker that sees its connection go can already find them set.
    ActionDisconnectExecute();
    UpdateActions();
}

void TMainForm::ActionCancelExecute()
{
    CancelTransfer(true);
}
