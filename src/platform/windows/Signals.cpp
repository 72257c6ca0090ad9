#include "platform/Signals.h"
#include "platform/windows/Winsock.h"

#include <winsock2.h>

#include <windows.h>

namespace Platform {

namespace {

// The wake-up is a connected pair of loopback sockets, so that an event loop that watches sockets
// (Qt's on Windows watches nothing else) sees it. [0] is written by the handler, [1] is read.
SOCKET signalPair[2] = {INVALID_SOCKET, INVALID_SOCKET};

bool MakeSignalPair()
{
    StartWinsock();
    SOCKET reader = INVALID_SOCKET;
    SOCKET writer = INVALID_SOCKET;
    if (!MakeWakePair(reader, writer))
        return false;
    // One byte for each event, sent at once.
    const BOOL noDelay = TRUE;
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    signalPair[0] = writer;
    signalPair[1] = reader;
    return true;
}

int SignalOfEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return SignalInterrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
        return SignalHangUp;
    case CTRL_SHUTDOWN_EVENT:
        return SignalTerminate;
    default:
        return 0;
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    const int number = SignalOfEvent(event);
    if (number == 0)
        return FALSE;
    const char byte = char(number);
    send(signalPair[0], &byte, 1, 0);
    // After these Windows ends the program as soon as the handler returns; waiting here gives the event
    // loop the time Windows grants (a few seconds) to end the program as it would on its own.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

std::intptr_t SignalWakeUp()
{
    if (signalPair[1] == INVALID_SOCKET && !MakeSignalPair())
        return -1;
    return std::intptr_t(signalPair[1]);
}

std::vector<int> TakeSignals()
{
    char bytes[16];
    const int taken = recv(signalPair[1], bytes, sizeof bytes, 0);
    std::vector<int> numbers;
    for (int k = 0; k < taken; ++k)
        numbers.push_back(int(bytes[k]));
    return numbers;
}

// Windows keeps a list of console handlers: removing this one brings back those from before it.
struct SignalCatch::Earlier {
    bool added = false;
};

SignalCatch::SignalCatch()
    : earlier_(std::make_unique<Earlier>())
{
    earlier_->added = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

SignalCatch::~SignalCatch()
{
    if (earlier_->added)
        SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool SignalCatch::catching() const
{
    return earlier_->added;
}

} // namespace Platform
