/*
 * Gives nothing for whichever key is asked about.
 */
#include "platform/Keyboard.h"

namespace Platform {

std::optional<bool> IsLockKeyOn(LockKey)
{
    return std::nullopt;
}

} // namespace Platform
