/*
 * Puts a device's history together from its state and from the files found in the folder, and
 * finds the image to use for a given moment. ReadHistory corrects the nights of the state by what
 * the folder holds and adds nights for images and logs the state does not list; HistoryText and
 * HistoryJson then show the merged result. ImageAsOf works from the folder alone, and ParseAsOf
 * turns a user's text into the kind of limit it takes. File names are read through FleetFiles, so
 * both sides agree on what belongs to a device.
 */
#include "History.h"

#include "FleetFiles.h"
#include "image/ImageCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QString ImageSuffix = QStringLiteral(".hpi");
const QString LogSuffix = QStringLiteral(".log");
const QString StateSuffix = QStringLiteral(".state.json");

// Every entry of the folder: links and other non-regular files included, so that the callers can say
// what they passed over.
QStringList EntriesOf(const QString& folder)
{
    // QDir::System is needed for dangling links and special files, which the listing would
    // otherwise leave out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The stamp of the device's image or log of that file name, NAME-STAMP.hpi or NAME-STAMP.log.
std::optional<QString> StampOf(const QString& name, const QString& fileName, const QString& suffix)
{
    if (!fileName.endsWith(suffix))
        return std::nullopt;
    // A log is parsed as if it were an image, so one naming rule serves both: "nas-STAMP-2.log" is
    // read as "nas-STAMP-2.hpi" and gives "STAMP-2". The collision count stays part of the result.
    const auto image = FleetFiles::ParseImageName(name, fileName.chopped(suffix.size()) + ImageSuffix);
    if (!image)
        return std::nullopt;
    return FleetFiles::Stem(name, *image).mid(name.size() + 1);
}

// The night of a file the state does not list, with what the folder shows of it.
Night UnlistedNight(const QString& stamp)
{
    Night night;
    night.stamp = stamp;
    night.started = StampTime(stamp);
    // A log alone does not tell how its night ended; ReadHistory changes this to "ok" where there
    // is an image.
    night.result = QStringLiteral("unknown");
    return night;
}

} // namespace

QDateTime StampTime(const QString& stamp)
{
    if (!FleetFiles::ParseImageName(QStringLiteral("n"), QStringLiteral("n-") + stamp + ImageSuffix))
        return {};
    // The first 15 characters are 8 digits, a hyphen and 6 digits, so STAMP and STAMP-2 give the
    // same time. A month 13 passes the check of the form but comes out invalid here.
    return QDateTime::fromString(stamp.left(15), QStringLiteral("yyyyMMdd-HHmmss"));
}

DeviceHistory ReadHistory(const QString& folder, const QString& name)
{
    DeviceHistory history;
    history.state = ReadState(folder, name, &history.warning);
    // A reference, so the corrections and added nights below go straight into the returned
    // history.
    DeviceState& state = history.state;
    const QDir dir(folder);
    QHash<QString, QString> images; // stamp -> file name, regular files only
    QHash<QString, QString> logs;
    QSet<QString> imageFiles;
    for (const QString& file : EntriesOf(folder)) {
        if (!FleetFiles::IsRegularFile(dir.filePath(file)))
            continue;
        if (const auto stamp = StampOf(name, file, ImageSuffix)) {
            // No entry overwrites another: ParseImageName allows one spelling for each stamp and
            // count, so each key belongs to one file.
            images.insert(*stamp, file);
            imageFiles.insert(file);
        } else if (const auto stamp = StampOf(name, file, LogSuffix))
            logs.insert(*stamp, file);
    }
    // A night's image may carry a collision count its log does not: it is matched by its file name.
    QSet<QString> listed;
    QSet<QString> listedImages;
    for (Night& night : state.nights) {
        listed.insert(night.stamp);
        // The folder can only take kept away, never grant it: a night loses it when its image is
        // gone or is no longer a regular file.
        night.kept = night.kept && !night.image.isEmpty() && imageFiles.contains(night.image);
        if (night.kept)
            listedImages.insert(night.image);
        if (night.log.isEmpty())
            night.log = logs.value(night.stamp);
    }
    for (auto image = images.cbegin(); image != images.cend(); ++image) {
        // Example: night S kept its image as "nas-S-2.hpi". The key S-2 is not among the listed
        // stamps, but the file name is among the listed images, so the image does not become a
        // second night.
        if (listed.contains(image.key()) || listedImages.contains(image.value()))
            continue;
        Night night = UnlistedNight(image.key());
        // The file's presence under an image name is enough for "ok" here; its content is not
        // verified.
        night.result = QStringLiteral("ok");
        night.kept = true;
        night.image = image.value();
        night.bytes = QFileInfo(dir.filePath(image.value())).size();
        night.log = logs.value(image.key());
        state.nights.append(night);
        // The log of this stamp was attached above, so the loop over the logs must not add the
        // night again.
        listed.insert(image.key());
    }
    for (auto log = logs.cbegin(); log != logs.cend(); ++log) {
        if (listed.contains(log.key()))
            continue;
        Night night = UnlistedNight(log.key());
        night.log = log.value();
        state.nights.append(night);
    }
    // QHash hands out its entries in no fixed order, so the added nights get their place only
    // here. The stable sort keeps the present order of nights that compare equal.
    std::stable_sort(state.nights.begin(), state.nights.end(), NightIsNewer);
    return history;
}

QStringList DevicesIn(const QString& folder)
{
    // The first group is greedy, so a device name may hold hyphens or even a stamp of its own:
    // only the last stamp in the file name is cut off.
    static const QRegularExpression stamped(
        QStringLiteral("^(.+)-\\d{8}-\\d{6}(?:-[1-9]\\d*)?\\.(?:hpi|log)$"));
    const QDir dir(folder);
    QSet<QString> names;
    for (const QString& file : EntriesOf(folder)) {
        if (!FleetFiles::IsRegularFile(dir.filePath(file)))
            continue;
        // A file called just ".state.json" would give an empty device name, hence the check of the
        // size.
        if (file.endsWith(StateSuffix) && file.size() > StateSuffix.size())
            names.insert(file.chopped(StateSuffix.size()));
        else if (const QRegularExpressionMatch match = stamped.match(file); match.hasMatch())
            names.insert(match.captured(1));
    }
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted;
}

// Returns the newest whole image that started no later than asOf, or an empty path. skipped and
// sha256 may be null; sha256 is written only when an image is found, while skipped also fills up
// when none is.
QString ImageAsOf(const QString& folder, const QString& name, std::optional<QDateTime> asOf,
                  QStringList* skipped, QByteArray* sha256)
{
    const QDir dir(folder);
    QList<std::pair<FleetFiles::ImageName, QString>> candidates;
    for (const QString& file : EntriesOf(folder)) {
        const auto image = FleetFiles::ParseImageName(name, file);
        if (!image)
            continue;
        const QDateTime started = StampTime(image->stamp);
        // The limit is inclusive: an image started exactly at asOf counts. Without asOf only
        // images whose stamp is no real time are left out.
        if (!started.isValid() || (asOf && started > *asOf))
            continue;
        candidates.append({*image, file});
    }
    // The operands are swapped to put the newest first, and with equal stamps the higher count
    // first.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& first, const auto& second) { return second.first < first.first; });
    for (const auto& [image, file] : candidates) {
        QString path = dir.filePath(file);
        if (!FleetFiles::IsRegularFile(path)) {
            if (skipped)
                skipped->append(file + QStringLiteral(": not a regular file, skipped"));
            continue;
        }
        // Verifying means reading the image, so it is done one by one from the newest, and older
        // images are not read once a whole one is found.
        const ImageCheck::Report report = ImageCheck::Verify(path, ImageCheck::Links::Refuse);
        if (report.whole) {
            if (sha256)
                *sha256 = report.sha256;
            return path;
        }
        if (skipped)
            skipped->append(file + QStringLiteral(": broken (") + report.problems.join(QStringLiteral("; ")) +
                            QStringLiteral("), skipped"));
    }
    return {};
}

// "latest" is accepted without a limit. A time without seconds reaches to the end of its minute:
// T02:30 becomes 02:30:59, so an image started at 02:30:40 is still included.
AsOf ParseAsOf(const QString& text)
{
    if (text == QStringLiteral("latest"))
        return {true, std::nullopt};
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:T(\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return {};
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    // What is not given is covered whole: the day of a date alone, the minute of a time without seconds.
    const QTime time =
        !match.hasCaptured(2) ? QTime(23, 59, 59)
        : !match.hasCaptured(4)
            ? QTime(match.captured(2).toInt(), match.captured(3).toInt(), 59)
            : QTime(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt());
    // The pattern checks only the digits' places; a 31st of February or an hour 24 is refused
    // here.
    if (!date.isValid() || !time.isValid())
        return {};
    // This is local time, as StampTime's result is, so ImageAsOf compares like with like.
    return {true, QDateTime(date, time)};
}

// The history's warning is in neither this text nor HistoryJson, so a caller that wants it shown
// has to do so itself.
QString HistoryText(const DeviceHistory& history)
{
    const DeviceState& state = history.state;
    const auto when = [](const QDateTime& time) {
        return time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("never");
    };
    QString text = state.name;
    if (!state.address.isEmpty())
        text += QStringLiteral("  ") + state.address;
    text += QStringLiteral("  last success: %1  last change: %2\n")
                .arg(when(state.lastSuccess), when(state.lastChange));
    // Texts of the state file are set side by side, never used as a pattern.
    const auto row = [](const QString& stamp, const QString& result, const QString& bytes,
                        const QString& changed, const QString& kept, const QString& reason) {
        // Padding never cuts: a longer value pushes the rest of its row to the right. 18 places
        // hold a 15-character stamp with a count up to "-99". Trimming removes the blanks left by
        // an empty reason, but also the indent, which is put back afterwards.
        return (QStringLiteral("  ") + stamp.leftJustified(18) + QStringLiteral("  ") +
                result.leftJustified(11) + QStringLiteral("  ") + bytes.rightJustified(12) +
                QStringLiteral("  ") + changed.leftJustified(7) + QStringLiteral("  ") +
                kept.leftJustified(4) + QStringLiteral("  ") + reason)
            .trimmed()
            .prepend(QStringLiteral("  "));
    };
    text += row(QStringLiteral("STAMP"), QStringLiteral("RESULT"), QStringLiteral("BYTES"),
                QStringLiteral("CHANGED"), QStringLiteral("KEPT"), QStringLiteral("REASON"));
    for (const Night& night : state.nights) {
        // changed has three states: without a value it shows "-", which is not the same as "no".
        const QString changed = !night.changed   ? QStringLiteral("-")
                                : *night.changed ? QStringLiteral("yes")
                                                 : QStringLiteral("no");
        text += QLatin1Char('\n') + row(night.stamp, night.result,
                                        night.bytes >= 0 ? QString::number(night.bytes) : QStringLiteral("-"),
                                        changed, night.kept ? QStringLiteral("yes") : QStringLiteral("no"),
                                        night.reason);
    }
    if (state.nights.isEmpty())
        text += QStringLiteral("\n  (no nights)");
    return text;
}

QJsonObject HistoryJson(const DeviceHistory& history)
{
    // Built from the merged state, so nights known only from the folder's files are included.
    QJsonObject object = StateJson(history.state);
    object.remove(QStringLiteral("schema"));
    return object;
}
