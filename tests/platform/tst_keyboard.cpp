/*
 * Expects a known state, on or off, for three lock keys on Windows and an empty optional on other
 * systems.
 */
#include "platform/Keyboard.h"

#include <doctest/doctest.h>

TEST_CASE("a lock key's state is known where the system keeps it for every program")
{
#ifdef _WIN32
    const bool known = true;
#else
    const bool known = false;
#endif
    for (const Platform::LockKey key :
         {Platform::LockKey::Caps, Platform::LockKey::Num, Platform::LockKey::Scroll})
        CHECK(Platform::IsLockKeyOn(key).has_value() == known);
}
