/*
 * Starts each hook as a child process and follows it on the event loop to a single report. start()
 * makes a Call, opens its log, writes the changes to a temporary file and launches the process;
 * signals and timers drive it from there. But for the destructor, every way out (no program,
 * failed start, exit, time limit, kill at the end of the run) passes through finish(), which
 * closes the call once and posts its report for a later turn of the loop. A Call stays in calls_
 * until that report, so waitAll() can wait on calls_ alone.
 */
#include "Hooks.h"

#include "FleetFiles.h"
#include "base/Errors.h"
#include "base/NativePath.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "session/MessageLog.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>

#include <climits>

namespace {

// A hook that talks a lot fills the device's log no further than this, each call.
constexpr qsizetype MaxLoggedOutput = qsizetype{64} * 1024;
// How long hooks killed at the end of the run get to be gone.
constexpr int KilledEndMs = 2000;

QString HookName(const HookEvent& event)
{
    return QStringLiteral("the on-%1 hook").arg(event.kind);
}

// The log, opened for appending: a regular file, never a link, and never a FIFO that would block the run.
int OpenLog(const QString& path, QString* problem)
{
    const Platform::OpenedFile log = Platform::OpenForAppending(NativePath(path).forSystem());
    // A refusal that carries no system error code has no text of its own, so it is told as a file
    // that is not regular.
    if (log.descriptor < 0)
        *problem = log.refusal == Platform::Refusal::NotRegular || log.error == 0
                       ? QStringLiteral("not a regular file")
                       : SystemErrorText(log.error);
    return log.descriptor;
}

// The fleet's environment, and what the hook is told about its event in it, each variable always set.
QProcessEnvironment HookEnvironment(const HookEvent& event, const QString& changesPath)
{
    // The fleet's own variables, PATH among them, reach the hook. The inserts come after, so they
    // replace a variable of the same name the fleet was itself started with.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HALVOR_EVENT", event.kind);
    environment.insert("HALVOR_DEVICE", event.device);
    environment.insert("HALVOR_ADDRESS", event.address);
    environment.insert("HALVOR_IMAGE", event.image);
    environment.insert("HALVOR_REASON", event.reason);
    environment.insert("HALVOR_RESULT", event.result);
    environment.insert("HALVOR_CHANGES", changesPath);
    environment.insert("HALVOR_STALE", event.stale ? QStringLiteral("1") : QStringLiteral("0"));
    return environment;
}

} // namespace

// One hook from start() to its report. It is held by unique_ptr, so its address survives the
// growth of calls_; the lambdas in follow() and finish() keep that address.
struct HookRunner::Call {
    HookOutcome outcome;
    QProcess* process = nullptr; // deleted later: it may end inside one of its own signals
    qint64 pid = 0;
    std::unique_ptr<QTemporaryFile> changes;
    int log = -1;
    QString logProblem;
    QByteArray partial; // output after its last line end
    qsizetype logged = 0;
    QTimer limit;
    QTimer grace;
    QString endedBecause; // set when the runner ended it
    bool done = false;

    ~Call()
    {
        if (log >= 0)
            Platform::CloseFile(log);
    }
};

QString HookCommandProblem(const QString& command)
{
    // Splits the command just as start() does, so a command of blanks gives no words in both.
    // Whether the program exists shows only when it is started.
    return QProcess::splitCommand(command).isEmpty() ? QStringLiteral("names no program") : QString();
}

HookRunner::HookRunner(qint64 timeLimitMs, qint64 graceMs, QObject* parent)
    : QObject(parent)
    , timeLimitMs_(timeLimitMs)
    , graceMs_(graceMs)
{
}

HookRunner::~HookRunner()
{
    for (const auto& call : calls_) {
        if (!call->process)
            continue;
        // Disconnected first, or waitForFinished() would bring finish() into a runner that is
        // going away. The wait is at most 2 s for each hook, one after another.
        QObject::disconnect(call->process, nullptr, this, nullptr);
        Platform::SignalGroup(call->pid, Platform::EndRequest::Kill);
        call->process->waitForFinished(KilledEndMs);
        delete call->process;
    }
}

void HookRunner::start(const QString& command, const HookEvent& event, const QString& logPath)
{
    calls_.push_back(std::make_unique<Call>());
    Call& call = *calls_.back();
    call.outcome.event = event;
    call.outcome.command = command;
    const QString name = HookName(event);
    if (!logPath.isEmpty()) {
        QString problem;
        call.log = OpenLog(logPath, &problem);
        // A log that cannot be opened does not stop the hook: it runs unlogged, and finish()
        // reports this problem if the hook itself had none.
        if (call.log < 0)
            call.logProblem =
                QStringLiteral("the output of %1 cannot be logged in %2: %3").arg(name, logPath, problem);
    }
    const QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty()) {
        finish(call, QStringLiteral("%1 %2").arg(name, HookCommandProblem(command)));
        return;
    }
    call.changes = std::make_unique<QTemporaryFile>(QDir::temp().filePath("halvorctl-changes-XXXXXX.json"));
    const QByteArray changes = QJsonDocument(event.changes).toJson(QJsonDocument::Indented);
    // The flush is checked as well as the write, because a full disk may show only when the buffer
    // goes out. The hook is not run with half a file.
    if (!call.changes->open() || call.changes->write(changes) != changes.size() || !call.changes->flush()) {
        finish(call, QStringLiteral("%1 was not run: the file of the changes cannot be written: %2")
                         .arg(name, call.changes->errorString()));
        return;
    }
    // The closed file stays on disk until finish() resets call.changes, so a hook has to read it
    // before it ends.
    call.changes->close();

    call.process = new QProcess(this);
    QProcess* process = call.process;
    process->setProgram(words.first());
    process->setArguments(words.mid(1));
    process->setProcessEnvironment(HookEnvironment(event, call.changes->fileName()));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_UNIX
    // The hook's process group, so that what the hook started ends with it.
    process->setChildProcessModifier([] {
        Platform::ChildLeadsOwnGroup();
        // A fleet that is killed outright takes its hooks with it.
        Platform::ChildEndsWithParent();
    });
#endif
    // Connected before process->start(), since a failed start can be signalled from inside that
    // call. The check after it then finds the call done and leaves pid and time limit alone.
    follow(call);
    logLine(call, QStringLiteral("%1 started: %2").arg(name, command));
    process->start();
    if (call.done)
        return;
    call.pid = process->processId();
    Platform::AdoptChild(call.pid);
    // The timer is given an int of milliseconds, so a limit above INT_MAX, about 24.8 days, is cut
    // to that.
    call.limit.start(int(std::min<qint64>(timeLimitMs_, INT_MAX)));
}

void HookRunner::follow(Call& call)
{
    const QString name = HookName(call.outcome.event);
    connect(call.process, &QProcess::readyReadStandardOutput, this, [this, &call] { read(call); });
    // Other errors are left to finished(): a crash emits both signals, and finishing here would
    // lose how the hook ended.
    connect(call.process, &QProcess::errorOccurred, this, [this, &call, name](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(call,
                   QStringLiteral("%1 could not be started: %2").arg(name, call.process->errorString()));
    });
    connect(call.process, &QProcess::finished, this,
            [this, &call, name](int code, QProcess::ExitStatus status) {
                // The runner's own reason goes first. A hook that caught SIGTERM and exited with 0
                // would otherwise pass for one that went well.
                if (!call.endedBecause.isEmpty())
                    finish(call, QStringLiteral("%1 %2").arg(name, call.endedBecause));
                else if (status == QProcess::CrashExit)
                    finish(call, QStringLiteral("%1 ended by signal %2").arg(name).arg(code));
                else if (code != 0)
                    finish(call, QStringLiteral("%1 exited with status %2").arg(name).arg(code));
                else
                    finish(call, {});
            });
    call.limit.setSingleShot(true);
    connect(&call.limit, &QTimer::timeout, this, [this, &call] {
        stop(call, QStringLiteral("ran longer than %1 s and was ended").arg(double(timeLimitMs_) / 1000.0));
    });
    call.grace.setSingleShot(true);
    connect(&call.grace, &QTimer::timeout, this,
            [&call] { Platform::SignalGroup(call.pid, Platform::EndRequest::Kill); });
}

int HookRunner::running() const
{
    // A call that is done but not yet reported still counts here.
    return int(calls_.size());
}

bool HookRunner::waitAll(int ms)
{
    // Returns at once without calls, because no ended() would come to quit the loop. ended() is
    // emitted after the erase, so the test on calls_ no longer sees the call being reported.
    const auto runUntilNoneLeft = [this](int limitMs) {
        if (calls_.empty())
            return;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &HookRunner::ended, &loop, [this, &loop] {
            if (calls_.empty())
                loop.quit();
        });
        deadline.start(std::max(0, limitMs));
        loop.exec();
    };
    runUntilNoneLeft(ms);
    const bool allEnded = calls_.empty();
    const QString why = QStringLiteral("was still running at the end of the run and was killed");
    for (const auto& call : calls_) {
        if (call->done)
            continue;
        // Set before the kill, so that the finished() handler tells this reason and not the
        // signal.
        call->endedBecause = why;
        Platform::SignalGroup(call->pid, Platform::EndRequest::Kill);
    }
    runUntilNoneLeft(KilledEndMs);
    // A process that does not go even when killed is given up: its call is reported all the same.
    while (!calls_.empty()) {
        Call& call = *calls_.front();
        if (!call.done)
            finish(call, QStringLiteral("%1 %2").arg(HookName(call.outcome.event), why));
        // Copied because the erase destroys the Call. The report finish() posted finds no entry
        // later and does nothing, so the call is told once.
        HookOutcome outcome = call.outcome;
        calls_.erase(calls_.begin());
        emit ended(outcome);
    }
    return allEnded;
}

void HookRunner::read(Call& call)
{
    call.partial += call.process->readAll();
    logOutput(call, false);
}

void HookRunner::logOutput(Call& call, bool atEnd)
{
    const QString name = HookName(call.outcome.event);
    // Lines are taken off partial even past the limit, so a talkative hook fills neither the log
    // nor memory. With 65530 bytes logged, a line of 10 makes 65541, above 65536: the notice is
    // written in its place and later lines are dropped.
    while (!call.partial.isEmpty()) {
        qsizetype end = call.partial.indexOf('\n');
        // A piece without a line end waits for more, unless the hook has ended or the piece has
        // reached the limit; then it is logged as a line.
        if (end < 0 && (atEnd || call.partial.size() >= MaxLoggedOutput))
            end = call.partial.size();
        if (end < 0)
            return;
        const QByteArray line = call.partial.left(end);
        call.partial.remove(0, std::min(end + 1, call.partial.size()));
        if (call.logged > MaxLoggedOutput)
            continue;
        call.logged += line.size() + 1;
        logLine(call, call.logged > MaxLoggedOutput
                          ? QStringLiteral("the rest of the output of %1 is not logged").arg(name)
                          : QStringLiteral("%1: %2").arg(name, QString::fromLocal8Bit(line).trimmed()));
    }
}

void HookRunner::logLine(Call& call, const QString& text)
{
    if (call.log < 0)
        return;
    int error = 0;
    if (!FleetFiles::WriteAll(call.log, FormatLogLine(LocalNow(), text).toLocal8Bit() + '\n', &error)) {
        call.logProblem = QStringLiteral("the output of %1 could not be logged in full: %2")
                              .arg(HookName(call.outcome.event), SystemErrorText(error));
        Platform::CloseFile(call.log);
        // With -1 later lines are skipped, and neither finish() nor ~Call() closes the descriptor
        // again.
        call.log = -1;
    }
}

void HookRunner::stop(Call& call, const QString& why)
{
    // The first reason stands, and the grace time is not started anew.
    if (call.done || !call.endedBecause.isEmpty())
        return;
    call.endedBecause = why;
    Platform::SignalGroup(call.pid, Platform::EndRequest::Terminate);
    call.grace.start(int(std::min<qint64>(graceMs_, INT_MAX)));
}

void HookRunner::finish(Call& call, const QString& problem)
{
    if (call.done)
        return;
    call.done = true;
    call.limit.stop();
    call.grace.stop();
    // What a hook that had to be ended left running goes with it.
    if (!call.endedBecause.isEmpty())
        Platform::SignalGroup(call.pid, Platform::EndRequest::Kill);
    if (call.process) {
        // Output can still be waiting when finished() arrives, so it is read before the log is
        // closed.
        call.partial += call.process->readAll();
        logOutput(call, true);
        QObject::disconnect(call.process, nullptr, this, nullptr);
        call.process->deleteLater();
        call.process = nullptr;
    }
    logLine(call, problem.isEmpty() ? QStringLiteral("%1 ended").arg(HookName(call.outcome.event)) : problem);
    // Set after the last log line, since that write can still fail and set logProblem. The hook's
    // own problem goes before it.
    call.outcome.problem = problem.isEmpty() ? call.logProblem : problem;
    if (call.log >= 0) {
        Platform::CloseFile(call.log);
        call.log = -1;
    }
    call.changes.reset();
    // Told from the event loop, never from inside start() or a process's own signal.
    QTimer::singleShot(0, this, [this, done = &call] {
        // Looked up by address without following the pointer: waitAll() may have erased the call
        // by now.
        const auto found = std::find_if(calls_.begin(), calls_.end(),
                                        [done](const auto& each) { return each.get() == done; });
        if (found == calls_.end())
            return;
        const HookOutcome outcome = done->outcome;
        calls_.erase(found);
        emit ended(outcome);
    });
}
