// The main window's own behaviour: start-up state, command enabling, the message log, progress,
// the disk meter, and the end and cancel of a transfer.

#include "Loader/DiskMeter.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/MessagePane.h"
#include "TestWindow.h"
#include "connection/ClientSocket.h"
#include "morvel/MvStrGrd.h"
#include "session/ByteCount.h"
#include "session/MessageLog.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTest>
#include <QToolButton>

#include <ctime>

// Drives the main window through its public methods and reads back what it shows. Each test that
// needs a window builds its own TestWindow, sets fields of its session directly, calls one of the
// window's update methods and then compares grid cells, progress bars, actions, the message pane
// or the log file. Formatting of byte counts and log lines is tested without a window. The pane
// and the disk meter catch up with some changes later, so the tests that depend on this run the
// event loop before they look.
class TestLoader : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void enabling_data();
    void enabling();
    void byteCountText_data();
    void byteCountText();
    void logLineFormat_data();
    void logLineFormat();
    void logLineInEveryLocale_data();
    void logLineInEveryLocale();
    void stampIsTheSystemsLocalTime();
    void logFileAcrossRuns();
    void logIntoReadOnlyFolder();
    void paneShowsLineBreaksAsLines();
    void paneFollowsItsEndUnlessScrolledAway();
    void newSectionDropsLinesNotYetShown();
    void percentRules();
    void itemProgressVisibility();
    void zipProgress();
    void diskMeterColours_data();
    void diskMeterColours();
    void diskLabel();
    void diskMeterCatchesUpAfterTheLastReport();
    void finishTransfer_data();
    void finishTransfer();
    void cancelWithNothingRunning();
    void gridRowsLook();
};

void TestLoader::startState()
{
    TestWindow window;
    // With one argument cell() reads the value column; the 0 as second argument further down
    // selects the label column.
    QCOMPARE(window->cell(1), QStringLiteral("???"));
    for (int row = 2; row <= 6; ++row)
        QCOMPARE(window->cell(row), QStringLiteral("---"));
    QCOMPARE(window->cell(0, 0), QStringLiteral("Name"));
    QCOMPARE(window->cell(6, 0), QStringLiteral("File Size"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Norvane Remote Backup"));
    // Connecting is the one command on offer at the start: transfers and cancel need something to
    // work on.
    QVERIFY(window->ActionConnect->isEnabled());
    QVERIFY(!window->ActionUpload->isEnabled());
    QVERIFY(!window->ActionDownload->isEnabled());
    QVERIFY(!window->ActionCancel->isEnabled());
    QCOMPARE(window->BtnConnect->text(), QStringLiteral("Connect..."));
    QVERIFY(!window->ProgressLocal->isVisible());
    QVERIFY(!window->BytesLabel->isVisible());
}

// Without a device, "connected" needs an open connection: a type alone is not enough.
void TestLoader::enabling_data()
{
    QTest::addColumn<int>("serverType");
    QTest::addColumn<bool>("ftpBusy");
    QTest::addColumn<bool>("showDisconnect");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("idle") << 0 << false << false << true << false;
    QTest::newRow("type known but nothing open") << 1 << false << false << true << false;
    QTest::newRow("ftp transfer busy") << 2 << true << false << false << true;
    // While the button shows Disconnect it stays usable during a transfer. In the row above, the
    // same busy state disables it because it still offers Connect.
    QTest::newRow("busy while the button shows Disconnect") << 2 << true << true << true << true;
}

void TestLoader::enabling()
{
    QFETCH(int, serverType);
    QFETCH(bool, ftpBusy);
    QFETCH(bool, showDisconnect);
    QFETCH(bool, connect);
    QFETCH(bool, cancel);
    TestWindow window;
    // The session is set by hand and no connection is made; UpdateActions() then has to derive the
    // states from these fields.
    window->session().ServerType = quint8(serverType);
    window->session().FtpBusy = ftpBusy;
    if (showDisconnect)
        window->session().BindConnectButton(Command::Disconnect);
    window->UpdateActions();
    // Checks whichever action the button is bound to at the moment, so the last row looks at
    // Disconnect and the others at Connect.
    QCOMPARE(window->connectButtonAction()->isEnabled(), connect);
    // No row has an open connection, so transfers stay disabled throughout, even with a server
    // type set.
    QVERIFY(!window->ActionUpload->isEnabled());
    QVERIFY(!window->ActionDownload->isEnabled());
    QCOMPARE(window->ActionCancel->isEnabled(), cancel);
    QVERIFY(window->ActionDisconnect->isEnabled());
}

void TestLoader::byteCountText_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 Bytes";
    QTest::newRow("10239") << qint64(10239) << "10239 Bytes";
    // A unit takes over at ten times its size: 10239 is still given in bytes, and 10 * 1024 =
    // 10240 is the first value in KB.
    QTest::newRow("10240") << qint64(10240) << "10 KB";
    QTest::newRow("10751") << qint64(10751) << "10 KB";
    // Values round to the nearest whole unit: 10751 / 1024 is just under 10.5 and gives 10, while
    // 10752 / 1024 is exactly 10.5 and gives 11.
    QTest::newRow("10752") << qint64(10752) << "11 KB";
    // The unit is chosen from the byte count before rounding. One byte short of 10 MB therefore
    // still shows as 10240 KB.
    QTest::newRow("10485759") << qint64(10485759) << "10240 KB";
    QTest::newRow("10485760") << qint64(10485760) << "10 MB";
    // 7158278826 / 1048576 is about 6826.67 and rounds up.
    QTest::newRow("save ceiling") << qint64(7158278826) << "6827 MB";
    QTest::newRow("10737418239") << qint64(10737418239) << "10240 MB";
    // GB values carry one decimal, unlike the smaller units.
    QTest::newRow("10737418240") << qint64(10737418240) << "10.0 GB";
    QTest::newRow("10.5 GiB") << qint64(10.5 * 1073741824.0) << "10.5 GB";
    // A negative count falls below the first limit and is printed as it stands.
    QTest::newRow("-1") << qint64(-1) << "-1 Bytes";
}

void TestLoader::byteCountText()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    // The C locale fixes the decimal point; another locale could print "10,5 GB".
    QCOMPARE(FormatByteCount(value, QLocale::c()), text);
}

void TestLoader::logLineFormat_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    const QLocale german(QLocale::German, QLocale::Germany);
    // The date is formatted by the same Qt call that the expected line has to agree with, so the
    // test does not depend on one version of the locale data.
    const QString date = german.toString(QDate(2008, 12, 21), QLocale::ShortFormat);
    QTest::newRow("afternoon") << german << QTime(14, 3, 7) << "Ready" << date + " 14:03:07 Ready";
    // Exactly midnight leaves the time out altogether; the next row shows that one second later it
    // is back.
    QTest::newRow("midnight") << german << QTime(0, 0, 0) << "Ready" << date + " Ready";
    QTest::newRow("one second after midnight")
        << german << QTime(0, 0, 1) << "Ready" << date + " 00:00:01 Ready";
    // The blank before the text stays even when there is no text.
    QTest::newRow("empty text") << german << QTime(14, 3, 7) << "" << date + " 14:03:07 ";
    // Zone fields in brackets, after a comma, in front of the time; words of the format; a pattern
    // letter the toolkit does not know.
    const auto localeRow = [](const char* name, const QString& time) {
        const QLocale locale(QString::fromLatin1(name));
        QTest::newRow(name) << locale << QTime(14, 3, 7) << "Ready"
                            << locale.toString(QDate(2008, 12, 21), QLocale::ShortFormat) + u' ' + time +
                                   QStringLiteral(" Ready");
    };
    localeRow("es_ES", QStringLiteral("14:03:07"));
    localeRow("be_BY", QStringLiteral("14:03:07"));
    localeRow("zh_CN", QStringLiteral("14:03:07"));
    localeRow("zh_TW", QStringLiteral("14:03:07"));
    // The words between the numbers belong to this locale's format and have to survive the removal
    // of the zone.
    localeRow("fr_CA", QStringLiteral("14 h 03 min 07 s"));
    // A twelve-hour locale: 14 becomes 2, and the PM mark stays.
    localeRow("en_US", QStringLiteral("2:03:07 PM"));
}

void TestLoader::logLineFormat()
{
    QFETCH(QLocale, locale);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(FormatLogLine(QDateTime(QDate(2008, 12, 21), time), text, locale), line);
}

void TestLoader::logLineInEveryLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    // One row per locale that Qt knows, so a failure names the locale in question.
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory))
        QTest::newRow(qPrintable(locale.name())) << locale;
}

// Between the date and the text stands the time of day alone: no zone, no brackets left of it, no
// pattern letter printed as it is, no comma that stood before the zone. Letters may come only from the
// format's quoted words and from the pm text (in either case: the format may upper-case it).
void TestLoader::logLineInEveryLocale()
{
    QFETCH(QLocale, locale);
    const QTime time(14, 3, 7);
    const QString date = locale.toString(QDate(2008, 12, 21), QLocale::ShortFormat);
    const QString line = FormatLogLine(QDateTime(QDate(2008, 12, 21), time), QStringLiteral("Ready"), locale);
    QVERIFY2(line.startsWith(date + u' ') && line.endsWith(QStringLiteral(" Ready")), qPrintable(line));
    // Cuts out the time between date and text. The 7 is the blank after the date plus the six
    // characters of " Ready": with a date of 8 characters and "2:03:07 PM", the line has 25, and
    // 25 - 8 - 7 = 10.
    const QString timeText = line.mid(date.size() + 1, line.size() - date.size() - 7);
    QVERIFY2(!timeText.isEmpty() && timeText == timeText.trimmed(), qPrintable(line));
    // A removed zone could leave any of these behind: two blanks in a row or an empty pair of
    // brackets.
    for (const char* stray : {"  ", "()", "[]"})
        QVERIFY2(!timeText.contains(QLatin1String(stray)), qPrintable(line));
    QVERIFY2(!timeText.endsWith(u','), qPrintable(line));
    // The locale formats the single numbers itself, so its own digits are compared. Without
    // leading zeros, "3" is found in "3" as well as in "03".
    QVERIFY2(timeText.contains(locale.toString(time, QStringLiteral("m"))) &&
                 timeText.contains(locale.toString(time, QStringLiteral("s"))),
             qPrintable(line));
    // The hour is either 14 on a 24-hour clock or goes with the locale's afternoon text; one of
    // the two has to be there.
    QVERIFY2(timeText.contains(locale.toString(time, QStringLiteral("H"))) ||
                 timeText.contains(locale.pmText(), Qt::CaseInsensitive),
             qPrintable(line));

    // Splitting at the quotes puts the quoted words at the odd positions: "HH 'h' mm" gives "HH ",
    // "h" and " mm", and the loop below takes "h".
    const QStringList pieces = locale.timeFormat(QLocale::LongFormat).split(u'\'');
    QString allowedLetters = locale.pmText();
    for (qsizetype i = 1; i < pieces.size(); i += 2)
        allowedLetters += pieces[i];
    // Only ASCII letters are judged, since pattern letters are ASCII. Words in other scripts pass.
    for (const QChar c : timeText)
        QVERIFY2(!(c.isLetter() && c.unicode() < 128) || allowedLetters.contains(c, Qt::CaseInsensitive),
                 qPrintable(line));
}

// The stamp's clock asks the system's offset from UTC only now and then; what it gives has to be
// the local time all the same, here in a zone half an hour off the hour.
void TestLoader::stampIsTheSystemsLocalTime()
{
    // A null array means that the variable was not set at all, which the guard tells apart from an
    // empty one when it restores it.
    const QByteArray zone = qgetenv("TZ");
    // A failing check returns from the test early. The guard puts the zone back even then, so
    // later tests do not run in the wrong one.
    const auto restore = qScopeGuard([&zone] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
    });
    // In this notation the sign is reversed: -5:30 means five and a half hours ahead of UTC.
    qputenv("TZ", "XST-5:30");
    // The C library keeps the zone it has read, so it must be told to read the variable again.
    tzset();
    // The system's time is taken first, so the stamp can only be the same or later and the
    // difference below is not negative.
    const QDateTime system = QDateTime::currentDateTime();
    const QDateTime stamp = LocalNow();
    // Makes sure that the new zone has taken effect: 5 * 3600 + 30 * 60 = 19800 seconds. Without
    // this check both clocks could agree in the wrong zone.
    QCOMPARE(system.offsetFromUtc(), 5 * 3600 + 30 * 60);
    QCOMPARE(stamp.offsetFromUtc(), system.offsetFromUtc());
    // Compares the displayed date and time instead of the moments, as two equal moments could
    // still show different hours. The day term covers midnight: from 23:59:59.900 to 00:00:00.100
    // it is 86400000 - 86399800 = 200 ms.
    const qint64 wallClockMs =
        qint64(system.date().daysTo(stamp.date())) * 86400000 + system.time().msecsTo(stamp.time());
    QVERIFY2(wallClockMs >= 0 && wallClockMs < 2000, qPrintable(QString::number(wallClockMs)));
}

void TestLoader::logFileAcrossRuns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HalvorLoader.log"));
    {
        // The inner scope closes the file, and so writes it out, before a window opens the same
        // path.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("from an earlier run\n");
    }
    // Each pass creates and destroys a window of its own and so stands for one run of the program.
    for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
        TestWindow window;
        window->setLogPath(path);
        window->BeginLogSession();
        window->LogMessage(text);
    }
    TestWindow reader;
    reader->setLogPath(path);
    // The earlier content stays in place and each run adds its separator and its line at the end.
    QCOMPARE(reader.logFileLines(),
             (QStringList{"from an earlier run", LogSeparatorLine, "first", LogSeparatorLine, "second"}));
}

void TestLoader::logIntoReadOnlyFolder()
{
    TestWindow window;
    QDir(window.folder()).mkdir(QStringLiteral("locked"));
    const QString locked = window.folder() + QStringLiteral("/locked");
    // A folder where the log file would be stops the writing even for an administrator, who may write
    // into a read-only folder.
    QDir(locked).mkdir(QStringLiteral("HalvorLoader.log"));
    // Without the write permission nothing can be created in this folder. The sub-folder named
    // like the log has to be made first, while that is still possible.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    window->setLogPath(locked + QStringLiteral("/HalvorLoader.log"));
    window->LogMessage(QStringLiteral("still shown"));
    // A log file that cannot be written must not cost the user the message on screen.
    QCOMPARE(window.messages(), QStringList{QStringLiteral("still shown")});
    window->BeginLogSession();
    window->LogMessage(QStringLiteral("after a new section"));
    // A new section empties the pane even though its separator could not be written to the file.
    QCOMPARE(window.messages(), QStringList{QStringLiteral("after a new section")});
    // The failure stays silent: an error box for each logged line would block the work.
    QVERIFY(window.prompts().errors.isEmpty());
    QVERIFY(QFileInfo(locked + QStringLiteral("/HalvorLoader.log")).isDir());
    // With write permission back, the temporary folder can be emptied and removed.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestLoader::paneShowsLineBreaksAsLines()
{
    TestWindow window;
    window->LogMessage(QStringLiteral("one\ntwo"));
    // One call with a line break gives two lines, in the pane as in the file.
    QCOMPARE(window.messages(), (QStringList{"one", "two"}));
    QCOMPARE(window.logFileLines(), (QStringList{"one", "two"}));
}

void TestLoader::paneFollowsItsEndUnlessScrolledAway()
{
    TestWindow window;
    // The scroll bar has a meaningful range only after the window has been laid out on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    QScrollBar* bar = window->Messages->verticalScrollBar();
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        lines << QStringLiteral("line %1").arg(i);
        window->LogMessage(lines.last());
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    // The last lines may still be waiting to be shown, so these checks run the event loop until
    // the pane has caught up.
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // A technician who scrolled up to read keeps his place while lines arrive.
    bar->setValue(10);
    for (int i = 0; i < 50; ++i) {
        lines << QStringLiteral("later %1").arg(i);
        window->LogMessage(lines.last());
    }
    // All 350 lines have to be there in order, including those that arrived while the view was
    // scrolled up.
    QCOMPARE(window.messages(), lines);
    // Gives the pane its chance to move the view; without this the position below would be
    // compared before anything could have changed it.
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 10);
}

void TestLoader::newSectionDropsLinesNotYetShown()
{
    TestWindow window;
    // No events run between these calls, so "before" is still waiting when the new section starts.
    // It must not turn up in the cleared pane afterwards.
    window->LogMessage(QStringLiteral("before"));
    window->BeginLogSession();
    window->LogMessage(QStringLiteral("after"));
    QCOMPARE(window.messages(), QStringList{QStringLiteral("after")});
    // The file does not lose the line: it is written ahead of the separator.
    QCOMPARE(window.logFileLines(), (QStringList{"before", LogSeparatorLine, "after"}));
}

void TestLoader::percentRules()
{
    TestWindow window;
    window->ShowProgress(1, 3);
    // ShowProgress() rounds down: 1 of 3 is 33.3 and shows 33.
    QCOMPARE(window->Progress->value(), 33);
    QCOMPARE(window->cell(5), QStringLiteral("1 Bytes"));
    QCOMPARE(window->cell(6), QStringLiteral("3 Bytes"));
    window->ShowMaxProgress(1, 3, -1, -1);
    // ShowMaxProgress() rounds the same value up to 34. It also marks the total as an upper limit
    // with "max.".
    QCOMPARE(window->Progress->value(), 34);
    QCOMPARE(window->cell(6), QStringLiteral("max. 3 Bytes"));
    // A total of zero must not lead to a division; the bar stays at 0.
    window->ShowProgress(5, 0);
    QCOMPARE(window->Progress->value(), 0);
    QCOMPARE(window->cell(6), QStringLiteral("0 Bytes"));
    window->ShowMaxProgress(4096, 7158278826, -1, -1);
    QCOMPARE(window->cell(6), QStringLiteral("max. 6827 MB"));
    // The share is far below one percent, but rounding up shows 1, so a large save is seen to have
    // started.
    QCOMPARE(window->Progress->value(), 1);
}

void TestLoader::itemProgressVisibility()
{
    TestWindow window;
    window->ShowMaxProgress(1536000, 20971520, 50, 100);
    QVERIFY(window->ProgressLocal->isVisible());
    QCOMPARE(window->ProgressLocal->value(), 50);
    // The label shows whole kilobytes of the overall amounts: 1536000 / 1024 = 1500 and 20971520 /
    // 1024 = 20480.
    QCOMPARE(window->BytesLabel->text(), QStringLiteral("1500KB / 20480KB"));
    // A position of -1 with a real item total keeps the item bar on screen at 0. Only when both
    // are -1, as in the last call, do bar and label disappear.
    window->ShowMaxProgress(0, 10, -1, 100);
    QVERIFY(window->ProgressLocal->isVisible());
    QCOMPARE(window->ProgressLocal->value(), 0);
    // An item total of 0 empties the label.
    window->ShowMaxProgress(0, 10, 0, 0);
    QVERIFY(window->BytesLabel->text().isEmpty());
    window->ShowMaxProgress(0, 10, -1, -1);
    QVERIFY(!window->ProgressLocal->isVisible());
    QVERIFY(!window->BytesLabel->isVisible());
}

// While an archive is written the overall bar stands full and the item bar follows the ZIP code; while
// one is read the overall bar stands empty.
void TestLoader::zipProgress()
{
    TestWindow window;
    window->ZipperArchiveSaveProgress(40);
    // The overall bar stands full because the amounts are given as 1 of 1, which is also what the
    // two cells show.
    QCOMPARE(window->Progress->value(), 100);
    QCOMPARE(window->ProgressLocal->value(), 40);
    QCOMPARE(window->cell(5), QStringLiteral("1 Bytes"));
    QCOMPARE(window->cell(6), QStringLiteral("max. 1 Bytes"));
    // One byte is less than a kilobyte and is cut to 0 on both sides.
    QCOMPARE(window->BytesLabel->text(), QStringLiteral("0KB / 0KB"));
    window->ZipperArchiveItemProgress(70);
    QCOMPARE(window->ProgressLocal->value(), 70);
    window->UnZipperArchiveProgress(30);
    // Reading an archive puts the overall amount back to 0 and with it the bar, while the item bar
    // shows the 30.
    QCOMPARE(window->Progress->value(), 0);
    QCOMPARE(window->ProgressLocal->value(), 30);
    QCOMPARE(window->cell(5), QStringLiteral("0 Bytes"));
}

void TestLoader::diskMeterColours_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QColor>("used");
    QTest::addColumn<QColor>("free");
    // The two rows lie on either side of the limit: the warning colours start at exactly 90.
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
    // The samples lie three pixels inside the left and right edges. At 89 or 90 percent the left
    // one falls in the used part and the right one in the free part.
    const int y = image.height() - 3;
    QCOMPARE(QColor(image.pixel(3, y)), used);
    QCOMPARE(QColor(image.pixel(image.width() - 4, y)), free);
}

void TestLoader::diskLabel()
{
    TestWindow window;
    // Drives are numbered from 1 for A, so 3 gives the letter C.
    window->session().ImageDrive = 3;
    window->UpdateDiskUsage();
    QCOMPARE(window->HDLabel->text(), QStringLiteral("Harddisk Usage C"));
    // Without a drive number the label names the root of the file system that holds the image
    // folder.
    window->session().ImageDrive = 0;
    window->session().ImageFolder = window.folder();
    window->UpdateDiskUsage();
    QCOMPARE(window->HDLabel->text(),
             QStringLiteral("Harddisk Usage ") + QStorageInfo(window.folder()).rootPath());
    QVERIFY(window->session().UsedText.startsWith(QStringLiteral("Used: ")));
    QVERIFY(window->session().FreeText.startsWith(QStringLiteral("Free: ")));
}

// Reports come faster than the disk is asked; the query a report skipped runs once the reports stop,
// so the meter does not keep an old value after a transfer.
void TestLoader::diskMeterCatchesUpAfterTheLastReport()
{
    TestWindow window;
    // Activation asks the disk too; it must be over before the reports come.
    QVERIFY(QTest::qWaitForWindowActive(&window.form()));
    // This query is answered at once and starts the waiting time, so the two reports below arrive
    // too early for a query of their own.
    window->UpdateDiskUsage();
    // Changing the drive makes a later query visible: the label can only turn to C if the disk is
    // asked again after this line.
    window->session().ImageDrive = 3;
    window->ShowMaxProgress(4096, 8192, -1, -1);
    window->ShowProgress(8192, 8192);
    // Nothing more is reported from here on, so the window itself has to make up for the skipped
    // query within five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(window->HDLabel->text(), QStringLiteral("Harddisk Usage C"), 5000);
}

void TestLoader::finishTransfer_data()
{
    QTest::addColumn<QString>("worker");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("row6");
    QTest::addColumn<QColor>("colour");
    const QColor green(0, 128, 0), red(255, 0, 0);
    // For a restore the total in row 6 stays as it was, whatever the outcome.
    QTest::newRow("restore ok") << "restore" << true << "Restore successfull"
                                << "total" << green;
    QTest::newRow("restore failed") << "restore" << false << "Restore error"
                                    << "total" << red;
    // A save knows its true size only at the end, so row 6 takes over the 12 bytes transferred;
    // after a failure it goes back to "---".
    QTest::newRow("save ok") << "save" << true << "Backup successfull"
                             << "12 Bytes" << green;
    QTest::newRow("save failed") << "save" << false << "Backup error"
                                 << "---" << red;
    // Without a worker no message is logged, and the outcome shows in the bar's colour alone.
    QTest::newRow("ftp ok") << "" << true << ""
                            << "total" << green;
    QTest::newRow("ftp failed") << "" << false << ""
                                << "total" << red;
}

void TestLoader::finishTransfer()
{
    QFETCH(QString, worker);
    QFETCH(bool, success);
    QFETCH(QString, message);
    QFETCH(QString, row6);
    QFETCH(QColor, colour);
    TestWindow window;
    // Puts 12 bytes into row 5 and brings up the item bar, so that the checks below can tell what
    // is kept and what is hidden.
    window->ShowMaxProgress(12, 100, 5, 10);
    window->setCell(6, QStringLiteral("total"));
    // Workers that never run: FinishTransfer only forgets them.
    std::unique_ptr<Morvel::MvHalvorUpload> save;
    std::unique_ptr<Morvel::MvHalvorDownload> restore;
    if (worker == QLatin1String("save")) {
        save = std::make_unique<Morvel::MvHalvorUpload>(window->session().ClientSocket->core(),
                                                        &window->session(), window->session().WorkerLink);
        // The session gets a plain pointer while the test keeps ownership. The worker is declared
        // after the window and so is destroyed before it.
        window->session().UploadWorker = save.get();
    } else if (worker == QLatin1String("restore")) {
        restore = std::make_unique<Morvel::MvHalvorDownload>(
            window->session().ClientSocket->core(), &window->session(), window->session().WorkerLink);
        window->session().DownloadWorker = restore.get();
    }
    window->FinishTransfer(success);
    QCOMPARE(window.messages(), message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(window->cell(6), row6);
    QCOMPARE(window->cell(5), QStringLiteral("12 Bytes"));
    // The colour reports the outcome although the bar itself has gone back to 0.
    QCOMPARE(TMainForm::barColour(window->Progress), colour);
    QCOMPARE(window->Progress->value(), 0);
    QVERIFY(!window->ProgressLocal->isVisible());
    // Both pointers have to be cleared, as the worker objects are about to go away.
    QVERIFY(!window->session().UploadWorker && !window->session().DownloadWorker);
}

void TestLoader::cancelWithNothingRunning()
{
    TestWindow window;
    // The argument decides about the message: with false the cancel is silent, with true it is
    // logged, even when nothing was running.
    window->CancelTransfer(false);
    QVERIFY(window.messages().isEmpty());
    window->CancelTransfer(true);
    QCOMPARE(window.messages(), QStringList{QStringLiteral("Operation canceled by user")});
}

void TestLoader::gridRowsLook()
{
    TestWindow window;
    // The value cells are emptied so that no text can cover the pixel sampled for the background.
    window->setCell(1, QString());
    window->setCell(2, QString());
    window->setCell(3, window->cell(3, 0)); // the label's own text in both columns
    const QImage image = window->GridSettings->grab().toImage();
    const auto rectOf = [&](int row, int col) {
        return window->GridSettings->visualItemRect(window->GridSettings->item(row, col));
    };
    const auto pixelAt = [&](int row) {
        const QRect rect = rectOf(row, 1);
        // Three pixels inside the right edge at half height: clear of the cell's border and of any
        // text at the left.
        return QColor(image.pixel(rect.right() - 3, rect.center().y()));
    };
    // Rows alternate between white and a light grey; two neighbouring rows are enough to see it.
    QCOMPARE(pixelAt(1), QColor(Qt::white));
    QCOMPARE(pixelAt(2), QColor(245, 245, 245));
    // Column 0 is bold: the same text covers more dark pixels there than in column 1.
    const auto ink = [&](int row, int col) {
        const QRect rect = rectOf(row, col);
        int dark = 0;
        for (int x = rect.left(); x <= rect.right(); ++x)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    // Shows that there is text to measure; an empty second column would make the comparison below
    // hold for the wrong reason.
    QVERIFY(ink(3, 1) > 0);
    QVERIFY(ink(3, 0) > ink(3, 1));
}

// The window and its widgets need a full QApplication, unlike tests that do without a display.
QTEST_MAIN(TestLoader)
#include "tst_loader.moc"
