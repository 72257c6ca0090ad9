/*
 * Gives the window its turn during long work, counting the interval from the end of each pass.
 */
#include "connection/EventPacing.h"

#include <QCoreApplication>

EventPacing::EventPacing()
{
    sinceEvents_.start();
}

void EventPacing::step()
{
    if (sinceEvents_.elapsed() < IntervalMs)
        return;
    QCoreApplication::processEvents();
    sinceEvents_.restart();
}
