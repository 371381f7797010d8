/*
 * Builds a database, a frozen clock and injected money rules for engine tests. SetUp forces the
 * UTC zone, clears compiled rules, seeds race 1 with horses 1 to 3, and installs MoneyRules whose
 * lambdas read this fixture's fields, so a test steers prices and stakes by setting price, stake,
 * priceFn or stakeFn. A test usually takes a Doc from base(), compiles it with strategy(), adjusts
 * steps with setStep, then runs the engine through runLoop (after queueMarket) or evaluate.
 * TearDown puts back the default rules before the fixture, which the lambdas capture, is
 * destroyed.
 */
#pragma once
// A fresh database with one open market of three runners, strategies compiled
// through the real compiler, a fixed clock (UTC zone) and stand-ins for the
// price, stake and liability rules whose results each test chooses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/engine/strategy_reset.h"
#include "core/engine/throttle.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/fresh_database.h"

namespace tarvolen::test {

class FixedClock final : public core::Clock {
  public:
    TimePoint t;
    TimePoint now() const override { return t; }
    std::chrono::steady_clock::time_point steadyNow() const override {
        // The steady time point reuses t's offset from the epoch, so advance() moves wall and
        // steady time by the same amount.
        return std::chrono::steady_clock::time_point(t.time_since_epoch());
    }
    void advance(std::chrono::milliseconds d) { t += d; }
};

// 2030-01-01 14:55:00 UTC.
inline core::Clock::TimePoint At(int hour, int minute, int second = 0) {
    using namespace std::chrono;
    // At(14, 55) falls five minutes before the 15:00 start that SetUp gives race 1 and its
    // runners.
    return sys_days{year{2030} / 1 / 1} + hours{hour} + minutes{minute} + seconds{second};
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With TZ set to UTC, local-time conversions of the stored text timestamps match the UTC
        // clock.
        setenv("TZ", "UTC", 1);
        tzset();
        // Compiled rules are process-wide; clearing them first keeps a previous test's rules out
        // of this one.
        core::strategy::compiler::ForgetAllRules();
        clock.t = At(14, 55);
        db = fresh.open();
        db->exec(
            "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, EventName, "
            "Competition, "
            "Data, MarketStatus, Excluded, Abandoned, BFMarketID_W_J) VALUES (1, 'Ascot', 'GB', 'WIN', "
            "'Horse "
            "Racing', 'Ascot 1st Jan', 'GB', '2030-01-01 15:00:00.000', 'OPEN', 0, 0, '1.234');"
            "INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '11', 'One'), (2, '12', 'Two'), (3, "
            "'13', "
            "'Three');");
        // Arguments are back and lay prices; BFSelectionID becomes 10 + horse, so horse 1 gets
        // '11' as in tbl_Horses.
        addRunner(1, 1, 2.5, 2.56);
        addRunner(1, 2, 4.2, 4.4);
        addRunner(1, 3, 6.0, 6.4);
        db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'wav_bet_active'");
        core::engine::MoneyRules rules;
        // Each call is counted; when priceFn is set it decides the answer, otherwise the fixed
        // price field is returned.
        rules.price = [this](core::db::Connection&, int64_t s, int64_t r, int64_t h, int64_t t, int n, int,
                             const std::string&, double) -> std::optional<double> {
            ++priceCalls;
            if (priceFn) return priceFn(s, r, h, t, n);
            return price;
        };
        rules.size = [this](core::db::Connection&,
                            const core::engine::StakeArgs& a) -> std::optional<double> {
            // The arguments are kept before answering so tests can check what the engine asked
            // for.
            lastStake = a;
            if (stakeFn) return stakeFn(a);
            return stake;
        };
        // The sum of RequiredSize over the trade's bets, negated: bets of 2 and 3 give -5, and no
        // bets give 0.
        rules.tradeLiability = [](core::db::Connection& c, int64_t trade) {
            return -c.queryDouble("SELECT ifnull(sum(RequiredSize), 0) FROM tbl_Bets WHERE ID_Trade = ?",
                                  trade)
                        .value_or(0);
        };
        rules.calcReturns = [this](core::db::Connection&, int64_t, int64_t) { ++calcReturnsCalls; };
        core::engine::SetMoneyRules(rules);
    }
    void TearDown() override {
        // The defaults are restored first, because the installed lambdas point at this fixture,
        // which will soon be gone.
        core::engine::SetDefaultMoneyRules();
        core::engine::SetDefaultResetServices();
        db.reset();
        core::strategy::compiler::ForgetAllRules();
    }

    void addRunner(int64_t race, int64_t horse, std::optional<double> b1, std::optional<double> l1,
                   const char* start = "2030-01-01 15:00:00.000") {
        db->execute(
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, BFSelectionID, B1_Price, L1_Price, Status, "
            "RaceDateTime) VALUES (?, ?, ?, ?, ?, 'ACTIVE', ?)",
            race, horse, std::to_string(10 + horse), b1, l1, start);
    }

    struct Doc {
        std::string text = core::strategy::StrategyTemplate();
        // Returns *this so calls chain; bet 0 addresses the strategy level and bet n addresses
        // step n.
        Doc& set(const char* attr, const std::string& value, int bet = 0) {
            text = core::strategy::SetAttrValue(text, value, attr, bet);
            return *this;
        }
    };
    // One BACK Limit step of size 2 with lapse persistence, and every playable filter set to All.
    static Doc base(const std::string& placeCondition = "1 = 1") {
        Doc d;
        d.set("name", "S").set("capital", "100").set("total_bets", "1").set("max_active_markets", "50");
        d.set("bets_per_market_criteria", "None")
            .set("selection_criteria", "None")
            .set("market_status", "All");
        for (const char* a :
             {"playable_event_types", "playable_market_types", "playable_countries", "playable_racecourses"})
            d.set(a, "All");
        d.set("max_market_trades", "").set("max_market_open_trades", "");
        d.set("bid_type", "BACK", 1).set("order_type", "Limit", 1).set("bet_size", "2", 1);
        d.set("place_condition", placeCondition, 1).set("persistence", "lapse", 1);
        return d;
    }
    // A compiled, active strategy; its steps' columns may then be set directly.
    int64_t strategy(const Doc& d) {
        db->execute("INSERT INTO tbl_Strategies (Descr, Active) VALUES ('S', 1)");
        const int64_t id = db->lastInsertRowId();
        const std::string r = core::strategy::CompileStrategy(*db, d.text, id);
        EXPECT_EQ(r, "ok");
        // Activation and step columns are forced after compiling, whatever the compiler stored.
        db->execute("UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'n' WHERE ID = ?", id);
        db->execute(
            "UPDATE tbl_Strategies_defs SET Active = 1, bidtype = 'b', OrderType = 'LIMIT', "
            "place_persistence = 'lapse' WHERE ID_Strategy = ?",
            id);
        return id;
    }
    void setStep(int64_t s, int n, const std::string& assignments) {
        // assignments is spliced in as raw SQL, for example "Active = 0, bet_size = 5".
        db->execute("UPDATE tbl_Strategies_defs SET " + assignments + " WHERE ID_Strategy = ? AND nBet = ?",
                    s, n);
    }
    void queueMarket(int64_t race) { db->execute("INSERT INTO tbl_SysThrottle (ID_Race) VALUES (?)", race); }
    // Works through the markets queued in tbl_SysThrottle, whereas evaluate runs one race directly
    // with a new EngineRun.
    void runLoop() { core::engine::sp_Strategy_Throttle_Loop(*db, clock); }
    void evaluate(int64_t race = 1) {
        core::engine::EngineRun run(*db, clock);
        core::engine::sp_Strategy_Throttle(run, race);
    }
    // A NULL or missing value reads as -1, so it cannot be mistaken for a count of zero.
    int64_t count(const std::string& sql) { return db->queryInt(sql).value_or(-1); }
    int64_t count(const std::string& sql, int64_t a) { return db->queryInt(sql, a).value_or(-1); }
    // A NULL value reads as "<null>", so it differs from an empty string.
    std::string text(const std::string& sql) { return db->queryText(sql).value_or("<null>"); }
    std::string text(const std::string& sql, int64_t a) { return db->queryText(sql, a).value_or("<null>"); }

    FreshDatabase fresh;
    FixedClock clock;
    std::unique_ptr<core::db::Connection> db;
    // These answer whenever priceFn or stakeFn is empty.
    std::optional<double> price = 2.01, stake = 2;
    std::function<std::optional<double>(int64_t, int64_t, int64_t, int64_t, int)> priceFn;
    std::function<std::optional<double>(const core::engine::StakeArgs&)> stakeFn;
    core::engine::StakeArgs lastStake;
    int priceCalls = 0, calcReturnsCalls = 0;
};

}  // namespace tarvolen::test
