#pragma once

#include <QList>
#include <QString>

// The devices file of "halvorctl fleet": one device a line, "ADDRESS [NAME]", in UTF-8; blank lines
// and comments (from a "#" at the start of a word to the end of the line) are ignored. A device without
// a NAME is named after its address with ":" replaced by "_". The name becomes part of file names in
// the output folder, so it must stay a plain file name there. The address is what Connect is given; it
// must be one that Connect can reach, so that a mistake shows when the file is read, not at night.
struct FleetDevice {
    QString address; // as typed at Connect
    QString name;
    int line = 0; // where it stands in the file, counted from 1
};

struct DeviceList {
    QList<FleetDevice> devices;
    // Why the file cannot be used, one line "FILE:LINE: reason" for each bad line (after the first
    // MaxReportedLines, one line "FILE: N more bad lines"); empty when it can. With an error, no devices.
    QString error;
};

// The most bad lines an error names one by one: a wrong file given as the devices file is refused
// without a screenful for each of its lines.
constexpr int MaxReportedLines = 20;

// Reads and checks the whole file. An empty list without an error is returned as such; the caller
// decides whether no devices is a mistake. prefix completes an address without dots as Connect
// completes it; empty stands for the prefix Connect uses by default.
DeviceList ReadDeviceList(const QString& path, const QString& prefix = {});

// The same for the file's text; fileLabel names the file in the error text.
DeviceList ParseDeviceList(const QByteArray& text, const QString& fileLabel, const QString& prefix = {});

// Why name cannot name a device's files, or empty when it can: no "/", "\", ".." or control
// characters, not "." alone, and short enough to leave room for the time stamp and the extensions.
QString DeviceNameProblem(const QString& name);
