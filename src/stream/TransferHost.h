#pragma once

#include <QString>

// The window operations a transfer worker reports to. They run on the UI thread only; a worker
// reaches them through a UiLink and waits for each.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    virtual void LogMessage(const QString& text) = 0;
    // A line that says why the transfer fails: the window keeps the first as the reason of its outcome.
    virtual void LogFailure(const QString& text) { LogMessage(text); }
    virtual void ShowProgress(qint64 done, qint64 total) = 0;
    virtual void ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize) = 0;
    virtual void FinishTransfer(bool success) = 0;
};
