// One engine run (the trigbet job) over 100 waiting markets of 15 runners with
// 10 active strategies of two steps each, whose place conditions hold for no
// runner: every strategy scans every runner of every market, the engine's
// common and most expensive case. The reported time is per market.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/engine/throttle.h"
#include "core/startup/install_script.h"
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

void TrigbetRunPerMarket(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        {
            db::Transaction tx(*f.db);
            for (int r = 1; r <= kMarkets; ++r)
                f.db->execute("INSERT INTO tbl_SysThrottle (ID_Race) VALUES (?)", r);
            tx.commit();
        }
        const auto start = std::chrono::steady_clock::now();
        engine::sp_Strategy_Throttle_Loop(*f.db, Clock::system());
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count() / kMarkets);
    }
    if (f.db->queryInt("SELECT count(*) FROM tbl_Trades").value_or(0) != 0)
        state.SkipWithError("the benchmark's conditions placed bets");
}
BENCHMARK(TrigbetRunPerMarket)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
