// Address completion at Connect, the reading of a numeric address, the greeting test and the socket
// error texts, as functions.

#include "connection/AddressCompletion.h"
#include "connection/FtpFailureText.h"
#include "connection/Ipv4Address.h"
#include "connection/ServerDetection.h"

#include <QTest>

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row. The two
// text checks at the end have no table and run once.
class TestAddress : public QObject {
    Q_OBJECT
private slots:
    void completion_data();
    void completion();
    void ipv4Address_data();
    void ipv4Address();
    void ftpGreeting_data();
    void ftpGreeting();
    void socketErrorTexts();
    void ftpFailureTexts();
};

// Ends in the dot, so plain concatenation completes an entry: "12" becomes 192.168.1.12.
static const QString Prefix = QStringLiteral("192.168.1.");

void TestAddress::completion_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("peerAddress");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("portGiven");

    // Text without a dot gets the prefix in front and ":21" behind. The appended port then counts
    // as given, so the 7321 passed by completion() is not used.
    QTest::newRow("no dots") << "12"
                             << "192.168.1.12:21" << true << "192.168.1.12" << 21 << true;
    QTest::newRow("trimmed") << " \t10.1.2.3 \r\n"
                             << "10.1.2.3" << true << "10.1.2.3" << 7321 << false;
    QTest::newRow("with port") << "10.1.2.3:2100"
                               << "10.1.2.3:2100" << true << "10.1.2.3" << 2100 << true;
    // A colon is enough to make portGiven true. With no number behind it the port is 0 and the
    // target still counts as valid, so valid says nothing about the port.
    QTest::newRow("colon alone") << "10.1.2.3:"
                                 << "10.1.2.3:" << true << "10.1.2.3" << 0 << true;
    QTest::newRow("port not a number") << "10.1.2.3:abc"
                                       << "10.1.2.3:abc" << true << "10.1.2.3" << 0 << true;
    // Three dots make a target valid, and neither two nor four do. The entry is otherwise left as
    // typed, and the default port is still filled in.
    QTest::newRow("two dots") << "10.1.2"
                              << "10.1.2" << false << "10.1.2" << 7321 << false;
    QTest::newRow("four dots") << "1.2.3.4.5"
                               << "1.2.3.4.5" << false << "1.2.3.4.5" << 7321 << false;
    // The missing dot is what triggers completion, whatever else was typed, so the whole entry is
    // wrapped: "192.168.1." + "12:7321" + ":21". The host ends at the first colon, and the rest,
    // "7321:21", is not a number, which gives port 0.
    QTest::newRow("dotless with port") << "12:7321"
                                       << "192.168.1.12:7321:21" << true << "192.168.1.12" << 0 << true;
    QTest::newRow("empty") << ""
                           << "192.168.1.:21" << true << "192.168.1." << 21 << true;
    // Valid here means the shape of the text, not numbers. Letters are refused by
    // ParseIpv4Address, whose table has the same text.
    QTest::newRow("letters") << "a.b.c.d"
                             << "a.b.c.d" << true << "a.b.c.d" << 7321 << false;
    QTest::newRow("dots after the colon count") << "10.1:2.3"
                                                << "10.1:2.3" << false << "10.1" << 0 << true;
}

void TestAddress::completion()
{
    QFETCH(QString, entered);
    QFETCH(QString, peerAddress);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, portGiven);
    // The default of 7321 differs from the 21 that completion appends, so the port column shows
    // which of the two was taken.
    const ConnectTarget target = CompleteAddress(entered, Prefix, 7321);
    QCOMPARE(target.peerAddress, peerAddress);
    QCOMPARE(target.valid, valid);
    QCOMPARE(target.host, host);
    QCOMPARE(target.port, port);
    QCOMPARE(target.portGiven, portGiven);
}

void TestAddress::ipv4Address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("address");

    QTest::newRow("loopback") << "127.0.0.1" << true << quint32(0x7f000001);
    QTest::newRow("private") << "192.168.1.20" << true << quint32(0xc0a80114);
    // Zero is a proper result, so failure has to be told by the empty optional and not by the
    // value.
    QTest::newRow("all zero") << "0.0.0.0" << true << quint32(0);
    QTest::newRow("all 255") << "255.255.255.255" << true << quint32(0xffffffff);
    QTest::newRow("three digits each") << "100.200.201.199" << true << quint32(0x64c8c9c7);
    QTest::newRow("leading zeros") << "127.000.000.001" << false << quint32(0);
    QTest::newRow("one leading zero") << "192.168.01.20" << false << quint32(0);
    // The classic inet_aton reads a leading zero as octal and would make this 8.0.0.1. Refusing
    // leading zeros leaves one reading for each text.
    QTest::newRow("octal-looking") << "010.0.0.1" << false << quint32(0);
    QTest::newRow("number above 255") << "127.0.0.256" << false << quint32(0);
    QTest::newRow("four digits") << "1270.0.0.1" << false << quint32(0);
    QTest::newRow("four digits with leading zero") << "0127.0.0.1" << false << quint32(0);
    QTest::newRow("three numbers") << "127.0.1" << false << quint32(0);
    QTest::newRow("five numbers") << "1.2.3.4.5" << false << quint32(0);
    QTest::newRow("empty number") << "127..0.1" << false << quint32(0);
    QTest::newRow("trailing dot") << "127.0.0.1." << false << quint32(0);
    QTest::newRow("leading dot") << ".127.0.0.1" << false << quint32(0);
    QTest::newRow("empty") << "" << false << quint32(0);
    QTest::newRow("prefix alone") << "192.168.1." << false << quint32(0);
    QTest::newRow("letters") << "a.b.c.d" << false << quint32(0);
    QTest::newRow("host name") << "localhost" << false << quint32(0);
    QTest::newRow("hexadecimal") << "0x7f.0.0.1" << false << quint32(0);
    QTest::newRow("one number") << "2130706433" << false << quint32(0);
    QTest::newRow("with a port") << "127.0.0.1:21" << false << quint32(0);
    // Blanks are not trimmed here, unlike in CompleteAddress, so a caller has to pass text that is
    // already trimmed.
    QTest::newRow("blank after") << "127.0.0.1 " << false << quint32(0);
    QTest::newRow("blank before") << " 127.0.0.1" << false << quint32(0);
    QTest::newRow("sign") << "+127.0.0.1" << false << quint32(0);
    // A QString can hold a zero character. A parser that stopped there, as C string functions do,
    // would accept the text.
    QTest::newRow("zero byte") << QStringLiteral("127.0.0.1") + QChar(0) << false << quint32(0);
    // QChar::isDigit is true for these characters too, so a digit test has to compare with '0' to
    // '9'.
    QTest::newRow("Arabic-Indic digits")
        << QString::fromUtf16(u"\u0661\u0662\u0667.0.0.1") << false << quint32(0);
    QTest::newRow("full-width digits") << QString::fromUtf16(u"\uff11.0.0.1") << false << quint32(0);
    QTest::newRow("IPv6") << "::1" << false << quint32(0);
}

void TestAddress::ipv4Address()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, address);

    const std::optional<quint32> parsed = ParseIpv4Address(text);
    QCOMPARE(parsed.has_value(), valid);
    // A failed QCOMPARE leaves the function, so the optional is known to hold a value when it is
    // dereferenced here.
    if (valid)
        QCOMPARE(*parsed, address);
}

void TestAddress::ftpGreeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("ftp");
    QTest::newRow("stream banner") << QByteArray("HALVOR TQX 230 ready\r\n") << false;
    QTest::newRow("220 dash first") << QByteArray("220-Welcome\r\n") << true;
    // "220-" counts wherever it stands, while "220 " counts at the very start and nowhere later,
    // as the rows below show.
    QTest::newRow("220 dash in the middle") << QByteArray("hello 220-there") << true;
    // RFC 959's single-line greeting, as vsftpd, proftpd and pyftpdlib send it.
    QTest::newRow("220 blank first") << QByteArray("220 FTP ready\r\n") << true;
    QTest::newRow("220 blank alone") << QByteArray("220 ") << true;
    QTest::newRow("220 blank in the middle") << QByteArray("hello 220 there\r\n") << false;
    QTest::newRow("220 blank after a blank") << QByteArray(" 220 ready\r\n") << false;
    QTest::newRow("220 without blank") << QByteArray("220\r\n") << false;
    QTest::newRow("220 with a tab") << QByteArray("220\tready\r\n") << false;
    QTest::newRow("other reply code") << QByteArray("221 bye\r\n") << false;
    QTest::newRow("JNOS alone") << QByteArray("J*N*O*S ready") << false;
    // The J*N*O*S mark needs "FTP" beside it, in capitals.
    QTest::newRow("JNOS with FTP") << QByteArray("J*N*O*S FTP ready") << true;
    QTest::newRow("lower case ftp") << QByteArray("J*N*O*S ftp ready") << false;
    // The length is explicit because a QByteArray built from a bare pointer ends at the first zero
    // byte. The literal is split because "\0220" would be read as the octal escape \022 followed
    // by "0".
    QTest::newRow("zero bytes before the mark") << QByteArray("\0\0"
                                                              "220-",
                                                              6)
                                                << true;
}

void TestAddress::ftpGreeting()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, ftp);
    QCOMPARE(IsFtpGreeting(greeting), ftp);
}

void TestAddress::socketErrorTexts()
{
    QCOMPARE(SocketErrorEventText(0), QStringLiteral("General error message"));
    QCOMPARE(SocketErrorEventText(2),
             QStringLiteral("An error occurred when trying to read from the socket connection"));
    QCOMPARE(SocketErrorEventText(5),
             QStringLiteral("A problem occurred when trying to accept a client connection request"));
    // Numbers past the last known code and below zero share one fallback text, so the lookup needs
    // a bound at both ends.
    QCOMPARE(SocketErrorEventText(6), QStringLiteral("Unkown error event"));
    QCOMPARE(SocketErrorEventText(-1), QStringLiteral("Unkown error event"));
}

void TestAddress::ftpFailureTexts()
{
    QCOMPARE(FtpFailureText(0), QStringLiteral("Error: CD"));
    QCOMPARE(FtpFailureText(2), QStringLiteral("Error: DEL"));
    QCOMPARE(FtpFailureText(8), QStringLiteral("Error: DOWNLOAD"));
    // 15 is the last number with a text of its own, and 16 already gets the fallback.
    QCOMPARE(FtpFailureText(15), QStringLiteral("Error: CURRENT_DIR"));
    QCOMPARE(FtpFailureText(16), QStringLiteral("Error: unknown"));
}

// No application object is created: these are plain functions that need no event loop.
QTEST_APPLESS_MAIN(TestAddress)
#include "tst_address.moc"
