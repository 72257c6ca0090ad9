#include "Loader/RepaintThrottle.h"

#include <QTimer>
#include <QWidget>

RepaintThrottle::RepaintThrottle(QWidget* widget, int intervalMs)
    : QObject(widget)
    , widget_(widget)
    , interval_(new QTimer(this))
{
    interval_->setSingleShot(true);
    interval_->setInterval(intervalMs);
    connect(interval_, &QTimer::timeout, this, &RepaintThrottle::intervalEnded);
}

void RepaintThrottle::changed()
{
    if (!interval_->isActive()) {
        interval_->start();
        return;
    }
    if (!heldBack_) {
        heldBack_ = true;
        widget_->setUpdatesEnabled(false);
    }
}

void RepaintThrottle::intervalEnded()
{
    if (!heldBack_)
        return;
    heldBack_ = false;
    // Enabling the updates again repaints the widget and its children once, with every change so far.
    widget_->setUpdatesEnabled(true);
}
