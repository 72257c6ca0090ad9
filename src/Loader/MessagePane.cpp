/*
 * Stores log lines as UTF-8, paints the visible ones and lets the user select and copy them.
 * Appending only stores the text and asks for a follow-up through followLater, which later sets
 * the scroll bars and repaints once for many lines. The vertical bar counts lines and the
 * horizontal one pixels; painting and mouse hits both start from these two values. A selection is
 * a pair of places, anchor_ and cursor_, which index lines_ and so must be reset whenever the
 * lines go.
 */
#include "Loader/MessagePane.h"

#include "Loader/RepaintThrottle.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

// The text's distance from the edges, as in a text editor.
constexpr int Margin = 4;

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

} // namespace

MessagePane::MessagePane(QWidget* parent)
    : QAbstractScrollArea(parent)
    , repaint_(new RepaintThrottle(this))
{
    // Without focus by click and Tab the copy and select keys would not reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // One step is one line here, but 20 pixels on the horizontal bar.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
}

// For "a\r\nb" the break at 1 stores "a", the line feed is skipped, begin becomes 3 and "b"
// follows. Empty text stores one empty line, and a break at the end leaves an empty last line.
void MessagePane::appendLine(const QString& text)
{
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        storeLine(QStringView(text).mid(begin, i - begin));
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        begin = i + 1;
    }
    storeLine(QStringView(text).mid(begin));
    followLater();
}

// The index keeps the size in bytes, while longestLine_ counts UTF-16 units: "é" is 2 bytes but 1
// unit.
void MessagePane::storeLine(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    lines_.push_back({text_.append(bytes), quint32(bytes.size())});
    longestLine_ = std::max(longestLine_, text.size());
}

// Decodes anew on each call and does not check the index; callers keep it within 0 to lineCount()
// - 1.
QString MessagePane::lineText(qsizetype line) const
{
    const Line& stored = lines_[size_t(line)];
    return QString::fromUtf8(text_.bytes(stored.place, stored.size));
}

void MessagePane::clear()
{
    text_.clear();
    lines_ = {};
    longestLine_ = 0;
    widestPainted_ = 0;
    // Places left from the old text would make selectedText read lines that are gone.
    anchor_ = cursor_ = Place{};
    followLater();
}

QStringList MessagePane::lines() const
{
    QStringList all;
    all.reserve(lineCount());
    for (qsizetype i = 0; i < lineCount(); ++i)
        all.append(lineText(i));
    return all;
}

QString MessagePane::lastLine() const
{
    return lines_.empty() ? QString() : lineText(lineCount() - 1);
}

// Dragging upwards leaves the cursor before the anchor, so the two are ordered by line, then
// column: anchor {5, 2} and cursor {3, 7} give {3, 7} first. Equal places mean that nothing is
// selected.
std::pair<MessagePane::Place, MessagePane::Place> MessagePane::selection() const
{
    return std::minmax(anchor_, cursor_);
}

QString MessagePane::selectedText() const
{
    const auto [from, to] = selection();
    if (from == to)
        return {};
    QStringList pieces;
    for (qsizetype i = from.line; i <= to.line; ++i) {
        const QString text = lineText(i);
        const qsizetype end = i == to.line ? to.column : text.size();
        const qsizetype begin = i == from.line ? from.column : 0;
        pieces.append(text.mid(begin, end - begin));
    }
    return pieces.join(QLatin1Char('\n'));
}

void MessagePane::selectAll()
{
    if (lines_.empty())
        return;
    anchor_ = Place{};
    cursor_ = Place{lineCount() - 1, lineText(lineCount() - 1).size()};
    viewport()->update();
}

void MessagePane::copy() const
{
    // With nothing selected the clipboard keeps what it had.
    if (const QString text = selectedText(); !text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

int MessagePane::linesInView() const
{
    // Counts whole lines only: a height of 200 with a spacing of 15 gives 196 / 15 = 13. The
    // minimum of 1 keeps the page step usable in a tiny pane.
    return std::max(1, (viewport()->height() - Margin) / fontMetrics().lineSpacing());
}

void MessagePane::followLater()
{
    if (followWaiting_)
        return;
    followWaiting_ = true;
    RepaintThrottle::atNextTick(this, [this] {
        // Cleared first, so that a change from here on can ask for another tick.
        followWaiting_ = false;
        // The view follows the end a moment after the lines arrived; that repaint is held back with it.
        repaint_->changed();
        updateScrollBars();
        viewport()->update();
    });
}

void MessagePane::updateScrollBars()
{
    QScrollBar* vertical = verticalScrollBar();
    // Must be read before setRange moves the maximum. With 100 lines and a page of 13 the end is
    // 87; ten more lines make it 97, and only a view that stood at 87 is moved there.
    const bool atEnd = vertical->value() >= vertical->maximum();
    const int page = linesInView();
    vertical->setPageStep(page);
    vertical->setRange(0, int(std::max<qsizetype>(0, lineCount() - page)));
    if (atEnd)
        vertical->setValue(vertical->maximum());
    // Lines not yet painted are reckoned at the font's average width, which spares measuring a
    // million lines; a wider one widens the range once it is painted.
    const qsizetype reckoned = longestLine_ * fontMetrics().averageCharWidth();
    // Half of INT_MAX leaves room to add the margins below without overflow.
    const int width = int(std::min<qsizetype>(std::max<qsizetype>(reckoned, widestPainted_), INT_MAX / 2));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, std::max(0, width + 2 * Margin - viewport()->width()));
}

void MessagePane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = metrics.lineSpacing();
    const int x = Margin - horizontalScrollBar()->value();
    const auto [from, to] = selection();
    const QPalette& colours = palette();
    int widest = widestPainted_;
    qsizetype line = verticalScrollBar()->value();
    // Starts at the scrolled line and stops at the lower edge, so the cost depends on the pane's
    // height and not on the log's length.
    for (int y = Margin; line < lineCount() && y < viewport()->height(); ++line, y += lineHeight) {
        const QString text = lineText(line);
        const int width = metrics.horizontalAdvance(text);
        widest = std::max(widest, width);
        painter.setPen(colours.color(QPalette::Text));
        painter.drawText(x, y + metrics.ascent(), text);
        if (from == to || line < from.line || line > to.line)
            continue;
        const int left = line == from.line ? metrics.horizontalAdvance(text.left(from.column)) : 0;
        // A selection that goes on past the line's end shows its line break as a blank.
        const int right = line == to.line ? metrics.horizontalAdvance(text.left(to.column))
                                          : width + metrics.averageCharWidth();
        const QRect selected(x + left, y, right - left, lineHeight);
        // The fill covers the text just drawn, so the whole line is drawn again from the same x,
        // clipped to the selection; the glyphs then stay in place.
        painter.fillRect(selected, colours.brush(QPalette::Highlight));
        painter.save();
        painter.setClipRect(selected);
        painter.setPen(colours.color(QPalette::HighlightedText));
        painter.drawText(x, y + metrics.ascent(), text);
        painter.restore();
    }
    // Only growth asks for a follow-up, so the repaint it causes does not lead to another without
    // end.
    if (widest > widestPainted_) {
        widestPainted_ = widest;
        followLater();
    }
}

void MessagePane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void MessagePane::scrollContentsBy(int, int)
{
    // The distances are in scroll bar units, lines vertically, so the viewport is repainted from
    // the bars' new values rather than shifted.
    viewport()->update();
}

void MessagePane::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        verticalScrollBar()->setValue(0);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else
        QAbstractScrollArea::keyPressEvent(event);
}

MessagePane::Place MessagePane::placeAt(const QPoint& viewportPos) const
{
    if (lines_.empty())
        return {};
    const int lineHeight = fontMetrics().lineSpacing();
    // Above the margin the row is -1, which lets an upward drag reach the line before the first
    // visible one. Plain division would round 0 - 4 to row 0.
    const int row = viewportPos.y() < Margin ? -1 : (viewportPos.y() - Margin) / lineHeight;
    const qsizetype line = std::clamp<qsizetype>(verticalScrollBar()->value() + row, 0, lineCount() - 1);
    const QString text = lineText(line);
    const QFontMetrics metrics = fontMetrics();
    const int x = viewportPos.x() - Margin + horizontalScrollBar()->value();
    // The last column whose left edge lies at or before x, then the nearer of its two edges.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        // Rounding up keeps the search moving: with low 3 and high 4 the middle is 4, whereas 3
        // would repeat forever.
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(middle)) <= x)
            low = middle;
        else
            high = middle - 1;
    }
    if (low < text.size()) {
        const int leftEdge = metrics.horizontalAdvance(text.left(low));
        const int rightEdge = metrics.horizontalAdvance(text.left(low + 1));
        // With edges at 40 and 48, x = 45 is 5 from the left and 3 from the right, so the place
        // goes after the character.
        if (x - leftEdge > rightEdge - x)
            ++low;
    }
    return {line, low};
}

void MessagePane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    cursor_ = placeAt(event->position().toPoint());
    // With Shift held the old anchor stays, and the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = cursor_;
    viewport()->update();
}

void MessagePane::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    // Dragging past the top or bottom edge scrolls on.
    const QPoint pos = event->position().toPoint();
    if (pos.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (pos.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Comes after the scrolling, because placeAt reads the scroll bars' values.
    cursor_ = placeAt(pos);
    viewport()->update();
}

void MessagePane::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu and its actions last until exec returns; at other times the same keys are handled
    // by keyPressEvent.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    const auto [from, to] = selection();
    copyAction->setEnabled(from != to);
    connect(copyAction, &QAction::triggered, this, &MessagePane::copy);
    QAction* selectAllAction = menu.addAction(tr("Select All"));
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    connect(selectAllAction, &QAction::triggered, this, &MessagePane::selectAll);
    menu.exec(event->globalPos());
}
