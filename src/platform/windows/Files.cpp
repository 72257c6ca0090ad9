/*
 * Carries out the file calls through the Win32 API, with Wide turning each UTF-8 path into the
 * name Windows takes. Create opens a handle, and Descriptor wraps it in a C run-time descriptor
 * that owns it from then on; HandleOf goes back to the handle for reading, writing and flushing.
 * Functions that need a file only for themselves, such as AppendToFile and FlushFile, keep the
 * bare handle and close it. Error codes have to be fetched before another system call replaces
 * them, which is why they are taken ahead of CloseHandle.
 */
#include "platform/Files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>

// Windows gives every guarantee of the seam but one: a folder's entries can only be flushed through a
// handle to the folder opened for writing, which needs rights a user seldom has (FlushFileBuffers on a
// folder). Where it is refused, FlushFolder does nothing more: NTFS logs a new name or a rename in its
// journal before it reports the call done. The codes are GetLastError's.
namespace Platform {

namespace {

// FILE_SHARE_DELETE lets others rename or remove a file while it is open here, as POSIX does.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring Wide(const std::string& path)
{
    // The first call only counts, the second fills the string: the two UTF-8 bytes of é give one
    // wide character. The length is passed, so no closing zero is counted; the string adds its
    // own. An empty path gives an empty name.
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), size);
    return wide;
}

HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

int LastCode()
{
    // Callers take 0 for success, so a failure that left no code becomes ERROR_GEN_FAILURE.
    const DWORD code = GetLastError();
    return code != 0 ? int(code) : int(ERROR_GEN_FAILURE);
}

int Failed(int* error)
{
    if (error)
        *error = LastCode();
    return -1;
}

// A C run-time descriptor over the handle, which closes the handle with it.
int Descriptor(HANDLE handle, int flags, int* error)
{
    // Takes the result of Create directly, so that a failed open is reported with the code it has
    // just left.
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(error);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor < 0) {
        // No descriptor took the handle over, so it would stay open for good. The run-time reports
        // in errno and not through GetLastError, hence the fixed code.
        CloseHandle(handle);
        if (error)
            *error = int(ERROR_TOO_MANY_OPEN_FILES);
    }
    return descriptor;
}

HANDLE Create(const std::string& path, DWORD access, DWORD disposition, DWORD flags)
{
    // Without security attributes the handle is not inherited by child processes.
    return CreateFileW(Wide(path).c_str(), access, ShareAll, nullptr, disposition, flags, nullptr);
}

bool IsRefusedFlush(DWORD code)
{
    // FlushFolder takes these codes as done; others, such as that of a missing folder, remain
    // failures.
    return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION || code == ERROR_INVALID_PARAMETER;
}

} // namespace

bool IsMissing(int error)
{
    // The second code comes when a folder on the way to the name is missing.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool AlreadyExists(int error)
{
    // CreateFileW reports a taken name with the first code, MoveFileExW with the second.
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

int CreateNewFile(const std::string& path, int* error)
{
    // CREATE_NEW fails on any name that exists, a link too; the flag keeps a link from being followed.
    return Descriptor(
        Create(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT), 0,
        error);
}

int CreateFileBeside(const std::string& path, std::string* name, int* error)
{
    // Shared by all threads, so that calls within the same clock tick try different names.
    static std::atomic<unsigned> counter{0};
    // The shift binds tighter than ^: process id 1 and tick count 5 give 1048576 ^ 5 = 1048581, so
    // with the counter at 0 the path a.txt leads to a.txt.1048581.
    const unsigned long long seed = GetTickCount64() ^ (unsigned long long)(GetCurrentProcessId()) << 20;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = path + "." + std::to_string(seed + counter.fetch_add(1));
        int code = 0;
        // CreateNewFile refuses a name in use, so a number that was already taken costs one more
        // attempt and harms no file.
        const int descriptor = CreateNewFile(candidate, &code);
        if (descriptor >= 0) {
            *name = candidate;
            return descriptor;
        }
        if (error)
            *error = code;
        // Only a taken name is worth another number; a missing folder or a refused right would
        // fail the same way each time. After 100 taken names *error holds the code of the last.
        if (!AlreadyExists(code))
            return -1;
    }
    return -1;
}

int OpenFile(const std::string& path, Access access, bool truncate, int* error)
{
    const DWORD rights = access == Access::Read    ? GENERIC_READ
                         : access == Access::Write ? GENERIC_WRITE
                                                   : GENERIC_READ | GENERIC_WRITE;
    // Reading needs a file that is there. Writing creates a missing one, where OPEN_ALWAYS keeps
    // what an existing file holds and CREATE_ALWAYS empties it.
    const DWORD disposition = access == Access::Read ? (truncate ? TRUNCATE_EXISTING : OPEN_EXISTING)
                              : truncate             ? CREATE_ALWAYS
                                                     : OPEN_ALWAYS;
    return Descriptor(Create(path, rights, disposition, FILE_ATTRIBUTE_NORMAL),
                      access == Access::Read ? _O_RDONLY : 0, error);
}

OpenedFile OpenForReading(const std::string& path, bool followLinks)
{
    OpenedFile file;
    // With FILE_FLAG_OPEN_REPARSE_POINT a link is opened itself instead of its target. The open
    // then succeeds, and the attributes below have to show that it is a link.
    const HANDLE handle = Create(path, GENERIC_READ, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = LastCode();
        file.refusal = Refusal::Failed;
        return file;
    }
    if (!followLinks) {
        const auto refuse = [&](Refusal refusal) {
            file.error = refusal == Refusal::Failed ? LastCode() : 0;
            file.refusal = refusal;
            CloseHandle(handle);
            return file;
        };
        // Pipes and consoles end here, before the query below, which is meant for files on a disk.
        if (GetFileType(handle) != FILE_TYPE_DISK)
            return refuse(Refusal::NotRegular);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info))
            return refuse(Refusal::Failed);
        // Tested before the folder attribute, because a link to a folder carries both and is to be
        // reported as Link.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return refuse(Refusal::Link);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return refuse(Refusal::NotRegular);
        // The cast comes before the shift, as the high half has only 32 bits: high 1 and low 5
        // give 4294967301.
        file.size = (long long)(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    }
    // The descriptor owns the handle from here on. If it cannot be made, Descriptor has closed the
    // handle already.
    file.descriptor = Descriptor(handle, _O_RDONLY, &file.error);
    if (file.descriptor < 0)
        file.refusal = Refusal::Failed;
    return file;
}

OpenedFile OpenForAppending(const std::string& path)
{
    OpenedFile file;
    // With FILE_APPEND_DATA and no general right to write, the system puts each write at the end
    // of the file, wherever the position stands.
    const HANDLE handle =
        Create(path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = LastCode();
        file.refusal = Refusal::Failed;
        return file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // info starts as zeros, so when the handle is no disk file or the query fails, the attributes
    // read as 0 and the refusal is NotRegular.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        file.refusal =
            info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? Refusal::Link : Refusal::NotRegular;
        CloseHandle(handle);
        return file;
    }
    file.descriptor = Descriptor(handle, _O_APPEND, &file.error);
    if (file.descriptor < 0)
        file.refusal = Refusal::Failed;
    return file;
}

long long ReadAt(int descriptor, char* data, long long size, long long offset, int* error)
{
    const HANDLE handle = HandleOf(descriptor);
    // A pipe has no offsets and would give up its next bytes instead. It is turned down before a
    // byte is taken, with the code IsUnseekable looks for.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        SetLastError(ERROR_SEEK_ON_DEVICE);
        return Failed(error);
    }
    OVERLAPPED at{};
    // The offset travels in two halves of 32 bits: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD count = 0;
    // ReadFile counts in 32 bits, so one call asks for 1 GiB at most; a caller that wants more
    // gets a short count and has to call again.
    const DWORD wanted = DWORD(size > 0x40000000 ? 0x40000000 : size);
    // A read that starts at the end of the file fails with ERROR_HANDLE_EOF. It is returned as a
    // count of 0, the way pread tells the end.
    if (!ReadFile(handle, data, wanted, &count, &at) && GetLastError() != ERROR_HANDLE_EOF)
        return Failed(error);
    return count;
}

bool IsUnseekable(int error)
{
    return error == ERROR_SEEK_ON_DEVICE;
}

long long ReadSome(int descriptor, char* data, long long size, int* error)
{
    DWORD count = 0;
    const DWORD wanted = DWORD(size > 0x40000000 ? 0x40000000 : size);
    // ERROR_BROKEN_PIPE says that the writing side has closed. The count is 0 then, which callers
    // take as the end of the data.
    if (!ReadFile(HandleOf(descriptor), data, wanted, &count, nullptr) &&
        GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_HANDLE_EOF)
        return Failed(error);
    return count;
}

long long SeekToEnd(int descriptor, int* error)
{
    LARGE_INTEGER end{};
    // The empty LARGE_INTEGER is a distance of 0 from the end, so the new position equals the
    // size.
    if (!SetFilePointerEx(HandleOf(descriptor), LARGE_INTEGER{}, &end, FILE_END))
        return Failed(error);
    return end.QuadPart;
}

namespace {

// Writes every byte, in pieces of at most 1 GiB (WriteFile counts in 32 bits); false with the
// system's error left for GetLastError.
bool WriteWhole(HANDLE handle, const char* data, long long size)
{
    // 2.5 GiB takes at least three calls, of 1, 1 and 0.5 GiB; after a shorter write the next one
    // starts where it stopped. A size of 0 succeeds without a call.
    for (long long written = 0; written < size;) {
        DWORD count = 0;
        const long long rest = size - written;
        // A call that succeeds but writes nothing ends the loop as well, which otherwise might
        // never finish.
        if (!WriteFile(handle, data + written, DWORD(rest > 0x40000000 ? 0x40000000 : rest), &count,
                       nullptr) ||
            count == 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace

bool WriteAll(int descriptor, const char* data, long long size, int* error)
{
    if (WriteWhole(HandleOf(descriptor), data, size))
        return true;
    // Nothing may come between the failed write and this line, since Failed asks GetLastError for
    // the code.
    Failed(error);
    return false;
}

int CloseFile(int descriptor)
{
    // _close reports in errno, whose values are not those of GetLastError, so callers get a fixed
    // system code. The handle beneath is closed with the descriptor.
    return _close(descriptor) == 0 ? 0 : int(ERROR_INVALID_HANDLE);
}

bool AppendToFile(const std::string& path, const char* data, long long size)
{
    // Unlike OpenForAppending this follows a link at the name and does not check what kind of file
    // it opened.
    const HANDLE handle = Create(path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool written = WriteWhole(handle, data, size);
    CloseHandle(handle);
    return written;
}

int FlushDescriptor(int descriptor)
{
    return FlushFileBuffers(HandleOf(descriptor)) ? 0 : LastCode();
}

int FlushFile(const std::string& path)
{
    // FlushFileBuffers needs a handle that may write.
    const HANDLE handle = Create(path, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE)
        return LastCode();
    const int failure = FlushFileBuffers(handle) ? 0 : LastCode();
    CloseHandle(handle);
    return failure;
}

int FlushFolder(const std::string& path)
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE handle =
        Create(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE)
        return IsRefusedFlush(GetLastError()) ? 0 : LastCode();
    // The refusal can also come from the flush itself, after the folder was opened, and counts as
    // done here too.
    const int failure = FlushFileBuffers(handle) || IsRefusedFlush(GetLastError()) ? 0 : LastCode();
    CloseHandle(handle);
    return failure;
}

int RenameNoReplace(const std::string& from, const std::string& to, bool* taken)
{
    *taken = false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name exists, so check and
    // rename are one call. MOVEFILE_WRITE_THROUGH holds the return back until the move has reached
    // the disk.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    const int code = LastCode();
    *taken = AlreadyExists(code);
    return code;
}

int RenameReplacing(const std::string& from, const std::string& to)
{
    // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning
    // into a copy and a deletion.
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastCode();
}

int RemoveFile(const std::string& path)
{
    return DeleteFileW(Wide(path).c_str()) ? 0 : LastCode();
}

EntryKind KindOfEntry(const std::string& path, int* error)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Failed(error);
        return EntryKind::Absent;
    }
    // Comes before the folder test, as a link to a folder has both attributes.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Other;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Folder : EntryKind::Regular;
}

bool IsOwnedBySystem(const std::string&)
{
    return false;
}

// A folder's read-only attribute says nothing of its rights (Program Files has none set): only making a
// file there tells. The file goes away when its handle closes.
bool IsWritableFolder(const std::string& path)
{
    std::string probe;
    int error = 0;
    // CreateFileBeside adds a number to the name, so two probes at once do not meet and no
    // existing file is touched.
    const int descriptor = CreateFileBeside(path + "\\.halvor-write-probe", &probe, &error);
    if (descriptor < 0)
        return false;
    // Closed before it is deleted, since a name removed while a handle is open may linger until
    // that handle closes.
    CloseFile(descriptor);
    DeleteFileW(Wide(probe).c_str());
    return true;
}

} // namespace Platform
