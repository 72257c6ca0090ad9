// Termination signals (on Windows the console's events) seen through the wake-up an event loop watches,
// each once and with its number, for as long as they are caught; afterwards the handlers from before.

#include "platform/Signals.h"

#include <doctest/doctest.h>

#include <csignal>
#ifdef _WIN32
#include <winsock2.h>

#include <windows.h>
#else
#include <poll.h>
#endif

namespace {

constexpr int WaitMs = 5000;

// Whether the wake-up is readable within ms.
bool Readable(std::intptr_t wakeUp, int ms)
{
#ifdef _WIN32
    WSAPOLLFD watched = {SOCKET(wakeUp), POLLRDNORM, 0};
    return WSAPoll(&watched, 1, ms) == 1;
#else
    pollfd watched = {int(wakeUp), POLLIN, 0};
    return ::poll(&watched, 1, ms) == 1;
#endif
}

#ifdef _WIN32
volatile LONG earlierCalls = 0;

BOOL WINAPI EarlierHandler(DWORD)
{
    InterlockedIncrement(&earlierCalls);
    return TRUE;
}

// Ctrl+Break to the program's console (Ctrl+C may be turned off for a process); false without one.
bool Raise()
{
    return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) != 0;
}

constexpr int Raised = Platform::SignalInterrupt;
#else
volatile std::sig_atomic_t earlierCalls = 0;

void EarlierHandler(int)
{
    earlierCalls = earlierCalls + 1;
}

bool Raise()
{
    return std::raise(SIGHUP) == 0;
}

constexpr int Raised = Platform::SignalHangUp;
#endif

// An earlier handler of the test's own, there for the whole case.
struct EarlierHandlerIn {
    EarlierHandlerIn()
    {
        earlierCalls = 0;
#ifdef _WIN32
        SetConsoleCtrlHandler(EarlierHandler, TRUE);
#else
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            std::signal(number, EarlierHandler);
#endif
    }
    ~EarlierHandlerIn()
    {
#ifdef _WIN32
        SetConsoleCtrlHandler(EarlierHandler, FALSE);
#else
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            std::signal(number, SIG_DFL);
#endif
    }
};

} // namespace

TEST_CASE("a signal raised comes through the wake-up once, with its number")
{
    const std::intptr_t wakeUp = Platform::SignalWakeUp();
    REQUIRE(wakeUp != -1);
    CHECK(Platform::SignalWakeUp() == wakeUp);
    const EarlierHandlerIn earlier;
    const Platform::SignalCatch catching;
    REQUIRE(catching.catching());
    if (!Raise()) {
        MESSAGE("skipped: the program has no console to send Ctrl+Break to, as under wine from a pipe");
        return;
    }
    REQUIRE(Readable(wakeUp, WaitMs));
    CHECK(Platform::TakeSignals() == std::vector<int>{Raised});
    CHECK_FALSE(Readable(wakeUp, 0));
    CHECK(int(earlierCalls) == 0);
}

TEST_CASE("after the catch the handlers from before it take the signals again")
{
    const std::intptr_t wakeUp = Platform::SignalWakeUp();
    REQUIRE(wakeUp != -1);
    const EarlierHandlerIn earlier;
    {
        const Platform::SignalCatch catching;
        REQUIRE(catching.catching());
    }
    if (!Raise()) {
        MESSAGE("skipped: the program has no console to send Ctrl+Break to, as under wine from a pipe");
        return;
    }
    for (int waited = 0; earlierCalls == 0 && waited < WaitMs; waited += 10)
        Readable(wakeUp, 10);
    CHECK(int(earlierCalls) == 1);
    CHECK_FALSE(Readable(wakeUp, 0));
}
