// The fleet's hooks: programs of the test's own that record what they were given, exit badly, hang or
// are missing.

#include "FleetSupport.h"
#include "Hooks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How long a test waits for an outcome. It is twice the limit given to the hooks, so that a hook
// that hangs is ended by the runner and reported with its problem before the wait itself gives up.
constexpr int HookEndMs = 20000;
// Long enough for any hook of these tests that does not hang, short enough that a hang shows quickly.
constexpr qint64 TestLimitMs = 10000;

// What one call of the recording hook was given: its variables, its changes, its input, its arguments.
using Record = QMap<QString, QStringList>;

// The recording hook: appends each thing it was given as KEY=VALUE, NUL-terminated, and END after them.
const char RecordingHook[] = R"sh(#!/bin/sh
{
    printf 'EVENT=%s\0' "$HALVOR_EVENT"
    printf 'DEVICE=%s\0' "$HALVOR_DEVICE"
    printf 'ADDRESS=%s\0' "$HALVOR_ADDRESS"
    printf 'IMAGE=%s\0' "$HALVOR_IMAGE"
    printf 'REASON=%s\0' "$HALVOR_REASON"
    printf 'RESULT=%s\0' "$HALVOR_RESULT"
    printf 'STALE=%s\0' "$HALVOR_STALE"
    printf 'CHANGES_PATH=%s\0' "$HALVOR_CHANGES"
    printf 'CHANGES=%s\0' "$(cat "$HALVOR_CHANGES")"
    if read -r line; then printf 'INPUT=%s\0' "$line"; else printf 'INPUT=<none>\0'; fi
    for word in "$@"; do printf 'ARG=%s\0' "$word"; done
    printf 'END\0'
} >> "$HOOK_RECORD"
echo "recorded $HALVOR_DEVICE"
)sh";

// True only if every byte was written and the owner may execute the file. The file is closed on
// return, before any hook is started from it.
bool writeScript(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Starts with one open record and opens another at each END, so the last one is always unfinished
// and is dropped at the end. "EVENT=done", "END" and the empty rest after the final NUL give one
// record; a missing file gives none, and a call cut off before its END is not counted.
QList<Record> readRecords(const QString& path)
{
    QList<Record> records{Record{}};
    for (const QByteArray& entry : TestFiles::readFile(path).split('\0')) {
        if (entry == "END") {
            records.append(Record{});
            continue;
        }
        // Split at the first equals sign only, as a value may hold more of them. The empty piece
        // after the last NUL has none and is passed over.
        const qsizetype equals = entry.indexOf('=');
        // Values are collected in a list because ARG comes once for each argument; for the other
        // keys a list of one shows that they were given once.
        if (equals > 0)
            records.last()[QString::fromUtf8(entry.left(equals))].append(
                QString::fromUtf8(entry.mid(equals + 1)));
    }
    records.removeLast();
    return records;
}

// Whether the process is gone: no longer there, or only a zombie waiting for its new parent.
bool processGone(qint64 pid)
{
    const QByteArray stat = TestFiles::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process name stands in brackets and may itself hold a closing one, so the last is
    // searched for. The state letter follows after one blank, hence the offset of 2.
    const qsizetype close = stat.lastIndexOf(')');
    // Nothing to read means that the process has no entry under /proc any more.
    return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
}

// A runner whose outcomes the test collects.
struct Hooks {
    // The connection holds a pointer to this object, which must therefore stay where it was built.
    // Outcomes are gathered from the start, so even one reported early is not missed.
    explicit Hooks(qint64 limitMs = TestLimitMs, qint64 graceMs = DefaultHookGraceMs)
        : runner(limitMs, graceMs)
    {
        QObject::connect(&runner, &HookRunner::ended,
                         [this](const HookOutcome& outcome) { outcomes.append(outcome); });
    }
    HookRunner runner;
    QList<HookOutcome> outcomes;
};

// Holds quotes, both forms of command substitution and shell separators. Were a shell ever to run
// it, files named ran-by-a-shell or ran-too would appear in the current folder, and the tests look
// for them there.
const QString OddName = QStringLiteral("press \"7\" 'a' $(touch ran-by-a-shell) `touch ran-too` ; & |");

} // namespace

// The tests share one folder and the recording hook in it, and keep apart by the names of their
// files. What a hook was given is read back from the record file, what the runner made of it from
// the collected outcomes.
class TestHooks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void environment_data();
    void environment();
    void words_data();
    void words();
    void usersOwnShell();
    void failures_data();
    void failures();
    void hangIsEndedAtTheLimit();
    void waitAllKillsWhatStillRuns();
    void outputIsLoggedUpToABound();
    void logThroughALinkIsRefused();

private:
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QString recorder() const { return path(QStringLiteral("record.sh")); }

    QTemporaryDir dir_;
    // The record file of the running test, set anew by init() before each row.
    QString record_;
};

void TestHooks::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(writeScript(recorder(), RecordingHook));
    // A hook is told only about its event, whatever the fleet's own environment holds.
    qputenv("HALVOR_IMAGE", "from the caller's environment");
    // With these set, a row that expects an empty image or reason fails if the runner lets the
    // caller's values through instead of setting its own.
    qputenv("HALVOR_REASON", "from the caller's environment");
    // A shell, if one were used, would run its commands here.
    QVERIFY(QDir::setCurrent(dir_.path()));
}

// The record is named after the test function and not after the row, so what an earlier row wrote
// must be removed, or the count of records would be wrong.
void TestHooks::init()
{
    record_ = path(QStringLiteral("record-%1").arg(QString::fromLatin1(QTest::currentTestFunction())));
    QFile::remove(record_);
    // The path reaches the hook through the inherited environment, since the runner knows nothing
    // of it.
    qputenv("HOOK_RECORD", QFile::encodeName(record_));
}

void TestHooks::environment_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("changes");
    QTest::addColumn<bool>("stale");

    // The name would break or run something wherever it was pasted into a command line.
    QTest::newRow("failure of an odd name") << "failure" << OddName << QString() << "no byte moved for 1 s"
                                            << "failed" << QByteArray("{}") << true;
    // The changes hold a blank and a command substitution in file names, which must arrive as
    // plain text.
    QTest::newRow("change") << "change"
                            << "unit 20"
                            << "/srv/backup/unit 20-20240102-020000.hpi" << QString() << "ok"
                            << QByteArray(R"json({"added":["a b.txt"],"removed":[],"modified":["$(x)"]})json")
                            << false;
    QTest::newRow("done after a signal") << "done"
                                         << "unit\t21" << QString() << "interrupted by signal 15"
                                         << "interrupted" << QByteArray("{}") << false;
}

void TestHooks::environment()
{
    QFETCH(QString, kind);
    QFETCH(QString, device);
    QFETCH(QString, image);
    QFETCH(QString, reason);
    QFETCH(QString, result);
    QFETCH(QByteArray, changes);
    QFETCH(bool, stale);
    const QJsonObject changeObject = QJsonDocument::fromJson(changes).object();

    Hooks hooks;
    hooks.runner.start(
        recorder(),
        {kind, device, QStringLiteral("127.0.0.1:7321"), image, reason, result, changeObject, stale},
        QString());
    // Outcomes are delivered by the event loop, which this macro keeps running while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    QCOMPARE(hooks.outcomes[0].problem, QString());
    QCOMPARE(hooks.outcomes[0].event.device, device);
    QCOMPARE(hooks.runner.running(), 0);

    const QList<Record> records = readRecords(record_);
    QCOMPARE(records.size(), 1);
    const Record& got = records[0];
    QCOMPARE(got.value("EVENT"), QStringList{kind});
    QCOMPARE(got.value("DEVICE"), QStringList{device});
    QCOMPARE(got.value("ADDRESS"), QStringList{"127.0.0.1:7321"});
    QCOMPARE(got.value("IMAGE"), QStringList{image});
    QCOMPARE(got.value("REASON"), QStringList{reason});
    QCOMPARE(got.value("RESULT"), QStringList{result});
    QCOMPARE(got.value("STALE"), QStringList{stale ? "1" : "0"});
    // The hook's standard input is at its end from the start, so a program that reads it goes on
    // at once instead of waiting for ever.
    QCOMPARE(got.value("INPUT"), QStringList{"<none>"});
    // All data goes through the environment; a command without words of its own gets no arguments.
    QCOMPARE(got.value("ARG"), QStringList());
    // Compared as JSON objects, since the layout of the file and the order of its keys do not
    // matter.
    QCOMPARE(QJsonDocument::fromJson(got.value("CHANGES").value(0).toUtf8()).object(), changeObject);
    const QString changesPath = got.value("CHANGES_PATH").value(0);
    QVERIFY(!changesPath.isEmpty());
    // The hook did read the file, as the check above shows, so it existed while the hook ran and
    // was removed afterwards.
    QVERIFY2(!QFileInfo::exists(changesPath), qPrintable(changesPath + " was left behind"));
    QVERIFY(!QFileInfo::exists(path("ran-by-a-shell")));
    QVERIFY(!QFileInfo::exists(path("ran-too")));
}

// The command is split into words by quotes and blanks alone. Every other character reaches the
// program as it was written.
void TestHooks::words_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("blanks separate") << "one  two" << QStringList{"one", "two"};
    QTest::newRow("double quotes group") << "\"two words\" x\"y z\"" << QStringList{"two words", "xy z"};
    // Three quotes in a row stand for one literal quote, so the word arrives with a quote at each
    // end.
    QTest::newRow("three quotes make one") << "\"\"\"quoted\"\"\"" << QStringList{"\"quoted\""};
    QTest::newRow("no shell expands")
        << "\"$(touch ran-by-a-shell)\" $HOME;touch ran-too `id` *"
        << QStringList{"$(touch ran-by-a-shell)", "$HOME;touch", "ran-too", "`id`", "*"};
}

void TestHooks::words()
{
    QFETCH(QString, arguments);
    QFETCH(QStringList, words);

    Hooks hooks;
    // Both texts go in with a single arg() call, so a percent sign in one is not taken for a place
    // marker.
    hooks.runner.start(QStringLiteral("\"%1\" %2").arg(recorder(), arguments),
                       {"done", "unit 20", "127.0.0.1:7321", {}, {}, "ok", {}, false}, QString());
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    QCOMPARE(hooks.outcomes[0].problem, QString());
    const QList<Record> records = readRecords(record_);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].value("ARG"), words);
    QVERIFY(!QFileInfo::exists(path("ran-by-a-shell")));
    QVERIFY(!QFileInfo::exists(path("ran-too")));
}

// A user who wants a shell names it as the program. The quoted text then reaches sh as one
// argument, and the variables in it are expanded there.
void TestHooks::usersOwnShell()
{
    const QString out = path(QStringLiteral("shell-out"));
    Hooks hooks;
    hooks.runner.start(QStringLiteral("sh -c \"echo $HALVOR_EVENT: $HALVOR_DEVICE >> '%1'\"").arg(out),
                       {"failure", OddName, "127.0.0.1:7321", {}, "refused", "failed", {}, false}, QString());
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    QCOMPARE(hooks.outcomes[0].problem, QString());
    // The shell splits the unquoted variable at blanks and echo joins the words with one. The text
    // is unchanged because the odd name has only single blanks and no wildcards.
    QCOMPARE(TestFiles::readFile(out), QStringLiteral("failure: %1\n").arg(OddName).toUtf8());
    // The shell expands the variable; it never runs what the device's name holds.
    QVERIFY(!QFileInfo::exists(path("ran-by-a-shell")));
    QVERIFY(!QFileInfo::exists(path("ran-too")));
}

// An empty script with HOOK in the command means a file that exists but may not be executed.
// Without HOOK no file is made at all.
void TestHooks::failures_data()
{
    QTest::addColumn<QString>("command"); // HOOK: the path of the script below
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("problem");

    const QString name = QStringLiteral("the on-failure hook");
    QTest::newRow("exits 3") << "\"HOOK\"" << QByteArray("#!/bin/sh\necho giving up\nexit 3\n")
                             << name + " exited with status 3";
    QTest::newRow("killed by a signal")
        << "\"HOOK\"" << QByteArray("#!/bin/sh\nkill -9 $$\n") << name + " ended by signal 9";
    QTest::newRow("not executable") << "\"HOOK\"" << QByteArray() << name + " could not be started: ";
    QTest::newRow("no such file") << "/nonexistent/halvor-hook" << QByteArray()
                                  << name + " could not be started: ";
    QTest::newRow("not on the PATH") << "halvor-no-such-hook --now" << QByteArray()
                                     << name + " could not be started: ";
    QTest::newRow("no program") << "  " << QByteArray() << name + " names no program";
}

void TestHooks::failures()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, script);
    QFETCH(QString, problem);

    // Row names hold blanks and so does this path, which is why the commands put HOOK in quotes.
    const QString hook =
        path(QStringLiteral("failing-%1.sh").arg(QString::fromLatin1(QTest::currentDataTag())));
    if (!script.isEmpty())
        QVERIFY(writeScript(hook, script));
    else if (command.contains(u"HOOK"))
        QVERIFY(TestFiles::writeFile(hook, "#!/bin/sh\n"));
    const QString log =
        path(QStringLiteral("failing-%1.log").arg(QString::fromLatin1(QTest::currentDataTag())));

    Hooks hooks;
    hooks.runner.start(QString(command).replace(QStringLiteral("HOOK"), hook),
                       {"failure", "unit 20", "127.0.0.1:7321", {}, "refused", "failed", {}, false}, log);
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    // Only the beginning is compared, as a failed start goes on with the reason given by the
    // system.
    QVERIFY2(hooks.outcomes[0].problem.startsWith(problem), qPrintable(hooks.outcomes[0].problem));
    QCOMPARE(hooks.runner.running(), 0);
    // With nothing left to run, waitAll succeeds even with no time allowed, and it must not report
    // the same hook a second time.
    QVERIFY(hooks.runner.waitAll(0));
    QCOMPARE(hooks.outcomes.size(), 1);
    const QStringList lines =
        QString::fromLocal8Bit(TestFiles::readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // The problem is also the last line of the log, where other text may stand before it.
    QVERIFY2(lines.last().endsWith(hooks.outcomes[0].problem), qPrintable(lines.last()));
}

void TestHooks::hangIsEndedAtTheLimit()
{
    // A hook that ignores SIGTERM and leaves a child of its own behind, both of which must go.
    const QString hook = path(QStringLiteral("hang.sh"));
    const QString childPid = path(QStringLiteral("hang.pid"));
    // The background sleep inherits the ignored SIGTERM, so asking politely ends neither process.
    // It would last 120 s, far longer than the test waits, so it is gone in time only if it is
    // killed together with the hook.
    QVERIFY(
        writeScript(hook, QStringLiteral("#!/bin/sh\ntrap '' TERM\nsleep 120 &\necho $! > '%1'\nwait\nwait\n")
                              .arg(childPid)
                              .toUtf8()));
    const QString log = path(QStringLiteral("hang.log"));
    // A limit of 1 s and half a second of grace after it, so the whole sequence is over in about
    // 1.5 s.
    Hooks hooks(1000, 500);
    hooks.runner.start(hook, {"failure", "unit 20", "127.0.0.1:7321", {}, "refused", "failed", {}, true},
                       log);
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    QCOMPARE(hooks.outcomes[0].problem,
             QStringLiteral("the on-failure hook ran longer than 1 s and was ended"));
    QCOMPARE(hooks.runner.running(), 0);
    const qint64 pid = TestFiles::readFile(childPid).trimmed().toLongLong();
    // A missing or empty file reads as 0, which is no process to look for.
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), HookEndMs);
    QVERIFY(QString::fromLocal8Bit(TestFiles::readFile(log)).contains(hooks.outcomes[0].problem));
}

// Two hooks run at once, one that ends by itself and one that would outlast the run. Only the
// second may be killed and reported.
void TestHooks::waitAllKillsWhatStillRuns()
{
    const QString hook = path(QStringLiteral("sleeper.sh"));
    QVERIFY(writeScript(hook, "#!/bin/sh\nexec sleep 120\n"));
    // The limit is far beyond the 3 s of waitAll, so the sleeper cannot be ended by its own time
    // limit instead.
    Hooks hooks(120000);
    hooks.runner.start(hook, {"done", "slow", "127.0.0.1:7321", {}, {}, "ok", {}, false}, QString());
    hooks.runner.start(recorder(), {"done", "quick", "127.0.0.2:7321", {}, {}, "ok", {}, false}, QString());
    QCOMPARE(hooks.runner.running(), 2);
    QVERIFY(!hooks.runner.waitAll(3000));
    QCOMPARE(hooks.runner.running(), 0);
    // Checked without waiting: when waitAll returns, the outcomes of both hooks have already been
    // delivered.
    QCOMPARE(hooks.outcomes.size(), 2);
    // Looked up by device, since the order in which the two end is not what is tested. The count
    // above rules out that an empty problem only means a missing entry.
    QHash<QString, QString> problems;
    for (const HookOutcome& outcome : hooks.outcomes)
        problems.insert(outcome.event.device, outcome.problem);
    QCOMPARE(problems.value("quick"), QString());
    QCOMPARE(problems.value("slow"),
             QStringLiteral("the on-done hook was still running at the end of the run and was killed"));
    QCOMPARE(readRecords(record_).size(), 1);
}

void TestHooks::outputIsLoggedUpToABound()
{
    const QString hook = path(QStringLiteral("talker.sh"));
    // A line of its own, a line on standard error, then far more than a log should take, and a last word
    // without a line end.
    QVERIFY(writeScript(
        hook, "#!/bin/sh\necho first line\necho on the error channel >&2\n"
              "i=0; while [ $i -lt 5000 ]; do echo 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'; "
              "i=$((i+1)); done\nprintf 'last word'\n"));
    const QString log = path(QStringLiteral("talker.log"));
    // Already there before the hook starts, to show that the log is added to and not overwritten.
    QVERIFY(TestFiles::writeFile(log, "an earlier line of the device's log\n"));
    Hooks hooks;
    hooks.runner.start(QStringLiteral("\"%1\"").arg(hook),
                       {"change", "unit 20", "127.0.0.1:7321", {}, {}, "ok", {}, false}, log);
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    QCOMPARE(hooks.outcomes[0].problem, QString());
    const QByteArray text = TestFiles::readFile(log);
    QVERIFY(text.startsWith("an earlier line of the device's log\n"));
    QVERIFY(text.contains("the on-change hook started: \"" + QFile::encodeName(hook) + "\"\n"));
    QVERIFY(text.contains("the on-change hook: first line\n"));
    QVERIFY(text.contains("the on-change hook: on the error channel\n"));
    // The loop writes about 250 kB. Past the bound a single notice takes the place of the rest,
    // which includes the last word.
    QVERIFY(text.contains("the rest of the output of the on-change hook is not logged\n"));
    QVERIFY(!text.contains("last word"));
    // The runner's own closing line is written even after the output of the hook was cut off.
    QVERIFY(text.endsWith("the on-change hook ended\n"));
    // 128 KiB is well below what the hook wrote, so the test does not pass if everything was
    // logged.
    QVERIFY2(text.size() < 2 * 64 * 1024, QByteArray::number(text.size()));
}

// A link in the place of the log must not lead the runner to write into another file. The refusal
// is reported as the hook's problem, although the hook itself ends well.
void TestHooks::logThroughALinkIsRefused()
{
    const QString target = path(QStringLiteral("not-the-log"));
    QVERIFY(TestFiles::writeFile(target, "kept\n"));
    const QString log = path(QStringLiteral("link.log"));
    QVERIFY(QFile::link(target, log));
    Hooks hooks;
    hooks.runner.start(recorder(), {"done", "unit 20", "127.0.0.1:7321", {}, {}, "ok", {}, false}, log);
    QTRY_COMPARE_WITH_TIMEOUT(hooks.outcomes.size(), 1, HookEndMs);
    QVERIFY2(hooks.outcomes[0].problem.startsWith(
                 QStringLiteral("the output of the on-done hook cannot be logged in %1: ").arg(log)),
             qPrintable(hooks.outcomes[0].problem));
    QCOMPARE(TestFiles::readFile(target), QByteArray("kept\n"));
    // The alarm matters more than its log: the hook ran all the same.
    QCOMPARE(readRecords(record_).size(), 1);
}

QTEST_GUILESS_MAIN(TestHooks)
#include "tst_hooks.moc"
