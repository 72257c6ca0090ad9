#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What the output folder remembers of a device from night to night: NAME.state.json beside its images,
// read back at the next run and rewritten after every device of every run. It is what answers "when was
// this device last backed up" without opening an image, and it survives failed runs and restarts.

// One night of a device: how its run ended and what became of its image.
struct Night {
    QDateTime started;           // the night's start for the device, local time with its offset
    QString stamp;               // YYYYMMDD-HHMMSS[-N], as in the names of its files
    QString result;              // "ok", "failed" or "interrupted"
    QString reason;              // why it did not succeed; empty for none
    qint64 bytes = -1;           // the image's size; -1 when no image was made
    std::optional<bool> changed; // against the earlier image; none when there was nothing to compare
    bool kept = false;           // the image is kept in the folder under image
    QString image;               // the image's file name; empty for none
    QByteArray sha256;           // the image's digest (lower-case hex); empty for none
    QString log;                 // the log's file name; empty for none
};

struct DeviceState {
    QString name;
    QString address;
    QDateTime lastAttempt;
    QString lastResult; // "ok", "failed" or "interrupted"; empty before the first night
    QString lastReason;
    QDateTime lastSuccess;
    QDateTime lastChange; // the last night whose image was new or changed
    QString newestImage;  // the newest whole image kept, a file name; empty for none
    QByteArray newestImageSha256;
    qint64 newestImageBytes = -1;
    QList<Night> nights; // newest first, at most MaxNights
};

constexpr int StateSchema = 1;
// More than a year of nights: enough to answer for any night a technician asks about, small to read.
constexpr int MaxNights = 400;

// DIR/NAME.state.json.
QString StatePath(const QString& folder, const QString& name);
// The state of the device as the folder holds it. A device without a state file, or whose file cannot
// be used (a link, damaged, another schema or device), starts afresh: an empty state of that name, and
// for a file that exists but cannot be used, why not in *warning.
DeviceState ReadState(const QString& folder, const QString& name, QString* warning = nullptr);
// Replaces the device's state file at once; the empty text when done, else why not.
QString WriteState(const QString& folder, const DeviceState& state);
// The state as its file holds it (schema, name, address, the last ones, the nights).
QJsonObject StateJson(const DeviceState& state);
// Whether first is a later night than second: by stamp, as the names of their files sort.
bool NightIsNewer(const Night& first, const Night& second);
// Adds a night: the newest first (a night of the same stamp is replaced), the oldest dropped beyond
// MaxNights, and the last attempt, success, change and newest image brought up to date.
void RecordNight(DeviceState& state, const Night& night);
