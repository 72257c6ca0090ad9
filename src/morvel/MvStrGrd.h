#pragma once

#include <QFlags>
#include <QStyle>
#include <QTableWidget>

#include <functional>

class QPainter;

namespace Morvel {

enum TGridPresentation {
    gpAdaptWidth = 0x1, // the last column takes the width the other columns leave over
};
Q_DECLARE_FLAGS(TGridPresentations, TGridPresentation)

// A grid of text cells, read only, whose last column can follow the grid's width and whose background
// and cell drawing can be taken over by the owner. The first FixedRows rows are drawn like a header and
// can be neither selected nor edited; the cells double as a store of texts (Cells / setCells).
class MvStringGrid : public QTableWidget {
    Q_OBJECT
public:
    using EraseBgndHandler = std::function<void(MvStringGrid* grid, QPainter* painter, bool& result)>;
    using DrawCellHandler = std::function<void(MvStringGrid* grid, int col, int row, QPainter* painter,
                                               const QRect& rect, QStyle::State state, bool& Default)>;

    explicit MvStringGrid(QWidget* parent = nullptr);

    // Paints the viewport's background instead of the grid; Result starts false.
    EraseBgndHandler OnEraseBgnd;
    // Draws a cell that the grid has filled with its background; the grid draws its text afterwards
    // only when the handler sets Default to true.
    DrawCellHandler OnDrawCell;

    TGridPresentations Presentations() const { return presentations_; }
    // Adapts the last column at once when the set changes.
    void SetPresentations(TGridPresentations presentations);

    // Fits the last column to width (the grid's outer width, or its client width on a resize).
    void AdaptLastCol(int width);

    // What each line between columns takes from the width when the last column is fitted, whether the
    // lines are drawn or not.
    int GridLineWidth() const { return gridLineWidth_; }
    void setGridLineWidth(int width) { gridLineWidth_ = width; }
    // A single-line border around the grid: a sunken frame two pixels wide on each side.
    bool BorderStyleSingle() const { return frameShape() != QFrame::NoFrame; }
    void setBorderStyleSingle(bool single);
    // The width the last column falls back to when nothing is left over for it.
    int DefaultColWidth() const;
    void setDefaultColWidth(int width);

    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int rows);
    bool isFixedRow(int row) const { return row < fixedRows_; }

    // Empty outside the grid.
    QString Cells(int col, int row) const;
    // Creates the cell's item on first use; does nothing outside the grid.
    void setCells(int col, int row, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ColWidthsChanged();
    Qt::ItemFlags flagsForRow(int row) const;

    TGridPresentations presentations_;
    int gridLineWidth_ = 1;
    int fixedRows_ = 0;
};

} // namespace Morvel

Q_DECLARE_OPERATORS_FOR_FLAGS(Morvel::TGridPresentations)
