// One tick of the main window's runners and trades grids end to end: the read, the texts, the
// keyed update of the shared grid (QTableView model) and the repaint it causes, on the installed
// column layout and a 1920-pixel window. The runners market has 20 runners with five price levels
// a side, five of them moving at every tick; the trades grid holds the 50 trades of the market,
// one of them changing at every tick. Full loads are those of a change of market. Aim: each under
// 16 ms.
// The day's trades: the followed event as a busy day leaves it, 100 and 1,000 trades, all but the
// 20 that matched cancelled, each with the log its bets wrote into its note (0.5 to 3 KB, 1.75 KB
// on average), one open trade changing at every tick; the engine writes on its own connection.
// The day's other events hold three times as many trades again, settled or cancelled.
// With the cancelled trades hidden (as installed) the grid lists the same 20 trades at both sizes;
// shown, it lists them all. Aim: hidden, the tick at 1,000 trades within 1.2x of the tick at 100.
// Floor: one trivial statement on the same connection.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/runners_grid.h"
#include "app/mainwindow/trades_grid.h"
#include "bench/support/google_bench.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/startup/sql_function_groups.h"
#include "support/fresh_database.h"

namespace {

using namespace tarvolen;
namespace am = tarvolen::app::mainwindow;

class SteppingClock final : public core::Clock {
  public:
    TimePoint now() const override { return now_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    void step() { now_ += std::chrono::seconds(1); }

  private:
    TimePoint now_ = std::chrono::system_clock::now();
};

// The note of a trade: the lines its bets' jobs wrote, `bytes` long.
std::string tradeNote(int trade, size_t bytes) {
    std::string note;
    for (int line = 0; note.size() < bytes; ++line)
        note += "2099-07-01 13:" + std::to_string(10 + line % 50) + ":05.120 placeOrders bet " +
                std::to_string(trade * 10 + line) +
                " B 2.00 @ 3.45 LIMIT LAPSE: NEW_BET_SUBMITTED_SUCCESSFULLY, matched 0.00, "
                "listCurrentOrders EXECUTABLE\r\n";
    note.resize(bytes);
    return note;
}

struct MainGrids {
    // `dayTrades` 0: the 50 open trades without notes; else that many trades as a day leaves them.
    explicit MainGrids(int dayTrades = 0) {
        db().exec(
            "INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, RaceType, MarketName, marketType, "
            "numberOfWinners, "
            "marketBaseRate, MarketStatus, RaceStatus, BFMarketID_W_J, Partenti) VALUES (1, '2099-07-01 "
            "14:00:00', "
            "'E', 'Ascot', 'Hcap', 'R1 2m Hcap', 'WIN', 1, 5, 'OPEN', 1, '1.1', 20);"
            "INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'Manual');");
        core::db::Transaction tx(db());
        for (int h = 1; h <= 20; ++h) {
            db().execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                         std::to_string(5000 + h), "Runner number " + std::to_string(h));
            db().execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
                "order_index, Weight, Jockey, Total_Amount_Matched, QuotaBF, B1_Price, B1_Amount, B2_Price, "
                "B2_Amount, B3_Price, B3_Amount, B4_Price, B4_Amount, B5_Price, B5_Amount, L1_Price, "
                "L1_Amount, "
                "L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, L4_Amount, L5_Price, L5_Amount, "
                "BFSelectionID) "
                "VALUES (1, ?1, ?2, ?3, 'ACTIVE', ?1, ?1, 130, 'J. Jockey', 12345, ?4, ?4, 101.5, ?4 - 0.02, "
                "57, "
                "?4 - 0.04, 12, ?4 - 0.06, 3, ?4 - 0.08, 250, ?4 + 0.02, 80, ?4 + 0.04, 40, ?4 + 0.06, 20, "
                "?4 + 0.08, 10, ?4 + 0.1, 5, ?2)",
                h, std::to_string(h), "Runner number " + std::to_string(h), 1.5 + h * 0.75);
            db().execute(
                "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, RealReturn, "
                "SumBack) "
                "VALUES (1, ?, 0, 12.5, 4)",
                h);
        }
        for (int i = 0; i < (dayTrades > 0 ? 0 : 50); ++i)
            db().execute(
                "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size, "
                "Hedge_Size) VALUES (1, ?1, (SELECT ID FROM tbl_Races_Horses WHERE ID_Horse = ?1), 1, 'O', "
                "2, 1)",
                1 + i % 20);
        // 20 open, part matched, among the cancelled ones (deleted, their bets too).
        for (int i = 0; i < dayTrades; ++i) {
            const bool open = i % (dayTrades / 20) == 0;
            db().execute(
                "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Deleted, "
                "Back_Size, Back_AvgPrice, Hedge_Size, Persistence_Back, market_type, note) VALUES (1, ?1, "
                "(SELECT ID FROM tbl_Races_Horses WHERE ID_Horse = ?1), 1, ?2, ?3, ?4, 3.45, 1, 'LAPSE', "
                "'WIN', ?5)",
                1 + i % 20, open ? "O" : "C", open ? 0 : 1, open ? 1.5 : 0.0,
                tradeNote(i, 500 + size_t(i) * 997 % 2501));
            const int64_t trade = db().lastInsertRowId();
            db().execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
                "OrderType, "
                "RequiredSize, RequiredPrice, Size, BidType, Status, Deleted, BF_Bet_ID, Persistence, Note) "
                "VALUES (1, '1.1', ?1, ?2, ?3, 1, 'LIMIT', 2, 3.45, ?4, 'B', ?5, ?6, ?7, 'LAPSE', "
                "'placeOrders NEW_BET_SUBMITTED_SUCCESSFULLY')",
                1 + i % 20, 5001 + i % 20, trade, open ? 1.5 : 0.0, open ? "P" : "C", open ? 0 : 1,
                int64_t{300000000} + i);
        }
        // The day's other events: three times as many trades again, settled or cancelled.
        if (dayTrades > 0)
            db().exec(
                "INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, MarketName, marketType, "
                "MarketStatus, BFMarketID_W_J) VALUES (2, '2099-07-01 13:00:00', 'E2', 'York', "
                "'R1 1m Hcap', 'WIN', 'CLOSED', '1.2')");
        for (int i = 0; i < 3 * dayTrades; ++i)
            db().execute(
                "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, Deleted, Back_Size, "
                "Back_AvgPrice, Persistence_Back, market_type, note) VALUES (2, ?1, 1, ?2, ?3, ?4, 3.45, "
                "'LAPSE', 'WIN', ?5)",
                1 + i % 20, i % 5 ? "C" : "S", i % 5 ? 1 : 0, i % 5 ? 0.0 : 2.0,
                tradeNote(i, 500 + size_t(i) * 997 % 2501));
        tx.commit();

        parts.formName = "frm_Main";
        parts.createGrid = [this](int) { return new app::gui::Grid(&window); };
        parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
        app::gui::SetupGridColumns(parts, fields, store, flags);
        parts.grid(1)->gridModel()->addRow("1");
        parts.grid(1)->setCurrentIndex(parts.grid(1)->gridModel()->index(0, 0));
        // As the main window stands on a 1920 x 1080 screen: markets left, runners and trades right.
        window.resize(1920, 1000);
        parts.grid(1)->setGeometry(0, 0, 760, 1000);
        parts.grid(2)->setGeometry(770, 100, 1150, 560);
        parts.grid(3)->setGeometry(770, 670, 1150, 330);

        am::RunnersHost h;
        h.db = [this]() -> core::db::Connection& { return db(); };
        h.markets = parts.grid(1);
        h.runners = parts.grid(2);
        h.trades = parts.grid(3);
        h.settings = [] {
            am::RunnersSettings s;
            s.currencySymbol = QString::fromUtf8("\xE2\x82\xAC");
            return s;
        };
        h.currentStrategy = [] { return QString("1"); };
        h.focusedRaceId = &focused;
        h.reloadAllRunners = &reloadRunners;
        h.laspricedownload = &lpd;
        h.clock = &clock;
        runners = std::make_unique<am::RunnersGridLoader>(h);
        am::TradesHost t;
        t.db = h.db;
        t.markets = parts.grid(1);
        t.trades = parts.grid(3);
        t.tradesRaceId = &tradesRace;
        t.reloadAllTrades = &reloadTrades;
        t.settings = [this] { return tradesSettings; };
        trades = std::make_unique<am::TradesGridLoader>(t);
        window.show();
    }
    core::db::Connection& db() { return *conn; }

    test::FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> conn = fresh.open();
    core::gui::SqlGridFieldSource fields{*conn};
    core::gui::DbGuiValueStore store{*conn};
    QWidget window;
    QMenu menus[3];
    app::gui::GridWindow parts;
    core::gui::GridColumnFlags flags;
    SteppingClock clock;
    int64_t focused = 0, tradesRace = 0;
    int reloadRunners = 0, reloadTrades = 0;
    am::TradesSettings tradesSettings;
    QString lpd;
    std::unique_ptr<am::RunnersGridLoader> runners;
    std::unique_ptr<am::TradesGridLoader> trades;
};

void Floor(benchmark::State& state) {
    MainGrids g;
    for (auto _ : state) benchmark::DoNotOptimize(g.db().queryInt("SELECT 1"));
}
BENCHMARK(Floor)->Unit(benchmark::kMicrosecond);

void RunnersTick(benchmark::State& state) {
    MainGrids g;
    g.runners->refresh();  // the full load of the focus change
    int i = 0;
    for (auto _ : state) {
        // Five runners' best back prices move (the write is part of the figure, about 30 us).
        g.db().execute("UPDATE tbl_Races_Horses SET B1_Price = B1_Price + ? WHERE ID_Horse <= 5",
                       ++i % 2 ? 0.02 : -0.02);
        g.clock.step();
        g.runners->refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(RunnersTick)->Unit(benchmark::kMicrosecond);

void RunnersFullLoad(benchmark::State& state) {
    MainGrids g;
    for (auto _ : state) {
        g.reloadRunners = 1;
        g.runners->refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(RunnersFullLoad)->Unit(benchmark::kMicrosecond);

void TradesTick(benchmark::State& state) {
    MainGrids g;
    g.trades->refresh();
    int i = 0;
    for (auto _ : state) {
        // One trade's matched size changes.
        g.db().execute("UPDATE tbl_Trades SET Back_Size = ? WHERE ID = 25", ++i % 2 ? 2.5 : 2.0);
        g.trades->refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(TradesTick)->Unit(benchmark::kMicrosecond);

void TradesFullLoad(benchmark::State& state) {
    MainGrids g;
    for (auto _ : state) {
        g.reloadTrades = 1;
        g.trades->refresh();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(TradesFullLoad)->Unit(benchmark::kMicrosecond);

void TradesFullLoadNoPaint(benchmark::State& state) {
    MainGrids g;
    for (auto _ : state) {
        g.reloadTrades = 1;
        g.trades->refresh();
    }
}
BENCHMARK(TradesFullLoadNoPaint)->Unit(benchmark::kMicrosecond);

// A tick of the trades grid on the followed event late in the day (the argument: its trades).
void dayTick(benchmark::State& state, bool cancelledShown) {
    MainGrids g(int(state.range(0)));
    g.tradesSettings.showCancelledTrades = cancelledShown ? 1 : 0;
    g.tradesSettings.currencySymbol = QString::fromUtf8("\xE2\x82\xAC");
    g.trades->refresh();
    const int64_t changing = g.db().queryInt("SELECT max(ID) FROM tbl_Trades WHERE Status = 'O'").value_or(0);
    const int shown = g.parts.grid(3)->gridModel()->rowCount();
    if (shown != (cancelledShown ? state.range(0) : 20))
        state.SkipWithError("the grid does not list the trades it should");
    // The engine writes on a connection of its own: after its commit the window's connection reads
    // its pages anew, as in the program.
    auto engine = g.fresh.open();
    int i = 0;
    for (auto _ : state) {
        // One open trade's matched size changes.
        engine->execute("UPDATE tbl_Trades SET Back_Size = ? WHERE ID = ?", ++i % 2 ? 1.75 : 1.5, changing);
        g.trades->refresh();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = shown;
}
void TradesTickDay(benchmark::State& state) {
    dayTick(state, false);
}
BENCHMARK(TradesTickDay)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
void TradesTickDayCancelledShown(benchmark::State& state) {
    dayTick(state, true);
}
BENCHMARK(TradesTickDayCancelledShown)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
