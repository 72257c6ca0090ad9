#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The fleet's health for a monitoring system: node_exporter's textfile collector reads the file of
// --metrics, so that a device with no backup for a day can raise an alert there.

// Whether a device whose last success is lastSuccess counts as stale at now: its last success is more
// than staleAfterHours old, or it never succeeded.
bool IsStale(const std::optional<QDateTime>& lastSuccess, double staleAfterHours, const QDateTime& now);
// --stale-after's HOURS: a number above 0, with a fraction if need be. None when it is not one.
std::optional<double> ParseHours(const QString& text);

// One device as the metrics show it: from its state after the run.
struct MetricsDevice {
    QString name;
    std::optional<QDateTime> lastSuccess; // none: it never succeeded
    std::optional<QDateTime> lastChange;  // none: no night of it brought a new or changed image
    QString lastResult;                   // ok, failed or interrupted; empty when it never ran
    std::optional<bool> stale;            // none: no --stale-after was given
};

// The run as the metrics show it.
struct MetricsRun {
    QList<MetricsDevice> devices;
    int ok = 0;
    int failed = 0;
    int interrupted = 0;
    int notRun = 0;
    double durationSeconds = 0;
    QDateTime ended;
};

// The text of the metrics file, in the Prometheus text exposition format.
QString MetricsText(const MetricsRun& run);
// Writes the metrics file atomically, so that the collector never reads half of one. Empty when done,
// else why not.
QString WriteMetrics(const QString& path, const MetricsRun& run);
