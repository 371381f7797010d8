#pragma once
// The list grid every window uses: a QTableView over a GridModel with the grid delegate.
// Header clicks sort inside the model; events for clicks, double clicks, right clicks, the
// current cell (only when the user moves it, never because of the model's own refresh),
// header clicks and check-box changes.

#include <QHash>
#include <QTableView>
#include <functional>

#include "app/gui/grid_model.h"

namespace tarvolen::app::gui {

class Grid final : public QTableView {
    Q_OBJECT
  public:
    explicit Grid(QWidget* parent = nullptr);

    GridModel* gridModel() const { return model_; }

    // Columns by index (0-based, model order).
    void setColumnVisible(int col, bool visible);
    bool isColumnVisible(int col) const { return !isColumnHidden(col); }
    // Width in pixels, also for a hidden column (its width from before it was hidden).
    int columnWidthPx(int col) const;
    void setColumnWidthPx(int col, int width);
    // 1-based display position (the old grid's ColPos).
    int columnPosition(int col) const;
    void setColumnPosition(int col, int position);
    void setRowHeight(int pixels);

    // Sorts by a column (also one the user did not click, such as a hidden companion column)
    // and shows the order on the header.
    void sortBy(int col, Qt::SortOrder order);
    // Asked on a header click before the grid sorts; false keeps the grid from sorting (the
    // window may sort by another column itself). The headerClick signal fires either way.
    void setHeaderClickHook(std::function<bool(int col)> hook) { headerClickHook_ = std::move(hook); }
    // Asked after the user dragged a column to another place; false puts it back.
    void setColumnMoveHook(std::function<bool(int col, int fromPosition, int toPosition)> hook) {
        columnMoveHook_ = std::move(hook);
    }

  signals:
    void cellClick(int row, int col);
    void cellDoubleClick(int row, int col);
    void cellRightClick(int row, int col, const QPoint& globalPos);
    void currentCellChanged(int row, int col);
    void headerClick(int col);
    void headerRightClick(int col, const QPoint& globalPos);
    void cellCheckChanged(int row, int col, Qt::CheckState state);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void onHeaderClicked(int col);
    void onSectionMoved(int col, int from, int to);

    GridModel* model_;
    QHash<int, int> hiddenWidths_;
    std::function<bool(int)> headerClickHook_;
    std::function<bool(int, int, int)> columnMoveHook_;
    bool movingBack_ = false;
};

}  // namespace tarvolen::app::gui
