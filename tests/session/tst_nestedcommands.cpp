// Clicks and device closes that land while a command still runs under the window's event processing:
// Connect (opening, greeting wait, FTP login, first listing), an FTP save (listing, downloads) and an
// FTP restore (clean-up, uploads). A probe runs at every event pass the window makes inside the
// running handler and presses a command there, or ends the device.

#include "DeviceSim.h"
#include "Loader/MessagePane.h"
#include "TestWindow.h"
#include "base/TestSettings.h"
#include "connection/ClientSocket.h"
#include "connection/FtpClient.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

enum class Scenario { StreamConnect, FtpConnect, FtpSave, FtpRestore };
enum class Press { Connect, Save, Restore, Cancel };
enum class Position { First, Middle, Last };

constexpr int DeviceFiles = 12;
constexpr int DeviceFileSize = 3000;
// Slow enough that listings and files take many event passes, fast enough for a quick suite.
const QString DeviceRate = QStringLiteral("30000");

// Calls its action at every pass of the event loops that runs while a stage of a command is on the
// stack; a 0 ms timer fires once per pass of whichever loop runs, nested ones included.
class PassProbe : public QObject {
public:
    using Stage = std::function<QString()>;
    using Action = std::function<void(const QString& stage, int pass)>;

    PassProbe(Stage stage, Action action)
        : stage_(std::move(stage))
        , action_(std::move(action))
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &PassProbe::onPass);
        timer_.start();
    }

    QMap<QString, int> passes;

private:
    void onPass()
    {
        // A pressed command processes events itself; its passes belong to the press.
        if (inside_)
            return;
        inside_ = true;
        const QString stage = stage_();
        if (!stage.isEmpty())
            action_(stage, ++passes[stage]);
        inside_ = false;
    }

    Stage stage_;
    Action action_;
    QTimer timer_;
    bool inside_ = false;
};

QString fileName(int i)
{
    return QStringLiteral("file%1.dat").arg(i);
}

// Stored entries keep the bytes as they are, so a file is found in the image by its bytes.
QByteArray fileBytes(int i)
{
    return QByteArray(DeviceFileSize, char('a' + i));
}

QString lastLine(TMainForm& form)
{
    return form.Messages->lastLine();
}

// One device, one window, one scenario run from its first click to its end.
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
            ok_ = window_->session().ServerType == 2;
        }
    }

    bool ok() const { return ok_; }
    TestWindow& window() { return window_; }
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
    QString imagePath() const { return window_.folder() + QStringLiteral("/unit1.hpi"); }

    // Where the running command stands, or empty where no command runs under the probe.
    QString stage()
    {
        TMainForm& form = window_.form();
        switch (form.session().phase()) {
        case Session::Phase::Idle:
        case Session::Phase::StreamTransfer:
            return {};
        case Session::Phase::Opening:
            return QStringLiteral("opening");
        case Session::Phase::GreetingWait:
            // Until the greeting is read; what follows in the same pass belongs to what it decided.
            if (!form.session().ClientSocket->isOpen() || lastLine(form).contains(QStringLiteral("Read: ")))
                return {};
            return QStringLiteral("greeting wait");
        case Session::Phase::FtpLogin:
            if (form.session().ServerType == 2)
                return QStringLiteral("first listing");
            return form.session().NMFTP1->Connected() ? QStringLiteral("FTP login")
                                                      : QStringLiteral("FTP opening");
        case Session::Phase::Command:
        case Session::Phase::Unpacking:
        case Session::Phase::FtpTransfer:
            break;
        }
        if (!form.session().FtpBusy)
            return {};
        const QString last = lastLine(form);
        fileStep_ = fileStep_ || last.contains(QStringLiteral("Downloading :")) ||
                    last.contains(QStringLiteral("Uploading :"));
        if (scenario_ == Scenario::FtpSave)
            return fileStep_ ? QStringLiteral("download") : QStringLiteral("save listing");
        return fileStep_ ? QStringLiteral("upload") : QStringLiteral("clean-up");
    }

    // Runs the scenario's command to its end; the probe sees every pass inside it.
    void run(const PassProbe::Action& action)
    {
        fileStep_ = false;
        PassProbe probe([this] { return stage(); }, action);
        switch (scenario_) {
        case Scenario::StreamConnect:
        case Scenario::FtpConnect:
            connect();
            break;
        case Scenario::FtpSave:
            window_.prompts().answer(imagePath()).answer(true);
            window_->ActionUpload->trigger();
            break;
        case Scenario::FtpRestore:
            window_.prompts().answer(image_).answer(true).answer(QStringLiteral("Restore"));
            window_->ActionDownload->trigger();
            break;
        }
        passes = probe.passes;
    }

    // What the scenario leaves when nothing got in its way.
    bool endedAsUndisturbed()
    {
        switch (scenario_) {
        case Scenario::StreamConnect:
            return window_->session().ServerType == 1 && window_->isConnected();
        case Scenario::FtpConnect:
            return window_->session().ServerType == 2 && window_->isConnected();
        case Scenario::FtpSave:
        case Scenario::FtpRestore:
            return lastSuccessLine() == QStringLiteral("Files successfully transfered!");
        }
        return false;
    }

    QString lastSuccessLine()
    {
        const QStringList lines = window_.messages();
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(QStringLiteral("Files ")))
                return *it;
        return {};
    }

    QMap<QString, int> passes;

private:
    void connect() { window_.connectTo(QStringLiteral("127.0.0.1:%1").arg(sim_.port())); }

    Scenario scenario_;
    QString image_;
    QTemporaryDir root_;
    DeviceSim sim_;
    TestWindow window_;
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

// Rows of a table over stages: one row for the first, a middle and the last pass of each.
void addStageRows(const QList<std::pair<Scenario, QString>>& stages)
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<Position>("position");
    for (const auto& [scenario, stage] : stages)
        for (Position position : {Position::First, Position::Middle, Position::Last})
            QTest::addRow("%s, %s, %s pass", qPrintable(scenarioName(scenario)), qPrintable(stage),
                          qPrintable(positionName(position)))
                << scenario << stage << position;
}

// What every ended session leaves: not connected, not busy, Connect offered and usable.
void verifyEndedWithConnectOffered(TMainForm& form)
{
    QCOMPARE(form.session().ServerType, quint8(0));
    QVERIFY(!form.isConnected());
    QVERIFY(!form.isBusy());
    QCOMPARE(form.connectButtonAction(), form.ActionConnect);
    QVERIFY(form.ActionConnect->isEnabled());
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Press)
Q_DECLARE_METATYPE(Position)

class TestNestedCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void pressesThatMustNotAct_data();
    void pressesThatMustNotAct();
    void disconnectEndsTheCommand_data();
    void disconnectEndsTheCommand();
    void deviceEndsTheSession_data();
    void deviceEndsTheSession();
    void closingTheWindowEndsTheProgram_data();
    void closingTheWindowEndsTheProgram();

private:
    // The stages of a scenario with their numbers of passes in an undisturbed run.
    QMap<QString, int> stagesOf(Scenario scenario);
    // Runs the scenario and calls act once, at the given pass of the stage. A stage that is shorter
    // this time is run again with its last pass as the target, so "last" means the last pass.
    bool runWithActionAt(Scenario scenario, const QString& stage, Position position,
                         const std::function<void(Rig&)>& act, std::unique_ptr<Rig>& rig);

    QTemporaryDir images_;
    QString image_;
    QMap<Scenario, QMap<QString, int>> stages_;
};

void TestNestedCommands::initTestCase()
{
    QApplication::setApplicationDisplayName(QStringLiteral("Norvane Remote Backup"));
    TestSettings::setNetworkPrefix(QStringLiteral("127.0.0."));
    // The image every restore writes: a good save of the device the scenarios use.
    Rig rig(Scenario::FtpSave);
    QVERIFY(rig.ok());
    rig.run([](const QString&, int) {});
    QVERIFY(rig.endedAsUndisturbed());
    image_ = images_.filePath(QStringLiteral("device.hpi"));
    QVERIFY(QFile::copy(rig.imagePath(), image_));
}

QMap<QString, int> TestNestedCommands::stagesOf(Scenario scenario)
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

bool TestNestedCommands::runWithActionAt(Scenario scenario, const QString& stage, Position position,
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

void TestNestedCommands::pressesThatMustNotAct_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<Press>("press");
    for (Scenario scenario :
         {Scenario::StreamConnect, Scenario::FtpConnect, Scenario::FtpSave, Scenario::FtpRestore}) {
        for (Press press : {Press::Connect, Press::Save, Press::Restore, Press::Cancel}) {
            // Cancel during an FTP transfer acts, as it should: the Disconnect rows cover it.
            if (press == Press::Cancel && (scenario == Scenario::FtpSave || scenario == Scenario::FtpRestore))
                continue;
            // Only the FTP login and the first listing show Connect while a command runs; elsewhere
            // the button offers Disconnect, and the enabling checks of every row cover Connect.
            if (press == Press::Connect && scenario != Scenario::FtpConnect)
                continue;
            static const char* const pressNames[] = {"Connect", "Save", "Restore", "Cancel"};
            QTest::addRow("%s, %s at every pass", qPrintable(scenarioName(scenario)), pressNames[int(press)])
                << scenario << press;
        }
    }
}

// At every pass of every stage: the commands the rule allows are the only ones enabled, and a press
// of the others (tool button and menu entry) starts nothing: an unexpected question, a second worker
// or a changed outcome fails the row.
void TestNestedCommands::pressesThatMustNotAct()
{
    QFETCH(Scenario, scenario);
    QFETCH(Press, press);
    Rig rig(scenario, image_);
    QVERIFY(rig.ok());
    TMainForm& form = rig.window().form();
    QStringList wrongStates;
    int presses = 0;
    rig.run([&](const QString& stage, int pass) {
        const bool busy = form.isBusy();
        const bool showsConnect = form.connectButtonAction() == form.ActionConnect;
        if (form.ActionUpload->isEnabled() || form.ActionDownload->isEnabled() ||
            (showsConnect && form.ActionConnect->isEnabled()) || form.ActionCancel->isEnabled() != busy ||
            !form.ActionDisconnect->isEnabled())
            if (wrongStates.size() < 5)
                wrongStates << QStringLiteral("%1 pass %2").arg(stage).arg(pass);
        switch (press) {
        case Press::Connect:
            // Where the button shows Disconnect, Connect cannot be pressed.
            if (!showsConnect)
                return;
            form.BtnConnect->click();
            form.MenuConnect->trigger();
            break;
        case Press::Save:
            form.BtnUpload->click();
            form.ActionUpload->trigger();
            break;
        case Press::Restore:
            form.BtnDownload->click();
            form.ActionDownload->trigger();
            break;
        case Press::Cancel:
            form.BtnCancel->click();
            form.ActionCancel->trigger();
            break;
        }
        ++presses;
    });
    QVERIFY2(wrongStates.isEmpty(), qPrintable(wrongStates.join(QStringLiteral(", "))));
    QVERIFY(presses > 0);
    QVERIFY2(rig.endedAsUndisturbed(), qPrintable(rig.window().messages().join(QLatin1Char('\n'))));
    QVERIFY(rig.window().prompts().exhausted());
    QVERIFY(rig.window().prompts().errors.isEmpty());
    QVERIFY(!rig.window().messages().contains(QStringLiteral("Operation canceled by user")));
}

void TestNestedCommands::disconnectEndsTheCommand_data()
{
    // The stages in which the button offers Disconnect. (An FTP device's banner ends the greeting
    // wait at its first read.)
    const QList<std::pair<Scenario, QString>> stages{{Scenario::StreamConnect, "greeting wait"},
                                                     {Scenario::FtpConnect, "FTP login"},
                                                     {Scenario::FtpConnect, "first listing"},
                                                     {Scenario::FtpSave, "save listing"},
                                                     {Scenario::FtpSave, "download"},
                                                     {Scenario::FtpRestore, "clean-up"},
                                                     {Scenario::FtpRestore, "upload"}};
    addStageRows(stages);
}

// Disconnect, wherever the button offers it, ends the running command and leaves the window not
// connected with Connect offered, without an error box.
void TestNestedCommands::disconnectEndsTheCommand()
{
    QFETCH(Scenario, scenario);
    QFETCH(QString, stage);
    QFETCH(Position, position);
    QVERIFY2(stagesOf(scenario).value(stage) > 0, qPrintable(stage + QStringLiteral(" never seen")));
    std::unique_ptr<Rig> rig;
    QVERIFY(runWithActionAt(
        scenario, stage, position,
        [](Rig& current) {
            QCOMPARE(current.window()->connectButtonAction(), current.window()->ActionDisconnect);
            current.window()->BtnConnect->click();
        },
        rig));
    verifyEndedWithConnectOffered(rig->window().form());
    if (QTest::currentTestFailed())
        return;
    QVERIFY(rig->window().prompts().errors.isEmpty());
    if (scenario == Scenario::FtpSave || scenario == Scenario::FtpRestore) {
        QCOMPARE(rig->lastSuccessLine(), QStringLiteral("Files NOT successfully transfered!"));
        if (scenario == Scenario::FtpSave)
            QVERIFY(!QFile::exists(rig->imagePath()));
    }
}

void TestNestedCommands::deviceEndsTheSession_data()
{
    const QList<std::pair<Scenario, QString>> stages{
        {Scenario::StreamConnect, "opening"}, {Scenario::StreamConnect, "greeting wait"},
        {Scenario::FtpConnect, "opening"},    {Scenario::FtpConnect, "FTP opening"},
        {Scenario::FtpConnect, "FTP login"},  {Scenario::FtpConnect, "first listing"},
        {Scenario::FtpSave, "save listing"},  {Scenario::FtpSave, "download"},
        {Scenario::FtpRestore, "clean-up"},   {Scenario::FtpRestore, "upload"}};
    addStageRows(stages);
}

// The device goes away (its process ends, the system closes or resets its connections) at a pass of
// a stage: whatever the order of the notifications, the window ends not connected with Connect
// offered, and a failed transfer is reported as failed.
void TestNestedCommands::deviceEndsTheSession()
{
    QFETCH(Scenario, scenario);
    QFETCH(QString, stage);
    QFETCH(Position, position);
    if (stagesOf(scenario).value(stage) == 0)
        QSKIP("the stage took no event pass on this machine");
    std::unique_ptr<Rig> rig;
    QVERIFY(runWithActionAt(
        scenario, stage, position, [](Rig& current) { current.device().kill(); }, rig));
    verifyEndedWithConnectOffered(rig->window().form());
    if (QTest::currentTestFailed())
        return;
    if (scenario != Scenario::FtpSave && scenario != Scenario::FtpRestore)
        return;
    // A device that goes after its last file was taken whole may leave a success: then every
    // file must be where it belongs.
    if (rig->lastSuccessLine() == QStringLiteral("Files successfully transfered!")) {
        QVERIFY2(position == Position::Last, "success reported for a transfer the device broke off");
        QVERIFY(scenario == Scenario::FtpSave ? rig->imageIsWhole() : rig->deviceIsWhole());
        return;
    }
    QCOMPARE(rig->lastSuccessLine(), QStringLiteral("Files NOT successfully transfered!"));
    if (scenario == Scenario::FtpSave)
        QVERIFY(!QFile::exists(rig->imagePath()));
}

void TestNestedCommands::closingTheWindowEndsTheProgram_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("during an FTP save") << true;
    QTest::newRow("during an FTP restore") << false;
}

// The program, with its own main loop, is closed while files move: it must be gone within 5 s of
// the close, every time.
void TestNestedCommands::closingTheWindowEndsTheProgram()
{
    QFETCH(bool, save);
    constexpr int Tries = 20;
    constexpr int ExitWithinMs = 5000;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        Rig rig(Scenario::FtpConnect);
        QVERIFY(rig.ok());
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("unit1.hpi"));
        if (!save)
            QVERIFY(QFile::copy(image_, image));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(HALVOR_CLOSE_DRIVER_PATH),
                      {save ? QStringLiteral("save") : QStringLiteral("restore"),
                       QString::number(rig.device().port()), image});
        QByteArray output;
        QDeadlineTimer closing(30000);
        while (!output.contains("CLOSING") && !closing.hasExpired() &&
               program.state() != QProcess::NotRunning) {
            program.waitForReadyRead(int(std::max<qint64>(1, closing.remainingTime())));
            output += program.readAllStandardOutput();
        }
        QVERIFY2(output.contains("CLOSING"), "the transfer never reached its second file");
        const bool ended = program.state() == QProcess::NotRunning || program.waitForFinished(ExitWithinMs);
        if (!ended)
            program.kill();
        QVERIFY2(ended,
                 qPrintable(QStringLiteral("still running 5 s after the close, try %1").arg(attempt + 1)));
        if (save)
            QVERIFY(!QFile::exists(image));
    }
}

QTEST_MAIN(TestNestedCommands)
#include "tst_nestedcommands.moc"
