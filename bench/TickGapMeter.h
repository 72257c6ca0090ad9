#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Longest interval between the ticks of a 10 ms timer on the UI thread: how long the window would
// have kept a user waiting.
class TickGapMeter : public QObject {
public:
    static constexpr int TickMs = 10;

    TickGapMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        clock_.start();
        lastNs_ = 0;
        timer_.start(TickMs);
    }
    double longestGapMs() const { return double(longestNs_) / 1e6; }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        longestNs_ = std::max(longestNs_, now - lastNs_);
        lastNs_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};
