#pragma once

#include <QObject>

class QTimer;
class QWidget;

// Holds back the repaints of a widget that changes faster than anyone can read it. A change after a
// quiet spell shows at the next repaint as usual; further changes within the interval go into the
// widget at once but reach the screen together when the interval ends. An FTP transfer logs a line per
// network packet, thousands a second, and repainting the message pane for each would cost more than
// the transfer itself.
class RepaintThrottle : public QObject {
public:
    static constexpr int DefaultIntervalMs = 40;

    explicit RepaintThrottle(QWidget* widget, int intervalMs = DefaultIntervalMs);

    // To be called after each change of the widget.
    void changed();

private:
    void intervalEnded();

    QWidget* widget_;
    QTimer* interval_;
    bool heldBack_ = false;
};
