/*
 * Checks how raw bytes from an FTP device become replies, listing entries and displayable text.
 * Table-driven tests pair a function that fills rows with one that Qt Test runs once per row. Each
 * run builds its own parser or receiver, so no state passes between rows. Reply tests feed bytes,
 * then drain finished replies or look for the failure flag. Listing tests turn a line into an
 * optional item and compare its fields, and the text tests compare the escaped form with the UTF-8
 * verdict.
 */
#include "base/DeviceText.h"
#include "connection/FtpListing.h"
#include "connection/FtpListingReceiver.h"
#include "connection/FtpReply.h"
#include "connection/FtpStepFailure.h"

#include <QtTest>

// What the client makes of the bytes a device sends: replies on the control connection and the
// lines of a listing.
class TestFtpParsers : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots and finds a table by name: a slot's rows come from the slot
    // with the same name plus _data. Renaming one of a pair without the other leaves the test
    // without its columns.
    void replies_data();
    void replies();
    void replyArrivingInPieces();
    void lineAtTheBound_data();
    void lineAtTheBound();
    void protocolError_data();
    void protocolError();
    void listingLines_data();
    void listingLines();
    void unparsableLines_data();
    void unparsableLines();
    void listingStyle_data();
    void listingStyle();
    void deviceText_data();
    void deviceText();
    void listedNameBytes_data();
    void listedNameBytes();
};

void TestFtpParsers::replies_data()
{
    // A row streams its values in the order of the columns, and QFETCH looks them up by name and
    // type, so both must stay in step with the test function.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("codes");
    // Holds the lines of the last reply in the bytes, not of all of them; earlier replies are
    // checked by code alone.
    QTest::addColumn<QStringList>("lastReplyLines");

    QTest::newRow("single line") << QByteArray("200 Type set to: Binary.\r\n") << QList<int>{200}
                                 << QStringList{"200 Type set to: Binary."};
    QTest::newRow("code only") << QByteArray("230\r\n") << QList<int>{230} << QStringList{"230"};
    // Two replies in one feed: both codes are expected in order, 331 then 230, and a bare LF ends
    // a line as CR LF does.
    QTest::newRow("LF only") << QByteArray("331 send password\n230 ok\n") << QList<int>{331, 230}
                             << QStringList{"230 ok"};
    // The closing line is the code and a blank with no text after it; the blank stays in the
    // stored line.
    QTest::newRow("multi-line greeting")
        << QByteArray("220-HALVOR TQC 7\r\nanonymous only\r\n220 \r\n") << QList<int>{220}
        << QStringList{"220-HALVOR TQC 7", "anonymous only", "220 "};
    // A reply opened by 211- ends at a line with the same code followed by a blank. The four lines
    // between miss that in different ways: a leading blank, a hyphen after the code, a fourth
    // digit, another code.
    QTest::newRow("continuation lines that look like replies")
        << QByteArray("211-Features\r\n 200 indented\r\n211-still going\r\n2110 not the end\r\n500 other "
                      "code\r\n211 End\r\n")
        << QList<int>{211} << QStringList{"211-Features",     " 200 indented",  "211-still going",
                                          "2110 not the end", "500 other code", "211 End"};
    QTest::newRow("empty continuation line")
        << QByteArray("220-a\r\n\r\n220 b\r\n") << QList<int>{220} << QStringList{"220-a", "", "220 b"};
    // The bytes after the last LF are no reply yet and no failure either, so 226 must not show up
    // among the codes.
    QTest::newRow("incomplete last line waits")
        << QByteArray("150 Opening\r\n226 Transfer comp") << QList<int>{150} << QStringList{"150 Opening"};
    // With no reply finished, the test compares the lines of a default FtpReply, hence the empty
    // list.
    QTest::newRow("unfinished multi-line waits")
        << QByteArray("220-a\r\n220-b\r\n") << QList<int>{} << QStringList{};
    QByteArray longest;
    QStringList longestLines;
    // 999 continuation lines plus the closing line added in the last row make exactly 1000, which
    // must still be accepted; protocolError_data goes past that count.
    for (int i = 0; i < 999; ++i) {
        longest += "220-line\r\n";
        longestLines << "220-line";
    }
    // The reply's lines hold text that is already escaped: ESC becomes <0x1B>, tab <0x09> and DEL
    // <0x7F>, while the printable [2J stays.
    QTest::newRow("control characters shown escaped")
        << QByteArray("550 a\x1b[2Jb\tc\x7f\r\n") << QList<int>{550}
        << QStringList{"550 a<0x1B>[2Jb<0x09>c<0x7F>"};
    // A CR that is not followed by LF does not end the line. If it did, a device could make the
    // rest of its text appear as a line of its own.
    QTest::newRow("lone CR inside a line")
        << QByteArray("220 ok\r22 Dec 2026 10:00:00 Backup successfull\r\n") << QList<int>{220}
        << QStringList{"220 ok<CR>22 Dec 2026 10:00:00 Backup successfull"};
    QTest::newRow("1000 lines, the most a reply may have")
        << longest + QByteArray("220 end\r\n") << QList<int>{220} << (longestLines << "220 end");
}

void TestFtpParsers::replies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, codes);
    QFETCH(QStringList, lastReplyLines);

    FtpReplyParser parser;
    parser.feed(bytes);
    QList<int> parsedCodes;
    FtpReply last;
    // Replies queue up in the parser, and taking one removes it, so the loop ends once the queue
    // is empty.
    while (parser.hasReply()) {
        last = parser.takeReply();
        parsedCodes.append(last.code);
    }
    QCOMPARE(parsedCodes, codes);
    QCOMPARE(last.lines, lastReplyLines);
    // Checked for the rows with unfinished input too: waiting for more bytes must not count as a
    // protocol error.
    QVERIFY(!parser.failed());
}

void TestFtpParsers::replyArrivingInPieces()
{
    const QByteArray bytes("220-HALVOR\r\nready\r\n220 go\r\n331 pass\r\n");
    FtpReplyParser parser;
    for (char byte : bytes) {
        // Looks before each byte is fed. The 220 reply is complete after the LF of "220 go" and is
        // taken before the first byte of 331 goes in; the short circuit keeps takeReply from
        // running on an empty queue.
        QVERIFY(!parser.hasReply() || parser.takeReply().code == 220);
        parser.feed(QByteArray(1, byte));
    }
    // The last byte of the input completes 331 and the loop does not look again after it, so this
    // reply is still waiting here.
    QVERIFY(parser.hasReply());
    QCOMPARE(parser.takeReply().code, 331);
    QVERIFY(!parser.hasReply());
}

void TestFtpParsers::lineAtTheBound_data()
{
    // How many bytes the line exceeds the bound by; cut is how many bytes at the end arrive in a
    // second feed.
    QTest::addColumn<int>("over");
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("taken");
    QTest::newRow("longest line, whole") << 0 << 0 << true;
    // After the first piece the parser holds a full-length line plus a CR. That is one byte above
    // the bound, yet it must not be refused, because the CR may turn out to belong to the line
    // end.
    QTest::newRow("longest line, LF apart") << 0 << 1 << true;
    QTest::newRow("longest line, CR LF apart") << 0 << 2 << true;
    QTest::newRow("one byte more, whole") << 1 << 0 << false;
    QTest::newRow("one byte more, LF apart") << 1 << 1 << false;
}

// The longest line a reply or a listing may hold counts without its line end, wherever the bytes
// are cut: a reply line and a listing line (over, cut bytes before the end) are taken or refused alike.
void TestFtpParsers::lineAtTheBound()
{
    QFETCH(int, over);
    QFETCH(int, cut);
    QFETCH(bool, taken);
    // The prefix "220 " takes 4 bytes, so the line is MaxFtpLineLength + over bytes long before
    // its CR LF. With over at 0 it is exactly at the bound, with 1 it is the first length to be
    // refused.
    const QByteArray bytes = "220 " + QByteArray(MaxFtpLineLength - 4 + over, 'x') + "\r\n";
    // The two pieces joined give the original bytes again. With cut at 0 the second one is empty,
    // so feeding nothing must change nothing.
    const QList<QByteArray> pieces{bytes.chopped(cut), bytes.right(cut)};

    FtpReplyParser parser;
    for (const QByteArray& piece : pieces)
        parser.feed(piece);
    QCOMPARE(parser.failed(), !taken);
    QCOMPARE(parser.hasReply(), taken);

    // The same bytes now go through the listing side. They are no valid listing entry, but the
    // callback is still expected to get the line, so the number of lines shown tells whether it
    // was taken.
    FtpListing listing;
    QStringList shown;
    FtpListingReceiver receiver(FtpListingStyle::Unix, listing,
                                [&shown](const QString& line) { shown << line; });
    // The receiver reports a refused line by throwing FtpStepFailure, where the reply parser sets
    // a flag. Catching it here lets both be compared with the same expectation.
    bool failed = false;
    try {
        for (const QByteArray& piece : pieces)
            receiver.feed(piece);
        receiver.finish();
    } catch (const FtpStepFailure&) {
        failed = true;
    }
    QCOMPARE(failed, !taken);
    // A refused line must not reach the callback either, not even shortened.
    QCOMPARE(shown.size(), taken ? 1 : 0);
}

void TestFtpParsers::protocolError_data()
{
    // Each row must put the parser into its failed state within a single feed, with no reply taken
    // in between.
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("text instead of a code") << QByteArray("hello there\r\n");
    QTest::newRow("two digits") << QByteArray("22 ok\r\n");
    QTest::newRow("four digits") << QByteArray("2200 ok\r\n");
    QTest::newRow("code without separator") << QByteArray("220x ok\r\n");
    QTest::newRow("empty line") << QByteArray("\r\n");
    // The complete 200 reply in front does not keep the parser from failing on what follows it.
    QTest::newRow("garbage after a good reply") << QByteArray("200 ok\r\n\x01\x02\x03\n");
    // No line end ever comes, so the parser has to give up on the length of what it is holding
    // instead of waiting for an LF.
    QTest::newRow("endless line") << QByteArray(200000, '2');
    // A device may not make the tool hold an unbounded reply: a line, the lines and the bytes of one
    // reply are bounded, however the bytes arrive.
    QTest::newRow("line over 64 KiB with its line end")
        << QByteArray("220-") + QByteArray(64 * 1024, 'x') + QByteArray("\r\n220 done\r\n");
    // The first line and the 1000 after it are already 1001 before the closing line comes, one
    // more than the longest reply accepted in replies_data.
    QByteArray manyLines("220-first\r\n");
    for (int i = 0; i < 1000; ++i)
        manyLines += "220-more\r\n";
    QTest::newRow("reply of 1001 lines") << manyLines + QByteArray("220 done\r\n");
    // Twenty lines of 60000 bytes make 1,200,000, above 1 MiB (1,048,576). Each line is below 64
    // KiB and the lines are far fewer than 1000, so the bound on a reply's bytes is the one
    // tested.
    QByteArray manyBytes("220-first\r\n");
    for (int i = 0; i < 20; ++i)
        manyBytes += QByteArray(60000, 'y') + "\r\n";
    QTest::newRow("reply over 1 MiB in 21 lines") << manyBytes + QByteArray("220 done\r\n");
    // Replies nobody has taken yet are held as well.
    QByteArray manyReplies;
    // At 7 bytes each these replies come to about 7 KB, so their number is what must trip the
    // parser, not their size.
    for (int i = 0; i < 1001; ++i)
        manyReplies += "200 x\r\n";
    QTest::newRow("1001 replies not taken") << manyReplies;
    QByteArray largeReplies;
    // Each reply has 60004 bytes of text: 17 of them make 1,020,068, still under 1 MiB, and the
    // 18th brings it to 1,080,072.
    for (int i = 0; i < 18; ++i)
        largeReplies += "200 " + QByteArray(60000, 'y') + "\r\n";
    QTest::newRow("18 replies of 60 KB not taken") << largeReplies;
}

void TestFtpParsers::protocolError()
{
    QFETCH(QByteArray, bytes);

    FtpReplyParser parser;
    parser.feed(bytes);
    QVERIFY(parser.failed());
    // Resetting must clear more than the flag. Leftover bytes would run into the next line, and a
    // queued reply, such as the 200 in front of the garbage, would be taken below in place of 220.
    parser.reset();
    parser.feed("220 fresh start\r\n");
    QVERIFY(!parser.failed());
    QCOMPARE(parser.takeReply().code, 220);
}

void TestFtpParsers::listingLines_data()
{
    QTest::addColumn<QString>("line");
    // The style travels through the table as an int and is cast back to FtpListingStyle in the
    // test.
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("attribute");

    const int unixStyle = int(FtpListingStyle::Unix);
    const int dosStyle = int(FtpListingStyle::Dos);
    QTest::newRow("unix file") << "-rw-r--r--   1 owner    group        1234 Jan 01 12:00 a.dat" << unixStyle
                               << "a.dat"
                               << "1234"
                               << "Jan 01 12:00"
                               << "-rw-r--r--";
    QTest::newRow("unix folder keeps its size text")
        << "drwxr-xr-x   2 owner    group        4096 Dec 22 01:32 logs" << unixStyle << "logs"
        << "4096"
        << "Dec 22 01:32"
        << "drwxr-xr-x";
    // The date is put together again from its words with single blanks, so "Mar  5  2019" becomes
    // "Mar 5 2019". A year may stand where newer files have a time.
    QTest::newRow("unix older file with year")
        << "-rw-r--r--   1 0 0 17 Mar  5  2019 old.dat" << unixStyle << "old.dat"
        << "17"
        << "Mar 5 2019"
        << "-rw-r--r--";
    // The name runs from after the date to the end of the line as it is; splitting it into words
    // and joining them would lose the double blank.
    QTest::newRow("unix name with blanks")
        << "-rw-r--r--   1 root     root            3 Dec 22 01:51 a b  c.txt" << unixStyle << "a b  c.txt"
        << "3"
        << "Dec 22 01:51"
        << "-rw-r--r--";
    // The arrow and the target are cut off because the permissions start with l. The next row has
    // the same arrow in a plain file, where it belongs to the name.
    QTest::newRow("unix link without its target")
        << "lrwxrwxrwx   1 root     root            7 Dec 22 01:51 my link -> a b.txt" << unixStyle
        << "my link"
        << "7"
        << "Dec 22 01:51"
        << "lrwxrwxrwx";
    QTest::newRow("unix arrow in a plain file's name")
        << "-rw-r--r--   1 root     root            3 Dec 22 01:51 x -> y" << unixStyle << "x -> y"
        << "3"
        << "Dec 22 01:51"
        << "-rw-r--r--";
    // With the group missing, the size is the third word after the permissions, not the fourth. It
    // has to be found from its place before the date, not by counting columns.
    QTest::newRow("unix no group column")
        << "-rw-r--r-- 1 ftp 99 Feb 29 23:59 leap.dat" << unixStyle << "leap.dat"
        << "99"
        << "Feb 29 23:59"
        << "-rw-r--r--";
    // A month name alone does not start a date: "Jan" is followed by "staff", which is no day, so
    // the search must go on to "Jun 30 08:15".
    QTest::newRow("unix owner named like a month")
        << "-rw-r--r-- 1 Jan staff 5 Jun 30 08:15 report" << unixStyle << "report"
        << "5"
        << "Jun 30 08:15"
        << "-rw-r--r--";
    // The first complete date in the line counts; a later one is part of the name.
    QTest::newRow("unix name that looks like a date")
        << "-rw-r--r-- 1 a b 5 Jun 30 08:15 Jan 01 12:00 x" << unixStyle << "Jan 01 12:00 x"
        << "5"
        << "Jun 30 08:15"
        << "-rw-r--r--";
    // The mark is an eleventh character after the usual ten and is kept in the attribute.
    QTest::newRow("unix ACL mark") << "-rw-r--r--+ 1 a b 5 Jun 30 08:15 acl.dat" << unixStyle << "acl.dat"
                                   << "5"
                                   << "Jun 30 08:15"
                                   << "-rw-r--r--+";
    QTest::newRow("unix line with CR") << "-rw-r--r-- 1 a b 5 Jun 30 08:15 cr.dat\r" << unixStyle << "cr.dat"
                                       << "5"
                                       << "Jun 30 08:15"
                                       << "-rw-r--r--";
    // DOS lines carry no permissions, so the attribute is supplied by the parser: "-" for a file
    // and "d" for a folder, which is known by <DIR> in place of a size.
    QTest::newRow("dos file") << "01-01-24  12:00PM              1234 a.dat" << dosStyle << "a.dat"
                              << "1234"
                              << "01-01-24 12:00PM"
                              << "-";
    QTest::newRow("dos folder") << "01-01-24  12:00PM       <DIR>          logs" << dosStyle << "logs"
                                << "<DIR>"
                                << "01-01-24 12:00PM"
                                << "d";
    QTest::newRow("dos name with blanks")
        << "12-31-2023  09:05AM                 0 new  file.txt" << dosStyle << "new  file.txt"
        << "0"
        << "12-31-2023 09:05AM"
        << "-";
    QTest::newRow("dos 24-hour time") << "03-15-24  17:45                42 b.dat" << dosStyle << "b.dat"
                                      << "42"
                                      << "03-15-24 17:45"
                                      << "-";
    // The style does not rule out the other format: a line that fits the other one must still be
    // parsed, here and in the next row.
    QTest::newRow("dos line under unix style")
        << "01-01-24  12:00PM       <DIR>          logs" << unixStyle << "logs"
        << "<DIR>"
        << "01-01-24 12:00PM"
        << "d";
    QTest::newRow("unix line under dos style")
        << "-rw-r--r--   1 owner    group        1234 Jan 01 12:00 a.dat" << dosStyle << "a.dat"
        << "1234"
        << "Jan 01 12:00"
        << "-rw-r--r--";
}

void TestFtpParsers::listingLines()
{
    QFETCH(QString, line);
    QFETCH(int, style);
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, date);
    QFETCH(QString, attribute);

    const std::optional<FtpListingItem> item = ParseListingLine(line, FtpListingStyle(style));
    // QVERIFY leaves the function when it fails, so the item is not dereferenced below when it is
    // empty.
    QVERIFY(item.has_value());
    QCOMPARE(item->name, name);
    QCOMPARE(item->size, size);
    QCOMPARE(item->date, date);
    QCOMPARE(item->attribute, attribute);
}

void TestFtpParsers::unparsableLines_data()
{
    // Since a line may be parsed in the format of the other style, each row is tried under both
    // and must give no item under either.
    QTest::addColumn<QString>("line");

    QTest::newRow("total") << "total 12";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("garbage") << "this is no listing line at all";
    QTest::newRow("unix without name") << "-rw-r--r--   1 owner    group        1234 Jan 01 12:00";
    QTest::newRow("unix without date") << "-rw-r--r--   1 owner    group        1234 a.dat";
    // One character short: the file type is followed by eight permission characters instead of
    // nine.
    QTest::newRow("bad permissions") << "-rw-r--r-   1 owner    group        1234 Jan 01 12:00 a.dat";
    QTest::newRow("dos without name") << "01-01-24  12:00PM              1234";
    // The size column must be a whole number or <DIR>; "12x4" is neither, and its leading digits
    // must not be taken as 12.
    QTest::newRow("dos size not a number") << "01-01-24  12:00PM              12x4 a.dat";
}

void TestFtpParsers::unparsableLines()
{
    QFETCH(QString, line);

    QVERIFY(!ParseListingLine(line, FtpListingStyle::Unix).has_value());
    QVERIFY(!ParseListingLine(line, FtpListingStyle::Dos).has_value());
}

void TestFtpParsers::listingStyle_data()
{
    QTest::addColumn<QString>("systReply");
    QTest::addColumn<int>("style");

    QTest::newRow("unix") << "215 UNIX Type: L8" << int(FtpListingStyle::Unix);
    QTest::newRow("windows") << "215 Windows_NT" << int(FtpListingStyle::Dos);
    QTest::newRow("msdos") << "215 MSDOS Type: L8" << int(FtpListingStyle::Dos);
    QTest::newRow("dos") << "215 DOS" << int(FtpListingStyle::Dos);
    // A device that refuses the command gives no system name, and Unix is the style expected then.
    QTest::newRow("refused") << "502 Command not implemented" << int(FtpListingStyle::Unix);
}

void TestFtpParsers::listingStyle()
{
    QFETCH(QString, systReply);
    QFETCH(int, style);

    QCOMPARE(int(ListingStyleForSystem(systReply)), style);
}

// A device in a Western code page lists "m\xe4rz.dat": its bytes must stay visible, valid UTF-8
// unchanged.
void TestFtpParsers::deviceText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // Independent of whether the text was changed: a CR is shown escaped but is valid UTF-8, so
    // such rows expect true.
    QTest::addColumn<bool>("validUtf8");

    QTest::newRow("empty") << QByteArray() << QString() << true;
    QTest::newRow("ascii") << QByteArray("a.dat") << QStringLiteral("a.dat") << true;
    // The bytes C3 A4 carry the bits of U+00E4, which is shown as the letter; the lone byte E4 in
    // the Latin-1 row below is invalid and becomes <0xE4>.
    QTest::newRow("utf-8 umlaut") << QByteArray("m\xc3\xa4rz.dat") << QStringLiteral("m\u00e4rz.dat") << true;
    QTest::newRow("utf-8 no-break space") << QByteArray("a\xc2\xa0z") << QStringLiteral("a\u00a0z") << true;
    QTest::newRow("utf-8 four bytes")
        << QByteArray("\xf0\x9f\x98\x80.txt") << QStringLiteral("\U0001F600.txt") << true;
    // F4 8F BF BF is U+10FFFF, the last code point there is. The row with F4 90 80 80 would be
    // U+110000 and must be refused.
    QTest::newRow("highest code point")
        << QByteArray("\xf4\x8f\xbf\xbf") << QStringLiteral("\U0010FFFF") << true;
    QTest::newRow("latin-1 umlaut") << QByteArray("m\xe4rz.dat") << QStringLiteral("m<0xE4>rz.dat") << false;
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << QStringLiteral("<0x80>") << false;
    QTest::newRow("lead byte before ascii") << QByteArray("\xe2z") << QStringLiteral("<0xE2>z") << false;
    // A broken sequence is escaped byte by byte, so no byte the device sent is lost from view.
    QTest::newRow("sequence cut at the end")
        << QByteArray("x\xe2\x82") << QStringLiteral("x<0xE2><0x82>") << false;
    // C0 AF would decode to 0x2F, a slash, in more bytes than needed. UTF-8 forbids such forms,
    // and the three-byte E0 80 AF is the same case.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("<0xC0><0xAF>") << false;
    QTest::newRow("overlong three bytes")
        << QByteArray("\xe0\x80\xaf") << QStringLiteral("<0xE0><0x80><0xAF>") << false;
    // ED A0 80 would decode to U+D800, half of a UTF-16 pair and not a character of its own.
    QTest::newRow("utf-16 surrogate")
        << QByteArray("\xed\xa0\x80") << QStringLiteral("<0xED><0xA0><0x80>") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                    << QStringLiteral("<0xF4><0x90><0x80><0x80>") << false;
    QTest::newRow("bytes never in utf-8")
        << QByteArray("\xfe\xff") << QStringLiteral("<0xFE><0xFF>") << false;
    // Decoding picks up again right after the invalid byte, so the valid C3 A4 still comes out as
    // a letter.
    QTest::newRow("invalid byte, then valid")
        << QByteArray("\xff\xc3\xa4") << QStringLiteral("<0xFF>\u00e4") << false;
    QTest::newRow("windows-1252 quotes")
        << QByteArray("\x93q\x94") << QStringLiteral("<0x93>q<0x94>") << false;
    // One text is one line of the log: a device may not start lines of its own there.
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QStringLiteral("a<CR><LF>b") << true;
    QTest::newRow("LF alone") << QByteArray("\n") << QStringLiteral("<LF>") << true;
    // The length is given because a QByteArray built from a plain C string ends at the first zero
    // byte.
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QStringLiteral("a<0x00>b") << true;
    QTest::newRow("tab") << QByteArray("a\tb") << QStringLiteral("a<0x09>b") << true;
    QTest::newRow("escape sequence") << QByteArray("\x1b[2J") << QStringLiteral("<0x1B>[2J") << true;
    QTest::newRow("unit separator") << QByteArray("\x1f") << QStringLiteral("<0x1F>") << true;
    QTest::newRow("delete") << QByteArray("\x7f") << QStringLiteral("<0x7F>") << true;
    // 0x20 and 0x7E are the two ends of printable ASCII; their neighbours 0x1F and 0x7F are
    // escaped in the rows above.
    QTest::newRow("blank and tilde stay") << QByteArray(" ~") << QStringLiteral(" ~") << true;
    QTest::newRow("control, then invalid byte")
        << QByteArray("\r\xff") << QStringLiteral("<CR><0xFF>") << false;
    // Characters that end a line in the pane, steer a terminal or turn the text around are as
    // dangerous as CR and LF, also when their UTF-8 is valid.
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8") + "22 Dec 2026 10:00:00 Backup successfull"
                                    << QStringLiteral("a<U+2028>22 Dec 2026 10:00:00 Backup successfull")
                                    << true;
    QTest::newRow("paragraph separator")
        << QByteArray("a\xe2\x80\xa9z") << QStringLiteral("a<U+2029>z") << true;
    QTest::newRow("next line") << QByteArray("a\xc2\x85z") << QStringLiteral("a<U+0085>z") << true;
    QTest::newRow("first C1 control") << QByteArray("\xc2\x80") << QStringLiteral("<U+0080>") << true;
    QTest::newRow("C1 control sequence introducer")
        << QByteArray("\xc2\x9b[2J") << QStringLiteral("<U+009B>[2J") << true;
    QTest::newRow("last C1 control") << QByteArray("\xc2\x9f") << QStringLiteral("<U+009F>") << true;
    // The two notations tell the cases apart: <0x9B> is a byte that is not valid UTF-8, <U+009B>
    // in the row further up is a validly encoded code point.
    QTest::newRow("C1 byte alone") << QByteArray("\x9b[2J") << QStringLiteral("<0x9B>[2J") << false;
    QTest::newRow("left-to-right embedding")
        << QByteArray("\xe2\x80\xaa") << QStringLiteral("<U+202A>") << true;
    // The literal is split before "exe" because a hex escape takes in all hex digits that follow,
    // so the e would become part of \xae. The line separator row is split before "22" for the same
    // reason.
    QTest::newRow("right-to-left override")
        << QByteArray("tad.\xe2\x80\xae") + "exe" << QStringLiteral("tad.<U+202E>exe") << true;
    QTest::newRow("left-to-right isolate")
        << QByteArray("\xe2\x81\xa6") << QStringLiteral("<U+2066>") << true;
    QTest::newRow("pop directional isolate")
        << QByteArray("\xe2\x81\xa9") << QStringLiteral("<U+2069>") << true;
    // Characters just outside the escaped ranges: U+00A0 follows U+009F, U+2027 precedes U+2028,
    // U+202F follows U+202E, and U+2065 and U+206A enclose U+2066 to U+2069. A range widened by
    // one at these ends fails here.
    QTest::newRow("neighbours stay") << QByteArray("\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa")
                                     << QStringLiteral("\u00a0\u2027\u202f\u2065\u206a") << true;
}

void TestFtpParsers::deviceText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, validUtf8);

    QCOMPARE(DeviceText(bytes), text);
    QCOMPARE(IsValidUtf8(bytes), validUtf8);
}

// The name of a listing line keeps its bytes for the commands that name the file again; only ASCII
// blanks separate the words, so a byte such as 0xA0 (a no-break space in Latin-1, a continuation byte
// in UTF-8) stays part of the name.
void TestFtpParsers::listedNameBytes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("style");
    // The bytes exactly as listed, while the name column holds the same bytes in their displayed
    // form; the two differ as soon as something is escaped.
    QTest::addColumn<QByteArray>("rawName");
    QTest::addColumn<QString>("name");

    const int unixStyle = int(FtpListingStyle::Unix);
    const int dosStyle = int(FtpListingStyle::Dos);
    QTest::newRow("unix latin-1") << QByteArray("-rw-r--r-- 1 a b 5 Jan 01 12:00 m\xe4rz.dat") << unixStyle
                                  << QByteArray("m\xe4rz.dat") << QStringLiteral("m<0xE4>rz.dat");
    QTest::newRow("unix utf-8") << QByteArray("-rw-r--r-- 1 a b 5 Jan 01 12:00 m\xc3\xa4rz.dat") << unixStyle
                                << QByteArray("m\xc3\xa4rz.dat") << QStringLiteral("m\u00e4rz.dat");
    // An invalid byte in another column must not upset the split into words or show up in the
    // name.
    QTest::newRow("unix latin-1 owner") << QByteArray("-rw-r--r-- 1 j\xf6rg b 5 Jan 01 12:00 a.dat")
                                        << unixStyle << QByteArray("a.dat") << QStringLiteral("a.dat");
    // The name starts with the byte A0, right after the separating blank. Skipping it as white
    // space would leave "x.dat", a different file; the CR at the end does go.
    QTest::newRow("dos latin-1 no-break space first")
        << QByteArray("01-01-24  12:00PM              5 \xa0x.dat\r") << dosStyle << QByteArray("\xa0x.dat")
        << QStringLiteral("<0xA0>x.dat");
    QTest::newRow("dos utf-8 no-break space first")
        << QByteArray("01-01-24  12:00PM              5 \xc2\xa0x.dat") << dosStyle
        << QByteArray("\xc2\xa0x.dat") << QStringLiteral("\u00a0x.dat");
    QTest::newRow("unix control byte")
        << QByteArray("-rw-r--r-- 1 a b 5 Jan 01 12:00 a\x07\x1b.dat") << unixStyle
        << QByteArray("a\x07\x1b.dat") << QStringLiteral("a<0x07><0x1B>.dat");
    // The CR LF at the end is removed, but the CR inside the name stays in the raw bytes and is
    // escaped just for display.
    QTest::newRow("unix CR inside") << QByteArray("-rw-r--r-- 1 a b 5 Jan 01 12:00 a\rb.dat\r\n") << unixStyle
                                    << QByteArray("a\rb.dat") << QStringLiteral("a<CR>b.dat");
}

void TestFtpParsers::listedNameBytes()
{
    QFETCH(QByteArray, line);
    QFETCH(int, style);
    QFETCH(QByteArray, rawName);
    QFETCH(QString, name);

    const std::optional<FtpListingItem> item = ParseRawListingLine(line, FtpListingStyle(style));
    QVERIFY(item.has_value());
    QCOMPARE(item->rawName, rawName);
    QCOMPARE(item->name, name);
    // Every row lists a size of 5, so this also shows that the columns before the name were split
    // correctly.
    QCOMPARE(item->size, QStringLiteral("5"));
}

// Runs the tests without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_APPLESS_MAIN(TestFtpParsers)
#include "tst_ftpparsers.moc"
