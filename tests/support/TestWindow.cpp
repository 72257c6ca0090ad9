#include "TestWindow.h"

#include "Loader/MessagePane.h"

#include <QAction>
#include <QFile>

TestWindow::TestWindow()
{
    auto prompts = std::make_unique<ScriptedPrompts>();
    prompts_ = prompts.get();
    form_ = std::make_unique<TMainForm>(std::move(prompts));
    form_->setLogPath(dir_.filePath(QStringLiteral("HalvorLoader.log")));
    form_->setLogClock(&TestWindow::fixedTime);
    form_->show();
}

TestWindow::~TestWindow() = default;

void TestWindow::connectTo(const QString& address)
{
    prompts_->answer(address);
    form_->ActionConnect->trigger();
}

QDateTime TestWindow::fixedTime()
{
    return QDateTime(QDate(2008, 12, 21), QTime(14, 3, 7));
}

QString TestWindow::stripStamp(const QString& line) const
{
    const QString stamp = FormatLogLine(fixedTime(), QString());
    return line.startsWith(stamp) ? line.mid(stamp.size()) : line;
}

QStringList TestWindow::messages() const
{
    QStringList lines;
    for (const QString& line : form_->Messages->lines())
        lines << stripStamp(line);
    return lines;
}

QStringList TestWindow::logFileLines() const
{
    QFile file(form_->logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << stripStamp(QString::fromLocal8Bit(line));
    return lines;
}

int TestWindow::indexOf(const QString& text, int from) const
{
    return int(messages().indexOf(text, from));
}
