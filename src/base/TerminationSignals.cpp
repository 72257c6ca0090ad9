/*
 * Watches the platform's wake-up descriptor in the event loop and emits received() for each signal
 * number taken from it. Without a descriptor no signal is caught.
 */
#include "base/TerminationSignals.h"

#include "platform/Signals.h"

#include <QSocketNotifier>

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    const qintptr wakeUp = Platform::SignalWakeUp();
    if (wakeUp < 0)
        return;
    auto* notifier = new QSocketNotifier(wakeUp, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        for (const int number : Platform::TakeSignals())
            emit received(number);
    });
    // Catching starts last, when the notifier is already connected.
    catching_ = std::make_unique<Platform::SignalCatch>();
}

TerminationSignals::~TerminationSignals() = default;
