// The session through a recording view, with no window and no widgets: the enabling rule, Connect
// and the detection of the device kind, and a stream and an FTP save from the first click to the
// image on the disk. The program links this engine into its window; this test links nothing else.

#include "DeviceSim.h"
#include "EnablingRows.h"
#include "FtpDevice.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "UnansweredPort.h"
#include "base/TestHooks.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"
#include "image/ZipImageReader.h"
#include "session/ByteCount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

namespace {

const QString SaveStreamQuestion =
    QStringLiteral("Information|Read the user partition and save the content to a file.\n\nContinue?");
const QString SaveFtpQuestion =
    QStringLiteral("Information|Read image data and save the content to a file.\n\nContinue?");

// Lets the program's events run until the condition holds, at most timeoutMs.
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

struct Enabled {
    bool connect, save, restore, cancel;
};

Enabled enabledIn(const RecordingView& view)
{
    return {view.isEnabled(Command::Connect), view.isEnabled(Command::Save), view.isEnabled(Command::Restore),
            view.isEnabled(Command::Cancel)};
}

// Commands pressed and devices ending at the event passes of a running command.

enum class Scenario { StreamConnect, FtpConnect, FtpSave, FtpRestore };

enum class Position { First, Middle, Last };

constexpr int DeviceFiles = 12;
constexpr int DeviceFileSize = 3000;
// Slow enough that listings and files take many event passes, fast enough for a quick suite.
const QString DeviceRate = QStringLiteral("30000");

QString fileName(int i)
{
    return QStringLiteral("file%1.dat").arg(i);
}

// Stored entries keep the bytes as they are, so a file is found in the image by its bytes.
QByteArray fileBytes(int i)
{
    return QByteArray(DeviceFileSize, char('a' + i));
}

// One device, one session, one scenario run from its first click to its end.
class Rig {
public:
    explicit Rig(Scenario scenario, const QString& image = QString())
        : scenario_(scenario)
        , image_(image)
    {
        if (scenario == Scenario::StreamConnect) {
            ok_ = sim_.start({"stream", "--greeting-delay-ms", "200"});
        } else {
            for (int i = 0; i < DeviceFiles; ++i) {
                QFile file(root_.filePath(fileName(i)));
                ok_ = file.open(QIODevice::WriteOnly) && file.write(fileBytes(i)) == DeviceFileSize;
                if (!ok_)
                    return;
            }
            ok_ = sim_.start({"ftp", "--root", root_.path(), "--rate", DeviceRate});
        }
        // Save and Restore start from a connected device; their probe starts with the command.
        if (ok_ && (scenario == Scenario::FtpSave || scenario == Scenario::FtpRestore)) {
            connect();
            ok_ = session_->ServerType == DeviceKind::Ftp;
        }
    }

    bool ok() const { return ok_; }
    ::TestSession& session() { return session_; }
    DeviceSim& device() { return sim_; }

    // The device's root holds every file of the image, each with its bytes.
    bool deviceIsWhole() const
    {
        for (int i = 0; i < DeviceFiles; ++i) {
            QFile file(root_.filePath(fileName(i)));
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != fileBytes(i))
                return false;
        }
        return true;
    }
    // The image holds every file of the device, each with its bytes.
    bool imageIsWhole() const
    {
        const QByteArray image = [this] {
            QFile file(imagePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        for (int i = 0; i < DeviceFiles; ++i)
            if (!image.contains(fileName(i).toLatin1()) || !image.contains(fileBytes(i)))
                return false;
        return true;
    }
    QString imagePath() const { return session_.folder() + QStringLiteral("/unit1.hpi"); }

    // Where the running command stands, or empty where no command runs under the probe.
    QString stage()
    {
        Session& s = session_.session();
        const QString last = session_.view().messages.value(session_.view().messages.size() - 1);
        switch (s.phase()) {
        case Session::Phase::Idle:
        case Session::Phase::StreamTransfer:
            return {};
        case Session::Phase::Opening:
            return QStringLiteral("opening");
        case Session::Phase::GreetingWait:
            // Until the greeting is read; what follows in the same pass belongs to what it decided.
            if (!s.ClientSocket->isOpen() || last.contains(QStringLiteral("Read: ")))
                return {};
            return QStringLiteral("greeting wait");
        case Session::Phase::FtpLogin:
            if (s.ServerType == DeviceKind::Ftp)
                return QStringLiteral("first listing");
            return s.NMFTP1->Connected() ? QStringLiteral("FTP login") : QStringLiteral("FTP opening");
        case Session::Phase::Command:
        case Session::Phase::Unpacking:
        case Session::Phase::FtpTransfer:
            break;
        }
        if (!s.FtpBusy)
            return {};
        fileStep_ = fileStep_ || last.contains(QStringLiteral("Downloading :")) ||
                    last.contains(QStringLiteral("Uploading :"));
        if (scenario_ == Scenario::FtpSave)
            return fileStep_ ? QStringLiteral("download") : QStringLiteral("save listing");
        return fileStep_ ? QStringLiteral("upload") : QStringLiteral("clean-up");
    }

    using Action = std::function<void(const QString& stage, int pass)>;
    // Runs the scenario's command to its end and calls the action at every event pass it makes, with
    // the stage and the pass's number in that stage. A command the action presses makes passes of its
    // own: they belong to the press.
    void run(const Action& action)
    {
        fileStep_ = false;
        passes.clear();
        bool inside = false;
        session_.view().onPass = [&](int) {
            if (inside)
                return;
            inside = true;
            const QString now = stage();
            if (!now.isEmpty())
                action(now, ++passes[now]);
            inside = false;
        };
        switch (scenario_) {
        case Scenario::StreamConnect:
        case Scenario::FtpConnect:
            connect();
            break;
        case Scenario::FtpSave:
            session_.prompts().answer(imagePath()).answer(true);
            session_.press(Command::Save);
            break;
        case Scenario::FtpRestore:
            session_.prompts().answer(image_).answer(true).answer(QStringLiteral("Restore"));
            session_.press(Command::Restore);
            break;
        }
        session_.view().onPass = nullptr;
    }

    // What the scenario leaves when nothing got in its way.
    bool endedAsUndisturbed()
    {
        switch (scenario_) {
        case Scenario::StreamConnect:
            return session_->ServerType == DeviceKind::Stream && session_->isConnected();
        case Scenario::FtpConnect:
            return session_->ServerType == DeviceKind::Ftp && session_->isConnected();
        case Scenario::FtpSave:
        case Scenario::FtpRestore:
            return lastSuccessLine() == QStringLiteral("Files successfully transfered!");
        }
        return false;
    }

    QString lastSuccessLine()
    {
        const QStringList lines = session_.messages();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(QStringLiteral("Files ")))
                return *it;
        return {};
    }

    QMap<QString, int> passes; // the passes of each stage in the last run

private:
    void connect() { session_.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim_.port())); }

    Scenario scenario_;
    QString image_;
    QTemporaryDir root_;
    DeviceSim sim_;
    ::TestSession session_;
    bool ok_ = false;
    bool fileStep_ = false;
};

QString scenarioName(Scenario scenario)
{
    switch (scenario) {
    case Scenario::StreamConnect:
        return QStringLiteral("stream connect");
    case Scenario::FtpConnect:
        return QStringLiteral("FTP connect");
    case Scenario::FtpSave:
        return QStringLiteral("FTP save");
    case Scenario::FtpRestore:
        return QStringLiteral("FTP restore");
    }
    return {};
}

QString positionName(Position position)
{
    switch (position) {
    case Position::First:
        return QStringLiteral("first");
    case Position::Middle:
        return QStringLiteral("middle");
    case Position::Last:
        return QStringLiteral("last");
    }
    return {};
}

int passOf(Position position, int passes)
{
    switch (position) {
    case Position::First:
        return 1;
    case Position::Middle:
        return std::max(1, passes / 2);
    case Position::Last:
        return passes;
    }
    return 1;
}

// What every ended session leaves: not connected, not busy, Connect offered and usable.
void verifyEndedWithConnectOffered(::TestSession& session)
{
    QCOMPARE(session->ServerType, DeviceKind::None);
    QVERIFY(!session->isConnected());
    QVERIFY(!session->isBusy());
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(session.view().isEnabled(Command::Connect));
}

enum class Act { PressConnect, PressSave, PressRestore, PressCancel, Disconnect, DeviceEnds };

QString actName(Act act)
{
    static const char* const names[] = {"Connect", "Save", "Restore", "Cancel", "Disconnect", "device ends"};
    return QString::fromLatin1(names[int(act)]);
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Position)
Q_DECLARE_METATYPE(Act)

class TestSessionModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { TestHooks::SetWaitDivisor(100); }

    void startState();
    void enabling_data();
    void enabling();
    void commandsAtEventPasses_data();
    void commandsAtEventPasses();
    void streamDevice();
    void ftpDevice_data();
    void ftpDevice();
    void refusedPortTriesFtp();
    void unansweredOpeningEndsAtOnce_data();
    void unansweredOpeningEndsAtOnce();
    void invalidAddressOpensNothing();
    void streamSave();
    void ftpSave_data();
    void ftpSave();

private:
    // The stages of a scenario with their numbers of passes in an undisturbed run.
    QMap<QString, int> stagesOf(Scenario scenario);
    // Runs the scenario and calls act once, at the given pass of the stage. A stage that is shorter
    // this time is run again with its last pass as the target, so "last" means the last pass.
    bool runWithActionAt(Scenario scenario, const QString& stage, Position position,
                         const std::function<void(Rig&)>& act, std::unique_ptr<Rig>& rig);
    void pressAtEveryPass(Scenario scenario, Act act);
    void actAtOnePass(Scenario scenario, const QString& stage, Position position, Act act);

    QTemporaryDir images_;
    QString image_;
    QMap<Scenario, QMap<QString, int>> stages_;
};

void TestSessionModel::startState()
{
    TestSession session;
    const RecordingView& view = session.view();
    const QStringList labels{"Name",     "IP", "Server Type", "Source", "Destination", "Data Transferred",
                             "File Size"};
    for (int row = 0; row < SettingsRow::Count; ++row) {
        QCOMPARE(view.cells[size_t(row)][0], labels.at(row));
        QCOMPARE(session->cell(row, 0), labels.at(row));
    }
    QCOMPARE(session->cell(SettingsRow::Header), QStringLiteral("Data"));
    QCOMPARE(view.cells[SettingsRow::Ip][1], QStringLiteral("???"));
    for (int row = SettingsRow::ServerType; row < SettingsRow::Count; ++row)
        QCOMPARE(view.cells[size_t(row)][1], QStringLiteral("---"));
    const Enabled enabled = enabledIn(view);
    QVERIFY(enabled.connect && !enabled.save && !enabled.restore && !enabled.cancel);
    QCOMPARE(view.onConnectButton, Command::Connect);
    QVERIFY(!view.barVisible[size_t(Bar::Item)]);
    QVERIFY(view.diskLabel.startsWith(QStringLiteral("Harddisk Usage ")));
}

// Every row of the enabling table, through the recording view.
void TestSessionModel::enabling_data()
{
    EnablingRows::addRows();
}

void TestSessionModel::enabling()
{
    QFETCH(int, row);
    const EnablingRows::Row& rule = EnablingRows::Rows[size_t(row)];
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream")}));
    TestSession session;
    EnablingRows::enter(session, session.session(), rule, QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    if (rule.link == EnablingRows::Link::Device)
        QCOMPARE(session->ServerType, DeviceKind::Stream);
    const RecordingView& view = session.view();
    QCOMPARE(view.onConnectButton, rule.button);
    QCOMPARE(view.isEnabled(rule.button), rule.buttonEnabled);
    QVERIFY(view.isEnabled(Command::Disconnect));
    QCOMPARE(view.isEnabled(Command::Save), rule.saveAndRestore);
    QCOMPARE(view.isEnabled(Command::Restore), rule.saveAndRestore);
    QCOMPARE(view.isEnabled(Command::Cancel), rule.cancel);
    QCOMPARE(session->commandEnabled(Command::Save), rule.saveAndRestore);
    QCOMPARE(session->commandEnabled(Command::Restore), rule.saveAndRestore);
}

void TestSessionModel::initTestCase()
{
    // The image every restore writes: a good save of the device the scenarios use.
    Rig rig(Scenario::FtpSave);
    QVERIFY(rig.ok());
    rig.run([](const QString&, int) {});
    QVERIFY(rig.endedAsUndisturbed());
    image_ = images_.filePath(QStringLiteral("device.hpi"));
    QVERIFY(QFile::copy(rig.imagePath(), image_));
}

QMap<QString, int> TestSessionModel::stagesOf(Scenario scenario)
{
    if (!stages_.contains(scenario)) {
        Rig rig(scenario, image_);
        if (!rig.ok())
            return {};
        rig.run([](const QString&, int) {});
        if (rig.endedAsUndisturbed())
            stages_[scenario] = rig.passes;
    }
    return stages_.value(scenario);
}

bool TestSessionModel::runWithActionAt(Scenario scenario, const QString& stage, Position position,
                                       const std::function<void(Rig&)>& act, std::unique_ptr<Rig>& rig)
{
    int target = passOf(position, stagesOf(scenario).value(stage));
    for (int attempt = 0; attempt < 8 && target > 0; ++attempt) {
        rig = std::make_unique<Rig>(scenario, image_);
        if (!rig->ok())
            return false;
        bool acted = false;
        Rig* current = rig.get();
        current->run([&](const QString& now, int pass) {
            if (!acted && now == stage && pass == target) {
                acted = true;
                act(*current);
            }
        });
        if (acted)
            return true;
        target = std::min(target, current->passes.value(stage));
    }
    return false;
}

// Clicks and device ends that land while a command still runs: Connect (opening, greeting wait, FTP
// login, first listing), an FTP save (listing, downloads) and an FTP restore (clean-up, uploads). A
// press of Connect, Save, Restore or Cancel at every pass of every stage must not act (where Cancel is
// not offered); Disconnect and the device going away, at the first, a middle and the last pass of a
// stage, must end the command and leave the session not connected with Connect offered.
void TestSessionModel::commandsAtEventPasses_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<Position>("position");
    QTest::addColumn<Act>("act");
    const Scenario scenarios[] = {Scenario::StreamConnect, Scenario::FtpConnect, Scenario::FtpSave,
                                  Scenario::FtpRestore};
    for (Scenario scenario : scenarios) {
        for (Act act : {Act::PressConnect, Act::PressSave, Act::PressRestore, Act::PressCancel}) {
            const bool transfer = scenario == Scenario::FtpSave || scenario == Scenario::FtpRestore;
            // Cancel during an FTP transfer acts, as it should: the Disconnect rows cover it.
            if (act == Act::PressCancel && transfer)
                continue;
            // Only the FTP login and the first listing show Connect while a command runs; elsewhere
            // the button offers Disconnect, and the enabling checks of every row cover Connect.
            if (act == Act::PressConnect && scenario != Scenario::FtpConnect)
                continue;
            QTest::addRow("%s, %s at every pass", qPrintable(scenarioName(scenario)),
                          qPrintable(actName(act)))
                << scenario << QString() << Position::First << act;
        }
    }
    // Disconnect where the button offers it (an FTP device's banner ends the greeting wait at its first
    // read); the device's end at every stage.
    const QList<std::pair<Scenario, QString>> offersDisconnect{{Scenario::StreamConnect, "greeting wait"},
                                                               {Scenario::FtpConnect, "FTP login"},
                                                               {Scenario::FtpConnect, "first listing"},
                                                               {Scenario::FtpSave, "save listing"},
                                                               {Scenario::FtpSave, "download"},
                                                               {Scenario::FtpRestore, "clean-up"},
                                                               {Scenario::FtpRestore, "upload"}};
    // Not the opening: to a device on loopback it completes in its first poll, before any event pass, so
    // nothing can land in it; a device gone before its opening is refused, as refusedPortTriesFtp checks.
    const QList<std::pair<Scenario, QString>> everyStage{
        {Scenario::StreamConnect, "greeting wait"}, {Scenario::FtpConnect, "FTP opening"},
        {Scenario::FtpConnect, "FTP login"},        {Scenario::FtpConnect, "first listing"},
        {Scenario::FtpSave, "save listing"},        {Scenario::FtpSave, "download"},
        {Scenario::FtpRestore, "clean-up"},         {Scenario::FtpRestore, "upload"}};
    for (const auto& [act, stages] :
         {std::pair{Act::Disconnect, offersDisconnect}, std::pair{Act::DeviceEnds, everyStage}})
        for (const auto& [scenario, stage] : stages)
            for (Position position : {Position::First, Position::Middle, Position::Last})
                QTest::addRow("%s, %s, %s pass, %s", qPrintable(scenarioName(scenario)), qPrintable(stage),
                              qPrintable(positionName(position)), qPrintable(actName(act)))
                    << scenario << stage << position << act;
}

void TestSessionModel::commandsAtEventPasses()
{
    QFETCH(Scenario, scenario);
    QFETCH(QString, stage);
    QFETCH(Position, position);
    QFETCH(Act, act);
    // The product's own waits: a stream device's greeting comes after a while, and every stage has to
    // take passes enough for a first, a middle and a last one.
    TestHooks::SetWaitDivisor(1);
    if (stage.isEmpty())
        pressAtEveryPass(scenario, act);
    else
        actAtOnePass(scenario, stage, position, act);
}

// At every pass of every stage: the commands the rule allows are the only ones enabled, and a press of
// the others starts nothing: an unexpected question, a second worker or a changed outcome fails.
void TestSessionModel::pressAtEveryPass(Scenario scenario, Act act)
{
    Rig rig(scenario, image_);
    QVERIFY(rig.ok());
    ::TestSession& session = rig.session();
    const RecordingView& view = session.view();
    QStringList wrongStates;
    int presses = 0;
    int acted = 0;
    rig.run([&](const QString& stage, int pass) {
        const bool busy = session->isBusy();
        const bool showsConnect = view.onConnectButton == Command::Connect;
        if (view.isEnabled(Command::Save) || view.isEnabled(Command::Restore) ||
            (showsConnect && view.isEnabled(Command::Connect)) || view.isEnabled(Command::Cancel) != busy ||
            !view.isEnabled(Command::Disconnect))
            if (wrongStates.size() < 5)
                wrongStates << QStringLiteral("%1 pass %2").arg(stage).arg(pass);
        const Command command = act == Act::PressConnect   ? Command::Connect
                                : act == Act::PressSave    ? Command::Save
                                : act == Act::PressRestore ? Command::Restore
                                                           : Command::Cancel;
        // Where the button shows Disconnect, Connect cannot be pressed.
        if (command == Command::Connect && !showsConnect)
            return;
        ++presses;
        acted += session.press(command) ? 1 : 0;
    });
    QVERIFY2(wrongStates.isEmpty(), qPrintable(wrongStates.join(QStringLiteral(", "))));
    QVERIFY(presses > 0);
    QCOMPARE(acted, 0);
    QVERIFY2(rig.endedAsUndisturbed(), qPrintable(session.messages().join(QLatin1Char('\n'))));
    QVERIFY(session.prompts().exhausted());
    QVERIFY(session.view().errors.isEmpty());
    QVERIFY(!session.messages().contains(QStringLiteral("Operation canceled by user")));
}

void TestSessionModel::actAtOnePass(Scenario scenario, const QString& stage, Position position, Act act)
{
    // Every stage of the table waits on the device, so it takes passes.
    QVERIFY2(stagesOf(scenario).value(stage) > 0, qPrintable(stage + QStringLiteral(" never seen")));
    std::unique_ptr<Rig> rig;
    QVERIFY(runWithActionAt(
        scenario, stage, position,
        [act](Rig& current) {
            if (act == Act::DeviceEnds) {
                current.device().kill();
                return;
            }
            QCOMPARE(current.session().view().onConnectButton, Command::Disconnect);
            QVERIFY(current.session().press(Command::Disconnect));
        },
        rig));
    // A device that goes at the very end of a command is noticed at the next event pass after it, as
    // the program's main loop makes it.
    if (act == Act::DeviceEnds)
        QTRY_COMPARE_WITH_TIMEOUT(rig->session()->ServerType, DeviceKind::None, 5000);
    verifyEndedWithConnectOffered(rig->session());
    if (QTest::currentTestFailed())
        return;
    if (act == Act::Disconnect)
        QVERIFY(rig->session().view().errors.isEmpty());
    if (scenario != Scenario::FtpSave && scenario != Scenario::FtpRestore)
        return;
    // A device that goes after its last file was taken whole may leave a success: then every file must
    // be where it belongs.
    if (act == Act::DeviceEnds &&
        rig->lastSuccessLine() == QStringLiteral("Files successfully transfered!")) {
        QVERIFY2(position == Position::Last, "success reported for a transfer the device broke off");
        QVERIFY(scenario == Scenario::FtpSave ? rig->imageIsWhole() : rig->deviceIsWhole());
        return;
    }
    QCOMPARE(rig->lastSuccessLine(), QStringLiteral("Files NOT successfully transfered!"));
    if (scenario == Scenario::FtpSave)
        QVERIFY(!QFile::exists(rig->imagePath()));
}

void TestSessionModel::streamDevice()
{
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream")}));
    TestSession session;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(sim.port());
    session.connectTo(address);
    QCOMPARE(session->ServerType, DeviceKind::Stream);
    QCOMPARE(session->cell(SettingsRow::Ip), address);
    QCOMPARE(session.view().cells[SettingsRow::ServerType][1], QStringLiteral("TQX 230/232"));
    QCOMPARE(session.view().onConnectButton, Command::Disconnect);
    QCOMPARE(session.messages(),
             (QStringList{"Look up for the server socket " + address, "Server socket has been located",
                          "Connection to the server has been opened", "Read: HALVOR TQX 230 ready"}));
    QCOMPARE(session.view().waitCursors, 0);

    QVERIFY(session.press(Command::Disconnect));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session->cell(SettingsRow::Ip), QStringLiteral("???"));
    QCOMPARE(session.messages().constLast(), QStringLiteral("Connection to the server socket was closed"));
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    // The next Connect offers the address used before.
    session.connectTo(address);
    QCOMPARE(session.prompts().lastInitialText, address);
}

void TestSessionModel::ftpDevice_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

void TestSessionModel::ftpDevice()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    QFile file(device.root.filePath(QStringLiteral("a.dat")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();

    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    QCOMPARE(session->ServerType, DeviceKind::Ftp);
    QVERIFY(session->NMFTP1->Connected());
    QCOMPARE(session->cell(SettingsRow::ServerType), QStringLiteral("TQC 7"));
    QCOMPARE(session.view().onConnectButton, Command::Disconnect);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QStringLiteral("FTP: Connection to the server has been opened.")));
    QVERIFY(lines.contains(QStringLiteral("Directory List:")));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^a\\.dat   \\(.*\\)$"))).size(), 1);
    QCOMPARE(lines.constLast(), QStringLiteral("---"));
    QVERIFY(session.view().isEnabled(Command::Save) && session.view().isEnabled(Command::Restore));

    QVERIFY(session.press(Command::Disconnect));
    QTRY_COMPARE_WITH_TIMEOUT(session->ServerType, DeviceKind::None, 5000);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
}

// A device that does not listen on the control port may still be an FTP device on the same address.
void TestSessionModel::refusedPortTriesFtp()
{
    QTcpServer unused;
    QVERIFY(unused.listen(QHostAddress::LocalHost));
    const quint16 port = unused.serverPort();
    unused.close();
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(session->ServerType, DeviceKind::None);
    const QStringList lines = session.messages();
    QVERIFY(lines.contains(QString::fromLocal8Bit(strerror(ECONNREFUSED))));
    QVERIFY(!lines.contains(QStringLiteral("Connection to the server has been opened")));
    QCOMPARE(session->NMFTP1->Host, QStringLiteral("127.0.0.1"));
    QCOMPARE(session->NMFTP1->Port, int(port));
    QVERIFY(lines.contains(QStringLiteral("FTP: NMFTP1ConnectionFailed")));
    // The FTP client's failure ends the command in the error box; the session keeps its state.
    QCOMPARE(session.view().errors.size(), 1);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(session.view().isEnabled(Command::Connect));
}

// A device that does not answer the opening would hold the window until the opening times out, and
// then the FTP session tried after a failed opening would hold it as long again. Disconnect is offered
// from the start, and Disconnect or closing the window ends the opening, or the FTP session's, in the
// pass it came in; nothing is tried after the control connection's.
void TestSessionModel::unansweredOpeningEndsAtOnce_data()
{
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<int>("pass");
    for (const bool ftp : {false, true}) {
        const char* stage = ftp ? "FTP opening" : "opening";
        QTest::addRow("%s, Disconnect at the first pass", stage) << ftp << false << 1;
        QTest::addRow("%s, Disconnect at a later pass", stage) << ftp << false << 25;
        QTest::addRow("%s, window closed at the first pass", stage) << ftp << true << 1;
        QTest::addRow("%s, window closed at a later pass", stage) << ftp << true << 25;
    }
}

void TestSessionModel::unansweredOpeningEndsAtOnce()
{
    QFETCH(bool, ftp);
    QFETCH(bool, closeWindow);
    QFETCH(int, pass);
    // The control connection's opening must time out before the FTP session is tried; the FTP
    // session's opening must last for passes enough.
    TestHooks::SetWaitDivisor(ftp ? 10 : 1);
    UnansweredPort device;
    QVERIFY(device.ok());
    TestSession session;
    const RecordingView& view = session.view();
    // The FTP client's waits pass only when an event comes, as the window's clock makes one.
    QTimer clock;
    clock.start(20);
    const auto inStage = [&] {
        const Session::Phase phase = session->phase();
        return ftp ? phase == Session::Phase::FtpLogin && !session->NMFTP1->Connected()
                   : phase == Session::Phase::Opening;
    };
    int stagePasses = 0;
    bool offered = false;
    bool acted = false;
    session.view().onPass = [&](int) {
        if (!inStage() || ++stagePasses != pass)
            return;
        const Enabled enabled = enabledIn(view);
        offered = view.onConnectButton == Command::Disconnect && view.isEnabled(Command::Disconnect) &&
                  !enabled.save && !enabled.restore && !enabled.cancel;
        acted = closeWindow ? session->endOnClose() : session.press(Command::Disconnect);
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(device.port());
    session.connectTo(address);
    session.view().onPass = nullptr;
    QVERIFY(offered);
    QVERIFY(acted);
    QCOMPARE(stagePasses, pass);
    const QStringList opening{"Look up for the server socket " + address, "Server socket has been located"};
    if (ftp) {
        QCOMPARE(session.messages().mid(0, 2), opening);
        QVERIFY(
            !session.messages().contains(QStringLiteral("FTP: Connection to the server has been opened.")));
    } else {
        QCOMPARE(session.messages(), opening);
        QVERIFY(session->NMFTP1->Host.isEmpty());
    }
    QVERIFY(view.errors.isEmpty());
    QCOMPARE(view.programEnded, closeWindow);
    verifyEndedWithConnectOffered(session);
}

void TestSessionModel::invalidAddressOpensNothing()
{
    TestSession session;
    session.connectTo(QStringLiteral("1.2.3"));
    QCOMPARE(session.messages().constLast(), QStringLiteral("No valid IP address:1.2.3"));
    QCOMPARE(session->ServerType, DeviceKind::None);
    QVERIFY(!session->ClientSocket->isOpen());
    QVERIFY(session.view().isEnabled(Command::Connect));
}

void TestSessionModel::streamSave()
{
    const QStringList streamArgs{"stream", "--payload-size", "100000", "--seed", "5"};
    DeviceSim sim;
    QVERIFY(sim.start(streamArgs));
    TestSession session;
    const QString expected = session.folder() + QStringLiteral("/expected.stream");
    QCOMPARE(QProcess::execute(QStringLiteral(HALVOR_DEVSIM_PATH),
                               streamArgs + QStringList{"--dump-stream", expected}),
             0);
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    QCOMPARE(session->ServerType, DeviceKind::Stream);

    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    session.prompts().answer(image).answer(true);
    QVERIFY(session.press(Command::Save));
    QCOMPARE(session.prompts().questions.last(), SaveStreamQuestion);
    QCOMPARE(session->phase(), Session::Phase::StreamTransfer);
    QVERIFY(session.view().isEnabled(Command::Cancel));
    QCOMPARE(session.view().barColour[size_t(Bar::Transfer)], BarColour::Running);
    QVERIFY(waitUntil([&] {
        return !session->UploadWorker &&
               session.messages().constLast() == QStringLiteral("Backup successfull");
    }));

    const QByteArray stream = TestFiles::readFile(expected);
    QCOMPARE(stream.size(), 20 + 100000 + 18);
    QVERIFY(TestFiles::readFile(image) == stream);
    QCOMPARE(session->cell(SettingsRow::DataTransferred), FormatByteCount(stream.size()));
    QCOMPARE(session->cell(SettingsRow::FileSize), session->cell(SettingsRow::DataTransferred));
    QCOMPARE(session.view().cells[SettingsRow::FileSize][1], session->cell(SettingsRow::FileSize));
    QCOMPARE(session.view().barColour[size_t(Bar::Transfer)], BarColour::Succeeded);
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session->phase(), Session::Phase::Idle);
    QCOMPARE(QDir(session.folder()).entryList({"unit1*"}, QDir::Files), QStringList{"unit1.hpi"});
}

void TestSessionModel::ftpSave_data()
{
    QTest::addColumn<bool>("thirdParty");
    QTest::newRow("simulator") << false;
    QTest::newRow("pyftpdlib") << true;
}

void TestSessionModel::ftpSave()
{
    QFETCH(bool, thirdParty);
    FtpDevice device(thirdParty);
    QVERIFY(device.ok);
    const std::map<QString, QByteArray> files{{"a.dat", QByteArray(3000, 'a')},
                                              {"b.dat", QByteArray(70000, 'b')}};
    for (const auto& [name, bytes] : files) {
        QFile file(device.root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    TestSession session;
    session.connectTo(QStringLiteral("127.0.0.1:%1").arg(device.port));
    QCOMPARE(session->ServerType, DeviceKind::Ftp);

    const QString image = session.folder() + QStringLiteral("/unit1.hpi");
    session.prompts().answer(image).answer(true);
    bool busyDuringTransfer = false;
    session.view().onPass = [&](int) {
        busyDuringTransfer =
            busyDuringTransfer ||
            (session->phase() == Session::Phase::FtpTransfer && session->FtpBusy &&
             session.view().isEnabled(Command::Cancel) && !session.view().isEnabled(Command::Save));
    };
    QVERIFY(session.press(Command::Save));
    session.view().onPass = nullptr;
    QCOMPARE(session.prompts().questions.last(), SaveFtpQuestion);
    QVERIFY(busyDuringTransfer);

    const QStringList lines = session.messages();
    QCOMPARE(lines.mid(lines.size() - 4),
             (QStringList{"Files successfully transfered!",
                          "Compressing archive: Please wait...(this may take a few minutes)!!!",
                          "File renamed from '" + session.folder() + "/unit1.zip' to '" + image + "'",
                          "Temporary directory removed"}));
    QTemporaryDir unpacked;
    ZipImageReader reader;
    reader.open(image);
    QVERIFY(reader.extractAll(unpacked.path()).complete());
    reader.close();
    QCOMPARE(QDir(unpacked.path()).entryList(QDir::Files), (QStringList{"a.dat", "b.dat"}));
    for (const auto& [name, bytes] : files)
        QVERIFY(TestFiles::readFile(unpacked.filePath(name)) == bytes);
    QCOMPARE(session->ExpectedBytes, qint64(73000));
    QCOMPARE(session->TransferredBytes, qint64(73000));
    QCOMPARE(session->barColour(Bar::Transfer), BarColour::Succeeded);
    QCOMPARE(session->ServerType, DeviceKind::None);
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(!session->FtpBusy);
    QCOMPARE(session.view().waitCursors, 0);
}

QTEST_GUILESS_MAIN(TestSessionModel)
#include "tst_session.moc"
