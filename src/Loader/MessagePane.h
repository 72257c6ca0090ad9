#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class RepaintThrottle;

// The message pane. A handler logs many lines between two looks of the window at its events: an FTP
// listing logs one per entry, a transfer eight per file. Appending them one by one lays out every line
// as it arrives (the pane checks each time whether it shows its end), which costs far more than the
// log file; so the lines wait here and go into the document together, in one edit, at the next tick of
// the window's repaints (a few hundredths of a second), or sooner when enough have gathered. What the
// pane shows is the same: every line, in order, scrolled to the end as before when the end was in view.
class MessagePane : public QPlainTextEdit {
    Q_OBJECT
public:
    // Lines held back at most before they go into the document without waiting for the window.
    static constexpr int HeldLinesMax = 4096;

    explicit MessagePane(QWidget* parent = nullptr);

    void appendLine(const QString& line);
    // Empties the pane, the lines still held back included.
    void clear();
    // Puts the held-back lines into the document now.
    void flush();

    // What the pane holds, the held-back lines included.
    QStringList lines();
    QString lastLine();

private:
    QStringList held_;
    bool flushWaiting_ = false;
    RepaintThrottle* repaint_;
};
