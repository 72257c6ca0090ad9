// The main window as the view of its session: what it shows at start, how each thing the session shows
// appears in the widgets, the message pane, the disk meter's and the grid's painting. The session's
// own rules are tested without a window (tests/session).

#include "DeviceSim.h"
#include "EnablingRows.h"
#include "Loader/DiskMeter.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/MessagePane.h"
#include "TestWindow.h"
#include "morvel/MvStrGrd.h"
#include "session/MessageLog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

// Qt Test runs the private slots as tests; one whose name ends in _data fills the table for the
// test of the same name, which then runs once per row. Each test builds its own TestWindow, so
// none works on a window that another has changed.
class TestLoader : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void windowShowsTheSession();
    void enablingReachesTheActions_data();
    void enablingReachesTheActions();
    void paneShowsLineBreaksAsLines();
    void paneFollowsItsEndUnlessScrolledAway();
    void paneLinesCanBeSelectedAndCopied();
    void newSectionDropsLinesNotYetShown();
    void diskMeterColours_data();
    void diskMeterColours();
    void gridRowsLook();
};

void TestLoader::startState()
{
    TestWindow window;
    QCOMPARE(window->GridSettings->Cells(1, 1), QStringLiteral("???"));
    for (int row = 2; row <= 6; ++row)
        QCOMPARE(window->GridSettings->Cells(1, row), QStringLiteral("---"));
    QCOMPARE(window->GridSettings->Cells(0, 0), QStringLiteral("Name"));
    QCOMPARE(window->GridSettings->Cells(0, 6), QStringLiteral("File Size"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Norvane Remote Backup"));
    QVERIFY(window->ActionConnect->isEnabled());
    QVERIFY(!window->ActionUpload->isEnabled());
    QVERIFY(!window->ActionDownload->isEnabled());
    QVERIFY(!window->ActionCancel->isEnabled());
    QCOMPARE(window->BtnConnect->text(), QStringLiteral("Connect..."));
    QVERIFY(!window->ProgressLocal->isVisible());
    QVERIFY(!window->BytesLabel->isVisible());
}

// Each thing the session shows reaches its widget: the commands, the Connect button and its menu item,
// the cells, the bars with their colours, the byte label and the disk meter.
void TestLoader::windowShowsTheSession()
{
    TestWindow window;
    Session& session = window->session();
    // The flag is set by hand, so no device or running transfer is needed; UpdateActions() then
    // has to carry it to the window's actions.
    session.FtpBusy = true;
    session.UpdateActions();
    QVERIFY(!window->ActionConnect->isEnabled() && window->ActionCancel->isEnabled());
    session.BindConnectButton(Command::Disconnect);
    QCOMPARE(window->BtnConnect->defaultAction(), window->ActionDisconnect);
    QCOMPARE(window->MenuConnect->action(), window->ActionDisconnect);
    QCOMPARE(window->MenuConnect->text(), QStringLiteral("Disconnect"));
    // Bound back to Connect, so that a Disconnect action left over from the first binding would
    // show up as a second entry in actions().
    session.BindConnectButton(Command::Connect);
    // The button offers no pop-up with the other command.
    QCOMPARE(window->BtnConnect->actions(), QList<QAction*>{window->ActionConnect});
    QCOMPARE(window->MenuConnect->text(), QStringLiteral("Connect..."));
    session.FtpBusy = false;
    session.UpdateActions();
    QVERIFY(window->ActionConnect->isEnabled() && !window->ActionCancel->isEnabled());

    session.setCell(SettingsRow::Source, QStringLiteral("//*.*"));
    QCOMPARE(window->GridSettings->Cells(1, SettingsRow::Source), QStringLiteral("//*.*"));
    // 1536000 / 1024 gives the 1500KB of the label and 20971520 / 1024 its 20480KB; the same
    // maximum is 20 MB in the grid. The last two numbers belong to the item bar, which stands at
    // 50 of 100.
    session.ShowMaxProgress(1536000, 20971520, 50, 100);
    QCOMPARE(window->GridSettings->Cells(1, SettingsRow::FileSize), QStringLiteral("max. 20 MB"));
    QVERIFY(window->ProgressLocal->isVisible() && window->BytesLabel->isVisible());
    QCOMPARE(window->ProgressLocal->value(), 50);
    QCOMPARE(window->Progress->value(), session.barPosition(Bar::Transfer));
    QCOMPARE(window->BytesLabel->text(), QStringLiteral("1500KB / 20480KB"));
    // The plain colour is read from the window's palette because it depends on the style in use;
    // the other three are fixed.
    const std::pair<BarColour, QColor> colours[] = {
        {BarColour::Running, QColor(255, 255, 0)},
        {BarColour::Succeeded, QColor(0, 128, 0)},
        {BarColour::Failed, QColor(255, 0, 0)},
        {BarColour::Plain, window->palette().color(QPalette::Button)}};
    for (const auto& [colour, painted] : colours) {
        session.setBarColour(Bar::Item, colour);
        QCOMPARE(TMainForm::barColour(window->ProgressLocal), painted);
    }
    // The loop above coloured only the item bar, so the red expected on Progress does not come
    // from it. A failed end also sets that bar back to 0 and hides the item bar.
    session.FinishTransfer(false);
    QCOMPARE(TMainForm::barColour(window->Progress), QColor(255, 0, 0));
    QCOMPARE(window->Progress->value(), 0);
    QVERIFY(!window->ProgressLocal->isVisible());
    // Drives count from 1 for A, so 3 is C. The fill level differs between machines, so the meter
    // is compared with what the session reports, not with a fixed number.
    session.ImageDrive = 3;
    session.UpdateDiskUsage();
    QCOMPARE(window->HDLabel->text(), QStringLiteral("Harddisk Usage C"));
    QCOMPARE(window->Memory->position(), session.diskPercent());
}

// Every row of the enabling table, through the window's actions and its Connect button.
void TestLoader::enablingReachesTheActions_data()
{
    EnablingRows::addRows();
}

void TestLoader::enablingReachesTheActions()
{
    QFETCH(int, row);
    // The data column holds only an index into EnablingRows::Rows; the expected states are read
    // from the table itself.
    const EnablingRows::Row& rule = EnablingRows::Rows[size_t(row)];
    // Declared before the window and so destroyed after it: the simulator is still there while the
    // window is taken down. Its port goes into the address that enter() gets.
    DeviceSim sim;
    QVERIFY(sim.start({QStringLiteral("stream")}));
    TestWindow window;
    EnablingRows::enter(window, window->session(), rule, QStringLiteral("127.0.0.1:%1").arg(sim.port()));
    QAction* const button =
        rule.button == Command::Connect ? window->ActionConnect : window->ActionDisconnect;
    QCOMPARE(window->BtnConnect->defaultAction(), button);
    QCOMPARE(window->MenuConnect->action(), button);
    QCOMPARE(button->isEnabled(), rule.buttonEnabled);
    // Expected in each row, also where the button stands for Connect and the Disconnect action is
    // not on it.
    QVERIFY(window->ActionDisconnect->isEnabled());
    QCOMPARE(window->ActionUpload->isEnabled(), rule.saveAndRestore);
    QCOMPARE(window->ActionDownload->isEnabled(), rule.saveAndRestore);
    QCOMPARE(window->ActionCancel->isEnabled(), rule.cancel);
}

void TestLoader::paneShowsLineBreaksAsLines()
{
    TestWindow window;
    // One call with a line break has to give two entries, in the pane and in the log file alike.
    window->LogMessage(QStringLiteral("one\ntwo"));
    QCOMPARE(window.messages(), (QStringList{"one", "two"}));
    QCOMPARE(window.logFileLines(), (QStringList{"one", "two"}));
}

void TestLoader::paneFollowsItsEndUnlessScrolledAway()
{
    TestWindow window;
    // The scroll bar gets a useful range only once the window is laid out on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    QScrollBar* bar = window->Messages->verticalScrollBar();
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        lines << QStringLiteral("line %1").arg(i);
        window->LogMessage(lines.last());
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    // Checked first, because with a maximum of 0 the comparison of value and maximum would hold
    // without any scrolling.
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // A technician who scrolled up to read keeps his place while lines arrive.
    bar->setValue(10);
    for (int i = 0; i < 50; ++i) {
        lines << QStringLiteral("later %1").arg(i);
        window->LogMessage(lines.last());
    }
    // All 350 lines have to be there in order, including the 50 that came while the view was
    // scrolled up.
    QCOMPARE(window.messages(), lines);
    // Lets outstanding display updates run before the position is checked; a pane that still
    // followed its end would leave 10 here.
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 10);
}

// A technician copies lines of the log into a report: with the mouse, or all of them with Ctrl+A.
void TestLoader::paneLinesCanBeSelectedAndCopied()
{
    TestWindow window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    for (const char* text : {"one", "two", "three"})
        window->LogMessage(QString::fromLatin1(text));
    QCoreApplication::processEvents();
    MessagePane* pane = window->Messages;
    // The expected texts are taken from the pane itself, so the test does not depend on how a
    // message is written there.
    const QStringList lines = pane->lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(pane->selectedText().isEmpty());

    // From the left edge of the second line to beyond the end of the third.
    const int lineHeight = pane->fontMetrics().lineSpacing();
    const int top = 4;
    // Aims at the middle of a line's height: with a line spacing of 16, this click lands at y = 4
    // + 16 + 8 = 28 and the next one at 44. The plain click sets the start of the selection, and
    // the click with Shift extends it from there.
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, QPoint(0, top + lineHeight + lineHeight / 2));
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(pane->viewport()->width() - 1, top + 2 * lineHeight + lineHeight / 2));
    QCOMPARE(pane->selectedText(), lines[1] + QLatin1Char('\n') + lines[2]);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lines[1] + QLatin1Char('\n') + lines[2]);

    // The clipboard still holds two lines from the first copy, so the check for all three fails if
    // either key press does nothing.
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.join(QLatin1Char('\n')));
}

void TestLoader::newSectionDropsLinesNotYetShown()
{
    TestWindow window;
    // No events are processed between these calls, so "before" may still be waiting to be shown
    // when the new section begins. It must not turn up in the pane afterwards, while the log file
    // keeps it, followed by the separator line.
    window->LogMessage(QStringLiteral("before"));
    window->BeginLogSession();
    window->LogMessage(QStringLiteral("after"));
    QCOMPARE(window.messages(), QStringList{QStringLiteral("after")});
    QCOMPARE(window.logFileLines(), (QStringList{"before", LogSeparatorLine, "after"}));
}

void TestLoader::diskMeterColours_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QColor>("used");
    QTest::addColumn<QColor>("free");
    // The two rows lie on either side of the change of colours: up to 89 percent blue on magenta,
    // from 90 percent red on yellow.
    QTest::newRow("89") << 89 << QColor(0, 0, 255) << QColor(255, 0, 255);
    QTest::newRow("90") << 90 << QColor(255, 0, 0) << QColor(255, 255, 0);
}

void TestLoader::diskMeterColours()
{
    QFETCH(int, percent);
    QFETCH(QColor, used);
    QFETCH(QColor, free);
    TestWindow window;
    window->Memory->setPercent(percent);
    const QImage image = window->Memory->grab().toImage();
    // Both samples are taken close to the ends of the meter, since at 90 percent the free part is
    // only the last tenth: in a meter 100 pixels wide it starts near x = 90, and the right sample
    // is at 96.
    const int y = image.height() - 3;
    QCOMPARE(QColor(image.pixel(3, y)), used);
    QCOMPARE(QColor(image.pixel(image.width() - 4, y)), free);
}

void TestLoader::gridRowsLook()
{
    TestWindow window;
    // Emptied so that no text can lie under the pixels sampled for the background colours of rows
    // 1 and 2.
    window->setCell(1, QString());
    window->setCell(2, QString());
    window->setCell(3, window->cell(3, 0)); // the label's own text in both columns
    const QImage image = window->GridSettings->grab().toImage();
    const auto rectOf = [&](int row, int col) {
        return window->GridSettings->visualItemRect(window->GridSettings->item(row, col));
    };
    const auto pixelAt = [&](int row) {
        const QRect rect = rectOf(row, 1);
        return QColor(image.pixel(rect.right() - 3, rect.center().y()));
    };
    QCOMPARE(pixelAt(1), QColor(Qt::white));
    QCOMPARE(pixelAt(2), QColor(245, 245, 245));
    // Column 0 is bold: the same text covers more dark pixels there than in column 1.
    const auto ink = [&](int row, int col) {
        // QRect::right() and bottom() are the last pixels inside the rectangle, hence the <= in
        // both loops. Each pixel with a grey value below 128 adds one to the count.
        const QRect rect = rectOf(row, col);
        int dark = 0;
        for (int x = rect.left(); x <= rect.right(); ++x)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    // Makes sure that column 1 shows text at all; with a count of 0 there, the comparison below
    // would pass without proving anything about bold type.
    QVERIFY(ink(3, 1) > 0);
    QVERIFY(ink(3, 0) > ink(3, 1));
}

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QTEST_MAIN(TestLoader)
#include "tst_loader.moc"
