#include "FuzzVerdict.h"
#include "ZipReaderChecks.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One scratch folder for the whole run; every input leaves it empty again.
    static const QTemporaryDir scratch;
    if (!scratch.isValid())
        std::abort();
    return AbortOnFindings(
        ZipReaderFindings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), scratch.path()));
}
