#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class SocketCore;
class TransferHost;
class UiLink;

namespace Morvel {

// What the save and the restore worker share: a thread that streams the partition over the open
// control connection, hands every report to the window through a UiLink and waits for it, and deletes
// itself once its body has returned.
//
// Progress is coalesced: a change of DoneBytes reaches the window at most once per ProgressStepBytes
// or ProgressIntervalMs, and always before the next message and before the end, so the window sees
// steady progress and the final count without a thread round trip per 4 KiB chunk.
class MvHalvorWorker : public QThread {
    Q_OBJECT
public:
    // Created not running; the creator sets Source and Destination, then calls start(). host is only
    // used on the UI thread, inside calls carried by link.
    MvHalvorWorker(std::shared_ptr<SocketCore> socket, TransferHost* host, std::shared_ptr<UiLink> link);
    ~MvHalvorWorker() override;

    std::shared_ptr<SocketCore> Socket;
    QString Source;
    QString Destination;
    // The window's Cancel sets this to 1 and calls requestInterruption(); either stops the worker.
    std::atomic<int> CancelRequested{0};
    std::atomic<int> Succeeded{0};
    qint64 TotalBytes = 0;
    qint64 DoneBytes = 0;
    QString MessageText;

    // For the program's exit: waits up to timeoutMs until every worker created in this process has
    // finished its body (or was destroyed unstarted); true when none is left.
    static bool WaitForAll(int timeoutMs);

protected:
    static constexpr qint64 ProgressStepBytes = 1 << 20;
    static constexpr int ProgressIntervalMs = 50;

    virtual void Execute() = 0;
    // The window operation that shows this worker's progress; runs on the UI thread.
    virtual void ShowProgressOn(TransferHost& host, qint64 done, qint64 total) const = 0;

    bool StopRequested() const;
    void SetDoneBytes(qint64 value);
    void ReportProgress();
    // Hands a progress change that was held back to the window now.
    void FlushProgress();
    void ReportMessage(const QString& text);
    // A line that says why the transfer fails.
    void ReportFailure(const QString& text);
    void ReportEnd();

private:
    void run() final;
    void CallHost(std::function<void(TransferHost&)> call);
    void Report(const QString& text, bool failure);
    void LeaveRunningCount();

    TransferHost* host_;
    std::shared_ptr<UiLink> link_;
    qint64 reportedBytes_ = -1;
    QElapsedTimer sinceReport_;
    bool counted_ = false;
};

} // namespace Morvel
