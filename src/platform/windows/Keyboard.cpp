#include "platform/Keyboard.h"

#include <windows.h>

namespace Platform {

std::optional<bool> IsLockKeyOn(LockKey key)
{
    const int virtualKey = key == LockKey::Caps ? VK_CAPITAL : key == LockKey::Num ? VK_NUMLOCK : VK_SCROLL;
    // The low bit is the key's toggle state.
    return (GetKeyState(virtualKey) & 1) != 0;
}

} // namespace Platform
