/*
 * Keeps the ls_Prices grid as a one-column, read-only pick list of exchange prices, filled by fill
 * and shown or hidden by toggle. Each row's key is the price's PriceKey text, so rowOf turns the
 * price box's text back into a row by parsing it with the user's separator and rebuilding the same
 * key. The event filter makes the row under a moving pointer the current one, and a click goes
 * through ls_Prices_Click to the `picked` callback before the list hides itself.
 */
#include "app/mainwindow/price_list.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <cmath>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "core/gui/number_format.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_queries.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {
constexpr int kListWidth = 900;  // twips
}

// Parented to the grid, so it is deleted with it; an empty separator becomes ".".
PriceList::PriceList(gui::Grid* grid, QString separator)
    : QObject(grid), grid_(grid), separator_(separator.isEmpty() ? QString(".") : std::move(separator)) {
    gui::GridColumn price;
    price.key = "Price";
    price.numeric = true;
    price.alignment = Qt::AlignCenter;
    grid_->gridModel()->setColumns({price});
    grid_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grid_->horizontalHeader()->setSectionsMovable(false);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setAutoScroll(false);
    QFont font("Verdana");
    font.setPointSizeF(8.25);
    grid_->setFont(font);
    // Rows four pixels taller than the font's line height.
    grid_->setRowHeight(QFontMetrics(font).height() + 4);
    QPalette pal = grid_->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Highlight, QColor(0xFF, 0xB8, 0x00));  // &H0000B8FF
    pal.setColor(QPalette::HighlightedText, Qt::black);
    grid_->setPalette(pal);
    // Prices show with the user's decimal separator.
    grid_->gridModel()->setTextHook([this](int, int, const QVariant& v, QString& text) {
        // Numbers show as their key text with "." replaced by the separator, so 1.01 with ","
        // reads "1,01"; other values keep the model's text.
        if (auto n = gui::GridModel::toNumber(v))
            text = QString::fromStdString(cm::PriceKey(*n)).replace('.', separator_);
    });
    // Without tracking, the viewport would report moves only while a button is held.
    grid_->viewport()->setMouseTracking(true);
    grid_->viewport()->installEventFilter(this);
    connect(grid_, &gui::Grid::cellClick, this, [this](int row, int) { ls_Prices_Click(row); });
    grid_->hide();
}

void PriceList::fill(const std::vector<double>& pricesHighestFirst) {
    gui::GridModel* model = grid_->gridModel();
    // Rows are replaced, not merged, and stand in the order given.
    model->clearRows();
    QVector<QPair<QString, QVector<QVariant>>> rows;
    rows.reserve(int(pricesHighestFirst.size()));
    for (double p : pricesHighestFirst) rows.push_back({QString::fromStdString(cm::PriceKey(p)), {p}});
    model->insertKeyedRows(0, rows);
}

bool PriceList::isOpen() const {
    return !grid_->isHidden();
}

void PriceList::hide() {
    grid_->hide();
}

int PriceList::rowOf(const QString& priceText) const {
    // "1,01" with separator "," parses to 1.01 and looks up the key "1.01"; text that does not
    // parse gives -1.
    const auto price = gc::ParseUserNumber(priceText.toStdString(), separator_.toStdString());
    if (!price) return -1;
    return grid_->gridModel()->rowIndex(QString::fromStdString(cm::PriceKey(*price)));
}

int PriceList::nearestRow(const QString& priceText) const {
    const auto price = gc::ParseUserNumber(priceText.toStdString(), separator_.toStdString());
    if (!price) return -1;
    gui::GridModel* model = grid_->gridModel();
    int best = -1;
    double bestDistance = 0;
    // A linear scan; the strict "<" keeps the earlier row on a tie, so with rows 3, 2, 1 a price
    // of 2.5 gives the row of 3.
    for (int r = 0; r < model->rowCount(); ++r) {
        const auto p = gui::GridModel::toNumber(model->value(r, 0));
        if (!p) continue;
        const double d = std::abs(*p - *price);
        if (best < 0 || d < bestDistance) {
            best = r;
            bestDistance = d;
        }
    }
    return best;
}

void PriceList::toggle(const cm::PriceListPlacementInput& where, const QString& priceText) {
    if (isOpen()) {
        hide();
        return;
    }
    const cm::PriceListPlacement p = cm::PlacePriceList(where);
    grid_->setGeometry(gc::TwipsToPixels(p.left), gc::TwipsToPixels(p.top), gc::TwipsToPixels(kListWidth),
                       gc::TwipsToPixels(p.height));
    const int row = rowOf(priceText);
    // A price off the ladder opens the list without a current row, its nearest ladder price level
    // with the price box; no price at all opens it at its top.
    const int level = row >= 0 ? row : nearestRow(priceText);
    // Only an exact ladder price gets a current row.
    if (row >= 0) {
        grid_->setCurrentIndex(grid_->gridModel()->index(row, 0));
    } else {
        grid_->clearSelection();
        grid_->setCurrentIndex({});
    }
    // Laid out before the scroll position is set, so the range covers every row.
    grid_->show();
    // A level of -1 (the text is no price) scrolls to the top.
    grid_->verticalScrollBar()->setValue(
        level >= 0 ? cm::PriceListScroll(grid_->verticalHeader()->sectionPosition(level), p) : 0);
    grid_->show();
    // Raised above the sibling panels it opens beside.
    grid_->raise();
    grid_->setFocus();
}

void PriceList::ls_Prices_Click(int row) {
    gui::GridModel* model = grid_->gridModel();
    if (row >= 0 && row < model->rowCount()) {
        // The price is formatted again from the number rather than copied from the cell text;
        // without a `picked` handler the click only closes the list.
        if (const auto price = gui::GridModel::toNumber(model->value(row, 0)); price && picked)
            picked(QString::fromStdString(gc::FormatUserNumber(*price, separator_.toStdString())));
    }
    // Any click, also one outside the rows, closes the list.
    hide();
}

bool PriceList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::MouseMove) {
        const QModelIndex i = grid_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        // Set only when it changes, so moves within one row cause no update.
        if (i.isValid() && i != grid_->currentIndex()) grid_->setCurrentIndex(i);
    }
    // The event is never swallowed; the grid still gets every move.
    return QObject::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
