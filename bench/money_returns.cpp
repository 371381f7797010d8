// How long the money figures take on a busy market: sp_CalcReturns and
// sp_TradeProfit_Loop over 20 runners, 3 strategies and 240 bets (they run
// after every price update of a market with bets), and a deep Masaniello plan.
// Floors, in the same run: the reads and writes each procedure cannot do without
// (the market's bets read once, each runner's row of each strategy or each trade
// written once, in one transaction) with its sums in plain doubles; and the plan's
// table computed in doubles.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The floor of the returns: the market's bets read once, each strategy's and runner's sums in
// doubles, and every runner's row of each strategy (0: all of them) written once.
void FloorReturnsBusyMarket(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-money");
    auto db = busyMarket(dir);
    for (auto _ : state) {
        db::Transaction tx(*db);
        std::map<std::pair<int64_t, int64_t>, std::pair<double, double>> sums;  // win, back stake
        auto& bets = db->cached(
            "SELECT ID_Strategy, ID_Horse, BidType, Size, Price FROM tbl_Bets WHERE ID_Race = 1 AND "
            "ifnull(Deleted, 0) = 0");
        while (bets.step()) {
            const bool back = bets.getText(2) == "B";
            const double size = bets.getDouble(3), win = size * (bets.getDouble(4) - 1);
            for (const int64_t s : {bets.getInt64(0), int64_t{0}}) {
                auto& [w, stake] = sums[{s, bets.getInt64(1)}];
                w += back ? win : -win;
                stake += back ? size : 0;
            }
        }
        for (int64_t s = 0; s <= 3; ++s)
            for (int64_t h = 1; h <= 20; ++h) {
                const auto& [w, stake] = sums[{s, h}];
                db->execute(
                    "UPDATE tbl_Races_Horses_Strategies SET RealReturn = ?, SumBack = ? WHERE ID_Race = 1 "
                    "AND "
                    "ID_Horse = ? AND ID_Strategy = ?",
                    w, stake, h, s);
            }
        tx.commit();
    }
}
BENCHMARK(FloorReturnsBusyMarket)->Unit(benchmark::kMillisecond);

// The floor of the trades' figures: the market's bets read once, each trade's sum in doubles and
// every trade's row written once.
void FloorTradeProfitBusyMarket(benchmark::State& state) {
    tarvolen::test::TempDir dir("tarvolen-bench-money");
    auto db = busyMarket(dir);
    for (auto _ : state) {
        db::Transaction tx(*db);
        std::map<int64_t, double> profit;
        auto& bets = db->cached("SELECT ID_Trade, BidType, Size, Price FROM tbl_Bets WHERE ID_Race = 1");
        while (bets.step()) {
            const double win = bets.getDouble(2) * (bets.getDouble(3) - 1);
            profit[bets.getInt64(0)] += bets.getText(1) == "B" ? win : -win;
        }
        for (const auto& [trade, p] : profit)
            db->execute("UPDATE tbl_Trades SET NetProfit = ? WHERE ID = ?", p, trade);
        tx.commit();
    }
}
BENCHMARK(FloorTradeProfitBusyMarket)->Unit(benchmark::kMillisecond);

void MasanielloDeepPlan(benchmark::State& state) {
    const auto d = [](double v) { return Decimal::fromDouble(v); };
    for (auto _ : state) benchmark::DoNotOptimize(engine::fn_Masaniello_SubSize(d(30), d(90), d(2.5)));
}
BENCHMARK(MasanielloDeepPlan)->Unit(benchmark::kMicrosecond);

// The floor of the plan: the same table of factors, those the plan reaches, in doubles in an array.
void FloorMasanielloDeepPlan(benchmark::State& state) {
    const int wins = 30, events = 90;
    const double q = 2.5;
    for (auto _ : state) {
        // f[k][n]: the factor of k wins wanted out of n events (1 for none wanted).
        std::vector<std::vector<double>> f(wins + 1, std::vector<double>(events, 1));
        for (int n = 1; n < events; ++n)
            for (int k = 1; k <= wins && k <= n; ++k) {
                if (n - k > events - wins) continue;
                const double a = f[k][n - 1], b = f[k - 1][n - 1];
                f[k][n] = k == n ? std::pow(q, n) : q * a * b / (a + (q - 1) * b);
            }
        const double b = f[wins - 1][events - 1];
        benchmark::DoNotOptimize(1 - q * b / (f[wins][events - 1] + (q - 1) * b));
    }
}
BENCHMARK(FloorMasanielloDeepPlan)->Unit(benchmark::kMicrosecond);

}  // namespace
