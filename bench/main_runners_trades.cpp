// What one tick of the main window's runners and trades grids costs in core: reading a
// 20-runner market with five price levels a side through fun_tbl_Runners (one statement, texts
// composed in C++, rows sorted), and the 50 trades of its event through the trades grid's query
// (archive test and fun_tbl_Trades_Main_old). The runners timer ticks every 200 ms; the aim is
// well under 16 ms each. Floor: one trivial statement on the same connection.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/db/connection.h"
#include "core/mainwindow/runners_read.h"
#include "core/mainwindow/trades_read.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvolen::core;

// Builds a fresh database in dir with every install script block run, then one focused market
// (race 1, open) and its closed sibling (race 2). Both have the same 20 horses, prices and trades.
// Returns the connection, which owns the file's open handle.
std::unique_ptr<db::Connection> focusedMarket(const tarvolen::test::TempDir& dir) {
    db::OpenOptions o;
    o.create = true;
    auto db = db::Connection::open(dir.file("bench.db"), o);
    startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
    // Each block's placeholders are filled with the same values before it runs, so the blocks run
    // in script order.
    for (const auto& block : startup::LoadInstallScript())
        db->exec(startup::FillPlaceholders(block.text, values));
    db->exec(
        "INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, RaceType, MarketName, marketType, "
        "numberOfWinners, "
        "marketBaseRate, MarketStatus, RaceStatus, BFMarketID_W_J, Partenti) VALUES "
        "(1, '2026-07-01 14:00:00', 'E', 'Ascot', 'Hcap', 'R1 2m Hcap', 'WIN', 1, 5, 'OPEN', 1, '1.1', 20), "
        "(2, '2026-07-01 14:00:00', 'E', 'Ascot', 'Hcap', 'To Be Placed', 'PLACE', 3, 5, 'CLOSED', 6, '1.2', "
        "20);"
        "INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'Manual'), (2, 'Lay the field'), (3, 'Back "
        "fav');");
    // Groups the many per-row inserts below into one commit.
    db::Transaction tx(*db);
    for (int h = 1; h <= 20; ++h) {
        db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome, SilkPath) VALUES (?, ?, ?, 'silk.bmp')",
                    h, std::to_string(5000 + h), "Runner number " + std::to_string(h));
        // A horse's base price: horse 1 gives 2.25 and horse 20 gives 16.5. Back levels step down
        // by 0.02 from it and lay levels step up, so horse 1 has B1 2.25, B2 2.23 and L1 2.27. Min
        // and max are 0.5 either side.
        const double p = 1.5 + h * 0.75;
        // Each horse gets a runner row on both races, 40 rows in all, and both rows carry market
        // id '1.1'.
        for (int race = 1; race <= 2; ++race)
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
                "order_index, Weight, Jockey, Trainer, Total_Amount_Matched, QuotaBF, B1_Price, B1_Amount, "
                "B2_Price, B2_Amount, B3_Price, B3_Amount, B4_Price, B4_Amount, B5_Price, B5_Amount, "
                "L1_Price, "
                "L1_Amount, L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, L4_Amount, L5_Price, "
                "L5_Amount, "
                "Min_PriceW, Max_PriceW, BFSelectionID, BFMarketID_W_J) "
                "VALUES (?1, ?2, ?3, ?4, 'ACTIVE', ?2, ?2, 130, 'J. Jockey', 'T. Trainer', 12345, ?5, ?5, "
                "101.5, "
                "?5 - 0.02, 57.2, ?5 - 0.04, 12, ?5 - 0.06, 3.3, ?5 - 0.08, 250, ?5 + 0.02, 80, ?5 + 0.04, "
                "40, "
                "?5 + 0.06, 20, ?5 + 0.08, 10, ?5 + 0.1, 5, ?5 - 0.5, ?5 + 0.5, ?6, '1.1')",
                race, h, std::to_string(h), "Runner number " + std::to_string(h), p,
                std::to_string(5000 + h));
        // Strategies 0 to 3, only on race 1: four rows per horse, 80 in all.
        for (int s = 0; s <= 3; ++s)
            db->execute(
                "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, RealReturn, "
                "IpoReturn, "
                "HedgeReturn, SumBack, SumLay, CustomValue3) VALUES (1, ?, ?, 12.5, -4, 3.2, 4, 2, 2.5)",
                h, s);
    }
    // 50 live trades on the focused market, 20 archived ones in its closed sibling.
    for (int i = 0; i < 70; ++i) {
        // Trades 0 to 49 go to race 1 and 50 to 69 to race 2, and the horse cycles 1 to 20. For
        // example, i = 53 gives race 2, horse 14, strategy 3 and status 'S'.
        const int race = i < 50 ? 1 : 2, h = 1 + i % 20;
        // id_race_horse is looked up from the runner row of the same race and horse, so the runner
        // rows must already exist.
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size, "
            "Lay_Size, "
            "Hedge_Size, Persistence_Back, market_type) VALUES (?1, ?2, (SELECT ID FROM tbl_Races_Horses "
            "WHERE "
            "ID_Race = ?1 AND ID_Horse = ?2), ?3, ?4, 2, 1, 1.5, 'LAPSE', 'WIN')",
            race, h, 1 + i % 3, race == 1 ? "O" : "S");
        // Read straight after the trade insert, before the bet inserts change it, so both bets
        // point at this trade.
        const int64_t t = db->lastInsertRowId();
        // Bet 1 is the back ('B') and bet 2 the lay ('L'): 140 bets over the 70 trades.
        for (int b = 0; b < 2; ++b)
            db->execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
                "OrderType, "
                "RequiredSize, RequiredPrice, BidType, noTrig) VALUES (?, '1.1', ?, 0, ?, ?, 'LIMIT', 5, "
                "3.0, ?, 1)",
                race, h, t, b + 1, b == 0 ? "B" : "L");
    }
    // Race 2's bets and trades are copied into the archive tables before its trades are deleted,
    // leaving only race 1's 50 trades live. Race 2's bets stay in tbl_Bets as well. SELECT * needs
    // each archive table to match its live table column for column.
    db->exec(
        "INSERT INTO tbl_Bets_old SELECT * FROM tbl_Bets WHERE ID_Race = 2;"
        "INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID_Race = 2;"
        "DELETE FROM tbl_Trades WHERE ID_Race = 2;");
    tx.commit();
    return db;
}

// The database is built once before the timed loop, so only the statement itself is measured.
void Floor(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-grids");
    auto db = focusedMarket(dir);
    for (auto _ : state) benchmark::DoNotOptimize(db->queryInt("SELECT 1"));
}
BENCHMARK(Floor)->Unit(benchmark::kMicrosecond);

void RunnersReadAndCompose(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-grids");
    auto db = focusedMarket(dir);
    mainwindow::RunnersArgs a;
    a.raceId = 1;
    a.strategyId = 1;
    a.symbol = "\xE2\x82\xAC";
    a.decimalSeparator = ",";
    a.strategyChecks = 1;
    // Each iteration reads, composes and sorts the 20 runners from scratch, as one timer tick
    // would.
    for (auto _ : state) {
        auto r = mainwindow::fun_tbl_Runners(*db, a);
        mainwindow::SortRunners(r, true);
        benchmark::DoNotOptimize(r.rows.data());
    }
}
BENCHMARK(RunnersReadAndCompose)->Unit(benchmark::kMicrosecond);

void TradesOfTheEvent(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-grids");
    auto db = focusedMarket(dir);
    mainwindow::MainTradesQuery q;
    q.args.raceId = 1;
    q.args.symbol = "\xE2\x82\xAC";
    q.args.decimalSeparator = ",";
    q.showCancelled = false;
    for (auto _ : state) {
        auto r = mainwindow::ReadMainTrades(*db, q);
        // Race 1 holds exactly 50 trades. Any other count marks the run as failed rather than
        // timing a wrong result.
        if (r.rows.size() != 50) state.SkipWithError("expected 50 trades");
        benchmark::DoNotOptimize(r.rows.data());
    }
}
BENCHMARK(TradesOfTheEvent)->Unit(benchmark::kMicrosecond);

}  // namespace
