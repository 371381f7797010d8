// One engine run (the trigbet job) over 100 waiting markets of 15 runners with
// 10 active strategies of two steps each, whose place conditions hold for no
// runner: every strategy scans every runner of every market, the engine's
// common and most expensive case. The reported time is per market, as min and
// median of several rounds.
// Floor, in the same run: what the run cannot do without per market: read the
// market's runner values the conditions use (one query) and test the ten
// strategies' two conditions on every runner in plain C++.
//
// A day of thousands of bets, in a second database: two strategies made from the
// settings the practice runs use (one trade per runner; many trades and runners with a
// fill-or-kill delete condition), each with 3000 trades of two bets. Reported: the
// slowest of the program's variables and the slowest generated condition (every
// variable computed anew, as outside a market's evaluation), each as the median of
// several rounds, beside the floor of one runner's price read by its key and the rule
// budget; and how long a runaway user condition runs until its budget stops it.
//
// With TARVOLEN_BENCH_DAY_DB naming a program's database (a practice run's), the same
// figures on a copy of it: its active strategies on its open market with most trades.
//
// The job table holds what a busy program keeps: three hours of jobs, 2,000 placements and moves an
// hour among them, the hour's count rewritten by record cleaning 20 s ago. Every test of the hour's
// cap counts the jobs queued since that rewrite. Reported beside the run: one such count, against
// its floor, the read of one setting (what the cap's test read before it counted the jobs).
//
// Usage: [TARVOLEN_BENCH_DAY_DB=file] bench_engine_run [--smoke] [rounds]   (--smoke: one round)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/bench_args.h"
#include "bench/support/database_copy.h"
#include "core/base/clock.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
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
        jobs();
    }
    // Three hours of jobs, one every 0.18 s (price polls, order look-ups, cancels, the clock),
    // one in ten a placement or a move; the count rewritten 20 s ago.
    void jobs() {
        using namespace std::chrono;
        const auto now = db::nowLocal(Clock::system());
        const char* others[] = {"listMarketBook", "listCurrentOrders", "sp_main", "trigbet", "cancelOrders"};
        constexpr int kJobs = 60000;
        db::Transaction tx(*db);
        int64_t mark = 0;
        for (int i = 0; i < kJobs; ++i) {
            const auto at = now - milliseconds(180) * (kJobs - i);
            const char* process =
                i % 10 == 0 ? (i % 20 == 0 ? "placeOrders" : "replaceOrders") : others[i % 5];
            db->execute(
                "INSERT INTO tbl_SysRetrieve2 (process, parameters, Datestamp, DateStart, completed, result, "
                "result_txt) VALUES (?, ?, ?, ?, 1, 1, ?)",
                process, std::to_string(i), db::formatDateTime(at), db::formatDateTime(at),
                i % 97 == 0 ? "SKIP" : "OK");
            if (at <= now - seconds(20)) mark = db->lastInsertRowId();
        }
        const std::string hour = engine::HourStartText(Clock::system());
        // The fixture is the installation script alone: the mark's keys come with an upgrade step.
        db->exec(
            "INSERT OR IGNORE INTO tbl_SysCfg (Codice, Category, ValueNum, Isnumeric) VALUES "
            "('transactions_hour', 'SYSTEM', 0, 0), ('transactions_job', 'SYSTEM', NULL, 1)");
        db->execute(
            "UPDATE tbl_SysCfg SET ValueNum = (SELECT count(*) FROM tbl_SysRetrieve2 WHERE ID <= ? AND "
            "process IN ('placeOrders', 'replaceOrders') AND result_txt <> 'SKIP' AND Datestamp >= ?) WHERE "
            "Codice = 'transactions'",
            mark, hour);
        db->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = 'transactions_hour'", hour);
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'transactions_job'", mark);
        tx.commit();
        since = db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE ID > ?", mark).value_or(0);
    }
    int64_t since = 0;  // job rows after the mark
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

// ---- a day of thousands of bets -------------------------------------------------

constexpr int kDayMarkets = 200;
constexpr int kDayRunners = 15;

struct BigDay {
    tarvolen::test::TempDir dir{"tarvolen-bench-day"};
    std::unique_ptr<db::Connection> db;
    std::vector<int64_t> strategies;
    int64_t bets = 0, trades = 0;

    BigDay() {
        db::OpenOptions options;
        options.create = true;
        db = db::Connection::open((dir.path() / "day.db").string(), options);
        startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        for (const auto& block : startup::LoadInstallScript())
            db->exec(startup::FillPlaceholders(block.text, values));
        // Variants of the practice runs' strategies: what the program generates from
        // their settings, and no condition of the user's.
        const std::pair<const char*, const char*> criteria[] = {{"Single trade per runner", ""},
                                                                {"Multiple trades and runners", "60"}};
        for (int i = 0; i < 2; ++i) {
            const int64_t s = i + 1;
            db->execute("INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (?, ?, 1)", s,
                        "Day " + std::to_string(s));
            std::string d = strategy::StrategyTemplate();
            const auto set = [&](const char* a, const std::string& v, int bet = 0) {
                d = strategy::SetAttrValue(d, v, a, bet);
            };
            set("name", "Day " + std::to_string(s));
            set("capital", "1000");
            set("total_bets", "2");
            set("max_active_markets", "10");
            set("bets_per_market_criteria", criteria[i].first);
            set("max_market_trades", "40");
            set("max_market_open_trades", "40");
            set("selection_criteria", "None");
            set("market_status", "All");
            set("daily_stop_profit_lower", "200");
            set("playable_countries", "GB,IE");
            set("playable_event_types", "All");
            set("playable_market_types", "All");
            set("playable_racecourses", "All");
            set("only_first_bet_trigs_trade", "y");
            for (int b = 1; b <= 2; ++b) {
                set("bid_type", b == 1 ? "BACK" : "LAY", b);
                set("order_type", "Limit", b);
                set("bet_size", "2", b);
                set("persistence", "lapse", b);
                set("update_option", "y", b);
                set("price_ticks", "3", b);
                set("fill_kill_seconds", criteria[i].second, b);
                set("fill_kill_ticks", "", b);
            }
            const std::string r = strategy::CompileStrategy(*db, d, s);
            if (r != "ok") throw std::runtime_error(r);
            strategies.push_back(s);
        }
        db::Transaction tx(*db);
        for (int h = 1; h <= kDayRunners; ++h)
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                        std::to_string(h), "Runner " + std::to_string(h));
        for (int r = 1; r <= kDayMarkets; ++r) {
            db->execute(
                "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, Data, "
                "MarketStatus, "
                "Excluded, Abandoned, Overround_Back_W, BFMarketID_W_J) VALUES (?, 'Ascot', 'GB', 'WIN', "
                "'Horse "
                "Racing', '2030-01-01 15:00:00.000', 'OPEN', 0, 0, 101.2, ?)",
                r, "1." + std::to_string(r));
            for (int h = 1; h <= kDayRunners; ++h)
                db->execute(
                    "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, BFSelectionID, B1_Price, L1_Price, "
                    "QuotaBF, "
                    "Status, Total_Amount_Matched, RaceDateTime) VALUES (?, ?, ?, ?, ?, ?, 'ACTIVE', 1000, "
                    "'2030-01-01 15:00:00.000')",
                    r, h, std::to_string(h), 1.5 + h * 0.5, 1.52 + h * 0.5, 1.51 + h * 0.5);
        }
        // Every runner of every market traded by both strategies: the first ten markets'
        // trades open, the rest settled; two bets each.
        for (int64_t s : strategies)
            for (int r = 1; r <= kDayMarkets; ++r)
                for (int h = 1; h <= kDayRunners; ++h) {
                    const bool open = r <= 10;
                    db->execute(
                        "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, NetProfit, "
                        "Datestamp) "
                        "VALUES (?, ?, ?, ?, ?, '2030-01-01 14:00:00.000')",
                        r, h, s, open ? "O" : (h % 2 ? "F" : "C"), open ? 0.0 : (h % 3 ? 1.5 : -2.0));
                    const int64_t trade = db->lastInsertRowId();
                    ++trades;
                    for (int n = 1; n <= 2; ++n) {
                        db->execute(
                            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, "
                            "ID_Strategy, nBet, OrderType, BidType, Size, RequiredSize, Price, "
                            "RequiredPrice, "
                            "Status, Data) VALUES (?, ?, ?, ?, ?, ?, ?, 'LIMIT', ?, 2, 2, 3, 3, ?, "
                            "'2030-01-01 14:00:00.000')",
                            r, "1." + std::to_string(r), h, h, trade, s, n, n == 1 ? "B" : "L",
                            open && n == 2 ? "U" : "M");
                        ++bets;
                    }
                }
        tx.commit();
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double msOf(F&& f) {
    const auto start = Steady::now();
    f();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// The slowest variable and generated condition of `strategies` on market `race` of `db`
// (the variables for runner `horse`), beside the floor; then a runaway condition's run.
int measureDay(db::Connection& db, const std::vector<int64_t>& strategies, int64_t race, int64_t horse,
               int rounds) {
    // The floor: one runner's price read by its key, the cheapest statement a variable is.
    std::vector<double> floor;
    auto& price = db.cached("SELECT B1_Price FROM tbl_Races_Horses WHERE ID_Race = ? AND ID_Horse = ?");
    for (int i = 0; i < rounds * 20; ++i)
        floor.push_back(msOf([&] {
            price.bind(1, race);
            price.bind(2, horse);
            price.step();
            price.reset();
        }));
    const double floorMs = median(floor);
    const auto tradeOf = [&](int64_t s, int64_t h) {
        return db
            .queryInt("SELECT max(ID) FROM tbl_Trades WHERE ID_Strategy = ? AND ID_Race = ? AND ID_Horse = ?",
                      s, race, h)
            .value_or(0);
    };

    // Every variable of the program, each through a watched expression that only tests it.
    std::vector<std::string> names;
    {
        auto st = db.prepare("SELECT Name FROM tbl_SysVariables ORDER BY Name");
        while (st.step()) names.push_back(st.getText(0));
    }
    std::vector<std::pair<double, std::string>> variables;
    for (size_t i = 0; i < names.size(); ++i) {
        const int64_t watch = 1'000'000 + static_cast<int64_t>(i);
        try {
            strategy::compiler::PublishWatchRule(db, watch,
                                                 "CASE WHEN @" + names[i] + " IS NULL THEN 0 ELSE 1 END");
        } catch (const std::exception&) {
            continue;  // nothing in this program computes it here (a provider of the windows)
        }
        for (int64_t s : strategies) {
            const int64_t trade = tradeOf(s, horse);
            std::vector<double> t;
            for (int k = 0; k < rounds; ++k)
                t.push_back(msOf([&] {
                    try {
                        (void)strategy::compiler::fun_SqlExpr(db, s, race, horse, trade, 1, "ExpressionWatch",
                                                              watch);
                    } catch (const std::exception&) {
                    }
                }));
            variables.emplace_back(median(t), "@" + names[i] + " (strategy " + std::to_string(s) + ")");
        }
    }
    std::sort(variables.rbegin(), variables.rend());

    // Every generated condition of the strategies, for every runner of the market, with
    // its variables computed anew each time.
    std::vector<int64_t> runners;
    {
        auto st = db.prepare("SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ? ORDER BY ID_Horse");
        st.bind(1, race);
        while (st.step()) runners.push_back(st.getInt64(0));
    }
    std::map<std::string, std::vector<double>> conditions;
    double slowestOne = 0;
    int64_t failed = 0;
    for (int k = 0; k < rounds; ++k)
        for (int64_t s : strategies) {
            std::vector<int64_t> steps;
            {
                auto st =
                    db.prepare("SELECT nBet FROM tbl_Strategies_defs WHERE ID_Strategy = ? ORDER BY nBet");
                st.bind(1, s);
                while (st.step()) steps.push_back(st.getInt64(0));
            }
            for (int64_t h : runners) {
                const int64_t trade = tradeOf(s, h);
                for (int64_t n : steps)
                    for (const char* a : {"p", "u", "d", "r"}) {
                        if (a[0] == 'r' && n != steps.front()) continue;
                        const double ms = msOf([&] {
                            try {
                                (void)strategy::compiler::fun_SqlCond(db, s, race, h, a[0] == 'p' ? 0 : trade,
                                                                      n, a);
                            } catch (const std::exception&) {
                                ++failed;
                            }
                        });
                        slowestOne = std::max(slowestOne, ms);
                        const char* what = a[0] == 'p'   ? "place"
                                           : a[0] == 'u' ? "update"
                                           : a[0] == 'd' ? "delete"
                                                         : "reset";
                        conditions["strategy " + std::to_string(s) + ", " +
                                   (a[0] == 'r' ? std::string() : "step " + std::to_string(n) + ", ") + what +
                                   " condition"]
                            .push_back(ms);
                    }
            }
        }
    std::pair<double, std::string> slowest{0, ""};
    for (const auto& [name, t] : conditions) slowest = std::max(slowest, {median(t), name});

    std::printf("%-62s median %8.4f ms\n", "floor: one runner's price read by its key", floorMs);
    for (size_t i = 0; i < std::min<size_t>(3, variables.size()); ++i)
        std::printf("%-62s median %8.4f ms  (%.0fx the floor)\n",
                    ((i == 0 ? "slowest variable: " : "  next: ") + variables[i].second).c_str(),
                    variables[i].first, variables[i].first / floorMs);
    std::printf("%-62s median %8.4f ms  (%.0fx the floor)\n",
                ("slowest generated condition: " + slowest.second).c_str(), slowest.first,
                slowest.first / floorMs);
    std::printf(
        "  (its variables computed anew; the slowest single evaluation of all %.4f ms; %lld failed)\n",
        slowestOne, static_cast<long long>(failed));
    std::printf(
        "the rule budget they stay far below: %lld steps or %lld ms of processor time per evaluation "
        "(the variables not counted)\n",
        static_cast<long long>(strategy::compiler::EvaluationStepBudget()),
        static_cast<long long>(strategy::compiler::EvaluationTimeBudget().count()));

    // A user's runaway condition: how long it runs until its budget stops it.
    const int64_t runawayId = db.queryInt("SELECT ifnull(max(ID), 0) + 1 FROM tbl_Strategies").value_or(1);
    db.execute("INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (?, 'Runaway', 1)", runawayId);
    std::string d = strategy::StrategyTemplate();
    d = strategy::SetAttrValue(d, "Runaway", "name", 0);
    d = strategy::SetAttrValue(d, "1", "total_bets", 0);
    d = strategy::SetAttrValue(d,
                               "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x &lt; "
                               "1000000000) SELECT count(*) FROM c) &gt; 0",
                               "place_condition", 1);
    const std::string r = strategy::CompileStrategy(db, d, runawayId);
    if (r != "ok") throw std::runtime_error(r);
    std::string why = "not stopped";
    const double runaway = msOf([&] {
        try {
            (void)strategy::compiler::fun_SqlCond(db, runawayId, race, horse, 0, 1, "p");
        } catch (const strategy::compiler::RuleOverrun& e) {
            why = e.what();
        }
    });
    (void)strategy::compiler::TakeRuleOverruns(db);
    std::printf("a runaway condition (counting to a billion) ran %.0f ms: %s\n", runaway, why.c_str());
    return why == "not stopped" ? 1 : 0;
}

int bigDay(int rounds) {
    BigDay day;
    std::printf("\na day of %lld trades and %lld bets (%zu strategies, %d markets of %d runners)\n",
                static_cast<long long>(day.trades), static_cast<long long>(day.bets), day.strategies.size(),
                kDayMarkets, kDayRunners);
    return measureDay(*day.db, day.strategies, 1, 5, rounds);
}

// The same on a copy of a program's database (a practice run's): its active strategies on
// the open market with the most trades.
int copiedDay(const std::string& file, int rounds) {
    tarvolen::test::TempDir dir{"tarvolen-bench-copy"};
    const std::string copy = (dir.path() / "copy.db").string();
    tarvolen::bench::CopyDatabase(file, copy);
    auto db = db::Connection::open(copy, db::OpenOptions{});
    strategy::compiler::ReloadAllRules(*db);
    std::vector<int64_t> strategies;
    {
        auto st = db->prepare("SELECT ID FROM tbl_Strategies WHERE Active = 1 ORDER BY ID");
        while (st.step()) strategies.push_back(st.getInt64(0));
    }
    const int64_t race =
        db->queryInt(
              "SELECT ID_Race FROM tbl_Trades t JOIN tbl_Races r ON r.ID = t.ID_Race WHERE r.MarketStatus = "
              "'OPEN' GROUP BY ID_Race ORDER BY count(*) DESC LIMIT 1")
            .value_or(0);
    const int64_t horse = db->queryInt(
                                "SELECT ID_Horse FROM tbl_Trades WHERE ID_Race = ? GROUP BY ID_Horse ORDER "
                                "BY count(*) DESC LIMIT 1",
                                race)
                              .value_or(0);
    std::printf(
        "\n%s: %lld trades and %lld bets live, %zu active strategies, market %lld (%lld of its trades)\n",
        file.c_str(), static_cast<long long>(db->queryInt("SELECT count(*) FROM tbl_Trades").value_or(0)),
        static_cast<long long>(db->queryInt("SELECT count(*) FROM tbl_Bets").value_or(0)), strategies.size(),
        static_cast<long long>(race),
        static_cast<long long>(
            db->queryInt("SELECT count(*) FROM tbl_Trades WHERE ID_Race = ?", race).value_or(0)));
    return measureDay(*db, strategies, race, horse, rounds);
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
    {
        // The hour's count, as each test of the cap reads it, beside one setting's read.
        std::vector<double> count, setting;
        int64_t n = 0;
        for (int i = 0; i < rounds * 200; ++i) {
            count.push_back(msOf([&] { n = engine::HourTransactions(*f.db, Clock::system()); }) * 1000);
            setting.push_back(msOf([&] { (void)db::fun_GetCfgInt(*f.db, "transactions"); }) * 1000);
        }
        std::printf("the hour's count (%lld; %lld job rows since it was rewritten, of %d)\n",
                    static_cast<long long>(n), static_cast<long long>(f.since), 60000);
        std::printf("%-48s median %7.2f us\n", "the hour's count, per test of the cap", median(count));
        std::printf("%-48s median %7.2f us\n", "floor: one setting read", median(setting));
    }
    int failed = bigDay(args.smoke() ? 1 : 15);
    if (const char* file = std::getenv("TARVOLEN_BENCH_DAY_DB"); file && *file)
        failed |= copiedDay(file, args.smoke() ? 1 : 15);
    return failed;
}
