#pragma once

namespace Platform {

// The standard streams by their descriptors, the same in every system's C library.
inline constexpr int StandardInput = 0;
inline constexpr int StandardError = 2;

// Whether the descriptor is a terminal a person reads and types at (on Windows a console), not a file,
// a pipe or the null device.
bool IsTerminal(int descriptor);

} // namespace Platform
