/*
 * Copies each libFuzzer input into a QByteArray for the FTP receive checks; AbortOnFindings takes
 * the result.
 */
#include "FtpReceiveChecks.h"
#include "FuzzVerdict.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return AbortOnFindings(
        FtpReceiveFindings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
}
