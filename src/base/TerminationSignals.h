#pragma once

#include <QObject>

#include <memory>

namespace Platform {
class SignalCatch;
}

// Turns SIGTERM, SIGINT and SIGHUP (a test launcher, Ctrl+C, a logout or a session manager) into the
// signal received(number) in the event loop of the thread that made it, so that the program ends as it
// would on its own: files and sockets closed, temporary folders removed. A signal handler may only
// write to a pipe; whatever ends the program happens in the event loop. Once it is gone, the signals do
// again what they did before it, so that a program past its event loop still ends on them. On Windows
// the console's events (Ctrl+C, Ctrl+Break, the window closed, a logoff, a shutdown) come as the numbers
// of the signals they stand for.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // Once for every signal that came, with its number.
    void received(int signal);

private:
    // The signals caught while this object lives; the handlers from before it come back with it.
    std::unique_ptr<Platform::SignalCatch> catching_;
};
