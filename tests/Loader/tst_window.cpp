// The program on a real X server: its window is mapped under its title and drawn (tool bar, grid), and
// its dialogs carry their own titles. With HALVOR_SCREENSHOT set to a file name, the window's picture
// is also saved there as PNG (scripts/screenshot makes the README's picture that way). Across runs the
// program remembers nothing. Under a window manager the start size is the frame's.

#include "TestFiles.h"
#include "XvfbProgram.h"
#include "XwdImage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString WindowTitle = QStringLiteral("Norvane Remote Backup");
// The Connect picture's plug and socket colours, and the grid's shaded rows.
const QColor PlugGrey(70, 70, 70);
const QColor SocketGreen(46, 125, 50);
const QColor ShadedRow(245, 245, 245);
constexpr int ColourTolerance = 16;
constexpr int MinIconPixels = 20;
constexpr int MinRowRun = 100;
constexpr int MinShadedRows = 2;
constexpr int StartTimeoutMs = 30000;
constexpr int DrawTimeoutMs = 30000;
constexpr int DumpTimeoutMs = 10000;
constexpr int ProbeTimeoutMs = 30000;
constexpr int FrameTimeoutMs = 30000;
const QSize StartSize(619, 551);

// A small classic window manager that frames each window with a border and a title bar. Its own fonts
// are not on a bare X server, the server's built-in one is; it never asks for a window's place by hand.
const char* const TwmConfig = "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                              "IconFont \"fixed\"\nIconManagerFont \"fixed\"\nRandomPlacement\n";

QString ProgramUnderTest()
{
    // The installed program can stand in for the built one.
    const QString installed = qEnvironmentVariable("HALVOR_LOADER_UNDER_TEST");
    return installed.isEmpty() ? QStringLiteral(HALVOR_LOADER_PATH) : installed;
}

bool Near(QRgb pixel, const QColor& colour)
{
    return qAbs(qRed(pixel) - colour.red()) <= ColourTolerance &&
           qAbs(qGreen(pixel) - colour.green()) <= ColourTolerance &&
           qAbs(qBlue(pixel) - colour.blue()) <= ColourTolerance;
}

int CountNear(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += Near(image.pixel(x, y), colour) ? 1 : 0;
    return count;
}

bool HasRun(const QImage& image, int y, const QColor& colour, int length)
{
    int run = 0;
    for (int x = 0; x < image.width() && run < length; ++x)
        run = image.pixel(x, y) == colour.rgb() ? run + 1 : 0;
    return run >= length;
}

// Grid rows, not pixel lines: a shaded row is a band of lines that all hold a long shaded run.
int CountShadedRows(const QImage& image)
{
    int rows = 0;
    bool inRow = false;
    for (int y = 0; y < image.height(); ++y) {
        const bool shaded = HasRun(image, y, ShadedRow, MinRowRun);
        rows += shaded && !inRow ? 1 : 0;
        inRow = shaded;
    }
    return rows;
}

struct Drawing {
    int plugPixels = 0;
    int socketPixels = 0;
    int shadedRows = 0;

    explicit Drawing(const QImage& image)
    {
        // The tool bar sits in the upper part of the window, below the caption banner and the menu.
        const QRect upperPart(0, 0, image.width(), image.height() / 4);
        plugPixels = CountNear(image, upperPart, PlugGrey);
        socketPixels = CountNear(image, upperPart, SocketGreen);
        shadedRows = CountShadedRows(image);
    }
    bool complete() const
    {
        return plugPixels >= MinIconPixels && socketPixels >= MinIconPixels && shadedRows >= MinShadedRows;
    }
};

// The window's title as the X server holds it, in the property named.
QString X11Title(const QProcessEnvironment& environment, const QString& windowId, const QString& property)
{
    QProcess xprop;
    xprop.setProcessEnvironment(environment);
    xprop.start(QStringLiteral("xprop"), {"-id", windowId, "-notype", property});
    if (!xprop.waitForFinished(DumpTimeoutMs) || xprop.exitCode() != 0)
        return {};
    // property = "title"
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = line.indexOf(u'"');
    return open < 0 ? QString() : line.mid(open + 1, line.lastIndexOf(u'"') - open - 1);
}

struct ProbeRun {
    QString openedIn;
    QStringList history;
    QString chosen;
};

// One run of the save dialog, as a program of its own with the given environment.
ProbeRun RunSaveDialog(const QProcessEnvironment& environment, const QString& workingFolder,
                       const QString& file)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(workingFolder);
    probe.start(QStringLiteral(HALVOR_DIALOG_PROBE_PATH), {"save", file});
    if (!probe.waitForFinished(ProbeTimeoutMs))
        probe.kill();
    ProbeRun run;
    for (const QString& line : QString::fromLocal8Bit(probe.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(u"OPENED "))
            run.openedIn = line.mid(7);
        if (line.startsWith(u"HISTORY "))
            run.history = line.mid(8).split(u'|', Qt::SkipEmptyParts);
        if (line.startsWith(u"CHOSEN "))
            run.chosen = line.mid(7);
    }
    return run;
}

// What xwininfo tells of a window and of its place in the window tree.
QString WindowInfo(const QProcessEnvironment& environment, const QStringList& window)
{
    QProcess xwininfo;
    xwininfo.setProcessEnvironment(environment);
    xwininfo.start(QStringLiteral("xwininfo"), QStringList{"-tree", "-stats"} + window);
    if (!xwininfo.waitForFinished(DumpTimeoutMs) || xwininfo.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
}

QString InfoField(const QString& info, const QString& name)
{
    const QRegularExpression field(QStringLiteral(R"(^\s*%1:\s*(\S+))").arg(name),
                                   QRegularExpression::MultilineOption);
    return field.match(info).captured(1);
}

// The window's outer rectangle on the screen, its border included (xwininfo's corner is the border's).
QRect OuterRect(const QString& info)
{
    const int border = InfoField(info, QStringLiteral("Border width")).toInt();
    return QRect(InfoField(info, QStringLiteral("Absolute upper-left X")).toInt(),
                 InfoField(info, QStringLiteral("Absolute upper-left Y")).toInt(),
                 InfoField(info, QStringLiteral("Width")).toInt() + 2 * border,
                 InfoField(info, QStringLiteral("Height")).toInt() + 2 * border);
}

struct Placement {
    QRect inside;
    QRect frame; // the window manager's frame around it: the ancestor that is a child of the root window
    bool framed() const { return frame != inside; }
};

Placement PlacementOnScreen(const QProcessEnvironment& environment)
{
    QString info = WindowInfo(environment, {"-name", WindowTitle});
    const QRect inside = OuterRect(info);
    const auto parent = [](const QString& of) { return InfoField(of, QStringLiteral("Parent window id")); };
    while (!info.isEmpty() && parent(info) != InfoField(info, QStringLiteral("Root window id")))
        info = WindowInfo(environment, {"-id", parent(info)});
    return {inside, OuterRect(info)};
}

XwdImage DumpWindow(const QProcessEnvironment& environment)
{
    QProcess xwd;
    xwd.setProcessEnvironment(environment);
    xwd.start(QStringLiteral("xwd"), {"-silent", "-name", WindowTitle});
    if (!xwd.waitForFinished(DumpTimeoutMs) || xwd.exitCode() != 0)
        return {};
    return XwdImage::FromBytes(xwd.readAllStandardOutput());
}

// The window is mapped some time after the start and drawn some time after that; it is dumped until it
// shows everything or the time is up, and the last dump is returned.
XwdImage WaitUntilDrawn(const XvfbProgram& program)
{
    const QDeadlineTimer deadline(DrawTimeoutMs);
    XwdImage dump;
    while (!deadline.hasExpired() && program.running()) {
        dump = DumpWindow(program.environment());
        if (!dump.image.isNull() && Drawing(dump.image).complete())
            break;
        QTest::qWait(100);
    }
    return dump;
}

} // namespace

class tst_window : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowIsMappedAndDrawn();
    void dialogTitles_data();
    void dialogTitles();
    void nothingRememberedBetweenRuns();
    void signalEndsTheProgramAsAClose_data();
    void signalEndsTheProgramAsAClose();
    void compositionAtStartSize();
    void startSizeIsTheFrameUnderWindowManager();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
};

void tst_window::initTestCase()
{
    for (const char* tool : {"xvfb-run", "xwd", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
}

void tst_window::windowIsMappedAndDrawn()
{
    XvfbProgram program;
    QVERIFY2(program.start(ProgramUnderTest(), QDeadlineTimer(StartTimeoutMs)), qPrintable(program.output()));

    const XwdImage dump = WaitUntilDrawn(program);
    QVERIFY2(!dump.image.isNull(), "no window with the title was found");
    QCOMPARE(dump.windowName, WindowTitle);
    const Drawing drawing(dump.image);
    QVERIFY2(drawing.plugPixels >= MinIconPixels, "the Connect picture's plug is not drawn");
    QVERIFY2(drawing.socketPixels >= MinIconPixels, "the Connect picture's socket is not drawn");
    QVERIFY2(drawing.shadedRows >= MinShadedRows, "the grid's shaded rows are not drawn");
    // No window manager: the window's inside has the start size.
    QCOMPARE(dump.image.size(), StartSize);

    const QString screenshot = qEnvironmentVariable("HALVOR_SCREENSHOT");
    if (!screenshot.isEmpty())
        QVERIFY2(dump.image.save(screenshot, "PNG"), qPrintable(screenshot));
}

void tst_window::dialogTitles_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::newRow("about box") << "about"
                               << "About";
    QTest::newRow("confirmation") << "information"
                                  << "Information";
    QTest::newRow("input dialog") << "connect"
                                  << "Connect";
    QTest::newRow("error box") << "error"
                               << "Norvane Remote Backup";
}

// The window manager shows what the X server holds, not what windowTitle() says.
void tst_window::dialogTitles()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    XvfbProgram probe;
    QVERIFY2(probe.start(QStringLiteral(HALVOR_DIALOG_PROBE_PATH), QDeadlineTimer(StartTimeoutMs), {dialog}),
             qPrintable(probe.output()));
    const QString windowId = probe.waitForLine(QStringLiteral("SHOWN "), QDeadlineTimer(StartTimeoutMs));
    QVERIFY2(!windowId.isEmpty(), qPrintable(probe.output()));
    QCOMPARE(X11Title(probe.environment(), windowId, QStringLiteral("_NET_WM_NAME")), title);
    QCOMPARE(X11Title(probe.environment(), windowId, QStringLiteral("WM_NAME")), title);
}

// A second run opens the save dialog as a first run does, whatever the first chose: in the current
// folder, knowing no folder of an earlier run; and no run leaves a file in the user's folders.
void tst_window::nothingRememberedBetweenRuns()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("images")));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("start")));
    const QString images = home.filePath(QStringLiteral("images"));
    const QString start = home.filePath(QStringLiteral("start"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(variable));

    const ProbeRun first = RunSaveDialog(environment, start, images + QStringLiteral("/unit1.hpi"));
    QCOMPARE(first.openedIn, start);
    QCOMPARE(first.chosen, images + QStringLiteral("/unit1.hpi"));
    const ProbeRun second = RunSaveDialog(environment, start, images + QStringLiteral("/unit2.hpi"));
    QCOMPARE(second.openedIn, start);
    QCOMPARE(second.history, first.history);
    QCOMPARE(TestFiles::filesUnder(home.path()), QStringList());
}

void tst_window::signalEndsTheProgramAsAClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A logout or a session manager ends the program with a signal: it ends as a close does, and the
// temporary folder of its run goes with it.
void tst_window::signalEndsTheProgramAsAClose()
{
    QFETCH(int, signal);
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    XvfbProgram program;
    program.setEnvironment(environment);
    QVERIFY2(program.start(ProgramUnderTest(), QDeadlineTimer(StartTimeoutMs)), qPrintable(program.output()));
    QVERIFY2(!WaitUntilDrawn(program).image.isNull(), qPrintable(program.output()));
    const QDir folder(temporary.path());
    const QStringList runFolders{QStringLiteral("HalvorLoader-*")};
    QCOMPARE(folder.entryList(runFolders, QDir::Dirs).size(), 1);

    program.signal(signal);
    int exitCode = -1;
    QVERIFY2(program.waitForEnd(QDeadlineTimer(5000), &exitCode),
             "the program still runs 5 s after the signal");
    QVERIFY2(exitCode == 0,
             qPrintable(QStringLiteral("exit status %1: %2").arg(exitCode).arg(program.output())));
    QCOMPARE(folder.entryList(runFolders, QDir::Dirs), QStringList());
}

// The main window as the composition table gives it, measured by the program itself on the X server.
void tst_window::compositionAtStartSize()
{
    XvfbProgram probe;
    QVERIFY2(
        probe.start(QStringLiteral(HALVOR_DIALOG_PROBE_PATH), QDeadlineTimer(StartTimeoutMs), {"layout"}),
        qPrintable(probe.output()));
    const QDeadlineTimer deadline(StartTimeoutMs);
    const auto measure = [&probe, &deadline](const char* name) {
        QList<int> numbers;
        const QString line =
            probe.waitForLine(QStringLiteral("MEASURE %1 ").arg(QLatin1String(name)), deadline);
        for (const QString& number : line.split(u' ', Qt::SkipEmptyParts))
            numbers << number.toInt();
        return numbers;
    };
    // No window manager, so no frame: the inside has the start size.
    QCOMPARE(measure("inside"), (QList<int>{619, 551}));
    QCOMPARE(measure("frame"), (QList<int>{619, 551}));
    // The buttons 2 pixels below the bar's top edge and as far above its bottom edge.
    QCOMPARE(measure("toolbar"), QList<int>{58});
    QCOMPARE(measure("Connect..."), (QList<int>{11, 2, 90, 54}));
    QCOMPARE(measure("Save..."), (QList<int>{114, 2, 90, 54}));
    QCOMPARE(measure("Restore..."), (QList<int>{217, 2, 90, 54}));
    QCOMPARE(measure("Cancel"), (QList<int>{320, 2, 90, 54}));
    // The last column: the grid's width less the other column, one grid line and the border's 4.
    const QList<int> grid = measure("grid");
    QCOMPARE(grid.size(), 3);
    QCOMPARE(grid[1], 149);
    QCOMPARE(grid[2], grid[0] - 149 - 1 - 4);
}

// A window manager's frame is known only once the window is mapped; from then on the frame has the
// start size and is centred on the screen.
void tst_window::startSizeIsTheFrameUnderWindowManager()
{
    for (const char* tool : {"twm", "xwininfo"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile config(folder.filePath(QStringLiteral("twmrc")));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write(TwmConfig) > 0);
    config.close();

    XvfbProgram program;
    program.useWindowManager(QStringLiteral("twm -f ") + config.fileName());
    // The start waits for the window manager first.
    QVERIFY2(program.start(ProgramUnderTest(), QDeadlineTimer(2 * StartTimeoutMs)),
             qPrintable(program.output()));
    const QDeadlineTimer deadline(FrameTimeoutMs);
    Placement placement = PlacementOnScreen(program.environment());
    while (!(placement.framed() && placement.frame.size() == StartSize) && !deadline.hasExpired() &&
           program.running()) {
        QTest::qWait(100);
        placement = PlacementOnScreen(program.environment());
    }
    // A window manager that frames nothing (it did not take the screen in time on a loaded machine,
    // or it ended) tells nothing about the frame's size.
    if (!placement.framed())
        QSKIP("the window manager put no frame around the window");
    QCOMPARE(placement.frame.size(), StartSize);
    // Centred: as far from the left edge as from the right, and from the top as from the bottom, to a
    // pixel.
    const QRect screen(QPoint(0, 0), XvfbProgram::ScreenSize);
    QVERIFY2(qAbs((placement.frame.left() - screen.left()) - (screen.right() - placement.frame.right())) <= 1,
             qPrintable(QStringLiteral("frame at x %1").arg(placement.frame.x())));
    QVERIFY2(qAbs((placement.frame.top() - screen.top()) - (screen.bottom() - placement.frame.bottom())) <= 1,
             qPrintable(QStringLiteral("frame at y %1").arg(placement.frame.y())));
}

void tst_window::answersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("mentioned");
    const QString version = QStringLiteral("HalvorLoader " HALVOR_VERSION "\n");
    QTest::newRow("--version") << QStringList{"--version"} << version << version;
    QTest::newRow("-v") << QStringList{"-v"} << version << version;
    QTest::newRow("after Qt's own option")
        << QStringList{"-style", "Fusion", "--version"} << version << version;
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: "
                            << "--version";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: "
                        << "-platform";
}

// Asked for its version or its help, the program answers on stdout and ends, as on a machine without
// a desktop (a server, a package build), where the window itself could not start.
void tst_window::answersWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    QFETCH(QString, mentioned);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(ProgramUnderTest(), arguments);
    QVERIFY(program.waitForFinished(StartTimeoutMs));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(program.readAllStandardError())));
    QVERIFY2(out.startsWith(start), qPrintable(out));
    QVERIFY2(out.contains(mentioned), qPrintable(out));
}

QTEST_GUILESS_MAIN(tst_window)
#include "tst_window.moc"
