#pragma once

#include <QObject>

// Turns SIGTERM, SIGINT and SIGHUP (a test launcher, Ctrl+C, a logout or a session manager) into the
// signal received(number) in the event loop of the thread that made it, so that the program ends as it
// would on its own: files and sockets closed, temporary folders removed. A signal handler may only
// write to a pipe; whatever ends the program happens in the event loop. Where POSIX signals do not
// exist this does nothing.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);

signals:
    // Once for every signal that came, with its number.
    void received(int signal);
};
