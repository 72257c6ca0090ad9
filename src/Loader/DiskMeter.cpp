/*
 * Draws a percentage as two adjoining parts inside a one-pixel bevel. setPercent stores the
 * clamped position, and the rectangles are worked out from it and the widget's current size at
 * each call, so a resize needs no extra step. paintEvent draws the bevel first, then leaves both
 * parts to OnPaint or fills them itself.
 */
#include "Loader/DiskMeter.h"

#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>

namespace {
constexpr int BevelWidth = 1;
}

DiskMeter::DiskMeter(QWidget* parent)
    : QWidget(parent)
{
}

void DiskMeter::setPercent(int percent)
{
    const int clamped = std::clamp(percent, 0, 100);
    if (clamped == position_)
        return;
    position_ = clamped;
    update();
}

QRect DiskMeter::wholeRect() const
{
    return rect().adjusted(BevelWidth, BevelWidth, -BevelWidth, -BevelWidth);
}

int DiskMeter::usedWidth() const
{
    return wholeRect().width() * position_ / 100;
}

QRect DiskMeter::usedRect() const
{
    const QRect whole = wholeRect();
    return {whole.left(), whole.top(), usedWidth(), whole.height()};
}

QRect DiskMeter::freeRect() const
{
    const QRect whole = wholeRect();
    // An inner width of 607 at 50 percent gives 303 used, rounded down; the free part takes the
    // remaining 304, so no gap is left.
    return {whole.left() + usedWidth(), whole.top(), whole.width() - usedWidth(), whole.height()};
}

void DiskMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, BevelWidth);
    painter.setPen(Qt::white);
    painter.setFont(font());
    if (OnPaint) {
        OnPaint(painter, usedRect(), freeRect(), wholeRect());
        return;
    }
    painter.fillRect(usedRect(), palette().brush(QPalette::Highlight));
    painter.fillRect(freeRect(), palette().brush(QPalette::Base));
}
