// Evaluations of compiled strategy rules: one typical place condition with five
// variables for one runner, and every rule of 10 strategies over a 15-runner market
// (the engine's whole evaluation of one market).
// Floors, in the same run: the place condition written as one plain statement, over its
// values bound and over the runner's row read anew, and the market's runners read by one
// query with the conditions tested in plain C++.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/db/connection.h"
#include "core/startup/install_script.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/temp_dir.h"

namespace {
using namespace tarvolen::core;

struct Fixture {
    tarvolen::test::TempDir dir{"tarvolen-bench-rules"};
    std::unique_ptr<db::Connection> db;
    Fixture() {
        db::OpenOptions options;
        options.create = true;
        db = db::Connection::open((dir.path() / "bench.db").string(), options);
        startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        for (const auto& block : startup::LoadInstallScript())
            db->exec(startup::FillPlaceholders(block.text, values));
        db->exec(
            "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, Data, Overround_Back_W) "
            "VALUES (1, 'Ascot', 'GB', 'WIN', '2030-01-01 15:00:00.000', 101.2)");
        for (int h = 1; h <= 15; ++h) {
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                        std::to_string(h), "Runner " + std::to_string(h));
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, B1_Price, L1_Price, QuotaBF, Status, "
                "Total_Amount_Matched) VALUES (1, ?, ?, ?, ?, 'ACTIVE', 1000)",
                h, 1.5 + h * 0.5, 1.52 + h * 0.5, 1.51 + h * 0.5);
        }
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
            set("max_active_markets", "5");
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
                set("update_option", "y", b);
                set("fill_kill_seconds", "", b);
                set("fill_kill_ticks", "", b);
                set("place_condition",
                    "@best_back_price between 2 and 8 and @best_lay_price - @best_back_price &lt; 0.1 and "
                    "@runner_tam &gt; 100 and @overround_back &lt; 105 and @seconds_to_the_start &gt; 0",
                    b);
            }
            const std::string r = strategy::CompileStrategy(*db, d, s);
            if (r != "ok") throw std::runtime_error(r);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void PlaceConditionOneRunner(benchmark::State& state) {
    auto& f = fixture();
    strategy::compiler::MarketEvaluation market(*f.db);
    for (auto _ : state) benchmark::DoNotOptimize(strategy::compiler::fun_SqlCond(*f.db, 1, 1, 5, 0, 1, "p"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlaceConditionOneRunner);

// The floor of one runner's condition inside a market evaluation, which holds the market's
// variables already: the condition as one plain statement over the five values bound.
void FloorPlaceConditionOneRunner(benchmark::State& state) {
    auto& f = fixture();
    auto& st =
        f.db->cached("SELECT ?1 BETWEEN 2 AND 8 AND ?2 - ?1 < 0.1 AND ?3 > 100 AND ?4 < 105 AND ?5 > 0");
    for (auto _ : state) {
        st.bindAll(4.0, 4.02, 1000.0, 101.2, 3600.0);
        st.step();
        benchmark::DoNotOptimize(st.getInt(0));
        st.reset();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FloorPlaceConditionOneRunner);

// The same outside a market evaluation: every variable computed anew.
void PlaceConditionOneRunnerCold(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(strategy::compiler::fun_SqlCond(*f.db, 1, 1, 5, 0, 1, "p"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlaceConditionOneRunnerCold);

// Its floor: the condition as one plain statement over the runner's row, read anew.
void FloorPlaceConditionOneRunnerCold(benchmark::State& state) {
    auto& f = fixture();
    auto& st = f.db->cached(
        "SELECT h.B1_Price BETWEEN 2 AND 8 AND h.L1_Price - h.B1_Price < 0.1 AND h.Total_Amount_Matched > "
        "100 "
        "AND r.Overround_Back_W < 105 AND strftime('%s', r.Data) - strftime('%s', 'now') > 0 "
        "FROM tbl_Races r JOIN tbl_Races_Horses h ON h.ID_Race = r.ID WHERE r.ID = 1 AND h.ID_Horse = 5");
    for (auto _ : state) {
        st.step();
        benchmark::DoNotOptimize(st.getInt(0));
        st.reset();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FloorPlaceConditionOneRunnerCold);

// One market: reset of each strategy, and p, u, d of both steps for each runner.
void WholeMarketTenStrategiesFifteenRunners(benchmark::State& state) {
    auto& f = fixture();
    int64_t rules = 0;
    for (auto _ : state) {
        strategy::compiler::MarketEvaluation market(*f.db);
        for (int s = 1; s <= 10; ++s) {
            benchmark::DoNotOptimize(strategy::compiler::fun_SqlCond(*f.db, s, 1, 0, 0, 1, "r"));
            ++rules;
            for (int h = 1; h <= 15; ++h)
                for (int n = 1; n <= 2; ++n)
                    for (const char* a : {"p", "u", "d"}) {
                        benchmark::DoNotOptimize(strategy::compiler::fun_SqlCond(*f.db, s, 1, h, 0, n, a));
                        ++rules;
                    }
        }
    }
    state.counters["rules_per_s"] =
        benchmark::Counter(static_cast<double>(rules), benchmark::Counter::kIsRate);
}
BENCHMARK(WholeMarketTenStrategiesFifteenRunners)->Unit(benchmark::kMillisecond);

// The floor of the market: its runners' values read by one query, and the place condition of
// both steps of the ten strategies tested on each runner in C++.
void FloorWholeMarketReadOnceTestedInCpp(benchmark::State& state) {
    auto& f = fixture();
    auto& st = f.db->cached(
        "SELECT h.B1_Price, h.L1_Price, h.Total_Amount_Matched, r.Overround_Back_W, "
        "strftime('%s', r.Data) - strftime('%s', 'now') FROM tbl_Races r "
        "JOIN tbl_Races_Horses h ON h.ID_Race = r.ID WHERE r.ID = 1");
    int64_t holds = 0;
    for (auto _ : state) {
        db::Transaction snapshot(*f.db, db::Transaction::Mode::Deferred);
        while (st.step()) {
            const double back = st.getDouble(0), lay = st.getDouble(1), tam = st.getDouble(2),
                         overround = st.getDouble(3), seconds = st.getDouble(4);
            for (int strategyStep = 0; strategyStep < 20; ++strategyStep)
                holds +=
                    back >= 2 && back <= 8 && lay - back < 0.1 && tam > 100 && overround < 105 && seconds > 0;
        }
        st.reset();
        snapshot.commit();
    }
    benchmark::DoNotOptimize(holds);
}
BENCHMARK(FloorWholeMarketReadOnceTestedInCpp)->Unit(benchmark::kMillisecond);

// The same inside one read transaction (the engine reading one market snapshot): the
// statements share one read lock instead of taking one each.
void WholeMarketInOneReadTransaction(benchmark::State& state) {
    auto& f = fixture();
    int64_t rules = 0;
    for (auto _ : state) {
        db::Transaction snapshot(*f.db, db::Transaction::Mode::Deferred);
        strategy::compiler::MarketEvaluation market(*f.db);
        for (int s = 1; s <= 10; ++s) {
            benchmark::DoNotOptimize(strategy::compiler::fun_SqlCond(*f.db, s, 1, 0, 0, 1, "r"));
            ++rules;
            for (int h = 1; h <= 15; ++h)
                for (int n = 1; n <= 2; ++n)
                    for (const char* a : {"p", "u", "d"}) {
                        benchmark::DoNotOptimize(strategy::compiler::fun_SqlCond(*f.db, s, 1, h, 0, n, a));
                        ++rules;
                    }
        }
        snapshot.commit();
    }
    state.counters["rules_per_s"] =
        benchmark::Counter(static_cast<double>(rules), benchmark::Counter::kIsRate);
}
BENCHMARK(WholeMarketInOneReadTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
