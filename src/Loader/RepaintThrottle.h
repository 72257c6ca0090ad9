#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Holds back the repaints of a widget that changes faster than anyone can read it. A change after a
// quiet spell shows at the next repaint as usual; while the changes go on, they go into the widget at
// once but reach the screen together, once per interval. An FTP transfer logs a line per network
// packet, thousands a second, and repainting the message pane for each would cost more than the
// transfer itself.
//
// A widget hidden while its repaints are held back leaves the screen at once all the same.
//
// The intervals of all throttles end on one program-wide tick, so the widgets held back in one burst
// (the pane, both bars, the byte counts) are repainted in one pass over the window, not each in a
// pass of its own.
class RepaintThrottle : public QObject {
public:
    static constexpr int IntervalMs = 40;

    explicit RepaintThrottle(QWidget* widget);

    // To be called before each change of the widget: a change while its updates are on may repaint
    // it on the spot, as a progress bar does.
    void changed();

    // Calls once, at the next tick, unless the receiver is gone by then. The tick runs only while
    // calls wait for it.
    static void atNextTick(QObject* receiver, std::function<void()> call);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void intervalEnded();

    QWidget* widget_;
    bool inInterval_ = false;
    bool heldBack_ = false;
};
