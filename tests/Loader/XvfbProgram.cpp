#include "XvfbProgram.h"

#include <QStringList>

#include <csignal>
#include <sys/prctl.h>
#include <utility>

namespace {

constexpr int StopTimeoutMs = 10000;

// The shell that xvfb-run starts tells us where its X server is, then runs the program in a shell that
// reports its own pid and becomes the program, so that the pid reported is the program's own and a signal
// reaches the program alone. The outer shell then reports the program's exit status: xvfb-run's own can
// differ, since a step of its clean-up that fails (its X server already gone) ends it with 1. A window
// manager goes first; it has taken the screen once it has made its first window (twm, for one, claims the
// screen before it makes any), or after 30 s. What it says goes to the error output, so that no line of it
// can run into the report.
const QString ReportAndRun = QStringLiteral(R"(
if [ -n "$XVFB_WINDOW_MANAGER" ]; then
    $XVFB_WINDOW_MANAGER >&2 &
    tries=0
    until xwininfo -root -children | grep -q '^ *0x' || [ $tries -ge 300 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    unset XVFB_WINDOW_MANAGER
fi
/bin/sh -c 'echo "XVFB $DISPLAY $XAUTHORITY $$"; exec "$0" "$@"' "$0" "$@"
echo "XVFB-END $?")");

const QString EndPrefix = QStringLiteral("XVFB-END ");

} // namespace

XvfbProgram::~XvfbProgram()
{
    stop();
}

bool XvfbProgram::start(const QString& program, QDeadlineTimer deadline, const QStringList& arguments)
{
    // The tests run on the offscreen platform; this program must draw on the X server.
    QProcessEnvironment environment = programEnvironment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcessEnvironment shellEnvironment = environment;
    if (!windowManager.isEmpty())
        shellEnvironment.insert(QStringLiteral("XVFB_WINDOW_MANAGER"), windowManager);
    xvfbRun.setProcessEnvironment(shellEnvironment);
    // A crashed test runs no destructor; xvfb-run must not outlive it.
    xvfbRun.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -noreset: the server is not rebuilt each time its last client (an xwd) has gone.
    const QString screen = QStringLiteral("--server-args=-screen 0 %1x%2x24 -nolisten tcp -noreset")
                               .arg(ScreenSize.width())
                               .arg(ScreenSize.height());
    const QStringList xvfbArguments{"--auto-servernum", screen, "/bin/sh", "-c", ReportAndRun, program};
    xvfbRun.start(QStringLiteral("xvfb-run"), xvfbArguments + arguments);
    while (!deadline.hasExpired()) {
        if (xvfbRun.canReadLine()) {
            const QStringList words =
                QString::fromLocal8Bit(xvfbRun.readLine()).split(u' ', Qt::SkipEmptyParts);
            if (words.size() != 4 || words[0] != u"XVFB")
                continue;
            clientEnvironment = environment;
            clientEnvironment.insert(QStringLiteral("DISPLAY"), words[1]);
            clientEnvironment.insert(QStringLiteral("XAUTHORITY"), words[2]);
            programPid = words[3].trimmed().toLongLong();
            return programPid > 0;
        }
        if (!xvfbRun.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return false;
}

QString XvfbProgram::waitForLine(const QString& prefix, QDeadlineTimer deadline)
{
    while (!deadline.hasExpired()) {
        while (xvfbRun.canReadLine()) {
            const QString line = QString::fromLocal8Bit(xvfbRun.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        if (!xvfbRun.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return {};
}

void XvfbProgram::signal(int number)
{
    if (programPid > 0)
        ::kill(pid_t(programPid), number);
}

bool XvfbProgram::waitForEnd(QDeadlineTimer deadline, int* exitCode)
{
    if (xvfbRun.state() != QProcess::NotRunning && !xvfbRun.waitForFinished(int(deadline.remainingTime())))
        return false;
    *exitCode = -1;
    while (xvfbRun.canReadLine()) {
        const QString line = QString::fromLocal8Bit(xvfbRun.readLine()).trimmed();
        if (line.startsWith(EndPrefix))
            *exitCode = line.mid(EndPrefix.size()).toInt();
        else
            unreadOutput += line + u'\n';
    }
    return true;
}

void XvfbProgram::stop()
{
    if (xvfbRun.state() == QProcess::NotRunning)
        return;
    if (programPid > 0)
        signal(SIGTERM);
    else
        xvfbRun.terminate();
    if (!xvfbRun.waitForFinished(StopTimeoutMs)) {
        xvfbRun.kill();
        xvfbRun.waitForFinished(StopTimeoutMs);
    }
}

QString XvfbProgram::output()
{
    return std::exchange(unreadOutput, {}) +
           QString::fromLocal8Bit(xvfbRun.readAllStandardOutput() + xvfbRun.readAllStandardError());
}
