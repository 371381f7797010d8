// A bet is decided by what the exchange reports of the orders carrying its reference: a figure is
// taken only from an answer, a candidate order only when the figures add up to the bet's stake, an
// order is held by one bet, and a look-up keeps what each of its calls learned for its retry.

#include <thread>

#include "core/service/clock_procedure.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class BetDecision : public LoggedOrdersTest {
  protected:
    int64_t holders(const std::string& exchangeId) {
        return db
            ->queryInt("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?",
                       static_cast<int64_t>(std::stoll(exchangeId)))
            .value_or(-1);
    }
    std::vector<std::string> clearedAsks() {
        std::vector<std::string> out;
        for (const auto& r : sim->requests())
            if (has(r.body, "SportsAPING/v1.0/listClearedOrders")) out.push_back(r.body);
        return out;
    }
    // Moves bet `b` to `price`: the exchange carries the move out and its answer is cut.
    void lostMove(int64_t b, double price) {
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = ? WHERE ID = ?", price, b);
        sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
        EXPECT_NE(result(run("replaceOrders", std::to_string(b))), "1 OK");
    }
    // Runs the queued listClearedOrders jobs of the chain, at most `n`.
    void runChain(int n = 4) {
        for (int i = 0; i < n && runQueued("listClearedOrders") != 0; ++i) {
        }
    }
};

// A move whose answer was lost, whose new order matched at once and was settled before anyone asked:
// the old order is only cancelled on the exchange, the new one only settled. The bet is recorded as
// the new order says (its result and profit are the exchange's), whether the current orders' ask of
// the old order or the closed market's chain of cleared statuses finds it.
class LostMoveSettled : public BetDecision {
  protected:
    void settledBeforeAnyAsk(bool byChain) {
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        lostMove(b, 3);  // matches at once: backers are offered 3.00
        ASSERT_EQ(betText("BF_Bet_ID", b), oldId);
        const auto live = exchangeOrders();
        std::string newId;
        for (const auto& o : live)
            if (o["betId"] != oldId) newId = o["betId"].get<std::string>();
        ASSERT_FALSE(newId.empty()) << live.dump();
        ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
        if (byChain) {
            db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
            EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
            runChain();
        } else {
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        }
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0) || ' ' || Size", b),
                  newId + " S 0 5.0");
        EXPECT_NEAR(betNum("ProfitLoss", b), 10.0, 0.001);
        EXPECT_EQ(tradeStatus(b), "F 0");
        EXPECT_EQ(holders(newId), 1);
    }
};

TEST_F(LostMoveSettled, AskedByTheCurrentOrders) {
    settledBeforeAnyAsk(false);
}
TEST_F(LostMoveSettled, AskedByTheClosedMarketsChain) {
    settledBeforeAnyAsk(true);
}

// The same, but the exchange's cleared list does not show the settled rest yet when the bet is first
// asked for (on the real exchange a settled order may be missing from it for a while after its market
// settles). The bet stays as it is and is asked again: the answers that did not show the rest are not
// kept, so the next ask, seconds later, is answered afresh and records the bet as the rest settled.
class RestNotYetCleared : public LostMoveSettled {
  protected:
    void settledRestListedLate(bool byChain) {
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        lostMove(b, 3);
        std::string newId;
        for (const auto& o : exchangeOrders())
            if (o["betId"] != oldId) newId = o["betId"].get<std::string>();
        ASSERT_FALSE(newId.empty());
        ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
        if (byChain) db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        sim->injectFailure(
            {.rpcMethod = "listClearedOrders",
             .bodyContains = R"("betStatus":"SETTLED","customerOrderRefs")",
             .answerBody = R"({"jsonrpc":"2.0","result":{"clearedOrders":[],"moreAvailable":false}})"});
        auto ask = [&] {
            if (byChain) {
                EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
                runChain();
            } else {
                EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
            }
        };
        ask();
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), oldId + " U 0");
        EXPECT_EQ(tradeStatus(b), "O 0");
        EXPECT_EQ(holders(newId), 0);
        clock.offset += std::chrono::seconds(3);
        ask();
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0) || ' ' || Size", b),
                  newId + " S 0 5.0");
        EXPECT_NEAR(betNum("ProfitLoss", b), 10.0, 0.001);
        EXPECT_EQ(tradeStatus(b), "F 0");
        EXPECT_EQ(holders(newId), 1);
    }
};

TEST_F(RestNotYetCleared, AskedByTheCurrentOrders) {
    settledRestListedLate(false);
}
TEST_F(RestNotYetCleared, AskedByTheClosedMarketsChain) {
    settledRestListedLate(true);
}

// The old order was cancelled and no new order of the move stands anywhere. A move whose placement
// the exchange refused (its answer read: the cancel done, the place refused) placed nothing: the bet
// ends at its next look-up. A move whose answer was lost is waited for, the bet staying as it is,
// for the wait the exchange's lists are given to catch up; the first look-up after it, every answer
// asked afresh, ends the bet as its cancelled record says.
TEST_F(BetDecision, AMoveWithNoOrderInItsPlaceEndsTheBetOnceNothingCanStillShowIt) {
    struct Case {
        const char* what;
        bool refused;
        std::vector<int> stillOpenAt;  // seconds after the first look-up
        int endedAt;
    } cases[] = {
        {"placement refused", true, {}, 0},
        {"answer lost", false, {0, 31, 240}, 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        if (c.refused) {
            sim->injectFailure(
                {.rpcMethod = "replaceOrders",
                 .answerBody =
                     R"({"jsonrpc":"2.0","result":{"status":"FAILURE","errorCode":"BET_ACTION_ERROR",)"
                     R"("marketId":")" +
                     marketId +
                     R"(","instructionReports":[{"status":"FAILURE","errorCode":"BET_ACTION_ERROR",)"
                     R"("cancelInstructionReport":{"status":"SUCCESS","instruction":{"betId":")" +
                     oldId +
                     R"("},"sizeCancelled":5.0},"placeInstructionReport":{"status":"FAILURE",)"
                     R"("errorCode":"ERROR_IN_ORDER"}}]}})"});
            EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "0 BET_ACTION_ERROR");
            SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        } else {
            sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
            EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "0 ERROR unreadable answer");
            // Its new order is shown by neither list, however often they are asked.
            sim->injectFailure({.rpcMethod = "listCurrentOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = R"({"jsonrpc":"2.0","result":{"currentOrders":[],)"
                                              R"("moreAvailable":false}})",
                                .persistent = true});
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = R"({"jsonrpc":"2.0","result":{"clearedOrders":[],)"
                                              R"("moreAvailable":false}})",
                                .persistent = true});
        }
        const auto start = clock.offset;
        for (const int after : c.stillOpenAt) {
            SCOPED_TRACE(after);
            clock.offset = start + std::chrono::seconds(after);
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
            EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), oldId + " U 0");
            EXPECT_EQ(tradeStatus(b), "O 0");
        }
        clock.offset = start + std::chrono::seconds(c.endedAt);
        sim->clearRequests();
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || Deleted", b), oldId + " C 1");
        EXPECT_EQ(tradeStatus(b), "C 1");
        if (!c.refused) {
            int fresh = 0;
            for (const auto& r : sim->requests()) fresh += has(r.body, "customerOrderRefs") ? 1 : 0;
            EXPECT_EQ(fresh, 5) << "the orders of the reference, current and in each cleared status";
            EXPECT_TRUE(has(tradeNote(b), "minutes of asking: the move placed nothing")) << tradeNote(b);
        }
        sim->clearFailures();
        clock.offset = start;
    }
}

// An order of ours that no bet holds matched and settled before any sweep saw it: an order beside
// the bet's own carrying its reference (a copy another program of the account sent), or the late
// order of a placement given up. When the clock comes to book the market, the market's settled
// orders are asked: each is taken over as the bet its reference names (the bet given up adopts it;
// beside the named bet's own order, a bet split from it holds it), with the exchange's figures, and
// the market is booked with them.
class SettledAtBooking : public BetDecision {
  protected:
    // The clock's booking ticks, five seconds apart, each followed by the cleared look-ups it queued,
    // until the market is booked.
    void book() {
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        for (int i = 0; i < 20 && text("SELECT ifnull(Booked, 0) FROM tbl_Races WHERE ID = ?", 1) != "1";
             ++i) {
            clock.offset += std::chrono::seconds(5);
            tick += 10;
            tarvolen::core::service::sp_main(*db, tick, clock);
            for (int j = 0; j < 10 && runQueued("listClearedOrders") != 0; ++j) {
            }
        }
        ASSERT_EQ(text("SELECT ifnull(Booked, 0) FROM tbl_Races WHERE ID = ?", 1), "1");
    }
    // The archived bet holding exchange order `id`: status, deletion and profit.
    std::string archived(const std::string& id) {
        return text(
            "SELECT group_concat(Status || ' ' || ifnull(Deleted, 0) || ' ' || ProfitLoss) FROM tbl_Bets_old "
            "WHERE BF_Bet_ID = ?",
            static_cast<int64_t>(std::stoll(id)));
    }
    int64_t tick = 0;
};

TEST_F(SettledAtBooking, AnOrderBesideTheBetsOwn) {
    const int64_t b = placed({.size = 5, .price = 3});
    const std::string own = betText("BF_Bet_ID", b);
    const std::string beside = sim->placeOrder(marketId, sel1, "BACK", 3, 3, ref(b));
    ASSERT_FALSE(beside.empty());
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    book();
    EXPECT_EQ(archived(own), "S 0 10.0");
    EXPECT_EQ(archived(beside), "S 0 6.0");
    EXPECT_EQ(db->queryInt("SELECT count(DISTINCT ID_Trade) FROM tbl_Bets_old WHERE BF_Bet_ID IN (?, ?)",
                           static_cast<int64_t>(std::stoll(own)), static_cast<int64_t>(std::stoll(beside))),
              1);
    EXPECT_EQ(logLines("that no bet held was taken over by bet"), 1);
}

TEST_F(SettledAtBooking, TheLateOrderOfAPlacementGivenUp) {
    const int64_t given = bet({.size = 5, .price = 3});
    sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>"});
    run("placeOrders", std::to_string(given));
    runLookUps(given);
    ASSERT_EQ(betText("Status || ' ' || Deleted", given), "C 1");
    db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
    const std::string late = sim->placeOrder(marketId, sel1, "BACK", 5, 3, ref(given));
    ASSERT_FALSE(late.empty());
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    book();
    EXPECT_EQ(archived(late), "S 0 10.0");
    EXPECT_EQ(text("SELECT ID FROM tbl_Bets_old WHERE BF_Bet_ID = ?", static_cast<int64_t>(std::stoll(late))),
              std::to_string(given));
}

// Another order carrying the bet's reference stands beside its own (placed by hand, or a late
// copy); the bet's cancel reached the exchange and its answer was lost. The cancelled record says
// the whole stake was cancelled and nothing matched, and the order beside it does not add up to the
// stake with what the old order matched: it is no move's rest. The bet ends cancelled; the order
// beside it is held by a bet of its own, and no match that never happened is booked.
TEST_F(BetDecision, AnOrderBesideTheBetsOwnIsNoMovesRest) {
    const int64_t b = placed({.size = 5, .price = 900});
    const std::string beside = sim->placeOrder(marketId, sel1, "BACK", 3, 800, ref(b));
    ASSERT_FALSE(beside.empty());
    sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true, .process = true});
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "0 ERROR unreadable answer");

    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ifnull(Size, 0)", b), "C 1 0");
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets WHERE Status = 'M'").value_or(-1), 0);
    EXPECT_EQ(holders(beside), 0);

    EXPECT_EQ(result(run("listCurrentOrders", "", "", "sweep")), "1 OK");
    EXPECT_EQ(holders(beside), 1);
    EXPECT_EQ(text("SELECT Status || ' ' || RequiredSize || ' ' || ifnull(Size, 0) FROM tbl_Bets WHERE "
                   "BF_Bet_ID = ?",
                   static_cast<int64_t>(std::stoll(beside))),
              "U 3.0 0");
}

// A cleared record without its customerOrderRef: the reference-less search for a lost move's rest
// looks only at the bets this bet was split from, never at an earlier bet of the trade's step that
// was given up. That bet's late order, found by its own late look-up, is held by that bet alone.
TEST_F(BetDecision, ARecordWithoutItsReferenceNeverTakesAnEarlierBetsLateOrder) {
    const int64_t t = trade();
    const int64_t given = bet({.size = 3, .price = 800, .trade = t});
    sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>"});
    run("placeOrders", std::to_string(given));
    runLookUps(given);
    ASSERT_EQ(betText("Status || ' ' || Deleted", given), "C 1");
    const std::string late = sim->placeOrder(marketId, sel1, "BACK", 3, 800, ref(given));
    ASSERT_FALSE(late.empty());

    const int64_t b = placed({.size = 5, .price = 900, .trade = t});
    sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true, .process = true});
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "0 ERROR unreadable answer");
    sim->injectFailure(
        {.rpcMethod = "listClearedOrders", .omitField = "customerOrderRef", .persistent = true});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    sim->clearFailures();
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ifnull(Size, 0)", b), "C 1 0");
    EXPECT_EQ(holders(late), 0);

    runLookUps(given, 3, true);
    EXPECT_EQ(holders(late), 1);
    EXPECT_EQ(betText("BF_Bet_ID", given), late);
}

// A back of 400 at 3.00 of which part matched before the off, the books not yet showing it; the rest
// lapsed at the off. The chain's SETTLED ask came before the settlement and found nothing; the
// LAPSED record lacks its sizeCancelled but shows a match (its priceMatched). The bet is not ended
// whole: it stays open on the books, and the next ask records the exchange's settlement.
TEST_F(BetDecision, ALapsedRecordWithoutItsSizeThatShowsAMatchEndsNothingWhole) {
    const int64_t b = placed({.size = 400, .price = 3});
    run("listCurrentOrders", ids(b));
    ASSERT_EQ(betText("Status", b), "P");
    const double matched = betNum("Size", b);
    ASSERT_GT(matched, 0);
    db->execute("UPDATE tbl_Bets SET Status = 'U', Size = 0, Price = NULL WHERE ID = ?", b);
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");

    sim->injectFailure(
        {.rpcMethod = "listClearedOrders",
         .answerBody = R"({"jsonrpc":"2.0","result":{"clearedOrders":[],"moreAvailable":false}})"});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");  // SETTLED: not yet
    sim->injectFailure({.rpcMethod = "listClearedOrders", .omitField = "sizeCancelled", .persistent = true});
    runQueued("listClearedOrders");  // LAPSED, without its sizeCancelled
    sim->clearFailures();
    EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0) || ' ' || ifnull(ProfitLoss, 'none')", b),
              "U 0 none");
    EXPECT_EQ(tradeStatus(b), "O 0");
    EXPECT_FALSE(has(tradeNote(b), "sizeCancelled=400.00")) << tradeNote(b);

    runChain();
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", b), "S 0");
    EXPECT_NEAR(betNum("ProfitLoss", b), matched * 2, 0.01);
    EXPECT_EQ(tradeStatus(b), "F 0");
}

// A stake change (a waiting bet placed once the old bet's cancel is done): while the cancel's answer
// is on its way, part of the old bet matches and the current orders record it P. The cancel's answer
// (the rest cancelled) does not contradict that: the old bet keeps what matched, the waiting bet goes
// out with what the new stake lacks beyond it (500.00 asked, 238.24 matched), and a later report of
// the old bet matched in full does not stop it.
TEST_F(BetDecision, AStakeChangesCancelMeetingARecordedMatchStillPlacesTheWaitingBet) {
    const int64_t b = placed({.size = 400, .price = 3.5});
    ASSERT_EQ(betText("Status", b), "U");
    db->execute("UPDATE tbl_Bets SET UpdateSize = 500, UpdatePrice = 3.5 WHERE ID = ?", b);
    EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 OK");
    const int64_t waiting =
        db->queryInt("SELECT ID_Scommessa_torun FROM tbl_Bets WHERE ID = ?", b).value_or(0);
    ASSERT_NE(waiting, 0);
    const std::string id = betText("BF_Bet_ID", b);
    sim->injectFailure(
        {.rpcMethod = "cancelOrders",
         .delayMs = 1500,  // long enough for a busy machine's other writer, short of the 3 s time-out
         .answerBody = R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","marketId":")" + marketId +
                       R"(","instructionReports":[{"status":"SUCCESS","instruction":{"betId":")" + id +
                       R"("},"sizeCancelled":161.76,"cancelledDate":"2026-05-01T13:00:00.000Z"}]}})"});
    std::thread other([&] {
        WaitUntil([&] { return !lastRequest("cancelOrders").empty(); }, kHangGuard,
                  std::chrono::milliseconds(2));
        auto c = fresh.open();
        c->execute("UPDATE tbl_Bets SET Status = 'P', Size = 238.24, Price = 3.5 WHERE ID = ?", b);
    });
    const int64_t job = db->queryInt(
                              "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND "
                              "ifnull(completed, 0) = 0")
                            .value_or(0);
    ASSERT_NE(job, 0);
    runId(job);
    other.join();
    EXPECT_EQ(result(job), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize || ' ' || Price", b),
              "M 238.24 238.24 3.5");
    EXPECT_EQ(betText("Status || ' ' || RequiredSize || ' ' || ifnull(Deleted, 0)", waiting), "N 261.76 0");
    EXPECT_EQ(openJobs("placeOrders"), 1);

    const std::string complete =
        R"({"jsonrpc":"2.0","result":{"currentOrders":[{"betId":")" + id + R"(","marketId":")" + marketId +
        R"(","status":"EXECUTION_COMPLETE","sizeMatched":238.24,"sizeRemaining":0.0,"averagePriceMatched":3.5,)"
        R"("sizeLapsed":0.0,"sizeCancelled":161.76}],"moreAvailable":false}})";
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = complete});
    EXPECT_EQ(result(run("listCurrentOrders", "\"" + id + "\"")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", waiting), "N 0");
    EXPECT_EQ(result(runQueued("placeOrders")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || RequiredSize", waiting).substr(1), " 261.76");
}

// The look-up after a lost move needs several calls. One spoiled answer among them costs that call
// only: the retry a few seconds later asks again only what it did not learn, and the cancelled
// record, asked first since the move reached the exchange, is not asked twice.
TEST_F(BetDecision, ALookUpKeepsWhatItsCallsLearnedForItsRetry) {
    const int64_t b = placed({.size = 5, .price = 900});
    const std::string oldId = betText("BF_Bet_ID", b);
    lostMove(b, 800);
    db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
    sim->clearRequests();
    // The second listCurrentOrders call of the look-up (the new order by reference) is spoiled; the
    // first is answered as the exchange does (the old order is no longer current).
    sim->injectFailure(
        {.rpcMethod = "listCurrentOrders",
         .answerBody = R"({"jsonrpc":"2.0","result":{"currentOrders":[],"moreAvailable":false}})"});
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .httpStatus = 503});
    EXPECT_NE(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || ifnull(Deleted, 0)", b), oldId + " 0");
    clock.offset += std::chrono::seconds(3);
    EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
    EXPECT_NE(betText("BF_Bet_ID", b), oldId);
    EXPECT_EQ(betText("Status || ' ' || RequiredPrice", b), "U 800.0");
    const auto asks = clearedAsks();
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_TRUE(has(asks[0], "\"betStatus\":\"CANCELLED\"")) << asks[0];
}

// A cancel reached the exchange and its answer was lost; the first look-up of the bet met cleared
// answers that did not list it yet. Those answers serve the asks of the next half minute, counted from
// when the exchange gave them: serving one does not keep it longer, so the ask after that half minute
// is answered afresh and records the cancel.
TEST_F(BetDecision, AKeptAnswerServesHalfAMinuteFromWhenTheExchangeGaveIt) {
    const int64_t b = placed({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true, .process = true});
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "0 ERROR unreadable answer");
    sim->injectFailure(
        {.rpcMethod = "listClearedOrders",
         .count = 4,
         .answerBody = R"({"jsonrpc":"2.0","result":{"clearedOrders":[],"moreAvailable":false}})"});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", b), "U 0");
    struct Ask {
        int after;  // seconds after the first look-up
        const char* books;
    } asks[] = {{5, "U 0"}, {20, "U 0"}, {31, "C 1"}};
    const auto first = clock.offset;
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.after);
        clock.offset = first + std::chrono::seconds(a.after);
        EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
        EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", b), a.books);
    }
}

// Two moves of a bet in a row, both with their answers lost, each found by the look-up of the order
// it ended. The second look-up asks the orders of the reference again: the answer the first kept
// for its retry lists the order the first move placed, not the one the second placed, and would end
// the bet cancelled while its order stands on the exchange, held by no bet.
TEST_F(BetDecision, EachLostMoveOfABetFindsTheOrderItPlaced) {
    const int64_t b = placed({.size = 5, .price = 900});
    std::vector<std::string> held{betText("BF_Bet_ID", b)};
    for (const double price : {800.0, 700.0}) {
        lostMove(b, price);
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + held.back() + "\"")), "1 OK");
        held.push_back(betText("BF_Bet_ID", b));
        EXPECT_NE(held.back(), held[held.size() - 2]);
        EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", b), "U 0");
        EXPECT_EQ(holders(held.back()), 1);
    }
    EXPECT_EQ(exchangeOrders().size(), 1u);
}

}  // namespace

// A bet's order that matches beyond the bet's stake while part of it still rests (a bet below the
// minimum, out at its holding price, crossed before the cancel of its surplus came through): the
// books keep following the order until nothing of it rests, so that every match the exchange
// makes of it reaches them.
TEST_F(BetDecision, AnOrderMatchedBeyondItsStakeIsFollowedWhilePartOfItRests) {
    const int64_t b = bet({.side = "L", .size = 0.97, .price = 3.5});
    ASSERT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");  // 2.97 at 1.01; its cancel waits
    const std::string id = betText("BF_Bet_ID", b);
    ASSERT_TRUE(nlohmann::json::parse(sim->control(
        "addAccount", R"({"username":"crosser","password":"pw","balance":100000})"))["ok"]
                    .get<bool>());
    struct Step {
        double crossed, matched;
        const char* state;  // Status and ReCheckRequired after the ask
    };
    for (const Step& s : {Step{1.91, 1.91, "M 1"}, Step{0.70, 2.61, "M 1"}, Step{0.36, 2.97, "M 0"}}) {
        const auto crossed = nlohmann::json::parse(sim->control(
            "cross", nlohmann::json{{"betId", id}, {"size", s.crossed}, {"username", "crosser"}}.dump()));
        ASSERT_TRUE(crossed["ok"].get<bool>()) << crossed.dump();
        EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
        EXPECT_NEAR(betNum("Size", b), s.matched, 0.001) << s.matched;
        EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), s.state) << s.matched;
    }
}

namespace {

// A bet settled by the exchange's cleared orders stays settled. What held it for a recheck (a change
// of it whose answer was lost) goes with the settlement, and an answer of the current orders made
// before the settlement and read after it (the order still listed, matched) changes nothing, whether
// or not the bet is flagged again by then.
TEST_F(BetDecision, ASettledBetStaysSettled) {
    const int64_t b = placed({.size = 2, .price = 3});  // matched at once: backers are offered 3.00
    const std::string id = betText("BF_Bet_ID", b);
    const std::string matched = currentOrdersAnswer(id);
    ASSERT_NE(matched.find("EXECUTION_COMPLETE"), std::string::npos) << matched;
    ASSERT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    db->execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", b);
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    runChain();
    const char* shown = "Status || ' ' || Size || ' ' || ProfitLoss || ' ' || ReCheckRequired";
    ASSERT_EQ(betText(shown, b), "S 2.0 4.0 0");
    for (const int flagged : {0, 1}) {
        SCOPED_TRACE(flagged);
        db->execute("UPDATE tbl_Bets SET ReCheckRequired = ? WHERE ID = ?", flagged, b);
        sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = matched});
        EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
        EXPECT_EQ(betText("Status || ' ' || Size || ' ' || ProfitLoss", b), "S 2.0 4.0");
    }
    EXPECT_FALSE(has(tradeNote(b), "> (M)")) << tradeNote(b);
}

}  // namespace
