#pragma once

#include <QString>
#include <QTemporaryDir>

// A file system of a few MiB of its own (tmpfs), for what a full or nearly full disk does. Mounting
// needs root on Linux; where that is not permitted, ok() is false and the test skips.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    QString path() const { return mountPoint_.path(); }

private:
    QTemporaryDir mountPoint_;
    bool mounted_ = false;
};
