#include "base/TerminationSignals.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> Handled{SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

struct TerminationSignals::Earlier {
    std::array<struct sigaction, Handled.size()> actions{};
};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        const ssize_t taken = ::read(signalPipe[1], bytes, sizeof bytes);
        for (ssize_t k = 0; k < taken; ++k)
            emit received(int(bytes[k]));
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    earlier_ = std::make_unique<Earlier>();
    for (size_t k = 0; k < Handled.size(); ++k)
        sigaction(Handled[k], &action, &earlier_->actions[k]);
}

TerminationSignals::~TerminationSignals()
{
    if (!earlier_)
        return;
    for (size_t k = 0; k < Handled.size(); ++k)
        sigaction(Handled[k], &earlier_->actions[k], nullptr);
}

#else

struct TerminationSignals::Earlier {};

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
}

TerminationSignals::~TerminationSignals() = default;

#endif
