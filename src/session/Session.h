#pragma once

#include "base/DeviceKind.h"
#include "base/EventPass.h"
#include "image/ImageCheck.h"
#include "session/MessageLog.h"
#include "session/Outcome.h"
#include "session/SessionView.h"
#include "stream/TransferHost.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QScopeGuard>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ClientSocket;
class FtpClient;
class Prompts;
class QTimer;
class UiLink;
class ConnectionHandlers;
class FtpSessionHandlers;
class SaveCommand;
class RestoreCommand;
class CommandSteps;
class RunningCommand;

namespace Morvel {
class MvHalvorDownload;
class MvHalvorUpload;
} // namespace Morvel

// The rows of the settings table.
namespace SettingsRow {
constexpr int Header = 0;
constexpr int Ip = 1;
constexpr int ServerType = 2;
constexpr int Source = 3;
constexpr int Destination = 4;
constexpr int DataTransferred = 5;
constexpr int FileSize = 6;
constexpr int Count = 7;
} // namespace SettingsRow

// The session with one device: the state every command reads and writes, the texts of the settings
// table, the message log, the progress and the rule that enables the commands. It owns the command
// and notification handlers, cut by subsystem into the classes it names, and reaches the window only
// through its SessionView, so it runs as well without one. Everything runs on the UI thread; the
// workers reach it through WorkerLink.
class Session : public QObject, public TransferHost {
    Q_OBJECT
public:
    // The network prefix that completes an address typed without dots, unless a front end gives its
    // session another (setNetworkPrefix).
    static inline const QString DefaultNetworkPrefix = QStringLiteral("192.168.1.");
    static constexpr int StreamDevicePort = 7321;
    static constexpr int FtpPort = 21;
    // The longest an FTP device may take from the opening to the end of the first listing.
    static constexpr int FtpConnectDeadlineMs = 120000;

    Session(SessionView& view, Prompts& prompts, QObject* parent = nullptr);
    // Ends the session as close() does.
    ~Session() override;
    // Waits up to timeoutMs for the stream workers of every session to finish; false when one still
    // runs. A program calls it before it ends, so that a cancelled worker still on its way out never
    // meets a program that is gone.
    static bool WaitForWorkers(int timeoutMs);
    // Ends the session for good: running workers are asked to stop, the connection is closed, and a
    // worker still finishing delivers nothing any more. The view must still be there; nothing of the
    // session may run afterwards.
    void close();

    // Session state.
    DeviceKind ServerType = DeviceKind::None;
    bool FtpBusy = false;
    qint64 CurrentFileSize = 0;
    qint64 TransferredBytes = 0;
    qint64 ExpectedBytes = 0;
    Morvel::MvHalvorDownload* DownloadWorker = nullptr; // not owned
    Morvel::MvHalvorUpload* UploadWorker = nullptr;     // not owned
    qint32 ImageDrive = 0;
    QString ImageFolder; // the folder of the chosen image: its disk is the one the meter shows
    QString UsedText;
    QString FreeText;
    QString PeerAddress;

    ::ClientSocket* ClientSocket = nullptr;
    FtpClient* NMFTP1 = nullptr;
    std::shared_ptr<UiLink> WorkerLink; // the workers' way into the session

    bool isConnected() const;
    bool isBusy() const;

    // What a handler running under the window's event processing is doing. While it is not Idle,
    // clicks, the idle update and notifications see a command still on the stack: only Disconnect, and
    // Cancel during a transfer, may act on the session then. A stream transfer runs on its worker
    // with no command on the stack.
    enum class Phase {
        Idle,
        Opening,       // the control connection is being opened
        GreetingWait,  // a stream device's greeting is awaited
        FtpLogin,      // the FTP login and the first listing
        Command,       // a Save or Restore asks for its image and its confirmations
        Unpacking,     // a restore copies and unpacks its image
        FtpTransfer,   // an FTP save or restore moves its files
        StreamTransfer // a save or restore worker runs
    };
    Phase phase() const;
    // The phase's name in the trace: "idle", "opening", "greeting wait", ...
    static const char* phaseName(Phase phase);

    // The enabled state of a command, as the last UpdateActions computed it.
    bool commandEnabled(Command command) const { return enabled_[size_t(command)]; }
    // Shows Connect or Disconnect on the Connect button.
    void BindConnectButton(Command command);

    // The prefix Connect completes an address typed without dots with: DefaultNetworkPrefix, as the
    // window keeps it, or the one a front end sets (halvorctl's --prefix).
    const QString& networkPrefix() const { return networkPrefix_; }
    void setNetworkPrefix(const QString& prefix) { networkPrefix_ = prefix; }

    // The first showing and every activation of the window.
    void FormShow();
    void FormActivate();

    // The message log.
    void LogMessage(const QString& text) override;
    void BeginLogSession();
    void setLogClock(std::function<QDateTime()> clock) { logClock_ = std::move(clock); }
    void setLogPath(const QString& path) { logFile_.setPath(path); }
    QString logPath() const { return logFile_.path(); }

    // Progress and disk usage.
    void ShowProgress(qint64 done, qint64 total) override;
    void ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize) override;
    void UpdateDiskUsage();
    void UpdateDiskUsageThrottled();
    void ResetProgress();
    void ZipperArchiveSaveProgress(int percent);
    void ZipperArchiveItemProgress(int percent);
    void UnZipperArchiveProgress(int percent);
    int barPosition(Bar bar) const { return bars_[size_t(bar)].position; }
    BarColour barColour(Bar bar) const { return bars_[size_t(bar)].colour; }
    bool barVisible(Bar bar) const { return bars_[size_t(bar)].visible; }
    void setBarPosition(Bar bar, qint64 percent);
    void setBarColour(Bar bar, BarColour colour);
    void setBarVisible(Bar bar, bool visible);
    QString bytesLabel() const { return bytesLabel_; }
    bool bytesLabelVisible() const { return bytesLabelVisible_; }
    int diskPercent() const { return diskPercent_; }
    // The bytes of the last progress report and its total (an exact total or an upper bound).
    qint64 progressDone() const { return progressDone_; }
    qint64 progressTotal() const { return progressTotal_; }
    QString diskLabel() const { return diskLabel_; }

    // Completion and cancel.
    void FinishTransfer(bool success) override;
    void CancelTransfer(bool byUser);

    // How the last Connect, Save or Restore ended; the view gets each as commandEnded. A stream
    // transfer ends once its worker has reported its end. Failed, with no reason, before any command.
    const Outcome& lastOutcome() const { return lastOutcome_; }
    // The image the last FTP save wrote, as it read it back before it gave it its name (the same bytes):
    // who needs its digest or its entries need not read it again. None before such a save.
    const std::optional<ImageCheck::Report>& savedImage() const { return savedImage_; }
    void noteSavedImage(ImageCheck::Report report) { savedImage_ = std::move(report); }
    // Logs a line that says a step of the running command failed: the first such line of a command is
    // its outcome's reason.
    void LogFailure(const QString& text) override;
    // The running command's FTP run starts, and each step of it that fails; nothing is counted while
    // no command runs.
    void startFtpRun();
    void countFailedFtpStep();
    int failedFtpSteps() const;

    // Command enabling and the socket layer's error procedure.
    void UpdateActions();
    void HandleSocketError(int code, const QString& text);

    // Commands. A command the view runs goes through runGuarded.
    void ActionConnectExecute();
    void ActionDisconnectExecute();
    void ActionUploadExecute();
    void ActionDownloadExecute();
    void ActionCancelExecute();
    void ConnectFtp();
    // Runs a command; an error that escapes it shows the standard error box and changes nothing else.
    void runGuarded(const std::function<void()>& command);

    // The window was closed: a command still on the stack ends as cancelled, and the program ends once
    // it has unwound. False when nothing ran.
    bool endOnClose();

    // Settings table cells, column 1 unless said otherwise.
    QString cell(int row, int col = 1) const;
    void setCell(int row, const QString& text, int col = 1);
    // A byte count of a progress report into row 5 or 6, unless the row already shows it.
    void setReportedCell(int row, const QString& text);

    Prompts& prompts() { return prompts_; }
    SessionView& view() { return view_; }

    // For the command and notification handlers: the phase they run in, the wait cursor, the greeting
    // wait's enabling, and the errors their notifications keep for them.
    // A handler is on the stack: its phase is not Idle (a stream transfer's worker runs with none).
    bool handlerOnStack() const { return phase_ != Phase::Idle; }
    // Enters a phase until the returned guard goes; the enabling follows both changes.
    [[nodiscard]] auto enterPhase(Phase phase)
    {
        const Phase previous = phase_;
        setPhase(phase);
        return qScopeGuard([this, previous] {
            setPhase(previous);
            if (phase_ == Phase::Idle && closedDuringCommand_) {
                closedDuringCommand_ = false;
                view_.endProgram();
            }
        });
    }
    // The wait cursor for as long as the returned guard lives.
    [[nodiscard]] auto waitCursor()
    {
        view_.beginWaitCursor();
        return qScopeGuard([this] { view_.endWaitCursor(); });
    }
    void setCommandEnabled(Command command, bool enabled);
    // Qt's signals must not carry exceptions: a notification keeps its error for the command that
    // raised the notification, which rethrows it once the emitting call has returned.
    void deferErrors(const std::function<void()>& notification);
    void keepError(std::exception_ptr error) { pendingError_ = std::move(error); }
    void clearPendingError() { pendingError_ = nullptr; }
    void rethrowPending();
    // The socket layer's error procedure ran since the last clearSocketFailure.
    bool socketFailed() const { return socketFailed_; }
    void clearSocketFailure() { socketFailed_ = false; }

private:
    // The one writer of the phase: the enabling follows, and the trace gets the change.
    void setPhase(Phase next);
    // Writes the trace line of a change of phase() since it was from; nothing when it is the same.
    void tracePhaseChange(Phase from) const;
    // Runs the handler of Connect, Save or Restore and gathers its outcome: when it returns, or for a
    // stream transfer once the worker has ended.
    void runCommand(Command command, const std::function<void()>& handler);
    // Connect's outcome, judged from the session once the handler has returned.
    Outcome::State connectOutcome(QString* evidence) const;
    // Ends the gathered command: its state as given, else as the transfer or the questions ended it.
    void endCommand(std::optional<Outcome::State> state = std::nullopt);
    void recordOutcome(Command command, const Outcome& outcome);

    struct BarState {
        int position = 0;
        BarColour colour = BarColour::Plain;
        bool visible = true;
    };

    SessionView& view_;
    Prompts& prompts_;
    std::unique_ptr<CommandSteps> steps_;
    std::unique_ptr<ConnectionHandlers> connection_;
    std::unique_ptr<FtpSessionHandlers> ftp_;
    std::unique_ptr<SaveCommand> save_;
    std::unique_ptr<RestoreCommand> restore_;

    QString networkPrefix_ = DefaultNetworkPrefix;
    MessageLogFile logFile_;
    std::function<QDateTime()> logClock_;
    std::array<QString, std::size_t{SettingsRow::Count} * 2> cells_;
    std::array<bool, 5> enabled_{};
    Command connectButton_ = Command::Connect;
    std::array<BarState, 2> bars_{};
    qint64 progressDone_ = 0;
    qint64 progressTotal_ = 0;
    QString bytesLabel_;
    bool bytesLabelVisible_ = false;
    int diskPercent_ = 0;
    QString diskLabel_;
    QElapsedTimer lastDiskQuery_;
    QTimer* skippedDiskQuery_ = nullptr; // runs a query the throttle skipped once its interval is over

    std::unique_ptr<RunningCommand> running_;
    Outcome lastOutcome_;
    std::optional<ImageCheck::Report> savedImage_;

    Phase phase_ = Phase::Idle;
    bool closedDuringCommand_ = false;
    bool closed_ = false;
    bool socketFailed_ = false;
    std::exception_ptr pendingError_; // an error raised inside a notification, rethrown by the command
    std::unique_ptr<EventPass::Handler> eventPass_; // every pass of the engine goes to the view
};
