#pragma once

#include "DeviceState.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The nights of the devices of an output folder, as its state files and its stamped files tell them,
// and the image a restore by date takes.

// A device's nights, newest first: those of its state file, completed by what the folder holds that
// the state does not list (from before the state existed, or a state that was lost): a kept image is a
// night that went well ("ok"), a log alone one whose end is not known ("unknown"). A night's kept
// says whether its image is in the folder now.
struct DeviceHistory {
    DeviceState state;
    QString warning; // why the state file was not used; empty when it was, or when there is none
};
DeviceHistory ReadHistory(const QString& folder, const QString& name);
// The devices of the folder, sorted: those with a state file or with stamped images or logs.
QStringList DevicesIn(const QString& folder);

// The newest whole image of the device in folder whose stamp is at or before asOf (any for none), its
// path; empty when there is none. Images that are broken or not regular files are passed over, each
// with a line in *skipped saying so. The image is read once, without following a link; its digest (from
// that read) in *sha256 when given.
QString ImageAsOf(const QString& folder, const QString& name, std::optional<QDateTime> asOf,
                  QStringList* skipped, QByteArray* sha256 = nullptr);
// The last moment a DATE of --as-of covers, local time: YYYY-MM-DD its whole day, YYYY-MM-DDTHH:MM its
// whole minute, YYYY-MM-DDTHH:MM:SS that second; "latest" none. Unset when the text is none of these.
struct AsOf {
    bool valid = false;
    std::optional<QDateTime> until;
};
AsOf ParseAsOf(const QString& text);

// The start a stamp YYYYMMDD-HHMMSS[-N] names, local time; invalid for a text that is not one.
QDateTime StampTime(const QString& stamp);

// The device's history as halvorctl history prints it: a heading line, then a table of its nights.
QString HistoryText(const DeviceHistory& history);
// The device's history for --json: its state's fields, the nights completed from the folder.
QJsonObject HistoryJson(const DeviceHistory& history);
