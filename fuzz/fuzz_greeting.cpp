/*
 * Treats each libFuzzer input as one first chunk for GreetingFindings and passes the findings to
 * AbortOnFindings.
 */
#include "FuzzVerdict.h"
#include "GreetingChecks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return AbortOnFindings(
        GreetingFindings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
}
