#pragma once

#include "Loader/HalvorLoaderMain.h"
#include "ScriptedPrompts.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real main window with scripted prompts, a log file in a temporary folder and a fixed clock, so
// every logged line is the fixed time stamp followed by the text.
class TestWindow {
public:
    TestWindow();
    ~TestWindow();

    TMainForm& form() { return *form_; }
    TMainForm* operator->() { return form_.get(); }
    ScriptedPrompts& prompts() { return *prompts_; }
    QString folder() const { return dir_.path(); }

    // Runs Connect with the given address typed into its dialog.
    void connectTo(const QString& address);

    // The texts of the message pane's lines, without their time stamps.
    QStringList messages() const;
    // The texts of the log file's lines, without their time stamps (separator lines as they are).
    QStringList logFileLines() const;
    // Position of the first message equal to text at or after from, or -1.
    int indexOf(const QString& text, int from = 0) const;

private:
    QTemporaryDir dir_;
    ScriptedPrompts* prompts_;
    std::unique_ptr<TMainForm> form_;
};
