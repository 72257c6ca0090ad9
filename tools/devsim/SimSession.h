#pragma once

#include <QObject>

// One served connection. The server owns it, starts it, and deletes it after finished().
class SimSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    // True once the session reads nothing more: it can no longer see its peer leave, so the server ends
    // it when the next peer arrives instead of making that peer wait forever.
    virtual bool stalled() const { return false; }

signals:
    void finished();
    // The session has just stalled; a peer already waiting is served from now on.
    void stalling();
};
