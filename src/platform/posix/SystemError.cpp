/*
 * Copies the text strerror has for the number.
 */
#include "platform/SystemError.h"

#include <cstring>

namespace Platform {

std::string SystemErrorText(int error)
{
    return std::strerror(error);
}

} // namespace Platform
