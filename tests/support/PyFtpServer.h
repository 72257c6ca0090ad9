#pragma once

#include <QProcess>
#include <QString>

// pyftpdlib, a widely used FTP server that nobody here wrote, serving one folder on 127.0.0.1 at a
// free port: anonymous login, a multi-line "220-" greeting or pyftpdlib's own single-line one,
// active data connections. Started with
// /usr/bin/python3, the interpreter that Debian's pyftpdlib belongs to. Killed when destroyed.
class PyFtpServer {
public:
    // ReadOnly refuses DELE and STOR, NoDownload RETR, NoListing LIST.
    enum class Access { ReadWrite, ReadOnly, NoDownload, NoListing };
    enum class Greeting { MultiLine, SingleLine };

    PyFtpServer() = default;
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    // Starts the server on root and waits (bounded) until it listens. False when it did not come up;
    // errorText() then says why.
    bool start(const QString& root, Access access = Access::ReadWrite,
               Greeting greeting = Greeting::MultiLine);
    quint16 port() const { return port_; }
    QString errorText() const { return errorText_; }

private:
    QProcess process_;
    quint16 port_ = 0;
    QString errorText_;
};
