#pragma once
// Paints grid cells: back and fore colours, bold, icons, check boxes (centred in centred
// columns, two- or three-state) and word-wrapped multi-line cells. Cells are never edited as
// text; check boxes toggle on a click.
//
// A plain text cell is drawn once by the style into a picture, kept by everything that decides
// its pixels (text, colours, font, alignment, size, state, palette); a repaint that finds the same
// cell again (the rows moved down by a new one, a window uncovered) copies the picture instead of
// laying the text out again. The pictures kept stay within a few screens of cells per grid.

#include <QStyledItemDelegate>
#include <memory>

namespace tarvolen::app::gui {

class GridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit GridDelegate(QObject* parent = nullptr);
    ~GridDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return nullptr;
    }

    // The pictures kept and how often a paint found one (for tests and benchmarks).
    int cachedCells() const;
    qint64 cacheHits() const;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  private:
    bool paintKept(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    struct Kept;
    std::unique_ptr<Kept> kept_;
};

}  // namespace tarvolen::app::gui
