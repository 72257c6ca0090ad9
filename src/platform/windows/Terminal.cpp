#include "platform/Terminal.h"

#include <io.h>
#include <windows.h>

namespace Platform {

bool IsTerminal(int descriptor)
{
    // Not _isatty: it also says yes for the null device and for any other character device.
    const auto handle = HANDLE(_get_osfhandle(descriptor));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

} // namespace Platform
