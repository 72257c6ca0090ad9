#pragma once

#include <QElapsedTimer>

// Lets the window process its pending events during a long stretch of work on the UI thread, at
// most once per interval: the window answers well within the time a user notices, while steps that
// follow each other quickly (thousands of small files) do not pay for an event pass each.
class EventPacer {
public:
    static constexpr int IntervalMs = 15;

    EventPacer();

    // To be called between the steps of the work.
    void step();

private:
    QElapsedTimer sinceLastPass_;
};
