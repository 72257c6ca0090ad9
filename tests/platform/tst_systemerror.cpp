/*
 * Checks that the text for ENOENT is not empty and holds something besides digits and blanks.
 */
#include "platform/SystemError.h"

#include <doctest/doctest.h>

#include <cerrno>

TEST_CASE("a system error's text is the system's own, not a number")
{
    const std::string text = Platform::SystemErrorText(ENOENT);
    CHECK_FALSE(text.empty());
    CHECK(text.find_first_not_of("0123456789 ") != std::string::npos);
}
