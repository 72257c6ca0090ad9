/*
 * Builds a fleet's status page as one UTF-8 HTML string, with the style sheet inline. The entry
 * point writes the head and summary line, sorts a copy of the devices by light and name, and
 * appends one table row per device, built from small cell helpers. A device's light is computed
 * from its state on demand and drives the sort order, the counts, the row's CSS class and the
 * visible word. Device text is plain until a helper escapes it on its way into the markup. Nothing
 * here writes to disk or keeps state between calls.
 */
#include "StatusPage.h"

#include "session/ByteCount.h"
#include "session/MessageLog.h"

#include <QCollator>
#include <QUrl>

#include <algorithm>

namespace {

// Inline only: the page must open from the disk with nothing beside it. Below 600 px (a phone) the table
// becomes one card per device, each value under its label.
constexpr char Style[] = R"(
:root { --ok: #2e7d32; --failed: #c62828; --stale: #ef6c00; --never: #9e9e9e; --changed: #1565c0; }
* { box-sizing: border-box; }
body { margin: 0; padding: 16px; font: 15px/1.4 system-ui, sans-serif; color: #212121; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0 0 4px; }
.summary { margin: 0 0 16px; color: #555; }
.summary b { color: #212121; }
table { border-collapse: collapse; width: 100%; background: #fff; box-shadow: 0 1px 3px rgba(0,0,0,.15); }
th, td { padding: 8px 10px; text-align: left; vertical-align: top; border-bottom: 1px solid #e0e0e0; }
th { font-size: .85em; color: #555; background: #f0f0f0; white-space: nowrap; }
td.size { white-space: nowrap; }
.name { font-weight: 600; overflow-wrap: anywhere; }
.address { font-family: ui-monospace, monospace; font-size: .9em; }
.age, .reason { display: block; font-size: .85em; color: #666; }
.light { white-space: nowrap; }
.light .reason { white-space: normal; max-width: 22em; }
.dot { display: inline-block; width: 14px; height: 14px; border-radius: 50%; margin-right: 6px;
       vertical-align: -2px; background: var(--never); }
tr.ok .dot { background: var(--ok); }
tr.failed .dot { background: var(--failed); }
tr.stale .dot { background: var(--stale); }
tr.failed .state { color: var(--failed); font-weight: 600; }
tr.stale .state { color: var(--stale); font-weight: 600; }
.strip { display: flex; gap: 2px; }
.night { flex: 0 0 8px; height: 20px; border-radius: 2px; background: #eeeeee; }
.night.ok { background: var(--ok); }
.night.changed { background: var(--changed); }
.night.failed { background: var(--failed); }
.legend { margin-top: 12px; font-size: .85em; color: #555; }
.legend .night { display: inline-block; width: 10px; height: 14px; vertical-align: -4px; margin: 0 4px 0 12px; }
a { color: var(--changed); }
@media (max-width: 600px) {
  body { padding: 8px; }
  table, tbody, td { display: block; width: 100%; }
  table { background: none; box-shadow: none; }
  thead { display: none; }
  tr.device { display: grid; grid-template-columns: 1fr 1fr; margin-bottom: 10px; padding: 6px 0 8px;
              background: #fff; border-radius: 6px; box-shadow: 0 1px 3px rgba(0,0,0,.2);
              border-left: 6px solid var(--never); }
  tr.ok { border-left-color: var(--ok); }
  tr.failed { border-left-color: var(--failed); }
  tr.stale { border-left-color: var(--stale); }
  td { border: none; padding: 3px 10px; }
  td[data-label]::before { content: attr(data-label); display: block; font-size: .75em; color: #777; }
  td.name { order: -2; grid-column: 1 / -1; font-size: 1.15em; }
  td.light { order: -1; grid-column: 1 / -1; }
  td.light::before, td.log::before { display: none; }
  td.nights { grid-column: 1 / -1; }
  .night { flex: 1 1 0; max-width: 10px; }
}
)";

// Replaces &, <, > and the double quote, but not the single quote, so an attribute that takes this
// text must be in double quotes, as the ones in this file are.
QString Escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString TimeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// How long ago, counted from the end of the run: what an engineer reads first in the morning.
QString AgeText(const QDateTime& time, const QDateTime& now)
{
    // A time later than now would give a negative age; it is clamped and reads "0 min ago".
    const qint64 seconds = std::max<qint64>(0, time.secsTo(now));
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    // Hours run on up to two days, so 30 hours reads "30 h ago" and not "1 d ago". Division drops
    // the remainder: 5400 s gives "1 h ago", 172799 s gives "47 h ago", and 172800 s is the first
    // to read "2 d ago".
    if (seconds < qint64{2} * 86400)
        return QStringLiteral("%1 h ago").arg(seconds / 3600);
    return QStringLiteral("%1 d ago").arg(seconds / 86400);
}

// column, label and none go in as markup, unescaped, which lets a caller pass "&mdash;" for none;
// text from a device must not be passed here without escaping. The label becomes data-label, which
// the narrow layout prints above the value because the table head is hidden there.
QString WhenCell(const QString& column, const QString& label, const QDateTime& time, const QDateTime& now,
                 const QString& none)
{
    QString cell = QStringLiteral("<td class=\"%1\" data-label=\"%2\">").arg(column, label);
    if (time.isValid())
        cell += TimeText(time) + QStringLiteral("<span class=\"age\">") + AgeText(time, now) +
                QStringLiteral("</span>");
    else
        cell += none;
    return cell + QStringLiteral("</td>");
}

// The one test for success: the match is exact and case-sensitive, so "interrupted", an empty
// result or any unknown word counts as not ok for the lights and the strips alike.
bool Succeeded(const QString& result)
{
    return result == QStringLiteral("ok");
}

QString NightClass(const PageNight& night)
{
    if (!Succeeded(night.result))
        return QStringLiteral("failed");
    // An unknown change is drawn as plain ok; only the tooltip tells it from unchanged, by leaving
    // the word out.
    return night.changed.value_or(false) ? QStringLiteral("changed") : QStringLiteral("ok");
}

// Returns plain text, such as "2024-05-01 02:00: failed: timeout" or "2024-05-01 02:00: ok,
// changed, " and the size. The caller must escape it before it goes into the title attribute.
QString NightTitle(const PageNight& night)
{
    QString title = TimeText(night.started) + QStringLiteral(": ") + night.result;
    if (!Succeeded(night.result)) {
        if (!night.reason.isEmpty())
            title += QStringLiteral(": ") + night.reason;
        return title;
    }
    if (night.changed.has_value())
        title += *night.changed ? QStringLiteral(", changed") : QStringLiteral(", unchanged");
    return title + QStringLiteral(", ") + FormatByteCount(night.bytes);
}

// The last nights oldest first, so that the newest is on the right of every strip; shorter histories
// are padded on the left, so that a column of the strips is one run.
QString NightStrip(const QList<PageNight>& nights)
{
    const qsizetype shown = std::min<qsizetype>(nights.size(), PageNights);
    QString strip = QStringLiteral("<div class=\"strip\">");
    // With 3 nights recorded, 27 empty spans come first and then indexes 2, 1, 0. With 40
    // recorded, there is no padding and only indexes 29 down to 0 are drawn, because the list is
    // newest first.
    for (qsizetype pad = shown; pad < PageNights; ++pad)
        strip += QStringLiteral("<span class=\"night none\"></span>");
    for (qsizetype index = shown - 1; index >= 0; --index) {
        const PageNight& night = nights.at(index);
        // Both values go in through one arg call, which does not scan inserted text again. With
        // two chained calls, a "%2" inside the first value would be taken for a place marker.
        strip += QStringLiteral("<span class=\"night %1\" title=\"%2\"></span>")
                     .arg(NightClass(night), Escaped(NightTitle(night)));
    }
    return strip + QStringLiteral("</div>");
}

// A link relative to the page, every byte of the name that a URL could read otherwise encoded: a device
// named "javascript:..." or "x#y" still links to its own file.
QString LogLink(const QString& fileName)
{
    if (fileName.isEmpty())
        return QStringLiteral("&mdash;");
    // "x#y.log" becomes "./x%23y.log". The leading "./" marks the link as a relative path, so
    // nothing before a colon can be read as a scheme.
    const QString href = QStringLiteral("./") + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    return QStringLiteral("<a href=\"%1\">log</a>").arg(Escaped(href));
}

QString StateCell(const PageDevice& device, PageLight light)
{
    QString cell = QStringLiteral("<td class=\"light\" data-label=\"Status\"><span class=\"dot\"></span>"
                                  "<span class=\"state\">%1</span>")
                       .arg(LightName(light));
    // The reason follows the last result, not the light: a device that is stale although its last
    // run was ok shows none.
    if (!Succeeded(device.lastResult) && !device.lastReason.isEmpty())
        cell += QStringLiteral("<span class=\"reason\">") + Escaped(device.lastReason) +
                QStringLiteral("</span>");
    return cell + QStringLiteral("</td>");
}

// The cells must stay in the order of the column heads in StatusPageHtml. The light's name on the
// row is what colours the dot, the state word and the card's edge; a "never" row has no rule of
// its own and keeps the default grey.
QString DeviceRow(const PageDevice& device, const QDateTime& now)
{
    const PageLight light = LightOf(device);
    QString row = QStringLiteral("<tr class=\"device %1\">").arg(LightName(light));
    row += StateCell(device, light);
    row += QStringLiteral("<td class=\"name\">") + Escaped(device.name) + QStringLiteral("</td>");
    row += QStringLiteral("<td class=\"address\" data-label=\"Address\">") + Escaped(device.address) +
           QStringLiteral("</td>");
    row += WhenCell(QStringLiteral("success"), QStringLiteral("Last success"), device.lastSuccess, now,
                    QStringLiteral("never"));
    row += WhenCell(QStringLiteral("change"), QStringLiteral("Last change"), device.lastChange, now,
                    QStringLiteral("&mdash;"));
    // An image of zero bytes still shows its size; the dash stands only for no value at all.
    row += QStringLiteral("<td class=\"size\" data-label=\"Newest image\">") +
           (device.newestImageBytes ? FormatByteCount(*device.newestImageBytes) : QStringLiteral("&mdash;")) +
           QStringLiteral("</td>");
    row += QStringLiteral("<td class=\"log\" data-label=\"Log\">") + LogLink(device.newestLog) +
           QStringLiteral("</td>");
    row += QStringLiteral("<td class=\"nights\" data-label=\"Last %1 nights\">").arg(PageNights) +
           NightStrip(device.nights) + QStringLiteral("</td>");
    return row + QStringLiteral("</tr>\n");
}

QList<PageDevice> InPageOrder(QList<PageDevice> devices)
{
    // A fixed locale keeps the order the same whatever the machine's own language settings are.
    QCollator collator{QLocale(QLocale::English)};
    collator.setNumericMode(true); // press2 before press10
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&](const PageDevice& left, const PageDevice& right) {
        const PageLight leftLight = LightOf(left);
        const PageLight rightLight = LightOf(right);
        // Compares the enumerators by value, so their order in the declaration of PageLight is the
        // order of the groups on the page.
        if (leftLight != rightLight)
            return leftLight < rightLight;
        if (const int byName = collator.compare(left.name, right.name); byName != 0)
            return byName < 0;
        // Names that differ only in case, such as "Press2" and "press2", are equal to the
        // collator; the plain comparison puts them in a fixed order, whatever order they came in.
        return left.name < right.name;
    });
    return devices;
}

QString Summary(const QList<PageDevice>& devices, const PageRun& run)
{
    // Indexed by the value of PageLight, so it needs one slot for each enumerator and must grow
    // with the enum.
    int counts[4] = {};
    for (const PageDevice& device : devices)
        ++counts[static_cast<int>(LightOf(device))];
    QStringList parts;
    // Lights that no device shows are left out: 2 failed and 5 ok give "2 failed, 5 ok". With no
    // devices the line is just "0 devices".
    for (const PageLight light : {PageLight::Failed, PageLight::Stale, PageLight::Never, PageLight::Ok}) {
        if (counts[static_cast<int>(light)] > 0)
            parts += QStringLiteral("%1 %2").arg(counts[static_cast<int>(light)]).arg(LightName(light));
    }
    QString summary =
        QStringLiteral("<b>%1 device%2</b>").arg(devices.size()).arg(devices.size() == 1 ? "" : "s");
    if (!parts.isEmpty())
        summary += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
    if (run.started.isValid())
        summary +=
            QStringLiteral(" &middot; last run %1 to %2").arg(TimeText(run.started), TimeText(run.ended));
    if (!run.interruption.isEmpty())
        summary += QStringLiteral(", ") + Escaped(run.interruption);
    if (run.staleAfterHours)
        summary += QStringLiteral(" &middot; stale after %1 h").arg(*run.staleAfterHours);
    if (!run.version.isEmpty())
        summary += QStringLiteral(" &middot; halvorctl ") + Escaped(run.version);
    return summary;
}

} // namespace

// The order of the tests decides: stale wins over everything, even a last run that was ok or a
// device that never ran, and only a device with a valid last attempt is judged by its result.
PageLight LightOf(const PageDevice& device)
{
    if (device.stale)
        return PageLight::Stale;
    if (!device.lastAttempt.isValid())
        return PageLight::Never;
    return Succeeded(device.lastResult) ? PageLight::Ok : PageLight::Failed;
}

// The name serves as visible text and as the CSS class of the row, so a changed word needs the
// same change in the style sheet.
QString LightName(PageLight light)
{
    switch (light) {
    case PageLight::Stale:
        return QStringLiteral("stale");
    case PageLight::Failed:
        return QStringLiteral("failed");
    case PageLight::Never:
        return QStringLiteral("never");
    case PageLight::Ok:
        break;
    }
    return QStringLiteral("ok");
}

QByteArray StatusPageHtml(const QList<PageDevice>& devices, const PageRun& run)
{
    QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        // Whatever a device's text holds, the browser runs nothing and fetches nothing for this page.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'\">\n"
        "<title>Fleet backup</title>\n<style>");
    page += QString::fromLatin1(Style);
    page += QStringLiteral("</style>\n</head>\n<body>\n<h1>Fleet backup</h1>\n<p class=\"summary\">") +
            Summary(devices, run) + QStringLiteral("</p>\n");
    page += QStringLiteral("<table>\n<thead><tr><th>Status</th><th>Device</th><th>Address</th>"
                           "<th>Last success</th><th>Last change</th><th>Newest image</th><th>Log</th>"
                           "<th>Last %1 nights</th></tr></thead>\n<tbody>\n")
                .arg(PageNights);
    // Every age on the page is measured from this one moment, so the rows agree with each other.
    // Without a valid end of the run, the current time stands in.
    const QDateTime now = run.ended.isValid() ? run.ended : LocalNow();
    for (const PageDevice& device : InPageOrder(devices))
        page += DeviceRow(device, now);
    page += QStringLiteral("</tbody>\n</table>\n<p class=\"legend\">Nights, oldest to newest:"
                           "<span class=\"night ok\"></span>ok"
                           "<span class=\"night changed\"></span>ok, changed"
                           "<span class=\"night failed\"></span>failed</p>\n</body>\n</html>\n");
    return page.toUtf8();
}
