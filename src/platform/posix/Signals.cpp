/*
 * Turns termination signals into bytes on a socket pair: the handler writes the number at one end,
 * and TakeSignals reads it at the other, which the event loop watches. SignalWakeUp has to make
 * the pair before a SignalCatch exists, or a caught signal has nowhere to go.
 */
#include "platform/Signals.h"

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

static_assert(SignalHangUp == SIGHUP && SignalInterrupt == SIGINT && SignalTerminate == SIGTERM);

namespace {

constexpr std::array<int, 3> Handled{SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int number)
{
    // The handled numbers, 1, 2 and 15, fit in a char, so one byte carries one signal.
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

std::intptr_t SignalWakeUp()
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return -1;
    return signalPipe[1];
}

std::vector<int> TakeSignals()
{
    // One call takes up to 16 signals; further ones stay in the socket and keep it readable. With
    // none there, the read waits.
    char bytes[16];
    const ssize_t taken = ::read(signalPipe[1], bytes, sizeof bytes);
    std::vector<int> numbers;
    for (ssize_t k = 0; k < taken; ++k)
        numbers.push_back(int(bytes[k]));
    return numbers;
}

struct SignalCatch::Earlier {
    std::array<struct sigaction, Handled.size()> actions{};
};

SignalCatch::SignalCatch()
{
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls, such as read, carry on instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    earlier_ = std::make_unique<Earlier>();
    // Each call also saves the action in force until now, which the destructor puts back.
    for (size_t k = 0; k < Handled.size(); ++k)
        sigaction(Handled[k], &action, &earlier_->actions[k]);
}

SignalCatch::~SignalCatch()
{
    for (size_t k = 0; k < Handled.size(); ++k)
        sigaction(Handled[k], &earlier_->actions[k], nullptr);
}

bool SignalCatch::catching() const
{
    return true;
}

} // namespace Platform
