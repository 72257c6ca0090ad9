#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {

// The termination signals by the numbers the program reports them with ("signal N", exit status 128 + N):
// POSIX's own. Windows has no such signals; its console events stand for them: Ctrl+C and Ctrl+Break
// for SignalInterrupt, the console window closed and a logoff for SignalHangUp, a shutdown for
// SignalTerminate.
inline constexpr int SignalHangUp = 1;
inline constexpr int SignalInterrupt = 2;
inline constexpr int SignalTerminate = 15;

// The reading end of the wake-up, for an event loop to watch: a socket that becomes readable when a
// termination signal came. A signal handler may do no more than write to it. Made once for the program,
// on the first call; -1 when it cannot be made.
std::intptr_t SignalWakeUp();

// The numbers of the signals that came, in the order they came; call once the wake-up is readable.
std::vector<int> TakeSignals();

// SIGTERM, SIGINT and SIGHUP (on Windows the console events above) caught for as long as it lives, each
// written to the wake-up; afterwards the handlers from before it are back, so that a program past its
// event loop ends on them as it would have.
class SignalCatch {
public:
    SignalCatch();
    ~SignalCatch();
    SignalCatch(const SignalCatch&) = delete;
    SignalCatch& operator=(const SignalCatch&) = delete;

    // False when the system refused the handler: the signals do what they did before.
    bool catching() const;

private:
    struct Earlier;
    std::unique_ptr<Earlier> earlier_;
};

} // namespace Platform
