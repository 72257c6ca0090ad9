// The trace of a session: its lines go to Qt's message handler by category, only once a category is
// switched on; the phase trace names every change of the phase in order, the FTP trace every command
// and reply with the password masked.

#include "DeviceSim.h"
#include "FtpDevice.h"
#include "TestSession.h"
#include "connection/FtpClient.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QTest>

#include <mutex>

namespace {

struct TraceLine {
    QString category;
    QString text;
};

// Every message of the process while it lives, from any thread, with the halvor categories switched
// on unless told otherwise.
class TraceRecorder {
public:
    // The handler reads current, so the pointer is set before the handler is installed; the
    // destructor goes the other way round and clears it last. Only one recorder may live at a
    // time, because a second one would take over the pointer and clear it for the first. With
    // switchOn false the filter rules are left as they are.
    explicit TraceRecorder(bool switchOn = true)
    {
        current = this;
        previous_ = qInstallMessageHandler(&TraceRecorder::record);
        if (switchOn)
            QLoggingCategory::setFilterRules(QStringLiteral("halvor.*.debug=true"));
    }
    ~TraceRecorder()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        current = nullptr;
    }

    // The texts of one category's lines, in order.
    QStringList texts(const QString& category) const
    {
        // Worker threads may log while the test reads, hence the lock, and mutex_ is mutable so
        // that const methods can take it. Nothing done under the lock may log through Qt: record()
        // would then lock the same mutex again in the same thread.
        std::lock_guard lock(mutex_);
        QStringList found;
        for (const TraceLine& line : lines_)
            if (line.category == category)
                found << line.text;
        return found;
    }
    // The lines of the halvor categories, each as "category: text", in order.
    QStringList halvorLines() const
    {
        std::lock_guard lock(mutex_);
        QStringList found;
        for (const TraceLine& line : lines_)
            if (line.category.startsWith(QStringLiteral("halvor.")))
                found << line.category + QStringLiteral(": ") + line.text;
        return found;
    }

private:
    // Qt takes a plain function pointer as message handler, so this is static and finds its
    // recorder through current. The category is copied into a string of its own. Messages are not
    // passed on to the previous handler, so they don't show up in the test's output while a
    // recorder lives.
    static void record(QtMsgType, const QMessageLogContext& context, const QString& text)
    {
        std::lock_guard lock(current->mutex_);
        current->lines_.append({QString::fromLatin1(context.category), text});
    }

    static inline TraceRecorder* current = nullptr;
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QList<TraceLine> lines_;
};

// The condition is tested before the deadline in each round, so one that already holds returns
// true without processing events, and one met by the last events still counts. Processing events
// lets the session finish work that a worker thread has handed back to it.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

class TestTrace : public QObject {
    Q_OBJECT
private slots:
    void phaseNames_data();
    void phaseNames();
    void phasesOfConnectAndSave_data();
    void phasesOfConnectAndSave();
    void offUntilSwitchedOn();
    void passwordNeverTraced();
};

void TestTrace::phaseNames_data()
{
    // These names are part of the trace's text, so renaming one also changes the phase lines
    // expected further down.
    QTest::addColumn<Session::Phase>("phase");
    QTest::addColumn<QString>("name");
    QTest::newRow("idle") << Session::Phase::Idle << "idle";
    QTest::newRow("opening") << Session::Phase::Opening << "opening";
    QTest::newRow("greeting wait") << Session::Phase::GreetingWait << "greeting wait";
    QTest::newRow("FTP login") << Session::Phase::FtpLogin << "FTP login";
    QTest::newRow("command") << Session::Phase::Command << "command";
    QTest::newRow("unpacking") << Session::Phase::Unpacking << "unpacking";
    QTest::newRow("FTP transfer") << Session::Phase::FtpTransfer << "FTP transfer";
    QTest::newRow("stream transfer") << Session::Phase::StreamTransfer << "stream transfer";
}

void TestTrace::phaseNames()
{
    QFETCH(Session::Phase, phase);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(Session::phaseName(phase)), name);
}

// Connect opens the control connection and waits for the greeting inside the opening's notification;
// an FTP device's banner ends that wait, and the FTP login runs nested inside it. A stream save's
// worker runs after its command has returned; an FTP save moves its files inside its command.
void TestTrace::phasesOfConnectAndSave_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QStringList>("phases");
    // Each line starts with the phase the line before it ended in, so the lists form an unbroken
    // chain from idle back to idle. The stream row has 7 lines and the FTP row 10: two for the
    // nested login, and one more because the transfer returns to the command before the command
    // ends.
    const QStringList opening{"phase: idle -> opening", "phase: opening -> greeting wait"};
    const QStringList opened{"phase: greeting wait -> opening", "phase: opening -> idle"};
    QTest::newRow("stream device") << false
                                   << opening + opened +
                                          QStringList{"phase: idle -> command",
                                                      "phase: command -> stream transfer",
                                                      "phase: stream transfer -> idle"};
    QTest::newRow("FTP device") << true
                                << opening +
                                       QStringList{"phase: greeting wait -> FTP login",
                                                   "phase: FTP login -> greeting wait"} +
                                       opened +
                                       QStringList{"phase: idle -> command", "phase: command -> FTP transfer",
                                                   "phase: FTP transfer -> command",
                                                   "phase: command -> idle"};
}

void TestTrace::phasesOfConnectAndSave()
{
    QFETCH(bool, ftp);
    QFETCH(QStringList, phases);
    FtpDevice ftpDevice(false);
    DeviceSim streamDevice;
    // Only the device of the current row is prepared. The FTP device gets a file of 3000 bytes so
    // that its save has something to fetch, and the file is closed at the end of the block, before
    // the session connects.
    if (ftp) {
        QVERIFY(ftpDevice.ok);
        QFile file(ftpDevice.root.filePath(QStringLiteral("a.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(3000, 'a')) == 3000);
    } else {
        QVERIFY(streamDevice.start(
            {QStringLiteral("stream"), QStringLiteral("--payload-size"), QStringLiteral("10000")}));
    }
    const int port = ftp ? ftpDevice.port : streamDevice.port();
    // The recorder starts before the session is built, so it sees the first change of phase. It is
    // also destroyed after the session, so lines logged while the session goes down still find a
    // living recorder.
    TraceRecorder trace;
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(session->ServerType, ftp ? DeviceKind::Ftp : DeviceKind::Stream);
    session.prompts().answer(session.folder() + QStringLiteral("/unit1.hpi")).answer(true);
    QVERIFY(session.press(Command::Save));
    // Both conditions are needed. A stream save's worker is still at work after press() returns,
    // and reading the trace before the session is idle again would miss the last phases.
    QVERIFY(waitUntil([&] { return session->lastOutcome().succeeded() && !session->isBusy(); }));
    QCOMPARE(session->phase(), Session::Phase::Idle);

    const QStringList lines = trace.halvorLines();
    // The whole list is compared, so an extra or repeated change of phase fails just like a
    // missing one.
    QCOMPARE(trace.texts(QStringLiteral("halvor.phase")), phases);
    // The commands' lines frame their phases.
    const auto at = [&lines](const QString& line) { return lines.indexOf(line); };
    // The end of a command is searched by its beginning, since more text follows the comma. Like
    // indexOf(), it gives -1 when there is no such line, and the comparisons below then fail.
    const auto firstStarting = [&lines](const QString& start) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines.at(i).startsWith(start))
                return i;
        return qsizetype(-1);
    };
    const qsizetype connectStarted = at(QStringLiteral("halvor.session: command started: Connect"));
    const qsizetype connectEnded =
        firstStarting(QStringLiteral("halvor.session: command ended: Connect succeeded, "));
    const qsizetype saveStarted = at(QStringLiteral("halvor.session: command started: Save"));
    const qsizetype saveEnded =
        firstStarting(QStringLiteral("halvor.session: command ended: Save succeeded, "));
    QVERIFY2(connectStarted >= 0 && connectStarted < at(QStringLiteral("halvor.phase: ") + phases.first()),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(connectEnded > at(QStringLiteral("halvor.phase: phase: opening -> idle")));
    QVERIFY(saveStarted > connectEnded);
    QVERIFY(saveStarted < at(QStringLiteral("halvor.phase: phase: idle -> command")));
    // For a stream save this shows that the command's end is logged after the worker has finished
    // and not when press() returns.
    QVERIFY(saveEnded > at(QStringLiteral("halvor.phase: ") + phases.last()));
    // Nothing of the trace reaches the messages or the log file.
    for (const QStringList& shown : {session.messages(), session.logFileLines()})
        for (const QString& line : shown)
            QVERIFY2(!line.contains(QStringLiteral("phase: ")) &&
                         !line.contains(QStringLiteral("command started")),
                     qPrintable(line));
}

void TestTrace::offUntilSwitchedOn()
{
    DeviceSim device;
    QVERIFY(device.start({QStringLiteral("stream")}));
    // The recorder is installed without touching the filter rules, so the empty list below shows
    // that connecting traces nothing by default.
    TraceRecorder trace(false);
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port()));
    QCOMPARE(session->ServerType, DeviceKind::Stream);
    QCOMPARE(trace.halvorLines(), QStringList());
    // One category alone, switched on while the session runs.
    QLoggingCategory::setFilterRules(QStringLiteral("halvor.phase.debug=true"));
    // Disconnecting and connecting again takes the running session through its phases once more,
    // now with one category on.
    QVERIFY(session.press(Command::Disconnect));
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port()));
    QCOMPARE(session->ServerType, DeviceKind::Stream);
    // This check must come before the loop, which would pass without testing anything on an empty
    // list.
    QVERIFY(!trace.halvorLines().isEmpty());
    for (const QString& line : trace.halvorLines())
        QVERIFY2(line.startsWith(QStringLiteral("halvor.phase: ")), qPrintable(line));
}

void TestTrace::passwordNeverTraced()
{
    FtpDevice device(true);
    QVERIFY(device.ok);
    const QString password = QStringLiteral("Tr4ce-me-not");
    TraceRecorder trace;
    TestSession session;
    // The password is set before connecting because the login runs inside connectTo().
    session->NMFTP1->Password = password;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    QCOMPARE(session->ServerType, DeviceKind::Ftp);
    const QStringList ftp = trace.texts(QStringLiteral("halvor.ftp"));
    // The login is checked as four neighbouring lines: the user name, reply 331 asking for a
    // password, the masked PASS and reply 230 for success. value() gives an empty string past the
    // end, so a trace that stops early fails the check and doesn't crash.
    const qsizetype user = ftp.indexOf(QStringLiteral("sent: USER ") + session->NMFTP1->UserID);
    QVERIFY2(user >= 0, qPrintable(ftp.join(QLatin1Char('\n'))));
    QVERIFY(ftp.value(user + 1).startsWith(QStringLiteral("received: 331 ")));
    QCOMPARE(ftp.value(user + 2), QStringLiteral("sent: PASS ****"));
    QVERIFY(ftp.value(user + 3).startsWith(QStringLiteral("received: 230 ")));
    QVERIFY(ftp.contains(QStringLiteral("sent: LIST")));
    // The search covers the lines of each halvor category and not just the FTP trace, since the
    // password could also slip out through a session or phase line.
    for (const QString& line : trace.halvorLines())
        QVERIFY2(!line.contains(password), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
