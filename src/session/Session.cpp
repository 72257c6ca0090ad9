/*
 * Runs Connect, Save and Restore as one recorded command each: runCommand creates running_, calls
 * the handler and judges the result when the handler returns, or leaves that to FinishTransfer
 * when a stream worker is still going. In between, log lines, failures and failed FTP steps are
 * noted on running_, while progress reports fill the settings cells, the bars and the disk meter.
 * The stored phase, the two worker pointers and FtpBusy together decide which commands are enabled
 * and whether a new one may be recorded. Cancelling only asks a worker to stop; its pointer stays
 * set, and the session busy, until FinishTransfer clears it.
 */
#include "session/Session.h"

#include "base/Errors.h"
#include "base/EventPass.h"
#include "base/LogCategories.h"
#include "base/UiLink.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "session/ByteCount.h"
#include "session/CommandSteps.h"
#include "session/ConnectionHandlers.h"
#include "session/FtpSessionHandlers.h"
#include "session/Prompts.h"
#include "session/RestoreCommand.h"
#include "session/RunningCommand.h"
#include "session/SaveCommand.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"
#include "stream/MvHalvorWorker.h"

#include <QDir>
#include <QStorageInfo>
#include <QTimer>

namespace {

// Indexed by the SettingsRow constants: FormShow reads one label for each row up to Count, so the
// order and number of entries must follow them.
const char* const RowLabels[] = {"Name",     "IP", "Server Type", "Source", "Destination", "Data Transferred",
                                 "File Size"};

const QString CanceledByUserText = QStringLiteral("Operation canceled by user");

// Progress reports arrive per data block; the disk is asked again only this often, which is still
// faster than a person can read the meter.
constexpr qint64 DiskQueryIntervalMs = 250;

// The names of the trace.
const char* CommandName(Command command)
{
    // Indexed by the enumerator's value, so the names must stand in the order of Command; a
    // command without an entry here would read past the array.
    static const char* const names[] = {"Connect", "Disconnect", "Save", "Restore", "Cancel"};
    return names[size_t(command)];
}

const char* StateName(Outcome::State state)
{
    static const char* const names[] = {"succeeded", "failed", "cancelled"};
    return names[size_t(state)];
}

} // namespace

Session::Session(SessionView& view, Prompts& prompts, QObject* parent)
    : QObject(parent)
    , view_(view)
    , prompts_(prompts)
    , logFile_(QString())
    , logClock_(&LocalNow)
{
    eventPass_ =
        std::make_unique<EventPass::Handler>([this](EventWait wait) { view_.processPendingEvents(wait); });
    // The member ClientSocket hides the class of the same name inside Session, hence the leading
    // colons on the type.
    ClientSocket = new ::ClientSocket(this);
    NMFTP1 = new FtpClient(this);
    WorkerLink = UiLink::create(this);
    ClientSocket->setErrorProc([this](int code, const QString& text) { HandleSocketError(code, text); });
    // BarState starts as visible, so the item bar is switched off here; ShowMaxProgress shows it
    // once a report carries item figures.
    bars_[size_t(Bar::Item)].visible = false;
    // The command steps come before the save and restore handlers, which are given a reference to
    // them. The member order in the class matters as well: members are destroyed in reverse, so
    // both handlers go before the steps they refer to.
    steps_ = std::make_unique<CommandSteps>(*this);
    connection_ = std::make_unique<ConnectionHandlers>(*this);
    ftp_ = std::make_unique<FtpSessionHandlers>(*this);
    save_ = std::make_unique<SaveCommand>(*this, *steps_);
    restore_ = std::make_unique<RestoreCommand>(*this, *steps_);
}

bool Session::WaitForWorkers(int timeoutMs)
{
    return Morvel::MvHalvorWorker::WaitForAll(timeoutMs);
}

Session::~Session()
{
    close();
}

void Session::close()
{
    // The flag is set before any work, so the destructor's call after an explicit close, or a call
    // arriving during the close, does nothing.
    if (std::exchange(closed_, true))
        return;
    // False keeps the line about the user out of the log. The call still disconnects and updates
    // the buttons through the view, which is why the view must outlive this point.
    CancelTransfer(false);
    // From here on a worker still finishing delivers nothing to this session.
    WorkerLink->detach();
}

bool Session::isConnected() const
{
    // An open connection alone does not count: Save and Restore stay disabled until the kind of
    // device is known too.
    return (ClientSocket->isOpen() || NMFTP1->Connected()) && ServerType != DeviceKind::None;
}

bool Session::isBusy() const
{
    return DownloadWorker || UploadWorker || FtpBusy;
}

Session::Phase Session::phase() const
{
    // The stream phase is derived from the worker pointers when no handler has set a phase. A
    // handler's own phase wins, so a worker started inside a handler shows only once that
    // handler's phase is back to Idle.
    if (phase_ == Phase::Idle && (DownloadWorker || UploadWorker))
        return Phase::StreamTransfer;
    return phase_;
}

const char* Session::phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Idle:
        return "idle";
    case Phase::Opening:
        return "opening";
    case Phase::GreetingWait:
        return "greeting wait";
    case Phase::FtpLogin:
        return "FTP login";
    case Phase::Command:
        return "command";
    case Phase::Unpacking:
        return "unpacking";
    case Phase::FtpTransfer:
        return "FTP transfer";
    case Phase::StreamTransfer:
        return "stream transfer";
    }
    return "unknown";
}

void Session::setPhase(Phase next)
{
    // Taken before the assignment, and from phase() rather than phase_, so that the trace shows
    // the effective change: with a worker set, going from Command to Idle is traced as "command ->
    // stream transfer".
    const Phase from = phase();
    phase_ = next;
    tracePhaseChange(from);
    UpdateActions();
}

void Session::tracePhaseChange(Phase from) const
{
    if (const Phase to = phase(); to != from)
        qCDebug(halvorPhase, "phase: %s -> %s", phaseName(from), phaseName(to));
}

void Session::UpdateActions()
{
    // Connect's state is touched only while the button shows Connect. Cancel follows busy and not
    // the phase, so while a connection is being opened with no worker and FtpBusy false, only
    // Disconnect can break it off.
    const bool connected = isConnected();
    const bool busy = isBusy();
    // A Connect, Save or Restore still running must not get a second command beside it: the idle
    // update also runs inside its event processing, where the fields alone look ready.
    const bool free = !busy && phase_ == Phase::Idle;
    // Disconnect is never disabled.
    if (connectButton_ == Command::Connect)
        setCommandEnabled(Command::Connect, free);
    setCommandEnabled(Command::Disconnect, true);
    setCommandEnabled(Command::Restore, connected && free);
    setCommandEnabled(Command::Cancel, busy);
    setCommandEnabled(Command::Save, connected && free);
}

void Session::setCommandEnabled(Command command, bool enabled)
{
    enabled_[size_t(command)] = enabled;
    view_.showCommandEnabled(command, enabled);
}

void Session::BindConnectButton(Command command)
{
    if (connectButton_ == command)
        return;
    connectButton_ = command;
    view_.showOnConnectButton(command);
}

// Besides the labels this puts the placeholders back into the value column, so calling it again
// wipes what the table showed.
void Session::FormShow()
{
    for (int row = 0; row < SettingsRow::Count; ++row)
        setCell(row, QString::fromLatin1(RowLabels[row]), 0);
    setCell(SettingsRow::Header, QStringLiteral("Data"));
    setCell(SettingsRow::Ip, QStringLiteral("???"));
    for (int row = SettingsRow::ServerType; row < SettingsRow::Count; ++row)
        setCell(row, QStringLiteral("---"));
    UpdateActions();
    // The meter is right from the start, also where the window is not activated on showing.
    UpdateDiskUsage();
}

void Session::FormActivate()
{
    UpdateDiskUsage();
}

QString Session::cell(int row, int col) const
{
    if (row < 0 || row >= SettingsRow::Count || col < 0 || col > 1)
        return QString();
    // Two cells lie side by side for each row: row 5, column 1 is index 11, and the last cell, row
    // 6, column 1, is index 13 of 14.
    return cells_[size_t(row) * 2 + size_t(col)];
}

void Session::setCell(int row, const QString& text, int col)
{
    if (row < 0 || row >= SettingsRow::Count || col < 0 || col > 1)
        return;
    cells_[size_t(row) * 2 + size_t(col)] = text;
    view_.showCell(row, col, text);
}

void Session::setReportedCell(int row, const QString& text)
{
    // Reports come far more often than the formatted text changes, so an equal text costs the view
    // nothing. The row must be a valid one, since the write below indexes the array directly.
    if (cell(row) == text)
        return;
    cells_[size_t(row) * 2 + 1] = text;
    view_.showReportedCell(row, text);
}

void Session::LogMessage(const QString& text)
{
    // The view and the file get the same stamped line; the running command gets the bare text.
    // That note also matters to connectOutcome, which takes a Connect that logged nothing as
    // cancelled.
    const QString line = FormatLogLine(logClock_(), text);
    view_.appendMessage(line);
    logFile_.appendLine(line);
    if (running_)
        running_->noteLine(text);
}

void Session::LogFailure(const QString& text)
{
    LogMessage(text);
    if (running_)
        running_->noteFailure(text);
}

void Session::startFtpRun()
{
    if (running_)
        running_->startFtpRun();
}

void Session::countFailedFtpStep()
{
    if (running_)
        running_->countFailedStep();
}

int Session::failedFtpSteps() const
{
    return running_ ? running_->failedSteps() : 0;
}

void Session::BeginLogSession()
{
    // Only the view's messages are cleared; the file gets a separator line instead.
    view_.clearMessages();
    logFile_.appendLine(LogSeparatorLine);
}

void Session::HandleSocketError(int, const QString& text)
{
    // The procedure returns normally instead of throwing, so this flag is how the code that used
    // the socket learns of the error. It stays set until clearSocketFailure.
    socketFailed_ = true;
    ClientSocket->close();
    LogFailure(text);
}

void Session::runGuarded(const std::function<void()>& command)
{
    // runCommand rethrows a handler's error only after it has ended the command as failed, so the
    // error box follows the recorded outcome. Anything thrown that is neither of the two types
    // passes through.
    try {
        command();
    } catch (const Exception& error) {
        view_.showError(error.message());
    } catch (const std::exception& error) {
        view_.showError(QString::fromLocal8Bit(error.what()));
    }
}

void Session::deferErrors(const std::function<void()>& notification)
{
    // The first error is kept and later ones are dropped until it is taken, since the first is
    // closest to the cause. The exception pointer preserves the original type for the handlers in
    // runGuarded.
    try {
        notification();
    } catch (...) {
        if (!pendingError_)
            pendingError_ = std::current_exception();
    }
}

void Session::rethrowPending()
{
    // The slot is emptied before the throw, so an error is raised once and a second call does
    // nothing.
    if (std::exception_ptr error = std::exchange(pendingError_, nullptr))
        std::rethrow_exception(error);
}

bool Session::endOnClose()
{
    if (phase_ == Phase::Idle && !isBusy())
        return false;
    // The guard of enterPhase reads this flag when the phase returns to Idle and only then ends
    // the program. A stream transfer has no handler to unwind, so for it the flag stays false.
    closedDuringCommand_ = phase_ != Phase::Idle;
    if (running_)
        running_->noteCancelled();
    CancelTransfer(false);
    return true;
}

// Progress bars, the byte counts of settings rows 5 and 6, and the disk meter.

void Session::setBarPosition(Bar bar, qint64 percent)
{
    // Clamped while still 64 bits wide, so a huge value becomes 100 instead of wrapping when
    // narrowed to int.
    const int clamped = int(std::clamp<qint64>(percent, 0, 100));
    BarState& state = bars_[size_t(bar)];
    if (state.position == clamped)
        return;
    state.position = clamped;
    view_.showBarPosition(bar, clamped);
}

void Session::setBarColour(Bar bar, BarColour colour)
{
    bars_[size_t(bar)].colour = colour;
    view_.showBarColour(bar, colour);
}

void Session::setBarVisible(Bar bar, bool visible)
{
    BarState& state = bars_[size_t(bar)];
    if (state.visible == visible)
        return;
    state.visible = visible;
    view_.showBarVisible(bar, visible);
}

void Session::ShowProgress(qint64 done, qint64 total)
{
    // Kept beyond the display: FinishTransfer quotes these two numbers as the evidence of a stream
    // transfer.
    progressDone_ = done;
    progressTotal_ = total;
    setReportedCell(SettingsRow::DataTransferred, FormatByteCount(done));
    setReportedCell(SettingsRow::FileSize, FormatByteCount(total));
    setBarPosition(Bar::Transfer, ExactPercent(done, total));
    UpdateDiskUsageThrottled();
}

void Session::ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize)
{
    progressDone_ = done;
    progressTotal_ = max;
    // A report with both item figures negative has no current item and hides the item bar and its
    // label.
    const bool itemVisible = itemDone >= 0 || itemSize >= 0;
    setBarVisible(Bar::Item, itemVisible);
    if (bytesLabelVisible_ != itemVisible) {
        bytesLabelVisible_ = itemVisible;
        view_.showBytesLabelVisible(itemVisible);
    }
    if (itemVisible) {
        QString bytes;
        // An item of size zero would divide by zero; it shows an empty bar and an empty label.
        // Otherwise the percentage is rounded up, so a started item shows at least 1: 1 of 300
        // bytes gives (100 + 299) / 300 = 1. The label takes the overall counts in whole KB, so
        // 1536 of 4096 bytes reads "1KB / 4KB".
        if (itemSize != 0) {
            setBarPosition(Bar::Item, (itemDone * 100 + itemSize - 1) / itemSize);
            bytes = QStringLiteral("%1KB / %2KB").arg(done / 1024).arg(max / 1024);
        } else {
            setBarPosition(Bar::Item, 0);
        }
        if (bytesLabel_ != bytes) {
            bytesLabel_ = bytes;
            view_.showBytesLabel(bytes);
        }
    }
    setReportedCell(SettingsRow::DataTransferred, FormatByteCount(done));
    setReportedCell(SettingsRow::FileSize, QStringLiteral("max. ") + FormatByteCount(max));
    setBarPosition(Bar::Transfer, BoundPercent(done, max));
    UpdateDiskUsageThrottled();
}

void Session::ResetProgress()
{
    setBarColour(Bar::Transfer, BarColour::Plain);
    // Written directly because setBarPosition would stay silent when the stored position is
    // already 0; here the view is told in either case.
    bars_[size_t(Bar::Transfer)].position = 0;
    view_.showBarPosition(Bar::Transfer, 0);
}

void Session::UpdateDiskUsageThrottled()
{
    // A timer that was never started counts as a full interval, so the first report queries the
    // disk at once.
    const qint64 sinceLast = lastDiskQuery_.isValid() ? lastDiskQuery_.elapsed() : DiskQueryIntervalMs;
    if (sinceLast >= DiskQueryIntervalMs) {
        UpdateDiskUsage();
        return;
    }
    // The report may be a transfer's last: the skipped query still runs when the interval is over.
    if (!skippedDiskQuery_) {
        skippedDiskQuery_ = new QTimer(this);
        skippedDiskQuery_->setSingleShot(true);
        connect(skippedDiskQuery_, &QTimer::timeout, this, &Session::UpdateDiskUsage);
    }
    // The timer gets only the rest of the interval: a report 90 ms after the last query starts it
    // for 160 ms. A running timer is left alone, as restarting it would let it drift with each new
    // report.
    if (!skippedDiskQuery_->isActive())
        skippedDiskQuery_->start(int(DiskQueryIntervalMs - sinceLast));
}

void Session::UpdateDiskUsage()
{
    // Every query restarts the interval and drops a waiting one, including queries made directly
    // by a window event, so the throttle counts from the latest reading.
    lastDiskQuery_.start();
    if (skippedDiskQuery_)
        skippedDiskQuery_->stop();

    // Off Windows there are no drive letters: the disk is the file system of the image's folder (the
    // current folder before an image was chosen), named by its mount point.
    const QString folder = ImageFolder.isEmpty() ? QDir::currentPath() : ImageFolder;
    const QStorageInfo disk(folder);
    const qint64 size = disk.isValid() ? disk.bytesTotal() : -1;
    // The space available to the current user, so blocks the system reserves count as used. When
    // the disk cannot be read both numbers are -1, which makes the used count 0.
    const qint64 free = disk.isValid() ? disk.bytesAvailable() : -1;
    // Drive numbers start at 1 for A, so 3 gives character 67, "C". Zero means no drive letter,
    // and the mount point is shown.
    const QString drive = ImageDrive != 0 ? QString(QChar(64 + ImageDrive)) : disk.rootPath();
    diskLabel_ = QStringLiteral("Harddisk Usage ") + drive;
    UsedText = QStringLiteral("Used: ") + FormatByteCount(size - free);
    FreeText = QStringLiteral("Free: ") + FormatByteCount(free);
    diskPercent_ = DiskUsagePercent(size, free);
    view_.showDiskUsage(diskLabel_, diskPercent_, UsedText, FreeText);
}

void Session::ZipperArchiveSaveProgress(int percent)
{
    // The percentage is passed as an item of size 100, which the rounding in ShowMaxProgress
    // leaves unchanged: 37 gives (3700 + 99) / 100 = 37. The event pass that follows lets the
    // window repaint and take clicks while the archive work holds the UI thread.
    ShowMaxProgress(1, 1, percent, 100);
    EventPass::Run();
}

void Session::ZipperArchiveItemProgress(int percent)
{
    ShowMaxProgress(1, 1, percent, 100);
    EventPass::Run();
}

void Session::UnZipperArchiveProgress(int percent)
{
    ShowMaxProgress(0, 1, percent, 100);
    EventPass::Run();
}

// The one place where a transfer ends and the one place where it is broken off.

void Session::FinishTransfer(bool success)
{
    // A stream worker's end is the end of the stream transfer's phase.
    const Phase from = phase();
    // Closed on success and failure alike, and before the command's end is told, so a view that
    // starts the next command from commandEnded does not meet the old stream connection.
    ClientSocket->close();
    // What the success rule read: the worker's verdict on the stream, or the FTP run's sums and steps.
    QString evidence = QStringLiteral("FTP: %1 of %2 bytes moved, %3 failed steps")
                           .arg(TransferredBytes)
                           .arg(ExpectedBytes)
                           .arg(failedFtpSteps());
    const QString verdict = success ? QStringLiteral("succeeded") : QStringLiteral("failed");
    if (DownloadWorker) {
        evidence = QStringLiteral("stream restore: %1 of %2 bytes sent, the worker %3")
                       .arg(progressDone_)
                       .arg(progressTotal_)
                       .arg(verdict);
        if (success)
            LogMessage(QStringLiteral("Restore successfull"));
        else
            LogFailure(QStringLiteral("Restore error"));
        // The worker is not owned, so it is only forgotten here. This has to precede the trace and
        // endCommand below: while the pointer is set, phase() still says stream transfer and a
        // command started from commandEnded would run unrecorded.
        DownloadWorker = nullptr;
    }
    if (UploadWorker) {
        evidence =
            QStringLiteral("stream save: %1 bytes received, the worker %2").arg(progressDone_).arg(verdict);
        if (success) {
            // During the save this row held only an upper bound, "max. ...", so it now takes the
            // count that actually arrived.
            setCell(SettingsRow::FileSize, cell(SettingsRow::DataTransferred));
            LogMessage(QStringLiteral("Backup successfull"));
        } else {
            setCell(SettingsRow::FileSize, QStringLiteral("---"));
            LogFailure(QStringLiteral("Backup error"));
        }
        UploadWorker = nullptr;
    }
    tracePhaseChange(from);
    setBarColour(Bar::Transfer, success ? BarColour::Succeeded : BarColour::Failed);
    setBarVisible(Bar::Item, false);
    bars_[size_t(Bar::Transfer)].position = 0;
    view_.showBarPosition(Bar::Transfer, 0);
    if (running_) {
        // With the handler still on the stack the result is only noted, and runCommand ends the
        // command after the handler has returned.
        running_->noteTransferEnd(success, evidence);
        // A stream transfer ends here, after its command has long returned.
        if (!running_->onStack())
            endCommand();
    }
}

void Session::CancelTransfer(bool byUser)
{
    // The casts bring both pointers to the one type the list needs; a null pointer stays null and
    // is skipped. The stop request is set before the connection is dropped below, so a worker that
    // notices the loss can already find it.
    for (Morvel::MvHalvorWorker* worker : {static_cast<Morvel::MvHalvorWorker*>(DownloadWorker),
                                           static_cast<Morvel::MvHalvorWorker*>(UploadWorker)}) {
        if (worker) {
            worker->CancelRequested = 1;
            worker->requestInterruption();
        }
    }
    if (byUser) {
        LogMessage(CanceledByUserText);
        if (running_)
            running_->noteCancelled(CanceledByUserText);
    }
    ActionDisconnectExecute();
    UpdateActions();
}

void Session::ActionCancelExecute()
{
    CancelTransfer(true);
}

// The outcome of each command.

void Session::runCommand(Command command, const std::function<void()>& handler)
{
    // A command started while another runs is ignored by its handler; the running one keeps its record.
    if (running_ || phase() != Phase::Idle || isBusy()) {
        qCDebug(halvorSession, "command pressed while another runs: %s", CommandName(command));
        handler();
        return;
    }
    qCDebug(halvorSession, "command started: %s", CommandName(command));
    // From here on log lines and failures are credited to this command, until endCommand moves the
    // record out.
    running_ = std::make_unique<RunningCommand>(
        command, [this](Command ended, const Outcome& outcome) { recordOutcome(ended, outcome); });
    const auto failed = [this](const QString& message) {
        // The record may already have been ended while the handler ran; then there is nothing left
        // to fail and the error is just rethrown.
        if (!running_)
            return;
        running_->noteFailure(message);
        running_->leaveStack();
        endCommand(Outcome::State::Failed);
    };
    try {
        handler();
    } catch (const Exception& error) {
        failed(error.message());
        throw;
    } catch (const std::exception& error) {
        failed(QString::fromLocal8Bit(error.what()));
        throw;
    }
    if (!running_)
        return;
    // Once the record has left the stack, FinishTransfer may end the command by itself. Before
    // that it must not, as the handler would still be using it.
    running_->leaveStack();
    // Connect has no transfer to judge it by, so its state is read from the session. A Save or
    // Restore ends here if its transfer is over or no worker was started, for example when a
    // question was declined.
    if (command == Command::Connect) {
        QString evidence;
        const Outcome::State state = connectOutcome(&evidence);
        running_->setEvidence(evidence);
        endCommand(state);
    } else if (running_->transferEnded() || (!UploadWorker && !DownloadWorker)) {
        endCommand();
    }
    // Otherwise a stream worker runs, and its end ends the command.
}

Outcome::State Session::connectOutcome(QString* evidence) const
{
    // The connection is looked at first, so a Connect that ended up connected is not judged as
    // cancelled. The last test reads running_ without a check: call this only while the command's
    // record exists.
    if (isConnected()) {
        if (ServerType == DeviceKind::Stream) {
            *evidence = QStringLiteral("stream device: greeting read, connection open");
            return Outcome::State::Succeeded;
        }
        if (failedFtpSteps() == 0) {
            *evidence = QStringLiteral("FTP device: logged in, first listing of %1 entries")
                            .arg(NMFTP1->FTPDirectoryList().count());
            return Outcome::State::Succeeded;
        }
        *evidence = QStringLiteral("FTP device: logged in, the first listing failed");
        return Outcome::State::Failed;
    }
    // Every answered address logs at least a line: a Connect that logged nothing ended at its question.
    if (running_->cancelled() || running_->loggedNothing())
        return Outcome::State::Cancelled;
    return Outcome::State::Failed;
}

void Session::endCommand(std::optional<Outcome::State> state)
{
    if (!running_)
        return;
    // The command is no longer the running one while its end is told: the view may start the next.
    const std::unique_ptr<RunningCommand> ended = std::move(running_);
    ended->finish(ended->judged(state));
}

void Session::recordOutcome(Command command, const Outcome& outcome)
{
    qCDebug(halvorSession).noquote().nospace()
        << "command ended: " << CommandName(command) << ' ' << StateName(outcome.state)
        << (outcome.reason.isEmpty() ? QString() : QStringLiteral(", reason: ") + outcome.reason)
        << ", evidence: " << outcome.evidence;
    // Stored before the view is told, so lastOutcome() is already right inside commandEnded. The
    // view gets a reference to this member, which the next command's end overwrites.
    lastOutcome_ = outcome;
    view_.commandEnded(command, lastOutcome_);
}

// The commands, each with its subsystem's handler class.

void Session::ActionConnectExecute()
{
    runCommand(Command::Connect, [this] { connection_->ActionConnectExecute(); });
}

void Session::ActionDisconnectExecute()
{
    // Disconnect while Connect still opens the session breaks the Connect off.
    if (running_ && running_->command() == Command::Connect && running_->onStack())
        running_->noteCancelled();
    // Disconnect during the FTP set-up ends it silently.
    if (phase_ == Phase::FtpLogin)
        ftp_->NoteEndedByUser();
    // Disconnect does not go through runCommand: it gets no outcome of its own and leaves a
    // running command's record in place. CancelTransfer comes this way too, so the notes above
    // also apply to a cancel.
    connection_->ActionDisconnectExecute();
}

void Session::ConnectFtp()
{
    ftp_->ConnectFtp();
}

void Session::ActionUploadExecute()
{
    // Returning does not mean the image is written: with a stream device the worker carries on,
    // and commandEnded reports the result.
    runCommand(Command::Save, [this] { save_->ActionUploadExecute(); });
}

void Session::ActionDownloadExecute()
{
    runCommand(Command::Restore, [this] { restore_->ActionDownloadExecute(); });
}
