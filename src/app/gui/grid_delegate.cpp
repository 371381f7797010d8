#include "app/gui/grid_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "app/gui/grid_model.h"

namespace tarvolen::app::gui {

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.data(WrapRole).toBool()) {
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideNone;
    } else {
        option->features &= ~QStyleOptionViewItem::WrapText;
    }
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const int checkKind = index.data(CheckKindRole).toInt();
    const auto align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    if (const int indent = index.data(IndentRole).toInt(); indent > 0 && checkKind == 0) {
        // The background fills the whole cell; the content stands in by the indent.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        opt.rect.adjust(indent, 0, 0, 0);
        opt.backgroundBrush = Qt::NoBrush;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }
    if (checkKind == 0 || !(align & Qt::AlignHCenter)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A centred check box: background first, then the indicator in the middle of the cell.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const Qt::CheckState state = opt.checkState;
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QStyleOptionViewItem box = option;
    const int side = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    box.rect = QRect(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2, side, side);
    box.state = option.state & ~QStyle::State_HasFocus;
    box.state |= state == Qt::Checked            ? QStyle::State_On
                 : state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                 : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, option.widget);
}

bool GridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    const int checkKind = index.data(CheckKindRole).toInt();
    if (checkKind == 0 || !(index.flags() & Qt::ItemIsUserCheckable)) return false;
    if (event->type() == QEvent::MouseButtonDblClick) return true;  // no second toggle
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint())) return false;
    // The narrow check columns toggle on a click anywhere in the cell; three-state boxes cycle.
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    Qt::CheckState next = state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    if (checkKind == 2)
        next = state == Qt::Unchecked ? Qt::Checked
               : state == Qt::Checked ? Qt::PartiallyChecked
                                      : Qt::Unchecked;
    return model->setData(index, next, Qt::CheckStateRole);
}

}  // namespace tarvolen::app::gui
