/*
 * Serves one session at a time. Further connections stay pending in the QTcpServer until the
 * session finishes or stalls; then the old one is released and the next one taken.
 */
#include "SequentialServer.h"

#include "SimLog.h"

#include <QTcpSocket>

SequentialServer::SequentialServer(SessionFactory makeSession, QObject* parent)
    : QObject(parent)
    , makeSession(std::move(makeSession))
{
    connect(&server, &QTcpServer::newConnection, this, &SequentialServer::onNewConnection);
}

bool SequentialServer::listen(const QHostAddress& address, quint16 port)
{
    return server.listen(address, port);
}

void SequentialServer::onNewConnection()
{
    if (current && current->stalled()) {
        simLog("dropping the stalled connection for the next one");
        // Without this, a late finished signal from the abandoned session would run
        // onSessionFinished and delete its successor.
        current->disconnect(this);
        current->deleteLater();
        current = nullptr;
    }
    if (!current)
        serveNext();
}

void SequentialServer::serveNext()
{
    QTcpSocket* socket = server.nextPendingConnection();
    if (!socket)
        return;
    simLog(QStringLiteral("connection from %1:%2")
               .arg(socket->peerAddress().toString())
               .arg(socket->peerPort()));
    // Small replies and deliberately small pieces must leave at once, not wait for more data.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    current = makeSession(socket);
    // The socket now lives exactly as long as its session.
    socket->setParent(current);
    connect(current, &SimSession::finished, this, &SequentialServer::onSessionFinished);
    // A peer that connected before the stall would otherwise wait until yet another one arrives.
    connect(current, &SimSession::stalling, this, [this] {
        if (server.hasPendingConnections())
            onNewConnection();
    });
    // Started last, so signals sent during start() already find their handlers.
    current->start();
}

void SequentialServer::onSessionFinished()
{
    if (current)
        current->deleteLater();
    // deleteLater keeps the object alive for now, so the QPointer would not be null yet and would
    // block the next connection.
    current = nullptr;
    serveNext();
}
