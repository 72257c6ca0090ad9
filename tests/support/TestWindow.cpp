/*
 * Drives the real main form: connectTo() queues the address before triggering the form's action,
 * and the line helpers strip the fixed stamp from the pane's and the log file's lines.
 */
#include "TestWindow.h"

#include "TestLog.h"

#include "Loader/MessagePane.h"

#include <QAction>

TestWindow::TestWindow()
{
    auto prompts = std::make_unique<ScriptedPrompts>();
    // Taken before the move below, which leaves the local unique_ptr empty; the pointer keeps the
    // script reachable for prompts().
    prompts_ = prompts.get();
    form_ = std::make_unique<TMainForm>(std::move(prompts));
    form_->setLogPath(dir_.filePath(QStringLiteral("HalvorLoader.log")));
    form_->setLogClock(&TestLog::fixedTime);
    form_->show();
}

TestWindow::~TestWindow() = default;

void TestWindow::connectTo(const QString& address)
{
    prompts_->answer(address);
    form_->ActionConnect->trigger();
}

QStringList TestWindow::messages() const
{
    QStringList lines;
    for (const QString& line : form_->Messages->lines())
        lines << TestLog::withoutStamp(line);
    return lines;
}

QStringList TestWindow::logFileLines() const
{
    return TestLog::fileLines(form_->logPath());
}

int TestWindow::indexOf(const QString& text, int from) const
{
    return int(messages().indexOf(text, from));
}
