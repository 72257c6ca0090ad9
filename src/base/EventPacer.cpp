/*
 * Spaces event passes by a timer restarted after each pass, so a pass's own duration does not
 * count towards the interval.
 */
#include "base/EventPacer.h"

#include "base/EventPass.h"

EventPacer::EventPacer()
{
    sinceLastPass_.start();
}

void EventPacer::step()
{
    if (sinceLastPass_.elapsed() < IntervalMs)
        return;
    EventPass::Run();
    sinceLastPass_.start();
}
