// The fleet's devices file, checked as a whole before any device is contacted.

#include "DeviceList.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Given to ParseDeviceList as the file's name and expected by NamedLines at the start of each
// error entry.
const QString Label = QStringLiteral("devices.txt");

// The numbers of the lines an error text names, in its order.
QList<int> NamedLines(const QString& error)
{
    // An entry such as "devices.txt:2: reason" is cut at its colons, so the second part is the
    // line number. The name in front must hold no colon of its own, or the parts would shift.
    QList<int> lines;
    for (const QString& entry : error.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        bool ok = false;
        const int line = parts.value(1).toInt(&ok);
        // An entry in another form counts as -1 instead of being dropped, so it makes the
        // comparison with the expected lines fail.
        lines.append(parts.value(0) == Label && ok ? line : -1);
    }
    return lines;
}

} // namespace

// Pairs a table of texts that must be refused as a whole with one of texts that must be taken,
// then checks the limit on reported lines and the reading from a file.
class TestDeviceList : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
    void manyBadLines();
    void readFile();
};

// Most rows hold a single fault, so that the expected reason points at one check. Line numbers
// start at 1 and count comments and blank lines too.
void TestDeviceList::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<QString>("reason"); // a part of the first line's reason

    // These are parts of the parser's messages; rewording a message there means changing it here.
    const QString ipv4 = QStringLiteral("four numbers from 0 to 255");
    const QString port = QStringLiteral("whole number from 1 to 65535");
    const QString utf8 = QStringLiteral("not valid UTF-8");

    // Without a blank the whole text is one word and is taken as the address. Cut at its dots it
    // has four parts, but the first, "press2,192", is no number.
    QTest::newRow("comma for a blank")
        << QByteArray("press2,192.168.1.20\n") << QString() << QList<int>{1} << ipv4;
    // The expected reason shows what a lone word turns into: a word without dots gets the default
    // prefix in front and port 21 behind.
    QTest::newRow("name alone") << QByteArray("# the press\npress2\n") << QString() << QList<int>{2}
                                << QStringLiteral("192.168.1.press2:21");
    // A word without dots cannot bring a port of its own; the complaint is about the port, not the
    // address.
    QTest::newRow("dotless with a port")
        << QByteArray("20:7321 press\n") << QString() << QList<int>{1} << port;
    // The prefix "10.0." and "20" make 10.0.20, which is one number short.
    QTest::newRow("dotless with a short prefix")
        << QByteArray("20 press\n") << QStringLiteral("10.0.") << QList<int>{1} << ipv4;
    QTest::newRow("number above 255") << QByteArray("300.1.1.1 a\n") << QString() << QList<int>{1} << ipv4;
    QTest::newRow("three numbers") << QByteArray("1.2.3 a\n") << QString() << QList<int>{1} << ipv4;
    QTest::newRow("five numbers") << QByteArray("1.2.3.4.5 a\n") << QString() << QList<int>{1} << ipv4;
    // This one does have four parts, the second of them empty, so counting the parts would not
    // catch it.
    QTest::newRow("empty number") << QByteArray("127..0.1 a\n") << QString() << QList<int>{1} << ipv4;
    // 001 is within range as a value but is refused for its form: some address readers take a
    // leading zero as octal.
    QTest::newRow("leading zero") << QByteArray("192.168.001.20 a\n") << QString() << QList<int>{1} << ipv4;
    QTest::newRow("letters") << QByteArray("a.b.c.d a\n") << QString() << QList<int>{1} << ipv4;
    QTest::newRow("host name") << QByteArray("press2.plant.example a\n") << QString() << QList<int>{1}
                               << ipv4;
    QTest::newRow("port zero") << QByteArray("127.0.0.2:0 a\n") << QString() << QList<int>{1} << port;
    QTest::newRow("port above 65535")
        << QByteArray("127.0.0.2:65536 a\n") << QString() << QList<int>{1} << port;
    // The number does not fit into 32 bits, so this row also covers a conversion that fails or
    // wraps instead of giving a value above the limit.
    QTest::newRow("port far above 65535")
        << QByteArray("127.0.0.2:99999999999 a\n") << QString() << QList<int>{1} << port;
    // A colon with nothing after it is an error and does not fall back to the default port.
    QTest::newRow("port missing") << QByteArray("127.0.0.2: a\n") << QString() << QList<int>{1} << port;
    QTest::newRow("port by name") << QByteArray("127.0.0.2:ftp a\n") << QString() << QList<int>{1} << port;
    // QString's number conversion accepts a sign and would turn +21 into 21, a valid port, so the
    // form has to be checked as well as the value.
    QTest::newRow("port with a sign")
        << QByteArray("127.0.0.2:+21 a\n") << QString() << QList<int>{1} << port;
    QTest::newRow("port negative") << QByteArray("127.0.0.2:-21 a\n") << QString() << QList<int>{1} << port;
    QTest::newRow("two ports") << QByteArray("127.0.0.2:21:22 a\n") << QString() << QList<int>{1} << port;
    // The reason names the character by its code, which keeps the raw escape byte out of the
    // message.
    QTest::newRow("control character in the address")
        << QByteArray("127.0.0.2\x1b[2J a\n") << QString() << QList<int>{1}
        << QStringLiteral("control character U+001b");
    QTest::newRow("Latin-1 name") << QByteArray("127.0.0.2 Pr\xe4sse\n") << QString() << QList<int>{1}
                                  << utf8;
    // 0xC3 opens a sequence of two bytes, but the line ends before the second.
    QTest::newRow("cut sequence at the end")
        << QByteArray("127.0.0.2 a\xc3\n") << QString() << QList<int>{1} << utf8;
    // These two bytes are an overlong form of '/', which a lenient decoder would turn into a path
    // separator inside a name. The text also ends without a newline, so the last line is checked
    // without one.
    QTest::newRow("overlong slash") << QByteArray("127.0.0.2 a\xc0\xaf") << QString() << QList<int>{1}
                                    << utf8;
    // The three bytes would decode to U+D800, half of a surrogate pair and no character by itself.
    QTest::newRow("encoded surrogate")
        << QByteArray("127.0.0.2 a\xed\xa0\x80z\n") << QString() << QList<int>{1} << utf8;
    QTest::newRow("Latin-1 address") << QByteArray("127.0.0.\xb2 a\n") << QString() << QList<int>{1} << utf8;
    QTest::newRow("byte order mark after the start")
        << QByteArray("127.0.0.2 a\n\xef\xbb\xbf"
                      "127.0.0.3 b\n")
        << QString() << QList<int>{2} << QStringLiteral("U+feff");
    // Names that cannot stand in the output folder, and names used twice.
    QTest::newRow("parent folder") << QByteArray("127.0.0.2 ..\n") << QString() << QList<int>{1}
                                   << QStringLiteral("\"..\"");
    // The second use is the bad line, and its reason points back to the first.
    QTest::newRow("same name twice") << QByteArray("127.0.0.2 a\n127.0.0.3 a\n") << QString() << QList<int>{2}
                                     << QStringLiteral("already used on line 1");
    // Entries without a name take one from their address, so the same address twice clashes as
    // well.
    QTest::newRow("same address twice, unnamed")
        << QByteArray("127.0.0.2:7321\n127.0.0.2:7321\n") << QString() << QList<int>{2}
        << QStringLiteral("already used on line 1");
    QTest::newRow("three words") << QByteArray("127.0.0.2 a b\n") << QString() << QList<int>{1}
                                 << QStringLiteral("3 words");
    // Every bad line is named, one a line, in the file's order.
    QTest::newRow("every bad line") << QByteArray("127.0.0.2 a\npress2,192.168.1.20\n127.0.0.3 b\n"
                                                  "127.0.0.4 a\n\n127.0.0.5:0 c\n127.0.0.6 d/e\n")
                                    << QString() << QList<int>{2, 4, 6, 7} << ipv4;
    QTest::newRow("bad address, name still counted")
        << QByteArray("300.0.0.1 a\n127.0.0.2 a\n") << QString() << QList<int>{1, 2} << ipv4;
}

void TestDeviceList::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, prefix);
    QFETCH(QList<int>, lines);
    QFETCH(QString, reason);
    const DeviceList list = ParseDeviceList(text, Label, prefix);
    // One bad line empties the whole list, even when other lines are good, so a caller cannot go
    // on with part of a fleet.
    QVERIFY2(list.devices.isEmpty(), qPrintable(list.devices.value(0).name));
    QCOMPARE(NamedLines(list.error), lines);
    // Only the first entry's reason is compared; for the entries after it the line numbers have to
    // do.
    const QString first = list.error.section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(first.contains(reason), qPrintable(first));
    // An error text names no character that is not one: no undecoded byte, no control character.
    for (QChar c : list.error) {
        // Newlines separate the entries and are the one exception to the rule that each character
        // can be printed.
        if (c != QLatin1Char('\n'))
            QVERIFY2(c.isPrint(), qPrintable(list.error));
    }
}

// Addresses are expected as written, without the prefix or a default port, and names as the output
// folder will use them.
void TestDeviceList::accepted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("lines");

    // Characters with a meaning in file patterns are ordinary parts of a name and come back
    // unchanged.
    QTest::newRow("glob characters") << QByteArray("127.0.0.2 press[1]\n127.0.0.3 *\n127.0.0.4 a?b\n")
                                     << QString() << QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"}
                                     << QStringList{"press[1]", "*", "a?b"} << QList<int>{1, 2, 3};
    QTest::newRow("dotless, default prefix")
        << QByteArray("20\n") << QString() << QStringList{"20"} << QStringList{"20"} << QList<int>{1};
    QTest::newRow("dotless, given prefix") << QByteArray("# loopback\n7 sim\n") << QStringLiteral("127.0.0.")
                                           << QStringList{"7"} << QStringList{"sim"} << QList<int>{2};
    QTest::newRow("ports at the ends") << QByteArray("127.0.0.2:1\n127.0.0.2:65535\n") << QString()
                                       << QStringList{"127.0.0.2:1", "127.0.0.2:65535"}
                                       << QStringList{"127.0.0.2_1", "127.0.0.2_65535"} << QList<int>{1, 2};
    // With Windows line ends the carriage return must not end up in the name.
    QTest::newRow("numbers at the ends")
        << QByteArray("0.0.0.0 low\r\n255.255.255.255 high\r\n") << QString()
        << QStringList{"0.0.0.0", "255.255.255.255"} << QStringList{"low", "high"} << QList<int>{1, 2};
    // Covers sequences of two and three bytes: C3 A4 is U+00E4 and E2 82 AC is U+20AC.
    QTest::newRow("UTF-8 name") << QByteArray("127.0.0.2 Pr\xc3\xa4sse-\xe2\x82\xac\n") << QString()
                                << QStringList{"127.0.0.2"}
                                << QStringList{QStringLiteral("Pr\u00e4sse-\u20ac")} << QList<int>{1};
    // Comments are exempt from the UTF-8 check, both on a line of their own and behind an entry.
    QTest::newRow("Latin-1 in a comment")
        << QByteArray("# K\xfchlung\n127.0.0.2 a # Halle \xfc\n") << QString() << QStringList{"127.0.0.2"}
        << QStringList{"a"} << QList<int>{2};
    // The mark is dropped, so the first address starts with its digit.
    QTest::newRow("byte order mark at the start")
        << QByteArray("\xef\xbb\xbf"
                      "127.0.0.2:7321 a\n")
        << QString() << QStringList{"127.0.0.2:7321"} << QStringList{"a"} << QList<int>{1};
}

void TestDeviceList::accepted()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, prefix);
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, lines);
    const DeviceList list = ParseDeviceList(text, Label, prefix);
    QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
    // Splitting the devices into three lists lets each be compared with its column, and a failure
    // tells which part differs.
    QStringList gotAddresses;
    QStringList gotNames;
    QList<int> gotLines;
    for (const FleetDevice& device : list.devices) {
        gotAddresses.append(device.address);
        gotNames.append(device.name);
        gotLines.append(device.line);
    }
    QCOMPARE(gotAddresses, addresses);
    QCOMPARE(gotNames, names);
    QCOMPARE(gotLines, lines);
}

void TestDeviceList::manyBadLines()
{
    // A wrong file given as the devices file names its first bad lines, then how many more there are.
    QByteArray text;
    // There have to be more bad lines than MaxReportedLines, or no closing entry would be written.
    for (int i = 1; i <= 300; ++i)
        text += "not an address " + QByteArray::number(i) + '\n';
    const DeviceList list = ParseDeviceList(text, Label, QString());
    QVERIFY(list.devices.isEmpty());
    const QStringList entries = list.error.split(QLatin1Char('\n'));
    // The extra entry is the closing one with the count of the rest.
    QCOMPARE(entries.size(), MaxReportedLines + 1);
    QList<int> expected;
    for (int i = 1; i <= MaxReportedLines; ++i)
        expected.append(i);
    // The closing entry has no line number and would count as -1, so it is left out here and
    // compared by itself below.
    QCOMPARE(NamedLines(entries.mid(0, MaxReportedLines).join(QLatin1Char('\n'))), expected);
    QCOMPARE(entries.last(), QStringLiteral("devices.txt: %1 more bad lines").arg(300 - MaxReportedLines));
}

void TestDeviceList::readFile()
{
    QTemporaryDir work;
    const QString path = work.filePath("devices.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("7 sim\n127.0.0.2 Pr\xe4sse\n") > 0);
    // Closing writes out the buffered bytes before ReadDeviceList opens the same path.
    file.close();

    // The prefix reaches the check of the dotless address; the error names the file's path.
    const DeviceList withPrefix = ReadDeviceList(path, QStringLiteral("127.0.0."));
    QCOMPARE(withPrefix.error.section(QLatin1Char(' '), 0, 0), path + QStringLiteral(":2:"));
    const DeviceList shortPrefix = ReadDeviceList(path, QStringLiteral("10.0."));
    QCOMPARE(NamedLines(QString(shortPrefix.error).replace(path, Label)), (QList<int>{1, 2}));

    // A file that cannot be opened is reported under its path with no line number, and no devices
    // come back.
    const DeviceList missing = ReadDeviceList(work.filePath("none.txt"));
    QVERIFY(missing.devices.isEmpty());
    QVERIFY2(missing.error.startsWith(work.filePath("none.txt") + QStringLiteral(": ")),
             qPrintable(missing.error));
}

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
