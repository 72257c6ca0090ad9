/*
 * Checks a string grid and a wait-cursor guard from the outside. The grid tests build a GridHost,
 * set sizes and texts, then compare column widths, send mouse clicks, or grab an image and count
 * its pixels by colour. The cursor tests read the application-wide stack of override cursors
 * through OverrideShape while guards come and go. That stack outlives a single test, so cleanup
 * empties it after each run. Tests run once per table row take the rows from the slot of the same
 * name ending in _data.
 */
#include "morvel/MvStrGrd.h"
#include "morvel/MvWaitCursor.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <optional>
#include <stdexcept>

using Morvel::MvStringGrid;
using Morvel::MvWaitCursor;

Q_DECLARE_METATYPE(QList<int>)

namespace {

// The grid sits inside a shown host, so resizing it delivers its resize event at once.
struct GridHost {
    // Declared before grid because members are initialised in this order and the grid takes &host
    // as its parent. The host deletes the grid along with itself.
    QWidget host;
    MvStringGrid* grid = new MvStringGrid(&host);

    explicit GridHost(int columns, int rows = 3)
    {
        host.resize(1000, 400);
        grid->setColumnCount(columns);
        grid->setRowCount(rows);
        // Must come after the grid is created: a child that already exists is shown with its
        // parent, while one added later would stay hidden.
        host.show();
    }
};

// Gives nullopt when the override stack is empty, so "no cursor set" can be compared like any
// shape.
std::optional<Qt::CursorShape> OverrideShape()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? std::optional(cursor->shape()) : std::nullopt;
}

// The area is in image coordinates. Both loops run to bottom() and right() inclusive, because
// QRect counts those as its last pixels; an empty area gives 0.
int CountPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& matches)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += matches(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

bool IsRed(QColor colour)
{
    return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
}
// Pure red has a lightness of 127 and so is not dark, which lets a test count black text on a red
// fill separately from the fill.
bool IsDark(QColor colour)
{
    return colour.lightness() < 100;
}

} // namespace

class TestMorvel : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void adaptLastColOnResize_data();
    void adaptLastColOnResize();
    void withoutAdaptWidthResizingKeepsWidths();
    void settingTheSamePresentationsDoesNotAdapt();
    void cellDrawingHandler_data();
    void cellDrawingHandler();
    void eraseHandlerPaintsTheBackground();
    void fixedRowLooksLikeAHeader();
    void fixedRowCanNotBeSelected();
    void noCellCanBeEdited();
    void cellsAreAStore();
    void nestedWaitCursorsRestoreInReverseOrder_data();
    void nestedWaitCursorsRestoreInReverseOrder();
    void waitCursorLeftByAnErrorRestoresTheCursor();
    void waitCursorPutsBackWhatItFound_data();
    void waitCursorPutsBackWhatItFound();
};

void TestMorvel::cleanup()
{
    // Runs after every test function and data row, also after a failed check that returned early,
    // so a cursor left set can't change the result of the next one.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void TestMorvel::adaptLastColOnResize_data()
{
    QTest::addColumn<QList<int>>("otherColumns");
    QTest::addColumn<bool>("gridShown");
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<bool>("singleBorder");
    QTest::addColumn<int>("outerWidth");
    QTest::addColumn<int>("lastColumn");

    // The last column gets the outer width less the border, the other columns and one line width
    // for each of those: 599 - 4 - 149 - 1 = 445. Without the border the 4 pixels come back,
    // giving 449; with two other columns and lines of 3 it is 599 - 4 - 150 - 6 = 439.
    QTest::newRow("settings table") << QList<int>{149} << true << 1 << true << 599 << 445;
    // The lines between columns take their width whether they are drawn or not.
    QTest::newRow("grid lines hidden") << QList<int>{149} << false << 1 << true << 599 << 445;
    QTest::newRow("no border") << QList<int>{149} << true << 1 << false << 599 << 449;
    QTest::newRow("wide grid lines") << QList<int>{100, 50} << true << 3 << true << 599 << 439;
    // The others need more than there is (600 of 500), so the expected width is the fixed 64
    // rather than a negative one. The next row leaves exactly 0 (154 - 4 - 149 - 1) and expects 64
    // too.
    QTest::newRow("narrower than other columns") << QList<int>{300, 300} << true << 1 << true << 500 << 64;
    QTest::newRow("nothing left over") << QList<int>{149} << true << 1 << true << 154 << 64;
    // With no other column no line width is taken off, only the border: 599 - 4 = 595.
    QTest::newRow("one column") << QList<int>{} << true << 1 << true << 599 << 595;
    QTest::newRow("one column, no border") << QList<int>{} << true << 1 << false << 599 << 599;
}

void TestMorvel::adaptLastColOnResize()
{
    QFETCH(QList<int>, otherColumns);
    QFETCH(bool, gridShown);
    QFETCH(int, lineWidth);
    QFETCH(bool, singleBorder);
    QFETCH(int, outerWidth);
    QFETCH(int, lastColumn);

    GridHost fixture(int(otherColumns.size()) + 1);
    MvStringGrid* grid = fixture.grid;
    grid->setShowGrid(gridShown);
    grid->setGridLineWidth(lineWidth);
    grid->setBorderStyleSingle(singleBorder);
    for (int col = 0; col < otherColumns.size(); ++col)
        grid->setColumnWidth(col, otherColumns[col]);
    // None of the table rows expects 10, so a last column that is never adapted fails the test.
    grid->setColumnWidth(int(otherColumns.size()), 10);
    grid->SetPresentations(Morvel::gpAdaptWidth);

    grid->resize(outerWidth, 200);

    QCOMPARE(grid->columnWidth(int(otherColumns.size())), lastColumn);
}

void TestMorvel::withoutAdaptWidthResizingKeepsWidths()
{
    GridHost fixture(2);
    MvStringGrid* grid = fixture.grid;
    grid->setColumnWidth(0, 149);
    grid->setColumnWidth(1, 445);
    QVERIFY(grid->Presentations() == Morvel::TGridPresentations());

    // At 599 an adapted last column would be 445 as well, so that width alone proves nothing; 800
    // and 300 would give 646 and 146 and expose an unwanted adaptation.
    for (const int width : {800, 300, 599}) {
        grid->resize(width, 200);
        QCOMPARE(grid->columnWidth(0), 149);
        QCOMPARE(grid->columnWidth(1), 445);
    }
}

void TestMorvel::settingTheSamePresentationsDoesNotAdapt()
{
    GridHost fixture(2);
    MvStringGrid* grid = fixture.grid;
    grid->setColumnWidth(0, 149);
    grid->SetPresentations(Morvel::gpAdaptWidth);
    grid->resize(599, 200);
    QCOMPARE(grid->columnWidth(1), 445);

    // Wider lines would leave less for the last column, but only a change of the set adapts it.
    grid->setGridLineWidth(5);
    grid->SetPresentations(Morvel::gpAdaptWidth);
    QCOMPARE(grid->columnWidth(1), 445);

    // Clearing the set first makes the next call a real change, which adapts at once without a
    // resize: 599 - 4 - 149 - 5 = 441.
    grid->SetPresentations({});
    grid->SetPresentations(Morvel::gpAdaptWidth);
    QCOMPARE(grid->columnWidth(1), 441);
}

void TestMorvel::cellDrawingHandler_data()
{
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<bool>("handlerAsksForDefault");
    QTest::addColumn<bool>("redShown");
    QTest::addColumn<bool>("textShown");

    // The handler's last argument decides whether the grid still draws its own text. Red and text
    // together also prove the order: the fill covers the whole cell, so text drawn before it would
    // be hidden.
    QTest::newRow("handler asks for the standard text") << true << true << true << true;
    QTest::newRow("handler draws the cell alone") << true << false << true << false;
    QTest::newRow("no handler") << false << false << false << true;
}

void TestMorvel::cellDrawingHandler()
{
    QFETCH(bool, withHandler);
    QFETCH(bool, handlerAsksForDefault);
    QFETCH(bool, redShown);
    QFETCH(bool, textShown);

    GridHost fixture(1, 1);
    MvStringGrid* grid = fixture.grid;
    // Large bold letters leave far more than the 20 dark pixels the text check asks for, whatever
    // the smoothing at their edges.
    QFont font = grid->font();
    font.setPixelSize(20);
    font.setBold(true);
    grid->setFont(font);
    grid->setColumnWidth(0, 200);
    grid->setRowHeight(0, 40);
    grid->resize(220, 60);
    grid->setCells(0, 0, QStringLiteral("MMMMMM"));
    if (withHandler) {
        grid->OnDrawCell = [=](MvStringGrid*, int, int, QPainter* painter, const QRect& rect, QStyle::State,
                               bool& isDefault) {
            painter->fillRect(rect, Qt::red);
            isDefault = handlerAsksForDefault;
        };
    }

    const QImage image = grid->grab().toImage();
    // visualRect answers in viewport coordinates, but the grabbed image starts at the grid's outer
    // corner, so the rectangle is moved by the viewport's position.
    const QRect cell = grid->visualRect(grid->model()->index(0, 0)).translated(grid->viewport()->pos());
    // Guards the counts below: with an empty rectangle both would be 0 and the rows expecting no
    // red or no text would pass for nothing.
    QVERIFY(cell.width() > 100);
    // More than half is enough, since the text drawn over the fill takes away some red pixels.
    QCOMPARE(CountPixels(image, cell, IsRed) > cell.width() * cell.height() / 2, redShown);
    QCOMPARE(CountPixels(image, cell, IsDark) > 20, textShown);
}

void TestMorvel::eraseHandlerPaintsTheBackground()
{
    GridHost fixture(1, 1);
    MvStringGrid* grid = fixture.grid;
    // The only cell is kept at 50 by 20, so the point (200, 150) tested below lies on bare
    // background, where red can only come from the erase handler.
    grid->setColumnWidth(0, 50);
    grid->setRowHeight(0, 20);
    grid->resize(300, 200);
    int calls = 0;
    grid->OnEraseBgnd = [&calls](MvStringGrid* sender, QPainter* painter, bool& result) {
        ++calls;
        painter->fillRect(sender->viewport()->rect(), Qt::red);
        result = true;
    };

    const QImage image = grid->grab().toImage();
    const QPoint belowTheCells = grid->viewport()->pos() + QPoint(200, 150);
    QVERIFY(calls > 0);
    QVERIFY(IsRed(image.pixelColor(belowTheCells)));
}

void TestMorvel::fixedRowLooksLikeAHeader()
{
    GridHost fixture(2, 3);
    MvStringGrid* grid = fixture.grid;
    grid->resize(400, 200);
    grid->setColumnWidth(0, 150);
    grid->setFixedRows(1);
    for (int row = 0; row < 3; ++row)
        grid->setCells(0, row, QStringLiteral("MMMM"));

    const QImage image = grid->grab().toImage();
    const auto cellArea = [grid](int row, int col) {
        return grid->visualRect(grid->model()->index(row, col)).translated(grid->viewport()->pos());
    };
    const QColor base = grid->palette().color(QPalette::Base);
    const auto isBase = [base](QColor colour) { return colour == base; };
    // This cell has no text, so drawn as an ordinary cell nearly all of it would have the base
    // colour. The model index takes row then column, whereas setCells takes column then row.
    const QRect emptyHeaderCell = cellArea(0, 1);
    QVERIFY(CountPixels(image, emptyHeaderCell, isBase) <
            emptyHeaderCell.width() * emptyHeaderCell.height() / 2);
    // The rows below the header still show their texts.
    for (int row = 0; row < 3; ++row)
        QVERIFY2(CountPixels(image, cellArea(row, 0), IsDark) > 20, qPrintable(QString::number(row)));
}

void TestMorvel::fixedRowCanNotBeSelected()
{
    GridHost fixture(2, 3);
    MvStringGrid* grid = fixture.grid;
    grid->resize(400, 200);
    grid->setFixedRows(1);
    // The texts are needed because selectedItems lists only cells that hold an item; without them
    // the check on the fixed row would pass even if it were selected.
    for (int row = 0; row < 3; ++row)
        grid->setCells(0, row, QStringLiteral("cell"));

    const auto clickCell = [grid](int row) {
        const QRect rect = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    };
    clickCell(0);
    QVERIFY(grid->selectedItems().isEmpty());
    // Shows that the simulated clicks do reach the grid, so the empty selection after clicking row
    // 0 is due to the row being fixed.
    clickCell(1);
    QCOMPARE(grid->selectedItems().size(), 1);
    QCOMPARE(grid->selectedItems().first()->row(), 1);
}

void TestMorvel::noCellCanBeEdited()
{
    GridHost fixture(2, 3);
    MvStringGrid* grid = fixture.grid;
    grid->resize(400, 200);
    grid->setCells(1, 1, QStringLiteral("value"));
    // An item put in directly, editable by default, must not open an editor either.
    grid->setItem(2, 1, new QTableWidgetItem(QStringLiteral("direct")));

    for (const int row : {1, 2}) {
        const QModelIndex index = grid->model()->index(row, 1);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
        // Asks for an editor directly, besides the double click, so both ways in are covered. An
        // open text editor would be a QLineEdit under the viewport.
        grid->edit(index);
        QVERIFY(!grid->viewport()->findChild<QLineEdit*>());
        QCOMPARE(grid->Cells(1, row), row == 1 ? QStringLiteral("value") : QStringLiteral("direct"));
    }
}

void TestMorvel::cellsAreAStore()
{
    MvStringGrid grid;
    grid.setColumnCount(2);
    grid.setRowCount(7);
    QCOMPARE(grid.Cells(1, 3), QString());
    // The column comes first: with 2 columns and 7 rows, (1, 3) is valid only as column 1, row 3.
    // The second write replaces the first.
    grid.setCells(1, 3, QStringLiteral("/morvel/part1.out.gzip"));
    grid.setCells(1, 3, QStringLiteral("C:\\image.hpi"));
    QCOMPARE(grid.Cells(1, 3), QStringLiteral("C:\\image.hpi"));
    QCOMPARE(grid.Cells(0, 3), QString());

    // Column 2 and row 7 are each one past the end. Such writes are dropped and must not enlarge
    // the grid.
    grid.setCells(2, 3, QStringLiteral("outside"));
    grid.setCells(1, 7, QStringLiteral("outside"));
    QCOMPARE(grid.Cells(2, 3), QString());
    QCOMPARE(grid.columnCount(), 2);
    QCOMPARE(grid.rowCount(), 7);
}

void TestMorvel::nestedWaitCursorsRestoreInReverseOrder_data()
{
    QTest::addColumn<std::optional<Qt::CursorShape>>("before");
    QTest::newRow("no cursor set") << std::optional<Qt::CursorShape>();
    QTest::newRow("cross cursor set") << std::optional(Qt::CrossCursor);
}

void TestMorvel::nestedWaitCursorsRestoreInReverseOrder()
{
    QFETCH(std::optional<Qt::CursorShape>, before);
    if (before)
        QGuiApplication::setOverrideCursor(*before);

    {
        MvWaitCursor outer;
        QCOMPARE(OverrideShape(), std::optional(Qt::WaitCursor));
        {
            MvWaitCursor inner;
            QCOMPARE(OverrideShape(), std::optional(Qt::WaitCursor));
        }
        // The inner guard may take off only its own entry, so the outer one's wait cursor still
        // has to be there.
        QCOMPARE(OverrideShape(), std::optional(Qt::WaitCursor));
    }
    QCOMPARE(OverrideShape(), before);
}

void TestMorvel::waitCursorLeftByAnErrorRestoresTheCursor()
{
    bool caught = false;
    try {
        // Unwinding destroys the guard before the handler's body runs, so the cursor is already
        // restored when the checks after the try block are reached.
        MvWaitCursor guard;
        QCOMPARE(OverrideShape(), std::optional(Qt::WaitCursor));
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error&) {
        caught = true;
    }
    QVERIFY(caught);
    QCOMPARE(OverrideShape(), std::optional<Qt::CursorShape>());
}

void TestMorvel::waitCursorPutsBackWhatItFound_data()
{
    QTest::addColumn<std::optional<Qt::CursorShape>>("before");
    QTest::addColumn<int>("setInside");
    QTest::addColumn<int>("takenBackInside");

    // Two cross cursors are left on top of the guard's own, so its destructor has to remove three
    // entries, not one.
    QTest::newRow("cursors left behind, none before") << std::optional<Qt::CursorShape>() << 2 << 0;
    QTest::newRow("cursors left behind over a cursor") << std::optional(Qt::IBeamCursor) << 2 << 0;
    // The first restore removes the guard's cursor and the second the I-beam set before it. The
    // guard must then put the I-beam back on an empty stack.
    QTest::newRow("taken back more than set") << std::optional(Qt::IBeamCursor) << 0 << 2;
}

void TestMorvel::waitCursorPutsBackWhatItFound()
{
    QFETCH(std::optional<Qt::CursorShape>, before);
    QFETCH(int, setInside);
    QFETCH(int, takenBackInside);
    if (before)
        QGuiApplication::setOverrideCursor(*before);

    {
        MvWaitCursor guard;
        for (int i = 0; i < setInside; ++i)
            QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        for (int i = 0; i < takenBackInside; ++i)
            QGuiApplication::restoreOverrideCursor();
    }
    QCOMPARE(OverrideShape(), before);
    // Nothing of the guard's is left underneath: taking back what was set before clears the cursor.
    if (before)
        QGuiApplication::restoreOverrideCursor();
    QCOMPARE(OverrideShape(), std::optional<Qt::CursorShape>());
}

// The class is defined in a source file, so its moc output has to be included after it.
QTEST_MAIN(TestMorvel)
#include "tst_morvel.moc"
