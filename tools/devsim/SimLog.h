#pragma once

#include <QString>

// One line on stderr, flushed at once so a test that fails can show what the simulator saw.
void simLog(const QString& line);
