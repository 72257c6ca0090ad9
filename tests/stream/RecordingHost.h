#pragma once

#include "stream/TransferHost.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <optional>

class ClientSocket;

// Stands in for the window: records what a worker reports, and closes the control connection at the
// end of a transfer as the window does (that close is the end-of-data signal of a restore).
class RecordingHost : public QObject, public TransferHost {
    Q_OBJECT
public:
    struct Progress {
        qint64 done;
        qint64 total;
        bool operator==(const Progress&) const = default;
    };

    explicit RecordingHost(ClientSocket* socket);

    void LogMessage(const QString& text) override;
    void ShowProgress(qint64 done, qint64 total) override;
    void ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize) override;
    void FinishTransfer(bool success) override;

    qint64 lastDone() const { return progress.isEmpty() ? -1 : progress.last().done; }

    QStringList messages;
    QList<Progress> progress;
    std::optional<bool> result;
    int finishCalls = 0;
    // Anything that would break the window: a call off the UI thread, an item progress shown for a
    // save, a report after the end.
    QStringList misuse;

private:
    void noteCall();

    ClientSocket* socket_;
};
