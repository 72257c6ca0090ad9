#include "DeviceSim.h"

#include <QDeadlineTimer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {
constexpr int StartTimeoutMs = 10000;
constexpr int StopTimeoutMs = 5000;
} // namespace

DeviceSim::~DeviceSim()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(StopTimeoutMs)) {
        process.kill();
        process.waitForFinished(StopTimeoutMs);
    }
}

bool DeviceSim::start(const QStringList& arguments, const QHostAddress& address)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // A test that crashes runs no destructor. The simulator must not outlive it: it would go on
    // listening and, holding the forwarded stderr, keep ctest waiting until its time-out.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    process.start(HALVOR_DEVSIM_PATH,
                  arguments + QStringList{"--address", address.toString(), "--port", "0"});
    const QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("LISTENING ")) {
                listeningPort = quint16(line.mid(10).toUInt());
                return listeningPort != 0;
            }
        } else if (!process.waitForReadyRead(int(deadline.remainingTime()))) {
            return false;
        }
    }
    return false;
}

void DeviceSim::kill()
{
    process.kill();
    process.waitForFinished(StopTimeoutMs);
}
