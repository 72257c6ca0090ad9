// The session's own behaviour, without a window: start-up state, command enabling, the message log,
// progress, the disk meter, and the end and cancel of a transfer.

#include "TestSession.h"
#include "connection/ClientSocket.h"
#include "session/ByteCount.h"
#include "session/MessageLog.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTest>

#include <ctime>

// Exercises the session object through TestSession, which supplies a recording view in place of a
// window. Most tests build a fresh session, set fields or call its methods directly, then read
// back cells, bars, labels, messages and enabled commands. The rest check the free functions
// behind them: byte counts, log lines, the clock and the choice of log path. Sessions are not
// shared between tests, but the environment is, so tests that change TZ, HOME or XDG_STATE_HOME
// use scope guards to undo their changes on every way out.
Q_DECLARE_METATYPE(BarColour)

class TestSessionState : public QObject {
    Q_OBJECT
private slots:
    void startState();
    // Qt Test pairs a slot with the one of the same name plus _data: the data slot fills the
    // table, then the test slot runs once for each row. Renaming one of the two breaks the
    // pairing.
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
    void logFileLocation_data();
    void logFileLocation();
    void logFileOfAnInstalledProgram();
    void percentRules();
    void itemProgressVisibility();
    void zipProgress();
    void diskLabel();
    void diskMeterCatchesUpAfterTheLastReport();
    void finishTransfer_data();
    void finishTransfer();
    void cancelWithNothingRunning();
};

void TestSessionState::startState()
{
    // No call is made on the session before the checks, so they see what construction alone leaves
    // behind.
    TestSession session;
    QCOMPARE(session->cell(SettingsRow::Ip), QStringLiteral("???"));
    for (int row = SettingsRow::ServerType; row <= SettingsRow::FileSize; ++row)
        QCOMPARE(session->cell(row), QStringLiteral("---"));
    // With a second argument of 0, cell() reads the caption column; with the row alone, as above,
    // it reads the value.
    QCOMPARE(session->cell(0, 0), QStringLiteral("Name"));
    QCOMPARE(session->cell(6, 0), QStringLiteral("File Size"));
    QVERIFY(session.view().isEnabled(Command::Connect));
    QVERIFY(!session.view().isEnabled(Command::Save));
    QVERIFY(!session.view().isEnabled(Command::Restore));
    QVERIFY(!session.view().isEnabled(Command::Cancel));
    QCOMPARE(session.view().onConnectButton, Command::Connect);
    QVERIFY(!session->barVisible(Bar::Item));
    QVERIFY(!session->bytesLabelVisible());
}

// Without a device, "connected" needs an open connection: a type alone is not enough.
void TestSessionState::enabling_data()
{
    QTest::addColumn<int>("serverType");
    // The connect column holds the expected state of whichever command the connect button carries
    // in that row, not of Command::Connect as such.
    QTest::addColumn<bool>("ftpBusy");
    QTest::addColumn<bool>("showDisconnect");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("cancel");

    QTest::newRow("idle") << 0 << false << false << true << false;
    QTest::newRow("type known but nothing open") << 1 << false << false << true << false;
    QTest::newRow("ftp transfer busy") << 2 << true << false << false << true;
    // Being busy blocks a new connection but not leaving the present one, so the same FtpBusy that
    // disables the button in the row above leaves it enabled here.
    QTest::newRow("busy while the button shows Disconnect") << 2 << true << true << true << true;
}

void TestSessionState::enabling()
{
    QFETCH(int, serverType);
    QFETCH(bool, ftpBusy);
    QFETCH(bool, showDisconnect);
    QFETCH(bool, connect);
    QFETCH(bool, cancel);
    TestSession session;
    session->ServerType = DeviceKind(serverType);
    session->FtpBusy = ftpBusy;
    if (showDisconnect)
        session->BindConnectButton(Command::Disconnect);
    // The fields were assigned directly, so the enabled states have to be worked out again before
    // they are read.
    session->UpdateActions();
    // Looks the command up through the button, because the last row has bound Disconnect to it
    // instead of Connect.
    QCOMPARE(session.view().isEnabled(session.view().onConnectButton), connect);
    QVERIFY(!session.view().isEnabled(Command::Save));
    QVERIFY(!session.view().isEnabled(Command::Restore));
    QCOMPARE(session.view().isEnabled(Command::Cancel), cancel);
    // Holds in all four rows, whether or not something is open or busy.
    QVERIFY(session.view().isEnabled(Command::Disconnect));
}

void TestSessionState::byteCountText_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 Bytes";
    QTest::newRow("10239") << qint64(10239) << "10239 Bytes";
    // A unit starts at ten of itself: 10239 is still printed as bytes, while 10240 / 1024 gives 10
    // KB.
    QTest::newRow("10240") << qint64(10240) << "10 KB";
    QTest::newRow("10751") << qint64(10751) << "10 KB";
    // Kilobytes are rounded to the nearest whole number: 10751 / 1024 is just under 10.5 and gives
    // 10, while 10752 / 1024 is exactly 10.5 and gives 11.
    QTest::newRow("10752") << qint64(10752) << "11 KB";
    // The unit is chosen from the raw value before rounding. One byte short of 10 MB therefore
    // stays in KB and rounds up to 10240 KB instead of becoming 10 MB.
    QTest::newRow("10485759") << qint64(10485759) << "10240 KB";
    QTest::newRow("10485760") << qint64(10485760) << "10 MB";
    // 7158278826 / 1048576 is about 6826.67, which rounds to 6827.
    QTest::newRow("save ceiling") << qint64(7158278826) << "6827 MB";
    QTest::newRow("10737418239") << qint64(10737418239) << "10240 MB";
    // Gigabytes are the one unit with a decimal place, so an even ten reads 10.0.
    QTest::newRow("10737418240") << qint64(10737418240) << "10.0 GB";
    QTest::newRow("10.5 GiB") << qint64(10.5 * 1073741824.0) << "10.5 GB";
    // A negative count falls below the first threshold and is printed unchanged as bytes.
    QTest::newRow("-1") << qint64(-1) << "-1 Bytes";
}

void TestSessionState::byteCountText()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    // The C locale fixes the decimal point, so "10.0 GB" does not depend on the machine's regional
    // settings.
    QCOMPARE(FormatByteCount(value, QLocale::c()), text);
}

void TestSessionState::logLineFormat_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    const QLocale german(QLocale::German, QLocale::Germany);
    // The expected date comes from the same locale call rather than a literal, so the rows test
    // the time part and stay valid if the toolkit's locale data changes its short date.
    const QString date = german.toString(QDate(2008, 12, 21), QLocale::ShortFormat);
    QTest::newRow("afternoon") << german << QTime(14, 3, 7) << "Ready" << date + " 14:03:07 Ready";
    // A time of exactly 00:00:00 is left out altogether, along with its space; the next row shows
    // that a single second brings it back.
    QTest::newRow("midnight") << german << QTime(0, 0, 0) << "Ready" << date + " Ready";
    QTest::newRow("one second after midnight")
        << german << QTime(0, 0, 1) << "Ready" << date + " 00:00:01 Ready";
    // The space after the time stays even with no text, so the line ends in a blank.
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
    // The letters h, min and s are quoted words of the locale's own format and must survive the
    // removal of the zone.
    localeRow("fr_CA", QStringLiteral("14 h 03 min 07 s"));
    // A 12-hour format keeps its am/pm text: 14 becomes 2, without a leading zero.
    localeRow("en_US", QStringLiteral("2:03:07 PM"));
}

void TestSessionState::logLineFormat()
{
    QFETCH(QLocale, locale);
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(FormatLogLine(QDateTime(QDate(2008, 12, 21), time), text, locale), line);
}

void TestSessionState::logLineInEveryLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    // Takes in every locale the toolkit knows, so odd formats are covered without being listed by
    // hand.
    for (const QLocale& locale :
         QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory))
        QTest::newRow(qPrintable(locale.name())) << locale;
}

// Between the date and the text stands the time of day alone: no zone, no brackets left of it, no
// pattern letter printed as it is, no comma that stood before the zone. Letters may come only from the
// format's quoted words and from the pm text (in either case: the format may upper-case it).
void TestSessionState::logLineInEveryLocale()
{
    QFETCH(QLocale, locale);
    // An afternoon hour with different minutes and seconds lets the checks tell 14 from 2 and find
    // each field by its own digit.
    const QTime time(14, 3, 7);
    const QString date = locale.toString(QDate(2008, 12, 21), QLocale::ShortFormat);
    const QString line = FormatLogLine(QDateTime(QDate(2008, 12, 21), time), QStringLiteral("Ready"), locale);
    QVERIFY2(line.startsWith(date + u' ') && line.endsWith(QStringLiteral(" Ready")), qPrintable(line));
    // Cuts out the time: it starts after the date and one space, and the 7 taken off the length
    // are that space plus the six characters of " Ready".
    const QString timeText = line.mid(date.size() + 1, line.size() - date.size() - 7);
    QVERIFY2(!timeText.isEmpty() && timeText == timeText.trimmed(), qPrintable(line));
    // A double space or an empty pair of brackets is what remains when a zone field is removed
    // without its surroundings.
    for (const char* stray : {"  ", "()", "[]"})
        QVERIFY2(!timeText.contains(QLatin1String(stray)), qPrintable(line));
    QVERIFY2(!timeText.endsWith(u','), qPrintable(line));
    // The digits are produced by the locale itself, since some locales use their own numerals. The
    // unpadded forms match padded ones too, as "3" is found in "03".
    QVERIFY2(timeText.contains(locale.toString(time, QStringLiteral("m"))) &&
                 timeText.contains(locale.toString(time, QStringLiteral("s"))),
             qPrintable(line));
    // A 24-hour format shows the hour as 14; a 12-hour one cannot, and must then carry the pm
    // text.
    QVERIFY2(timeText.contains(locale.toString(time, QStringLiteral("H"))) ||
                 timeText.contains(locale.pmText(), Qt::CaseInsensitive),
             qPrintable(line));

    // Splitting at the apostrophes puts quoted text at the odd indexes: "HH 'h' mm" gives "HH ",
    // "h" and " mm". That is why the loop starts at 1 and steps by 2.
    const QStringList pieces = locale.timeFormat(QLocale::LongFormat).split(u'\'');
    QString allowedLetters = locale.pmText();
    for (qsizetype i = 1; i < pieces.size(); i += 2)
        allowedLetters += pieces[i];
    // Pattern letters are ASCII, so letters of other scripts pass unchecked. The test is by single
    // letter, not by whole word.
    for (const QChar c : timeText)
        QVERIFY2(!(c.isLetter() && c.unicode() < 128) || allowedLetters.contains(c, Qt::CaseInsensitive),
                 qPrintable(line));
}

// The stamp's clock asks the system's offset from UTC only now and then; what it gives has to be
// the local time all the same, here in a zone half an hour off the hour.
void TestSessionState::stampIsTheSystemsLocalTime()
{
    const QByteArray zone = qgetenv("TZ");
    const auto restore = qScopeGuard([&zone] {
        // A null array means TZ was not set at all, which differs from set but empty, so the two
        // cases are restored differently.
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        // The C library keeps its own reading of TZ; without this call later tests could go on
        // using the test zone.
        tzset();
    });
    // In a POSIX zone string the sign counts westwards, so -5:30 lies east of Greenwich and gives
    // an offset of +19800 seconds.
    qputenv("TZ", "XST-5:30");
    tzset();
    // The system time is read first, so the stamp can be equal or slightly later and the
    // difference below must not be negative.
    const QDateTime system = QDateTime::currentDateTime();
    const QDateTime stamp = LocalNow();
    QCOMPARE(system.offsetFromUtc(), 5 * 3600 + 30 * 60);
    QCOMPARE(stamp.offsetFromUtc(), system.offsetFromUtc());
    const qint64 wallClockMs =
        qint64(system.date().daysTo(stamp.date())) * 86400000 + system.time().msecsTo(stamp.time());
    QVERIFY2(wallClockMs >= 0 && wallClockMs < 2000, qPrintable(QString::number(wallClockMs)));
}

void TestSessionState::logFileAcrossRuns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("HalvorLoader.log"));
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        // The inner scope closes this file, flushing the line to disk before a session opens the
        // same path.
        earlier.write("from an earlier run\n");
    }
    for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
        // Each pass stands for one run of the program: the session is destroyed at the end of the
        // pass, before the next one appends to the file.
        TestSession session;
        session->setLogPath(path);
        session->BeginLogSession();
        session->LogMessage(text);
    }
    // The reader does not begin a log session, so it adds no separator of its own to what it
    // reads.
    TestSession reader;
    reader->setLogPath(path);
    QCOMPARE(reader.logFileLines(),
             (QStringList{"from an earlier run", LogSeparatorLine, "first", LogSeparatorLine, "second"}));
}

void TestSessionState::logIntoReadOnlyFolder()
{
    TestSession session;
    QDir(session.folder()).mkdir(QStringLiteral("locked"));
    const QString locked = session.folder() + QStringLiteral("/locked");
    // A folder where the log file would be stops the writing even for an administrator, who may write
    // into a read-only folder.
    QDir(locked).mkdir(QStringLiteral("HalvorLoader.log"));
    // Must follow the mkdir above, which still needs write permission on the folder.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    session->setLogPath(locked + QStringLiteral("/HalvorLoader.log"));
    session->LogMessage(QStringLiteral("still shown"));
    QCOMPARE(session.messages(), QStringList{QStringLiteral("still shown")});
    // Beginning a section also empties the shown messages, so the next comparison finds the new
    // text alone.
    session->BeginLogSession();
    session->LogMessage(QStringLiteral("after a new section"));
    QCOMPARE(session.messages(), QStringList{QStringLiteral("after a new section")});
    // A log that cannot be written is not reported to the user as an error; the messages on screen
    // carry on.
    QVERIFY(session.view().errors.isEmpty());
    QVERIFY(QFileInfo(locked + QStringLiteral("/HalvorLoader.log")).isDir());
    // Write permission has to come back before the folder's contents can be deleted during
    // clean-up.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestSessionState::logFileLocation_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("systemFolder");
    QTest::addColumn<QString>("expected");
    const QString state = QStringLiteral("/home/tech/.local/state/HalvorLoader/");
    QTest::newRow("a writable folder of the user's")
        << "/home/tech/halvor/HalvorLoader" << true << false << "/home/tech/halvor/HalvorLoader.log";
    QTest::newRow("an extension is replaced")
        << "/home/tech/halvor/HalvorLoader.exe" << true << false << "/home/tech/halvor/HalvorLoader.log";
    // The folder is marked writable here, so it is the system flag that sends the log to the state
    // folder: it outranks write access.
    QTest::newRow("a system folder, even for root")
        << "/usr/bin/HalvorLoader" << true << true << state + "HalvorLoader.log";
    QTest::newRow("an unwritable folder")
        << "/home/tech/shared/HalvorLoader" << false << false << state + "HalvorLoader.log";
}

void TestSessionState::logFileLocation()
{
    QFETCH(QString, program);
    QFETCH(bool, writable);
    QFETCH(bool, systemFolder);
    QFETCH(QString, expected);
    // The two facts about the folder are passed in as flags, so these paths need not exist on the
    // machine running the test.
    QCOMPARE(ChooseLogFilePath(program, writable, systemFolder, QStringLiteral("/home/tech/.local/state")),
             expected);
}

void TestSessionState::logFileOfAnInstalledProgram()
{
    QTemporaryDir home;
    const QString state = home.filePath(QStringLiteral("state"));
    const QByteArray realHome = qgetenv("HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    // Declared after realHome and the temporary folder, so it runs before either is destroyed.
    const auto restore = qScopeGuard([&] {
        qunsetenv("XDG_STATE_HOME");
        qputenv("HOME", realHome);
    });

    // The real folders: a system folder (whoever runs the test) and a folder of the user's.
    const QString installed = LogFilePathFor(QStringLiteral("/usr/bin/HalvorLoader"));
    QCOMPARE(installed, state + QStringLiteral("/HalvorLoader/HalvorLoader.log"));
    // Nothing here created the state folder, so the call that returned the path must have made it.
    QVERIFY(QFileInfo(installed).absoluteDir().exists());
    QCOMPARE(LogFilePathFor(home.filePath(QStringLiteral("HalvorLoader"))),
             home.filePath(QStringLiteral("HalvorLoader.log")));
    // The default follows the name of the running program, which in this case is the test itself.
    QCOMPARE(MessageLogFile::defaultPath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/tst_sessionstate.log"));

    // A relative XDG_STATE_HOME is to be ignored.
    qputenv("XDG_STATE_HOME", "relative/state");
    // With the XDG value ignored, the fallback is .local/state under HOME, so HOME is pointed at
    // the temporary folder to keep the user's real one untouched.
    qputenv("HOME", QFile::encodeName(home.path()));
    QCOMPARE(LogFilePathFor(QStringLiteral("/usr/bin/HalvorLoader")),
             home.filePath(QStringLiteral(".local/state/HalvorLoader/HalvorLoader.log")));
}

void TestSessionState::percentRules()
{
    TestSession session;
    session->ShowProgress(1, 3);
    // An exact total gives 33 for 1 of 3, while the same figures against an estimated maximum give
    // 34 below: that variant rounds up.
    QCOMPARE(session->barPosition(Bar::Transfer), 33);
    QCOMPARE(session->cell(5), QStringLiteral("1 Bytes"));
    QCOMPARE(session->cell(6), QStringLiteral("3 Bytes"));
    session->ShowMaxProgress(1, 3, -1, -1);
    QCOMPARE(session->barPosition(Bar::Transfer), 34);
    QCOMPARE(session->cell(6), QStringLiteral("max. 3 Bytes"));
    // A total of zero must give position 0 rather than a division by zero.
    session->ShowProgress(5, 0);
    QCOMPARE(session->barPosition(Bar::Transfer), 0);
    QCOMPARE(session->cell(6), QStringLiteral("0 Bytes"));
    session->ShowMaxProgress(4096, 7158278826, -1, -1);
    QCOMPARE(session->cell(6), QStringLiteral("max. 6827 MB"));
    // 4096 of about 7 billion is far below one percent, yet rounding up shows 1, so a transfer
    // that has begun is visible.
    QCOMPARE(session->barPosition(Bar::Transfer), 1);
}

void TestSessionState::itemProgressVisibility()
{
    TestSession session;
    session->ShowMaxProgress(1536000, 20971520, 50, 100);
    QVERIFY(session->barVisible(Bar::Item));
    QCOMPARE(session->barPosition(Bar::Item), 50);
    // The label takes the overall figures, not the item's: 1536000 / 1024 = 1500 and 20971520 /
    // 1024 = 20480.
    QCOMPARE(session->bytesLabel(), QStringLiteral("1500KB / 20480KB"));
    // An unknown position with a known item maximum keeps the bar on show, at 0.
    session->ShowMaxProgress(0, 10, -1, 100);
    QVERIFY(session->barVisible(Bar::Item));
    QCOMPARE(session->barPosition(Bar::Item), 0);
    session->ShowMaxProgress(0, 10, 0, 0);
    QVERIFY(session->bytesLabel().isEmpty());
    // The item bar and its label are hidden when both item values are -1; zeros, as in the call
    // before, merely empty the label.
    session->ShowMaxProgress(0, 10, -1, -1);
    QVERIFY(!session->barVisible(Bar::Item));
    QVERIFY(!session->bytesLabelVisible());
}

// While an archive is written the overall bar stands full and the item bar follows the ZIP code; while
// one is read the overall bar stands empty.
void TestSessionState::zipProgress()
{
    TestSession session;
    session->ZipperArchiveSaveProgress(40);
    // The overall bar is full because the archive is reported as 1 of 1 bytes, which also explains
    // the odd cell texts and, after division by 1024, the 0KB label.
    QCOMPARE(session->barPosition(Bar::Transfer), 100);
    QCOMPARE(session->barPosition(Bar::Item), 40);
    QCOMPARE(session->cell(5), QStringLiteral("1 Bytes"));
    QCOMPARE(session->cell(6), QStringLiteral("max. 1 Bytes"));
    QCOMPARE(session->bytesLabel(), QStringLiteral("0KB / 0KB"));
    session->ZipperArchiveItemProgress(70);
    QCOMPARE(session->barPosition(Bar::Item), 70);
    session->UnZipperArchiveProgress(30);
    QCOMPARE(session->barPosition(Bar::Transfer), 0);
    QCOMPARE(session->barPosition(Bar::Item), 30);
    QCOMPARE(session->cell(5), QStringLiteral("0 Bytes"));
}

void TestSessionState::diskLabel()
{
    TestSession session;
    // Drives are numbered from A = 1, so 3 is C. With 0 the image folder decides, and the label
    // names the root of the volume holding it.
    session->ImageDrive = 3;
    session->UpdateDiskUsage();
    QCOMPARE(session->diskLabel(), QStringLiteral("Harddisk Usage C"));
    session->ImageDrive = 0;
    session->ImageFolder = session.folder();
    session->UpdateDiskUsage();
    QCOMPARE(session->diskLabel(),
             QStringLiteral("Harddisk Usage ") + QStorageInfo(session.folder()).rootPath());
    QVERIFY(session->UsedText.startsWith(QStringLiteral("Used: ")));
    QVERIFY(session->FreeText.startsWith(QStringLiteral("Free: ")));
}

// Reports come faster than the disk is asked; the query a report skipped runs once the reports stop,
// so the meter does not keep an old value after a transfer.
void TestSessionState::diskMeterCatchesUpAfterTheLastReport()
{
    TestSession session;
    // This first query makes the reports that follow come too soon for another. The drive changes
    // in between, so the label reveals whether the skipped query ran later.
    session->UpdateDiskUsage();
    session->ImageDrive = 3;
    session->ShowMaxProgress(4096, 8192, -1, -1);
    session->ShowProgress(8192, 8192);
    // The waiting form runs the event loop, which the postponed query needs; a plain comparison
    // would look before it had a chance to happen.
    QTRY_COMPARE_WITH_TIMEOUT(session->diskLabel(), QStringLiteral("Harddisk Usage C"), 5000);
}

void TestSessionState::finishTransfer_data()
{
    QTest::addColumn<QString>("worker");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");
    // "total" is the marker the test puts into row 6, so rows expecting it say that the cell is
    // left alone. A good save replaces it with the bytes transferred, a failed one with "---".
    QTest::addColumn<QString>("row6");
    QTest::addColumn<BarColour>("colour");
    const BarColour green = BarColour::Succeeded, red = BarColour::Failed;
    QTest::newRow("restore ok") << "restore" << true << "Restore successfull"
                                << "total" << green;
    QTest::newRow("restore failed") << "restore" << false << "Restore error"
                                    << "total" << red;
    QTest::newRow("save ok") << "save" << true << "Backup successfull"
                             << "12 Bytes" << green;
    QTest::newRow("save failed") << "save" << false << "Backup error"
                                 << "---" << red;
    // An empty worker name leaves both worker pointers null, and the end of such a transfer sets
    // the colour without logging a message.
    QTest::newRow("ftp ok") << "" << true << ""
                            << "total" << green;
    QTest::newRow("ftp failed") << "" << false << ""
                                << "total" << red;
}

void TestSessionState::finishTransfer()
{
    QFETCH(QString, worker);
    QFETCH(bool, success);
    QFETCH(QString, message);
    QFETCH(QString, row6);
    QFETCH(BarColour, colour);
    TestSession session;
    // Puts 12 Bytes into row 5, moves the overall bar and shows the item bar, so the resets
    // checked at the end have something to undo.
    session->ShowMaxProgress(12, 100, 5, 10);
    session->setCell(6, QStringLiteral("total"));
    // Workers that never run: FinishTransfer only forgets them.
    std::unique_ptr<Morvel::MvHalvorUpload> save;
    std::unique_ptr<Morvel::MvHalvorDownload> restore;
    if (worker == QLatin1String("save")) {
        save = std::make_unique<Morvel::MvHalvorUpload>(session->ClientSocket->core(), &session.session(),
                                                        session->WorkerLink);
        // The session gets a plain pointer and ownership stays with the unique_ptr, so
        // FinishTransfer must clear the pointer without deleting the worker.
        session->UploadWorker = save.get();
    } else if (worker == QLatin1String("restore")) {
        restore = std::make_unique<Morvel::MvHalvorDownload>(session->ClientSocket->core(),
                                                             &session.session(), session->WorkerLink);
        session->DownloadWorker = restore.get();
    }
    session->FinishTransfer(success);
    QCOMPARE(session.messages(), message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(session->cell(6), row6);
    QCOMPARE(session->cell(5), QStringLiteral("12 Bytes"));
    QCOMPARE(session->barColour(Bar::Transfer), colour);
    QCOMPARE(session->barPosition(Bar::Transfer), 0);
    QVERIFY(!session->barVisible(Bar::Item));
    QVERIFY(!session->UploadWorker && !session->DownloadWorker);
}

void TestSessionState::cancelWithNothingRunning()
{
    TestSession session;
    // With false nothing is logged; with true the cancellation is logged even though no transfer
    // was running.
    session->CancelTransfer(false);
    QVERIFY(session.messages().isEmpty());
    session->CancelTransfer(true);
    QCOMPARE(session.messages(), QStringList{QStringLiteral("Operation canceled by user")});
}

// Supplies a main() with an application object but no GUI, so the tests need no display, while
// applicationDirPath() and the event loop still work.
QTEST_GUILESS_MAIN(TestSessionState)
#include "tst_sessionstate.moc"
