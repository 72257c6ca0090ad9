#pragma once

#include <QString>

// The disk operations of a durable replace. Each returns the empty text, or the system's text of its
// failure. A test installs its own (TestHooks::SetReplaceDisk) to watch their order or to make one of
// them fail.
class DurableReplaceDisk {
public:
    virtual ~DurableReplaceDisk() = default;
    virtual QString flushFile(const QString& path);
    virtual QString flushFolder(const QString& path);
    virtual QString rename(const QString& from, const QString& to);
};

// Puts a finished image in place of the chosen file so that it is on the disk, under its final name,
// before anyone is told it is there: a stick pulled or the power lost right after the success leaves
// the whole new image or the earlier one, never an empty or partial file under the final name.
//
// The order: the file's data to the disk, then the rename that replaces the target in one step, then
// the target's folder, which holds the new name: until that folder is on the disk, a power loss may
// bring back the earlier entry. Success is told only after all three.
class DurableReplace {
public:
    // Replaces target with source; the empty text on success, else the reason of the first failure.
    // Nothing is renamed once the file's flush has failed. A failed flush of the folder comes after
    // the rename: the new file has the target's name, but it is not known to keep it; renamed (when
    // given) tells whether the rename was done.
    static QString run(const QString& source, const QString& target, bool* renamed = nullptr);
};
