#pragma once

#include "image/DurableReplace.h"

#include <QStringList>

#include <functional>

// Watches the disk steps that put a finished image in place, in their order, and makes one kind of
// them ("flush file", "flush folder" or "rename") fail with EIO if asked to. Each step notes whether
// the end of the transfer had already been reported. Installed for as long as it lives.
class RecordingDisk : public DurableReplaceDisk {
public:
    RecordingDisk();
    ~RecordingDisk() override;
    RecordingDisk(const RecordingDisk&) = delete;
    RecordingDisk& operator=(const RecordingDisk&) = delete;

    QString flushFile(const QString& path) override;
    QString flushFolder(const QString& path) override;
    QString rename(const QString& from, const QString& to) override;

    static QString systemText(int code);

    QString failing;
    std::function<bool()> endReported = [] { return false; };
    QStringList steps;

private:
    QString step(const QString& kind, const QString& what, const std::function<QString()>& real);
};
