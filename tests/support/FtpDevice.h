#pragma once

#include "DeviceSim.h"
#include "PyFtpServer.h"

#include <QTemporaryDir>

// An FTP device serving a fresh root folder on 127.0.0.1: the simulator (with extra options) or
// pyftpdlib, the third-party server, with the given access.
class FtpDevice {
public:
    explicit FtpDevice(bool thirdParty, const QStringList& simOptions = {},
                       PyFtpServer::Access access = PyFtpServer::Access::ReadWrite)
        : ok(thirdParty ? server_.start(root.path(), access)
                        : sim_.start(QStringList{"ftp", "--root", root.path()} + simOptions))
        , port(thirdParty ? server_.port() : sim_.port())
    {
    }

    QTemporaryDir root;

private:
    DeviceSim sim_;
    PyFtpServer server_;

public:
    const bool ok;
    const int port;
};
