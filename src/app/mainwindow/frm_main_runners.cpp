// The main window's runners and trades grids on the refresh cycle: one runners loader (with the
// market strip) and one trades loader on the window's widgets and variables, the sizing of the
// two grids after a full runners load, the hedge-all button's re-enabling, and the current-cell
// change of the three grids.
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/divider.h"
#include "app/mainwindow/frm_main.h"
#include "app/mainwindow/main_grid_paint.h"
#include "app/mainwindow/runners_cell_change.h"
#include "app/mainwindow/runners_grid.h"
#include "app/mainwindow/trades_grid.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/mainwindow/runners_strip.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
using core::startup::Global;

namespace {

// Falls back to a period when the startup setting is empty, so both loaders' settings always carry
// a non-empty separator.
QString decimalSeparatorText() {
    const std::string& d = core::startup::Startup().DecimalSeparator;
    return QString::fromStdString(d.empty() ? std::string(".") : d);
}

}  // namespace

// Runs once: the early return on an existing runners loader makes later calls do nothing, so the
// three currentCellChanged connections at the end are never made twice. Grids go by number: 1
// markets, 2 runners, 3 trades.
void frm_Main::setupRunnersAndTrades() {
    if (runnersLoader_) return;
    RunnersHost h;
    // The connection is passed as a callback, so each use fetches db() at that moment instead of
    // holding one fixed reference.
    h.db = [this]() -> core::db::Connection& { return db(); };
    h.markets = LV(1);
    h.runners = LV(2);
    h.trades = LV(3);
    MarketStripWidgets& s = h.strip;
    s.strip = picTool_[1];
    s.startTime = crLbl_[24];
    s.status = crLbl_[4];
    s.countdown = crLbl_[8];
    s.tradedAmount = crLbl_[5];
    s.pnlCaption = crLbl_[6];
    s.liabilityCaption = crLbl_[7];
    s.years = crLbl_[16];
    s.baseRate = crLbl_[17];
    s.title = crLbl_[18];
    s.marketType = crLbl_[25];
    s.money = lblMoneyRunners_;
    s.hedgeAll = plBtn_;
    s.persists = lblPersists_;
    s.marketPresence = chkMarketPresence_;
    s.strategyDropDown = picture2_;
    // The settings are a callback that reads Global() on every call, so a change made after setup
    // reaches the loader. strategyDistinct is true only when StrategyDistinctEnable equals exactly
    // 1.
    h.settings = [] {
        RunnersSettings r;
        r.strategyDistinct = Global().StrategyDistinctEnable == 1;
        r.retiredVisible = Global().RetiredVisible;
        r.weightInKilograms = Global().WeightInKilograms;
        r.runnersOrder = Global().RunnersOrder;
        r.closedMarketFocus = Global().ClosedMarketFocus;
        r.currencySymbol = QString::fromStdString(Global().CurrencySymbol);
        r.decimalSeparator = decimalSeparatorText();
        return r;
    };
    // Reads picture3_'s dynamic "Tag" property on every call; the cell-change host below writes
    // the same property through setPickTag.
    h.pickTag = [this] { return picture3_->property("Tag").toString(); };
    h.currentStrategy = [this] { return CurrentStrategy(); };
    // These pointers reach the window's own variables, so the loader reads and writes the same
    // focused race, reload flag, price-download flag and focus time as the rest of the window.
    // They stay valid only while the window, which owns the loader, lives.
    h.focusedRaceId = &FocusedRaceId;
    h.reloadAllRunners = &reload_all_runners;
    h.laspricedownload = &laspricedownload;
    h.marketFocusTime = &MarketFocusTime;
    h.defaultMarketTypes = [this] { return defaultMarketTypes_; };
    h.caption = [this] { return captionBase_; };
    h.setCaption = [this](const QString& caption) { setCaption(caption); };
    // After a full runners load the loader passes its row count here, and the height is then
    // shared between the runners and trades grids.
    h.sizeGrids = [this](int rows) { sizeGridsAfterFullLoad(rows); };
    h.clearSilks = [this] {
        if (silks_) silks_->clear();
    };
    h.chartPanelVisible = [this] { return !picGraph_->isHidden(); };
    h.chartAndNotes = [this] { chartAndNotes(); };
    // The move happens only for a row inside the model; it keeps the current column, or uses
    // column 0 when there is no valid current index (its column of -1 is raised by std::max). With
    // 4 rows, a request for row 5 does nothing.
    h.makeCurrentRow = [this](int row) {
        gui::Grid* runners = LV(2);
        if (row < runners->gridModel()->rowCount())
            runners->setCurrentIndex(
                runners->gridModel()->index(row, std::max(0, runners->currentIndex().column())));
    };
    // A status change of the strip fits the bet panel to the market; while the panel's Trail is
    // on, the chosen price of its runner goes into its price box.
    h.setInputPersistence = [this](const QString& status, const QString& persists, const QString& sp) {
        SetInputPersistence(status, persists, sp);
    };
    // True only while the bet panel is open and in follow mode.
    h.betPanel.following = [this] { return picInput_->isOpen() && picInput_->following(); };
    h.betPanel.runnerRow = [this] {
        // The panel's runner by its key, in the market the grid shows; 0 when not there.
        const cm::RunnerStrategyKey& key = picInput_->target().key;
        // The +1 makes the result a 1-based row, so 0 is left free to mean that the runner is not
        // in the shown market.
        if (key.raceId != FocusedRaceId) return 0;
        return LV(2)->gridModel()->rowIndex(QString::number(key.horseId)) + 1;
    };
    // Back is sent as "1"; every other side is sent as "2".
    h.betPanel.side = [this] {
        return picInput_->target().side == cm::BetSide::Back ? QString("1") : QString("2");
    };
    h.betPanel.setPrice = [this](const QString& price) { picInput_->setFollowedPrice(price); };
    // Timings go through the database with the window's clock, under the label the loader passes;
    // start and stop use the same label.
    h.timingStart = [this](const QString& label) {
        core::db::sp_TimingStart(db(), label.toStdString(), &clock());
    };
    h.timingStop = [this](const QString& label) {
        core::db::sp_TimingStop(db(), label.toStdString(), &clock());
    };
    h.clock = &clock();
    // The host is moved into the loader. Its callbacks capture this, so the loader must not
    // outlive the window.
    runnersLoader_ = std::make_unique<RunnersGridLoader>(std::move(h));

    // The trades loader shares the connection, pick tag and strategy callbacks. It has its own
    // race id and reload flag, which are separate variables from the runners' ones.
    TradesHost t;
    t.db = [this]() -> core::db::Connection& { return db(); };
    t.markets = LV(1);
    t.trades = LV(3);
    t.settings = [] {
        TradesSettings r;
        r.strategyDistinct = Global().StrategyDistinctEnable == 1;
        r.distinctTrade = Global().DistinctTrade;
        r.showCancelledTrades = Global().ShowCancelledTrades;
        r.currencySymbol = QString::fromStdString(Global().CurrencySymbol);
        r.decimalSeparator = decimalSeparatorText();
        return r;
    };
    t.pickTag = [this] { return picture3_->property("Tag").toString(); };
    t.currentStrategy = [this] { return CurrentStrategy(); };
    t.tradesRaceId = &TradesRaceId;
    t.reloadAllTrades = &reload_all_trades;
    // max_records is read on each refresh, not fixed at setup.
    t.maxRecords = [this] { return max_records; };
    tradesLoader_ = std::make_unique<TradesGridLoader>(std::move(t));

    // The host is kept in a member, not a local, because the handlers connected below dereference
    // it on every cell change.
    cellHost_ = std::make_unique<CellChangeHost>();
    CellChangeHost& c = *cellHost_;
    c.db = [this]() -> core::db::Connection& { return db(); };
    c.LV = [this](int g) { return LV(g); };
    c.strategies = ls_;
    c.currentStrategy = [this] { return CurrentStrategy(); };
    c.picture2 = picture2_;
    c.picture3 = picture3_;
    c.picInput = picInput_;
    c.lsPrices = lsPrices_;
    c.picHedge = picHedge_;
    c.picCustomValue = picCustomValue_;
    c.picGraph = picGraph_;
    c.setPickTag = [this](const QString& tag) { picture3_->setProperty("Tag", tag); };
    c.focusedRaceId = &FocusedRaceId;
    c.laspricedownload = &laspricedownload;
    c.marketFocusTime = &MarketFocusTime;
    // Passed as a pointer, so cell changes can alter the default market types that the runners
    // loader reads through its callback.
    c.defaultMarketTypes = &defaultMarketTypes_;
    c.lastChartKey = &lastChartKey_;
    c.clearChartPanel = [this] { picGraph_->clear(); };
    c.requestChart = [this](int row) { chartFollowRow(row); };
    // The runners loader must exist before this line; the host gets a non-owning pointer, and
    // runnersLoader_ keeps ownership.
    c.runners = runnersLoader_.get();
    c.refreshGridNow = [this](int grid, bool full) { RefreshGridNow(grid, full); };
    c.clock = &clock();
    // One connection per grid. g is captured by value, so each handler passes its own grid number,
    // and the handler runs inside trapped.
    for (int g = 1; g <= 3; ++g)
        connect(LV(g), &gui::Grid::currentCellChanged, this, [this, g](int row, int col) {
            trapped([&] { MainGridCurCellChange(*cellHost_, g, row, col); });
        });
}

// This does nothing until setupRunnersAndTrades has created the loader; the trades load below
// works the same way.
void frm_Main::loadRunnersGrid() {
    if (runnersLoader_) runnersLoader_->refresh();
}

void frm_Main::loadTradesGrid() {
    if (tradesLoader_) tradesLoader_->refresh();
}

// A non-owning pointer, null before setup.
RunnersGridLoader* frm_Main::runnersLoader() const {
    return runnersLoader_.get();
}

// Returns without change if either grid is missing. Window height, runners top, footer geometry
// and visibility, row count and the user's split percentage go to ComputeRunnersSplit. The
// resulting percentage is stored in splitHorizontal_, and splitHorizontalUser_ is left as it was.
void frm_Main::sizeGridsAfterFullLoad(int rows) {
    gui::Grid* runners = LV(2);
    gui::Grid* trades = LV(3);
    if (!runners || !trades) return;
    cm::RunnersSplitInput in;
    in.innerHeight = ScaleHeight();
    in.runnersTop = twipsRect(runners).top;
    in.footerHeight = twipsRect(picTool_[3]).height;
    in.footerVisible = !picTool_[3]->isHidden();
    in.footerTagShown = picTool_[3]->property("Tag").toString() == "1";
    in.rows = rows;
    in.userPct = splitHorizontalUser_;
    const cm::RunnersSplit split = cm::ComputeRunnersSplit(in);
    splitHorizontal_ = split.pct;
    // The runners grid keeps its left, top and width and only gets a new height; the trades grid
    // keeps left and width and gets a new top and height; the divider keeps its size and only
    // moves vertically.
    const cm::Rect r = twipsRect(runners);
    placeTwips(runners, r.left, r.top, r.width, split.runnersHeight);
    const cm::Rect t = twipsRect(trades);
    placeTwips(trades, t.left, split.tradesTop, t.width, split.tradesHeight);
    const cm::Rect d = twipsRect(div2_);
    placeTwips(div2_, d.left, split.dividerTop, d.width, d.height);
    // The chart panel stands beside the runners grid, as high as it, at the window's right edge.
    const cm::Rect g = twipsRect(picGraph_);
    // The panel's top sits 15 twips above the runners grid's top.
    placeTwips(picGraph_, ScaleWidth() - g.width, r.top - 15, g.width, split.runnersHeight);
    const cm::Rect note = twipsRect(txtHorsenote_);
    // The notes box is 3810 twips shorter than the runners grid, and is clamped at 0 so it never
    // gets a negative height. A runners height of 5000 gives 1190; a height of 3000 gives 0.
    placeTwips(txtHorsenote_, note.left, note.top, note.width, std::max(0, split.runnersHeight - 3810));
}

// Re-enables the hedge-all button only when all of these hold: a race is focused, the button is
// disabled, no hedge request is pending for the race and strategy, and the status caption reads
// exactly "Open" or "In-Play". Strategy "0" checks pending requests with no strategy filter.
void frm_Main::hedgeButtonCheck() {
    if (FocusedRaceId <= 0 || plBtn_->isEnabled()) return;
    const QString strategy = CurrentStrategy();
    const std::optional<int64_t> of =
        strategy == "0" ? std::nullopt : std::optional<int64_t>(strategy.toLongLong());
    if (cm::HedgeRequestPending(db(), FocusedRaceId, of)) return;
    const QString status = crLbl_[4]->Caption;
    if (status == "Open" || status == "In-Play") plBtn_->setEnabled(true);
}

}  // namespace tarvolen::app::mainwindow
