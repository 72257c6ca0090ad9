#pragma once

#include <QStringList>

// One device of a fleet, in a process of its own that the fleet started ("halvorctl fleet-device save|restore
// ..."): the device's save or restore through the same session engine, and for a save the comparison with
// the device's earlier image. It tells the fleet what happens as one JSON object a line on standard output:
//   {"log": LINE}          every log line, as the window would log it
//   {"progress": BYTES}    the transfer moved on
//   {"phase": "check"}     the transfer is over; the images are being read
//   {"outcome": {...}}     how the run ended, the last line
// SIGTERM, SIGINT and SIGHUP cancel the run as Cancel does. The exit status is 0 for a run that succeeded.
int RunFleetDevice(const QStringList& arguments);
