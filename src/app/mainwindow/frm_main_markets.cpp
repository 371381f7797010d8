// The main window's markets list: the refresh cycle of the three grids, the markets grid's
// loader, the day strip, the filter chips and keyword box, the footer and money labels, the
// market list export and the forecast import.
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/frm_main.h"
#include "app/mainwindow/markets_files.h"
#include "app/mainwindow/markets_loader.h"
#include "app/mainwindow/markets_refresh_cycle.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/gui/twips.h"
#include "core/mainwindow/markets_day_strip.h"
#include "core/processor/broker.h"
#include "core/startup/ini.h"
#include "core/startup/job_broker.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using core::startup::Global;
using core::startup::Startup;

namespace {

// The locale's separators the program read at start-up ("." when it gave none).
std::string decimalSeparator() {
    const std::string& d = Startup().DecimalSeparator;
    // An empty separator from start-up is replaced by ".".
    return d.empty() ? std::string(".") : d;
}

gc::FormatSettings moneyFormat() {
    gc::FormatSettings format;
    format.currencySymbol = Global().CurrencySymbol;
    format.decimalSeparator = decimalSeparator();
    // The group separator is the opposite of the decimal one: "." gives ",", and any other value,
    // such as ",", gives ".".
    format.groupSeparator = std::string(format.decimalSeparator == "." ? "," : ".");
    return format;
}

QString folderOr(const std::string& folder, const char* under) {
    // A configured folder is used as given. Otherwise the path is the program folder's
    // export/<under> with a trailing "/".
    if (!folder.empty()) return QString::fromStdString(folder);
    return QString::fromStdString((core::startup::ProgramFolder() / "export" / under).string() + "/");
}

}  // namespace

const core::Clock& frm_Main::clock() const {
    // An injected clock takes precedence over the program's clock.
    return env_.clock ? *env_.clock : core::Clock::program();
}

QDateTime frm_Main::now() const {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count());
}

void frm_Main::setupMarkets() {
    // Runs only once; later calls find the cycle already built and return.
    if (cycle_) return;
    RefreshCycleHooks cycle;
    cycle.load = [this](int g) { loadMainGrid(g); };
    cycle.interval = [](int g) {
        // Grid 1 uses the races interval, grid 2 the runners interval, and any other number the
        // trades interval.
        const int64_t ms = g == 1   ? Global().RefreshMainRacesInterval
                           : g == 2 ? Global().RefreshMainRunnersInterval
                                    : Global().RefreshMainTradesInterval;
        return int(ms);
    };
    cycle.paused = [] { return Global().GuiRefreshPaused; };
    cycle.hedgeButtonCheck = [this] { hedgeButtonCheck(); };
    cycle.betPanelCheck = [this] {
        if (picInput_) picInput_->hourCapCheck();
    };
    cycle.db = [this] { return &db(); };
    // A market picked in picture3 (a Tag other than empty or "0") wins over the markets grid's
    // current row. With neither, the result is 0.
    cycle.focusTarget = [this]() -> int64_t {
        const QString picked = picture3_->property("Tag").toString();
        if (!picked.isEmpty() && picked != "0") return picked.toLongLong();
        gui::Grid* markets = LV(1);
        if (!markets || !markets->currentIndex().isValid()) return 0;
        return markets->gridModel()->rowKey(markets->currentIndex().row()).toLongLong();
    };
    cycle_ = std::make_unique<MainGridRefreshCycle>(
        gridTimers_,
        RefreshCycleVars{reload_all, reload_all_runners, SkipTrig, FocusedRaceId, laspricedownload}, cycle,
        this);

    MarketsLoaderHooks h;
    h.lastTileIndex = [this] { return int(crCal_.size()) - 1; };
    h.tileDate = [this](int i) { return crCal_[i]->calDate; };
    h.tileLower = [this](int i) { return crCal_[i]->calDateLower; };
    h.tileUpper = [this](int i) { return crCal_[i]->calDateUpper; };
    // Every tile is deselected before tile i is selected and its date copied to the single tile,
    // so only one tile is ever selected.
    h.chooseTile = [this](int i) {
        for (gui::crCal2* t : crCal_) t->Selected(false);
        crCal_[i]->Selected(true);
        crCalOne_->setDate(crCal_[i]->calDate, crCal_[i]->calDate.date().toString("yyyy-MM-dd"));
    };
    h.loadCalendarDays = [this](const QDateTime& date) { LoadCalendarDays(date); };
    h.loadCountryDistinct = [this] { return LoadCountryDistinct(); };
    // The chips are rebuilt through the search strip's layout, which calls LoadFilters with the
    // new wrap width.
    h.loadFilters = [this] {
        countryDistinct_ = lastCountryDistinct_;
        relayoutSearchStrip();  // the chips may take another number of rows
    };
    h.footer = [this] { refreshFooter(); };
    h.focusedStatus = [this] { return crLbl_[4] ? crLbl_[4]->Caption : QString(); };
    h.filters = [this] {
        cm::MarketsFilter f;
        f.searchText = txtHorsename_->property("Tag").toString().toStdString();
        f.sports = Global().SearchSports;
        f.countries = Global().SearchCountries;
        f.markets = Global().SearchMarkets;
        f.statuses = Global().SearchStatuses;
        return f;
    };
    h.closedMarketFocus = [] { return Global().ClosedMarketFocus; };
    // The markets grid is dereferenced here, so it must exist before setup.
    marketsLoader_ = std::make_unique<MarketsLoader>(
        *LV(1),
        MarketsLoaderVars{reload_all, goToFirstActive, crCalIndex, skipRefresh, yscroll, FocusedRaceId,
                          MarketFocusTime, refreshCount_, lastRefreshDay_, lastCountryDistinct_,
                          firstMarketDate_, lastMarketDate_, keepDay_},
        h, clock());

    txtHorsename_->installEventFilter(this);
    marketsCsvFolder_ = folderOr(Startup().ExportCsvFolder, "csv");
    xmlFolder_ = folderOr(Startup().ExportXmlFolder, "xml");
}

// ---- the refresh cycle ----

void frm_Main::RefreshGridNow(int grid, bool full) {
    // Before setupMarkets these forwarders do nothing.
    if (cycle_) cycle_->RefreshGridNow(grid, full);
}

void frm_Main::RefreshMainGrid(int grid) {
    if (cycle_) cycle_->RefreshMainGrid(grid);
}

void frm_Main::Timer_Timer(int grid) {
    // Ticks for grid numbers outside 1..3 are ignored.
    if (cycle_ && grid >= 1 && grid <= 3) cycle_->tick(grid);
}

void frm_Main::loadMainGrid(int grid) {
    if (grid == 1 && marketsLoader_) marketsLoader_->run(db());
    if (grid == 2) loadRunnersGrid();
    if (grid == 3) loadTradesGrid();
}

void frm_Main::applyRefreshTimers() {
    if (cycle_) cycle_->applyIntervals();
}

// ---- search ----

void frm_Main::btn_Search_Click(int index) {
    // Only index 0 searches. The placeholder "search.." is stripped, and the keyword goes into the
    // box's Tag, which the filters hook reads.
    if (index != 0) return;
    reload_all = 1;
    QString keyword = txtHorsename_->text();
    keyword.remove("search..");
    txtHorsename_->setProperty("Tag", keyword);
    if (crCalIndex >= 0 && crCalIndex < crCal_.size() && keyword.isEmpty()) {
        const QDate day = crCal_[crCalIndex]->calDate.date();
        // With no keyword, choosing today's tile or the tile dated 2300-02-02 asks the load to
        // jump to the first active market.
        if (day == now().date() || day == QDate(2300, 2, 2)) goToFirstActive = 1;
    }
    MarketFocusTime = now();
    // The focus time is stamped before the forced full refresh of the markets grid.
    RefreshGridNow(1, true);
    emit searchRequested();
}

void frm_Main::txt_Horsename_Click() {
    if (txtHorsename_->text() == "search..") txtHorsename_->clear();
}

void frm_Main::txt_Horsename_KeyUp() {
    // Every key release runs a full search.
    btn_Search_Click(0);
}

// ---- day strip ----

DayStripWidgets frm_Main::dayStripWidgets() {
    DayStripWidgets w;
    w.strip = picTool_[2];
    w.tiles = &crCal_;
    w.crCalOne = crCalOne_;
    w.cmdCloseCal = cmdCloseCal_;
    // Each tile's click and double click are bound to its own index.
    w.connectTile = [this](gui::crCal2* tile, int i) {
        connect(tile, &gui::crCal2::Click, this, [this, i] { crCal_Click(i); });
        connect(tile, &gui::crCal2::DblClick, this, [this, i] { crCal_DblClick(i); });
    };
    return w;
}

void frm_Main::LoadCalendarDays(const QDateTime& date) {
    trapped([&] {
        DayStripWidgets w = dayStripWidgets();
        mainwindow::LoadCalendarDays(w, date, crCalIndex, db(), clock());
    });
}

void frm_Main::crCal_Click(int index) {
    keepDay_ = 0;
    DayStripWidgets w = dayStripWidgets();
    // keepDay_ is cleared, and when ChooseDayTile reports true, the next load jumps to the first
    // active market.
    if (ChooseDayTile(w, index, crCalIndex, clock())) goToFirstActive = 1;
    btn_Search_Click(0);
}

void frm_Main::crCal_DblClick(int index) {
    keepDay_ = 0;
    DayStripWidgets w = dayStripWidgets();
    if (ChooseDayTile(w, index, crCalIndex, clock())) goToFirstActive = 1;
    // A double click also hides the day strip after choosing.
    picTool_[2]->hide();
    btn_Search_Click(0);
}

QString frm_Main::shownDay() const {
    // An index outside the tiles gives an empty string.
    if (crCalIndex < 0 || crCalIndex >= crCal_.size()) return {};
    return crCal_[crCalIndex]->calDate.date().toString("yyyy-MM-dd");
}

void frm_Main::showDay(const QString& day) {
    const QDate date = QDate::fromString(day, "yyyy-MM-dd");
    // An unparsable day is ignored, and so is a day no visible tile shows.
    if (!date.isValid()) return;
    for (int i = 0; i < crCal_.size(); ++i) {
        if (crCal_[i]->isHidden() || crCal_[i]->calDate.date() != date) continue;
        DayStripWidgets w = dayStripWidgets();
        ChooseDayTile(w, i, crCalIndex, clock());
        // The load asked for the first active market, which may lie on another day; the search
        // asks again for today's and the All tile, within the day chosen here.
        goToFirstActive = 0;
        keepDay_ = 1;
        btn_Search_Click(0);
        return;
    }
}

// ---- filter chips ----

SearchStripWidgets frm_Main::searchStripWidgets() {
    SearchStripWidgets w;
    w.strip = picTool_[4];
    w.sports = &crSearchSport_;
    w.countries = &crSearchCountries_;
    w.statuses = &crSearchStatuses_;
    w.keyword = crSearchKeyword_;
    w.txtHorsename = txtHorsename_;
    // Chip widths are measured with bold Verdana at 8.25 points.
    QFont header("Verdana");
    header.setPointSizeF(8.25);
    header.setBold(true);
    w.measureFont = header;
    w.connectChip = [this](gui::crLabel* chip, cm::ChipGroup group, int i) {
        connect(chip, &gui::crLabel::Click, this, [this, group, i] { crSearch_Click(group, i); });
    };
    return w;
}

const QVector<gui::crLabel*>& frm_Main::searchChips(cm::ChipGroup group) const {
    // Any group other than Sports or Countries maps to the status chips.
    return group == cm::ChipGroup::Sports      ? crSearchSport_
           : group == cm::ChipGroup::Countries ? crSearchCountries_
                                               : crSearchStatuses_;
}

QString frm_Main::LoadCountryDistinct() {
    return QString::fromStdString(core::db::fun_GetCfgStr(db(), "country_distinct").value_or(""));
}

int frm_Main::LoadFilters(int wrapWidth) {
    // The fallback row count comes from the strip's current height, at least 1. It stands if the
    // load throws; for example, a 44-pixel strip with 330 twips equal to 22 pixels keeps 2 rows,
    // or 660 twips.
    int rows = std::max(1, picTool_[4]->height() / std::max(1, gc::TwipsToPixels(330)));
    trapped([&] {
        SearchStripWidgets w = searchStripWidgets();
        // The sports list is passed as a copy and written back afterwards, so any changes the
        // loader makes are kept.
        std::string sports = Global().SearchSports;
        rows = mainwindow::LoadFilters(w, wrapWidth, db(), countryDistinct_, sports, Global().SearchCountries,
                                       Global().SearchStatuses);
        Global().SearchSports = sports;
    });
    return rows * 330;
}

void frm_Main::crSearch_Click(cm::ChipGroup group, int index) {
    SearchStripWidgets w = searchStripWidgets();
    // The flipped chip's new list is stored in the matching setting and in the database, then the
    // search runs again.
    const std::string list = FlipChip(w, group, index);
    std::string& memory = group == cm::ChipGroup::Sports      ? Global().SearchSports
                          : group == cm::ChipGroup::Countries ? Global().SearchCountries
                                                              : Global().SearchStatuses;
    memory = list;
    trapped([&] { cm::StoreChipList(db(), group, list); });
    btn_Search_Click(0);
}

// ---- footer ----

void frm_Main::refreshFooter() {
    FooterWidgets w{picTool_[3], lblMoney_, syspic_};
    std::optional<int64_t> depth;
    // Queue depth comes from the injected hook first, then from the job broker; with neither it
    // stays empty.
    if (env_.queueDepth)
        depth = env_.queueDepth();
    else if (core::processor::Broker* broker = core::startup::JobBroker())
        depth = broker->queueDepth();
    RefreshFooter(w, db(), clock(), depth, moneyFormat(), Global().CurrencySymbol);
}

// ---- market list and forecasts ----

void frm_Main::mnu_trade_details_Click() {
    gui::Grid* trades = LV(3);
    // Details open only for a current trade row, when the bets window is available and the trade
    // id is positive.
    if (!trades || !trades->currentIndex().isValid() || !windowAvailable("frm_Bets")) return;
    gui::OpenArgs args;
    args.tradeId = trades->gridModel()->rowKey(trades->currentIndex().row()).toLongLong();
    if (args.tradeId <= 0) return;
    trapped([&] { env_.registry->open("frm_Bets", args); });
}

void frm_Main::mnuExportRaces_Click() {
    if (!LV(1)) return;
    // The export receives both the last-used folder and the default, plus the separator and
    // today's date.
    ExportMarketsCsv(*LV(1), prompts(), this, marketsCsvFolder_, folderOr(Startup().ExportCsvFolder, "csv"),
                     QString::fromStdString(decimalSeparator()), now().date().toString("yyyy-MM-dd"));
}

void frm_Main::mnuImportBS_Click() {
    // The import is given the last-used XML folder, the program folder and the default XML folder.
    ImportForecasts(db(), prompts(), this, xmlFolder_,
                    QString::fromStdString(core::startup::ProgramFolder().string() + "/"),
                    folderOr(Startup().ExportXmlFolder, "xml"));
}

}  // namespace tarvolen::app::mainwindow
