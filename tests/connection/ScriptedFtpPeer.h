#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A hand-driven FTP peer on 127.0.0.1 for what a real server never does: garbage, silence, a close at
// a chosen command, a data connection from a foreign address. It greets, logs in anyone, answers SYST
// and PORT, and hands every other command to the script (which answers "200 OK" when none is set).
class ScriptedFtpPeer : public QObject {
    Q_OBJECT
public:
    // Gets the command line without its line end; answers through reply() or not at all.
    using Script = std::function<void(const QByteArray& command)>;

    explicit ScriptedFtpPeer(QByteArray greeting = "220 scripted peer\r\n");

    bool listen();
    quint16 port() const { return server_.serverPort(); }
    void setScript(Script script) { script_ = std::move(script); }

    // Hands the bytes to the system at once: they come before whatever the script sends afterwards
    // on a data connection.
    void reply(const QByteArray& bytes);
    void closeControl();
    // Opens a data connection from source to the address of the last PORT command; the caller owns it.
    QTcpSocket* connectData(const QHostAddress& source);
    // Every command line received, in order.
    const QList<QByteArray>& commands() const { return commands_; }

private:
    void accept();
    void readCommands();
    void answer(const QByteArray& command);

    QByteArray greeting_;
    QTcpServer server_;
    QPointer<QTcpSocket> control_;
    QByteArray pending_;
    QList<QByteArray> commands_;
    Script script_;
    QHostAddress dataAddress_;
    quint16 dataPort_ = 0;
};
