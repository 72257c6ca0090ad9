/*
 * Turns the results of a run into gauges for a collector and decides when a device counts as
 * stale. MetricsText() first gathers the samples of all devices and then writes them family by
 * family, since the format wants the lines of one metric together. Nothing is kept between calls.
 */
#include "Metrics.h"

#include "FleetFiles.h"

#include <QLocale>

#include <cmath>
#include <utility>

namespace {

// No one waits longer than a century for a backup; beyond it, hours in milliseconds lose their meaning.
constexpr double MaxStaleAfterHours = 100.0 * 365 * 24;

// A label value as the exposition format quotes it.
QString LabelValue(const QString& text)
{
    // Each character is taken once, so an added backslash is not escaped again: a\b becomes a\\b.
    // A line end becomes the two characters \n, which keeps the sample on one line.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'"')
            escaped += QStringLiteral("\\\"");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

QString Timestamp(const std::optional<QDateTime>& when)
{
    // An unset or invalid time gives 0, which the help texts of the device times explain as never.
    return QString::number(when && when->isValid() ? when->toSecsSinceEpoch() : 0);
}

using Samples = QList<std::pair<QString, QString>>; // the labels inside the braces, and the value

void Family(QString& text, const char* name, const char* help, const Samples& samples)
{
    text += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(QLatin1String(name), QLatin1String(help));
    // Name, labels and value go in with one arg() call, so a %1 or %3 in a device's name stays as
    // it is; chained calls would fill it in.
    for (const auto& [labels, value] : samples)
        text += labels.isEmpty() ? QStringLiteral("%1 %2\n").arg(QLatin1String(name), value)
                                 : QStringLiteral("%1{%2} %3\n").arg(QLatin1String(name), labels, value);
}

QString DeviceLabel(const MetricsDevice& device)
{
    return QStringLiteral("device=\"%1\"").arg(LabelValue(device.name));
}

} // namespace

bool IsStale(const std::optional<QDateTime>& lastSuccess, double staleAfterHours, const QDateTime& now)
{
    if (!lastSuccess || !lastSuccess->isValid())
        return true;
    // Strictly more than the limit: with 24 hours, an age of 86400000 ms is not stale and 86400001
    // is. A last success later than now gives a negative age, which is not stale.
    return double(lastSuccess->msecsTo(now)) > staleAfterHours * 3600.0 * 1000.0;
}

std::optional<double> ParseHours(const QString& text)
{
    bool ok = false;
    // The C locale reads 1.5 alike for every user. It also takes inf and nan, hence the test for a
    // finite number.
    const double hours = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(hours) || hours <= 0 || hours > MaxStaleAfterHours)
        return std::nullopt;
    return hours;
}

QString MetricsText(const MetricsRun& run)
{
    Samples lastSuccess;
    Samples lastChange;
    Samples up;
    Samples stale;
    for (const MetricsDevice& device : run.devices) {
        const QString label = DeviceLabel(device);
        lastSuccess.append({label, Timestamp(device.lastSuccess)});
        lastChange.append({label, Timestamp(device.lastChange)});
        up.append({label, device.lastResult == u"ok" ? QStringLiteral("1") : QStringLiteral("0")});
        // A device without a staleness verdict adds no sample; if no device has one, the family is
        // left out with its heading.
        if (device.stale)
            stale.append({label, *device.stale ? QStringLiteral("1") : QStringLiteral("0")});
    }
    QString text;
    Family(text, "halvor_device_last_success_timestamp_seconds",
           "When the device's last successful backup ended, in seconds since 1970 (0: never).", lastSuccess);
    Family(text, "halvor_device_last_change_timestamp_seconds",
           "When the device last gave a new or changed image, in seconds since 1970 (0: never).", lastChange);
    Family(text, "halvor_device_up", "1 when the device's last run was ok, else 0.", up);
    if (!stale.isEmpty())
        Family(text, "halvor_device_stale",
               "1 when the device's last success is older than the run's limit or there was none, else 0.",
               stale);
    const auto result = [](const char* name, int count) {
        return std::pair{QStringLiteral("result=\"%1\"").arg(QLatin1String(name)), QString::number(count)};
    };
    // All four results are written even at 0, so a series does not vanish when its count does.
    Family(text, "halvor_run_devices", "The devices of the last run by how they ended.",
           {result("ok", run.ok), result("failed", run.failed), result("interrupted", run.interrupted),
            result("not run", run.notRun)});
    Family(text, "halvor_run_duration_seconds", "How long the last run took.",
           {{QString(), QString::number(run.durationSeconds, 'f', 3)}});
    Family(text, "halvor_run_timestamp_seconds", "When the last run ended, in seconds since 1970.",
           {{QString(), Timestamp(run.ended)}});
    return text;
}

QString WriteMetrics(const QString& path, const MetricsRun& run)
{
    return FleetFiles::WriteAtomically(path, MetricsText(run).toUtf8());
}
