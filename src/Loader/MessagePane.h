#pragma once

#include "base/ChunkedBytes.h"

#include <QAbstractScrollArea>
#include <QStringList>

#include <vector>

class RepaintThrottle;

// The message pane: a read-only view of the log's lines, one below the other, unwrapped, with both
// scroll bars. A listing of a million entries logs two million lines, and a text document holds each
// in UTF-16 with a laid-out block of its own, several hundred bytes a line beyond its text; so the
// pane keeps the lines as UTF-8 in large chunks, with 12 bytes of index each, and turns into text only
// the few it paints. A handler logs many lines between two looks of the window at its events (an FTP
// listing one per entry, a transfer eight per file): the scroll bars and the view follow at the next
// tick of the window's repaints (a few hundredths of a second), not at every line. What the pane shows
// is every line, in order, scrolled to the end when the end was in view; the lines can be selected
// with the mouse and copied (Ctrl+C, Ctrl+A, the context menu).
class MessagePane : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MessagePane(QWidget* parent = nullptr);

    // Appends the text as the pane's last line, or as several where it holds line breaks.
    void appendLine(const QString& text);
    void clear();

    QStringList lines() const;
    QString lastLine() const;
    // The selected text, its lines joined by line feeds; empty when nothing is selected.
    QString selectedText() const;
    void selectAll();
    void copy() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A place in the text: a line and a position in its UTF-16 text.
    struct Place {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const Place&) const = default;
    };
    struct Line {
        ChunkedBytes::Place place;
        quint32 size;
    };

    void storeLine(QStringView text);
    QString lineText(qsizetype line) const;
    qsizetype lineCount() const { return qsizetype(lines_.size()); }
    int linesInView() const;
    void followLater();
    void updateScrollBars();
    Place placeAt(const QPoint& viewportPos) const;
    std::pair<Place, Place> selection() const;

    ChunkedBytes text_;
    std::vector<Line> lines_;
    // The longest line in UTF-16 units, and the widest painted so far in pixels: the width the
    // horizontal scroll bar covers.
    qsizetype longestLine_ = 0;
    int widestPainted_ = 0;
    Place anchor_;
    Place cursor_;
    bool followWaiting_ = false;
    RepaintThrottle* repaint_;
};
