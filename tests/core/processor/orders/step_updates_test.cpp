// The engine's updates of a step's bets against the local exchange, with a strategy compiled for
// real: a bet is asked to hold what its step's other bets leave of the step's stake, so a
// part-matched bet is only ever moved (its rest) while its step is fully staked, a moved trunk
// moves again, and a step never holds more than its stake; and every answer of a cancel or a move
// gives the bet back to the engine's moves, deletes and fill-or-kill, but for a cancel answered that
// the order is taken or lapsed, or a move whose answer was lost: that bet waits for the look-up that
// records it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/engine/throttle.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace engine = tarvolen::core::engine;

namespace {

constexpr int kFillOrKillSeconds = 120;

class StepUpdatesTest : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        tarvolen::core::strategy::compiler::ForgetAllRules();
        cfgNum("min_currency_stake", 1);
        db->exec("UPDATE tbl_Races SET Excluded = 0, Abandoned = 0");
        // Strategy 5: one back step staked 2.00, updated at every evaluation, killed 120 s after its
        // first bet was placed; it places nothing itself.
        std::string doc = tarvolen::core::strategy::StrategyTemplate();
        auto set = [&](const char* attr, const std::string& value, int bet = 0) {
            doc = tarvolen::core::strategy::SetAttrValue(doc, value, attr, bet);
        };
        set("name", "Five");
        set("capital", "100");
        set("total_bets", "1");
        set("max_active_markets", "50");
        for (const char* a : {"playable_event_types", "playable_market_types", "playable_countries",
                              "playable_racecourses", "market_status"})
            set(a, "All");
        set("bets_per_market_criteria", "None");
        set("selection_criteria", "None");
        set("bid_type", "BACK", 1);
        set("order_type", "Limit", 1);
        set("bet_size", "2", 1);
        set("place_condition", "1 = 1", 1);
        set("persistence", "lapse", 1);
        set("update_option", "y", 1);
        set("update_condition", "1 = 1", 1);
        set("update_interval", "0", 1);
        set("fill_kill_seconds", std::to_string(kFillOrKillSeconds), 1);
        ASSERT_EQ(tarvolen::core::strategy::CompileStrategy(*db, doc, 5), "ok");
        db->exec(
            "UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'y' WHERE ID = 5;"
            "UPDATE tbl_Strategies_defs SET Active = 1, place_price = '' WHERE ID_Strategy = 5;");
        // The strategy's price is the test's; its stake is the system's own (2.00) unless a test
        // sets one.
        engine::MoneyRules rules = engine::CurrentMoneyRules();
        ownStake = rules.size;
        rules.price = [this](tarvolen::core::db::Connection&, int64_t, int64_t, int64_t, int64_t, int, int,
                             const std::string&, double) -> std::optional<double> { return price; };
        rules.size = [this](tarvolen::core::db::Connection& c,
                            const engine::StakeArgs& a) -> std::optional<double> {
            return stake ? stake : ownStake(c, a);
        };
        engine::SetMoneyRules(rules);
        ASSERT_TRUE(nlohmann::json::parse(sim->control(
            "addAccount", R"({"username":"crosser","password":"pw","balance":100000})"))["ok"]
                        .get<bool>());
    }
    void TearDown() override {
        engine::SetDefaultMoneyRules();
        tarvolen::core::strategy::compiler::ForgetAllRules();
        OrdersTest::TearDown();
    }

    void evaluate() {
        engine::EngineRun r(*db, clock);
        engine::sp_Strategy_Throttle(r, 1);
    }
    // Runs the order jobs queued until none is left open.
    void runOrderJobs() {
        for (int i = 0; i < 20; ++i) {
            bool ran = false;
            for (const char* p : {"replaceOrders", "cancelOrders", "placeOrders", "updateOrders"})
                ran = runQueued(p) != 0 || ran;
            if (!ran) return;
        }
        ADD_FAILURE() << "order jobs still queued after 20 rounds";
    }
    int64_t jobs(const char* process, int64_t betId) {
        return db
            ->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ? AND parameters = ?", process,
                       std::to_string(betId))
            .value_or(-1);
    }
    // Another account takes `size` of the bet's order at its price; the books read it back.
    void cross(int64_t betId, double size) {
        const auto crossed = nlohmann::json::parse(sim->control(
            "cross",
            nlohmann::json{{"betId", betText("BF_Bet_ID", betId)}, {"size", size}, {"username", "crosser"}}
                .dump()));
        ASSERT_TRUE(crossed["ok"].get<bool>()) << crossed.dump();
        ASSERT_EQ(result(run("listCurrentOrders", ids(betId))), "1 OK");
    }
    // A bet of step 1 resting at 9.00 (back, nothing meets it), 1.00 of its 2.00 crossed.
    int64_t partMatched() {
        clock.offset = std::chrono::milliseconds(0);  // the fill-or-kill counts from now
        price = 900;
        stake.reset();
        const int64_t b = placed({.size = 2, .price = 900});
        cross(b, 1);
        EXPECT_EQ(betText("Status || ' ' || Size", b), "P 1.0");
        return b;
    }
    // The step's live bet, the newest of its trade still open (0 when none).
    int64_t liveBet(int64_t tradeOf) {
        return db
            ->queryInt(
                "SELECT max(ID) FROM tbl_Bets WHERE ID_Trade = (SELECT ID_Trade FROM tbl_Bets WHERE ID = ?) "
                "AND Status IN ('N', 'U', 'P') AND ifnull(Deleted, 0) = 0",
                tradeOf)
            .value_or(0);
    }
    // What the step holds, matched and resting, in the books and on the exchange.
    struct Held {
        double matched = 0, resting = 0;
    };
    Held books(int64_t tradeOf) {
        Held h;
        auto st = db->prepare(
            "SELECT total(Size), total(CASE WHEN Status IN ('N', 'U', 'P') THEN RequiredSize - ifnull(Size, "
            "0) "
            "END) FROM tbl_Bets WHERE ID_Trade = (SELECT ID_Trade FROM tbl_Bets WHERE ID = ?) AND "
            "ifnull(Deleted, 0) = 0");
        st.bindAll(tradeOf);
        if (st.step()) h = {st.getDouble(0), st.getDouble(1)};
        return h;
    }
    Held exchange(int64_t tradeOf) {
        std::set<std::string> mine;
        auto st = db->prepare(
            "SELECT BF_Bet_ID FROM tbl_Bets WHERE ID_Trade = (SELECT ID_Trade FROM tbl_Bets WHERE ID = ?) "
            "AND "
            "BF_Bet_ID IS NOT NULL");
        st.bindAll(tradeOf);
        while (st.step()) mine.insert(st.getText(0));
        Held h;
        for (const auto& o : exchangeOrders()) {
            if (!mine.count(o["betId"].get<std::string>())) continue;
            h.matched += o["sizeMatched"].get<double>();
            h.resting += o["sizeRemaining"].get<double>();
        }
        return h;
    }

    std::optional<double> price = 900, stake;
    std::function<std::optional<double>(tarvolen::core::db::Connection&, const engine::StakeArgs&)> ownStake;
};

// A part-matched bet whose step is fully staked: however its engine's ask went, the answer gives
// it back, its next move is a move of its rest, and its fill-or-kill time cancels that rest.
TEST_F(StepUpdatesTest, APartMatchedBetIsMovedAfterASkippedUpdateAndKilledAtItsTime) {
    struct Case {
        const char* name;
        std::function<void(int64_t)> ask;
    } cases[] = {
        {"the engine's update at an unchanged price",
         [&](int64_t) {
             evaluate();
             runOrderJobs();
         }},
        {"a replace skipped for the same size and price",
         [&](int64_t b) {
             db->execute(
                 "UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = RequiredPrice, SkipThrottle = "
                 "1 "
                 "WHERE ID = ?",
                 b);
             EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 SKIP");
             EXPECT_NE(tradeNote(b).find("Skipped due same size and price"), std::string::npos);
         }},
        {"a move the exchange turned away",
         [&](int64_t b) {
             db->execute(
                 "UPDATE tbl_Bets SET UpdateSize = 2, UpdatePrice = 950, SkipThrottle = 1 WHERE ID = ?", b);
             sim->injectFailure({.rpcMethod = "replaceOrders", .errorCode = "TOO_MANY_REQUESTS"});
             EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "0 TOO_MANY_REQUESTS");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t b = partMatched();
        c.ask(b);
        EXPECT_EQ(betText("SkipThrottle", b), "0");
        EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize", b), "P 1.0 2.0");

        // The strategy's price moves: the rest is moved, the matched part stays.
        price = 950;
        evaluate();
        EXPECT_EQ(betText("UpdateSize || ' ' || UpdatePrice", b), "2.0 950.0");
        runOrderJobs();
        EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize", b), "M 1.0 1.0");
        const int64_t trunk = liveBet(b);
        ASSERT_GT(trunk, b);
        EXPECT_EQ(
            betText("Status || ' ' || RequiredSize || ' ' || RequiredPrice || ' ' || SkipThrottle", trunk),
            "U 1.0 950.0 0");
        EXPECT_EQ(jobs("cancelOrders", b), 0);
        Held e = exchange(b);
        EXPECT_DOUBLE_EQ(e.matched, 1);
        EXPECT_DOUBLE_EQ(e.resting, 1);

        // Its fill-or-kill time: the rest is cancelled.
        clock.offset += std::chrono::seconds(kFillOrKillSeconds + 1);
        evaluate();
        EXPECT_EQ(jobs("cancelOrders", trunk), 1);
        runOrderJobs();
        EXPECT_EQ(betText("Status || ' ' || Deleted", trunk), "C 1");
        EXPECT_EQ(liveBet(b), 0);
        e = exchange(b);
        EXPECT_DOUBLE_EQ(e.matched, 1);
        EXPECT_DOUBLE_EQ(e.resting, 0);
    }
}

// The fill-or-kill's cancel of a bet whose order ended meanwhile (matched in full, or cancelled by a
// cancel whose answer was lost) is answered BET_TAKEN_OR_LAPSED. The bet is not asked to cancel
// again while the look-up queued at once has not recorded it, a look-up that fails at first
// included, and that look-up records it as the exchange says.
TEST_F(StepUpdatesTest, AKillAnsweredTakenOrLapsedIsNotAskedAgainUntilTheBetIsRecorded) {
    struct Case {
        const char* name;
        bool matched;  // else cancelled
        bool lookUpFails;
        const char* recorded;
    } cases[] = {
        {"matched in full meanwhile", true, false, "M 0 2.0"},
        {"cancelled meanwhile", false, false, "C 1 0"},
        {"matched in full, the look-up failing at first", true, true, "M 0 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.offset = std::chrono::milliseconds(0);
        const int64_t b = placed({.size = 2, .price = 900});
        const std::string exchangeId = betText("BF_Bet_ID", b);
        if (c.matched) {
            const auto crossed = nlohmann::json::parse(sim->control(
                "cross", nlohmann::json{{"betId", exchangeId}, {"size", 2}, {"username", "crosser"}}.dump()));
            ASSERT_TRUE(crossed["ok"].get<bool>()) << crossed.dump();
        } else {
            SimBettingCall(
                sim, "cancelOrders",
                nlohmann::json{{"marketId", marketId}, {"instructions", {{{"betId", exchangeId}}}}}.dump());
        }
        clock.offset += std::chrono::seconds(kFillOrKillSeconds + 1);
        evaluate();
        ASSERT_EQ(jobs("cancelOrders", b), 1);
        runQueued("cancelOrders");
        EXPECT_NE(tradeNote(b).find("BET_TAKEN_OR_LAPSED"), std::string::npos) << tradeNote(b);
        EXPECT_EQ(openJobs("listCurrentOrders"), 1);
        if (c.lookUpFails) {
            sim->injectFailure({.rpcMethod = "listCurrentOrders", .httpStatus = 500});
            EXPECT_EQ(result(runQueued("listCurrentOrders")).substr(0, 2), "0 ");
        }
        for (int i = 0; i < 3; ++i) {
            clock.offset += std::chrono::seconds(6);
            evaluate();
        }
        EXPECT_EQ(jobs("cancelOrders", b), 1);
        EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK");
        EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0) || ' ' || ifnull(Size, 0)", b), c.recorded);
        clock.offset += std::chrono::seconds(6);
        evaluate();
        EXPECT_EQ(jobs("cancelOrders", b), 1);
        EXPECT_EQ(openJobs("listCurrentOrders"), 0);
    }
}

// A move the exchange made whose answer was lost, its look-ups failing for a while: the old order is
// cancelled, so neither the job's retry nor the engine sends a further move or cancel of it (each
// would be answered BET_TAKEN_OR_LAPSED) until a look-up records the bet on the order the move put in
// its place; then the bet moves again.
TEST_F(StepUpdatesTest, ABetWhoseMoveAnswerWasLostIsNotMovedAgainUntilTheLookUpRecordsIt) {
    clock.offset = std::chrono::milliseconds(0);
    price = 900;
    const int64_t b = placed({.size = 2, .price = 900});
    const std::string oldOrder = betText("BF_Bet_ID", b);
    price = 950;
    evaluate();
    ASSERT_EQ(jobs("replaceOrders", b), 1);
    sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
    EXPECT_EQ(result(runQueued("replaceOrders")), "0 ERROR unreadable answer");
    EXPECT_EQ(openJobs("replaceOrders"), 0);
    const int64_t asked = jobs("replaceOrders", b);

    sim->injectFailure({.rpcMethod = "listCurrentOrders", .httpStatus = 500, .persistent = true});
    for (const double p : {900.0, 980.0, 920.0}) {
        clock.offset += std::chrono::seconds(6);
        price = p;
        evaluate();
        while (runQueued("listCurrentOrders") != 0) {
        }
    }
    EXPECT_EQ(jobs("replaceOrders", b), asked);
    EXPECT_EQ(jobs("cancelOrders", b), 0);
    EXPECT_EQ(betText("BF_Bet_ID", b), oldOrder);

    sim->clearFailures("listCurrentOrders");
    ASSERT_EQ(result(run("listCurrentOrders", "\"" + oldOrder + "\"")), "1 OK");
    EXPECT_NE(betText("BF_Bet_ID", b), oldOrder);
    EXPECT_EQ(betText("Status || ' ' || RequiredPrice", b), "U 950.0");
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b), asked + 1);
    runOrderJobs();
    EXPECT_EQ(betText("Status || ' ' || RequiredPrice", b), "U 920.0");
}

// A step staked 2.00: 1.00 matched, moved (the trunk stakes the 1.00 moved), 0.50 of the trunk
// matched, then the trunk's update. The step holds no more than its stake, in the books and on
// the exchange, and a price move moves the trunk again.
TEST_F(StepUpdatesTest, AMovedTrunkOfAPartMatchedStepIsMovedAgainAndTheStepKeepsToItsStake) {
    struct Case {
        const char* name;
        std::optional<double> stake;  // none: the strategy's 2.00
        double price;
        double asked;  // the trunk's UpdateSize asked; 0: no update asked
        double matched, resting;
        bool movedAgain;
    } cases[] = {
        {"the price moves", std::nullopt, 990, 1.0, 1.5, 0.5, true},
        {"nothing changes", std::nullopt, 950, 0, 1.5, 0.5, false},
        // The trunk's rest is cancelled and a new bet takes what the step then lacks.
        {"the stake is raised to 3.00", 3.0, 950, 2.0, 1.5, 1.5, false},
        // Only the rest can go: what matched stays.
        {"the stake is cut to 1.20", 1.2, 950, 0.2, 1.5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t b = partMatched();
        price = 950;
        evaluate();
        runOrderJobs();
        const int64_t trunk = liveBet(b);
        ASSERT_GT(trunk, b);
        EXPECT_EQ(betText("RequiredSize || ' ' || RequiredPrice", trunk), "1.0 950.0");
        cross(trunk, 0.5);
        EXPECT_EQ(betText("Status || ' ' || Size", trunk), "P 0.5");

        stake = c.stake;
        price = c.price;
        evaluate();
        EXPECT_EQ(jobs("replaceOrders", trunk), c.asked > 0 ? 1 : 0);
        if (c.asked > 0) {
            EXPECT_DOUBLE_EQ(betNum("UpdateSize", trunk), c.asked);
        }
        runOrderJobs();
        evaluate();  // settled: nothing more is asked
        runOrderJobs();

        const Held h = books(b);
        EXPECT_DOUBLE_EQ(h.matched, c.matched);
        EXPECT_DOUBLE_EQ(h.resting, c.resting);
        const Held e = exchange(b);
        EXPECT_DOUBLE_EQ(e.matched, c.matched);
        EXPECT_DOUBLE_EQ(e.resting, c.resting);
        EXPECT_LE(e.matched + e.resting, std::max(c.stake.value_or(2), c.matched) + 0.001);
        const int64_t last = liveBet(b);
        if (c.movedAgain) {
            // The trunk kept its matched 0.50; a new trunk holds its rest at the new price, moved there.
            EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize", trunk), "M 0.5 0.5");
            ASSERT_GT(last, trunk);
            EXPECT_EQ(betText("Status || ' ' || RequiredSize || ' ' || RequiredPrice", last), "U 0.5 990.0");
            EXPECT_EQ(jobs("cancelOrders", trunk) + jobs("placeOrders", last), 0);
        }
    }
}

// Two live bets of one step (the trunks of a split order), the step's stake changed: the engine asks
// the first for what the second leaves, and the second, asked in the same run, counts the first at
// the size asked of it. The step ends holding its stake, in the books and on the exchange, after one
// change, and the runs after it ask nothing more.
TEST_F(StepUpdatesTest, TwoLiveBetsOfOneStepTogetherHoldTheStepsStake) {
    struct Case {
        const char* name;
        double each;                  // the two bets' stakes
        double firstMatched;          // crossed of the first bet before the runs
        std::optional<double> stake;  // none: the strategy's 2.00
        double matched, resting;      // what the step holds at the end
    } cases[] = {
        {"the stake raised from 2.00 to 3.00", 1, 0, 3.0, 0, 3},
        {"the stake cut from 2.00 to 1.00", 1, 0, 1.0, 0, 1},
        {"one too many: two orders of 2.00 on a stake of 2.00", 2, 0, std::nullopt, 0, 2},
        // The first bet's cancel leaves what matched; its new bet takes what the stake lacks beyond.
        {"the stake raised to 3.00, the first bet part-matched", 1, 0.5, 3.0, 0.5, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.offset = std::chrono::milliseconds(0);
        price = 900;
        stake.reset();
        const int64_t first = placed({.size = c.each, .price = 900});
        const auto tradeId = static_cast<int64_t>(betNum("ID_Trade", first));
        const int64_t second = placed({.size = c.each, .price = 900, .trade = tradeId});
        ASSERT_EQ(betNum("ID_Trade", second), tradeId);
        if (c.firstMatched > 0) cross(first, c.firstMatched);
        const auto replaces = [&] {
            return db
                ->queryInt(
                    "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'replaceOrders' AND parameters IN "
                    "(SELECT CAST(ID AS TEXT) FROM tbl_Bets WHERE ID_Trade = ?)",
                    tradeId)
                .value_or(-1);
        };

        stake = c.stake;
        for (int run = 0; run < 4; ++run) {
            evaluate();
            runOrderJobs();
        }
        EXPECT_EQ(replaces(), 1);
        const Held h = books(first);
        EXPECT_DOUBLE_EQ(h.matched, c.matched);
        EXPECT_DOUBLE_EQ(h.resting, c.resting);
        const Held e = exchange(first);
        EXPECT_DOUBLE_EQ(e.matched, c.matched);
        EXPECT_DOUBLE_EQ(e.resting, c.resting);
    }
}

}  // namespace

namespace {

// A move of an order that matched in full meanwhile is answered BET_TAKEN_OR_LAPSED. Nothing more is
// sent of that order, by the engine or by a move queued before the answer, until a read of it sent
// after that answer records the bet: the clock's ask that went out before the move and is answered
// after it (reporting the order still open, as it was when asked) does not, and the look-up queued at
// once beside that ask does.
TEST_F(StepUpdatesTest, AMoveAnsweredTakenOrLapsedSendsNothingMoreUntilAReadSentAfterIt) {
    clock.offset = std::chrono::milliseconds(0);
    price = 900;
    const int64_t b = placed({.size = 2, .price = 900});
    const std::string order = betText("BF_Bet_ID", b);
    // The exchange's answer of the order while it still rests: the clock's ask gets it, held up.
    const std::string open = currentOrdersAnswer(order);
    ASSERT_NE(open.find("EXECUTABLE"), std::string::npos) << open;
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, priority, MaxAttempts) "
        "VALUES ('listCurrentOrders', ?, '', 0, 1)",
        ids(b));
    const int64_t heldAsk = db->lastInsertRowId();
    sim->clearRequests();
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .delayMs = 2000, .answerBody = open});
    std::thread asking([&] {
        auto c = fresh.open();
        tarvolen::core::processor::ActivationOptions o;
        o.clock = &clock;
        tarvolen::core::processor::usp_Switch(*c, tarvolen::core::processor::Delivery{heldAsk, 16}, o);
    });
    ASSERT_TRUE(WaitUntil([&] { return !lastRequest("listCurrentOrders").empty(); }));

    // Meanwhile the order matches in full, and the engine moves it.
    const auto crossed = nlohmann::json::parse(
        sim->control("cross", nlohmann::json{{"betId", order}, {"size", 2}, {"username", "crosser"}}.dump()));
    ASSERT_TRUE(crossed["ok"].get<bool>()) << crossed.dump();
    price = 950;
    evaluate();
    ASSERT_EQ(jobs("replaceOrders", b), 1);
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES ('replaceOrders', "
        "?, 1, "
        "1)",
        std::to_string(b));  // a second move, queued before the first is answered
    EXPECT_EQ(result(runQueued("replaceOrders")), "1 ");
    EXPECT_NE(tradeNote(b).find("BET_TAKEN_OR_LAPSED"), std::string::npos) << tradeNote(b);
    EXPECT_EQ(result(runQueued("replaceOrders")), "1 SKIP");
    // Nor a change of its size, which would cancel it and place a waiting bet after it.
    const int64_t bets = db->queryInt("SELECT count(*) FROM tbl_Bets").value_or(-1);
    db->execute("UPDATE tbl_Bets SET UpdateSize = 3, UpdatePrice = 950 WHERE ID = ?", b);
    EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 SKIP");
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets").value_or(-1), bets);
    EXPECT_EQ(jobs("cancelOrders", b), 0);
    EXPECT_EQ(openJobs("listCurrentOrders"), 2);  // the held ask, and the read queued after the answer

    asking.join();
    EXPECT_EQ(result(heldAsk), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "U 1");
    for (const double p : {980.0, 920.0, 900.0}) {
        clock.offset += std::chrono::seconds(6);
        price = p;
        evaluate();
    }
    EXPECT_EQ(jobs("replaceOrders", b), 3);
    EXPECT_EQ(jobs("cancelOrders", b), 0);

    EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size || ' ' || ReCheckRequired", b), "M 2.0 0");
    int sent = 0;
    for (const auto& r : sim->requests())
        sent += r.body.find("SportsAPING/v1.0/replaceOrders") != std::string::npos ? 1 : 0;
    EXPECT_EQ(sent, 1);
}

}  // namespace
