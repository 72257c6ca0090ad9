/*
 * Asks isatty about the descriptor; one that is not open counts as no terminal.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace Platform {

static_assert(StandardInput == STDIN_FILENO && StandardError == STDERR_FILENO);

bool IsTerminal(int descriptor)
{
    return ::isatty(descriptor) == 1;
}

} // namespace Platform
