// One refresh of the main window's markets grid with 300 markets of the day: the read function
// alone, and the read with the keyed update of the grid, in full and with 30 markets changed
// since the last refresh. The floor is the same rows stepped out of SQLite with nothing composed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <memory>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/mainwindow/markets_loader.h"
#include "bench/support/google_bench.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/mainwindow/markets_read.h"
#include "core/startup/sql_function_groups.h"
#include "support/installed_db.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvolen;
namespace cm = tarvolen::core::mainwindow;

// Markets written by Day(): 30 meetings of 10 races each.
constexpr int kMarkets = 300;

class FixedClock final : public core::Clock {
  public:
    TimePoint now() const override {
        // The loader's "now" is pinned at 09:00 on the day of the markets, so which markets count
        // as upcoming, started or closed never depends on when the benchmark runs; steadyNow stays
        // real.
        return TimePoint(core::db::parseDateTime("2021-06-15 09:00:00").value().time_since_epoch());
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
};

// A database with 300 markets of 30 race meetings on 15 June 2021, with runner lists and money.
struct Day {
    test::TempDir dir{"tarvolen-bench-markets"};
    std::unique_ptr<core::db::Connection> db;
    FixedClock clock;
    Day() {
        // Set before the database is built and read, so local-time conversions come out the same
        // on any machine.
        setenv("TZ", "Europe/London", 1);
        tzset();
        // Installed and upgraded as a first start leaves it.
        db = test::installedDatabase(dir);
        core::db::Transaction tx(*db);
        // Prepared once and rebound for each market with bindAll() before run().
        auto& st = db->cached(
            "INSERT INTO tbl_Races (IsParent, GetMarket, MarketStatus, Data, CountryCode, eventType, "
            "marketType, "
            "marketTypeOrd, Racecourse, MarketName, EventName, BFMarketID_W_J, LastGetMarket, RaceStatus, "
            "turnInPlayEnabled, TAM, Liability, profitAndLoss, BFTaxes, LastPriceDownload, RunnersNames, "
            "Overround_Back_W, Overround_Lay_W, marketBaseRate) VALUES "
            "(1, 1, ?, ?, ?, 'Horse Racing', ?, ?, ?, ?, ?, ?, '2021-06-15 08:00:00.000', 1, 1, ?, ?, ?, 0, "
            "'2021-06-15 08:59:59.000', ',Frankel,Dubai Millennium,Sea The Stars,', 101.5, 99.2, 5)");
        for (int i = 0; i < kMarkets; ++i) {
            // i = 47 gives meeting 17, race 1, starting at "2021-06-15 12:50:00.000"; every 17th
            // market (18 of them, from i = 0) is CLOSED, meetings divisible by 3 are IE, odd i are
            // WIN with order 1, even i are PLACE with order 2.
            const int meeting = i % 30, race = i / 30;
            char start[32];
            std::snprintf(start, sizeof start, "2021-06-15 %02d:%02d:00.000", 11 + race, meeting % 6 * 10);
            const std::string venue = "Venue " + std::to_string(meeting);
            st.bindAll(i % 17 == 0 ? "CLOSED" : "OPEN", std::string(start), meeting % 3 ? "GB" : "IE",
                       i % 2 ? "WIN" : "PLACE", i % 2 ? 1 : 2, venue,
                       "Race " + std::to_string(race) + " Hcap", venue + " 15th Jun",
                       "1." + std::to_string(100000 + i), int64_t(1000 + i), i % 5 ? 0.0 : -12.5,
                       i % 7 ? 0.0 : 3.25);
            st.run();
        }
        tx.commit();
    }
};

Day& day() {
    // Built once, on first use, and shared by every benchmark, so updates made by one benchmark
    // remain for those run after it.
    static Day d;
    return d;
}

// The markets grid of the main window, as its installed layout builds it.
struct MarketsGrid {
    QWidget host;
    QMenu menus[3];
    app::gui::GridWindow parts;
    core::gui::GridColumnFlags flags;
    core::gui::SqlGridFieldSource fields{*day().db};
    core::gui::DbGuiValueStore store{*day().db};
    // Handed to the loader in MarketsLoaderVars; refresh() sets reload_all and count before each
    // run.
    int reload_all = 0, goToFirstActive = 0, crCalIndex = -1, skipRefresh = 0, yscroll = 0, count = 1,
        lastDay = 15, keepDay = 0;
    int64_t focused = 0;
    QDateTime focusTime;
    // first and last bound the markets to the single day of the data.
    QString countries, first = "2021-06-15", last = "2021-06-15";
    std::unique_ptr<app::mainwindow::MarketsLoader> loader;

    MarketsGrid() {
        parts.formName = "frm_Main";
        parts.createGrid = [this](int) { return new app::gui::Grid(&host); };
        parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
        app::gui::SetupGridColumns(parts, fields, store, flags);
        parts.grid(1)->resize(600, 800);
        app::mainwindow::MarketsLoaderHooks hooks;
        hooks.lastTileIndex = [] { return -1; };
        hooks.filters = [] {
            cm::MarketsFilter f;
            // Closed markets are kept, so all 300 rows are read, not just the open ones.
            f.statuses = "Open,Closed";
            return f;
        };
        loader = std::make_unique<app::mainwindow::MarketsLoader>(
            *parts.grid(1),
            app::mainwindow::MarketsLoaderVars{reload_all, goToFirstActive, crCalIndex, skipRefresh, yscroll,
                                               focused, focusTime, count, lastDay, countries, first, last,
                                               keepDay},
            hooks, day().clock);
    }
    void refresh(bool full) {
        reload_all = full ? 1 : 0;
        // Reset on each call, so every timed refresh takes the same path.
        count = 1;  // not a 5th or 10th refresh: the extras are not part of the grid's refresh
        loader->run(*day().db);
    }
};

void Floor_Select300Rows(benchmark::State& state) {
    auto& db = *day().db;
    for (auto _ : state) {
        auto& st = db.cached(
            "SELECT ID, Data, CountryCode, IsInternational, Abandoned, Excluded, Racecourse, Category, "
            "Premio, Anni, "
            "Partenti, Terreno, Descrizione, RaceStatus, turnInPlayEnabled, TAMinplay, TAM, MarketStatus, "
            "ScaricataCT, Liability, profitAndLoss, BFTaxes, in_play, in_play_datestamp, "
            "last_active_datestamp, "
            "StartDateStamp, Overround_Back_PRE, Overround_Back_W, Overround_Lay_PRE, Overround_Lay_W, "
            "RedFlag, "
            "LastPriceDownload, marketType, marketTypeOrd, marketBaseRate, MarketName, eventType, Result, "
            "Competition, EventName, EventId, BFMarketID_W_J, RaceType, WinnerName, WinnerNumber, "
            "WinnerPrice, "
            "Distanza_En, IsParent, RunnersNames, JockeyNames, TrainersNames, OwnersNames FROM tbl_Races "
            "WHERE IsParent = 1 AND GetMarket = 1 AND Data >= ? AND Data <= ? ORDER BY Data, ID");
        // A range wide enough to take every market, so the floor steps all 300 rows.
        st.bindAll("2000-01-01 00:00:00", "2098-12-31 23:59:59.999");
        size_t bytes = 0;
        while (st.step())
            for (int c = 0; c < st.columnCount(); ++c) bytes += st.getText(c).size();
        // Reset so the cached statement can be bound and stepped again on the next iteration.
        st.reset();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(Floor_Select300Rows)->Unit(benchmark::kMillisecond);

void ReadMarketsList300(benchmark::State& state) {
    cm::MarketsFilter f;
    f.statuses = "Open,Closed";
    size_t rows = 0;
    // Only the read function is timed; the grid is not touched.
    for (auto _ : state) rows = cm::ReadMarketsList(*day().db, f, day().clock).size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(ReadMarketsList300)->Unit(benchmark::kMillisecond);

void MarketsRefresh300Full(benchmark::State& state) {
    MarketsGrid g;
    for (auto _ : state) g.refresh(true);
    state.counters["rows"] = g.parts.grid(1)->gridModel()->rowCount();
}
BENCHMARK(MarketsRefresh300Full)->Unit(benchmark::kMillisecond);

void MarketsRefresh300With30Changed(benchmark::State& state) {
    MarketsGrid g;
    // A full refresh first, so the timed refreshes update rows already in the grid.
    g.refresh(true);
    auto& db = *day().db;
    int64_t tick = 0;
    for (auto _ : state) {
        // The update runs outside the timing, so only the refresh is measured.
        state.PauseTiming();
        ++tick;
        // TAM always grows, and profitAndLoss cycles through 1, 2 and 0 with tick, so the rows
        // with IDs divisible by 10 differ on every refresh.
        db.execute("UPDATE tbl_Races SET TAM = TAM + 1, profitAndLoss = ? WHERE ID % 10 = 0",
                   double(tick % 3));
        state.ResumeTiming();
        g.refresh(false);
    }
    // Taken from the last refresh only.
    state.counters["changed rows"] = g.loader->lastResult().changedRows;
}
BENCHMARK(MarketsRefresh300With30Changed)->Unit(benchmark::kMillisecond);

void MarketsRefresh300Unchanged(benchmark::State& state) {
    MarketsGrid g;
    g.refresh(true);
    // Nothing changes between refreshes, so this times a keyed update that finds no differences.
    for (auto _ : state) g.refresh(false);
}
BENCHMARK(MarketsRefresh300Unchanged)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    // Unlike the paint benchmark, the offscreen platform is forced even when one is set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
