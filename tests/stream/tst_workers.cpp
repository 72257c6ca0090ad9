// The save and restore workers against a loopback peer, reporting to a stand-in window.

#include "LoopbackPeer.h"
#include "RecordingDisk.h"
#include "RecordingHost.h"
#include "TestFiles.h"

#include "base/RecycleBin.h"
#include "base/TestHooks.h"
#include "base/UiLink.h"
#include "connection/ClientSocket.h"
#include "image/PartitionStream.h"
#include "stream/HalvorDownloadThread.h"
#include "stream/HalvorUploadThread.h"
#include "stream/StreamText.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using Morvel::MvHalvorDownload;
using Morvel::MvHalvorUpload;
using Morvel::MvHalvorWorker;
using Progress = RecordingHost::Progress;

namespace {

// Far below the product's 60 s time-outs: a transfer that ends within it after a Cancel was woken.
constexpr int EndTimeoutMs = 10000;
// Shortens the 60 s stream time-out to 300 ms where a test waits for it.
constexpr int ShortWaitDivisor = 200;
// The length of a save is not known beforehand, so its progress is expected against this fixed
// total and not against the stream's size.
constexpr qint64 Ceiling = MvHalvorUpload::SaveSizeCeiling;

// The peer compares requests byte for byte. The save request has no line end; the restore request
// has one, and the image's bytes follow directly behind it.
const QByteArray SaveRequestBytes = "read /morvel/part1.out.gzip";
const QByteArray RestoreRequestBytes = "write /morvel/part1.in.gzip\r\n";
// Put in place before a save so that a test can tell whether the earlier image was left alone or
// replaced.
const QByteArray OldImage = "the image saved last week";

// A repeatable pattern in which a lost or doubled block shows. The second term changes the pattern
// along the way: byte 0 is 0, byte 1 is 131, and byte 251 is (32881 + 1) & 0xFF = 114. Bytes 4096
// apart differ by 16 or 17. The product stays within an int up to about 16 million bytes.
QByteArray Payload(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// The header has 20 bytes and the trailer 18, so a payload of 5000 bytes makes the 5038 that the
// messages below report.
QByteArray Stream(const QByteArray& payload)
{
    return PartitionStream::HeaderMarker.toByteArray() + payload +
           PartitionStream::TrailerMarker.toByteArray();
}

// Zero bytes as the log shows them.
QString Zeros(int count)
{
    return QStringLiteral("<0x00>").repeated(count);
}

QString SystemText(int code)
{
    return RecordingDisk::systemText(code);
}

// A folder on a disk that holds only about LimitBytes: a small tmpfs where the test may mount one,
// else a limit on the size of every file this process writes.
class SmallDisk {
public:
    // The same size as the 64k given to the mount, so both kinds of small disk fill up at about
    // the same point.
    static constexpr rlim_t LimitBytes = 64 * 1024;

    // The mount is tried only as root, and a failed mount falls back to the file size limit. The
    // limit holds for the whole process, so the object should live no longer than the save it is
    // meant for.
    explicit SmallDisk(const QString& folder)
        : folder_(folder)
    {
        // The folder has to exist first, as a mount needs a place to attach to.
        QDir().mkpath(folder);
        mounted_ =
            ::geteuid() == 0 && QProcess::execute(QStringLiteral("mount"),
                                                  {"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder}) == 0;
        if (mounted_)
            return;
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without special rights.
        small.rlim_cur = LimitBytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // A write beyond the limit then fails with EFBIG instead of ending the process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // Undoes just what the constructor did. A file system in use cannot be unmounted, so whatever
    // holds files in the folder must be gone before this runs.
    ~SmallDisk()
    {
        if (mounted_) {
            QProcess::execute(QStringLiteral("umount"), {folder_});
            return;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would unmount the folder or restore the limit a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // A full tmpfs reports that no space is left, while the limit reports that the file is too
    // large. The test expects the text that goes with this code.
    int fullCode() const { return mounted_ ? ENOSPC : EFBIG; }

private:
    QString folder_;
    bool mounted_ = false;
    // The limit and the signal handler as they were before, used only when nothing was mounted.
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// One control connection to a loopback peer, and a stand-in window for the worker to report to.
struct Connection {
    explicit Connection(LoopbackPeer::Reading reading = LoopbackPeer::Reading::Reads)
        : peer(reading)
        , host(std::make_unique<RecordingHost>(&socket))
        , link(UiLink::create(host.get()))
    {
        // Errors are collected so that a test can show that a good transfer raised none.
        socket.setErrorProc([this](int, const QString& text) { socketErrors << text; });
    }

    // The peer lives in this thread and accepts in a slot, so the event loop has to turn until it
    // has done so. Before that the peer has no socket to send on.
    bool open()
    {
        socket.Address = QStringLiteral("127.0.0.1");
        // Read before connecting, because the peer stops listening when it accepts and then has no
        // port to report.
        socket.Port = peer.port();
        return socket.open() && QTest::qWaitFor([this] { return peer.accepted(); }, EndTimeoutMs);
    }

    // Source and destination are set before the thread starts, since the worker may read them at
    // once. The worker deletes itself at its end; the returned pointer then becomes null, and no
    // test may delete it.
    template <class Worker> QPointer<Worker> start(const QString& source, const QString& destination)
    {
        auto* worker = new Worker(socket.core(), host.get(), link);
        worker->Source = source;
        worker->Destination = destination;
        worker->start();
        return worker;
    }

    // The window's Cancel: both stop flags, then the Disconnect that wakes a blocked worker.
    void cancel(MvHalvorWorker* worker)
    {
        // The flags are set before the close, so a worker that the close wakes finds them in
        // place.
        worker->CancelRequested = 1;
        worker->requestInterruption();
        socket.close();
    }

    // The end reached the window once, and the worker deleted itself.
    template <class Worker> bool finished(const QPointer<Worker>& worker)
    {
        // Both conditions need the event loop, which the wait keeps turning. The count is read
        // only after that, so a second report delivered during the wait is noticed too. This needs
        // the host to be alive.
        return QTest::qWaitFor([&] { return host->result.has_value() && worker.isNull(); }, EndTimeoutMs) &&
               host->finishCalls == 1;
    }

    // The order of these members matters. The host is built with the socket's address and the link
    // with the host's, so they come in that order, and the error list stands before the socket
    // whose callback writes to it, so it is destroyed after it.
    QStringList socketErrors;
    LoopbackPeer peer;
    ClientSocket socket;
    std::unique_ptr<RecordingHost> host;
    std::shared_ptr<UiLink> link;
};

// Serves a save once the request has arrived. At each pause the peer waits until the worker has taken
// everything sent so far, so that the next piece arrives in a read of its own.
bool ServeSave(Connection& connection, const QByteArray& stream, const QList<int>& pauses = {})
{
    // The comparison is exact: a request with so much as one byte more never matches, and the wait
    // runs out.
    if (!QTest::qWaitFor([&] { return connection.peer.received() == SaveRequestBytes; }, EndTimeoutMs))
        return false;
    int sent = 0;
    // Pauses are offsets into the stream in rising order. With {10} the first piece is bytes 0 to
    // 9; the rest follows once the worker has reported 10 bytes done.
    for (int pause : pauses) {
        connection.peer.send(stream.mid(sent, pause - sent));
        sent = pause;
        if (!QTest::qWaitFor([&] { return connection.host->lastDone() == pause; }, EndTimeoutMs))
            return false;
    }
    // The connection stays open. The caller decides how the stream ends: by closing the peer, by
    // silence or by a cancel.
    connection.peer.send(stream.mid(sent));
    return true;
}

} // namespace

// Each test, and each row of a table, runs between its own init and cleanup, so each starts with
// empty folders and an empty recycle bin. The test thread plays both the window and the device
// while the worker runs in a thread of its own, which is why nearly every check follows a wait
// that turns the event loop.
class tst_workers : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void quoting_data();
    void quoting();

    void goodSave_data();
    void goodSave();
    void failedSave_data();
    void failedSave();
    void failedSaveDeletedWhereDisposalDeletes();
    void failedSaveWithoutRecycleBin_data();
    void failedSaveWithoutRecycleBin();
    void saveIntoMissingFolder();
    void saveOntoAFullDisk();
    void flushedBeforeTheRename_data();
    void flushedBeforeTheRename();
    void silentDevice();
    void cancelledSave();
    void windowClosedDuringSave();

    void goodRestore_data();
    void goodRestore();
    void unreadableRestore();
    void stalledRestore_data();
    void stalledRestore();

private:
    QString imagePath() const { return root_->filePath(QStringLiteral("images/image.hpi")); }
    // A save writes here and takes the image's name only when the stream is complete, so a failure
    // cannot damage an earlier image.
    QString partPath() const { return imagePath() + QStringLiteral(".part"); }
    QStringList imageFolder() const;
    QStringList recycleBin() const;
    void useRecycleBinIn(const QString& dataHome);

    // Made anew by init, so the paths above are valid only between init and cleanup.
    std::unique_ptr<QTemporaryDir> root_;
};

void tst_workers::init()
{
    // Some tests shorten the time-outs and do not set them back, so each test starts by restoring
    // the full length.
    TestHooks::SetWaitDivisor(1);
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    QVERIFY(QDir(root_->path()).mkpath(QStringLiteral("images")));
    // The home folder lies in the same file system as the images, so the recycle bin is the one of
    // the home folder, which the test chooses.
    QVERIFY(QDir(root_->path()).mkpath(QStringLiteral("home")));
    qputenv("HOME", QFile::encodeName(root_->filePath(QStringLiteral("home"))));
    // The place that recycleBin() lists. A test that chooses another bin has to look for its files
    // itself.
    useRecycleBinIn(root_->filePath(QStringLiteral("home/share")));
}

void tst_workers::cleanup()
{
    // Workers write into the temporary folder, so all of them must have ended before it is
    // removed. One that hangs fails the test here.
    QVERIFY(MvHalvorWorker::WaitForAll(EndTimeoutMs));
    root_.reset();
}

void tst_workers::useRecycleBinIn(const QString& dataHome)
{
    // The variable is read by the recycling code, so this has to be called before the save that is
    // to use the bin.
    QVERIFY(QDir().mkpath(dataHome));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
}

QStringList tst_workers::imageFolder() const
{
    // Hidden files are listed as well, so that a leftover under any name shows; the list is
    // sorted, so it can be compared as a whole.
    return QDir(root_->filePath(QStringLiteral("images"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList tst_workers::recycleBin() const
{
    // A bin that was never used has no such folder, which gives an empty list and not an error.
    return QDir(root_->filePath(QStringLiteral("home/share/Trash/files"))).entryList(QDir::Files, QDir::Name);
}

void tst_workers::quoting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << QByteArray("UserPartitionEndV1") << QStringLiteral("'UserPartitionEndV1'");
    // An inner quote is doubled, as in Pascal or SQL, so the closing quote can be told from one in
    // the data: the last x is followed by its own doubled quote and then the closing one.
    QTest::newRow("quotes doubled") << QByteArray("it's 'x'") << QStringLiteral("'it''s ''x'''");
    QTest::newRow("zero bytes escaped") << QByteArray(3, '\0') << u'\'' + Zeros(3) + u'\'';
    // Carriage return and line feed appear by name, other control bytes by their value, so one
    // message stays on one line of the log.
    QTest::newRow("line ends escaped")
        << QByteArray("End\r\nX\x7f") << QStringLiteral("'End<CR><LF>X<0x7F>'");
    // Each byte that does not fit into valid UTF-8 is escaped by itself and none is lost or merged
    // with its neighbour.
    QTest::newRow("bytes that are no utf-8")
        << QByteArray("\xE9\xFF\x80") << QStringLiteral("'<0xE9><0xFF><0x80>'");
    QTest::newRow("C1 control byte") << QByteArray("\x9b[2J") << QStringLiteral("'<0x9B>[2J'");
    // The two bytes C3 A4 form one valid character and are shown as such, in contrast to the
    // single bytes above.
    QTest::newRow("utf-8") << QByteArray("Ger\xc3\xa4t") << QStringLiteral("'Ger\u00e4t'");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("''");
}

void tst_workers::quoting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, quoted);
    QCOMPARE(StreamText::QuoteBytes(bytes), quoted);
}

void tst_workers::goodSave_data()
{
    // This is 5038. The pause 8 bytes before the end therefore splits the trailer into 10 and 8
    // bytes, and the pause at 10 splits the 20-byte header in half.
    const int streamSize = int(Stream(Payload(5000)).size());
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<bool>("existingImage");
    QTest::newRow("in one go") << QList<int>() << false;
    QTest::newRow("header over two reads") << QList<int>{10} << false;
    QTest::newRow("trailer over two reads") << QList<int>{streamSize - 8} << false;
    QTest::newRow("replacing an earlier image") << QList<int>() << true;
}

void tst_workers::goodSave()
{
    QFETCH(QList<int>, pauses);
    QFETCH(bool, existingImage);
    const QByteArray stream = Stream(Payload(5000));
    if (existingImage)
        QVERIFY(TestFiles::writeFile(imagePath(), OldImage));
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, stream, pauses));
    // The trailer alone does not end a save; the worker reads on until the device closes.
    connection.peer.close();
    QVERIFY(connection.finished(worker));

    const RecordingHost& host = *connection.host;
    QCOMPARE(host.messages, QStringList({"Receive File Header...", "Start reading data...",
                                         "Receive File End", "Total Bytes received: 5038"}));
    QCOMPARE(*host.result, true);
    // The image keeps header and trailer, so the file is the stream byte for byte.
    QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), stream);
    // No .part file is left, and the empty recycle bin shows that an earlier image is replaced and
    // not recycled.
    QCOMPARE(imageFolder(), QStringList{"image.hpi"});
    QCOMPARE(recycleBin(), QStringList());
    // The inner parentheses keep the comma between the braces from splitting the macro's argument.
    QVERIFY(host.progress.first() == (Progress{0, Ceiling}));
    QVERIFY(host.progress.last() == (Progress{stream.size(), Ceiling}));
    QCOMPARE(host.misuse, QStringList());
    QCOMPARE(connection.socketErrors, QStringList());
}

void tst_workers::failedSave_data()
{
    // This has 18 bytes, the length of the trailer it stands in for, so the message shows exactly
    // this text. It holds quotes and a byte that is not UTF-8 to send both through the quoting.
    const QByteArray quirkyEnd = "end: it's 'odd' \xE9!";
    const QString quirkyEndQuoted = QStringLiteral("'end: it''s ''odd'' <0xE9>!'");
    // What the log shows when no received bytes have reached the 18-byte end buffer.
    const QString zeros = u'\'' + Zeros(18) + u'\'';
    // For each broken stream: the messages before the disposal, the bytes left in the end buffer,
    // the count reported, and whether the kept file must hold the stream to its last byte.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("firstMessages");
    QTest::addColumn<QString>("lastBuffer");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("wholeStreamKept");
    QTest::addColumn<QList<int>>("pauses");

    // A wrong header ends the save before anything is counted, hence a total of 0 and an untouched
    // end buffer although bytes did arrive.
    QTest::newRow("wrong header") << QByteArray("UserPartitionBeginV0" + Payload(100) + "UserPartitionEndV1")
                                  << QStringList{"ExceptionWrong File Header: UserPartitionBeginV0"} << zeros
                                  << qint64(0) << false << QList<int>();
    // The stream has 20 + 4990 + 18 = 5028 bytes.
    const QByteArray noTrailer = "UserPartitionBeginV1" + Payload(4990) + quirkyEnd;
    const QStringList noTrailerMessages{"Receive File Header...", "Start reading data...",
                                        "Wrong File End: " + quirkyEndQuoted};
    QTest::newRow("no trailer") << noTrailer << noTrailerMessages << quirkyEndQuoted << qint64(5028) << true
                                << QList<int>();
    // The pause leaves 10 of the last 18 bytes in one read and 8 in the next, so the end buffer
    // has to be put together from both.
    QTest::newRow("no trailer, end over two reads")
        << noTrailer << noTrailerMessages << quirkyEndQuoted << qint64(5028) << true << QList<int>{5028 - 8};
    // No byte arrives, so the recycled file is empty and equals the empty stream.
    QTest::newRow("closed at once") << QByteArray() << QStringList{"Wrong File End: " + zeros} << zeros
                                    << qint64(0) << true << QList<int>();
    // The 8 bytes stand at the right end of the 18-byte buffer behind 10 zero bytes, while the
    // message about the wrong end still shows zeros only.
    QTest::newRow("shorter than a trailer")
        << QByteArray("UserPart") << QStringList{"Wrong File End: " + zeros}
        << QString(u'\'' + Zeros(10) + QStringLiteral("UserPart'")) << qint64(8) << true << QList<int>();
}

void tst_workers::failedSave()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, firstMessages);
    QFETCH(QString, lastBuffer);
    QFETCH(qint64, total);
    QFETCH(bool, wholeStreamKept);
    QFETCH(QList<int>, pauses);
    QVERIFY(TestFiles::writeFile(imagePath(), OldImage));
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, stream, pauses));
    connection.peer.close();
    QVERIFY(connection.finished(worker));

    const RecordingHost& host = *connection.host;
    // Whatever went wrong, the same three lines follow: where the file went, the end buffer and
    // the count.
    const QStringList disposal{"File moved to Recycle Bin: '" + partPath() + "'",
                               "Last buffer content: " + lastBuffer,
                               "Total Bytes received: " + QString::number(total)};
    QCOMPARE(host.messages, firstMessages + disposal);
    QCOMPARE(*host.result, false);
    // The failed save must leave the earlier image as it was, with only the .part file moved away.
    QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), OldImage);
    QCOMPARE(imageFolder(), QStringList{"image.hpi"});
    QCOMPARE(recycleBin(), QStringList{"image.hpi.part"});
    const QByteArray recycled = TestFiles::readFile(
        root_->filePath(QStringLiteral("home/share/Trash/files/image.hpi.part")), TestFiles::Unreadable);
    // After a wrong header the file's length depends on how much the first reads brought, so it is
    // only required to hold the header and to be a beginning of the stream.
    if (wholeStreamKept)
        QCOMPARE(recycled, stream);
    else
        QVERIFY(recycled.size() >= PartitionStream::HeaderSize && stream.startsWith(recycled));
    QVERIFY(host.progress.last().done == total);
    QCOMPARE(host.misuse, QStringList());
}

// A program that deletes instead of recycling says so: the recycle bin's line would not be true.
void tst_workers::failedSaveDeletedWhereDisposalDeletes()
{
    // The setting holds for the whole process. The guard sets it back even when a check ends the
    // test early, so later tests recycle again.
    SetDisposal(Disposal::Delete);
    const auto trashAgain = qScopeGuard([] { SetDisposal(Disposal::Trash); });
    QVERIFY(TestFiles::writeFile(imagePath(), OldImage));
    // A right header but no trailer: 320 bytes that end as a failed save.
    const QByteArray stream = "UserPartitionBeginV1" + Payload(300);
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, stream));
    connection.peer.close();
    QVERIFY(connection.finished(worker));

    const QStringList& messages = connection.host->messages;
    QVERIFY(messages.size() > 3);
    // Only the last three lines are compared, as the lines before them are covered by failedSave.
    QCOMPARE(messages.mid(messages.size() - 3),
             QStringList({"File deleted: '" + partPath() + "'",
                          "Last buffer content: " + StreamText::QuoteBytes(stream.right(18)),
                          "Total Bytes received: " + QString::number(stream.size())}));
    QCOMPARE(*connection.host->result, false);
    QCOMPARE(imageFolder(), QStringList{"image.hpi"});
    QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), OldImage);
    QCOMPARE(recycleBin(), QStringList());
}

void tst_workers::failedSaveWithoutRecycleBin_data()
{
    // With an earlier .err file in place the rename has no free name to go to.
    QTest::addColumn<bool>("earlierErrorFile");
    QTest::newRow("renamed") << false;
    QTest::newRow("earlier .err file kept") << true;
}

void tst_workers::failedSaveWithoutRecycleBin()
{
    QFETCH(bool, earlierErrorFile);
    // A recycle bin on another file system cannot take the file: moving it there would be a copy.
    QTemporaryDir otherDisk(QStringLiteral("/dev/shm/tst_workers-XXXXXX"));
    // The test needs two file systems. Where /dev/shm is missing or is the one that holds the
    // images, the bin could take the file and nothing would be shown.
    if (!otherDisk.isValid() || QStorageInfo(otherDisk.path()) == QStorageInfo(root_->path()))
        QSKIP("needs a second file system at /dev/shm");
    useRecycleBinIn(otherDisk.filePath(QStringLiteral("share")));
    const QString errorPath = partPath() + QStringLiteral(".err");
    if (earlierErrorFile)
        QVERIFY(TestFiles::writeFile(errorPath, "earlier failure"));
    const QByteArray stream = "UserPartitionBeginV1" + Payload(300);
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, stream));
    connection.peer.close();
    QVERIFY(connection.finished(worker));

    const QStringList& messages = connection.host->messages;
    QVERIFY(messages.size() > 3);
    // Two of the last three lines are taken; the total after them is left out. The rename is
    // announced in both rows, whether or not it succeeds.
    QCOMPARE(messages.mid(messages.size() - 3, 2),
             QStringList({"Renaming file to : '" + errorPath + "'",
                          "Last buffer content: " + StreamText::QuoteBytes(stream.right(18))}));
    QCOMPARE(*connection.host->result, false);
    // The earlier .err file is not overwritten, so the new stream stays under its .part name and
    // neither is lost.
    if (earlierErrorFile) {
        QCOMPARE(TestFiles::readFile(errorPath, TestFiles::Unreadable), QByteArray("earlier failure"));
        QCOMPARE(TestFiles::readFile(partPath(), TestFiles::Unreadable), stream);
    } else {
        // The rename moved the whole stream, so nothing is left under the .part name.
        QCOMPARE(TestFiles::readFile(errorPath, TestFiles::Unreadable), stream);
        QVERIFY(!QFile::exists(partPath()));
    }
}

void tst_workers::saveIntoMissingFolder()
{
    // The parent folder is not created, so the .part file cannot be opened.
    const QString destination = root_->filePath(QStringLiteral("missing/image.hpi"));
    const QString part = destination + QStringLiteral(".part");
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, destination);
    // The device never answers; the worker has to end by itself when it cannot write.
    QVERIFY(connection.finished(worker));

    // The disposal lines appear even though no file was ever made, with an untouched end buffer
    // and a count of 0.
    QCOMPARE(connection.host->messages,
             QStringList({"Can't write file " + part, "Reason: " + SystemText(ENOENT),
                          "Renaming file to : '" + part + ".err'", "Last buffer content: '" + Zeros(18) + "'",
                          "Total Bytes received: 0"}));
    QCOMPARE(*connection.host->result, false);
    // Once the connection has ended the peer has taken all there was, so the comparison after it
    // is final. It shows that the request went out despite the missing file.
    QVERIFY(QTest::qWaitFor([&] { return connection.peer.ended(); }, EndTimeoutMs));
    QCOMPARE(connection.peer.received(), SaveRequestBytes);
}

// The disk fills up in the middle of the stream: the count and the messages tell what the file holds,
// and the image saved before stays.
void tst_workers::saveOntoAFullDisk()
{
    const QString folder = root_->filePath(QStringLiteral("small"));
    const QString image = folder + QStringLiteral("/image.hpi");
    const QString part = image + QStringLiteral(".part");
    // The stream has 200038 bytes, about three times what the small disk holds, so the write fails
    // in the middle.
    const QByteArray stream = Stream(Payload(200000));
    QStringList messages;
    {
        // Declared before the connection and therefore destroyed after it, when the socket is
        // gone. The block ends the limit before cleanup runs.
        SmallDisk disk(folder);
        // Written after the disk is set up, because a mount would hide a file put there before.
        QVERIFY(TestFiles::writeFile(image, OldImage));
        Connection connection;
        QVERIFY(connection.open());
        const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, image);
        QVERIFY(ServeSave(connection, stream));
        connection.peer.close();
        QVERIFY(connection.finished(worker));
        QCOMPARE(*connection.host->result, false);
        messages = connection.host->messages;
        // The lines before the failure are not checked, so the later ones are found by their
        // distance from this one.
        const int cantWrite = int(messages.indexOf("Can't write file " + part));
        QVERIFY2(cantWrite >= 0, qPrintable(messages.join('\n')));
        QCOMPARE(messages.value(cantWrite + 1), "Reason: " + SystemText(disk.fullCode()));
        // The end of the stream was never looked for in a file that could not take it.
        QVERIFY(!messages.contains(QStringLiteral("Receive File End(2)")));
        QVERIFY(!messages.contains(QStringLiteral("Receive File End")));
        // Nothing can be written to the full tmpfs, its trash record included: the rename applies.
        const QString kept = disk.mounted()
                                 ? part + QStringLiteral(".err")
                                 : root_->filePath(QStringLiteral("home/share/Trash/files/image.hpi.part"));
        const QString disposal = disk.mounted() ? "Renaming file to : '" + kept + "'"
                                                : "File moved to Recycle Bin: '" + part + "'";
        QCOMPARE(messages.value(cantWrite + 2), disposal);
        // What was kept must be a true beginning of the stream: neither empty nor whole, and
        // without a gap.
        const QByteArray written = TestFiles::readFile(kept, TestFiles::Unreadable);
        QVERIFY(written.size() > 0 && written.size() < stream.size());
        QVERIFY(stream.startsWith(written));
        // The count tells what the file holds, not what came over the network.
        QCOMPARE(messages.constLast(), "Total Bytes received: " + QString::number(written.size()));
        QCOMPARE(TestFiles::readFile(image, TestFiles::Unreadable), OldImage);
    }
}

void tst_workers::flushedBeforeTheRename_data()
{
    // Names the step that fails and the number of steps attempted, the failing one included: a
    // failed rename is the second step, so the folder is not flushed after it.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("stepsTaken");
    QTest::newRow("every step succeeds") << QString() << 3;
    QTest::newRow("the file cannot be flushed") << "flush file" << 1;
    QTest::newRow("the rename fails") << "rename" << 2;
    QTest::newRow("the folder cannot be flushed after the rename") << "flush folder" << 3;
}

void tst_workers::flushedBeforeTheRename()
{
    QFETCH(QString, failing);
    QFETCH(int, stepsTaken);
    QVERIFY(TestFiles::writeFile(imagePath(), OldImage));
    const QByteArray stream = Stream(Payload(5000));
    Connection connection;
    RecordingDisk disk;
    disk.failing = failing;
    // The plain pointer to the host stays valid, since the disk is declared after the connection
    // and goes first.
    disk.endReported = [host = connection.host.get()] { return host->result.has_value(); };
    QVERIFY(connection.open());
    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, stream));
    connection.peer.close();
    QVERIFY(connection.finished(worker));

    // The order protects the image against a loss of power. The file's content has to be on the
    // disk before the name points to it, and flushing the folder makes the new name itself
    // lasting.
    const QStringList allSteps{"flush file " + partPath(), "rename " + partPath() + " -> " + imagePath(),
                               "flush folder " + root_->filePath("images")};
    // A failing step ends the sequence, so the recorded steps are the first ones of the full list.
    QCOMPARE(disk.steps, allSteps.mid(0, stepsTaken));
    const QStringList received{"Receive File Header...", "Start reading data...", "Receive File End"};
    // With no failing step the messages are those of an ordinary good save.
    if (failing.isEmpty()) {
        QCOMPARE(connection.host->messages, received + QStringList{"Total Bytes received: 5038"});
        QCOMPARE(*connection.host->result, true);
        QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), stream);
        return;
    }
    if (failing == QStringLiteral("flush folder")) {
        // The whole new image has the name, but the save does not claim that it will keep it.
        const QStringList unconfirmed{"Can't write file " + imagePath(), "Reason: " + SystemText(EIO),
                                      "Total Bytes received: 5038"};
        QCOMPARE(connection.host->messages, received + unconfirmed);
        QCOMPARE(*connection.host->result, false);
        QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), stream);
        return;
    }
    // The stream itself was complete, so its end is the proper trailer and the count is full, but
    // the image's name was not taken over and the .part file is disposed of.
    const QStringList failed{"Can't write file " + imagePath(), "Reason: " + SystemText(EIO),
                             "File moved to Recycle Bin: '" + partPath() + "'",
                             "Last buffer content: 'UserPartitionEndV1'", "Total Bytes received: 5038"};
    QCOMPARE(connection.host->messages, received + failed);
    QCOMPARE(*connection.host->result, false);
    QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), OldImage);
}

void tst_workers::silentDevice()
{
    // Sends all of the stream, then keeps the connection open: only the silence ends the save.
    TestHooks::SetWaitDivisor(ShortWaitDivisor);
    const QByteArray stream = Stream(Payload(5000));
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    // The peer is not closed after this, in contrast to the other saves.
    QVERIFY(ServeSave(connection, stream));
    QVERIFY(connection.finished(worker));

    // The whole stream with its trailer arrived, yet it counts as failed, because the device did
    // not end the connection. The file is recycled like any other partial save.
    QCOMPARE(connection.host->messages,
             QStringList({"Receive File Header...", "Start reading data...", "Timeout",
                          "File moved to Recycle Bin: '" + partPath() + "'",
                          "Last buffer content: 'UserPartitionEndV1'", "Total Bytes received: 5038"}));
    QCOMPARE(*connection.host->result, false);
    // There was no earlier image here, so the folder must be empty.
    QCOMPARE(imageFolder(), QStringList());
}

void tst_workers::cancelledSave()
{
    // 20 + 100 = 120 bytes, the count in the last message.
    const QByteArray started = "UserPartitionBeginV1" + Payload(100);
    QVERIFY(TestFiles::writeFile(imagePath(), OldImage));
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, started));
    // Without this wait the cancel could come before all bytes were taken, and the count and end
    // buffer would vary from run to run.
    QVERIFY(QTest::qWaitFor([&] { return connection.host->lastDone() == started.size(); }, EndTimeoutMs));
    connection.cancel(worker);
    QVERIFY(connection.finished(worker));

    // A cancel logs neither a time-out nor a wrong end; only the disposal, the end buffer and the
    // count follow.
    QCOMPARE(connection.host->messages,
             QStringList({"Receive File Header...", "Start reading data...",
                          "File moved to Recycle Bin: '" + partPath() + "'",
                          "Last buffer content: " + StreamText::QuoteBytes(started.right(18)),
                          "Total Bytes received: 120"}));
    QCOMPARE(*connection.host->result, false);
    QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), OldImage);
}

void tst_workers::windowClosedDuringSave()
{
    QVERIFY(TestFiles::writeFile(imagePath(), OldImage));
    Connection connection;
    QVERIFY(connection.open());
    const auto worker = connection.start<MvHalvorUpload>(PartitionStream::SaveRemotePath, imagePath());
    QVERIFY(ServeSave(connection, "UserPartitionBeginV1" + Payload(100)));
    // After two messages the header has been accepted and the worker is reading data, so the
    // window goes away in the middle of a transfer.
    QVERIFY(QTest::qWaitFor([&] { return connection.host->messages.size() == 2; }, EndTimeoutMs));

    // The window's destruction: cancel, detach the workers' link, and the window is gone.
    connection.cancel(worker);
    // The link has to be detached while the host still exists; a report delivered after the next
    // line would otherwise reach a destroyed object.
    connection.link->detach();
    connection.host.reset();

    QVERIFY(MvHalvorWorker::WaitForAll(EndTimeoutMs));
    // finished() cannot be used here, as it reads the host that is gone. Once the worker has
    // ended, this wait lets it delete itself.
    QVERIFY(QTest::qWaitFor([&] { return worker.isNull(); }, EndTimeoutMs));
    QCOMPARE(TestFiles::readFile(imagePath(), TestFiles::Unreadable), OldImage);
    QCOMPARE(imageFolder(), QStringList{"image.hpi"});
    // The disposal does not depend on the window: the .part file is recycled and the old image
    // stays although nobody is told.
    QCOMPARE(recycleBin(), QStringList{"image.hpi.part"});
}

void tst_workers::goodRestore_data()
{
    // The sizes lie around the edges of 4096-byte blocks: one byte more than a block, none at all,
    // and exactly three blocks, where no short last block marks the end.
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("4097 bytes") << Payload(4097);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("multiple of 4096") << Payload(3 * 4096);
    // The markers are part of the image and must be sent like any other bytes.
    QTest::newRow("partition stream") << Stream(Payload(5000));
    QTest::newRow("some MiB") << Payload(3 * 1024 * 1024 + 5);
}

void tst_workers::goodRestore()
{
    QFETCH(QByteArray, image);
    QVERIFY(TestFiles::writeFile(imagePath(), image));
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorDownload>(imagePath(), PartitionStream::RestoreRemotePath);
    QVERIFY(connection.finished(worker));

    QCOMPARE(connection.host->messages, QStringList({"Writing Header...", "Start writing data...", "Ready"}));
    QCOMPARE(*connection.host->result, true);
    // The worker may be done while bytes are still on their way, so the received data is final
    // only after the peer has seen the end.
    QVERIFY(QTest::qWaitFor([&] { return connection.peer.ended(); }, EndTimeoutMs));
    QCOMPARE(connection.peer.received(), RestoreRequestBytes + image);
    // The device takes the close as the end of the data, so a complete restore has to end in order
    // and not with a reset.
    QVERIFY(!connection.peer.resetSeen());
    QVERIFY(connection.host->progress.last() == (Progress{image.size(), image.size()}));
    QCOMPARE(connection.host->misuse, QStringList());
}

void tst_workers::unreadableRestore()
{
    const QString missing = root_->filePath(QStringLiteral("images/missing.hpi"));
    Connection connection;
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorDownload>(missing, PartitionStream::RestoreRemotePath);
    QVERIFY(connection.finished(worker));

    // The header line is logged even though the file could not be read; the line about writing
    // data and "Ready" must not appear.
    QCOMPARE(connection.host->messages, QStringList({"Can't read file " + missing, "Writing Header..."}));
    QCOMPARE(*connection.host->result, false);
    QVERIFY(QTest::qWaitFor([&] { return connection.peer.ended(); }, EndTimeoutMs));
    // Not even the request may go out, so the device never starts to write a partition.
    QCOMPARE(connection.peer.received(), QByteArray());
    // With no file there is no size, and the total is reported as -1.
    QVERIFY(connection.host->progress.last() == (Progress{0, -1}));
}

void tst_workers::stalledRestore_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("messages");
    // Larger than 2 GiB, and sparse: only its size is read before the cancel.
    QTest::newRow("cancelled") << qint64(2) * 1024 * 1024 * 1024 + 5 << true
                               << QStringList{"Writing Header...", "Start writing data..."};
    // At 64 MiB the file is far larger than the 4096 bytes the peer takes and what the socket
    // buffers hold, so a write has to block.
    QTest::newRow("write time-out") << qint64(64) * 1024 * 1024 << false
                                    << QStringList{"Writing Header...", "Start writing data...", "Timeout"};
}

void tst_workers::stalledRestore()
{
    QFETCH(qint64, fileSize);
    QFETCH(bool, cancel);
    QFETCH(QStringList, messages);
    // The cancelled row keeps the 60 s time-out. Its end within 10 s therefore shows that the
    // cancel woke the worker and not the time-out.
    if (!cancel)
        TestHooks::SetWaitDivisor(ShortWaitDivisor);
    QFile image(imagePath());
    // Resizing sets the length without writing data, so even the large image is made at once.
    QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(fileSize));
    image.close();
    Connection connection(LoopbackPeer::Reading::Stalls);
    QVERIFY(connection.open());

    const auto worker = connection.start<MvHalvorDownload>(imagePath(), PartitionStream::RestoreRemotePath);
    if (cancel) {
        // The second message shows that the worker has reached the data, where it will block or is
        // blocked already.
        QVERIFY(QTest::qWaitFor([&] { return connection.host->messages.size() == 2; }, EndTimeoutMs));
        connection.cancel(worker);
    }
    QVERIFY(connection.finished(worker));

    QCOMPARE(connection.host->messages, messages);
    QCOMPARE(*connection.host->result, false);
    // In the first row this is 2147483653, which does not fit into a signed 32-bit number, so a
    // size cut down on its way would show.
    QCOMPARE(connection.host->progress.last().total, fileSize);
    QVERIFY(connection.host->progress.last().done < fileSize);
    // Not every byte sent: an orderly close would mark the end of the data.
    QVERIFY(QTest::qWaitFor([&] { return connection.peer.resetSeen(); }, EndTimeoutMs));
}

QTEST_MAIN(tst_workers)
#include "tst_workers.moc"
