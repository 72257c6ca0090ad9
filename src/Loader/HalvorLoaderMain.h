/*
 * Declares the main window and a menu entry, and fixes the two directions in which control passes
 * between window and session. Callers such as RunMainWindow use the inline forwards, which go
 * straight to session_; the session reaches the widgets through the SessionView overrides. Cells
 * and the log path are read back from the session, not from a widget. The forwards dereference
 * session_ unchecked, so it has to be set before the first of them is called.
 */
#pragma once

#include "session/Prompts.h"
#include "session/Session.h"
#include "session/SessionView.h"

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

// The window holds these types by pointer alone, so a declaration is enough and includers are
// spared their headers.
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
class DiskMeter;
class MessagePane;
class RepaintThrottle;

namespace Morvel {
class MvStringGrid;
class MvWaitCursor;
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
    // QObject::disconnect takes this handle to cut that one connection and leave others on the
    // same action in place.
    QMetaObject::Connection changed_;
};

// The one window of the program: the view of the session. It builds the widgets, shows what the
// session tells it through SessionView, paints, and keeps every operation of the window as a forward
// into the session, which owns the state and the handlers.
class TMainForm : public QMainWindow, public SessionView {
    Q_OBJECT
public:
    // Takes ownership of the prompts. RunMainWindow calls LogMessage and logPath before show(), so
    // session_ must be ready when the constructor returns, not first in showEvent.
    explicit TMainForm(std::unique_ptr<Prompts> prompts = nullptr, QWidget* parent = nullptr);
    // Defined out of line because destroying waitCursors_ deletes MvWaitCursor objects, and that
    // type is only declared here.
    ~TMainForm() override;

    Session& session() { return *session_; }
    const Session& session() const { return *session_; }

    bool isConnected() const { return session_->isConnected(); }

    // The message log.
    void LogMessage(const QString& text) { session_->LogMessage(text); }
    void BeginLogSession() { session_->BeginLogSession(); }
    void setLogClock(std::function<QDateTime()> clock) { session_->setLogClock(std::move(clock)); }
    void setLogPath(const QString& path) { session_->setLogPath(path); }
    QString logPath() const { return session_->logPath(); }

    // Progress and disk usage.
    void ShowProgress(qint64 done, qint64 total) { session_->ShowProgress(done, total); }
    void ShowMaxProgress(qint64 done, qint64 max, qint64 itemDone, qint64 itemSize)
    {
        session_->ShowMaxProgress(done, max, itemDone, itemSize);
    }
    void UpdateDiskUsage() { session_->UpdateDiskUsage(); }

    // Completion and cancel.
    void FinishTransfer(bool success) { session_->FinishTransfer(success); }
    void CancelTransfer(bool byUser) { session_->CancelTransfer(byUser); }

    // Command enabling and the socket layer's error procedure.
    void UpdateActions() { session_->UpdateActions(); }
    void HandleSocketError(int code, const QString& text) { session_->HandleSocketError(code, text); }

    // Commands.
    void ActionConnectExecute() { session_->ActionConnectExecute(); }
    void ActionDisconnectExecute() { session_->ActionDisconnectExecute(); }
    void ActionUploadExecute() { session_->ActionUploadExecute(); }
    void ActionDownloadExecute() { session_->ActionDownloadExecute(); }
    void ActionCancelExecute() { session_->ActionCancelExecute(); }
    // Not an inline forward like the commands above: the dialog pointer AboutDlg_ is a member of
    // the window, not of the session.
    void ActionAboutExecute();

    // Settings table cells, column 1 unless said otherwise.
    QString cell(int row, int col = 1) const { return session_->cell(row, col); }
    void setCell(int row, const QString& text, int col = 1) { session_->setCell(row, text, col); }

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

    // Background colour of a progress bar: the status light.
    static QColor barColour(const QProgressBar* bar);
    static void setBarColour(QProgressBar* bar, const QColor& colour);

    // SessionView.
    void showCommandEnabled(Command command, bool enabled) override;
    void showOnConnectButton(Command command) override;
    void showCell(int row, int col, const QString& text) override;
    void showReportedCell(int row, const QString& text) override;
    void appendMessage(const QString& line) override;
    void clearMessages() override;
    void showBarPosition(Bar bar, int percent) override;
    void showBarColour(Bar bar, BarColour colour) override;
    void showBarVisible(Bar bar, bool visible) override;
    void showBytesLabel(const QString& text) override;
    void showBytesLabelVisible(bool visible) override;
    void showDiskUsage(const QString& label, int percent, const QString& usedText,
                       const QString& freeText) override;
    // Events handled in here can run other handlers of the window before the call returns, so the
    // caller must expect state to have changed.
    void processPendingEvents(EventWait wait) override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    void showError(const QString& message) override;
    void endProgram() override;

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A termination signal ends up here too: RunMainWindow rejects the visible dialogs and then
    // calls close(). An event left ignored keeps the window open.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void centreOnScreen();
    void buildActions();
    void buildToolBarAndMenu();
    void buildPanels();
    QAction* action(Command command) const;
    QProgressBar* bar(Bar bar) const;

    void FormShow() { session_->FormShow(); }
    void FormActivate() { session_->FormActivate(); }
    // isDefault is passed by reference, so the handler can report back to the grid through it.
    // Writing "class QPainter" in the parameter declares the type on the spot.
    void GridSettingsDrawCell(int col, int row, class QPainter* painter, const QRect& rect, bool& isDefault);
    // From 90 percent on, the used part turns from blue to red, the free part from magenta to
    // yellow and the text from white to black. A caption is drawn only if its part is more than 10
    // pixels wider: one of 60 pixels needs a part of at least 71.
    void MemoryPaint(class QPainter& painter, const QRect& usedRect, const QRect& freeRect);

    // Members are destroyed in reverse order, so session_ goes before prompts_, and both go before
    // the base class deletes the child widgets. Keep this order if the session uses the prompts.
    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<Session> session_;
    AboutDlg* AboutDlg_ = nullptr;
    QTimer* idleTimer_ = nullptr;
    RepaintThrottle* progressRepaint_ = nullptr;     // owned by Progress
    RepaintThrottle* itemProgressRepaint_ = nullptr; // owned by ProgressLocal
    RepaintThrottle* bytesLabelRepaint_ = nullptr;   // owned by BytesLabel
    RepaintThrottle* gridRepaint_ = nullptr;         // owned by GridSettings
    // Holds its cursors by ownership, so one still in the list is destroyed with the window.
    std::vector<std::unique_ptr<Morvel::MvWaitCursor>> waitCursors_;
    bool shownOnce_ = false;
    bool fittedToFrame_ = false;
};
