/*
 * Runs one FTP control connection. Received bytes are cut into lines, lines become queued
 * commands, and execute checks each verb before it calls the handler from the table. A command
 * that moves data creates a data connection, whose signals later lead to the closing reply and its
 * release. The queue stands still while transfer is set, and finishTransfer sets it going again.
 * Each transfer needs its own accepted PORT beforehand.
 */
#include "FtpSession.h"

#include "FtpDataConnection.h"
#include "SimLog.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cctype>

namespace {

// A peer that sends this much without a line end is not speaking FTP.
constexpr qsizetype MaxCommandLine = 8192;

const QSet<QByteArray> CommandsBeforeLogin = {"USER", "PASS", "QUIT", "NOOP"};
const QSet<QString> SupportedTypes = {"A", "A N", "I", "L 8"};

std::optional<std::pair<QHostAddress, quint16>> parsePortArgument(const QString& argument)
{
    const QStringList parts = argument.trimmed().split(',');
    if (parts.size() != 6)
        return std::nullopt;
    quint32 numbers[6];
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        numbers[i] = parts[i].trimmed().toUInt(&ok);
        // Each number must fit in one byte, otherwise the shifts below would mix neighbouring
        // fields.
        if (!ok || numbers[i] > 255)
            return std::nullopt;
    }
    const quint32 address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
    // The port comes as high byte, then low byte: 4,1 gives 4 * 256 + 1 = 1025.
    return std::make_pair(QHostAddress(address), quint16(numbers[4] << 8 | numbers[5]));
}

} // namespace

FtpSession::FtpSession(QTcpSocket* control, const FtpOptions& options, QObject* parent)
    : SimSession(parent)
    , control(control)
    , options(options)
    , directory(options.rootPath)
    , formatter(options.dosListing ? FtpListingFormatter::Style::Dos : FtpListingFormatter::Style::Unix,
                options.dirSize, options.extraListLines, options.listedSizes)
{
    connect(control, &QTcpSocket::readyRead, this, &FtpSession::onReadyRead);
    connect(control, &QTcpSocket::disconnected, this, &FtpSession::onControlDisconnected);
}

void FtpSession::start()
{
    // Sent exactly as configured: unlike reply(), this adds no CR LF.
    control->write(options.banner);
}

const QHash<QByteArray, FtpSession::Handler>& FtpSession::handlers()
{
    // Built on the first call and shared by all sessions. Keys must be upper case, because parse
    // converts the verb to upper case before the lookup.
    static const QHash<QByteArray, Handler> table = {
        {"USER", &FtpSession::user}, {"PASS", &FtpSession::pass}, {"SYST", &FtpSession::syst},
        {"TYPE", &FtpSession::type}, {"CWD", &FtpSession::cwd},   {"PWD", &FtpSession::pwd},
        {"PORT", &FtpSession::port}, {"PASV", &FtpSession::pasv}, {"LIST", &FtpSession::list},
        {"RETR", &FtpSession::retr}, {"STOR", &FtpSession::stor}, {"DELE", &FtpSession::dele},
        {"ABOR", &FtpSession::abor}, {"NOOP", &FtpSession::noop}, {"QUIT", &FtpSession::quit},
    };
    return table;
}

// "VERB argument": the argument is everything after the first blank, blanks inside names kept.
FtpSession::Command FtpSession::parse(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // An urgent ABOR comes after the Telnet "interrupt process" and "synch" bytes; skip them.
    qsizetype start = 0;
    // The cast keeps bytes above 127 from reaching isalpha as negative values, which would be
    // undefined. A line without any letter ends up with an empty verb and gets the 502 reply.
    while (start < line.size() && !std::isalpha(static_cast<unsigned char>(line[start])))
        ++start;
    line = line.mid(start);
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return {line.toUpper(), QString()};
    // "retr my file.bin" becomes the verb RETR with the argument "my file.bin".
    return {line.left(blank).toUpper(), QString::fromUtf8(line.mid(blank + 1))};
}

void FtpSession::onReadyRead()
{
    lineBuffer += control->readAll();
    // One read may bring several commands or only part of one. Whatever follows the last line feed
    // stays in lineBuffer until the rest arrives.
    for (qsizetype lf = lineBuffer.indexOf('\n'); lf >= 0; lf = lineBuffer.indexOf('\n')) {
        const Command command = parse(lineBuffer.left(lf));
        lineBuffer.remove(0, lf + 1);
        // ABOR overtakes the queue only while a transfer runs; otherwise it keeps its place.
        // Executing it ends the transfer, and finishTransfer then runs the commands already
        // waiting before the next line is parsed here.
        if (command.verb == "ABOR" && transfer)
            execute(command);
        else
            queue << command;
    }
    // Only an unfinished line is left after the loop, so a large batch of complete commands does
    // not count against the limit.
    if (lineBuffer.size() > MaxCommandLine) {
        lineBuffer.clear();
        reply("500 Command line too long.");
    }
    runQueuedCommands();
}

void FtpSession::runQueuedCommands()
{
    // The conditions are tested again before each command, since the one just executed may have
    // started a transfer or closed the session. takeFirst removes a command before it runs, so a
    // nested call through finishTransfer goes on with the next one.
    while (!transfer && !closing && !queue.isEmpty())
        execute(queue.takeFirst());
}

void FtpSession::execute(const Command& command)
{
    simLog(QStringLiteral("ftp %1 %2").arg(QString::fromLatin1(command.verb), command.argument).trimmed());
    // A missing verb yields a null handler. This test comes before the login test, so an unknown
    // verb gets 502 even from a peer that has not logged in. A configured refusal is matched last,
    // against the verb and the argument exactly as sent, for example "DELE:a.bin".
    const Handler handler = handlers().value(command.verb);
    if (!handler)
        reply("502 Command not implemented.");
    else if (!loggedIn && !CommandsBeforeLogin.contains(command.verb))
        reply("530 Please login with USER and PASS.");
    else if (options.refusals.contains(QString::fromLatin1(command.verb) + ":" + command.argument))
        reply("550 " + command.argument + ": Permission denied.");
    else
        (this->*handler)(command.argument);
}

void FtpSession::reply(const QString& text)
{
    control->write(text.toUtf8() + "\r\n");
}

void FtpSession::user(const QString& name)
{
    // Every USER starts the login over, even in a session already logged in. After a name other
    // than anonymous, PASS is answered with 503.
    loggedIn = false;
    anonymousUserGiven = name.compare("anonymous", Qt::CaseInsensitive) == 0;
    reply(anonymousUserGiven ? "331 Anonymous login ok, send any password."
                             : "530 Only anonymous login is allowed.");
}

void FtpSession::pass(const QString&)
{
    if (!anonymousUserGiven) {
        reply("503 Login with USER first.");
        return;
    }
    loggedIn = true;
    reply("230 Login successful.");
}

void FtpSession::syst(const QString&)
{
    reply(options.dosListing ? "215 Windows_NT" : "215 UNIX Type: L8");
}

void FtpSession::type(const QString& type)
{
    // Case and extra blanks do not matter: "l   8" becomes "L 8". An accepted type is only
    // acknowledged; nothing is stored, and transfers do not depend on it.
    const QString normalized = type.simplified().toUpper();
    if (SupportedTypes.contains(normalized))
        reply("200 Type set to " + normalized + ".");
    else
        reply("504 Type " + type + " not supported.");
}

void FtpSession::cwd(const QString& folder)
{
    if (directory.changeTo(folder))
        reply("250 Directory changed to " + directory.currentPath() + ".");
    else
        reply("550 " + folder + ": No such directory.");
}

void FtpSession::pwd(const QString&)
{
    reply("257 \"" + directory.currentPath() + "\" is the current directory.");
}

void FtpSession::port(const QString& hostAndPort)
{
    // The parsed address is plain IPv4. The tolerant comparison below lets it match a peer that a
    // dual-stack socket reports in IPv4-mapped form.
    const auto target = parsePortArgument(hostAndPort);
    if (!target) {
        reply("501 Syntax error in PORT arguments.");
        return;
    }
    // Data goes only back to the peer itself, never to a third host the peer names.
    if (!target->first.isEqual(control->peerAddress(), QHostAddress::TolerantConversion)) {
        reply("500 Illegal PORT command: the address is not the peer's.");
        return;
    }
    // A refused PORT returns before this line, so a target accepted earlier stays in force.
    dataTarget = DataTarget{target->first, target->second};
    reply("200 PORT command successful.");
}

void FtpSession::pasv(const QString&)
{
    reply("502 Passive mode not supported, use PORT.");
}

void FtpSession::list(const QString& argument)
{
    // "LIST -la" and the like: options are accepted and ignored, the listing style is fixed.
    QStringList words = argument.split(' ', Qt::SkipEmptyParts);
    while (!words.isEmpty() && words.first().startsWith('-'))
        words.removeFirst();
    // "-la my logs" leaves "my logs". If nothing is left, the empty name makes entries() list the
    // current folder.
    const QString folder = words.join(' ');
    const std::optional<QFileInfoList> entries = directory.entries(folder);
    if (!entries) {
        reply("550 " + folder + ": No such directory.");
        return;
    }
    // The text is made before the data connection opens and copied into the callback, so the peer
    // gets the folder as it was when the command ran.
    const QByteArray text = formatter.listing(*entries);
    startTransfer("LIST", [this, text](FtpDataConnection* data) {
        reply("150 Opening ASCII mode data connection for file list.");
        auto* buffer = new QBuffer;
        buffer->setData(text);
        buffer->open(QIODevice::ReadOnly);
        // A listing knows only the resetAfter limit; dropAfter applies to RETR alone.
        data->send(buffer, WritePacing{.bytesPerSecond = options.rate, .byteLimit = options.resetAfter},
                   FtpDataConnection::AtLimit::ResetData);
    });
}

void FtpSession::retr(const QString& name)
{
    const std::optional<QString> path = directory.localFilePath(name);
    // Checked before startTransfer, so a wrong name costs no data connection and the PORT target
    // stays available for the next command.
    if (!path || !QFileInfo(*path).isFile()) {
        reply("550 " + name + ": No such file.");
        return;
    }
    startTransfer("RETR " + name, [this, name, path](FtpDataConnection* data) {
        // The file is a child of the data connection and is deleted together with it.
        auto* file = new QFile(*path, data);
        // Opened before the 150 reply, so on failure the peer sees only the 550.
        if (!file->open(QIODevice::ReadOnly)) {
            data->abort();
            finishTransfer("550 " + name + ": " + file->errorString());
            return;
        }
        reply(QStringLiteral("150 Opening BINARY mode data connection for %1 (%2 bytes).")
                  .arg(name)
                  .arg(file->size()));
        // A resetAfter of 0 or more takes precedence over dropAfter. With resetAfter 1000 and
        // dropAfter 500 the data connection is reset at 1000 bytes; with resetAfter -1 the session
        // is dropped at 500.
        const bool resetting = options.resetAfter >= 0;
        data->send(file,
                   WritePacing{.bytesPerSecond = options.rate,
                               .byteLimit = resetting ? options.resetAfter : options.dropAfter},
                   resetting ? FtpDataConnection::AtLimit::ResetData
                             : FtpDataConnection::AtLimit::DropSession);
    });
}

void FtpSession::stor(const QString& name)
{
    const std::optional<QString> path = directory.localFilePath(name);
    // A name that does not exist yet is fine, and so is an existing file, which gets overwritten;
    // only a folder is refused.
    if (!path || QFileInfo(*path).isDir()) {
        reply("550 " + name + ": Invalid file name.");
        return;
    }
    startTransfer("STOR " + name, [this, name, path](FtpDataConnection* data) {
        auto* file = new QFile(*path, data);
        // An existing file is emptied here, before any data arrives, and an aborted upload does
        // not bring its old content back.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            data->abort();
            finishTransfer("553 " + name + ": " + file->errorString());
            return;
        }
        reply("150 Ok to send data.");
        data->receive(file, options.rate);
    });
}

void FtpSession::dele(const QString& name)
{
    const std::optional<QString> path = directory.localFilePath(name);
    if (!path || !QFileInfo(*path).isFile())
        reply("550 " + name + ": No such file.");
    else if (!QFile::remove(*path))
        reply("550 " + name + ": Could not delete.");
    else
        reply("250 DELE command successful.");
}

void FtpSession::abor(const QString&)
{
    if (!transfer) {
        reply("226 No transfer to abort.");
        return;
    }
    transfer->abort();
    // Logged before finishTransfer, because a waiting command started from there may overwrite
    // transferDescription.
    simLog(transferDescription + " aborted");
    // Two replies are due: 426 answers the interrupted transfer command, then 226 answers ABOR
    // itself.
    reply("426 Transfer aborted.");
    finishTransfer("226 Abort successful.");
}

void FtpSession::noop(const QString&)
{
    reply("200 NOOP ok.");
}

void FtpSession::quit(const QString&)
{
    reply("221 Goodbye.");
    // Stops runQueuedCommands, so commands sent after QUIT are not executed. disconnectFromHost
    // still writes out pending bytes, so the 221 is not lost.
    closing = true;
    control->disconnectFromHost();
}

// Replies 150 (from onOpened) once the data connection is up, 425 when it cannot be opened, 226 after
// the data, 426 when the peer broke it off.
void FtpSession::startTransfer(const QString& description,
                               const std::function<void(FtpDataConnection*)>& onOpened)
{
    // Refused before any state changes, so the queue simply goes on with the next command.
    if (!dataTarget) {
        reply("425 Use PORT first.");
        return;
    }
    transferDescription = description;
    transfer = new FtpDataConnection(dataConnectionAddress(), options.dataPort, this);
    connect(transfer, &FtpDataConnection::opened, this, [this, onOpened] { onOpened(transfer); });
    connect(transfer, &FtpDataConnection::openFailed, this, [this] {
        simLog(transferDescription + ": the data connection could not be opened");
        finishTransfer("425 Can't open data connection.");
    });
    connect(transfer, &FtpDataConnection::finished, this, [this](bool complete) {
        simLog(QStringLiteral("%1: %2 bytes").arg(transferDescription).arg(transfer->bytesMoved()));
        finishTransfer(complete ? "226 Transfer complete." : "426 Connection closed; transfer aborted.");
    });
    connect(transfer, &FtpDataConnection::dropped, this, &FtpSession::dropConnections);
    // Opened only after all signals are connected, so that none can be missed.
    transfer->open(dataTarget->address, dataTarget->port);
    dataTarget.reset(); // like most servers: a PORT serves one transfer
}

// Data comes from the host the peer is connected to, as from a real device: the kernel would otherwise
// pick the route's source address, 127.0.0.1 for every loopback peer, whatever address was listened on.
QHostAddress FtpSession::dataConnectionAddress() const
{
    // A configured address wins over the one the control connection uses.
    if (!options.dataFrom.isNull())
        return options.dataFrom;
    // A dual-stack listener sees an IPv4 peer at an IPv4-mapped address; the data goes out by plain IPv4.
    const QHostAddress local = control->localAddress();
    bool isIPv4 = false;
    const quint32 ipv4 = local.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : local;
}

void FtpSession::finishTransfer(const QString& replyText)
{
    // The reply must go out before the waiting commands run, or their replies would come first.
    // transfer must be null by then too, because runQueuedCommands does nothing while it is set.
    reply(replyText);
    // Deletion is deferred because this usually runs inside a signal of that very object.
    transfer->deleteLater();
    transfer = nullptr;
    runQueuedCommands();
}

void FtpSession::dropConnections()
{
    simLog(QStringLiteral("%1: dropping both connections after %2 bytes")
               .arg(transferDescription)
               .arg(transfer->bytesMoved()));
    // Unlike finishTransfer, this sends no closing reply and leaves the queue alone: the peer just
    // sees the control connection end.
    transfer->deleteLater();
    transfer = nullptr;
    closing = true;
    control->disconnectFromHost();
}

void FtpSession::onControlDisconnected()
{
    // Set before the abort, so that nothing it triggers can start another queued command.
    closing = true;
    if (transfer)
        transfer->abort();
    simLog("ftp connection closed");
    emit finished();
}
