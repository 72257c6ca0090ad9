#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

// The fleet's alarms: a command of the user's run for a device's failure, its change or its end, told
// about the device in HALVOR_* variables. A hook is the user's program, not the fleet's: whatever it does
// (fails, hangs, is missing) is reported and never changes how the device's backup ended.

// What a hook is told about one device.
struct HookEvent {
    QString kind;    // "failure", "change" or "done"
    QString device;  // the device's name
    QString address; // as the device list gives it
    QString image;   // the image kept, or empty
    QString reason;  // why the device failed, or empty
    QString result;  // ok, failed or interrupted
    QJsonObject changes;
    bool stale = false; // the device's last success is older than the fleet's limit, or there was none
};

// How one hook call ended.
struct HookOutcome {
    HookEvent event;
    QString command;
    // Empty when the hook exited with status 0 and its output was logged; else one line for the device's
    // output and the report, e.g. "the on-failure hook exited with status 3".
    QString problem;
};

constexpr qint64 DefaultHookTimeLimitMs = qint64{60} * 1000;
// How long a hook that was asked to end (SIGTERM) may take before it is killed.
constexpr qint64 DefaultHookGraceMs = qint64{5} * 1000;

// Why command cannot be a hook, or empty when it can: it must name a program.
QString HookCommandProblem(const QString& command);

// Runs hooks beside the fleet's event loop: start() returns at once, ended() tells how each call went.
// A hook's words come from QProcess::splitCommand (blanks separate, double quotes group, three double
// quotes make one); no shell sees them unless the user's command starts one. Each hook runs in a process
// group of its own with its standard input at /dev/null, so that a hook that hangs is ended with
// everything it started.
class HookRunner : public QObject {
    Q_OBJECT
public:
    explicit HookRunner(qint64 timeLimitMs = DefaultHookTimeLimitMs, qint64 graceMs = DefaultHookGraceMs,
                        QObject* parent = nullptr);
    // Kills the hooks still running, without reporting them.
    ~HookRunner() override;
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Starts command for event. Its standard output and error are appended to logPath (an existing or
    // new regular file, never through a link; nothing is logged when empty), between a line that says
    // which hook started and one that says how it ended.
    void start(const QString& command, const HookEvent& event, const QString& logPath);
    // The hooks started that have not ended.
    int running() const;
    // Lets the running hooks end for at most ms; those that have not are then killed and reported so.
    // True when every hook had ended on its own.
    bool waitAll(int ms);

signals:
    void ended(const HookOutcome& outcome);

private:
    struct Call;
    // Connects the call's process and timers: its output, its end, its time limit.
    void follow(Call& call);
    void read(Call& call);
    // The whole lines of the output so far into the log; at the end the rest, too.
    void logOutput(Call& call, bool atEnd);
    void logLine(Call& call, const QString& text);
    void stop(Call& call, const QString& why);
    void finish(Call& call, const QString& problem);

    qint64 timeLimitMs_;
    qint64 graceMs_;
    std::vector<std::unique_ptr<Call>> calls_;
};
