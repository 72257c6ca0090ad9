#pragma once

#include <QString>

// Moves a file or a folder into the desktop's recycle bin, where the user can restore it. False when it
// is not there afterwards.
bool MoveToRecycleBin(const QString& path);
