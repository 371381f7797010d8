// A simulated racing day end to end: the local exchange's clock and the
// program's clock move together by control; the clock procedure and the
// engine run tick by tick, every job they queue runs through the real
// activation procedure and handlers. A simple strategy backs the favourite
// five minutes before the off and lays it back two ticks lower. At the end
// every trade must be booked with the profit the exchange cleared for its
// bets, and every exchange order must be exactly one bet of the database.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/engine/price_ladder.h"
#include "core/engine/throttle.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "core/service/clock_procedure.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/fresh_database.h"
#include "support/sim_day.h"
#include "support/sim_fixture.h"

namespace tarvolen::test {
namespace {

namespace ex = core::exchange;

constexpr int kStepMs = 5000;  // one clock tick, one step of the day

class RacingDay : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        core::strategy::compiler::ForgetAllRules();
        db = fresh.open();
        // The standard timing profile; one tick stands for kStepMs of the day, so the
        // periodic work comes at a tenth of its live rate, which the day does not need faster.
        ASSERT_TRUE(ConnectToSimRacing(*db, sim, fresh.dir().path() / "silks"));
        cfgNum("wav_bet_active", 0);
    }
    void cfgNum(const char* key, double value) {
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", value, key);
        if (db->changes() == 0)
            db->execute("INSERT INTO tbl_SysCfg (Codice, ValueNum) VALUES (?, ?)", key, value);
    }
    void TearDown() override {
        ex::CloseThreadConnections();
        ex::RegisterSessionToken("");
        db.reset();
        core::strategy::compiler::ForgetAllRules();
    }

    // Back the favourite 5 minutes before the off; lay it back 2 ticks lower.
    int64_t strategy() {
        using core::strategy::SetAttrValue;
        std::string d = core::strategy::StrategyTemplate();
        auto set = [&](const char* a, const std::string& v, int bet = 0) { d = SetAttrValue(d, v, a, bet); };
        set("name", "Fav");
        set("capital", "1000");
        set("total_bets", "2");
        set("max_active_markets", "50");
        set("bets_per_market_criteria", "Single trade per market");
        set("selection_criteria", "None");
        set("market_status", "All");
        for (const char* a :
             {"playable_event_types", "playable_market_types", "playable_countries", "playable_racecourses"})
            set(a, "All");
        set("max_market_trades", "1");
        set("only_first_bet_trigs_trade", "y");
        set("max_market_open_trades", "1");
        set("bid_type", "BACK", 1), set("order_type", "Limit", 1), set("bet_size", "2", 1);
        set("place_condition", "1 = 1", 1), set("persistence", "lapse", 1);
        set("bid_type", "LAY", 2), set("order_type", "Limit", 2), set("bet_size", "2", 2);
        set("place_condition", "1 = 1", 2), set("persistence", "lapse", 2);
        db->execute("INSERT INTO tbl_Strategies (Descr, Active) VALUES ('Fav', 1)");
        const int64_t id = db->lastInsertRowId();
        EXPECT_EQ(core::strategy::CompileStrategy(*db, d, id), "ok");
        db->execute("UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'n' WHERE ID = ?", id);
        db->execute(
            "UPDATE tbl_Strategies_defs SET Active = 1, OrderType = 'LIMIT', place_persistence = 'lapse', "
            "only_first_bet_trigs_trade = 'y' WHERE ID_Strategy = ?",
            id);
        // Step 1: the favourite (lowest back price first) at its best back price, 5 minutes before the off.
        db->execute(
            "UPDATE tbl_Strategies_defs SET bidtype = 'b', runner_order_criteria = 'order by price', "
            "betting_time_range_lower = '-00:05:00', betting_time_range_upper = '-00:04:00', "
            "price_criteria = 'best back price +/- ticks', price_adjust = 0 WHERE ID_Strategy = ? AND nBet = "
            "1",
            id);
        // Step 2: lay 2 ticks below the back's average matched price.
        db->execute(
            "UPDATE tbl_Strategies_defs SET bidtype = 'l', place_price = '1', price_criteria = 'bet avg "
            "price + ticks of gain', "
            "price_adjust = 2, price_bet_ref = 1 WHERE ID_Strategy = ? AND nBet = 2",
            id);
        return id;
    }

    // Runs every job that is due now (a job is tried at most once per call).
    void drainJobs() {
        DrainDueJobs(*db, clock, [this](int64_t id) {
            auto r = db->prepare(
                "SELECT process, ifnull(result, 'null'), ifnull(result_txt, '') FROM tbl_SysRetrieve2 WHERE "
                "ID = ?");
            r.bind(1, id);
            if (r.step()) {
                auto& t = jobTally[r.getText(0) + " " + r.getText(1)];
                ++t.first;
                if (r.getText(1) != "1") t.second = r.getText(2).substr(0, 300);
            }
        });
    }

    std::map<std::string, std::pair<int, std::string>> jobTally;
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db;
    SimExchange sim{NextNoonConfig(7)};
    SimClock clock{sim.exchange()};
};

TEST_F(RacingDay, TheFavouriteStrategyTradesADayAndEveryTradeIsBookedAsCleared) {
    const int64_t s = strategy();
    const char* env = std::getenv("TARVOLEN_E2E_MINUTES");
    const int minutes = env ? std::atoi(env) : 120;
    const int stepMs = kStepMs;
    int64_t ct = 0;
    for (int64_t t = 0; t < minutes * 60000LL; t += stepMs) {
        core::service::sp_main(*db, ++ct, clock);
        drainJobs();
        core::engine::sp_Strategy_Throttle_Loop(*db, clock);
        drainJobs();
        sim->advanceClock(stepMs);
    }
    // Let the remaining markets run out, then the bookings.
    sim->advanceClock(4 * 3600 * 1000LL);
    for (int i = 0; i < 400; ++i) {
        core::service::sp_main(*db, ++ct, clock);
        drainJobs();
        sim->advanceClock(stepMs);
    }

    // The exchange's own record: every order of the account, with its cleared profit.
    std::map<std::string, double> clearedProfit;  // betId -> profit (settled bets)
    std::map<std::string, int> onExchange;        // betId -> how many lists hold it
    for (const char* status : {"SETTLED", "LAPSED", "CANCELLED", "VOIDED"}) {
        for (int from = 0;; from += 1000) {
            const auto r = SimBettingCall(sim, "listClearedOrders",
                                          std::string(R"({"betStatus":")") + status + R"(","fromRecord":)" +
                                              std::to_string(from) + "}");
            for (const auto& o : r["clearedOrders"]) {
                const std::string id = o["betId"].get<std::string>();
                if (std::string(status) == "SETTLED") clearedProfit[id] = o["profit"].get<double>();
                // A part-matched bet is listed as settled and as lapsed or cancelled.
                if (std::string(status) == "SETTLED" || !clearedProfit.count(id)) ++onExchange[id];
            }
            if (!r.value("moreAvailable", false)) break;
        }
    }
    const auto current = SimBettingCall(sim, "listCurrentOrders")["currentOrders"];
    EXPECT_EQ(current.size(), 0u) << "orders still open on the exchange";

    auto n = [&](const std::string& sql) { return db->queryInt(sql).value_or(-1); };
    // Every job the day ran succeeded.
    for (const auto& [k, v] : jobTally)
        EXPECT_EQ(k.substr(k.size() - 2), " 1") << v.first << " jobs " << k << ": " << v.second;
    EXPECT_EQ(n("SELECT count(*) FROM tbl_Trades"), 0) << "trades left unbooked";
    EXPECT_EQ(n("SELECT count(*) FROM tbl_Bets"), 0) << "bets left unbooked";
    const int64_t trades = n("SELECT count(*) FROM tbl_Trades_old WHERE ID_Strategy = " + std::to_string(s));
    EXPECT_GE(trades, 3);

    // Every exchange order is exactly one bet here, and every placed bet is an exchange order.
    std::map<std::string, int> betRows;
    auto bets = db->prepare("SELECT ID, ifnull(BF_Bet_ID, ''), Status FROM tbl_Bets_old");
    int64_t betCount = 0, placed = 0;
    while (bets.step()) {
        ++betCount;
        const std::string bf = bets.getText(1);
        if (bf.empty() || bf == "0") continue;
        ++placed;
        ++betRows[bf];
        EXPECT_TRUE(onExchange.count(bf))
            << "bet " << bets.getInt64(0) << " (" << bf << ") is not on the exchange";
    }
    bets.reset();
    for (const auto& [bf, k] : onExchange) {
        EXPECT_EQ(k, 1) << "exchange lists " << bf << " " << k << " times";
        EXPECT_EQ(betRows[bf], 1) << "exchange order " << bf << " has " << betRows[bf] << " bet rows";
    }

    // Each trade's back was followed by a lay two ticks below the back's matched price.
    auto steps = db->prepare(
        "SELECT t.ID, b1.Price, b2.RequiredPrice, lower(b1.BidType), lower(b2.BidType) FROM tbl_Trades_old t "
        "JOIN tbl_Bets_old b1 ON b1.ID_Trade = t.ID AND b1.nBet = 1 "
        "JOIN tbl_Bets_old b2 ON b2.ID_Trade = t.ID AND b2.nBet = 2");
    int64_t lays = 0;
    while (steps.step()) {
        ++lays;
        EXPECT_EQ(steps.getText(3), "b");
        EXPECT_EQ(steps.getText(4), "l");
        EXPECT_DOUBLE_EQ(steps.getDouble(2), core::engine::fn_TickAdd(steps.getDouble(1), -2))
            << "trade " << steps.getInt64(0);
    }
    steps.reset();
    EXPECT_GE(lays, 3);

    // Each booked trade's profit is what the exchange cleared for its bets.
    auto tr = db->prepare("SELECT ID, ifnull(NetProfit, 0) FROM tbl_Trades_old WHERE ID_Strategy = ?");
    tr.bind(1, s);
    double total = 0;
    int64_t withProfit = 0;
    while (tr.step()) {
        const int64_t id = tr.getInt64(0);
        double expected = 0;
        auto b = db->prepare("SELECT ifnull(BF_Bet_ID, '') FROM tbl_Bets_old WHERE ID_Trade = ?");
        b.bind(1, id);
        while (b.step()) {
            auto it = clearedProfit.find(b.getText(0));
            if (it != clearedProfit.end()) expected += it->second;
        }
        EXPECT_NEAR(tr.getDouble(1), expected, 0.005) << "trade " << id;
        total += tr.getDouble(1);
        if (tr.getDouble(1) != 0) ++withProfit;
    }
    tr.reset();
    std::printf(
        "racing day: %lld markets, %lld trades booked (%lld with a result), %lld bets (%lld placed, %zu "
        "settled, %lld lays), "
        "profit %.2f\n",
        (long long)n("SELECT count(*) FROM tbl_Races"), (long long)trades, (long long)withProfit,
        (long long)betCount, (long long)placed, clearedProfit.size(), (long long)lays, total);
}

}  // namespace
}  // namespace tarvolen::test
