#pragma once

#include <string>

namespace Platform {

// The system's own text for an error number of its last call (errno, or GetLastError on Windows).
std::string SystemErrorText(int error);

} // namespace Platform
