// What a plant looks at after the nights of a fleet: each device's state, the hooks that ran, the metrics
// file, the folder's page, retention after the run, and a restore of each device's own image by date.

#include "FleetSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A hook that appends what it was told to a file, a line a call.
bool writeRecordingHook(const QString& path, const QString& record, int exitStatus)
{
    const QByteArray script = "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$HALVOR_EVENT\" \"$HALVOR_DEVICE\" "
                              "\"$HALVOR_RESULT\" \"$HALVOR_STALE\" \"$HALVOR_IMAGE\" >>'" +
                              QFile::encodeName(record) + "'\nexit " + QByteArray::number(exitStatus) + "\n";
    return TestFiles::writeFile(path, script) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList lines(const QString& path)
{
    QStringList list = QString::fromUtf8(TestFiles::readFile(path)).split('\n', Qt::SkipEmptyParts);
    list.sort();
    return list;
}

QJsonObject stateOf(const QString& folder, const QString& name)
{
    return QJsonDocument::fromJson(TestFiles::readFile(QDir(folder).filePath(name + ".state.json"))).object();
}

} // namespace

class TestFleetWatch : public QObject {
    Q_OBJECT

private slots:
    void nightsStateHooksMetricsPageRetentionAndRestore();
};

void TestFleetWatch::nightsStateHooksMetricsPageRetentionAndRestore()
{
    QTemporaryDir work;
    const QString out = work.filePath("images");
    const QStringList streamOptions{"--payload-size", "5000", "--seed", "3"};
    LoopbackSim good(2, QStringList{"stream"} + streamOptions);
    QVERIFY(good.ok());
    const QString devices = work.filePath("devices.txt");
    // Port 1 of 127.0.0.3: nothing listens there, the connection is refused.
    QVERIFY(TestFiles::writeFile(devices, good.address().toLatin1() + " good\n127.0.0.3:1 bad\n"));
    const QString hook = work.filePath("hook.sh");
    const QString record = work.filePath("calls.txt");
    QVERIFY(writeRecordingHook(hook, record, 0));
    const QString metrics = work.filePath("halvor.prom");
    const QString report = work.filePath("report.json");

    const QStringList alarms{"--on-failure",  hook, "--on-change", hook,   "--on-done", hook,
                             "--stale-after", "24", "--metrics",   metrics};
    const CtlRun first = runCtl(QStringList{"fleet", "save", "--devices", devices, "--out", out, "--retries",
                                            "0", "--report", report} +
                                alarms);
    QCOMPARE(first.exitCode, 1);
    const QHash<QString, QJsonObject> entries = readReport(report);
    const QString image = entries.value("good").value("image").toString();
    QVERIFY(QFileInfo(image).isFile());
    QCOMPARE(entries.value("bad").value("stale").toBool(), true);
    QCOMPARE(entries.value("good").value("stale").toBool(true), false);
    // Every hook with what it was told; a first image is a change; the device that never succeeded is stale.
    QCOMPARE(lines(record), (QStringList{"change|good|ok|0|" + image, "done|bad|failed|1|",
                                         "done|good|ok|0|" + image, "failure|bad|failed|1|"}));

    const QJsonObject goodState = stateOf(out, "good");
    QCOMPARE(goodState.value("last_result").toString(), QStringLiteral("ok"));
    QCOMPARE(goodState.value("newest_image").toString(), QFileInfo(image).fileName());
    QVERIFY(!goodState.value("last_success").isNull());
    const QJsonObject badState = stateOf(out, "bad");
    QCOMPARE(badState.value("last_result").toString(), QStringLiteral("failed"));
    QVERIFY(badState.value("last_success").isNull());
    QCOMPARE(badState.value("nights").toArray().size(), 1);

    const QString text = QString::fromUtf8(TestFiles::readFile(metrics));
    QVERIFY2(text.contains("halvor_device_up{device=\"good\"} 1\n"), qPrintable(text));
    QVERIFY2(text.contains("halvor_device_up{device=\"bad\"} 0\n"), qPrintable(text));
    QVERIFY2(text.contains("halvor_device_stale{device=\"bad\"} 1\n"), qPrintable(text));
    QVERIFY2(text.contains("halvor_run_devices{result=\"failed\"} 1\n"), qPrintable(text));
    // The page: the failing device first.
    const QByteArray page = TestFiles::readFile(QDir(out).filePath("index.html"));
    QVERIFY(page.indexOf(">bad<") >= 0 && page.indexOf(">good<") > page.indexOf(">bad<"));

    // A second night of the good device alone (within the same second it takes the name -2), keeping its
    // newest image only; a hook that fails is reported and fails nothing.
    QVERIFY(TestFiles::writeFile(devices, good.address().toLatin1() + " good\n"));
    QVERIFY(writeRecordingHook(hook, record, 3));
    const CtlRun second = runCtl({"fleet", "save", "--devices", devices, "--out", out, "--report", report,
                                  "--on-done", hook, "--keep-last", "1"});
    QCOMPARE(second.exitCode, 0);
    const QJsonObject entry = readReport(report).value("good");
    const QString newest = entry.value("image").toString();
    QVERIFY(newest != image);
    QVERIFY2(texts(entry.value("hooks")).join(' ').contains("status 3"), qPrintable(second.out + second.err));
    QCOMPARE(filesMatching(out, "good-.*\\.hpi"), QStringList{QFileInfo(newest).fileName()});
    QCOMPARE(filesMatching(out, "good-.*\\.hpi\\.sha256"),
             QStringList{QFileInfo(newest).fileName() + ".sha256"});
    QCOMPARE(stateOf(out, "good").value("nights").toArray().size(), 2);

    // Each device its own image by name, from the folder: the newest whole one.
    const QString received = work.filePath("received.bin");
    LoopbackSim target(4, {"stream", "--received", received});
    QVERIFY(target.ok());
    QVERIFY(TestFiles::writeFile(devices, target.address().toLatin1() + " good\n"));
    const CtlRun restore = runCtl({"fleet", "restore", "--devices", devices, "--from", out, "--as-of",
                                   "latest", "--confirm", "Restore", "--report", report});
    QCOMPARE(restore.exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(TestFiles::readFile(received) == TestFiles::readFile(newest), 5000);
    const QJsonObject restored = readReport(report).value("good");
    QCOMPARE(restored.value("image").toString(), newest);
    QCOMPARE(restored.value("sha256").toString().toLatin1(), sha256Hex(TestFiles::readFile(newest)));
}

QTEST_GUILESS_MAIN(TestFleetWatch)
#include "tst_fleetwatch.moc"
