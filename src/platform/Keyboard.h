#pragma once

#include <optional>

namespace Platform {

enum class LockKey { Caps, Num, Scroll };

// Whether a lock key is on, where the system keeps the state for every program (Windows); nothing
// where it does not: on X11 the window asks the display server through Qt.
std::optional<bool> IsLockKeyOn(LockKey key);

} // namespace Platform
