#pragma once
// Paints grid cells: back and fore colours, bold, icons, check boxes (centred in centred
// columns, two- or three-state) and word-wrapped multi-line cells. Cells are never edited as
// text; check boxes toggle on a click.

#include <QStyledItemDelegate>

namespace tarvolen::app::gui {

class GridDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return nullptr;
    }

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

}  // namespace tarvolen::app::gui
