#pragma once

#include "RecordingView.h"
#include "ScriptedPrompts.h"
#include "session/Session.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A session with a recording view, scripted prompts, a log file in a temporary folder and a fixed
// clock, shown as the window shows it at start. Its presses act as the window's buttons do: a
// disabled command does nothing, and an error that escapes shows in the view's error box. Like a
// window, it runs the enabling rule again after the events of every pass.
class TestSession {
public:
    TestSession();
    ~TestSession();

    Session& session() { return *session_; }
    Session* operator->() { return session_.get(); }
    RecordingView& view() { return view_; }
    ScriptedPrompts& prompts() { return prompts_; }
    QString folder() const { return dir_.path(); }

    // A click on the command's button: false when the command was disabled and nothing ran.
    bool press(Command command);
    // Runs Connect with the given address typed into its dialog.
    void connectTo(const QString& address);

    // The texts of the message pane's lines, without their time stamps.
    QStringList messages() const;
    // The texts of the log file's lines, without their time stamps (separator lines as they are).
    QStringList logFileLines() const;
    // Position of the first message equal to text at or after from, or -1.
    int indexOf(const QString& text, int from = 0) const { return int(messages().indexOf(text, from)); }

private:
    QTemporaryDir dir_;
    ScriptedPrompts prompts_;
    RecordingView view_;
    std::unique_ptr<Session> session_;
};
