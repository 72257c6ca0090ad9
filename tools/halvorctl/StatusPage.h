#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The fleet's page, DIR/index.html: every device at a glance, for an engineer's browser on a laptop or a
// phone. One self-contained file, nothing fetched, so that it opens from the disk and from a copy mailed
// on; its links are the logs beside it.

// One night of a device, as its state records it.
struct PageNight {
    QDateTime started;
    QString result;              // "ok", "failed" or "interrupted"
    QString reason;              // why not ok; empty when ok
    std::optional<bool> changed; // unknown without an earlier image to compare with
    qint64 bytes = 0;
};

struct PageDevice {
    QString name;
    QString address;
    QDateTime lastAttempt; // invalid: never run
    QString lastResult;    // "ok", "failed" or "interrupted"
    QString lastReason;
    QDateTime lastSuccess;                  // invalid: none yet
    QDateTime lastChange;                   // the last night whose image was new or changed
    std::optional<qint64> newestImageBytes; // the newest whole image; none without one
    QString newestLog;                      // the file name of its newest log in the folder; empty for none
    bool stale = false;      // its last success is older than the run's limit (or there is none)
    QList<PageNight> nights; // newest first, as the state keeps them
};

struct PageRun {
    QDateTime started;
    QDateTime ended;
    QString version;
    std::optional<int> staleAfterHours;
    QString interruption; // why the run ended early, e.g. "interrupted by signal 15"; empty when it did not
};

// What the light of a device shows, most urgent first: the order of the page.
enum class PageLight { Stale, Failed, Never, Ok };
PageLight LightOf(const PageDevice& device);
QString LightName(PageLight light);

// The nights the strip of a device shows, at most this many, the newest on the right.
constexpr int PageNights = 30;

// The page: one row per device, failures and stale devices first, then by name.
QByteArray StatusPageHtml(const QList<PageDevice>& devices, const PageRun& run);
