#pragma once

#include <string>

// The file calls whose guarantees the engine and halvorctl rely on: names that are created new and
// never through a link, data and names brought to the disk, renames that never replace, files read
// without following a link, plus the few plain calls around them.
//
// Paths are the system's bytes: on POSIX the file name's own bytes, on Windows UTF-8 (turned into
// the wide name Windows takes). Descriptors are POSIX descriptors, on Windows the C run-time's over
// the system's handle, so that Qt's QFile::open(int) takes them on both. A call that fails returns -1
// (or false) with the system's error code in *error (where error is given), or returns the code (0: done);
// its text is SystemErrorText. Callers classify codes with the predicates here, never by value.
namespace Platform {

bool IsMissing(int error);
bool AlreadyExists(int error);

// A new file for writing: refuses any name that exists, a dangling link included, and never writes
// through a link.
int CreateNewFile(const std::string& path, int* error);
// A new file beside path, for replacing it: a unique name (path with a suffix) in *name, created for
// writing, as readable as new files are by default.
int CreateFileBeside(const std::string& path, std::string* name, int* error);

enum class Access { Read, Write, ReadWrite };
// Opens a file; writing creates it when missing, truncate empties it.
int OpenFile(const std::string& path, Access access, bool truncate, int* error);

// Why a file to read was turned down.
enum class Refusal { None, Link, NotRegular, Failed };
struct OpenedFile {
    int descriptor = -1;
    Refusal refusal = Refusal::None;
    int error = 0;       // with Refusal::Failed
    long long size = -1; // known when links were refused
};
// Opens a file to read it. With followLinks false a link at the name is not followed and only a
// regular file is taken: a FIFO is opened without waiting for a writer and then turned down, as is a
// device that never ends.
OpenedFile OpenForReading(const std::string& path, bool followLinks);
// Opens a file for appending, created when missing: never through a link, never waiting on a FIFO,
// and only a regular file is taken (Refusal as for reading; no size).
OpenedFile OpenForAppending(const std::string& path);

// Reads at an offset without moving the file's position; IsUnseekable(error) for a pipe.
long long ReadAt(int descriptor, char* data, long long size, long long offset, int* error);
bool IsUnseekable(int error);
long long ReadSome(int descriptor, char* data, long long size, int* error);
// The file's size, by moving its position to its end.
long long SeekToEnd(int descriptor, int* error);
bool WriteAll(int descriptor, const char* data, long long size, int* error);
int CloseFile(int descriptor);

// Opens the file for appending (created when missing, never truncated, shared with other writers),
// writes the bytes and closes it; false when it cannot be opened or written.
bool AppendToFile(const std::string& path, const char* data, long long size);

// Bringing what was written to the disk: a file's data, and a folder's entries (a new name, a rename),
// without which a power loss may bring back the folder as it was. Windows flushes a file with
// FlushFileBuffers on a handle opened for writing; a folder's handle may only be flushed with rights a
// user seldom has, so there a folder flush that is refused does nothing (NTFS commits its entries with
// its journal).
int FlushDescriptor(int descriptor);
int FlushFile(const std::string& path);
int FlushFolder(const std::string& path);

// Renames from to to unless to exists; *taken then. Where the file system has no such rename, a new
// hard link followed by removing the old name gives the same.
int RenameNoReplace(const std::string& from, const std::string& to, bool* taken);
// Renames from to to, replacing an existing to in one step.
int RenameReplacing(const std::string& from, const std::string& to);
// Removes a name; a link is removed, never followed.
int RemoveFile(const std::string& path);

// What stands at a name, the name itself and not what a link points to.
enum class EntryKind { Absent, Regular, Folder, Other };
// Absent with *error when nothing can be seen at the name (a missing one: IsMissing).
EntryKind KindOfEntry(const std::string& path, int* error = nullptr);
// True for a folder the system's administrator owns (root on POSIX; never on Windows, whose program
// folders a user cannot write to anyway).
bool IsOwnedBySystem(const std::string& path);
// True when this user may make files in the folder.
bool IsWritableFolder(const std::string& path);

} // namespace Platform
