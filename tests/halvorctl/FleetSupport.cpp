/*
 * Runs the simulator and halvorctl as child processes and turns what they print or write into
 * values a test can compare. Both process classes start their program in the constructor and end
 * it in the destructor, so a test that returns early leaves neither running. Trouble is reported
 * through values the caller has to check: a port of 0, an empty byte array, or exit code -1 for a
 * run that crashed or took too long. The remaining functions read reports, folders and the process
 * table.
 */
#include "FleetSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

LoopbackSim::LoopbackSim(int host, const QStringList& arguments)
    : host_(host)
{
    // Standard error passes straight through to the test's own, which leaves standard output for
    // the port announcement.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // The simulator must not outlive a test that crashed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    // Port 0 leaves the choice of port to the simulator, so the constructor has to wait for the
    // line that tells which one it got.
    process_.start(HALVOR_DEVSIM_PATH,
                   arguments +
                       QStringList{"--address", QStringLiteral("127.0.0.%1").arg(host), "--port", "0"});
    const QDeadlineTimer deadline(SimStartMs);
    // Buffered lines are taken first, because waitForReadyRead waits for new data. Other lines are
    // skipped; "LISTENING 40123" gives 40123, as the word and its blank take 10 characters. On a
    // timeout or an early end port_ stays 0 and ok() is false.
    while (!deadline.hasExpired() && port_ == 0) {
        if (!process_.canReadLine() && !process_.waitForReadyRead(int(deadline.remainingTime())))
            break;
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("LISTENING "))
            port_ = quint16(line.mid(10).toUInt());
    }
}

LoopbackSim::~LoopbackSim()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // The simulator gets SimStopMs to end by itself before it is killed. Waiting matters in both
    // cases, since a QProcess should not be destroyed while its program runs.
    process_.terminate();
    if (!process_.waitForFinished(SimStopMs)) {
        process_.kill();
        process_.waitForFinished(SimStopMs);
    }
}

QByteArray dumpedStream(const QStringList& streamOptions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dump.hpi"));
    QProcess sim;
    sim.start(HALVOR_DEVSIM_PATH, QStringList{"stream"} + streamOptions + QStringList{"--dump-stream", path});
    // A run that is too slow, crashes or ends with a nonzero code gives an empty array. The dump
    // is read before returning because its folder goes away with dir.
    if (!sim.waitForFinished(SimStartMs) || sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 0)
        return {};
    return TestFiles::readFile(path);
}

QString ctlPath()
{
    return qEnvironmentVariable("HALVOR_CTL_UNDER_TEST", QStringLiteral(HALVOR_CTL_PATH));
}

CtlProcess::CtlProcess(const QStringList& arguments, const QProcessEnvironment& environment)
    : CtlProcess(arguments, CtlLaunch{environment, {}, {}})
{
}

// The first two arguments name the run in the log line of finish(); mid() copes with fewer than
// two.
CtlProcess::CtlProcess(const QStringList& arguments, const CtlLaunch& launch)
    : command_(arguments.mid(0, 2).join(' '))
{
    if (!launch.environment.isEmpty())
        process_.setProcessEnvironment(launch.environment);
    if (!launch.folder.isEmpty())
        process_.setWorkingDirectory(launch.folder);
#ifdef Q_OS_LINUX
    // A crashed test runs no destructor, so the kernel is asked to kill the child instead. This
    // holds for the process started here, which is the launcher when one is given.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    // With the launcher {"env", "A=1"} the program started is env, and its arguments are A=1,
    // halvorctl's path and then halvorctl's own arguments.
    const QString ctl = ctlPath();
    if (launch.launcher.isEmpty())
        process_.start(ctl, arguments);
    else
        process_.start(launch.launcher.first(), launch.launcher.mid(1) + QStringList{ctl} + arguments);
    process_.waitForStarted(SimStartMs);
}

CtlProcess::~CtlProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(SimStopMs);
}

CtlRun CtlProcess::finish(int timeoutMs)
{
    CtlRun run;
    // A process that has already ended is not waited for (waitForFinished would say it timed out).
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs)) {
        // After a timeout the output is dropped: exitCode keeps its default of -1 and err holds
        // this text instead of what the program said.
        process_.kill();
        process_.waitForFinished(SimStopMs);
        run.err = QStringLiteral("halvorctl did not end in time");
        return run;
    }
    run.out = QString::fromLocal8Bit(process_.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process_.readAllStandardError());
    // What the program said on standard error belongs to the test's log (sanitizer reports too).
    if (!run.err.isEmpty())
        qInfo("halvorctl %s said:\n%s", qPrintable(command_), qPrintable(run.err));
    // exitCode() has a meaning only after a normal exit, so a crash is reported as -1.
    run.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    return run;
}

CtlRun runCtl(const QStringList& arguments, const QProcessEnvironment& environment)
{
    CtlProcess ctl(arguments, environment);
    return ctl.finish();
}

CtlRun runCtl(const QStringList& arguments, const CtlLaunch& launch)
{
    CtlProcess ctl(arguments, launch);
    return ctl.finish();
}

// Text that is not JSON, or has no "devices" array, gives an empty hash, as each conversion falls
// back to an empty value. Of two entries with the same name the later one stays.
QHash<QString, QJsonObject> readReport(const QString& path)
{
    QHash<QString, QJsonObject> devices;
    const QJsonArray entries =
        QJsonDocument::fromJson(TestFiles::readFile(path)).object().value("devices").toArray();
    for (const QJsonValue& entry : entries)
        devices.insert(entry.toObject().value("name").toString(), entry.toObject());
    return devices;
}

// A value that is no array gives an empty list; an element that is no string becomes an empty
// text, so the count still matches the array.
QStringList texts(const QJsonValue& array)
{
    QStringList list;
    for (const QJsonValue& value : array.toArray())
        list << value.toString();
    return list;
}

QStringList filesMatching(const QString& folder, const QString& pattern)
{
    // Anchored, the pattern has to cover the whole name: "a\.hpi" finds a.hpi but not aa.hpi.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    files.removeIf([&](const QString& file) { return !expression.match(file).hasMatch(); });
    return files;
}

QStringList entriesOf(const QString& folder)
{
    // System adds entries such as broken links and sockets. Without the two dot entries, an empty
    // list means an empty folder.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Linux lists children under the thread that created them, so the lists of all threads of pid are
// joined. A pid that has ended has no task folder and gives an empty list.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const QByteArray list =
            TestFiles::readFile(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        // The list ends in a blank, so "12 15 " splits into "12", "15" and an empty piece that has
        // to be skipped.
        for (const QByteArray& child : list.split(' '))
            if (!child.trimmed().isEmpty())
                children << child.trimmed().toLongLong();
    }
    return children;
}
