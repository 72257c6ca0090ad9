#pragma once

#include <QObject>

// Ends the event loop on SIGTERM or SIGINT, so the simulator closes its files and sockets and exits 0
// when a test launcher stops it. A signal handler may only write to a pipe; the quit itself happens in
// the event loop. Where POSIX signals do not exist this does nothing.
class SignalQuitter : public QObject {
    Q_OBJECT
public:
    explicit SignalQuitter(QObject* parent = nullptr);
};
