// How long the money figures take on a busy market: sp_CalcReturns and
// sp_TradeProfit_Loop over 20 runners, 3 strategies and 240 bets (they run
// after every price update of a market with bets), and a deep Masaniello plan.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/db/connection.h"
#include "core/engine/returns.h"
#include "core/engine/staking.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvolen::core;

std::unique_ptr<db::Connection> busyMarket(const tarvolen::test::TempDir& dir) {
    db::OpenOptions o;
    o.create = true;
    auto db = db::Connection::open(dir.file("bench.db"), o);
    startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
    for (const auto& block : startup::LoadInstallScript())
        db->exec(startup::FillPlaceholders(block.text, values));
    db->exec(
        "INSERT INTO tbl_Races (ID, EventId, IsParent, numberOfWinners, MarketStatus, BFMarketID_W_J) "
        "VALUES (1, 'E', 1, 1, 'OPEN', '1.1');"
        "INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'a'), (2, 'b'), (3, 'c');");
    db::Transaction tx(*db);
    for (int h = 1; h <= 20; ++h) {
        db->execute(
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, B1_Price, L1_Price) VALUES (1, ?, ?, ?)", h,
            2.0 + h * 0.5, 2.02 + h * 0.5);
        for (int s = 0; s <= 3; ++s)
            db->execute(
                "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (1, ?, ?)",
                h, s);
    }
    for (int s = 0; s <= 3; ++s)
        db->execute("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy) VALUES (1, ?)", s);
    for (int i = 0; i < 80; ++i) {
        const int s = 1 + i % 3, h = 1 + i % 20;
        db->execute("INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status) VALUES (1, ?, ?, 'O')",
                    h, s);
        const int64_t t = db->lastInsertRowId();
        for (int b = 0; b < 3; ++b)
            db->execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
                "OrderType, "
                "RequiredSize, RequiredPrice, Size, Price, Status, BidType, ID_Strategy, noTrig) "
                "VALUES (1, '1.1', ?, 0, ?, ?, 'LIMIT', 10, 3.0, ?, 3.0, 'P', ?, ?, 1)",
                h, t, b + 1, b == 2 ? 4.0 : 10.0, b == 1 ? "L" : "B", s);
    }
    tx.commit();
    return db;
}

void CalcReturnsBusyMarket(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-money");
    auto db = busyMarket(dir);
    for (auto _ : state) engine::sp_CalcReturns(*db, 1, 0);
}
BENCHMARK(CalcReturnsBusyMarket)->Unit(benchmark::kMillisecond);

void TradeProfitLoopBusyMarket(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-money");
    auto db = busyMarket(dir);
    for (auto _ : state) engine::sp_TradeProfit_Loop(*db, 1, 0);
}
BENCHMARK(TradeProfitLoopBusyMarket)->Unit(benchmark::kMillisecond);

void MasanielloDeepPlan(benchmark::State& state) {
    const auto d = [](double v) { return Decimal::fromDouble(v); };
    for (auto _ : state) benchmark::DoNotOptimize(engine::fn_Masaniello_SubSize(d(30), d(90), d(2.5)));
}
BENCHMARK(MasanielloDeepPlan)->Unit(benchmark::kMicrosecond);

}  // namespace
