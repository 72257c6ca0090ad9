#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

class QLabel;
class QStatusBar;
class QTimer;

// Fills a status bar: a small spacer at the left, and at the right the date and time, ticking every
// second, followed by the states of Num Lock, Scroll Lock and Caps Lock ("On", "Off", or "-" where the
// platform does not tell).
class StatusClock : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The clock defaults to the system's local time.
    explicit StatusClock(QStatusBar* bar, Clock clock = {});

private:
    void refresh();
    void scheduleNextTick();

    Clock clock_;
    QLabel* time_;
    QLabel* num_;
    QLabel* scroll_;
    QLabel* caps_;
    QTimer* tick_;
};
