#pragma once

#include <QString>

#include <zip.h>

#include <cstdint>
#include <functional>
#include <vector>

// What is done with an entry's bytes while it is read; each may end the read with its reason.
struct ZipEntryUse {
    // Once the entry has opened, before its first byte.
    std::function<QString()> opened;
    // Every block, in order, once it is known to stay within the declared size.
    std::function<QString(const char* data, std::uint64_t size)> block;
};

// Reads one entry of the archive to its end in blocks of the buffer's size and judges it: whole when it
// opens, reads without error (reading on to the end is what makes libzip compare its CRC) and holds
// exactly the declared size, never a byte more. The empty text when it is whole, else why not. verify
// and the unpacking of a restore both judge an entry here, so they never disagree on what is whole.
QString ReadZipEntry(zip_t* archive, std::uint64_t index, std::uint64_t declaredSize,
                     std::vector<char>& buffer, const ZipEntryUse& use = {});
