#pragma once

#include <QString>

// Whether a file looks like an image a save wrote: every such image starts with the partition
// stream's header marker and ends with its trailer marker.
namespace ImageMarkers {

enum class Check { Marked, Unmarked, Unreadable };

// Reads only the first and the last bytes, so any size is checked at once.
Check CheckFile(const QString& path);

} // namespace ImageMarkers
