#include "Loader/RepaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// The program-wide tick: every call that waits for it runs in the same timer event, so the repaints
// they enable are posted together and painted in one pass.
class RepaintTick : public QObject {
public:
    static RepaintTick& instance()
    {
        static QPointer<RepaintTick> tick;
        if (!tick)
            tick = new RepaintTick(QCoreApplication::instance());
        return *tick;
    }

    void add(QObject* receiver, std::function<void()> call)
    {
        waiting_.append({receiver, std::move(call)});
        if (!timer_->isActive())
            timer_->start();
    }

private:
    explicit RepaintTick(QObject* parent)
        : QObject(parent)
        , timer_(new QTimer(this))
    {
        timer_->setInterval(RepaintThrottle::IntervalMs);
        connect(timer_, &QTimer::timeout, this, &RepaintTick::tick);
    }

    void tick()
    {
        // A call may wait for the next tick again.
        const auto due = std::exchange(waiting_, {});
        for (const auto& [receiver, call] : due)
            if (receiver)
                call();
        if (waiting_.isEmpty())
            timer_->stop();
    }

    QTimer* timer_;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
};

} // namespace

RepaintThrottle::RepaintThrottle(QWidget* widget)
    : QObject(widget)
    , widget_(widget)
{
    widget_->installEventFilter(this);
}

bool RepaintThrottle::eventFilter(QObject* watched, QEvent* event)
{
    // Qt clears the place of a hidden widget only when its updates are on: one hidden during a burst
    // (the per-item bar at the end of a transfer) would stay on the screen as it was last drawn. Its
    // updates go back on, and its parent draws the place anew.
    if (watched == widget_ && event->type() == QEvent::Hide && heldBack_) {
        heldBack_ = false;
        widget_->setUpdatesEnabled(true);
        if (QWidget* parent = widget_->parentWidget())
            parent->update(widget_->geometry());
    }
    return false;
}

void RepaintThrottle::atNextTick(QObject* receiver, std::function<void()> call)
{
    RepaintTick::instance().add(receiver, std::move(call));
}

void RepaintThrottle::changed()
{
    if (!inInterval_) {
        inInterval_ = true;
        atNextTick(this, [this] { intervalEnded(); });
        return;
    }
    if (!heldBack_) {
        heldBack_ = true;
        widget_->setUpdatesEnabled(false);
    }
}

void RepaintThrottle::intervalEnded()
{
    if (!heldBack_) {
        inInterval_ = false;
        return;
    }
    heldBack_ = false;
    // Enabling the updates again repaints the widget and its children once, with every change so far,
    // in the window's next pass.
    widget_->setUpdatesEnabled(true);
    // The burst goes on until an interval passes without a change: a change right after this tick
    // would otherwise repaint at once again, and a progress bar even repaints on the spot.
    atNextTick(this, [this] { intervalEnded(); });
}
