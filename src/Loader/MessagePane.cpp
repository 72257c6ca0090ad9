#include "Loader/MessagePane.h"

#include "Loader/RepaintThrottle.h"

#include <QTextBlock>

MessagePane::MessagePane(QWidget* parent)
    : QPlainTextEdit(parent)
    , repaint_(new RepaintThrottle(this))
{
    // The pane is only read: an undo record of every append would hold each line a second time.
    setUndoRedoEnabled(false);
}

void MessagePane::appendLine(const QString& line)
{
    held_.append(line);
    if (held_.size() >= HeldLinesMax)
        flush();
    else if (!flushWaiting_) {
        flushWaiting_ = true;
        RepaintThrottle::atNextTick(this, [this] {
            flushWaiting_ = false;
            flush();
        });
    }
}

void MessagePane::clear()
{
    held_.clear();
    QPlainTextEdit::clear();
}

void MessagePane::flush()
{
    if (held_.isEmpty())
        return;
    // One append of the lines joined: the document makes a block of each, and only the last is laid
    // out to see whether the view follows the end.
    const QString text = held_.join(QLatin1Char('\n'));
    held_.clear();
    // The view follows the end a moment after the append; that repaint is held back with it.
    repaint_->changed();
    appendPlainText(text);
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
