/*
 * Keeps one JSON file for each device with its recent nights and its latest attempt, success,
 * change and kept image. ReadState turns the file into a DeviceState, RecordNight works one more
 * night into it in memory, and WriteState turns it back through StateJson and replaces the file,
 * so a caller takes these steps in that order. Values that are absent are written as null and read
 * back as an empty text, an invalid time, -1 or no value. No lock is taken here: two writers for
 * one device must be kept apart by the caller.
 */
#include "DeviceState.h"

#include "FleetFiles.h"
#include "base/Errors.h"
#include "base/NativePath.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// A state file of MaxNights nights is a few hundred kilobytes; anything far larger is not one.
constexpr qint64 MaxStateBytes = qint64{16} * 1024 * 1024;

QJsonValue TextOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// With its offset always: a reader elsewhere, or after a change of the clock to summer time, must still
// know the moment.
QJsonValue TimeOrNull(const QDateTime& time)
{
    // Qt::ISODate writes no offset for a plain local time, so the time is first fixed to its own
    // offset: 02:30 at two hours ahead of UTC becomes 02:30:00+02:00.
    return time.isValid() ? QJsonValue(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate))
                          : QJsonValue(QJsonValue::Null);
}

QJsonValue BytesOrNull(qint64 bytes)
{
    return bytes >= 0 ? QJsonValue(bytes) : QJsonValue(QJsonValue::Null);
}

QDateTime TimeOf(const QJsonValue& value)
{
    // Null, a missing value or a number reads as an empty text, which parses to an invalid time:
    // the way back from TimeOrNull.
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

qint64 BytesOf(const QJsonValue& value)
{
    // A size of 0 is a real size; only null, another type or a negative number becomes -1, for
    // none.
    return value.isDouble() && value.toDouble() >= 0 ? qint64(value.toDouble()) : -1;
}

// The stamp's order as the names of the files sort: second, then the collision count.
std::optional<FleetFiles::ImageName> StampOrder(const QString& stamp)
{
    // The stamp is put into a made-up image name so that the parser for file names does the work:
    // 20240102-030405 becomes n-20240102-030405.hpi. A stamp it refuses gives none.
    return FleetFiles::ParseImageName(QStringLiteral("n"),
                                      QStringLiteral("n-") + stamp + QStringLiteral(".hpi"));
}

QJsonObject NightObject(const Night& night)
{
    return QJsonObject{
        {"started", TimeOrNull(night.started)},
        {"stamp", night.stamp},
        {"result", night.result},
        {"reason", TextOrNull(night.reason)},
        {"bytes", BytesOrNull(night.bytes)},
        {"changed", night.changed ? QJsonValue(*night.changed) : QJsonValue(QJsonValue::Null)},
        {"kept", night.kept},
        {"image", TextOrNull(night.image)},
        {"sha256", TextOrNull(QString::fromLatin1(night.sha256))},
        {"log", TextOrNull(night.log)},
    };
}

// A night as the file holds it; none for an entry that is not one (no stamp, no result).
std::optional<Night> NightOf(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    Night night;
    night.started = TimeOf(object.value("started"));
    night.stamp = object.value("stamp").toString();
    night.result = object.value("result").toString();
    // The stamp orders the nights and is what RecordNight matches on, so an entry without a valid
    // one is refused; the fields below may be missing.
    if (!StampOrder(night.stamp) || night.result.isEmpty())
        return std::nullopt;
    night.reason = object.value("reason").toString();
    night.bytes = BytesOf(object.value("bytes"));
    // Null must stay no value: toBool alone would turn "nothing to compare" into "unchanged".
    if (object.value("changed").isBool())
        night.changed = object.value("changed").toBool();
    night.kept = object.value("kept").toBool();
    night.image = object.value("image").toString();
    night.sha256 = object.value("sha256").toString().toLatin1();
    night.log = object.value("log").toString();
    return night;
}

// The file's bytes, read from a regular file only: a link planted in its place is not followed.
std::optional<QByteArray> ReadRegularFile(const QString& path, QString* problem)
{
    // The caller passes an empty problem text, since the test at the end takes text in it for a
    // failure.
    const Platform::OpenedFile opened = Platform::OpenForReading(NativePath(path).forSystem(), false);
    switch (opened.refusal) {
    case Platform::Refusal::None:
        break;
    case Platform::Refusal::Link:
        *problem = QStringLiteral("not a regular file but a link");
        return std::nullopt;
    case Platform::Refusal::NotRegular:
        *problem = QStringLiteral("not a regular file");
        return std::nullopt;
    // A missing file gives none with an empty problem; by that ReadState tells a device's first
    // night from a file it must warn about.
    case Platform::Refusal::Failed:
        *problem = Platform::IsMissing(opened.error) ? QString() : SystemErrorText(opened.error);
        return std::nullopt;
    }
    QByteArray bytes;
    if (opened.size > MaxStateBytes)
        *problem = QStringLiteral("larger than a state file can be (%1 bytes)").arg(opened.size);
    else {
        QFile file;
        if (file.open(opened.descriptor, QIODevice::ReadOnly))
            bytes = file.read(MaxStateBytes + 1);
        if (file.error() != QFileDevice::NoError)
            *problem = file.errorString();
    }
    // QFile leaves a descriptor it was handed open unless told otherwise, so it is closed here,
    // also when the file was too large to read.
    Platform::CloseFile(opened.descriptor);
    if (!problem->isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace

QString StatePath(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name + QStringLiteral(".state.json"));
}

DeviceState ReadState(const QString& folder, const QString& name, QString* warning)
{
    DeviceState fresh;
    fresh.name = name;
    const QString path = StatePath(folder, name);
    QString problem;
    const std::optional<QByteArray> bytes = ReadRegularFile(path, &problem);
    const auto refuse = [&](const QString& why) {
        if (warning)
            *warning = QStringLiteral("the state file %1 is not used: %2").arg(path, why);
        return fresh;
    };
    if (!bytes)
        return problem.isEmpty() ? fresh : refuse(problem);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    const QJsonObject object = document.object();
    // A missing schema reads as 0 and is refused as well.
    if (object.value("schema").toInt() != StateSchema)
        return refuse(QStringLiteral("not of schema %1").arg(StateSchema));
    // A file copied or renamed from another device would pass on that device's history; the name
    // inside must match.
    if (object.value("name").toString() != name)
        return refuse(QStringLiteral("it is the state of \"%1\"").arg(object.value("name").toString()));

    DeviceState state = fresh;
    state.address = object.value("address").toString();
    state.lastAttempt = TimeOf(object.value("last_attempt"));
    state.lastResult = object.value("last_result").toString();
    state.lastReason = object.value("last_reason").toString();
    state.lastSuccess = TimeOf(object.value("last_success"));
    state.lastChange = TimeOf(object.value("last_change"));
    state.newestImage = object.value("newest_image").toString();
    state.newestImageSha256 = object.value("newest_image_sha256").toString().toLatin1();
    state.newestImageBytes = BytesOf(object.value("newest_image_bytes"));
    int dropped = 0;
    for (const QJsonValue value : object.value("nights").toArray()) {
        // Only accepted nights count towards the limit; entries after it are neither read nor
        // counted as damaged.
        if (state.nights.size() == MaxNights)
            break;
        if (const std::optional<Night> night = NightOf(value))
            state.nights.append(*night);
        else
            ++dropped;
    }
    // RecordNight relies on the newest coming first, whatever order the file had.
    std::stable_sort(state.nights.begin(), state.nights.end(), NightIsNewer);
    if (dropped > 0 && warning)
        *warning =
            QStringLiteral("the state file %1 has %2 damaged night(s), left out").arg(path).arg(dropped);
    return state;
}

bool NightIsNewer(const Night& first, const Night& second)
{
    const auto a = StampOrder(first.stamp);
    const auto b = StampOrder(second.stamp);
    // Equal or unreadable stamps fall through to the start times.
    if (a && b && (*a < *b || *b < *a))
        return *b < *a;
    return first.started > second.started;
}

QJsonObject StateJson(const DeviceState& state)
{
    QJsonArray nights;
    for (const Night& night : state.nights.mid(0, MaxNights))
        nights.append(NightObject(night));
    return QJsonObject{
        {"schema", StateSchema},
        {"name", state.name},
        {"address", state.address},
        {"last_attempt", TimeOrNull(state.lastAttempt)},
        {"last_result", TextOrNull(state.lastResult)},
        {"last_reason", TextOrNull(state.lastReason)},
        {"last_success", TimeOrNull(state.lastSuccess)},
        {"last_change", TimeOrNull(state.lastChange)},
        {"newest_image", TextOrNull(state.newestImage)},
        {"newest_image_sha256", TextOrNull(QString::fromLatin1(state.newestImageSha256))},
        {"newest_image_bytes", BytesOrNull(state.newestImageBytes)},
        {"nights", nights},
    };
}

QString WriteState(const QString& folder, const DeviceState& state)
{
    return FleetFiles::WriteAtomically(StatePath(folder, state.name),
                                       QJsonDocument(StateJson(state)).toJson());
}

void RecordNight(DeviceState& state, const Night& night)
{
    // Removed before the place is looked up, so a night recorded twice stays one entry.
    state.nights.removeIf([&](const Night& listed) { return listed.stamp == night.stamp; });
    // The first listed night older than this one marks its place: with the 5th and the 3rd listed,
    // the 4th goes in before the 3rd.
    const auto at = std::find_if(state.nights.begin(), state.nights.end(),
                                 [&](const Night& listed) { return NightIsNewer(night, listed); });
    // Asked before insert, which makes the iterator invalid. In an empty list begin is also the
    // end, so a first night counts as the newest.
    const bool newest = at == state.nights.begin();
    state.nights.insert(at, night);
    if (state.nights.size() > MaxNights)
        state.nights.resize(MaxNights);
    // A night recorded late, behind a newer one, is history only: the last ones stay what they are.
    if (!newest)
        return;
    state.lastAttempt = night.started;
    state.lastResult = night.result;
    state.lastReason = night.reason;
    if (night.result != QStringLiteral("ok"))
        return;
    state.lastSuccess = night.started;
    // A good night whose unchanged image was dropped moves the last success, but the newest image
    // stays the earlier one.
    if (!night.kept || night.image.isEmpty())
        return;
    // An image kept without a comparison is new (the device's first); one kept after one changed.
    if (night.changed.value_or(true))
        state.lastChange = night.started;
    state.newestImage = night.image;
    state.newestImageSha256 = night.sha256;
    state.newestImageBytes = night.bytes;
}
