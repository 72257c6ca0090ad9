/*
 * Pulls one ZIP entry through the caller's buffer, handing each block to the optional hooks, and
 * stops with a text at the first failure of libzip, a hook or the byte count.
 */
#include "image/ZipEntryRead.h"

#include <memory>

namespace {

struct CloseEntry {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

} // namespace

QString ReadZipEntry(zip_t* archive, std::uint64_t index, std::uint64_t declaredSize,
                     std::vector<char>& buffer, const ZipEntryUse& use)
{
    const std::unique_ptr<zip_file_t, CloseEntry> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return QString::fromLocal8Bit(zip_strerror(archive));
    if (use.opened) {
        if (QString failure = use.opened(); !failure.isEmpty())
            return failure;
    }
    // Stays at or below declaredSize, so the subtraction in the loop cannot wrap: with 10 declared
    // and 8 done, a read of 3 exceeds the 2 left and fails.
    std::uint64_t done = 0;
    for (;;) {
        const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (read < 0)
            return QString::fromLocal8Bit(zip_file_strerror(entry.get()));
        if (read == 0)
            break;
        // The declared sizes are what the free disk was checked against: no entry may take more.
        if (std::uint64_t(read) > declaredSize - done)
            return QStringLiteral("more data than the declared %1 bytes").arg(declaredSize);
        if (use.block) {
            if (QString failure = use.block(buffer.data(), std::uint64_t(read)); !failure.isEmpty())
                return failure;
        }
        done += std::uint64_t(read);
    }
    // Only a short entry can fail here, say 7 bytes of 10.
    if (done != declaredSize)
        return QStringLiteral("%1 bytes instead of the declared %2").arg(done).arg(declaredSize);
    return {};
}
