#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The fleet's files in its output folder. The folder is the fleet's own for a run (a lock), and anything
// else may have put files into it: no file is replaced, no link followed, and only regular files count.
namespace FleetFiles {

// The lock of a folder for one run: DIR/halvorctl.lock, stale-aware (a lock whose process is gone is
// taken over). Empty problem when held.
struct FolderLock {
    std::unique_ptr<QLockFile> file;
    QString problem; // why it is not held: who holds it, or why the lock file cannot be used
    bool heldByOther = false;
};
FolderLock LockFolder(const QString& folder);

// Creates path as a new file, never through a link and never over an existing file; the descriptor, or -1
// with the system's reason in *problem (EEXIST when the name is taken).
int CreateNew(const QString& path, QString* problem, int* error = nullptr);
// Writes all of bytes to the descriptor; false when the disk took no more, with the system's code in
// *error where given.
bool WriteAll(int descriptor, const QByteArray& bytes, int* error = nullptr);
// Renames from to to unless to exists (a file, a link, anything); the empty text when done, else the
// system's reason; *taken is set when to existed.
QString RenameNoReplace(const QString& from, const QString& to, bool* taken);
// Replaces path with bytes at once: a new file beside it, flushed, then renamed over path (a link at path
// is replaced, never followed), and the folder flushed. The empty text when done, else why not.
QString WriteAtomically(const QString& path, const QByteArray& bytes);
// Whether path names anything at all, a dangling link included.
bool Exists(const QString& path);
// Whether path is a regular file itself, not a link to one.
bool IsRegularFile(const QString& path);
// Removes a folder with everything in it; links in it are removed, never followed.
bool RemoveTree(const QString& path);

// An image of a device in the output folder: NAME-YYYYMMDD-HHMMSS[-N].hpi.
struct ImageName {
    QString stamp; // YYYYMMDD-HHMMSS
    int count = 1; // 1 without a collision count, else N
    bool operator<(const ImageName& other) const
    {
        return stamp != other.stamp ? stamp < other.stamp : count < other.count;
    }
};
// The stem of an image, its checksum file and its log: NAME-STAMP, or NAME-STAMP-N from the second.
QString Stem(const QString& device, const ImageName& image);
std::optional<ImageName> ParseImageName(const QString& device, const QString& fileName);
// The device's newest image in folder that is older than the stem's, a regular file; empty for none.
QString EarlierImage(const QString& folder, const QString& device, const ImageName& newer);

} // namespace FleetFiles
