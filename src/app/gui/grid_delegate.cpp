/*
 * Paints the grid's cells, keeping a picture of each plain cell so a repaint can copy pixels
 * instead of asking the style again. paint first tries that cache; a cell the model does not call
 * plain falls through to indented drawing, a centred check box or the ordinary styled drawing.
 * editorEvent turns a left click anywhere in a check cell into the next check state through
 * setData.
 */
#include "app/gui/grid_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCache>
#include <QImage>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>
#include <cmath>

#include "app/gui/grid_model.h"

namespace tarvolen::app::gui {

namespace {

// Everything that decides a plain cell's pixels.
struct CellKey {
    // The key holds every input that changes the drawn pixels, so two cells with equal keys can
    // share one picture.
    const void* widget = nullptr;
    const void* style = nullptr;
    qint64 palette = 0;
    QString text;
    QFont font;
    QColor fore, back, under;
    int alignment = 0, state = 0, features = 0, elide = 0, direction = 0, scale = 1;
    QSize size;

    bool operator==(const CellKey& o) const {
        return widget == o.widget && style == o.style && palette == o.palette && size == o.size &&
               alignment == o.alignment && state == o.state && features == o.features && elide == o.elide &&
               direction == o.direction && scale == o.scale && fore == o.fore && back == o.back &&
               under == o.under && text == o.text && font == o.font;
    }
};

// Hashes only part of the fields; keys equal under operator== still hash alike, so the cache finds
// them.
size_t qHash(const CellKey& k, size_t seed = 0) noexcept {
    return qHashMulti(seed, k.text, k.size.width(), k.size.height(), k.fore.rgba(), k.back.rgba(), k.state,
                      k.alignment, k.font, k.palette);
}

}  // namespace

struct GridDelegate::Kept {
    QCache<CellKey, QImage> cells;
    qint64 hits = 0;
};

GridDelegate::GridDelegate(QObject* parent) : QStyledItemDelegate(parent), kept_(std::make_unique<Kept>()) {}

GridDelegate::~GridDelegate() = default;

int GridDelegate::cachedCells() const {
    return int(kept_->cells.count());
}

qint64 GridDelegate::cacheHits() const {
    return kept_->hits;
}

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Wrapping cells also turn off elision, so wrapped text is not cut with an ellipsis.
    if (index.data(WrapRole).toBool()) {
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideNone;
    } else {
        option->features &= ~QStyleOptionViewItem::WrapText;
    }
}

bool GridDelegate::paintKept(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // False sends the cell to paint's other paths, which draw it directly each time.
    if (!model || !view || option.rect.isEmpty()) return false;
    // A picture copies pixel for pixel only at a whole scale and without a turn or zoom.
    const qreal dpr = painter->device()->devicePixelRatioF();
    // A fractional scale or a rotation or zoom would resample the picture, so such cells are never
    // cached.
    if (dpr != std::floor(dpr) || painter->transform().type() > QTransform::TxTranslate) return false;
    GridModel::CellLook look;
    // The model decides which cells are plain; only those enter the cache.
    if (!model->plainLook(index.row(), index.column(), look)) return false;
    CellKey key;
    key.widget = view;
    key.style = view->style();
    key.palette = option.palette.cacheKey();
    key.text = std::move(look.text);
    key.font = look.font.resolve(option.font);
    key.fore = look.fore;
    key.back = look.back;
    // The viewport's background is part of the key because opaque pictures are filled with it
    // before the cell is drawn.
    key.under = view->viewport()->palette().color(view->viewport()->backgroundRole());
    key.alignment = int(look.alignment);
    key.state = int(option.state);
    key.features = int(option.features);
    key.elide = int(option.textElideMode);
    key.direction = int(option.direction);
    key.scale = int(dpr);
    key.size = option.rect.size();
    if (const QImage* kept = kept_->cells.object(key)) {
        ++kept_->hits;
        painter->drawImage(option.rect.topLeft(), *kept);
        return true;
    }
    // Drawn by the style as it would draw it in place: on the grid's own background where that is
    // opaque (text can then be smoothed as on the screen), else on a clear picture laid over it.
    const bool opaque = key.under.alpha() == 255;
    auto image = std::make_unique<QImage>(
        key.size * key.scale, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // With the picture's ratio set, the style draws in logical coordinates at full device
    // resolution.
    image->setDevicePixelRatio(dpr);
    image->fill(opaque ? key.under : QColor(Qt::transparent));
    {
        QPainter p(image.get());
        QStyleOptionViewItem opt = option;
        // Drawn at the origin of the picture, then copied to the cell's top-left.
        opt.rect = QRect(QPoint(0, 0), key.size);
        QStyledItemDelegate::paint(&p, opt, index);
    }
    painter->drawImage(option.rect.topLeft(), *image);
    // A few screens of cells: what one repaint shows, and what the next ticks change.
    const QSize screen = view->viewport()->size() * key.scale;
    const qsizetype cost = qsizetype(image->sizeInBytes());
    // The limit grows to three viewport areas of 4-byte pixels and never shrinks; a 1000 by 600
    // viewport at scale 1 gives 3 × 1000 × 600 × 4 = 7,200,000 bytes.
    kept_->cells.setMaxCost(
        std::max<qsizetype>(kept_->cells.maxCost(), 3 * qsizetype(screen.width()) * screen.height() * 4));
    // The cost is the picture's byte size, and the cache takes ownership of the released picture.
    kept_->cells.insert(std::move(key), image.release(), cost);
    return true;
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    if (paintKept(painter, option, index)) return;
    const int checkKind = index.data(CheckKindRole).toInt();
    const auto align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    // Indent applies only to cells without a check box.
    if (const int indent = index.data(IndentRole).toInt(); indent > 0 && checkKind == 0) {
        // The background fills the whole cell; the content stands in by the indent.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        // The shifted rect moves the content right, and the cleared brush keeps the second pass
        // from repainting background over the indent.
        opt.rect.adjust(indent, 0, 0, 0);
        opt.backgroundBrush = Qt::NoBrush;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }
    // Check boxes that are not centred keep the style's usual layout beside the text.
    if (checkKind == 0 || !(align & Qt::AlignHCenter)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A centred check box: background first, then the indicator in the middle of the cell.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const Qt::CheckState state = opt.checkState;
    // The item is drawn without indicator and text so only its background and selection show under
    // the centred box.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QStyleOptionViewItem box = option;
    const int side = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    // The box is the style's indicator width square centred in the cell; a 20-pixel side in a cell
    // centred at (50, 10) gives the rect (40, 0, 20, 20).
    box.rect = QRect(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2, side, side);
    // Focus is removed so the box does not get its own focus frame.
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
    // Swallowing the double click keeps its second press from toggling again after the first
    // release already did.
    if (event->type() == QEvent::MouseButtonDblClick) return true;  // no second toggle
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint())) return false;
    // The narrow check columns toggle on a click anywhere in the cell; three-state boxes cycle.
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    // Two-state columns move checked to unchecked and anything else to checked; kind 2 cycles
    // unchecked, checked, partially checked, unchecked.
    Qt::CheckState next = state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    if (checkKind == 2)
        next = state == Qt::Unchecked ? Qt::Checked
               : state == Qt::Checked ? Qt::PartiallyChecked
                                      : Qt::Unchecked;
    // The result is whatever setData reports, so a model refusing the change also lets the event
    // go unhandled.
    return model->setData(index, next, Qt::CheckStateRole);
}

}  // namespace tarvolen::app::gui
