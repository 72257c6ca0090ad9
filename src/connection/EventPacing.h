#pragma once

#include <QElapsedTimer>

// Lets the window handle its events every so often during a long run of work on the UI thread, such
// as a listing of many entries logged line by line, so that it keeps painting and answering clicks.
// Whatever the events do (a Disconnect, say) the caller must check afterwards.
class EventPacing {
public:
    // Short enough that nobody notices the window pausing, long enough that the events cost little.
    static constexpr int IntervalMs = 20;

    EventPacing();
    // Handles the pending events once IntervalMs have passed since the last time.
    void step();

private:
    QElapsedTimer sinceEvents_;
};
