#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

// A minimal, blocking FTP client for checking the simulator's replies on the wire. Every wait is bounded;
// a missing reply comes back empty.
class FtpProbe {
public:
    struct Transfer {
        QByteArray opening; // the 1xx reply, or the refusal
        QByteArray data;
        QByteArray closing; // the 2xx/4xx after the data; empty if the control connection was dropped
        QHostAddress dataPeer;
    };

    bool connectTo(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    bool loginAnonymously();
    QByteArray banner() const { return greeting; }

    // Sends line + CR LF and returns the complete reply, all its lines included.
    QByteArray command(const QByteArray& line);
    // PORT to a fresh listener on the control connection's own address, then the command; collects what the
    // simulator sends over the data connection (LIST, RETR) or sends `upload` over it (STOR).
    Transfer transfer(const QByteArray& line, const QByteArray& upload = QByteArray());
    bool controlClosed();

    static int code(const QByteArray& reply) { return reply.left(3).toInt(); }

private:
    QByteArray readReply();
    QByteArray takeCompleteReply();

    QTcpSocket control;
    QByteArray pending;
    QByteArray greeting;
};
