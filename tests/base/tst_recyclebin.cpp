// The recycle bin: an item lands in a real trash, or stays where it was and the move counts as failed.

#include "base/RecycleBin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestRecycleBin : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(work_.isValid());
        QDir::setCurrent(work_.path());
        const QString source = work_.filePath(QStringLiteral("unit1.hpi.part"));
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("partial image");
    }

    void itemLandsInTheTrash()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(work_.filePath(QStringLiteral("home-data"))));
        const QString source = work_.filePath(QStringLiteral("unit1.hpi.part"));
        if (!MoveToRecycleBin(source))
            QSKIP("this machine offers no trash for the test folder");
        QVERIFY(!QFile::exists(source));
        QVERIFY(!QFileInfo::exists(work_.filePath(QStringLiteral("files"))));
    }

    // A trash that cannot be set up (its folder would lie below a plain file) must not swallow the item.
    void noTrashLeavesTheItemInPlace()
    {
        QFile blocker(work_.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/data")));
        const QString source = work_.filePath(QStringLiteral("unit1.hpi.part"));
        const bool moved = MoveToRecycleBin(source);
        // Never dumped beside the current folder, whatever happened.
        QVERIFY(!QFileInfo::exists(work_.filePath(QStringLiteral("files"))));
        QVERIFY(!QFileInfo::exists(work_.filePath(QStringLiteral("info"))));
        if (moved)
            QSKIP("the test folder has a trash of its own file system");
        QVERIFY(QFile::exists(source));
    }

    // On a full disk the trash takes the item but its record stays empty: without the record the
    // desktop can neither show nor restore it, so the move does not count and the item stays.
    void moveWithoutItsRecordIsTakenBack()
    {
        const QString small = work_.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small}) !=
            0)
            QSKIP("mounting a small tmpfs is not permitted here");
        const QString item = small + QStringLiteral("/unit1.hpi.part");
        QFile file(item);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Filled up to the last byte.
        while (file.write(QByteArray(4096, 'x')) > 0) {
        }
        file.close();
        const bool moved = MoveToRecycleBin(item);
        const bool stillThere = QFile::exists(item);
        QProcess::execute(QStringLiteral("umount"), {small});
        QVERIFY(!moved);
        QVERIFY(stillThere);
    }

    void cleanup()
    {
        QDir::setCurrent(QDir::tempPath());
        qunsetenv("XDG_DATA_HOME");
    }

private:
    QTemporaryDir work_;
};

QTEST_GUILESS_MAIN(TestRecycleBin)
#include "tst_recyclebin.moc"
