// One engine run (the trigbet job) over 100 waiting markets of 15 runners with
// 10 active strategies of two steps each, whose place conditions hold for no
// runner: every strategy scans every runner of every market, the engine's
// common and most expensive case. The reported time is per market, as min and
// median of several rounds.
// Floor, in the same run: what the run cannot do without per market: read the
// market's runner values the conditions use (one query) and test the ten
// strategies' two conditions on every runner in plain C++.
//
// Usage: bench_engine_run [--smoke] [rounds]   (--smoke: one round)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_args.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/engine/throttle.h"
#include "core/startup/install_script.h"
#include "core/startup/sql_function_groups.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/temp_dir.h"

namespace {
using namespace tarvolen::core;

constexpr int kMarkets = 100;

struct Fixture {
    tarvolen::test::TempDir dir{"tarvolen-bench-engine"};
    std::unique_ptr<db::Connection> db;
    Fixture() {
        db::OpenOptions options;
        options.create = true;
        db = db::Connection::open((dir.path() / "bench.db").string(), options);
        startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        for (const auto& block : startup::LoadInstallScript())
            db->exec(startup::FillPlaceholders(block.text, values));
        db::Transaction tx(*db);
        for (int h = 1; h <= 15; ++h)
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                        std::to_string(h), "Runner " + std::to_string(h));
        for (int r = 1; r <= kMarkets; ++r) {
            db->execute(
                "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, Data, "
                "MarketStatus, "
                "Excluded, Abandoned, Overround_Back_W, BFMarketID_W_J) VALUES (?, 'Ascot', 'GB', 'WIN', "
                "'Horse "
                "Racing', '2030-01-01 15:00:00.000', 'OPEN', 0, 0, 101.2, ?)",
                r, "1." + std::to_string(r));
            for (int h = 1; h <= 15; ++h)
                db->execute(
                    "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, BFSelectionID, B1_Price, L1_Price, "
                    "QuotaBF, "
                    "Status, Total_Amount_Matched, RaceDateTime) VALUES (?, ?, ?, ?, ?, ?, 'ACTIVE', 1000, "
                    "'2030-01-01 15:00:00.000')",
                    r, h, std::to_string(h), 1.5 + h * 0.5, 1.52 + h * 0.5, 1.51 + h * 0.5);
        }
        tx.commit();
        for (int s = 1; s <= 10; ++s) {
            db->execute("INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (?, ?, 1)", s,
                        "S" + std::to_string(s));
            std::string d = strategy::StrategyTemplate();
            const auto set = [&](const char* a, const std::string& v, int bet = 0) {
                d = strategy::SetAttrValue(d, v, a, bet);
            };
            set("name", "S" + std::to_string(s));
            set("capital", "100");
            set("total_bets", "2");
            set("max_active_markets", "500");
            set("bets_per_market_criteria", "Single trade per runner");
            set("max_market_trades", "3");
            set("selection_criteria", "None");
            set("market_status", "All");
            for (const char* a : {"playable_countries", "playable_event_types", "playable_market_types",
                                  "playable_racecourses"})
                set(a, "All");
            for (int b = 1; b <= 2; ++b) {
                set("bid_type", b == 1 ? "BACK" : "LAY", b);
                set("order_type", "Limit", b);
                set("bet_size", "2", b);
                set("persistence", "lapse", b);
                set("place_condition",
                    "@best_back_price between 2 and 8 and @best_lay_price - @best_back_price &lt; 0.01 and "
                    "@runner_tam &gt; 100 and @overround_back &lt; 105",
                    b);
            }
            const std::string r = strategy::CompileStrategy(*db, d, s);
            if (r != "ok") throw std::runtime_error(r);
            db->execute("UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'n' WHERE ID = ?", s);
            db->execute("UPDATE tbl_Strategies_defs SET Active = 1 WHERE ID_Strategy = ?", s);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using Steady = std::chrono::steady_clock;

// One engine run over every market; ms per market.
double enginePerMarket(Fixture& f) {
    {
        db::Transaction tx(*f.db);
        for (int r = 1; r <= kMarkets; ++r)
            f.db->execute("INSERT INTO tbl_SysThrottle (ID_Race) VALUES (?)", r);
        tx.commit();
    }
    const auto start = Steady::now();
    engine::sp_Strategy_Throttle_Loop(*f.db, Clock::system());
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count() / kMarkets;
}

// The floor: each market's runner values read once, the conditions tested in C++; ms per market.
double floorPerMarket(Fixture& f, int& holds) {
    auto& st = f.db->cached(
        "SELECT h.B1_Price, h.L1_Price, h.Total_Amount_Matched, r.Overround_Back_W FROM tbl_Races r "
        "JOIN tbl_Races_Horses h ON h.ID_Race = r.ID WHERE r.ID = ?");
    const auto start = Steady::now();
    for (int r = 1; r <= kMarkets; ++r) {
        db::Transaction tx(*f.db, db::Transaction::Mode::Deferred);
        st.bind(1, r);
        while (st.step()) {
            const double back = st.getDouble(0), lay = st.getDouble(1), tam = st.getDouble(2),
                         overround = st.getDouble(3);
            for (int strategyStep = 0; strategyStep < 20; ++strategyStep) {
                if (back >= 2 && back <= 8 && lay - back < 0.01 && tam > 100 && overround < 105) ++holds;
            }
        }
        st.reset();
        tx.commit();
    }
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count() / kMarkets;
}

void report(const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-48s min %7.3f  median %7.3f ms  (%zu rounds)\n", name, v.front(), v[v.size() / 2],
                v.size());
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[rounds]");
    const int rounds = args.number(0, args.smoke() ? 1 : 7);
    if (!args.ok()) return 2;
    startup::RegisterProgramSqlFunctions();
    auto& f = fixture();
    enginePerMarket(f);  // a first run fills the caches, as in a program that has been running
    std::vector<double> engine, floor;
    int holds = 0;
    for (int i = 0; i < rounds; ++i) {
        engine.push_back(enginePerMarket(f));
        floor.push_back(floorPerMarket(f, holds));
    }
    if (f.db->queryInt("SELECT count(*) FROM tbl_Trades").value_or(0) != 0 || holds != 0) {
        std::fprintf(stderr,
                     "the benchmark's conditions held for a runner: the figures measure the wrong case\n");
        return 1;
    }
    std::printf("engine run, %d markets x 15 runners x 10 strategies of 2 steps\n", kMarkets);
    report("engine run, per market", engine);
    report("floor: read the runners, test in C++, per market", floor);
    std::sort(engine.begin(), engine.end());
    std::sort(floor.begin(), floor.end());
    std::printf("ratio to the floor (medians) %.1fx\n", engine[engine.size() / 2] / floor[floor.size() / 2]);
    return 0;
}
