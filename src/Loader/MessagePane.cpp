#include "Loader/MessagePane.h"

#include <QTextBlock>
#include <QTimer>

MessagePane::MessagePane(QWidget* parent)
    : QPlainTextEdit(parent)
    , flushSoon_(new QTimer(this))
{
    flushSoon_->setSingleShot(true);
    flushSoon_->setInterval(0);
    connect(flushSoon_, &QTimer::timeout, this, &MessagePane::flush);
}

void MessagePane::appendLine(const QString& line)
{
    held_.append(line);
    if (held_.size() >= HeldLinesMax)
        flush();
    else if (!flushSoon_->isActive())
        flushSoon_->start();
}

void MessagePane::clear()
{
    held_.clear();
    flushSoon_->stop();
    QPlainTextEdit::clear();
}

void MessagePane::flush()
{
    flushSoon_->stop();
    if (held_.isEmpty())
        return;
    // One append of the lines joined: the document makes a block of each, and only the last is laid
    // out to see whether the view follows the end.
    const QString text = held_.join(QLatin1Char('\n'));
    held_.clear();
    appendPlainText(text);
    emit flushed();
}

QStringList MessagePane::lines()
{
    flush();
    if (document()->isEmpty())
        return {};
    return toPlainText().split(QLatin1Char('\n'));
}

QString MessagePane::lastLine()
{
    flush();
    return document()->lastBlock().text();
}
