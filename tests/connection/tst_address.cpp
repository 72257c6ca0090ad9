// Address completion at Connect, the greeting test and the socket error texts, as functions.

#include "connection/AddressCompletion.h"
#include "connection/FtpFailureText.h"
#include "connection/ServerDetection.h"

#include <QTest>

class TestAddress : public QObject {
    Q_OBJECT
private slots:
    void completion_data();
    void completion();
    void ftpGreeting_data();
    void ftpGreeting();
    void socketErrorTexts();
    void ftpFailureTexts();
};

static const QString Prefix = QStringLiteral("192.168.1.");

void TestAddress::completion_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("peerAddress");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("portGiven");

    QTest::newRow("no dots") << "12"
                             << "192.168.1.12:21" << true << "192.168.1.12" << 21 << true;
    QTest::newRow("trimmed") << " \t10.1.2.3 \r\n"
                             << "10.1.2.3" << true << "10.1.2.3" << 7321 << false;
    QTest::newRow("with port") << "10.1.2.3:2100"
                               << "10.1.2.3:2100" << true << "10.1.2.3" << 2100 << true;
    QTest::newRow("colon alone") << "10.1.2.3:"
                                 << "10.1.2.3:" << true << "10.1.2.3" << 0 << true;
    QTest::newRow("port not a number") << "10.1.2.3:abc"
                                       << "10.1.2.3:abc" << true << "10.1.2.3" << 0 << true;
    QTest::newRow("two dots") << "10.1.2"
                              << "10.1.2" << false << "10.1.2" << 7321 << false;
    QTest::newRow("four dots") << "1.2.3.4.5"
                               << "1.2.3.4.5" << false << "1.2.3.4.5" << 7321 << false;
    QTest::newRow("dotless with port") << "12:7321"
                                       << "192.168.1.12:7321:21" << true << "192.168.1.12" << 0 << true;
    QTest::newRow("empty") << ""
                           << "192.168.1.:21" << true << "192.168.1." << 21 << true;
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
    const ConnectTarget target = CompleteAddress(entered, Prefix, 7321);
    QCOMPARE(target.peerAddress, peerAddress);
    QCOMPARE(target.valid, valid);
    QCOMPARE(target.host, host);
    QCOMPARE(target.port, port);
    QCOMPARE(target.portGiven, portGiven);
}

void TestAddress::ftpGreeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("ftp");
    QTest::newRow("stream banner") << QByteArray("HALVOR TQX 230 ready\r\n") << false;
    QTest::newRow("220 dash first") << QByteArray("220-Welcome\r\n") << true;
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
    QTest::newRow("JNOS with FTP") << QByteArray("J*N*O*S FTP ready") << true;
    QTest::newRow("lower case ftp") << QByteArray("J*N*O*S ftp ready") << false;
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
    QCOMPARE(SocketErrorEventText(6), QStringLiteral("Unkown error event"));
    QCOMPARE(SocketErrorEventText(-1), QStringLiteral("Unkown error event"));
}

void TestAddress::ftpFailureTexts()
{
    QCOMPARE(FtpFailureText(0), QStringLiteral("Error: CD"));
    QCOMPARE(FtpFailureText(2), QStringLiteral("Error: DEL"));
    QCOMPARE(FtpFailureText(8), QStringLiteral("Error: DOWNLOAD"));
    QCOMPARE(FtpFailureText(15), QStringLiteral("Error: CURRENT_DIR"));
    QCOMPARE(FtpFailureText(16), QStringLiteral("Error: unknown"));
}

QTEST_APPLESS_MAIN(TestAddress)
#include "tst_address.moc"
