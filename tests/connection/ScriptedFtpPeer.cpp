/*
 * Plays the server's side of an FTP control connection on the local host. Arriving bytes are cut
 * into commands, each is recorded and then answered: login, SYST and PORT here, the rest by the
 * script if one is set. A PORT command has to come before connectData(), which dials the address
 * it named.
 */
#include "ScriptedFtpPeer.h"

ScriptedFtpPeer::ScriptedFtpPeer(QByteArray greeting)
    : greeting_(std::move(greeting))
{
    connect(&server_, &QTcpServer::newConnection, this, &ScriptedFtpPeer::accept);
}

bool ScriptedFtpPeer::listen()
{
    // Port 0 lets the system pick a free port, so parallel runs do not collide.
    return server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

// Without a control connection the bytes are dropped. The flush hands them to the system at once
// instead of waiting for the event loop.
void ScriptedFtpPeer::reply(const QByteArray& bytes)
{
    if (control_) {
        control_->write(bytes);
        control_->flush();
    }
}

void ScriptedFtpPeer::closeControl()
{
    if (control_)
        control_->disconnectFromHost();
}

// Returns before the connection is made, so the caller waits for it. A failed bind is only logged,
// and the connection then leaves from an address the system picks.
QTcpSocket* ScriptedFtpPeer::connectData(const QHostAddress& source)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->bind(source, 0))
        qWarning("cannot bind the data connection to %s", qPrintable(source.toString()));
    socket->connectToHost(dataAddress_, dataPort_);
    return socket;
}

void ScriptedFtpPeer::accept()
{
    // One signal may stand for several waiting clients; the last one accepted becomes the control
    // connection.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        control_ = socket;
        connect(socket, &QTcpSocket::readyRead, this, &ScriptedFtpPeer::readCommands);
        socket->write(greeting_);
    }
}

void ScriptedFtpPeer::readCommands()
{
    // TCP keeps no command borders: after "USER a\r\nPA" the first command is answered and "PA"
    // waits here for its rest.
    pending_ += control_->readAll();
    for (qsizetype end = pending_.indexOf("\r\n"); end >= 0; end = pending_.indexOf("\r\n")) {
        const QByteArray command = pending_.left(end);
        pending_.remove(0, end + 2);
        // Taken off the buffer and recorded before the answer, so a script already finds its
        // command in the list.
        commands_.append(command);
        answer(command);
    }
}

void ScriptedFtpPeer::answer(const QByteArray& command)
{
    if (command.startsWith("USER ")) {
        reply("331 Password, please.\r\n");
    } else if (command.startsWith("PASS")) {
        reply("230 Logged in.\r\n");
    } else if (command == "SYST") {
        reply("215 UNIX Type: L8\r\n");
    } else if (command.startsWith("PORT ")) {
        const QList<QByteArray> numbers = command.mid(5).split(',');
        if (numbers.size() == 6) {
            dataAddress_ = QHostAddress(QString::fromLatin1(numbers.mid(0, 4).join('.')));
            dataPort_ = quint16(numbers[4].toUInt() * 256 + numbers[5].toUInt());
        }
        reply("200 PORT command successful.\r\n");
    } else if (script_) {
        script_(command);
    } else {
        reply("200 OK\r\n");
    }
}
