#pragma once

#include "base/EventPass.h"
#include "session/Outcome.h"

#include <QString>

// The commands of the session, as the view offers them on its tool bar and in its menu.
enum class Command { Connect, Disconnect, Save, Restore, Cancel };

// The two progress bars: the transfer's and the current item's.
enum class Bar { Transfer, Item };

// A progress bar's background: the status light of a transfer.
enum class BarColour { Plain, Running, Succeeded, Failed };

// What the session needs of the window that shows it. The session computes every state and text and
// reads them back from itself; the view only shows them. All calls come on the UI thread.
class SessionView {
public:
    virtual ~SessionView() = default;

    // The enabled state of a command on the tool bar and in the menu.
    virtual void showCommandEnabled(Command command, bool enabled) = 0;
    // The Connect button and its menu item show Connect or Disconnect.
    virtual void showOnConnectButton(Command command) = 0;

    // One cell of the settings table.
    virtual void showCell(int row, int col, const QString& text) = 0;
    // A byte count of rows 5 and 6 from a progress report: it changes with every packet, so a view
    // may hold its repaints back during a burst.
    virtual void showReportedCell(int row, const QString& text) = 0;

    // The message pane.
    virtual void appendMessage(const QString& line) = 0;
    virtual void clearMessages() = 0;

    // A progress bar's position (0 to 100), background and visibility.
    virtual void showBarPosition(Bar bar, int percent) = 0;
    virtual void showBarColour(Bar bar, BarColour colour) = 0;
    virtual void showBarVisible(Bar bar, bool visible) = 0;

    // The byte label beside the item's bar.
    virtual void showBytesLabel(const QString& text) = 0;
    virtual void showBytesLabelVisible(bool visible) = 0;

    // The disk meter: its label, its used share in percent and the texts of its two parts.
    virtual void showDiskUsage(const QString& label, int percent, const QString& usedText,
                               const QString& freeText) = 0;

    // Lets the pending events of the program run, from inside a long operation or a wait for the
    // network: every pass the session and its connections make comes here.
    virtual void processPendingEvents(EventWait wait) = 0;

    // The wait cursor, nested: each begin has its end, the outermost end puts back what was there.
    virtual void beginWaitCursor() = 0;
    virtual void endWaitCursor() = 0;

    // The standard box for an error that escaped a command.
    virtual void showError(const QString& message) = 0;

    // Connect, Save or Restore has ended, a stream transfer once its worker has ended. The window
    // has shown it already through the bars and the log; a front end without them reads it here.
    virtual void commandEnded(Command, const Outcome&) {}

    // The window was closed while a command ran, and the command has now unwound: the program ends.
    virtual void endProgram() = 0;
};
