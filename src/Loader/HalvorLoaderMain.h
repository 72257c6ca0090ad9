#pragma once

#include "Loader/MessageLog.h"
#include "Loader/Prompts.h"
#include "stream/TransferHost.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QScopeGuard>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenuBar;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class AboutDlg;
class CaptionBanner;
class ClientSocket;
class DiskMeter;
class FtpClient;
class MessagePane;
class RepaintThrottle;
class UiLink;
class ZipImageReader;
class ZipImageWriter;

namespace Morvel {
class MvStringGrid;
class MvHalvorDownload;
class MvHalvorUpload;
} // namespace Morvel

// A top-level entry of the menu bar that shows an action's caption and enabled state and runs it.
class MenuItem : public QAction {
    Q_OBJECT
public:
    MenuItem(QMenuBar* menu, QAction* action);
    void follow(QAction* action);
    QAction* action() const { return action_; }

private:
    QAction* action_ = nullptr;
    QMetaObject::Connection changed_;
};

// The one window of the program. It owns the session every command reads and writes and names every
// handler; the handlers' bodies live with their subsystem (src/connection, src/commands) and the
// algorithms they run are free functions that know nothing of widgets.
class TMainForm : public QMainWindow, public TransferHost {
    Q_OBJECT
public:
    // The network prefix that completes an address typed without dots.
    static inline const QString DefaultNetworkPrefix = QStringLiteral("192.168.1.");
    static constexpr int StreamDevicePort = 7321;
    static constexpr int FtpPort = 21;
    // The longest an FTP device may take from the opening to the end of the first listing.
    static constexpr int FtpConnectDeadlineMs = 120000;

    explicit TMainForm(std::unique_ptr<Prompts> prompts = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Session state.
    quint8 ServerType = 0; // 0 none, 1 stream device, 2 FTP device
    bool FtpBusy = false;
    qint64 CurrentFileSize = 0;
    qint64 TransferredBytes = 0;
    qint64 ExpectedBytes = 0;
    // Steps of the running FTP save or restore that failed, whatever they moved: such a run never
    // passes, even when the sums agree.
    int FailedFtpSteps = 0;
    Morvel::MvHalvorDownload* DownloadWorker = nullptr; // not owned
    Morvel::MvHalvorUpload* UploadWorker = nullptr;     // not owned
    qint32 ImageDrive = 0;
    QString ImageFolder; // the folder of the chosen image: its disk is the one the meter shows
    QString UsedText;
    QString FreeText;
    QString PeerAddress;

    bool isConnected() const;
    bool isBusy() const;

    // What a handler running under the window's event processing is doing. While it is not Idle,
    // clicks, the idle update and notifications see a command still on the stack: only Disconnect, and
    // Cancel during a transfer, may act on the session then.
    enum class Phase { Idle, Opening, GreetingWait, FtpLogin, Command };
    Phase phase() const { return phase_; }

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
    // A byte count of rows 5 and 6 during a transfer: its repaints are held back in a burst.
    void setReportedCell(int row, const QString& text);
    void ZipperArchiveSaveProgress(int percent);
    void ZipperArchiveItemProgress(int percent);
    void UnZipperArchiveProgress(int percent);

    // Completion and cancel.
    void FinishTransfer(bool success) override;
    void CancelTransfer(bool byUser);

    // Command enabling and the socket layer's error procedure.
    void UpdateActions();
    void HandleSocketError(int code, const QString& text);

    // Commands.
    void ActionConnectExecute();
    void ActionDisconnectExecute();
    void ActionUploadExecute();
    void ActionDownloadExecute();
    void ActionCancelExecute();
    void ActionAboutExecute();

    // The FTP session.
    void ConnectFtp();

    // Settings table cells, column 1 unless said otherwise.
    QString cell(int row, int col = 1) const;
    void setCell(int row, const QString& text, int col = 1);

    Prompts& prompts() { return *prompts_; }
    // Shows the current shape of the Connect button: ActionConnect or ActionDisconnect.
    QAction* connectButtonAction() const;
    void BindConnectButton(QAction* action);

    // Components.
    QAction* ActionConnect = nullptr;
    QAction* ActionUpload = nullptr;
    QAction* ActionDownload = nullptr;
    QAction* ActionCancel = nullptr;
    QAction* ActionDisconnect = nullptr;
    QAction* ActionAbout = nullptr;
    QToolBar* ControlBar1 = nullptr;
    QToolButton* BtnConnect = nullptr;
    QToolButton* BtnUpload = nullptr;
    QToolButton* BtnDownload = nullptr;
    QToolButton* BtnCancel = nullptr;
    MenuItem* MenuConnect = nullptr; // shows ActionConnect or ActionDisconnect, as BtnConnect does
    CaptionBanner* LMDFormStyler1 = nullptr;
    QSplitter* LMDSplitterPanel1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QTabWidget* PageControl2 = nullptr;
    Morvel::MvStringGrid* GridSettings = nullptr;
    MessagePane* Messages = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* BytesLabel = nullptr;
    QProgressBar* ProgressLocal = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* HDLabel = nullptr;
    DiskMeter* Memory = nullptr;
    ::ClientSocket* ClientSocket = nullptr;
    FtpClient* NMFTP1 = nullptr;
    std::shared_ptr<UiLink> WorkerLink; // the workers' way into this window

    // Background colour of a progress bar: the status light.
    static QColor barColour(const QProgressBar* bar);
    static void setBarColour(QProgressBar* bar, const QColor& colour);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void centreOnScreen();
    void buildActions();
    void buildToolBarAndMenu();
    void buildPanels();
    void connectSocketHandlers();
    void connectFtpHandlers();
    // Runs a command; an error that escapes it shows the standard error box and changes nothing else.
    void runGuarded(const std::function<void()>& command);
    // Qt's signals must not carry exceptions: a notification keeps its error for the command that
    // raised the notification, which rethrows it once the emitting call has returned.
    void deferErrors(const std::function<void()>& notification);
    void rethrowPending();

    void FormShow();
    void FormActivate();
    void GridSettingsDrawCell(int col, int row, class QPainter* painter, const QRect& rect, bool& isDefault);
    void MemoryPaint(class QPainter& painter, const QRect& usedRect, const QRect& freeRect);

    // Control connection notifications.
    void ClientSocketLookup();
    void ClientSocketConnecting();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError(int errorEvent, int* errorCode);
    void runGreetingWait();

    // FTP client notifications.
    void NMFTP1Connect();
    void NMFTP1ControlOpen();
    void NMFTP1Disconnect();
    void NMFTP1ConnectionFailed();
    void NMFTP1InvalidHost(bool* handled);
    void NMFTP1HostResolved();
    void NMFTP1AuthenticationNeeded(bool* handled);
    void NMFTP1AuthenticationFailed(bool* handled);
    void NMFTP1ConnectionRequired(bool* handled);
    void NMFTP1Status(const QString& status);
    void NMFTP1Error(quint16 errNo, const QString& errMsg);
    void NMFTP1Failure(bool* handled, int transType);
    void NMFTP1Success(int transType);
    void NMFTP1UnSupportedFunction(int transType);
    void NMFTP1ListItem(const QString& listing);
    void NMFTP1TransactionStart();
    void NMFTP1TransactionStop();
    void NMFTP1PacketRecvd();
    void NMFTP1PacketSent();

    // The branches of Save and Restore.
    void SaveStream(const QString& imagePath);
    void SaveFtp(const QString& imagePath);
    void RestoreStream(const QString& imagePath);
    bool AcceptUnmarkedImage(const QString& imagePath);
    void RestoreFtp(const QString& imagePath);
    bool UnpackImage(const QString& imagePath, const QString& workingFolder);
    bool ExtractArchive(const QString& archivePath, const QString& workingFolder);
    void CleanUpAndUpload(const QString& workingFolder);
    bool FtpRunPassed() const;
    enum class Typed { Cancelled, Wrong, Passed };
    Typed TypedRestoreConfirmation(QString* entered);
    template <class Worker>
    void StartWorker(Worker*& field, const QString& source, const QString& destination);
    // Ends an FTP command that a raised error leaves: the session, the busy state and the commands are
    // put right before the error box shows.
    void AbandonFtpCommand(const QString& workingFolder);
    void RemoveWorkingFolder(const QString& workingFolder);
    void CommandClosingSteps();
    // The image dialog of Save or Restore; sets the image's disk. No value (closing steps done) when
    // the user cancels.
    std::optional<QString> ChooseImage(bool forSave);

    std::unique_ptr<Prompts> prompts_;
    MessageLogFile logFile_;
    std::function<QDateTime()> logClock_;
    AboutDlg* AboutDlg_ = nullptr;
    QTimer* idleTimer_ = nullptr;
    RepaintThrottle* progressRepaint_ = nullptr;     // owned by Progress
    RepaintThrottle* itemProgressRepaint_ = nullptr; // owned by ProgressLocal
    RepaintThrottle* bytesLabelRepaint_ = nullptr;   // owned by BytesLabel
    RepaintThrottle* gridRepaint_ = nullptr;         // owned by GridSettings
    QElapsedTimer lastDiskQuery_;
    // Enters a phase until the returned guard goes; the enabling follows both changes.
    [[nodiscard]] auto enterPhase(Phase phase)
    {
        const Phase previous = phase_;
        phase_ = phase;
        UpdateActions();
        return qScopeGuard([this, previous] {
            phase_ = previous;
            UpdateActions();
            if (phase_ == Phase::Idle && closedDuringCommand_)
                QuitAfterClose();
        });
    }
    // The application's quit on closing the last window is posted, and every nested event loop a
    // running command enters drops posted quits: the quit is made again once the command is gone.
    void QuitAfterClose();
    Phase phase_ = Phase::Idle;
    bool closedDuringCommand_ = false;
    bool endedByUser_ = false;           // Disconnect ran during the FTP set-up
    QTimer* skippedDiskQuery_ = nullptr; // runs a query the throttle skipped once its interval is over
    bool socketFailed_ = false;
    std::exception_ptr pendingError_; // an error raised inside a notification, rethrown by the command
    bool shownOnce_ = false;
    bool fittedToFrame_ = false;
};
