#pragma once

#include "image/ImageCheck.h"
#include "session/Outcome.h"

#include <QString>

#include <functional>

class TerminationSignals;

// One device, one command, through the session engine exactly as the window runs it: Connect with the
// address completed as the window completes it, the device's kind detected, the command's questions
// answered from the options (or on the terminal), the log lines as the window writes them.
struct DeviceRunOptions {
    QString address;             // as typed at Connect
    QString image;               // the image to write (save) or to read (restore)
    QString networkPrefix;       // replaces "192.168.1." for this run when not empty
    bool yes = false;            // answers Yes to the save's confirmation
    QString confirm;             // the restore's typed word; asked on the terminal when empty
    bool notAnImageOk = false;   // answers Yes to writing a file without partition markers
    bool ignoreChecksum = false; // answers Yes to writing an image that its checksum file refutes
    bool overwrite = false;      // an existing image may be replaced; otherwise it is refused
    bool interactive = false;    // a terminal may be asked what the options leave open
    QString logPath;             // the log file, or empty for none
    bool progress = false;       // a progress bar on standard error
    // Every log line as the window shows it, stamp included, called on the run's own thread; without
    // it the lines go to standard output.
    std::function<void(const QString& line)> onLine;
    // Called on every change of the transfer's progress with the bytes moved so far.
    std::function<void(qint64 bytes)> onProgress;
    // When set, a signal it reports cancels the run's command as Cancel does, and the run ends cancelled.
    TerminationSignals* stopOn = nullptr;
};

struct DeviceRunResult {
    bool ok = false;
    int exitCode = 1;                   // 0 done, 1 failed or declined, 2 usage
    Outcome outcome;                    // how the session's command ended (list: Connect)
    DeviceKind kind = DeviceKind::None; // the device's kind once recognised
    qint64 bytes = 0;                   // what the transfer moved, also when it failed
    bool connected = false;             // Connect succeeded: the device answered
    bool stopped = false;               // a signal of stopOn cancelled the run
    ImageCheck::Report saved;           // save: the image as read back, once
    QString message;                    // how it ended: the evidence, or why it failed
    QStringList listing;                // list: the FTP device's root, one line each
};

// Each runs on the calling thread, which needs an event dispatcher (the main thread under a
// QCoreApplication, or a QThread's run()).
DeviceRunResult RunSave(const DeviceRunOptions& options);
DeviceRunResult RunRestore(const DeviceRunOptions& options);
DeviceRunResult RunList(const DeviceRunOptions& options);
