#pragma once

#include <QStringList>

// "halvorctl fleet save|restore ...": many devices at once, each on a thread of its own with its own
// session, and a report of them all. Returns the program's exit status.
int RunFleet(const QStringList& arguments);
