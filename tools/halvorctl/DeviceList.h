#pragma once

#include <QList>
#include <QString>

// The devices file of "halvorctl fleet": one device a line, "ADDRESS [NAME]"; blank lines and
// comments (from a "#" at the start of a word to the end of the line) are ignored. A device without a
// NAME is named after its address with ":" replaced by "_". The name becomes part of file names in the
// output folder, so it must stay a plain file name there.
struct FleetDevice {
    QString address; // as typed at Connect
    QString name;
    int line = 0; // where it stands in the file, counted from 1
};

struct DeviceList {
    QList<FleetDevice> devices;
    // Why the file cannot be used ("FILE:LINE: reason"); empty when it can.
    QString error;
};

// Reads and checks the whole file. An empty list without an error is returned as such; the caller
// decides whether no devices is a mistake.
DeviceList ReadDeviceList(const QString& path);

// The same for the file's text; fileLabel names the file in the error text.
DeviceList ParseDeviceList(const QByteArray& text, const QString& fileLabel);

// Why name cannot name a device's files, or empty when it can: no "/", "\", ".." or control
// characters, not "." alone, and short enough to leave room for the time stamp and the extensions.
QString DeviceNameProblem(const QString& name);
