#include "base/EventPass.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

namespace {

// The handlers of this thread, oldest first. They need not go in the order they came: each leaves
// its own place.
thread_local std::vector<EventPass::Handler*> handlers;

} // namespace

void EventPass::ProcessEvents(EventWait wait)
{
    QCoreApplication::processEvents(wait == EventWait::ForMore ? QEventLoop::WaitForMoreEvents
                                                               : QEventLoop::AllEvents);
}

void EventPass::Run(EventWait wait)
{
    if (handlers.empty())
        ProcessEvents(wait);
    else
        handlers.back()->pass_(wait);
}

EventPass::Handler::Handler(std::function<void(EventWait)> pass)
    : pass_(std::move(pass))
{
    handlers.push_back(this);
}

EventPass::Handler::~Handler()
{
    handlers.erase(std::remove(handlers.begin(), handlers.end(), this), handlers.end());
}
