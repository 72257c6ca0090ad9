#pragma once

// What the tests of "halvorctl fleet" share: simulated devices on loopback addresses of their own, halvorctl
// run as a program, and readers of its report and its output folder.

#include "TestFiles.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

constexpr int SimStartMs = 10000;
constexpr int SimStopMs = 5000;
// The silent device alone takes the engine's whole greeting wait; everything else is quick.
constexpr int FleetRunMs = 240000;

QByteArray sha256Hex(const QByteArray& bytes);

// A simulated device listening on 127.0.0.HOST at a free port. Ended when destroyed.
class LoopbackSim {
public:
    LoopbackSim(int host, const QStringList& arguments);
    ~LoopbackSim();
    LoopbackSim(const LoopbackSim&) = delete;
    LoopbackSim& operator=(const LoopbackSim&) = delete;

    bool ok() const { return port_ != 0; }
    QString address() const { return QStringLiteral("127.0.0.%1:%2").arg(host_).arg(port_); }

private:
    QProcess process_;
    int host_;
    quint16 port_ = 0;
};

// The bytes a save request of a simulator with these stream options receives.
QByteArray dumpedStream(const QStringList& streamOptions);

struct CtlRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// How halvorctl is started beyond its arguments: environment (the test's own unless given), current
// folder (the test's own unless given), and a launcher that runs it (its program and arguments, which get
// halvorctl's path and arguments appended), e.g. in a namespace of its own.
struct CtlLaunch {
    QProcessEnvironment environment;
    QString folder;
    QStringList launcher;
};

// The halvorctl under test: HALVOR_CTL_UNDER_TEST when set (another build of it), else the one built here.
QString ctlPath();

// halvorctl with these arguments, to its end (at most FleetRunMs); environment: the test's own unless given.
CtlRun runCtl(const QStringList& arguments, const QProcessEnvironment& environment = {});
CtlRun runCtl(const QStringList& arguments, const CtlLaunch& launch);

// halvorctl started and left running, for tests that act while it runs. Killed when destroyed.
// HALVOR_CTL_UNDER_TEST, when set, names another halvorctl to run instead of the one built with the tests.
class CtlProcess {
public:
    explicit CtlProcess(const QStringList& arguments, const QProcessEnvironment& environment = {});
    CtlProcess(const QStringList& arguments, const CtlLaunch& launch);
    ~CtlProcess();
    CtlProcess(const CtlProcess&) = delete;
    CtlProcess& operator=(const CtlProcess&) = delete;

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Waits for the end; what it printed and how it ended.
    CtlRun finish(int timeoutMs = FleetRunMs);

private:
    QProcess process_;
    QString command_;
};

// The report's devices by name.
QHash<QString, QJsonObject> readReport(const QString& path);
QStringList texts(const QJsonValue& array);
// The files in folder whose names match pattern, sorted.
QStringList filesMatching(const QString& folder, const QString& pattern);
// Every entry of folder, hidden ones too, sorted.
QStringList entriesOf(const QString& folder);
// The processes whose parent is pid, by their command lines.
QList<qint64> childrenOf(qint64 pid);

inline const QRegularExpression Stamped(QStringLiteral("-\\d{8}-\\d{6}(-\\d+)?\\.hpi$"));
