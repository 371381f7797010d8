// Booking a closed market (sp_BookRace, which holds the database's write lock from its first
// statement to its last) for strategies with histories of very different sizes, in one
// database, in the same rounds: one with about a hundred thousand archived trades (a year of a
// busy strategy: 1.4 trades a market, two bets a trade, its per-market rows and the
// all-strategies rows beside them), one with about a thousand, and one with none. Each market
// booked holds 7 settled trades of the strategy. Figures: min and median of the rounds, per
// history, beside each other, and the large history's median against the small one's.
// The floor is the market of the strategy without any history: what the booking of those 7
// trades costs when there is nothing behind them.
// Aims: the large history within 1.5x of the small one; a booking's write lock under 100 ms.
//
// With TARVOLEN_BENCH_BOOKING_DB naming a program's database (an aged one: bench_app_aged_windows
// --write), the same on a copy of it, upgraded: markets of its strategies with the most and the
// fewest archived trades.
//
// Usage: [TARVOLEN_BENCH_BOOKING_DB=file] bench_engine_booking [--smoke] [rounds]
//   rounds   markets booked per history (default 15)
//   --smoke  histories a fiftieth of the size and two rounds

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_args.h"
#include "bench/support/database_copy.h"
#include "core/db/connection.h"
#include "core/db/schema_version.h"
#include "core/engine/booking.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"
#include "core/startup/sql_function_groups.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvolen::core;
using Steady = std::chrono::steady_clock;

constexpr int kTradesPerMarket = 7;
const startup::InstallPlaceholders kValues{"", "TarvolenDB", "", "0"};

struct History {
    std::string name;
    int64_t strategy;
    std::vector<double> ms;
};

void upgrade(db::Connection& db) {
    const int stored = db::StoredSchemaVersion(db).value_or(1);
    for (const auto& step : startup::ProgramUpgradeSteps())
        if (step.version > stored) startup::ApplyUpgradeStep(db, step, kValues);
}

std::unique_ptr<db::Connection> installed(const tarvolen::test::TempDir& dir) {
    db::OpenOptions o;
    o.create = true;
    auto db = db::Connection::open(dir.file("TarvolenDB.db"), o);
    for (const auto& block : startup::LoadInstallScript())
        db->exec(startup::FillPlaceholders(block.text, kValues));
    upgrade(*db);
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount'");
    return db;
}

// A copy of a program's database (which may be in use: copied through a read-only connection),
// upgraded.
std::unique_ptr<db::Connection> copied(const std::string& file, const tarvolen::test::TempDir& dir) {
    const std::string copy = dir.file("TarvolenDB.db");
    tarvolen::bench::CopyDatabase(file, copy);
    auto db = db::Connection::open(copy, db::OpenOptions{});
    upgrade(*db);
    return db;
}

// A year of the strategy's booked markets up to 2026-06-30 (`trades` archived trades, ids from
// `firstTrade`, markets from `firstRace`), each trade with two bets, results of every kind in a
// fixed pattern, and the markets' rows as booking left them.
void addHistory(db::Connection& db, int64_t strategy, int64_t trades, int64_t firstTrade, int64_t firstRace) {
    db::Transaction tx(db);
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?2 - 1) "
        "INSERT INTO tbl_Trades_old (ID, Datestamp, ID_Race, ID_Horse, ID_Strategy, NetProfit, Liability, "
        "Status, NumReset, Deleted, event_type) "
        "SELECT ?3 + i, strftime('%Y-%m-%d %H:%M:%f', '2025-07-01', '+' || (i * 31536000 / ?2) || ' "
        "seconds'), "
        "?4 + i * 10 / 14, 1 + i % 12, ?1, ((i * 7919) % 23) - 10, -10, 'S', 0, 0, 'Horse Racing' FROM n",
        strategy, trades, firstTrade, firstRace);
    db.execute(
        "INSERT INTO tbl_Bets_old (ID, Data, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
        "OrderType, RequiredSize, RequiredPrice, Size, Price, ProfitLoss, Status, BidType, BF_Bet_ID, "
        "ID_Strategy, Deleted) "
        "SELECT t.ID * 2 + b.n, t.Datestamp, t.ID_Race, '1.' || t.ID_Race, t.ID_Horse, t.ID_Horse, t.ID, "
        "b.n, "
        "'LIMIT', 10, 3.0, 10, 3.0, t.NetProfit / 2.0, 'S', CASE b.n WHEN 1 THEN 'B' ELSE 'L' END, "
        "t.ID * 2 + b.n, t.ID_Strategy, 0 "
        "FROM tbl_Trades_old t, (SELECT 1 AS n UNION ALL SELECT 2) b WHERE t.ID_Strategy = ?1",
        strategy);
    for (const char* rowOf : {"?1", "0"})
        db.execute(
            std::string("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, Liability, "
                        "profitAndLoss, BFTaxes, Investment, TotTrades, WinTrades, AvgPrice, NumReset) "
                        "SELECT ID_Race, ") +
                rowOf +
                ", min(Datestamp), 0, sum(NetProfit), -round(max(sum(NetProfit), 0) * 0.049, 2), "
                "10 * count(*), count(*), sum(NetProfit > 0), 3.0, 0 "
                "FROM tbl_Trades_old WHERE ID_Strategy = ?1 GROUP BY ID_Race",
            strategy);
    tx.commit();
}

// A new closed market of the strategy whose 7 trades are settled, each with a matched back bet.
int64_t addClosedMarket(db::Connection& db, int64_t strategy) {
    db::Transaction tx(db);
    const int64_t race = db.queryInt("SELECT ifnull(max(ID), 0) + 1 FROM tbl_Races").value_or(1);
    db.execute(
        "INSERT INTO tbl_Races (ID, Data, EventId, IsParent, MarketName, marketType, eventType, "
        "numberOfWinners, marketBaseRate, MarketStatus, BFMarketID_W_J) VALUES (?1, '2026-06-30 "
        "11:00:00.000', "
        "'bench' || ?1, 1, 'R1', 'WIN', 'Horse Racing', 1, 5, 'CLOSED', 'bench.' || ?1)",
        race);
    db.execute(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp) "
        "VALUES (?1, 0, '2026-06-30 11:00:00.000'), (?1, ?2, '2026-06-30 11:00:00.000')",
        race, strategy);
    for (int i = 0; i < kTradesPerMarket; ++i) {
        db.execute(
            "INSERT INTO tbl_Trades (Datestamp, ID_Race, ID_Horse, ID_Strategy, Status, event_type) "
            "VALUES (strftime('%Y-%m-%d %H:%M:%f', '2026-06-30 10:50:00', '+' || ?3 || ' seconds'), ?1, "
            "?3 + 1, ?2, 'M', 'Horse Racing')",
            race, strategy, i);
        db.execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, RequiredPrice, Size, Price, Status, BidType, BF_Bet_ID, ProfitLoss, ID_Strategy, "
            "noTrig) SELECT ID_Race, 'bench.' || ID_Race, ID_Horse, ID_Horse, ID, 1, 'LIMIT', 10, 3.0, 10, "
            "3.0, "
            "'M', 'B', 500000000 + ID, CASE WHEN ID % 3 = 0 THEN 20 ELSE -10 END, ID_Strategy, 1 "
            "FROM tbl_Trades WHERE ID = ?",
            db.lastInsertRowId());
    }
    tx.commit();
    return race;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Books `rounds` markets of each history, one of each in turn, and prints the figures; 1 when a
// market was not booked.
int measure(db::Connection& db, std::vector<History>& histories, int rounds) {
    tarvolen::test::ManualClock clock("2026-06-30 12:00:00");
    for (int round = -1; round < rounds; ++round) {  // round -1 warms the caches up, unmeasured
        for (History& h : histories) {
            const int64_t race = addClosedMarket(db, h.strategy);
            const auto start = Steady::now();
            engine::sp_BookRace(db, race, 0, clock);
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            if (db.queryInt("SELECT Booked FROM tbl_Races WHERE ID = ?", race).value_or(0) != 1) {
                std::fprintf(stderr, "market %lld was not booked\n", static_cast<long long>(race));
                return 1;
            }
            if (round >= 0) h.ms.push_back(ms);
        }
    }
    std::printf(
        "sp_BookRace of a closed market with %d settled trades, ms (the write lock is held throughout)\n",
        kTradesPerMarket);
    std::printf("  %-44s %9s %9s\n", "strategy's history", "min", "median");
    for (const History& h : histories) {
        std::vector<double> v = h.ms;
        std::sort(v.begin(), v.end());
        std::printf("  %-44s %9.2f %9.2f\n", h.name.c_str(), v.front(), v[v.size() / 2]);
    }
    const History& small = histories[histories.size() - 2];
    const History& large = histories.back();
    std::printf("largest history against the smaller one (medians): %.2fx (aim: 1.5x at most)\n",
                median(large.ms) / median(small.ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[rounds]");
    const int rounds = args.number(0, args.smoke() ? 2 : 15);
    if (!args.ok()) return 2;
    startup::RegisterProgramSqlFunctions();
    const int64_t scale = args.smoke() ? 50 : 1;
    int failed = 0;
    {
        tarvolen::test::TempDir dir("tarvolen-bench-booking");
        auto db = installed(dir);
        const int64_t small = 1000 / scale, large = 100000 / scale;
        std::vector<History> histories = {
            {"floor: a strategy without archived trades", 1, {}},
            {"a strategy with " + std::to_string(small) + " archived trades", 2, {}},
            {"a strategy with " + std::to_string(large) + " archived trades", 3, {}}};
        const auto built = Steady::now();
        for (const History& h : histories)
            db->execute("INSERT INTO tbl_Strategies (ID, Descr, Capital) VALUES (?, ?, '100')", h.strategy,
                        "S" + std::to_string(h.strategy));
        addHistory(*db, 2, small, 1, 1000000);
        addHistory(*db, 3, large, 1 + small, 2000000);
        // Live rows take ids after the archive's, as the archive's came from them.
        db->execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('tbl_Trades', ?1), ('tbl_Bets', ?1 * 3)",
                    1 + small + large);
        std::printf("histories written in %.1f s\n",
                    std::chrono::duration<double>(Steady::now() - built).count());
        failed |= measure(*db, histories, rounds);
    }
    if (const char* file = std::getenv("TARVOLEN_BENCH_BOOKING_DB"); file && *file) {
        tarvolen::test::TempDir dir("tarvolen-bench-booking-copy");
        auto db = copied(file, dir);
        std::vector<History> histories;
        auto& st = db->cached(
            "SELECT ID_Strategy, count(*) FROM tbl_Trades_old WHERE ID_Strategy IN (SELECT ID FROM "
            "tbl_Strategies) "
            "GROUP BY ID_Strategy ORDER BY count(*)");
        std::vector<std::pair<int64_t, int64_t>> byCount;
        while (st.step()) byCount.emplace_back(st.getInt64(0), st.getInt64(1));
        st.reset();
        if (byCount.empty()) {
            std::fprintf(stderr, "%s: no strategy has archived trades\n", file);
            return 1;
        }
        for (const auto& [strategy, trades] : {byCount.front(), byCount.back()})
            histories.push_back(
                {"strategy " + std::to_string(strategy) + ", " + std::to_string(trades) + " archived trades",
                 strategy,
                 {}});
        std::printf("\n%s (a copy, upgraded)\n", file);
        failed |= measure(*db, histories, rounds);
    }
    return failed;
}
