/*
 * Runs each libFuzzer input through the FTP listing checks and hands their findings to
 * AbortOnFindings.
 */
#include "FtpListingChecks.h"
#include "FuzzVerdict.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return AbortOnFindings(
        FtpListingFindings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
}
