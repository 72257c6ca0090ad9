#pragma once

#include "session/SessionView.h"

#include <QStringList>

#include <array>
#include <functional>
#include <utility>
#include <vector>

// A view without widgets: it keeps what the session last showed and counts the event passes the
// session makes, so a test can act at a chosen one.
class RecordingView : public SessionView {
public:
    std::array<bool, 5> enabled{};
    Command onConnectButton = Command::Connect;
    std::array<std::array<QString, 2>, 7> cells;
    QStringList messages; // the pane's lines, stamps included
    std::array<int, 2> barPosition{};
    std::array<BarColour, 2> barColour{BarColour::Plain, BarColour::Plain};
    std::array<bool, 2> barVisible{true, false};
    QString bytesLabel;
    bool bytesLabelVisible = false;
    QString diskLabel;
    int diskPercent = -1;
    int waitCursors = 0;
    QStringList errors;
    bool programEnded = false;
    std::vector<std::pair<Command, Outcome>> ended; // every command's outcome, in order

    // Event passes so far, and what runs at the end of each, after its events: the pass's number is
    // given.
    int passes = 0;
    std::function<void(int pass)> onPass;
    // Runs after the events of each pass, as a window's idle processing does.
    std::function<void()> afterPass;

    bool isEnabled(Command command) const { return enabled[size_t(command)]; }

    void showCommandEnabled(Command command, bool on) override { enabled[size_t(command)] = on; }
    void showOnConnectButton(Command command) override { onConnectButton = command; }
    void showCell(int row, int col, const QString& text) override;
    void showReportedCell(int row, const QString& text) override { showCell(row, 1, text); }
    void appendMessage(const QString& line) override { messages << line; }
    void clearMessages() override { messages.clear(); }
    void showBarPosition(Bar bar, int percent) override { barPosition[size_t(bar)] = percent; }
    void showBarColour(Bar bar, BarColour colour) override { barColour[size_t(bar)] = colour; }
    void showBarVisible(Bar bar, bool visible) override { barVisible[size_t(bar)] = visible; }
    void showBytesLabel(const QString& text) override { bytesLabel = text; }
    void showBytesLabelVisible(bool visible) override { bytesLabelVisible = visible; }
    void showDiskUsage(const QString& label, int percent, const QString&, const QString&) override;
    void processPendingEvents(EventWait wait) override;
    void beginWaitCursor() override { ++waitCursors; }
    void endWaitCursor() override { --waitCursors; }
    void showError(const QString& message) override { errors << message; }
    void commandEnded(Command command, const Outcome& outcome) override
    {
        ended.emplace_back(command, outcome);
    }
    void endProgram() override { programEnded = true; }
};
