/*
 * Carries out the file calls on POSIX descriptors, with errno as the error code. Functions that
 * return a descriptor or a count go through Failed, which stores errno and gives -1; those that
 * return a code give errno itself. The opens here set O_CLOEXEC, so that a program started later
 * does not inherit the descriptor. OpenForReading without links and OpenForAppending check the
 * file through the descriptor they already hold, so the name cannot come to mean another file
 * between check and use.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// fchmod ignores the umask, unlike open, so CreateFileBeside has to apply it itself: with a umask
// of 022, 0666 & ~022 is 0644.
mode_t CurrentUmask()
{
    // The umask can only be read by setting it, so it is zero until the next line puts it back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

int Failed(int* error)
{
    if (error)
        *error = errno;
    return -1;
}

// Flushes and closes a descriptor just opened for it.
int FlushAndClose(int descriptor)
{
    // The open was made as this call's argument, so errno still holds its error.
    if (descriptor < 0)
        return errno;
    const int failure = FlushDescriptor(descriptor);
    ::close(descriptor);
    return failure;
}

} // namespace

bool IsMissing(int error)
{
    return error == ENOENT;
}

bool AlreadyExists(int error)
{
    return error == EEXIST;
}

int CreateNewFile(const std::string& path, int* error)
{
    // O_EXCL makes the check and the creation one step, and it fails with EEXIST on a link even
    // when the link points nowhere.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return descriptor >= 0 ? descriptor : Failed(error);
}

int CreateFileBeside(const std::string& path, std::string* name, int* error)
{
    // mkostemp overwrites the six X in place, so it needs a string of its own. The new file lands
    // in path's folder and so on the same file system, without which a rename onto path would
    // fail.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0)
        return Failed(error);
    // mkostemp makes the file for its owner alone.
    ::fchmod(descriptor, 0666 & ~CurrentUmask());
    *name = temporary;
    return descriptor;
}

int OpenFile(const std::string& path, Access access, bool truncate, int* error)
{
    int flags = O_CLOEXEC;
    // Only writing adds O_CREAT, so reading a missing file fails with ENOENT.
    if (access != Access::Read)
        flags |= (access == Access::ReadWrite ? O_RDWR : O_WRONLY) | O_CREAT;
    else
        flags |= O_RDONLY;
    if (truncate)
        flags |= O_TRUNC;
    const int descriptor = ::open(path.c_str(), flags, 0666);
    return descriptor >= 0 ? descriptor : Failed(error);
}

OpenedFile OpenForReading(const std::string& path, bool followLinks)
{
    OpenedFile file;
    // O_NOFOLLOW concerns the last part of the path only; links among the folders before it are
    // still followed.
    const int flags = O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW | O_NONBLOCK);
    const int descriptor = ::open(path.c_str(), flags);
    if (descriptor < 0) {
        file.error = errno;
        // O_NOFOLLOW reports a link as ELOOP. When links are followed the same code means a chain
        // too long to resolve, which is a plain failure.
        file.refusal = !followLinks && file.error == ELOOP ? Refusal::Link : Refusal::Failed;
        return file;
    }
    // With links followed, whatever was opened is handed over unchecked and size stays -1.
    if (followLinks) {
        file.descriptor = descriptor;
        return file;
    }
    const auto refuse = [&](Refusal refusal) {
        // errno is read before close can change it. For NotRegular no call has failed, so the
        // error is 0.
        file.error = refusal == Refusal::Failed ? errno : 0;
        file.refusal = refusal;
        ::close(descriptor);
        return file;
    };
    struct stat info;
    if (::fstat(descriptor, &info) != 0)
        return refuse(Refusal::Failed);
    if (!S_ISREG(info.st_mode))
        return refuse(Refusal::NotRegular);
    // A regular file's reads wait for the disk, not for a writer; the flag only kept the open from waiting.
    const int status = ::fcntl(descriptor, F_GETFL);
    if (status < 0 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0)
        return refuse(Refusal::Failed);
    file.descriptor = descriptor;
    file.size = info.st_size;
    return file;
}

OpenedFile OpenForAppending(const std::string& path)
{
    OpenedFile file;
    // With O_NONBLOCK a FIFO that nobody reads fails to open (ENXIO) and ends as Failed; one with
    // a reader opens and is turned down by the check below.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        file.error = errno;
        file.refusal = file.error == ELOOP ? Refusal::Link : Refusal::Failed;
        return file;
    }
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        file.refusal = Refusal::NotRegular;
        return file;
    }
    file.descriptor = descriptor;
    return file;
}

long long ReadAt(int descriptor, char* data, long long size, long long offset, int* error)
{
    ssize_t count;
    // A signal that comes before any byte was read ends the call with EINTR, so it is made again.
    // A short count goes to the caller as it is, 0 being the end of the file.
    do
        count = ::pread(descriptor, data, size_t(size), off_t(offset));
    while (count < 0 && errno == EINTR);
    return count >= 0 ? count : Failed(error);
}

bool IsUnseekable(int error)
{
    return error == ESPIPE;
}

long long ReadSome(int descriptor, char* data, long long size, int* error)
{
    ssize_t count;
    do
        count = ::read(descriptor, data, size_t(size));
    while (count < 0 && errno == EINTR);
    return count >= 0 ? count : Failed(error);
}

long long SeekToEnd(int descriptor, int* error)
{
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    return end >= 0 ? end : Failed(error);
}

bool WriteAll(int descriptor, const char* data, long long size, int* error)
{
    // write may take only a part: with size 10 and a first count of 4, the next call starts at
    // data + 4 and asks for 6. A size of 0 succeeds without a call.
    for (long long written = 0; written < size;) {
        const ssize_t count = ::write(descriptor, data + written, size_t(size - written));
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 is a failure too, as trying again might never end.
        if (count <= 0) {
            Failed(error);
            return false;
        }
        written += count;
    }
    return true;
}

int CloseFile(int descriptor)
{
    return ::close(descriptor) == 0 ? 0 : errno;
}

bool AppendToFile(const std::string& path, const char* data, long long size)
{
    // O_APPEND puts each write at the current end in one step, so the bytes of other writers are
    // not overwritten.
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    const bool written = WriteAll(file, data, size, nullptr);
    ::close(file);
    return written;
}

int FlushDescriptor(int descriptor)
{
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

int FlushFile(const std::string& path)
{
    return FlushAndClose(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

int FlushFolder(const std::string& path)
{
    // O_DIRECTORY makes the open fail when the name is not a folder.
    return FlushAndClose(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int RenameNoReplace(const std::string& from, const std::string& to, bool* taken)
{
    *taken = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST) {
        *taken = true;
        return EEXIST;
    }
    // Only the two codes that mean the rename flag is not supported lead to the fallback; another
    // error is final. In the fallback both names stand for the file until the old one is removed.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a new hard link never replaces anything either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        *taken = errno == EEXIST;
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

int RenameReplacing(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

EntryKind KindOfEntry(const std::string& path, int* error)
{
    struct stat info {};
    // lstat looks at the link itself, so a link comes out as Other, even one to a regular file.
    if (::lstat(path.c_str(), &info) != 0) {
        Failed(error);
        return EntryKind::Absent;
    }
    return S_ISREG(info.st_mode)   ? EntryKind::Regular
           : S_ISDIR(info.st_mode) ? EntryKind::Folder
                                   : EntryKind::Other;
}

bool IsOwnedBySystem(const std::string& path)
{
    struct stat status = {};
    // stat follows links, so the owner of the target counts. A path that cannot be examined gives
    // false.
    return ::stat(path.c_str(), &status) == 0 && status.st_uid == 0;
}

bool IsWritableFolder(const std::string& path)
{
    // access judges by the real user and group ids, not the effective ones.
    return ::access(path.c_str(), W_OK) == 0;
}

} // namespace Platform
