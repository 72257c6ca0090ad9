// halvorctl's answers to the session's questions: by the question's id and the command line's options
// alone, whatever a question's caption and text say.

#include "ConsolePrompts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

// QTest columns store their values by meta type, so both types are declared here, at global scope,
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(ConsolePrompts::Run)
Q_DECLARE_METATYPE(Question)

namespace {

// What a question was answered: a text, Yes, No, or nothing (cancelled or refused).
const QString Yes = QStringLiteral("<yes>");
// The angle brackets keep these markers apart from real answers such as "Restore" or an address,
// which share the same column.
const QString No = QStringLiteral("<no>");
const QString Nothing = QStringLiteral("<nothing>");
// Stands for the absolute path of the run's image.
const QString TheImage = QStringLiteral("<image>");

// What changes between the times one row's question is asked; the id, the run and the options stay
// fixed.
struct Wording {
    QString caption;
    QString text;
};

// The same question in other words: none, random ones, and the words of other questions, among them
// the ones halvorctl used to look for.
QList<Wording> Wordings()
{
    // A fresh UUID gives a wording that no code can have been written to recognise.
    const QString random = QUuid::createUuid().toString();
    return {
        {QString(), QString()},
        {random, random + QStringLiteral("\n\nContinue?")},
        {QStringLiteral("Warning"), random + QStringLiteral("\n\nWrite it anyway?")},
        {QStringLiteral("Warning"),
         QStringLiteral("x.hpi\nhas no partition header or trailer: it is not a saved "
                        "partition image.\n\nWrite it to the device anyway?")},
        {QStringLiteral("Start Restore"),
         QStringLiteral("Enter 'Restore' to start overwriting the harddisk data!")},
        {QStringLiteral("Connect"), QStringLiteral("Insert IP address and port (e.g. 192.168.1.1:7321).")}};
}

// Separates questions answered with a text from those answered yes or no. Ask sends an id that is
// neither a file question nor listed here to confirm(), so a new text question has to be added
// here.
bool IsTextQuestion(Question question)
{
    return question == Question::ConnectAddress || question == Question::RestoreTypedWord;
}

// Calls the prompt method that fits the question's kind and folds the results, an optional text or
// a bool, into one string for the table. The wording goes along on each path, file dialogs
// included, so that it has a chance to influence the answer.
QString Ask(ConsolePrompts& prompts, Question question, const Wording& wording)
{
    const Prompts::FileDialog dialog{wording.text, QStringLiteral("hpi")};
    std::optional<QString> text;
    switch (question) {
    case Question::SaveImageFile:
        text = prompts.saveFile(question, dialog);
        break;
    case Question::RestoreImageFile:
        text = prompts.openFile(question, dialog);
        break;
    default:
        if (!IsTextQuestion(question))
            return prompts.confirm(question, wording.caption, wording.text, Prompts::Icon::Warning,
                                   Prompts::Button::Yes)
                       ? Yes
                       : No;
        text = prompts.inputQuery(question, wording.caption, wording.text, QString());
    }
    // No value becomes the marker, while an empty text would stay empty and so show up as a
    // different answer.
    return text.value_or(Nothing);
}

} // namespace

// Checks one rule from two sides: answersByIdAlone asks the questions and compares the answers,
// while noWordingMatchedInTools searches the tools' sources for the questions' words.
class TestConsolePrompts : public QObject {
    Q_OBJECT
private slots:
    void answersByIdAlone_data();
    void answersByIdAlone();
    void noWordingMatchedInTools_data();
    void noWordingMatchedInTools();
};

// Each row names a run, its options and a question id, with the one answer expected under all
// wordings. Besides the questions that belong to a run, the table asks those of other runs, which
// have to be turned down even when --yes or the word is given.
void TestConsolePrompts::answersByIdAlone_data()
{
    using Run = ConsolePrompts::Run;
    QTest::addColumn<Run>("run");
    // --yes, --not-an-image-ok, --ignore-checksum, or the word of --confirm
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<Question>("question");
    QTest::addColumn<QString>("answer");

    const QStringList none;
    const QStringList yes{"--yes"};
    const QStringList word{"Restore"};
    // The word of --confirm has to be the first entry, because the test takes it from position 0;
    // options may follow it.
    const QStringList wordAndUnmarked{"Restore", "--not-an-image-ok"};
    const QStringList wordAndRefuted{"Restore", "--ignore-checksum"};
    // The expected address repeats the one answersByIdAlone puts into the options, so the two have
    // to change together.
    QTest::newRow("connect: the address") << Run::List << none << Question::ConnectAddress << "127.0.0.1:21";
    QTest::newRow("save: the image") << Run::Save << none << Question::SaveImageFile << TheImage;
    QTest::newRow("save: not confirmed") << Run::Save << none << Question::SaveStreamConfirm << No;
    QTest::newRow("save: stream, --yes") << Run::Save << yes << Question::SaveStreamConfirm << Yes;
    QTest::newRow("save: ftp, --yes") << Run::Save << yes << Question::SaveFtpConfirm << Yes;
    // --yes does not widen what a save may do: a request for an image to read gets no file, and a
    // restore's warning gets No.
    QTest::newRow("save: no image to read") << Run::Save << yes << Question::RestoreImageFile << Nothing;
    QTest::newRow("save: a restore's warning") << Run::Save << yes << Question::RestoreStreamConfirm << No;
    QTest::newRow("save: the typed word") << Run::Save << yes << Question::RestoreTypedWord << Nothing;
    QTest::newRow("list: a save's question") << Run::List << yes << Question::SaveFtpConfirm << No;
    QTest::newRow("restore: the image") << Run::Restore << word << Question::RestoreImageFile << TheImage;
    QTest::newRow("restore: no image to write") << Run::Restore << word << Question::SaveImageFile << Nothing;
    QTest::newRow("restore: stream warning, word")
        << Run::Restore << word << Question::RestoreStreamConfirm << Yes;
    QTest::newRow("restore: ftp warning, word") << Run::Restore << word << Question::RestoreFtpConfirm << Yes;
    // --yes is enough for a restore's warnings, but it supplies no text, so the typed word below
    // stays unanswered without --confirm.
    QTest::newRow("restore: warning, --yes") << Run::Restore << yes << Question::RestoreStreamConfirm << Yes;
    QTest::newRow("restore: warning, nothing") << Run::Restore << none << Question::RestoreFtpConfirm << No;
    QTest::newRow("restore: typed word") << Run::Restore << word << Question::RestoreTypedWord << "Restore";
    QTest::newRow("restore: no typed word") << Run::Restore << yes << Question::RestoreTypedWord << Nothing;
    // The word answers the restore's warning, never the question of a file without partition markers.
    QTest::newRow("restore: unmarked, word") << Run::Restore << word << Question::RestoreUnmarkedImage << No;
    // Accepting an unmarked file takes an option of its own, so neither the word nor --yes is
    // enough.
    QTest::newRow("restore: unmarked, --yes") << Run::Restore << yes << Question::RestoreUnmarkedImage << No;
    QTest::newRow("restore: unmarked, allowed")
        << Run::Restore << wordAndUnmarked << Question::RestoreUnmarkedImage << Yes;
    QTest::newRow("restore: refuted image, word")
        << Run::Restore << word << Question::RestoreChecksumMismatch << No;
    // The same holds for a checksum mismatch: --yes, which answers the ordinary warnings, is
    // refused here, and --ignore-checksum is needed.
    QTest::newRow("restore: refuted image, --yes")
        << Run::Restore << yes << Question::RestoreChecksumMismatch << No;
    QTest::newRow("restore: refuted image, allowed")
        << Run::Restore << wordAndRefuted << Question::RestoreChecksumMismatch << Yes;
    QTest::newRow("save: a refuted image") << Run::Save << yes << Question::RestoreChecksumMismatch << No;
    QTest::newRow("restore: a save's question") << Run::Restore << word << Question::SaveStreamConfirm << No;
}

// Fills the options by hand from the row, then asks the same question once per wording. What
// differs from the expected answer can then come from the wording alone.
void TestConsolePrompts::answersByIdAlone()
{
    QFETCH(ConsolePrompts::Run, run);
    QFETCH(QStringList, given);
    QFETCH(Question, question);
    QFETCH(QString, answer);
    QTemporaryDir dir;
    DeviceRunOptions options;
    options.address = QStringLiteral("127.0.0.1:21");
    options.yes = given.contains(QStringLiteral("--yes"));
    options.notAnImageOk = given.contains(QStringLiteral("--not-an-image-ok"));
    options.ignoreChecksum = given.contains(QStringLiteral("--ignore-checksum"));
    // A leading dash marks an option, not the word: {"--yes"} leaves confirm empty and {"Restore",
    // "--ignore-checksum"} sets it to "Restore". For an empty list value(0) is an empty string, so
    // confirm is empty too.
    options.confirm = given.value(0).startsWith(QLatin1Char('-')) ? QString() : given.value(0);
    // A restore reads an image that exists; a save writes one that does not yet.
    options.image = dir.filePath(QStringLiteral("unit1.hpi"));
    // An empty file will do, since the prompts are asked for a path and nothing restores the
    // image.
    if (run == ConsolePrompts::Run::Restore) {
        QFile image(options.image);
        QVERIFY(image.open(QIODevice::WriteOnly));
    }
    // The temporary folder is not known when the table is built, so the marker is replaced with
    // the real path here.
    const QString expected = answer == TheImage ? QDir(dir.path()).absoluteFilePath("unit1.hpi") : answer;

    for (const Wording& wording : Wordings()) {
        // A new object per wording keeps the reason in declined() from carrying over to the next
        // question.
        ConsolePrompts prompts(options, run);
        const QString asked = Ask(prompts, question, wording);
        QVERIFY2(asked == expected,
                 qPrintable(QStringLiteral("worded \"%1\": %2").arg(wording.caption, asked)));
        // A question not answered says why; one answered leaves the run going.
        QCOMPARE(prompts.declined().isEmpty(), expected != No && expected != Nothing);
    }
}

// Each row is a text that must not occur in the tools. Entries with quotes of their own, such as
// "Connect", match a complete string literal and so leave identifiers like ConnectAddress alone.
// The misspelled results have to stay as they are, because a corrected spelling would search for
// something else.
void TestConsolePrompts::noWordingMatchedInTools_data()
{
    QTest::addColumn<QString>("wording");
    // The session's results and the words of its questions, as its handlers write them.
    for (const char* text :
         {"Backup successfull", "Backup error", "Restore successfull", "Restore error",
          "successfully transfered", "\"Warning\"", "\"Information\"", "\"Connect\"", "\"Start Restore\"",
          "Insert IP address", "Enter 'Restore'", "Read the user partition", "Read image data",
          "This action destroys", "it is not a saved partition image", "Write it to the device anyway"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

// Reads each .cpp and .h file below the tools folder as plain text, so a forbidden wording counts
// in a comment as well. The first file that holds it ends the row and is named in the failure.
void TestConsolePrompts::noWordingMatchedInTools()
{
    QFETCH(QString, wording);
    QDirIterator files(QStringLiteral(HALVOR_TOOLS_DIR), {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!QString::fromUtf8(file.readAll()).contains(wording), qPrintable(file.fileName()));
        ++read;
    }
    // A wrong or empty folder would skip the loop and pass without this count.
    QVERIFY(read > 0);
}

QTEST_GUILESS_MAIN(TestConsolePrompts)
#include "tst_consoleprompts.moc"
