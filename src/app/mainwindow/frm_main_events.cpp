// The main grids' looks and events: paint rules and the silk cache, runner selection by its box
// or its silk, clicks that close the drop-downs and panels, the trades grid's "Cancel" header,
// double clicks, the keyboard focus following the pointer, header sorting with companion columns,
// fixed columns, scrolling, and the font menus.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/prompts.h"
#include "app/mainwindow/frm_main.h"
#include "app/mainwindow/main_grid_paint.h"
#include "app/service/frm_systray.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/mainwindow/event_cancel.h"
#include "core/mainwindow/grid_sort.h"
#include "core/mainwindow/selection_writes.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
using core::startup::Global;

namespace {

const char* const kNoChartColumns[] = {"Back5", "Back4", "Back3", "Back2", "Back",  "Lay",
                                       "Lay2",  "Lay3",  "Lay4",  "Lay5",  "Input", "Selected"};

}  // namespace

int frm_Main::gridIndexOf(const QObject* watched) const {
    for (int g = 1; g <= 3; ++g)
        if (gui::Grid* grid = LV(g); grid && (watched == grid || watched == grid->viewport())) return g;
    return 0;
}

void frm_Main::setupGridLooks() {
    if (!silks_) {
        SilkCache::Host host;
        host.db = [this]() -> core::db::Connection* { return &db(); };
        host.suspended = [] { return Global().ServiceSuspended == 1; };
        host.folder = [] { return QString::fromStdString(core::startup::Startup().SilksPath); };
        host.clock = env_.clock;
        silks_ = new SilkCache(images_.silks, std::move(host), this);
        // New pictures show at once in both grids that share them.
        connect(silks_, &SilkCache::loaded, this, [this] {
            for (int g : {2, 3})
                if (LV(g)) LV(g)->viewport()->update();
        });
    }
    MainGridPaintHost paint;
    paint.images = &images_;
    paint.silks = silks_;
    paint.marketClosed = [this] { return crLbl_[4] && crLbl_[4]->Caption == "Closed"; };
    for (int g = 1; g <= 3; ++g) {
        gui::Grid* grid = LV(g);
        if (!grid) continue;
        InstallMainGridPaint(*grid, g, paint);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->viewport()->setMouseTracking(true);
        grid->viewport()->installEventFilter(this);
        connect(grid, &gui::Grid::cellClick, this, [this, g](int row, int col) { LV_Click(g, row, col); });
        connect(grid, &gui::Grid::cellDoubleClick, this,
                [this, g](int row, int col) { LV_DblClick(g, row, col); });
        grid->setHeaderClickHook([this, g](int col) { return LV_ColHeaderClick(g, col); });
        grid->setColumnMoveHook([this, g](int col, int, int) { return LV_ColHeaderEndDrag(g, col); });
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
            // A width the user starts to change, not one the layout sets.
            if (QApplication::mouseButtons() != Qt::NoButton) CloseFloatingPanels();
        });
        for (QScrollBar* bar : {grid->verticalScrollBar(), grid->horizontalScrollBar()}) {
            connect(bar, &QAbstractSlider::actionTriggered, this, [this] { skipRefresh = 1; });
            if (g == 2)
                connect(bar, &QAbstractSlider::valueChanged, this, [this] { LV_ScrollBarPosChanged(2); });
        }
        if (g == 2)
            grid->gridModel()->setCheckVeto([this](int row, int col, Qt::CheckState state) {
                return LV_CellCheckChange(2, row, col, state);
            });
    }
    for (QMenu* menu : {mnuFontFamily_, mnuFontSize_}) {
        connect(menu, &QMenu::triggered, this, [this, menu](QAction* item) {
            if (!item->isCheckable()) return;
            if (menu == mnuFontSize_)
                mnusubfontsize_Click(item->data().toInt());
            else
                mnusubfontfamily_Click(item->data().toInt());
        });
    }
}

// ---- runner selection ----

bool frm_Main::strategyActive() const {
    gui::GridModel* ls = ls_->gridModel();
    const int row = ls->rowIndex(CurrentStrategy());
    // A strategy the list does not hold is not known to be inactive.
    return row < 0 || gui::GridModel::toNumber(ls->value(row, ls->columnIndex("Active"))).value_or(1) != 0;
}

void frm_Main::inactiveStrategyMessage() {
    prompts().message(this, gui::Prompts::Icon::Warning, "INACTIVE STRATEGY",
                      "This strategy is actually inactive and checkbox status cannot be changed!");
}

bool frm_Main::LV_CellCheckChange(int index, int row, int col, Qt::CheckState state) {
    if (index != 2) return true;
    gui::GridModel* model = LV(2)->gridModel();
    if (model->column(col).key != "Selected") return true;
    if (!strategyActive()) {
        inactiveStrategyMessage();
        return false;
    }
    bool stored = false;
    trapped([&] {
        const auto outcome = cm::WriteRunnerSelected(db(), FocusedRaceId, model->rowKey(row).toLongLong(),
                                                     CurrentStrategy().toLongLong(), state == Qt::Checked);
        stored = outcome != cm::SelectionWrite::NoRow;
    });
    // A runner without its strategy row keeps its box as it was.
    return stored;
}

void frm_Main::LV_Click(int index, int row, int col) {
    gui::Grid* markets = LV(1);
    if (markets && markets->currentIndex().isValid()) {
        if (row < 0 || col < 0) {
            closeDropDowns();
            CloseFloatingPanels();
        } else if (index == 2 && Global().ActiveSilk != 0 && LV(2)->gridModel()->column(col).key == "Silk") {
            gui::GridModel* model = LV(2)->gridModel();
            const int selectedCol = model->columnIndex("Selected");
            const bool selected = selectedCol >= 0 && gui::GridModel::isTrue(model->value(row, selectedCol));
            trapped([&] {
                const auto outcome = cm::WriteRunnerSelected(
                    db(), FocusedRaceId, model->rowKey(row).toLongLong(), CurrentStrategy().toLongLong(),
                    !selected, cm::SelectionTrigger::Always);
                if (outcome != cm::SelectionWrite::NoRow)
                    if (service::frm_SysTray* tray = env_.tray ? env_.tray() : nullptr)
                        tray->fireTriggerNow();
            });
            RefreshGridNow(2, false);
        }
    }
}

// ---- the trades grid's "Cancel" header ----

void frm_Main::cancelEventUnmatched() {
    if (FocusedRaceId <= 0) return;
    trapped([&] {
        const bool everyStrategy = CurrentStrategy() == "0" || Global().StrategyDistinctEnable == 0;
        const std::optional<int64_t> strategy =
            everyStrategy ? std::nullopt : std::optional<int64_t>(CurrentStrategy().toLongLong());
        // The header is the event's cancel button: it asks nothing.
        const cm::EventUnmatchedBets bets = cm::ReadEventUnmatchedBets(db(), FocusedRaceId, strategy);
        const std::string refused = cm::QueueEventCancel(db(), FocusedRaceId, bets.betIds);
        if (!refused.empty())
            prompts().message(this, gui::Prompts::Icon::Warning, "Cancel", QString::fromStdString(refused));
    });
}

// ---- header clicks ----

bool frm_Main::LV_ColHeaderClick(int index, int col) {
    gui::Grid* grid = LV(index);
    if (!grid || col < 0) return true;
    gui::GridModel* model = grid->gridModel();
    const QString key = model->column(col).key;
    if (index == 3) {
        if (key != "Cancel") return true;
        cancelEventUnmatched();
        return false;  // never sorts
    }
    const auto plan = cm::HeaderSortFor(index, key.toStdString());
    if (!plan) return true;
    const int target =
        model->columnIndex(QString::fromUtf8(plan->column.data(), qsizetype(plan->column.size())));
    if (target < 0) return true;
    const Qt::SortOrder order = plan->alwaysAscending ? Qt::AscendingOrder
                                : model->sortColumn() == target && model->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    // The sort is stable: the second column first, then the first keeps its order within ties.
    if (!plan->thenBy.empty()) {
        const int second =
            model->columnIndex(QString::fromUtf8(plan->thenBy.data(), qsizetype(plan->thenBy.size())));
        if (second >= 0) model->sort(second, Qt::AscendingOrder);
    }
    grid->sortBy(target, order);
    return false;
}

// ---- double click, pointer, drags, scrolling ----

void frm_Main::LV_DblClick(int index, int, int col) {
    if (index != 2 || col < 0) return;
    const QString key = LV(2)->gridModel()->column(col).key;
    for (const char* k : kNoChartColumns)
        if (key == k) return;
    mnu_edit_horse_note_Click();
}

void frm_Main::LV_MouseMove(int index) {
    if (index == HoverFocusGrid) return;
    // Only while this window is the active one: the wheel then scrolls the grid under the pointer.
    if (QApplication::activeWindow() != this) return;
    if (gui::Grid* grid = LV(index)) grid->setFocus();
    HoverFocusGrid = index;
}

bool frm_Main::LV_ColHeaderEndDrag(int index, int col) {
    CloseFloatingPanels();
    if (index != 2 || col < 0) return true;
    // The check box column and the price columns keep their places.
    return !cm::IsFixedRunnersColumn(LV(2)->gridModel()->column(col).key.toStdString());
}

void frm_Main::LV_ScrollBarPosChanged(int index) {
    if (index != 2) return;
    CloseFloatingPanels();
    gui::Grid* runners = LV(2);
    if (runners->horizontalScrollBar()->value() <= 5)
        checkAll_->raise();
    else
        checkAll_->stackUnder(runners);
}

bool frm_Main::gridEvent(int index, QEvent* event) {
    gui::Grid* grid = LV(index);
    if (event->type() == QEvent::MouseMove) {
        LV_MouseMove(index);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        LastMouseUpGrid = index;
        if (me->button() == Qt::LeftButton && !grid->indexAt(me->position().toPoint()).isValid())
            LV_Click(index, -1, -1);
        // The click dispatcher: price clicks, the floating panels and the grids' menus. True: the
        // grid does nothing of its own for this release.
        return LV_MouseUp(index, me->button(), me->position().toPoint());
    }
    return false;
}

// ---- fonts ----

void frm_Main::mnusubfontsize_Click(int item) {
    trapped([&] { gui::SaveFontSizeChoice(store(), cm::kMainForm, item, LastMouseUpGrid); });
    reloadForFonts();
}

void frm_Main::mnusubfontfamily_Click(int item) {
    trapped([&] { gui::SaveFontFamilyChoice(store(), cm::kMainForm, item, LastMouseUpGrid); });
    reloadForFonts();
}

void frm_Main::reloadForFonts() {
    // The window's load builds the grids with the stored fonts and row heights.
    gui::WindowRegistry* registry = env_.registry;
    if (!registry || registry->find("frm_Main") != this) return;
    QTimer::singleShot(0, qApp, [registry] { registry->reload("frm_Main"); });
}

}  // namespace tarvolen::app::mainwindow
