#include "DeviceRun.h"

#include "ConsolePrompts.h"
#include "ConsoleView.h"
#include "base/TerminationSignals.h"
#include "base/TestHookValues.h"
#include "connection/FtpClient.h"
#include "image/PartitionStream.h"
#include "image/ZipImageWriter.h"
#include "session/MessageLog.h"
#include "session/Session.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace {

// How long a stream transfer may go without a line or a progress report before it is cancelled: the
// worker gives up on its own after its silent waits; this is for a worker that never comes back.
constexpr int WatchdogMarginMs = 30000;
constexpr int TickMs = 100;
// How long a worker that has ended its transfer may take to end its thread.
constexpr int WorkerEndMs = 10000;

// The ZIP writer's lines of a run go where that run's log lines go when it collects them, else into its
// log file the way its other lines are written, and nowhere without either: never into the current
// folder, which under a service manager is /. The writer runs on the run's thread.
thread_local std::function<void(const QString& line)> ZipLines;

class ZipLinesIntoLog {
public:
    explicit ZipLinesIntoLog(const DeviceRunOptions& options)
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            ZipImageWriter::SetLogSink([](const QString& text) {
                if (ZipLines)
                    ZipLines(FormatLogLine(LocalNow(), text));
            });
        });
        if (options.onLine)
            ZipLines = options.onLine;
        else if (!options.logPath.isEmpty())
            ZipLines = [path = options.logPath](const QString& line) {
                MessageLogFile(path).appendLine(line);
            };
    }
    ~ZipLinesIntoLog() { ZipLines = nullptr; }
    ZipLinesIntoLog(const ZipLinesIntoLog&) = delete;
    ZipLinesIntoLog& operator=(const ZipLinesIntoLog&) = delete;
};

// One session with its console view and prompts, shown as the window shows it at start.
class DeviceSession {
public:
    DeviceSession(const DeviceRunOptions& options, ConsolePrompts::Run run)
        : view(options)
        , prompts(options, run)
        , session(view, prompts)
    {
        if (!options.networkPrefix.isEmpty())
            session.setNetworkPrefix(options.networkPrefix);
        // Before anything is logged: an empty path writes no log file at all.
        session.setLogPath(options.logPath);
        view.setSession(&session);
        session.FormShow();
        // As closing the window does: a command on the stack ends cancelled, its partial files removed.
        if (options.stopOn)
            QObject::connect(options.stopOn, &TerminationSignals::received, &session, [this] {
                stopped = true;
                session.endOnClose();
            });
    }
    ~DeviceSession()
    {
        session.close();
        view.endProgress();
    }

    // Connect with the options' address; false (and the result says why) when it did not succeed: no
    // device answered, or an FTP device's first listing failed.
    bool connect(DeviceRunResult& result)
    {
        session.runGuarded([this] { session.ActionConnectExecute(); });
        result.outcome = outcome(Command::Connect);
        result.stopped = stopped;
        if (!result.outcome.succeeded() || stopped) {
            fail(result, result.outcome.reason);
            return false;
        }
        result.connected = true;
        result.kind = session.ServerType;
        return true;
    }

    // What the transfer moved so far.
    qint64 bytesMoved(const DeviceRunResult& result) const
    {
        return result.kind == DeviceKind::Ftp ? session.TransferredBytes : session.progressDone();
    }

    // Waits for a stream worker to end and its last line to be logged.
    void waitForWorkers()
    {
        if (!running())
            return;
        // The worker frees itself once its thread has finished, by a deferred delete that only this
        // thread's event processing runs. A run on a thread with no event loop after it (a device of
        // a fleet) takes it here, or the worker and its connection would outlive the run.
        const QPointer<QThread> worker = session.UploadWorker ? static_cast<QThread*>(session.UploadWorker)
                                                              : static_cast<QThread*>(session.DownloadWorker);
        const auto released = qScopeGuard([&worker] {
            if (!worker || !worker->wait(WorkerEndMs))
                return;
            QDeadlineTimer deadline(WorkerEndMs);
            QTimer tick; // each pass waits at most this long
            tick.start(TickMs);
            while (worker && !deadline.hasExpired()) {
                EventPass::Run(EventWait::ForMore);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        });
        QTimer tick;
        tick.start(TickMs);
        const qint64 quietLimitMs = qint64(PartitionStream::MaxSilentWaits + 1) *
                                        TestHooks::ScaledMs(PartitionStream::StreamTimeoutMs) +
                                    TestHooks::ScaledMs(PartitionStream::RestoreDrainMs) + WatchdogMarginMs;
        QElapsedTimer quiet;
        quiet.start();
        quint64 seen = view.activity();
        bool cancelled = false;
        while (running()) {
            EventPass::Run(EventWait::ForMore);
            if (view.activity() != seen) {
                seen = view.activity();
                quiet.restart();
            } else if (!cancelled && quiet.elapsed() > quietLimitMs) {
                WriteErr(QStringLiteral("halvorctl: the transfer stopped moving: cancelled"));
                session.runGuarded([this] { session.ActionCancelExecute(); });
                cancelled = true;
                quiet.restart();
            } else if (cancelled && quiet.elapsed() > TestHooks::ScaledMs(PartitionStream::StreamTimeoutMs) +
                                                          WatchdogMarginMs) {
                WriteErr(QStringLiteral("halvorctl: the transfer did not end after its cancel"));
                return;
            }
        }
    }

    bool running() const { return session.UploadWorker || session.DownloadWorker; }

    // How the command ended; a failure when it never did (a worker that did not come back).
    Outcome outcome(Command command) const
    {
        if (const std::optional<Outcome>& ended = view.outcome(command))
            return *ended;
        Outcome never;
        never.reason = QStringLiteral("the command did not end");
        return never;
    }

    // A failed run: what the prompts refused or the error box showed has been said already; anything
    // else is said here.
    void fail(DeviceRunResult& result, const QString& message)
    {
        result.ok = false;
        result.exitCode = 1;
        if (!prompts.declined().isEmpty()) {
            result.message = prompts.declined();
        } else if (!view.errors().isEmpty()) {
            result.message = view.errors().constLast();
        } else {
            result.message = message.isEmpty() ? QStringLiteral("failed") : message;
            WriteErr(QStringLiteral("halvorctl: ") + result.message);
        }
    }

    ConsoleView view;
    ConsolePrompts prompts;
    Session session;
    bool stopped = false;
};

void Succeed(DeviceRunResult& result, const QString& message)
{
    result.ok = true;
    result.exitCode = 0;
    result.message = message;
}

} // namespace

DeviceRunResult RunSave(const DeviceRunOptions& options)
{
    const ZipLinesIntoLog zipLines(options);
    DeviceRunResult result;
    DeviceSession run(options, ConsolePrompts::Run::Save);
    if (!run.connect(result))
        return result;
    const QString image = run.prompts.imagePath();
    // An FTP save knows its total from the listing; a stream save only an upper bound.
    run.view.setTotalKnown(result.kind == DeviceKind::Ftp);
    run.session.runGuarded([&run] { run.session.ActionUploadExecute(); });
    run.waitForWorkers();
    result.outcome = run.outcome(Command::Save);
    result.bytes = run.bytesMoved(result);
    result.stopped = run.stopped;
    if (!result.outcome.succeeded() || run.stopped) {
        run.fail(result, result.outcome.reason);
        return result;
    }
    if (!QFileInfo(image).isFile()) {
        run.fail(result, QStringLiteral("the saved image is not there: ") + image);
        return result;
    }

    // The previous image's checksum file, if any, names another image.
    QFile::remove(ImageCheck::ChecksumPath(image));
    // An FTP save read its archive back whole before it gave it the image's name: the same bytes. A
    // stream save's worker wrote its image without reading it.
    const std::optional<ImageCheck::Report>& readBack = run.session.savedImage();
    result.saved = result.kind == DeviceKind::Ftp && readBack ? *readBack : ImageCheck::Verify(image);
    const ImageCheck::Report& saved = result.saved;
    if (!saved.whole || saved.sha256.isEmpty()) {
        run.fail(result,
                 QStringLiteral("the saved image is broken: ") + saved.problems.join(QStringLiteral("; ")));
        return result;
    }
    const QString notWritten = ImageCheck::WriteChecksumFile(image, saved.sha256);
    if (!notWritten.isEmpty()) {
        run.fail(result, QStringLiteral("the checksum file was not written: ") + notWritten);
        return result;
    }
    // The checksum file read back: the image itself was read whole a moment ago.
    QFile checksum(ImageCheck::ChecksumPath(image));
    const QByteArray expected = saved.sha256 + "  " + QFile::encodeName(QFileInfo(image).fileName()) + '\n';
    if (!checksum.open(QIODevice::ReadOnly) || checksum.readAll() != expected) {
        run.fail(result, QStringLiteral("the checksum file does not hold the image's digest: ") +
                             ImageCheck::ChecksumPath(image));
        return result;
    }
    result.bytes = QFileInfo(image).size();
    Succeed(result, result.outcome.evidence);
    return result;
}

DeviceRunResult RunRestore(const DeviceRunOptions& options)
{
    const ZipLinesIntoLog zipLines(options);
    DeviceRunResult result;
    DeviceSession run(options, ConsolePrompts::Run::Restore);
    if (!run.connect(result))
        return result;
    run.view.setTotalKnown(true);
    run.session.runGuarded([&run] { run.session.ActionDownloadExecute(); });
    run.waitForWorkers();
    result.outcome = run.outcome(Command::Restore);
    result.bytes = run.bytesMoved(result);
    result.stopped = run.stopped;
    if (!result.outcome.succeeded() || run.stopped) {
        run.fail(result, result.outcome.reason);
        return result;
    }
    Succeed(result, result.outcome.evidence);
    return result;
}

DeviceRunResult RunList(const DeviceRunOptions& options)
{
    DeviceRunResult result;
    DeviceSession run(options, ConsolePrompts::Run::List);
    if (!run.connect(result))
        return result;
    if (result.kind == DeviceKind::Ftp) {
        const FtpListing& listing = run.session.NMFTP1->FTPDirectoryList();
        for (int k = 0; k < listing.count(); ++k)
            result.listing << listing.Attribute.at(k) + QStringLiteral("  ") + listing.Name.at(k);
    }
    Succeed(result, result.outcome.evidence);
    return result;
}
