/*
 * Checks the loader's small widgets, its prompts and its pictures one by one, without the main
 * window. Painting is judged by grabbing a widget into an image and reading single pixels, or by a
 * paint hook that records the rectangles it is handed. Sizes and texts come from pure functions
 * fed by data tables. Clock and dialogs need a running event loop, so those tests feed in a fake
 * time or answer modal dialogs from callbacks set up beforehand, and then wait or read what the
 * callbacks stored.
 */
#include "Loader/AboutDlg.h"
#include "Loader/CaptionBanner.h"
#include "Loader/DiskMeter.h"
#include "Loader/StatusClock.h"
#include "Loader/ToolIcons.h"
#include "Loader/WidgetPrompts.h"
#include "ModalDriver.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <functional>

namespace {

struct MeterParts {
    QRect used;
    QRect free;
    QRect whole;
    int paints = 0;
};

// The handler keeps a reference to parts, so parts must outlive every paint of the meter. Setting
// a handler also replaces the meter's own two-colour drawing, which is why that has a test of its
// own.
void RecordParts(DiskMeter& meter, MeterParts& parts)
{
    meter.OnPaint = [&parts](QPainter&, const QRect& used, const QRect& free, const QRect& whole) {
        // The old count is read while the new value is built, before the assignment overwrites it,
        // so paints goes on counting while the rectangles show the latest paint alone.
        parts = {used, free, whole, parts.paints + 1};
    };
}

QPixmap SolidPicture(QSize size, const QColor& colour)
{
    QPixmap picture(size);
    picture.fill(colour);
    return picture;
}

// Counts every pixel that is not fully transparent, so the half-transparent edges of an icon count
// too.
int OpaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    return count;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// its namesake, which then runs once per row, with fresh widgets each time.
class TestLoaderWidgets : public QObject {
    Q_OBJECT
private slots:
    void logoWidth_data();
    void logoWidth();
    void padCaption_data();
    void padCaption();
    void bannerStretchesTheLogoIntoItsPlace();
    void bannerIsSolidWhenActiveAndAGradientWhenNot();
    void bannerPaintHookReplacesLogoAndCaption();
    void meterSplitsAtThePercent_data();
    void meterSplitsAtThePercent();
    void meterRepaintsWhenItsPositionChanges();
    void meterWithoutHandlerShowsTwoColours();
    void aboutBoxShowsNoticeAndVersion();
    void aboutBoxOpensCentredOnItsParent();
    void statusBarShowsClockAndLockKeys();
    void saveDialogNeedsAnExistingFolder_data();
    void saveDialogNeedsAnExistingFolder();
    void pictures();
};

void TestLoaderWidgets::logoWidth_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("width");
    // The width follows the picture's proportions at a height of 18: 36 * 18 / 36 = 18, and for
    // the wide row 100 * 18 / 40 = 45.
    QTest::newRow("square") << QSize(36, 36) << 18;
    QTest::newRow("already 18 high") << QSize(64, 18) << 64;
    QTest::newRow("wide") << QSize(100, 40) << 45;
    // 10 * 18 / 7 is 25.7, and the fraction is dropped rather than rounded.
    QTest::newRow("truncated") << QSize(10, 7) << 25;
    // A height of 0 must give width 0 and not a division by zero.
    QTest::newRow("no picture") << QSize(0, 0) << 0;
}

void TestLoaderWidgets::logoWidth()
{
    QFETCH(QSize, picture);
    QFETCH(int, width);
    QCOMPARE(LogoWidthFor(picture), width);
}

void TestLoaderWidgets::padCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("logoWidth");
    QTest::addColumn<int>("blankWidth");
    QTest::addColumn<QString>("padded");

    const QString title = QStringLiteral("Norvane Remote Backup");
    const auto blanks = [](int count) { return QString(count, QLatin1Char(' ')); };
    // A logo of 45 pixels and blanks of 4 give 45 / 4 + 5 = 16, so 15 blanks.
    QTest::newRow("caption") << title << 45 << 4 << blanks(15) + title;
    // Padding a padded caption must change nothing, otherwise the text would creep to the right
    // with each call.
    QTest::newRow("already padded") << blanks(15) + title << 45 << 4 << blanks(15) + title;
    QTest::newRow("partly padded") << blanks(2) + title << 45 << 4 << blanks(15) + title;
    // Without a logo the place is 0 / 4 + 5 = 5, so 4 blanks are the least a caption gets.
    QTest::newRow("no logo") << title << 0 << 4 << blanks(4) + title;
    QTest::newRow("first character a blank")
        << QStringLiteral(" x") << 0 << 4 << blanks(4) + QStringLiteral("x");
    // Here 8 / 4 + 5 = 7 gives 6 blanks, although the caption itself is only one character long.
    QTest::newRow("short caption") << QStringLiteral("X") << 8 << 4 << blanks(6) + QStringLiteral("X");
    QTest::newRow("empty caption") << QString() << 0 << 4 << blanks(4);
    // A blank counts only where the caption is longer than its place, so a caption of blanks grows.
    QTest::newRow("blanks only") << blanks(2) << 0 << 4 << blanks(5);
    // A blank width of 0 is taken as 1, which avoids the division by zero: 3 / 1 + 5 = 8, so 7
    // blanks.
    QTest::newRow("zero-width blank") << title << 3 << 0 << blanks(7) + title;
}

void TestLoaderWidgets::padCaption()
{
    QFETCH(QString, caption);
    QFETCH(int, logoWidth);
    QFETCH(int, blankWidth);
    QFETCH(QString, padded);
    QCOMPARE(PadCaption(caption, logoWidth, blankWidth), padded);
}

void TestLoaderWidgets::bannerStretchesTheLogoIntoItsPlace()
{
    CaptionBanner banner;
    banner.resize(400, 26);
    banner.setLogo(SolidPicture(QSize(72, 36), Qt::red)); // 36 wide once 18 high
    banner.setCaption(QStringLiteral("Norvane Remote Backup"));

    const QImage image = banner.grab().toImage();
    // The logo's place starts at (24, 4) and is 36 by 18, so it covers x 24 to 59 and y 4 to 21.
    // These two checks hit its first and last corner; the four after them step one pixel outside
    // on each side.
    QCOMPARE(image.pixelColor(24, 4), QColor(Qt::red));
    QCOMPARE(image.pixelColor(24 + 35, 4 + 17), QColor(Qt::red));
    QVERIFY(image.pixelColor(23, 12) != QColor(Qt::red));
    QVERIFY(image.pixelColor(24 + 36, 12) != QColor(Qt::red));
    QVERIFY(image.pixelColor(40, 3) != QColor(Qt::red));
    QVERIFY(image.pixelColor(40, 22) != QColor(Qt::red));
}

void TestLoaderWidgets::bannerIsSolidWhenActiveAndAGradientWhenNot()
{
    CaptionBanner banner;
    banner.resize(400, 26);
    banner.setActive(true);
    QImage image = banner.grab().toImage();
    // Both samples lie near the ends of the same line, so they differ only if the colour changes
    // from left to right.
    QCOMPARE(image.pixelColor(2, 1), image.pixelColor(397, 1));

    banner.setActive(false);
    image = banner.grab().toImage();
    QVERIFY(image.pixelColor(2, 1) != image.pixelColor(397, 1));
}

void TestLoaderWidgets::bannerPaintHookReplacesLogoAndCaption()
{
    CaptionBanner banner;
    banner.resize(400, 26);
    banner.setLogo(SolidPicture(QSize(36, 36), Qt::red));
    QRect handedOver;
    banner.OnPaint = [&handedOver](QPainter& painter, const QRect& bar) {
        handedOver = bar;
        painter.fillRect(QRect(100, 5, 10, 10), Qt::blue);
    };

    const QImage image = banner.grab().toImage();
    QCOMPARE(handedOver, QRect(0, 0, 400, 26));
    QCOMPARE(image.pixelColor(105, 10), QColor(Qt::blue));
    // A square logo would be 18 wide and cover x 24 to 41, so this point would be red if the logo
    // were still drawn.
    QVERIFY(image.pixelColor(30, 12) != QColor(Qt::red));
}

void TestLoaderWidgets::meterSplitsAtThePercent_data()
{
    QTest::addColumn<int>("meterWidth");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("usedWidth");

    // The bevel takes one pixel on each side, so a meter 202 wide splits 200 pixels.
    QTest::newRow("empty") << 202 << 0 << 0 << 0;
    QTest::newRow("37 %") << 202 << 37 << 37 << 74;
    QTest::newRow("full") << 202 << 100 << 100 << 200;
    // Values outside 0 to 100 are clamped when set, so position() reports the clamped value and
    // not the one passed in.
    QTest::newRow("above 100") << 202 << 150 << 100 << 200;
    QTest::newRow("below 0") << 202 << -5 << 0 << 0;
    // 101 less the bevel leaves 99 pixels, and half of that, 49.5, is cut to 49. The free part
    // takes the remaining 50, so no pixel is lost between them.
    QTest::newRow("share truncated") << 101 << 50 << 50 << 49;
}

void TestLoaderWidgets::meterSplitsAtThePercent()
{
    QFETCH(int, meterWidth);
    QFETCH(int, percent);
    QFETCH(int, position);
    QFETCH(int, usedWidth);

    DiskMeter meter;
    meter.resize(meterWidth, 16);
    MeterParts parts;
    RecordParts(meter, parts);
    meter.setPercent(percent);
    QCOMPARE(meter.position(), position);

    // grab() paints at once, even though the meter was not shown, so the handler has run when the
    // checks below read parts.
    meter.grab();
    QVERIFY(parts.paints > 0);
    QCOMPARE(parts.whole, QRect(1, 1, meterWidth - 2, 14));
    QCOMPARE(parts.used, QRect(1, 1, usedWidth, 14));
    // The free part starts where the used one ends. At 37 % of 202 that is x 75 with a width of
    // 126, and 74 + 126 fills the 200 pixels.
    QCOMPARE(parts.free, QRect(1 + usedWidth, 1, meterWidth - 2 - usedWidth, 14));
}

void TestLoaderWidgets::meterRepaintsWhenItsPositionChanges()
{
    DiskMeter meter;
    meter.resize(202, 16);
    MeterParts parts;
    RecordParts(meter, parts);
    meter.setPercent(20);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    // A shown widget paints from the event loop, so the width is polled: 20 % of 200 is 40.
    // Waiting for it first makes sure the later change to 180 comes from a new paint.
    QTRY_COMPARE_WITH_TIMEOUT(parts.used.width(), 40, 5000);

    meter.setPercent(90);
    QTRY_COMPARE_WITH_TIMEOUT(parts.used.width(), 180, 5000);
}

void TestLoaderWidgets::meterWithoutHandlerShowsTwoColours()
{
    DiskMeter meter;
    meter.resize(202, 16);
    meter.setPercent(50);
    const QImage image = meter.grab().toImage();
    // At 50 % the used part covers x 1 to 100 and the free part x 101 to 200, so 50 and 90 share a
    // colour and 150 has the other.
    QCOMPARE(image.pixelColor(50, 8), image.pixelColor(90, 8));
    QVERIFY(image.pixelColor(50, 8) != image.pixelColor(150, 8));
}

void TestLoaderWidgets::aboutBoxShowsNoticeAndVersion()
{
    AboutDlg about;
    about.setNotice(QStringLiteral("Norvane Remote Backup"));
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QStringList texts;
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Norvane Remote Backup")));
    const QString all = texts.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QStringLiteral(HALVOR_VERSION)), qPrintable(all));
    // qVersion() is the Qt library loaded at run time, which may be newer than the one compiled
    // against.
    QVERIFY2(all.contains(QString::fromLatin1(qVersion())), qPrintable(all));

    QPushButton* ok = about.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(about.result(), int(QDialog::Accepted));
    QVERIFY(!about.isVisible());
}

void TestLoaderWidgets::aboutBoxOpensCentredOnItsParent()
{
    QWidget window;
    window.setGeometry(150, 120, 619, 551);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The parent deletes the box when window goes out of scope at the end of the test.
    auto* about = new AboutDlg(&window);
    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));

    const QPoint offset = about->geometry().center() - window.geometry().center();
    // center() works in whole pixels, so odd and even sizes can shift the result a little; 2
    // pixels in all are allowed.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

void TestLoaderWidgets::statusBarShowsClockAndLockKeys()
{
    // The clock reads this variable by reference, so the test moves time by assigning to it. It is
    // declared before the bar and so outlives it.
    QDateTime now(QDate(2024, 12, 31), QTime(23, 59, 58));
    QStatusBar bar;
    new StatusClock(&bar, [&now] { return now; });
    bar.resize(600, 19);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    const auto label = [&bar](const char* name) { return bar.findChild<QLabel*>(QLatin1String(name)); };
    QCOMPARE(label("ClockLabel")->text(), QStringLiteral("31/12/24 23:59:58"));
    now = QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1));
    // Nothing tells the label that time has moved; it must pick that up by itself. The step
    // crosses a year's end, so day, month and year all have to change.
    QTRY_COMPARE_WITH_TIMEOUT(label("ClockLabel")->text(), QStringLiteral("01/01/25 00:00:01"), 5000);

    int previousRight = label("ClockLabel")->geometry().right();
    for (const auto& [name, caption] :
         {std::pair{"NumLockLabel", "Num:"}, {"ScrollLockLabel", "Scroll:"}, {"CapsLockLabel", "Caps:"}}) {
        const QString text = label(name)->text();
        // The offscreen platform has no keyboard to ask.
        const QStringList states =
            QGuiApplication::platformName() == QLatin1String("offscreen")
                ? QStringList{QStringLiteral("-")}
                : QStringList{QStringLiteral("On"), QStringLiteral("Off"), QStringLiteral("-")};
        QVERIFY2(text.startsWith(QLatin1String(caption) + QLatin1Char(' ')), qPrintable(text));
        QVERIFY2(states.contains(text.section(QLatin1Char(' '), 1)), qPrintable(text));
        // Each label must start to the right of the one before, which fixes the order clock, Num,
        // Scroll, Caps.
        QVERIFY(label(name)->geometry().left() > previousRight);
        previousRight = label(name)->geometry().right();
    }
}

void TestLoaderWidgets::saveDialogNeedsAnExistingFolder_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("refusedFolder");
    // An empty refusedFolder marks the row that must succeed. The typed name has no suffix, and
    // the result must carry .hpi.
    QTest::newRow("existing folder") << "images/unit1"
                                     << "images/unit1.hpi"
                                     << "";
    QTest::newRow("missing folder") << "missing/unit1"
                                    << ""
                                    << "missing";
    QTest::newRow("missing folder below a missing one") << "missing/deeper/unit1"
                                                        << ""
                                                        << "missing/deeper";
}

// The real save dialog, typed into as a user would. A name in a folder that does not exist is refused
// with a warning that names the folder, and the dialog stays open until the user cancels.
void TestLoaderWidgets::saveDialogNeedsAnExistingFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, refusedFolder);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("images")));
    QWidget owner;
    WidgetPrompts prompts(&owner);

    QString warning;
    // Both drivers must exist before saveFile() is called, because that call returns only after
    // the dialog has closed. This one answers message boxes alone and returns false for other
    // dialogs.
    ModalDriver warnings([&warning](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box)
            return false;
        warning = box->text();
        box->accept();
        return true;
    });
    bool openAfterRefusal = false;
    ModalDriver user([&](QWidget* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        // The name Qt itself gives the line edit in its widget-based file dialog.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!fileDialog || !name)
            return false;
        name->setText(dir.filePath(typed));
        // QFileDialog::accept() is protected, but it is virtual and public in QDialog, so the call
        // through the base class still reaches it.
        static_cast<QDialog*>(fileDialog)->accept(); // the dialog's own checks, as on Return
        // Still visible after accept() means the name was refused. The dialog is then cancelled
        // here, as saveFile() would otherwise keep waiting.
        openAfterRefusal = fileDialog->isVisible();
        if (openAfterRefusal)
            fileDialog->reject();
        return true;
    });
    const std::optional<QString> result = prompts.saveFile(
        Question::SaveImageFile, {QStringLiteral("HALVOR Partion Image (*.hpi)"), QStringLiteral("hpi")});

    if (refusedFolder.isEmpty()) {
        QCOMPARE(result.value_or(QString()), dir.filePath(chosen));
        QVERIFY(warning.isEmpty());
        return;
    }
    QVERIFY2(!result, qPrintable(result.value_or(QString())));
    QVERIFY(openAfterRefusal);
    QVERIFY2(warning.contains(dir.filePath(refusedFolder)), qPrintable(warning));
    // A refusal must not create the folder either.
    QVERIFY(!QFileInfo::exists(dir.filePath(refusedFolder)));
}

void TestLoaderWidgets::pictures()
{
    const QList<QIcon> icons{ConnectIcon(), DisconnectIcon(), SaveIcon(),
                             RestoreIcon(), CancelIcon(),     AppIcon()};
    QList<QImage> images;
    for (const QIcon& icon : icons) {
        const QImage image = icon.pixmap(32).toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        // A 32 by 32 picture has 1024 pixels; about a tenth must be drawn, which rules out an
        // empty icon.
        QVERIFY(OpaquePixels(image) > 100);
        // The image is compared before it is appended, otherwise it would match itself.
        QVERIFY2(!images.contains(image), "two tool pictures look the same");
        images << image;
    }
    const QPixmap logo = LogoPicture();
    QVERIFY(logo.height() > 18);
    // With these proportions the logo is at least 36 pixels wide once scaled to 18 high.
    QVERIFY(logo.width() > 2 * logo.height());
}

QTEST_MAIN(TestLoaderWidgets)
#include "tst_loaderwidgets.moc"
