/*
 * Handles window events during long work, spacing the passes from the end of the last one.
 */
#include "connection/EventPacer.h"

#include <QCoreApplication>

EventPacer::EventPacer()
{
    sinceLastPass_.start();
}

void EventPacer::step()
{
    if (sinceLastPass_.elapsed() < IntervalMs)
        return;
    QCoreApplication::processEvents();
    sinceLastPass_.start();
}
