#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Which of a device's images in the fleet's output folder are kept, worded and counted as restic's
// forget words and counts its snapshots, so that an administrator who knows one knows the other.

// How many images each rule keeps: 0 none by that rule, Unlimited one of every bucket.
struct RetentionPolicy {
    static constexpr int Unlimited = -1;
    int keepLast = 0;
    int keepDaily = 0;   // by the local day of the stamp
    int keepWeekly = 0;  // by the ISO week
    int keepMonthly = 0; // by the month
    bool empty() const { return keepLast == 0 && keepDaily == 0 && keepWeekly == 0 && keepMonthly == 0; }
};

// A count of a --keep-* option: a whole number from 0, or "unlimited". None when it is neither.
std::optional<int> ParseKeepCount(const QString& text);

// One image of a device as the policy sees it: its stamp (local time, YYYYMMDD-HHMMSS) and its count
// (1, or N for the N-th image of the same second).
struct RetentionImage {
    QString stamp;
    int count = 1;
};

struct RetentionVerdict {
    bool keep = true;
    // The rules that keep it ("last snapshot", "daily snapshot", ..., "newest whole image"), or why a
    // broken one stays or goes; empty for an image the policy does not keep.
    QStringList reasons;
    // Whether it is whole, where the decision needed to know.
    std::optional<bool> whole;
};

// The verdict on each image of one device, in the order given. The policy walks the whole images newest
// first; a bucket (a day, a week, a month, or every image for the last ones) counts once, from the
// newest image in it, and only buckets that hold an image count. While a rule has counts left the
// oldest whole image is kept too ("oldest daily snapshot"). Whatever the policy:
// - the newest whole image is kept ("newest whole image");
// - a broken image never counts as a kept one: it is left alone ("broken, left alone"), or removed
//   ("broken") with removeBroken.
// An empty policy keeps every image ("policy is empty"). isWhole(index) reads an image: it is asked at
// most once for each image, and only where the verdict depends on it.
QList<RetentionVerdict> DecideRetention(const QList<RetentionImage>& images, const RetentionPolicy& policy,
                                        bool removeBroken, const std::function<bool(qsizetype)>& isWhole);

// One image of the output folder and what became of it.
struct PrunedImage {
    QString device;
    QString file; // its bare file name in the folder
    RetentionImage image;
    RetentionVerdict verdict;
    QString problem; // why it is broken, where it was read
    qint64 bytes = 0;
    bool removed = false; // it and its checksum file are gone
    QString error;        // why the removal failed
};

// What an interrupted run left in the folder: its working folder, a checksum file without its image,
// a temporary file of an atomic write.
struct Leftover {
    QString file; // its bare name in the folder
    QString what;
    bool removed = false;
    QString error;
};

struct PruneReport {
    QList<PrunedImage> images; // by device, then newest first
    QList<Leftover> leftovers;
};

// Applies policy to every device's images in folder, removing the leftovers of interrupted runs first;
// with dryRun nothing is removed. The caller holds the folder's lock and no run works in it. An image
// belongs to the device named before its stamp. Only regular files count; no link is followed. Returns
// why something decided could not be done, a line each; empty when all was done. The decisions go to
// *report when given.
QString ApplyRetention(const QString& folder, const RetentionPolicy& policy, bool dryRun,
                       bool removeBroken = false, PruneReport* report = nullptr);

// The report as lines for a person, each naming its device, and a summary line last.
QStringList PruneLines(const PruneReport& report, bool dryRun);

// "halvorctl fleet prune DIR --keep-* N ...": applies a policy to a fleet's output folder, under its lock.
// Returns the program's exit status.
int RunFleetPrune(const QStringList& arguments);
