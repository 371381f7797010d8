// The market strip's drop-downs and boxes: the strategy list Ls (choice, looks, hover), the
// market-type list ls_Types (filling, opening, choice, looks, hover), the select-all box over the
// runners grid and the market-presence box.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/frm_main.h"
#include "core/db/connection.h"
#include "core/mainwindow/grid_paint.h"
#include "core/mainwindow/main_layout.h"
#include "core/mainwindow/market_types_read.h"
#include "core/mainwindow/selection_writes.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;

namespace {

// Builds the QColor channel by channel from the core colour triple; the alpha is QColor's default,
// fully opaque.
QColor toColor(const core::gui::Rgb& c) {
    return QColor(c.r, c.g, c.b);
}

// A value that GridModel::toNumber reads as a number becomes that number as a cell. Any other
// value becomes an empty cell, which the core colour rules then receive.
cm::Cell toCell(const QVariant& v) {
    if (auto n = gui::GridModel::toNumber(v)) return *n;
    return {};
}

// Liability and profit: 8-point type, not bold, grey, red or green by sign; a 0 shows nothing.
void figureLooks(const QVariant& v, QColor& fore, QFont& font) {
    font.setBold(false);
    font.setPointSize(8);
    // A value that is not a number is coloured as if it were 0.
    fore = toColor(cm::SelectorFigureColour(gui::GridModel::toNumber(v).value_or(0)));
}
void blankZero(const QVariant& v, QString& text) {
    // Only a value that reads as exactly 0 is blanked. A non-numeric value keeps whatever text the
    // grid made for it.
    if (const auto n = gui::GridModel::toNumber(v); n && *n == 0) text.clear();
}

}  // namespace

// The column indices are looked up once, here, and the hooks capture them by value. The columns
// must therefore already be set, as setupDropDownGrids does before calling this. A later column
// change would leave the hooks on the old positions.
void frm_Main::setupDropDownLooks() {
    gui::GridModel* ls = ls_->gridModel();
    const int lsActive = ls->columnIndex("Active"), lsStrategy = ls->columnIndex("Strategy"),
              lsLiability = ls->columnIndex("Liability"), lsPl = ls->columnIndex("profitandloss");
    ls->setFormattingHook(
        [=, this](int row, int col, const QVariant& v, QColor& fore, QColor& back, QFont& font) {
            // Every cell of a strategy row first takes its colour from that row's Active value. So
            // an inactive strategy colours the whole row, and the figure columns then replace it
            // with their own colour.
            fore = toColor(cm::SelectorRowColour(toCell(ls->value(row, lsActive))));
            const bool figure = col == lsLiability || col == lsPl;
            if (figure) figureLooks(v, fore, font);
            // Only the Strategy and figure cells of the hovered row are highlighted. lsHoverRow_
            // is kept by dropDownEvent, where -1 means no row.
            if (row == lsHoverRow_ && (figure || col == lsStrategy)) {
                back = toColor(cm::kHoverBack);
                if (col == lsStrategy) fore = toColor(cm::kHoverFore);
            }
        });
    ls->setTextHook([=](int, int col, const QVariant& v, QString& text) {
        if (col == lsLiability || col == lsPl) blankZero(v, text);
    });

    gui::GridModel* types = lsTypes_->gridModel();
    const int tName = types->columnIndex("Market Type"), tIp = types->columnIndex("ip"),
              tLiability = types->columnIndex("Liability"), tPl = types->columnIndex("profitandloss");
    types->setFormattingHook(
        [=, this](int row, int col, const QVariant& v, QColor& fore, QColor& back, QFont& font) {
            // Hover covers columns 0 to 3. With the order setupDropDownGrids gives (Market Type,
            // Tam, Liability, P&L, id, ip), that is every column up to P&L, leaving id and ip out.
            const bool hovered = row == typesHoverRow_ && col <= 3;
            // The name colour comes from the row's ip value. When MarketTypeNameColour gives
            // nothing, the default foreground stays. A hovered name skips this step because the
            // hover colours replace it anyway.
            if (col == tName && !hovered)
                if (const auto c = cm::MarketTypeNameColour(toCell(types->value(row, tIp))))
                    fore = toColor(*c);
            if (col == tLiability || col == tPl) figureLooks(v, fore, font);
            if (hovered) {
                back = toColor(cm::kHoverBack);
                fore = toColor(cm::kHoverFore);
            }
        });
    types->setTextHook([=](int, int col, const QVariant& v, QString& text) {
        if (col == tLiability || col == tPl) blankZero(v, text);
    });
    // Moving the current cell in the types list counts as choosing that market. The strategy
    // list's matching connection is made in setupDropDownGrids.
    connect(lsTypes_, &gui::Grid::currentCellChanged, this,
            [this](int row, int) { ls_Types_CurCellChange(row); });

    // Mouse tracking makes the viewports report moves with no button pressed. The filter sends
    // those moves to dropDownEvent, which keeps the hover row.
    for (gui::Grid* list : {ls_, lsTypes_}) {
        list->viewport()->setMouseTracking(true);
        list->viewport()->installEventFilter(this);
    }
    connect(checkAll_, &QCheckBox::clicked, this, [this] { checkAll_Click(); });
    connect(chkMarketPresence_, &QCheckBox::clicked, this, [this] { chk_market_check_presence_MouseUp(); });
}

// Serves only the two drop-down viewports, recording the row under the pointer. It returns false
// on every path, so the grids still handle each event themselves.
bool frm_Main::dropDownEvent(QObject* watched, QEvent* event) {
    int* hover = nullptr;
    gui::Grid* list = nullptr;
    // Before both lists exist, no event is matched.
    if (!ls_ || !lsTypes_) return false;
    if (watched == ls_->viewport()) {
        hover = &lsHoverRow_;
        list = ls_;
    } else if (watched == lsTypes_->viewport()) {
        hover = &typesHoverRow_;
        list = lsTypes_;
    } else {
        return false;
    }
    // A Leave keeps row at -1 and so clears the hover; any other event type returns before any
    // state changes. indexAt gives -1 for a point below the last row, which clears the hover too.
    int row = -1;
    if (event->type() == QEvent::MouseMove)
        row = list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row();
    else if (event->type() != QEvent::Leave)
        return false;
    // The viewport repaints only when the row changes, not on every move within one row.
    if (row != *hover) {
        *hover = row;
        list->viewport()->update();
    }
    return false;
}

// ---- the strategy list ----

void frm_Main::Ls_CurCellChange(int row) {
    // A negative row (no current cell) skips the whole choice but still closes the drop-downs.
    if (row >= 0) {
        gui::GridModel* ls = ls_->gridModel();
        const QString strategy = ls->rowKey(row);
        crLbl_[11]->setProperty("Tag", strategy);
        // The first hot button standing for the strategy is marked; none when no button does.
        moveTwips(picHalo_, -1500, twipsRect(picHalo_).top);
        bool marked = false;
        // Buttons 0 to 16 are each set bold or plain, which also clears an earlier mark. Empty hb_
        // slots are skipped, and the marked flag makes only the first match count.
        for (int i = 0; i <= 16; ++i) {
            const bool mark =
                !marked && hb_[size_t(i)] && hb_[size_t(i)]->property("Tag").toString() == strategy;
            setHotButtonBold(i, mark);
            if (mark) {
                placeHalo(i);
                hb_[size_t(i)]->raise();
                marked = true;
            }
        }
        crLbl_[11]->setLabel(-1, ls->value(row, ls->columnIndex("Strategy")).toString());
        applyStrategyOptions(row);
        // Presence is read only when a race is focused. If the read returns no value, the box
        // keeps its current state.
        if (FocusedRaceId > 0) {
            trapped([&] {
                if (auto selected = cm::ReadMarketPresence(db(), FocusedRaceId, strategy.toLongLong()))
                    chkMarketPresence_->setChecked(*selected);
            });
        }
        refreshKeepingRunnerRow(false);
        laspricedownload = "0";
    }
    closeDropDowns();
}

// The runners grid is refreshed fully or partly as fullRunners asks, and the trades grid always
// fully. The runners grid's current cell is saved first so it can be put back.
void frm_Main::refreshKeepingRunnerRow(bool fullRunners) {
    gui::Grid* runners = LV(2);
    const QModelIndex current = runners ? runners->currentIndex() : QModelIndex();
    RefreshGridNow(2, fullRunners);
    RefreshGridNow(3, true);
    // The runners grid's row comes back once the asked refreshes ran.
    if (current.isValid()) {
        const int row = current.row(), col = current.column();
        // The restore waits for a zero timer, and the timer is owned by the runners grid. The
        // saved row is checked against the new row count: row 7 with 5 rows left sets nothing.
        QTimer::singleShot(0, runners, [runners, row, col] {
            if (row < runners->gridModel()->rowCount())
                runners->setCurrentIndex(runners->gridModel()->index(row, col));
        });
    }
}

// ---- the market-type list ----

void frm_Main::LoadTypesGrid(int64_t arg_id_race) {
    // The list is cleared first, then every row read for the race goes in at position 0 as one
    // batch, in the order ReadMarketTypes returns them.
    gui::GridModel* types = lsTypes_->gridModel();
    types->clearRows();
    const auto rows = cm::ReadMarketTypes(db(), arg_id_race);
    const int cName = types->columnIndex("Market Type"), cTam = types->columnIndex("Tam"),
              cLiability = types->columnIndex("Liability"), cPl = types->columnIndex("profitandloss"),
              cId = types->columnIndex("id"), cIp = types->columnIndex("ip");
    QVector<QPair<QString, QVector<QVariant>>> fill;
    for (const cm::MarketTypeRow& r : rows) {
        QVector<QVariant> v(types->columnCount());
        v[cName] = QString::fromStdString(r.marketType);
        v[cTam] = r.tam;
        v[cLiability] = r.liability;
        v[cPl] = r.profitAndLoss;
        v[cId] = qlonglong(r.id);
        // ip is left as an empty QVariant unless the read value holds an int64_t. In that case the
        // name colour rule receives an empty cell.
        if (const auto* ip = std::get_if<int64_t>(&r.ip)) v[cIp] = qlonglong(*ip);
        // Keyed by market: two markets of one name both stay listed.
        fill.push_back({QString::number(r.id), v});
    }
    types->insertKeyedRows(0, fill);
}

void frm_Main::openMarketTypeList() {
    // The label works as a toggle. An open panel is hidden and sent behind other widgets, without
    // reloading.
    if (!picture3_->isHidden()) {
        picture3_->hide();
        picture3_->lower();
        return;
    }
    // With no race focused, the list does not open.
    if (FocusedRaceId <= 0) return;
    trapped([&] { LoadTypesGrid(FocusedRaceId); });
    lsTypes_->show();
    const cm::Rect label = twipsRect(crLbl_[11]);
    const cm::Rect strip = twipsRect(picTool_[1]);
    // Positions are in twips. The panel starts just below the strategy label, at the tool strip's
    // left edge, and is 6255 wide. Its height comes from SelectorPanelHeight, using the row count,
    // the window height and this top.
    const int top = label.top + label.height + strip.top;
    const int width = 6255;
    const int height = cm::SelectorPanelHeight(lsTypes_->gridModel()->rowCount(), ScaleHeight(), top);
    // Other floating panels are closed before this one is placed and raised.
    CloseFloatingPanels();
    placeTwips(picture3_, strip.left, top, width, height);
    // The grid sits 30 twips inside the panel, 60 narrower and 30 shorter than it.
    placeTwips(lsTypes_, 30, 0, width - 60, height - 30);
    picture3_->show();
    picture3_->raise();
}

void frm_Main::ls_Types_CurCellChange(int row) {
    if (row < 0) return;
    gui::GridModel* types = lsTypes_->gridModel();
    // The chosen market's id is stored as text in the panel's Tag property.
    picture3_->setProperty("Tag", types->value(row, types->columnIndex("id")).toString());
    MarketFocusTime = now();
    closeDropDowns();
    if (LV(2)) LV(2)->setFocus();
    // The runners grid is refreshed fully here, whereas a strategy change passes false.
    refreshKeepingRunnerRow(true);
    laspricedownload = "0";
}

// ---- the select-all and presence boxes ----

void frm_Main::checkAll_Click() {
    gui::Grid* runners = LV(2);
    // If the runners grid is missing or empty, the method returns at once and the box is not
    // reset.
    if (!runners || runners->gridModel()->rowCount() == 0) return;
    if (!checkAll_->isChecked()) return;  // unticking writes nothing
    // An inactive strategy only shows the message. Otherwise every runner is marked selected for
    // the focused race and the current strategy, and the runners grid is refreshed.
    if (!strategyActive()) {
        inactiveStrategyMessage();
    } else {
        trapped([&] { cm::SelectAllRunners(db(), FocusedRaceId, CurrentStrategy().toLongLong()); });
        RefreshGridNow(2, false);
    }
    // The box works as a button.
    checkAll_->setChecked(false);
}

void frm_Main::chk_market_check_presence_MouseUp() {
    // By the time this runs, the click has already changed the box, so wanted is its new state.
    const bool wanted = chkMarketPresence_->isChecked();
    bool stored = false;
    trapped([&] {
        // stored becomes true only when the write returns something other than NoRow; if the write
        // returns no outcome, stored stays false.
        stored = cm::WriteMarketPresence(db(), FocusedRaceId, CurrentStrategy().toLongLong(), wanted) !=
                 cm::SelectionWrite::NoRow;
    });
    // Without the strategy's row for the market the box shows what is stored.
    if (!stored) chkMarketPresence_->setChecked(!wanted);
}

}  // namespace tarvolen::app::mainwindow
