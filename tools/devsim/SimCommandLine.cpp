/*
 * Turns the argument list into a checked SimOptions. The constructor registers three option tables
 * with the Qt parser and keeps the names of the two mode-specific ones. parse() then settles the
 * mode, reads the shared options, refuses options of the other mode and runs the reader of the
 * chosen one. The readers write straight into result, mostly through small helpers that check one
 * value each. The first failure stores its text in error and travels back as false through the
 * chain of && and early returns, so result is complete only when parse() returns true.
 */
#include "SimCommandLine.h"

#include <QFileInfo>

#include <limits>

namespace {

// The --port help text and the usage texts spell out these defaults and banners again, so a change
// here has to be made there too.
constexpr quint16 DefaultStreamPort = 7321;
constexpr quint16 DefaultFtpPort = 21;

const char* const StreamBanner = "HALVOR TQX 230 ready\r\n";
// In an FTP reply "220-" opens a multi-line answer that only a line starting with "220 " ends;
// this greeting has no such line, while DefaultFtpBanner does.
const char* const FtpStyleGreeting = "220-HALVOR FTP\r\n";
const char* const DefaultFtpBanner = "220-HALVOR TQC 7 FTP service\r\n220 Ready.\r\n";

struct OptionText {
    const char* name;
    const char* valueName; // nullptr for a flag
    const char* description;
};

// Options valid in both modes. The readers look options up by these same names as plain strings,
// so renaming an entry means changing its isSet() and value() calls as well.
const OptionText CommonOptions[] = {
    {"address", "A",
     "Listen on the numeric address A (default 127.0.0.1). Only 127.0.0.0/8 is accepted "
     "unless --any-address is given."},
    {"any-address", nullptr, "Allow --address and --data-from outside 127.0.0.0/8."},
    {"port", "N",
     "Listen on port N (default 7321 for stream, 21 for ftp); 0 picks a free port. The port "
     "is printed as the line \"LISTENING <port>\" on stdout once the simulator listens."},
    {"rate", "BYTES_PER_SECOND",
     "Limit the sending rate: the partition stream in stream mode, LIST and "
     "RETR data (and STOR reception) in ftp mode."},
};

// Being in this table is what makes an option an error in ftp mode; an option meant for both modes
// belongs in CommonOptions.
const OptionText StreamOptionTexts[] = {
    {"greeting", "KIND",
     "[stream] Greeting sent on every connection: stream (default, \"HALVOR TQX 230 "
     "ready\\r\\n\"), ftp (\"220-HALVOR FTP\\r\\n\") or none (nothing)."},
    {"greeting-text", "TEXT",
     "[stream] Send exactly TEXT as the greeting; \\r, \\n and \\\\ are "
     "escapes."},
    {"greeting-delay-ms", "N", "[stream] Wait N ms after the connection before sending the greeting."},
    {"close-on-connect", nullptr, "[stream] Close every connection at once without sending anything."},
    {"image", "FILE",
     "[stream] Answer \"read \" with the bytes of FILE exactly as they are (no markers "
     "added)."},
    {"payload-size", "N",
     "[stream] Payload bytes between the markers of the generated stream (default "
     "1000)."},
    {"seed", "S",
     "[stream] Seed of the generated payload (default 1): the same seed and size give the "
     "same bytes."},
    {"dump-stream", "FILE",
     "[stream] Write the exact bytes a \"read \" request would receive to FILE and "
     "exit without listening."},
    {"received", "FILE", "[stream] Store the data of a \"write \" request in FILE (default: discard)."},
    {"receive-limit-rate", "BYTES_PER_SECOND",
     "[stream] Limit how fast the data of a \"write \" request "
     "is read."},
    {"request-log", "FILE",
     "[stream] Append the raw bytes of every request (\"read /path\" or \"write "
     "/path\\r\\n\", no separator added) to FILE."},
    {"wrong-header", nullptr, "[stream] Generated stream starts with \"UserPartitionBeginV0\"."},
    {"no-trailer", nullptr, "[stream] Generated stream ends without the trailer marker."},
    {"chunk", "N", "[stream] Send the stream in separate writes of N bytes."},
    {"chunk-delay-ms", "M",
     "[stream] With --chunk, wait M ms between writes so the peer sees separate "
     "reads."},
    {"silence-after", "N",
     "[stream] Send N bytes of the stream, then stay silent until the peer "
     "closes."},
    {"stay-open", nullptr,
     "[stream] Send the whole stream, then keep the connection open until the peer "
     "closes."},
    {"close-after", "N", "[stream] Close the connection after N bytes of the stream."},
    {"stall-after", "N",
     "[stream] Stop reading the data of a \"write \" request after N bytes, so the "
     "sender's writes block. The stalled connection is dropped when the next one "
     "arrives."},
    {"close-after-receiving", "N",
     "[stream] Stop reading the data of a \"write \" request after N bytes, and close the "
     "connection once no more data has come in for a moment: the unread data makes the "
     "close a reset."},
    {"reset-after-receiving", "N",
     "[stream] Read N bytes of the data of a \"write \" request, then reset the connection at once "
     "(a zero linger time: RST, never FIN)."},
    {"status-text", "TEXT",
     "[stream] On a \"write \" request, send TEXT (escapes as for --greeting-text) before "
     "taking the data: a status line the sender never reads."},
};

const OptionText FtpOptionTexts[] = {
    {"root", "DIR", "[ftp] Folder served as the FTP root (required)."},
    {"dos-listing", nullptr, "[ftp] Answer SYST with \"215 Windows_NT\" and LIST in DOS style."},
    {"dir-size", "N", "[ftp] Size shown for folders in the Unix-style listing (default 4096)."},
    {"banner", "TEXT",
     "[ftp] Greeting of the control connection; escapes as for --greeting-text "
     "(default \"220-HALVOR TQC 7 FTP service\\r\\n220 Ready.\\r\\n\")."},
    {"refuse", "CMD:NAME",
     "[ftp] Answer CMD for NAME with 550, e.g. DELE:old.dat, RETR:b.dat or "
     "STOR:a.dat. Repeatable."},
    {"drop-after", "N",
     "[ftp] During a RETR, close the data and the control connection after N bytes of "
     "data."},
    {"reset-after", "N",
     "[ftp] During a LIST or RETR, reset the data connection after N bytes of data and still "
     "answer 226."},
    {"list-size", "NAME:SIZE",
     "[ftp] Show SIZE (any text) as the size of NAME in every LIST output. Repeatable."},
    {"data-from", "ADDR",
     "[ftp] Send data connections from ADDR (default: the address the client connected to, as "
     "given by --address). A client that takes data only from the host it is connected to "
     "refuses them from any other, e.g. 127.0.0.2."},
    {"data-port", "PORT",
     "[ftp] Send every data connection from PORT, as servers do from port 20: the same pair of "
     "ends again while the last one is still in TIME_WAIT fails with 425."},
    {"extra-list-line", "TEXT",
     "[ftp] Add the raw line TEXT to the end of every LIST output. "
     "Repeatable."},
    {"extra-list-files", "N",
     "[ftp] Add N lines of empty files (\"listed-000001.dat\" on) to the end of every LIST "
     "output, after the --extra-list-line lines."},
};

// Registers a whole table, its length deduced from the array, and returns the names so that
// rejectOptions() can later test them one by one.
template <size_t N> QStringList addOptions(QCommandLineParser& parser, const OptionText (&texts)[N])
{
    QStringList names;
    for (const OptionText& text : texts) {
        const QString name = QString::fromLatin1(text.name);
        const QString description = QString::fromLatin1(text.description);
        // The constructor with a value name makes the parser demand a value; the one without makes
        // a flag, for which only isSet() is of use.
        parser.addOption(text.valueName
                             ? QCommandLineOption(name, description, QString::fromLatin1(text.valueName))
                             : QCommandLineOption(name, description));
        names << name;
    }
    return names;
}

bool isInLoopbackNet(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && (address.toIPv4Address() >> 24) == 127;
}

} // namespace

SimCommandLine::SimCommandLine()
{
    parser.setApplicationDescription(
        "Simulated HALVOR device for tests and benchmarks.\n\n"
        "  HalvorDeviceSim stream [options]  a stream device: greeting, then one request per connection:\n"
        "      \"read <path>\" is answered with the partition stream \"UserPartitionBeginV1\" + payload +\n"
        "      \"UserPartitionEndV1\" and the connection is closed; \"write <path>\\r\\n\" is followed by\n"
        "      data that is stored until the peer closes.\n"
        "  HalvorDeviceSim ftp --root DIR [options]  an anonymous FTP server (active mode only) on DIR.\n\n"
        "Connections are served one after the other until SIGTERM or SIGINT. One line per connection or\n"
        "request is logged to stderr.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("mode", "stream or ftp");
    // The returned names are dropped because common options are never refused.
    addOptions(parser, CommonOptions);
    streamOptionNames = addOptions(parser, StreamOptionTexts);
    ftpOptionNames = addOptions(parser, FtpOptionTexts);
}

bool SimCommandLine::parse(const QStringList& arguments)
{
    // QCommandLineParser::parse() reports an error instead of exiting as process() would, which
    // leaves the message to errorText() but also means that help and version must be handled here.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet("help"))
        parser.showHelp(0);
    if (parser.isSet("version"))
        parser.showVersion();
    // The mode has to be known first, since readCommon() picks the default port by it.
    if (!readMode() || !readCommon())
        return false;
    // Foreign options are refused before the mode's own reader runs, so "ftp --seed 5" complains
    // about --seed and not about a missing --root.
    return result.mode == SimOptions::Mode::Stream ? rejectOptions(ftpOptionNames, "ftp") && readStream()
                                                   : rejectOptions(streamOptionNames, "stream") && readFtp();
}

// Works on UTF-8 bytes; bytes of a multi-byte character are all 0x80 or above, so none can be
// mistaken for a backslash. For example, the six characters a\r\\n give a, CR, a backslash and a
// plain n.
QByteArray SimCommandLine::unescape(const QString& text)
{
    QByteArray bytes;
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
        if (raw[i] == '\\' && (next == 'r' || next == 'n' || next == '\\')) {
            bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
            // Skips the escape letter; without this, the second backslash of a pair could start
            // another escape.
            ++i;
        } else {
            bytes += raw[i];
        }
    }
    return bytes;
}

bool SimCommandLine::readMode()
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1 || (positional[0] != "stream" && positional[0] != "ftp"))
        return fail("give exactly one mode: stream or ftp");
    result.mode = positional[0] == "stream" ? SimOptions::Mode::Stream : SimOptions::Mode::Ftp;
    return true;
}

bool SimCommandLine::readCommon()
{
    result.address = QHostAddress(QHostAddress::LocalHost);
    if (parser.isSet("address") && !readAddress("address", &result.address))
        return false;
    // Kept in 64 bits until the range check, because narrowing 70000 to quint16 at once would
    // silently give 4464. Port 0 passes and asks the system for a free port.
    qint64 port = result.mode == SimOptions::Mode::Stream ? DefaultStreamPort : DefaultFtpPort;
    if (parser.isSet("port") && !readCount("port", &port))
        return false;
    if (port > 65535)
        return fail("--port must be at most 65535");
    result.port = quint16(port);
    qint64 rate = 0;
    if (parser.isSet("rate") && !readCount("rate", &rate))
        return false;
    // Both option sets get the rate, whichever mode was chosen; 0 stays when the option is absent.
    result.stream.rate = rate;
    result.ftp.rate = rate;
    return true;
}

bool SimCommandLine::readStream()
{
    return readStreamGreeting() && readStreamLayout() && readStreamFaults();
}

bool SimCommandLine::readStreamGreeting()
{
    StreamOptions& stream = result.stream;
    // Checked first because --greeting-text overwrites whatever --greeting chose further down.
    if (!exclusive({"greeting", "greeting-text"}))
        return false;
    // An absent option acts like "stream". For "none" no branch assigns anything, so the greeting
    // keeps its empty default.
    const QString kind = parser.isSet("greeting") ? parser.value("greeting") : QStringLiteral("stream");
    if (kind == "stream")
        stream.greeting = StreamBanner;
    else if (kind == "ftp")
        stream.greeting = FtpStyleGreeting;
    else if (kind != "none")
        return fail("--greeting takes stream, ftp or none");
    if (parser.isSet("greeting-text"))
        stream.greeting = unescape(parser.value("greeting-text"));
    stream.closeOnConnect = parser.isSet("close-on-connect");
    // An absent option succeeds without a read and leaves the default delay of 0; the other
    // readers end in the same pattern.
    return !parser.isSet("greeting-delay-ms") ||
           readMilliseconds("greeting-delay-ms", &stream.greetingDelayMs);
}

bool SimCommandLine::readStreamLayout()
{
    StreamOptions& stream = result.stream;
    // value() gives an empty string for an option that was not given, so an empty path means "not
    // set" for these four.
    stream.imagePath = parser.value("image");
    stream.dumpPath = parser.value("dump-stream");
    stream.receivedPath = parser.value("received");
    stream.requestLogPath = parser.value("request-log");
    stream.wrongHeader = parser.isSet("wrong-header");
    stream.noTrailer = parser.isSet("no-trailer");
    // An image is sent byte for byte, so options that shape generated content would have no
    // effect; they are refused rather than ignored.
    if (!stream.imagePath.isEmpty()) {
        for (const QString& generatorOption :
             QStringList{"payload-size", "seed", "wrong-header", "no-trailer"}) {
            if (parser.isSet(generatorOption))
                return fail(QStringLiteral("--%1 shapes the generated stream and cannot be used with --image")
                                .arg(generatorOption));
        }
        // isFile() is also false for a folder, so a wrong path fails here, before the simulator
        // starts serving.
        if (!QFileInfo(stream.imagePath).isFile())
            return fail("--image: no such file: " + stream.imagePath);
    }
    if (parser.isSet("payload-size") && !readCount("payload-size", &stream.payloadSize))
        return false;
    // Parsed on its own because readCount() stops at the signed 64-bit maximum, while a seed may
    // use the full unsigned range.
    if (parser.isSet("seed")) {
        bool ok = false;
        stream.seed = parser.value("seed").toULongLong(&ok);
        if (!ok)
            return fail("--seed takes an unsigned whole number");
    }
    return !parser.isSet("receive-limit-rate") || readCount("receive-limit-rate", &stream.receiveRate);
}

bool SimCommandLine::readStreamFaults()
{
    StreamOptions& stream = result.stream;
    // The first group sets how sending ends and the second how receiving ends. Only one of each
    // may be given, but one from each group can be combined.
    if (!exclusive({"silence-after", "stay-open", "close-after"}) ||
        !exclusive({"stall-after", "close-after-receiving", "reset-after-receiving"}))
        return false;
    stream.statusText = unescape(parser.value("status-text"));
    stream.stayOpen = parser.isSet("stay-open");
    if (parser.isSet("chunk-delay-ms") && !parser.isSet("chunk"))
        return fail("--chunk-delay-ms needs --chunk");
    if (parser.isSet("chunk")) {
        if (!readCount("chunk", &stream.chunkSize))
            return false;
        // readCount() lets 0 through, so the lower bound of 1 needs its own check.
        if (stream.chunkSize == 0)
            return fail("--chunk must be at least 1");
    }
    if (parser.isSet("chunk-delay-ms") && !readMilliseconds("chunk-delay-ms", &stream.chunkDelayMs))
        return false;
    // For these byte counts 0 is a real setting, distinct from the -1 that stands for "not set":
    // --silence-after 0 means silence from the first byte of the stream.
    if (parser.isSet("silence-after") && !readCount("silence-after", &stream.silenceAfter))
        return false;
    if (parser.isSet("close-after") && !readCount("close-after", &stream.closeAfter))
        return false;
    if (parser.isSet("close-after-receiving") &&
        !readCount("close-after-receiving", &stream.closeAfterReceiving))
        return false;
    if (parser.isSet("reset-after-receiving") &&
        !readCount("reset-after-receiving", &stream.resetAfterReceiving))
        return false;
    return !parser.isSet("stall-after") || readCount("stall-after", &stream.stallAfter);
}

bool SimCommandLine::readFtp()
{
    FtpOptions& ftp = result.ftp;
    ftp.rootPath = parser.value("root");
    // A missing --root gives an empty string, so an absent option, a missing folder and a plain
    // file all end in the same message.
    if (ftp.rootPath.isEmpty() || !QFileInfo(ftp.rootPath).isDir())
        return fail("ftp mode needs --root with an existing folder");
    ftp.dosListing = parser.isSet("dos-listing");
    // Asks isSet() rather than testing for empty text, so an explicitly empty --banner does not
    // fall back to the default.
    ftp.banner = parser.isSet("banner") ? unescape(parser.value("banner")) : QByteArray(DefaultFtpBanner);
    // This assignment replaces the list, so it must stay ahead of readExtraListFiles(), which
    // appends to it.
    ftp.extraListLines = parser.values("extra-list-line");
    for (const QString& refusal : parser.values("refuse")) {
        const qsizetype colon = refusal.indexOf(':');
        // Covers both a missing colon (-1) and an empty command (0).
        if (colon <= 0)
            return fail("--refuse takes CMD:NAME, e.g. DELE:old.dat");
        // Splits at the first colon, so NAME may contain more of them. mid(colon) keeps the colon:
        // "dele:Old.dat" is stored as "DELE:Old.dat", with the case of the name untouched.
        ftp.refusals.insert(refusal.left(colon).toUpper() + refusal.mid(colon));
    }
    for (const QString& listedSize : parser.values("list-size")) {
        // Splits at the last colon, so here NAME may contain colons and SIZE may not: "a:b.dat:12"
        // gives "a:b.dat" and "12". When a name is repeated, the later size replaces the earlier
        // one.
        const qsizetype colon = listedSize.lastIndexOf(':');
        if (colon <= 0)
            return fail("--list-size takes NAME:SIZE, e.g. big.dat:103000");
        ftp.listedSizes.insert(listedSize.left(colon), listedSize.mid(colon + 1));
    }
    if (!exclusive({"drop-after", "reset-after"}))
        return false;
    if (parser.isSet("reset-after") && !readCount("reset-after", &ftp.resetAfter))
        return false;
    if (parser.isSet("dir-size") && !readCount("dir-size", &ftp.dirSize))
        return false;
    if (parser.isSet("drop-after") && !readCount("drop-after", &ftp.dropAfter))
        return false;
    if (parser.isSet("data-port")) {
        qint64 port = 0;
        if (!readCount("data-port", &port))
            return false;
        // 0 is refused because in dataPort it already stands for the system's choice.
        if (port == 0 || port > 65535)
            return fail("--data-port must be between 1 and 65535");
        ftp.dataPort = quint16(port);
    }
    if (parser.isSet("extra-list-files") && !readExtraListFiles())
        return false;
    return !parser.isSet("data-from") || readAddress("data-from", &ftp.dataFrom);
}

// Stops at the first foreign option that is set, in table order, and names the mode it belongs to.
bool SimCommandLine::rejectOptions(const QStringList& names, const QString& otherMode)
{
    for (const QString& name : names) {
        if (parser.isSet(name))
            return fail(QStringLiteral("--%1 belongs to %2 mode").arg(name, otherMode));
    }
    return true;
}

// Generated rather than created in the root, so that a listing of a hundred thousand entries costs
// the simulator no disk.
bool SimCommandLine::readExtraListFiles()
{
    qint64 count = 0;
    if (!readCount("extra-list-files", &count))
        return false;
    // Counts from 1 and pads to six digits: 1 becomes listed-000001.dat, while 1000000 simply
    // grows to seven digits. A count of 0 adds nothing.
    for (qint64 i = 1; i <= count; ++i)
        result.ftp.extraListLines.append(
            QStringLiteral("-rw-r--r--   1 owner    group           0 Jan 01 12:00 listed-%1.dat")
                .arg(i, 6, 10, QLatin1Char('0')));
    return true;
}

// Callers check isSet() first, since an absent option reads as empty text and fails. On failure
// *value is left alone.
bool SimCommandLine::readCount(const QString& name, qint64* value)
{
    bool ok = false;
    const qint64 number = parser.value(name).toLongLong(&ok);
    // ok is false for empty text, trailing letters as in "10k" and numbers beyond 64 bits; the
    // sign is checked separately.
    if (!ok || number < 0)
        return fail(QStringLiteral("--%1 takes a whole number of at least 0").arg(name));
    *value = number;
    return true;
}

bool SimCommandLine::readMilliseconds(const QString& name, int* value)
{
    qint64 number = 0;
    if (!readCount(name, &number))
        return false;
    // Checked before narrowing to int: 3000000000 is a valid count but exceeds 2147483647.
    if (number > std::numeric_limits<int>::max())
        return fail(QStringLiteral("--%1 is too large").arg(name));
    *value = int(number);
    return true;
}

// Only numeric addresses: the simulator never looks a host name up.
bool SimCommandLine::readAddress(const QString& name, QHostAddress* address)
{
    // Text that is not a numeric address, such as "localhost", leaves the QHostAddress null.
    const QHostAddress parsed(parser.value(name));
    if (parsed.isNull())
        return fail(QStringLiteral("--%1 takes a numeric address").arg(name));
    if (!isInLoopbackNet(parsed) && !parser.isSet("any-address"))
        return fail(QStringLiteral("--%1 %2 is outside 127.0.0.0/8; add --any-address to allow it")
                        .arg(name, parsed.toString()));
    *address = parsed;
    return true;
}

bool SimCommandLine::exclusive(const QStringList& names)
{
    QStringList given;
    for (const QString& name : names) {
        if (parser.isSet(name))
            given << "--" + name;
    }
    // None or one is fine; otherwise the message lists those given, e.g. "--drop-after,
    // --reset-after cannot be combined".
    return given.size() <= 1 || fail(given.join(", ") + " cannot be combined");
}

// Returns false so that a caller can record the message and give up in one return statement.
bool SimCommandLine::fail(const QString& text)
{
    error = text;
    return false;
}
