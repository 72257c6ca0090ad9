/*
 * Turns a Windows error code into message text, or into "error" and the number when the system has
 * no message for it.
 */
#include "platform/SystemError.h"

#include <windows.h>

namespace Platform {

std::string SystemErrorText(int error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length ? std::string(text, length) : "error " + std::to_string(error);
    // The system allocated this buffer; after a failed call the pointer is still null, which
    // LocalFree accepts.
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

} // namespace Platform
