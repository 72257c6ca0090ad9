// HalvorDeviceSim: a simulated stream or FTP device for the tests and benchmarks (see README.md).

#include "FtpSession.h"
#include "SequentialServer.h"
#include "SimCommandLine.h"
#include "SimLog.h"
#include "StreamSession.h"
#include "StreamSource.h"
#include "base/TerminationSignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

SequentialServer::SessionFactory sessionFactory(const SimOptions& options)
{
    if (options.mode == SimOptions::Mode::Stream)
        return [stream = options.stream](QTcpSocket* socket) { return new StreamSession(socket, stream); };
    return [ftp = options.ftp](QTcpSocket* socket) { return new FtpSession(socket, ftp); };
}

int serve(const SimOptions& options)
{
    SequentialServer server(sessionFactory(options));
    if (!server.listen(options.address, options.port)) {
        simLog(QStringLiteral("cannot listen on %1:%2: %3")
                   .arg(options.address.toString())
                   .arg(options.port)
                   .arg(server.errorString()));
        return 1;
    }
    // A test launcher stops the simulator with SIGTERM: it closes its files and sockets and exits 0.
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, qApp, &QCoreApplication::quit);
    // The one line on stdout: the test launcher waits for it to learn the port.
    std::printf("LISTENING %u\n", unsigned(server.port()));
    std::fflush(stdout);
    // The address to type into HalvorLoader's Connect dialog, for whoever started the simulator by hand.
    simLog(
        QStringLiteral("%1 device ready; connect to %2:%3")
            .arg(options.mode == SimOptions::Mode::Stream ? QStringLiteral("stream") : QStringLiteral("FTP"),
                 options.address.toString())
            .arg(server.port()));
    const int exitCode = QCoreApplication::exec();
    simLog("stopped");
    return exitCode;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("HalvorDeviceSim");
    QCoreApplication::setApplicationVersion(HALVOR_VERSION);
    SimCommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments())) {
        simLog(commandLine.errorText() + " (see --help)");
        return 2;
    }
    const SimOptions& options = commandLine.options();
    if (options.mode == SimOptions::Mode::Stream && !options.stream.dumpPath.isEmpty()) {
        QString error;
        if (!dumpStream(options.stream, &error)) {
            simLog(error);
            return 1;
        }
        return 0;
    }
    return serve(options);
}
