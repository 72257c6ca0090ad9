#pragma once

#include "SimSession.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>

// Accepts connections and serves them one after the other, like the single-session device: a peer
// that connects while another is served waits in the accept queue until the current session ends.
class SequentialServer : public QObject {
    Q_OBJECT
public:
    using SessionFactory = std::function<SimSession*(QTcpSocket* socket)>;

    explicit SequentialServer(SessionFactory makeSession, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return server.serverPort(); }
    QString errorString() const { return server.errorString(); }

private:
    void onNewConnection();
    void serveNext();
    void onSessionFinished();

    SessionFactory makeSession;
    QTcpServer server;
    QPointer<SimSession> current;
};
