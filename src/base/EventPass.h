#pragma once

#include <functional>

// Whether a pass of the pending events first waits for one to arrive.
enum class EventWait {
    None,   // run what is pending and return
    ForMore // wait for the next event (a timer, a socket, a posted call), then run what is pending
};

// The one way the engine lets the program's pending events run: between the steps of a long stretch
// of work and inside every wait for the network. What a pass does is the front end's (a window runs
// its events, a test counts the passes and acts at a chosen one); without one it is Qt's own event
// processing. Per thread: each thread with an event loop has its own.
namespace EventPass {

void Run(EventWait wait = EventWait::None);

// Qt's own event processing, for a handler that adds to it.
void ProcessEvents(EventWait wait);

// What a pass does on this thread for as long as it lives; the newest living one acts.
class Handler {
public:
    explicit Handler(std::function<void(EventWait)> pass);
    ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

private:
    friend void Run(EventWait wait);
    std::function<void(EventWait)> pass_;
};

} // namespace EventPass
