#include "morvel/MvStrGrd.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace Morvel {

namespace {

// Allowance of a single-line border: two pixels on each side.
constexpr int SingleBorderAllowance = 4;
constexpr int SingleBorderLineWidth = 2;
constexpr int InitialDefaultColWidth = 64;

// Draws every cell the grid's way: fill the cell, let the owner's handler draw, then draw the text
// (or, for a fixed row, the header label) unless the handler took the cell over.
class GridCellDelegate : public QStyledItemDelegate {
public:
    explicit GridCellDelegate(MvStringGrid* grid)
        : QStyledItemDelegate(grid)
        , grid_(grid)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // One painter serves every cell of a paint: whatever the style or the handler leave set on it
        // (a clip, a pen) must not reach the next cell.
        painter->save();
        prepareCell(painter, option, index);
        painter->restore();
        bool isDefault = true;
        if (grid_->OnDrawCell) {
            isDefault = false;
            painter->save();
            grid_->OnDrawCell(grid_, index.column(), index.row(), painter, option.rect, option.state,
                              isDefault);
            painter->restore();
        }
        if (isDefault) {
            painter->save();
            drawCellTheBaseWay(painter, option, index);
            painter->restore();
        }
    }

    // The grid is read only: no cell ever gets an editor, whatever asks for one.
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return nullptr;
    }

private:
    QStyleOptionHeader headerOption(const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionHeader header;
        header.initFrom(grid_);
        header.rect = option.rect;
        header.section = index.column();
        header.orientation = Qt::Horizontal;
        header.state |= QStyle::State_Horizontal | QStyle::State_Raised;
        const int columns = grid_->columnCount();
        if (columns == 1)
            header.position = QStyleOptionHeader::OnlyOneSection;
        else if (index.column() == 0)
            header.position = QStyleOptionHeader::Beginning;
        else if (index.column() == columns - 1)
            header.position = QStyleOptionHeader::End;
        else
            header.position = QStyleOptionHeader::Middle;
        return header;
    }

    void prepareCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        if (grid_->isFixedRow(index.row())) {
            const QStyleOptionHeader header = headerOption(option, index);
            grid_->style()->drawControl(QStyle::CE_HeaderSection, &header, painter, grid_);
            return;
        }
        QBrush brush = index.data(Qt::BackgroundRole).value<QBrush>();
        if (brush.style() == Qt::NoBrush) {
            const bool alternate = option.features.testFlag(QStyleOptionViewItem::Alternate);
            brush = option.palette.brush(alternate ? QPalette::AlternateBase : QPalette::Base);
        }
        painter->fillRect(option.rect, brush);
    }

    void drawCellTheBaseWay(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
    {
        if (grid_->isFixedRow(index.row())) {
            QStyleOptionHeader header = headerOption(option, index);
            header.text = index.data(Qt::DisplayRole).toString();
            header.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            grid_->style()->drawControl(QStyle::CE_Header, &header, painter, grid_);
            return;
        }
        QStyleOptionViewItem cell = option;
        // Under a handler the cell's background is the handler's; a highlight would paint over it.
        if (grid_->OnDrawCell)
            cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        QStyledItemDelegate::paint(painter, cell, index);
    }

    MvStringGrid* grid_;
};

} // namespace

MvStringGrid::MvStringGrid(QWidget* parent)
    : QTableWidget(parent)
{
    // The fixed rows stand in for the headers, as in a classic string grid.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(InitialDefaultColWidth);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new GridCellDelegate(this));
    setBorderStyleSingle(true);
    // The background is erased in paintEvent, where an OnEraseBgnd handler can take it over.
    viewport()->setAutoFillBackground(false);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &MvStringGrid::ColWidthsChanged);
}

void MvStringGrid::SetPresentations(TGridPresentations presentations)
{
    if (presentations == presentations_)
        return;
    presentations_ = presentations;
    AdaptLastCol(width());
}

void MvStringGrid::AdaptLastCol(int width)
{
    const int columns = columnCount();
    if (!presentations_.testFlag(gpAdaptWidth) || columns == 0)
        return;
    int used = (columns - 1) * gridLineWidth_;
    if (BorderStyleSingle())
        used += SingleBorderAllowance;
    for (int col = 0; col < columns - 1; ++col)
        used += columnWidth(col);
    int rest = width - used;
    if (rest <= 0)
        rest = DefaultColWidth();
    // An unchanged width raises no sectionResized, which ends the chain through ColWidthsChanged.
    setColumnWidth(columns - 1, rest);
}

void MvStringGrid::setBorderStyleSingle(bool single)
{
    if (single) {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        setLineWidth(SingleBorderLineWidth);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
}

int MvStringGrid::DefaultColWidth() const
{
    return horizontalHeader()->defaultSectionSize();
}

void MvStringGrid::setDefaultColWidth(int width)
{
    horizontalHeader()->setDefaultSectionSize(width);
}

void MvStringGrid::setFixedRows(int rows)
{
    fixedRows_ = rows;
    for (int row = 0; row < rowCount(); ++row) {
        for (int col = 0; col < columnCount(); ++col) {
            if (QTableWidgetItem* cell = item(row, col))
                cell->setFlags(flagsForRow(row));
        }
    }
    viewport()->update();
}

QString MvStringGrid::Cells(int col, int row) const
{
    const QTableWidgetItem* cell = item(row, col);
    return cell ? cell->text() : QString();
}

void MvStringGrid::setCells(int col, int row, const QString& text)
{
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        return;
    if (QTableWidgetItem* cell = item(row, col)) {
        cell->setText(text);
        return;
    }
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(flagsForRow(row));
    setItem(row, col, cell);
}

void MvStringGrid::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    AdaptLastCol(viewport()->width());
}

void MvStringGrid::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(viewport());
        if (OnEraseBgnd) {
            // Nothing reads the answer back: the cells are painted over whatever the handler left.
            bool result = false;
            OnEraseBgnd(this, &painter, result);
        } else {
            painter.fillRect(event->rect(), viewport()->palette().brush(viewport()->backgroundRole()));
        }
    }
    QTableWidget::paintEvent(event);
}

void MvStringGrid::ColWidthsChanged()
{
    AdaptLastCol(width());
}

Qt::ItemFlags MvStringGrid::flagsForRow(int row) const
{
    return isFixedRow(row) ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace Morvel
