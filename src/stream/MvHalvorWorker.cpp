#include "stream/MvHalvorWorker.h"

#include "base/UiLink.h"
#include "stream/TransferHost.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Workers that have been created and not yet finished their body, for WaitForAll.
std::mutex countMutex;
std::condition_variable countChanged;
int runningWorkers = 0;

} // namespace

namespace Morvel {

MvHalvorWorker::MvHalvorWorker(std::shared_ptr<SocketCore> socket, TransferHost* host,
                               std::shared_ptr<UiLink> link)
    : Socket(std::move(socket))
    , host_(host)
    , link_(std::move(link))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    std::lock_guard lock(countMutex);
    ++runningWorkers;
    counted_ = true;
}

MvHalvorWorker::~MvHalvorWorker()
{
    LeaveRunningCount();
}

bool MvHalvorWorker::WaitForAll(int timeoutMs)
{
    std::unique_lock lock(countMutex);
    return countChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [] { return runningWorkers == 0; });
}

void MvHalvorWorker::run()
{
    sinceReport_.start();
    try {
        Execute();
    } catch (...) {
        // Execute reports its own failures; nothing may escape a thread body.
    }
    LeaveRunningCount();
}

void MvHalvorWorker::LeaveRunningCount()
{
    std::lock_guard lock(countMutex);
    if (!counted_)
        return;
    counted_ = false;
    --runningWorkers;
    countChanged.notify_all();
}

bool MvHalvorWorker::StopRequested() const
{
    return CancelRequested.load() != 0 || isInterruptionRequested();
}

void MvHalvorWorker::SetDoneBytes(qint64 value)
{
    if (value == DoneBytes)
        return;
    DoneBytes = value;
    if (value - reportedBytes_ >= ProgressStepBytes || sinceReport_.hasExpired(ProgressIntervalMs))
        ReportProgress();
}

void MvHalvorWorker::ReportProgress()
{
    reportedBytes_ = DoneBytes;
    sinceReport_.restart();
    CallHost([this, done = DoneBytes, total = TotalBytes](TransferHost& host) {
        ShowProgressOn(host, done, total);
    });
}

void MvHalvorWorker::FlushProgress()
{
    if (DoneBytes != reportedBytes_)
        ReportProgress();
}

void MvHalvorWorker::ReportMessage(const QString& text)
{
    Report(text, false);
}

void MvHalvorWorker::ReportFailure(const QString& text)
{
    Report(text, true);
}

void MvHalvorWorker::Report(const QString& text, bool failure)
{
    FlushProgress();
    MessageText = text;
    // The UI thread gets a copy of its own: a shared one would be released on both threads through
    // Qt's reference count, an ordering that ThreadSanitizer cannot see inside Qt's library.
    CallHost([line = QString(text.constData(), text.size()), failure](TransferHost& host) {
        if (failure)
            host.LogFailure(line);
        else
            host.LogMessage(line);
    });
}

void MvHalvorWorker::ReportEnd()
{
    FlushProgress();
    // Decided on the UI thread, where Cancel runs: a transfer cancelled before its end reached the
    // window always ends as failed, whatever the device did meanwhile.
    CallHost([this, success = Succeeded.load() != 0](TransferHost& host) {
        host.FinishTransfer(success && !StopRequested());
    });
}

void MvHalvorWorker::CallHost(std::function<void(TransferHost&)> call)
{
    link_->call([host = host_, call = std::move(call)] { call(*host); });
}

} // namespace Morvel
