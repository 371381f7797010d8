/*
 * A table view bound to its own GridModel, with row selection, no in-place editing and a fixed row
 * height. It turns view and header events into row and column signals: clicks, double clicks,
 * right clicks, header clicks and current-cell changes. Header clicks sort through the model, and
 * column moves can be refused by hooks. A column's width is remembered while the column is hidden,
 * so it can be read and set while hidden and comes back when shown. A model reset forgets those
 * widths.
 */
#include "app/gui/grid.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "app/gui/grid_delegate.h"

namespace tarvolen::app::gui {

Grid::Grid(QWidget* parent) : QTableView(parent), model_(new GridModel(this)) {
    setModel(model_);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = horizontalHeader();
    header->setMinimumSectionSize(0);
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    // Column -1 means no sort indicator shows until a sort is chosen.
    header->setSortIndicator(-1, Qt::AscendingOrder);

    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& i) { emit cellClick(i.row(), i.column()); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) { emit cellDoubleClick(i.row(), i.column()); });
    connect(header, &QHeaderView::sectionClicked, this, &Grid::onHeaderClicked);
    connect(header, &QHeaderView::sectionMoved, this, &Grid::onSectionMoved);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& p) {
        emit headerRightClick(header->logicalIndexAt(p), header->viewport()->mapToGlobal(p));
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (model_->isUpdating() || !current.isValid()) return;
        emit currentCellChanged(current.row(), current.column());
    });
    connect(model_, &GridModel::cellCheckChanged, this, &Grid::cellCheckChanged);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { hiddenWidths_.clear(); });
}

void Grid::setColumnVisible(int col, bool visible) {
    if (visible == isColumnVisible(col)) return;
    if (!visible) {
        // The width is saved before hiding because a hidden section reports a size of 0.
        hiddenWidths_[col] = columnWidth(col);
        setColumnHidden(col, true);
    } else {
        setColumnHidden(col, false);
        if (hiddenWidths_.contains(col)) setColumnWidth(col, hiddenWidths_.take(col));
    }
}

int Grid::columnWidthPx(int col) const {
    // A hidden column reports its saved width, or 0 if none was saved.
    if (isColumnHidden(col)) return hiddenWidths_.value(col, 0);
    return columnWidth(col);
}

void Grid::setColumnWidthPx(int col, int width) {
    if (isColumnHidden(col))
        hiddenWidths_[col] = width;
    else
        setColumnWidth(col, width);
}

int Grid::columnPosition(int col) const {
    // Positions are 1-based: the leftmost visible place is 1.
    return horizontalHeader()->visualIndex(col) + 1;
}

void Grid::setColumnPosition(int col, int position) {
    QHeaderView* header = horizontalHeader();
    // Out-of-range positions are clamped; for example, 0 moves the column to the first place, and
    // 99 in a 3-column grid moves it to the last.
    const int to = std::clamp(position - 1, 0, header->count() - 1);
    header->moveSection(header->visualIndex(col), to);
}

void Grid::sortBy(int col, Qt::SortOrder order) {
    horizontalHeader()->setSortIndicator(col, order);
    model_->sort(col, order);
}

void Grid::onHeaderClicked(int col) {
    emit headerClick(col);
    // The header may have flipped its indicator on the click; the model's sort state decides.
    QHeaderView* header = horizontalHeader();
    // A negative column, or a hook that refuses the click, restores the indicator from the model's
    // current sort.
    if (col < 0 || (headerClickHook_ && !headerClickHook_(col))) {
        header->setSortIndicator(model_->sortColumn(), model_->sortOrder());
        return;
    }
    // Clicking the column already sorted ascending flips it to descending; any other click sorts
    // ascending.
    const Qt::SortOrder order = model_->sortColumn() == col && model_->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    sortBy(col, order);
}

void Grid::onSectionMoved(int col, int from, int to) {
    // A refused move is undone. movingBack_ stops the undo, which emits sectionMoved again, from
    // being judged by the hook a second time.
    if (movingBack_ || !columnMoveHook_ || columnMoveHook_(col, from + 1, to + 1)) return;
    movingBack_ = true;
    horizontalHeader()->moveSection(to, from);
    movingBack_ = false;
}

void Grid::setRowHeight(int pixels) {
    verticalHeader()->setDefaultSectionSize(pixels);
}

void Grid::mouseReleaseEvent(QMouseEvent* event) {
    // The base class runs first, so the selection already reflects the click. A right click
    // outside any cell reports -1 for both row and column.
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) {
        const QModelIndex i = indexAt(event->position().toPoint());
        emit cellRightClick(i.isValid() ? i.row() : -1, i.isValid() ? i.column() : -1,
                            event->globalPosition().toPoint());
    }
}

}  // namespace tarvolen::app::gui
