#pragma once

#include "DeviceRun.h"
#include "session/SessionView.h"

#include <QElapsedTimer>
#include <QStringList>

#include <array>
#include <optional>

class Session;

// The session's view on a terminal: the log lines go to standard output (or, when the run collects them,
// to its onLine), errors to standard error, and while a transfer runs a progress bar on standard error when
// that is a terminal. Nothing else of what the window shows is printed.
class ConsoleView : public SessionView {
public:
    explicit ConsoleView(const DeviceRunOptions& options);
    ~ConsoleView() override;

    // The session whose progress the bar shows; set once it exists.
    void setSession(const Session* session) { session_ = session; }
    // Whether the progress reports carry the exact total (restores, FTP saves) or only an upper bound
    // (a stream save): only an exact total gives a time left.
    void setTotalKnown(bool known) { totalKnown_ = known; }
    // The errors shown so far.
    const QStringList& errors() const { return errors_; }
    // How the command last ended, if it has.
    const std::optional<Outcome>& outcome(Command command) const { return outcomes_[size_t(command)]; }
    // Counts every line and every progress change: a run that waits sees whether anything moves.
    quint64 activity() const { return activity_; }

    // Ends a progress bar on the terminal with its line end.
    void endProgress();

    void showCommandEnabled(Command, bool) override {}
    void showOnConnectButton(Command) override {}
    void showCell(int, int, const QString&) override {}
    void showReportedCell(int row, const QString& text) override;
    void appendMessage(const QString& line) override;
    void clearMessages() override {}
    void showBarPosition(Bar bar, int percent) override;
    void showBarColour(Bar, BarColour) override {}
    void showBarVisible(Bar, bool) override {}
    void showBytesLabel(const QString&) override {}
    void showBytesLabelVisible(bool) override {}
    void showDiskUsage(const QString&, int, const QString&, const QString&) override {}
    void processPendingEvents(EventWait wait) override;
    void beginWaitCursor() override {}
    void endWaitCursor() override {}
    void showError(const QString& message) override;
    void commandEnded(Command command, const Outcome& outcome) override;
    void endProgram() override {}

private:
    void progressChanged();
    void drawProgress();

    const DeviceRunOptions& options_;
    const Session* session_ = nullptr;
    const bool barOn_;
    bool totalKnown_ = false;
    bool barShown_ = false; // a bar line is on the terminal and has no line end yet
    QElapsedTimer sinceDraw_;
    QElapsedTimer sinceStart_;
    qint64 startBytes_ = -1;
    QStringList errors_;
    std::array<std::optional<Outcome>, 5> outcomes_;
    quint64 activity_ = 0;
};

// Writes whole lines to standard output or standard error; lines of several threads never mix.
void WriteOut(const QString& text);
void WriteErr(const QString& text);
