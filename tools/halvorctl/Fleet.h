#pragma once

#include <QStringList>

// "halvorctl fleet save|restore ...": many devices at once, each in a process of its own ("halvorctl
// fleet-device") with its own session, and a report of them all. Returns the program's exit status.
int RunFleet(const QStringList& arguments);
