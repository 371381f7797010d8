// Bets the books hold live that the exchange has ended: a bet the current orders no longer
// report is looked up among the cleared orders by its exchange id and recorded as the exchange
// has it; only whole answers decide.

#include <algorithm>

#include "core/db/datetime.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class UnreportedBets : public OrdersTest {
  protected:
    int calls(const std::string& method) {
        int n = 0;
        for (const auto& r : sim->requests())
            if (has(r.body, "SportsAPING/v1.0/" + method)) ++n;
        return n;
    }
    // What the books hold of a bet, for comparing before and after.
    std::string state(int64_t b) {
        return betText(
            "Status || ' ' || ifnull(Deleted, 0) || ' ' || ifnull(Size, 0) || ' ' || ifnull(Price, 0) || ' ' "
            "|| "
            "ifnull(RequiredSize, 0) || ' ' || ifnull(ProfitLoss, 'none')",
            b);
    }
};

// The cancel reached the exchange and its answer was lost: the bet stays U and flagged. The next
// ask of the current orders does not find it; the cleared orders, asked by its id at once, have it
// cancelled, and the books say so. It is asked for no more.
TEST_F(UnreportedBets, ACancelWhoseAnswerWasLostIsRecordedAtTheNextAsk) {
    const int64_t b = placed({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 500, .process = true});
    EXPECT_NE(result(run("cancelOrders", std::to_string(b))), "1 OK");
    ASSERT_EQ(exchangeOrders().size(), 0u);  // cancelled on the exchange
    ASSERT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "U 0 1");

    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss || ' ' || ReCheckRequired", b),
              "C 1 0.0 0");
    EXPECT_EQ(tradeStatus(b), "C 1");
    const std::string note = tradeNote(b);
    EXPECT_TRUE(has(note, "no longer among the current orders; for status CANCELLED\r")) << note;
    EXPECT_TRUE(has(note, "Process listCurrentOrders confirmed_status=C\r")) << note;
    EXPECT_TRUE(has(lastRequest("listClearedOrders"), "\"betIds\":[\"" + betText("BF_Bet_ID", b) + "\"]"))
        << lastRequest("listClearedOrders");
    // Off the list of open bets: nothing asks for it again.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets WHERE ifnull(Deleted, 0) = 0").value_or(-1), 0);
}

// The rest of a split (a move during which part of the stake matched) holds an order of its own
// size while its OriginalSize keeps the whole stake. Cancelled with nothing of it matched, it ends
// like any other bet: measured against its own order, not the stake it came from.
TEST_F(UnreportedBets, TheCancelledRestOfASplitEndsAgainstItsOwnOrder) {
    const int64_t b = placed({.size = 5, .price = 900});
    db->execute("UPDATE tbl_Bets SET OriginalSize = 8 WHERE ID = ?", b);
    sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 500, .process = true});
    EXPECT_NE(result(run("cancelOrders", std::to_string(b))), "1 OK");
    ASSERT_EQ(exchangeOrders().size(), 0u);

    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss", b), "C 1 0.0");
    EXPECT_EQ(tradeStatus(b), "C 1");
}

// A bet reported complete with part of it matched keeps what matched: the rest was cancelled (the
// cancel's follow-ups, the trade stays open) or lapsed (the match's follow-ups). One reported
// complete with nothing matched has ended: the cleared orders decide.
TEST_F(UnreportedBets, ACompleteOrderKeepsWhatMatchedAndEndsTheRest) {
    stepOptions(1, "y");
    struct Case {
        const char* what;
        double lapsed;
        const char* trade;
    } cases[] = {{"rest cancelled", 0, "O 0"}, {"rest lapsed", 3, "F 0"}};
    for (const auto& c : cases) {
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string id = betText("BF_Bet_ID", b);
        const std::string answer =
            R"({"jsonrpc":"2.0","result":{"currentOrders":[{"betId":")" + id + R"(","marketId":")" +
            marketId +
            R"(","status":"EXECUTION_COMPLETE","sizeMatched":2.0,"sizeRemaining":0.0,"averagePriceMatched":900.0,)"
            R"("sizeLapsed":)" +
            std::to_string(c.lapsed) + R"(,"sizeCancelled":)" + std::to_string(3 - c.lapsed) +
            R"(,"matchedDate":"2026-05-01T13:00:00.000Z"}],"moreAvailable":false}})";
        sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = answer});
        EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK") << c.what;
        EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize || ' ' || ReCheckRequired", b),
                  "M 2.0 2.0 0")
            << c.what;
        EXPECT_EQ(tradeStatus(b), c.trade) << c.what;
        EXPECT_TRUE(has(tradeNote(b), "Size updated=2.00\r")) << tradeNote(b);
        run("cancelOrders", std::to_string(b));  // the real order goes
    }

    const int64_t b = placed({.size = 5, .price = 900});
    run("cancelOrders", std::to_string(b));
    db->execute("UPDATE tbl_Bets SET Status = 'U', Deleted = 0 WHERE ID = ?", b);  // its answer lost
    const std::string answer = R"({"jsonrpc":"2.0","result":{"currentOrders":[{"betId":")" +
                               betText("BF_Bet_ID", b) + R"(","marketId":")" + marketId +
                               R"(","status":"EXECUTION_COMPLETE","sizeMatched":0.0,"sizeRemaining":0.0,)"
                               R"("averagePriceMatched":0.0,"sizeCancelled":5.0}],"moreAvailable":false}})";
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = answer});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
}

// A bet neither list knows keeps its state and its flag; it is asked for again 15 s after the
// miss, and the longer it stays unknown the less often (at most every 5 minutes). Its note says so
// once.
TEST_F(UnreportedBets, ABetNeitherListKnowsStaysAsItIsAndIsAskedForEverLessOften) {
    const int64_t b = placed({.size = 5, .price = 900});
    db->execute("UPDATE tbl_Bets SET BF_Bet_ID = 888888, ReCheckRequired = 0 WHERE ID = ?", b);
    const std::string before = state(b);
    EXPECT_EQ(result(run("listCurrentOrders", "\"888888\"")), "1 OK");
    EXPECT_EQ(state(b), before);
    EXPECT_EQ(betText("ReCheckRequired", b), "1");
    EXPECT_EQ(calls("listClearedOrders"), 4);  // every cleared status

    using std::chrono::seconds;
    const auto t0 = clock.now();
    EXPECT_FALSE(orders::OpenBetLookUpDue(*db, b, t0 + seconds(10)));
    EXPECT_TRUE(orders::OpenBetLookUpDue(*db, b, t0 + seconds(16)));
    clock.offset += seconds(60);  // missed again a minute later: the next ask a minute after that
    EXPECT_EQ(result(run("listCurrentOrders", "\"888888\"")), "1 OK");
    const auto t1 = clock.now();
    EXPECT_FALSE(orders::OpenBetLookUpDue(*db, b, t1 + seconds(50)));
    EXPECT_TRUE(orders::OpenBetLookUpDue(*db, b, t1 + seconds(61)));
    for (int i = 0; i < 10; ++i) {
        clock.offset += seconds(600);
        run("listCurrentOrders", "\"888888\"");
    }
    EXPECT_TRUE(orders::OpenBetLookUpDue(*db, b, clock.now() + seconds(301)));
    size_t lines = 0;
    for (size_t p = 0;
         (p = tradeNote(b).find("among neither the current nor the cleared orders", p)) != std::string::npos;
         ++p)
        ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(state(b), before);
}

// Only a whole answer decides. The bet matched on the exchange (the books say U) and the current
// orders' answer is cut at many points, garbled or an HTML page; or the bet was cancelled on the
// exchange and the cleared orders' answer is spoilt: the bet stays as it was, flagged for a recheck,
// and the job fails as an unreadable answer.
TEST_F(UnreportedBets, ACutOrGarbledAnswerLeavesTheBetAsItWas) {
    const int64_t matched = placed({.size = 5, .price = 900});
    ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 1000));  // matched on the exchange, not on the books
    const int64_t cancelled = placed({.size = 5, .price = 900, .horse = 2});
    run("cancelOrders", std::to_string(cancelled));
    db->execute("UPDATE tbl_Bets SET Status = 'U', Deleted = 0 WHERE ID = ?", cancelled);
    db->execute("UPDATE tbl_Trades SET Status = 'O', Deleted = 0");

    auto realAnswer = [&](const std::string& method, const nlohmann::json& params) {
        nlohmann::json doc;
        doc["jsonrpc"] = "2.0";
        doc["result"] = SimBettingCall(sim, method, params.dump());
        return doc.dump();
    };
    const std::string current =
        realAnswer("listCurrentOrders", {{"betIds", {betText("BF_Bet_ID", matched)}}});
    const std::string cleared = realAnswer(
        "listClearedOrders", {{"betStatus", "CANCELLED"}, {"betIds", {betText("BF_Bet_ID", cancelled)}}});
    ASSERT_TRUE(has(current, "\"sizeMatched\":5")) << current;
    ASSERT_TRUE(has(cleared, "\"sizeCancelled\":5")) << cleared;

    std::vector<std::string> spoilt = {"<html><body><h1>502 Bad Gateway</h1></body></html>",
                                       "garbage \x01\xff", R"({"jsonrpc":"2.0","result":{}})"};
    struct Fault {
        const char* method;
        int64_t bet;
        std::string body;
    };
    std::vector<Fault> faults;
    for (const std::string& s : spoilt) {
        faults.push_back({"listCurrentOrders", matched, s});
        faults.push_back({"listClearedOrders", cancelled, s});
    }
    for (size_t cut = 1; cut < current.size(); cut += std::max<size_t>(1, current.size() / 25))
        faults.push_back({"listCurrentOrders", matched, current.substr(0, cut)});
    for (size_t cut = 1; cut < cleared.size(); cut += std::max<size_t>(1, cleared.size() / 25))
        faults.push_back({"listClearedOrders", cancelled, cleared.substr(0, cut)});
    // Whole, but without the figures the decision reads.
    nlohmann::json lacking = nlohmann::json::parse(current);
    lacking["result"]["currentOrders"][0].erase("sizeMatched");
    faults.push_back({"listCurrentOrders", matched, lacking.dump()});
    lacking = nlohmann::json::parse(cleared);
    lacking["result"]["clearedOrders"][0].erase("sizeCancelled");
    faults.push_back({"listClearedOrders", cancelled, lacking.dump()});

    for (const Fault& f : faults) {
        const std::string before = state(f.bet);
        db->execute("UPDATE tbl_Bets SET ReCheckRequired = 0");
        // The batch's answer, or the look-up's first cleared answer (it asks no further after it).
        sim->injectFailure({.rpcMethod = f.method, .answerBody = f.body});
        const int64_t job = run("listCurrentOrders", ids(f.bet));
        EXPECT_EQ(result(job), "0 ERROR unreadable answer") << f.method << ": " << f.body;
        EXPECT_EQ(state(f.bet), before) << f.method << ": " << f.body;
        EXPECT_EQ(betText("ReCheckRequired", f.bet), "1") << f.body;
        EXPECT_EQ(tradeStatus(f.bet), "O 0");
    }
    // Whole answers decide.
    EXPECT_EQ(result(run("listCurrentOrders", ids(matched) + "," + ids(cancelled))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size", matched), "M 5.0");
    EXPECT_EQ(betText("Status || ' ' || Deleted", cancelled), "C 1");
}

// The cleared chain of a closed market's bet decides on whole answers only: a cut SETTLED answer
// records nothing and walks the chain no further.
TEST_F(UnreportedBets, ACutClearedAnswerRecordsNothingAndEndsTheChain) {
    const int64_t b = placed({.size = 5, .price = 3});
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    const std::string before = state(b);
    sim->injectFailure({.rpcMethod = "listClearedOrders", .truncate = true});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "0 ERROR unreadable answer");
    EXPECT_EQ(state(b), before);
    EXPECT_EQ(openJobs("listClearedOrders"), 0);
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status", b), "S");
}

// When a market closes, its unmatched orders lapse together: one bet's chain asks for the
// market's other waiting bets in the same calls and records them all, each with its own order
// in its own trade's note, so that none waits for a turn of its own at the per-minute cap.
TEST_F(UnreportedBets, AClosedMarketsBetsAreRecordedTogether) {
    const int64_t matched = placed({.size = 5, .price = 3});
    std::vector<int64_t> resting;
    for (int i = 0; i < 3; ++i) resting.push_back(placed({.size = 2, .price = 900, .nBet = 2 + i}));
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED'");
    EXPECT_EQ(orders::ClearedChecksDue(*db, clock, 2).size(), 1u);  // one job per market and tick

    EXPECT_EQ(result(run("listClearedOrders", std::to_string(resting[0]))), "1 OK");  // SETTLED
    EXPECT_EQ(betText("Status", matched), "S");
    EXPECT_EQ(calls("listClearedOrders"), 1);
    const std::string settledAsk = lastRequest("listClearedOrders");
    for (int64_t b : {matched, resting[1], resting[2]}) EXPECT_TRUE(has(settledAsk, ids(b))) << settledAsk;

    EXPECT_GT(runQueued("listClearedOrders"), 0);  // LAPSED
    EXPECT_EQ(calls("listClearedOrders"), 2);
    EXPECT_FALSE(has(lastRequest("listClearedOrders"), ids(matched)));
    for (int64_t b : resting) {
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss", b), "C 1 0.0");
        const std::string note = tradeNote(b);
        EXPECT_TRUE(has(note, "confirmed_status=L")) << note;
        // Each note holds its own order only.
        for (int64_t other : resting) {
            if (other != b) {
                EXPECT_FALSE(has(note, ids(other))) << note;
            }
        }
    }
    EXPECT_EQ(openJobs("listClearedOrders"), 0);
}

}  // namespace

// A move (replaceOrders) carried out by the exchange whose answer was cut: the books still hold
// the old order, which the exchange has cancelled, while the rest stands as a new order with the
// bet's reference. The next ask takes the new order over instead of ending the bet, so that no
// live order of ours is left without a bet.
TEST_F(UnreportedBets, AMoveWhoseAnswerWasLostTakesOverTheNewOrder) {
    for (const bool partlyCancelledBefore : {false, true}) {
        SCOPED_TRACE(partlyCancelledBefore ? "part of the old order cancelled before the move"
                                           : "whole order moved");
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        if (partlyCancelledBefore) {
            // As a stake below the minimum is placed: the old order's cleared sizeCancelled then holds
            // this cancel and the move's together; only the move's counts.
            const nlohmann::json partCancel = {
                {"marketId", marketId},
                {"instructions", nlohmann::json::array({{{"betId", oldId}, {"sizeReduction", 2.0}}})}};
            SimBettingCall(sim, "cancelOrders", partCancel.dump());
            db->execute("UPDATE tbl_Bets SET RequiredSize = 3 WHERE ID = ?", b);
        }
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
        EXPECT_NE(result(run("replaceOrders", std::to_string(b))), "1 OK");
        ASSERT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ReCheckRequired", b), oldId + " U 1");
        const nlohmann::json live = exchangeOrders();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0]["priceSize"]["size"].get<double>(), partlyCancelledBefore ? 3.0 : 5.0);
        const std::string newId = live[0]["betId"].get<std::string>();
        ASSERT_NE(newId, oldId);

        EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || Deleted || ' ' || RequiredPrice || ' ' || "
                          "ReCheckRequired",
                          b),
                  newId + " U 0 800.0 0");
        EXPECT_EQ(tradeStatus(b).substr(2), "0");
        EXPECT_TRUE(has(tradeNote(b), "cancelled by a move whose answer was lost; bf_bet_id=" + newId))
            << tradeNote(b);
        // The new order is followed from now on like any other.
        EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || Deleted || ' ' || RequiredSize", b),
                  newId + " U 0 " + (partlyCancelledBefore ? "3.0" : "5.0"));
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
    }
}

namespace {

// The exchange documents every field of a cleared order as optional. One order of a closed
// market's answer without the figure its status is recorded with leaves only its own bet
// undecided: its companions are recorded from the same answer, whichever of them the job asked
// for. The bet left (its books hold a match, so nothing else tells how much of it lapsed) is asked
// for again within seconds, then ever later while its figure stays missing, backing off to half a
// minute, and is recorded at the first ask that carries it.
class ClearedFigures : public UnreportedBets {
  protected:
    void lackingFigure(bool ownOrderLacks) {
        using std::chrono::seconds;
        std::vector<int64_t> resting;
        for (int i = 0; i < 4; ++i) resting.push_back(placed({.size = 2, .price = 900, .nBet = 1 + i}));
        ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED'");
        const int64_t asked = resting[0], lacking = ownOrderLacks ? resting[0] : resting[2];
        db->execute("UPDATE tbl_Bets SET Size = 0.5, Price = 900 WHERE ID = ?", lacking);
        const std::string before = state(lacking);

        nlohmann::json answer;
        answer["jsonrpc"] = "2.0";
        nlohmann::json ids = nlohmann::json::array();
        for (int64_t b : resting) ids.push_back(betText("BF_Bet_ID", b));
        answer["result"] = SimBettingCall(sim, "listClearedOrders",
                                          nlohmann::json{{"betStatus", "LAPSED"}, {"betIds", ids}}.dump());
        ASSERT_EQ(answer["result"]["clearedOrders"].size(), 4u) << answer.dump();
        for (auto& o : answer["result"]["clearedOrders"])
            if (o["betId"] == betText("BF_Bet_ID", lacking)) o.erase("sizeCancelled");
        const std::string spoilt = answer.dump();

        EXPECT_EQ(result(run("listClearedOrders", std::to_string(asked))), "1 OK");  // SETTLED: none
        sim->injectFailure({.rpcMethod = "listClearedOrders", .answerBody = spoilt});
        const int64_t lapsedJob = runQueued("listClearedOrders");
        EXPECT_EQ(result(lapsedJob), ownOrderLacks ? "0 ERROR unreadable answer" : "1 OK");
        for (int64_t b : resting) {
            EXPECT_EQ(state(b), b == lacking ? before : kLapsed) << b;
            EXPECT_EQ(tradeStatus(b), b == lacking ? "O 0" : "C 1") << b;
        }
        EXPECT_EQ(openJobs("listClearedOrders"), 0);

        // Again within seconds of the failure, and later at each failure, to at most half a minute.
        const auto due = [&](int s) {
            const auto saved = clock.offset;
            clock.offset += seconds(s);
            const auto bets = orders::ClearedChecksDue(*db, clock, 10);
            clock.offset = saved;
            return std::find(bets.begin(), bets.end(), lacking) != bets.end();
        };
        EXPECT_FALSE(due(1));
        EXPECT_TRUE(due(3));
        int waited = 2;
        for (int failures = 2; failures <= 6; ++failures) {
            clock.offset += seconds(waited + 1);
            EXPECT_EQ(result(run("listClearedOrders", std::to_string(lacking))), "1 OK");  // SETTLED
            sim->injectFailure({.rpcMethod = "listClearedOrders", .answerBody = spoilt});
            EXPECT_EQ(result(runQueued("listClearedOrders")), "0 ERROR unreadable answer");
            waited = std::min(30, waited * 2);
            EXPECT_FALSE(due(waited - 1)) << failures;
            EXPECT_TRUE(due(waited + 1)) << failures;
        }
        // The figure comes: the next ask records it.
        clock.offset += seconds(waited + 1);
        EXPECT_EQ(result(run("listClearedOrders", std::to_string(lacking))), "1 OK");
        EXPECT_EQ(result(runQueued("listClearedOrders")), "1 OK");
        EXPECT_EQ(state(lacking), "C 1 0.5 900.0 2.0 0.0");
        EXPECT_FALSE(due(60));
    }
    static constexpr const char* kLapsed = "C 1 0 0 2.0 0.0";
};

TEST_F(ClearedFigures, ACompanionWithoutItsFigureLeavesOnlyItsOwnBetUndecided) {
    lackingFigure(false);
}
TEST_F(ClearedFigures, TheAskedBetWithoutItsFigureLeavesOnlyItselfUndecided) {
    lackingFigure(true);
}

// Without its sizeCancelled, a lapsed order of which nothing matched (none on the books, no settled
// record, no match among the current orders) ended whole: recorded at once, and its note says why.
TEST_F(ClearedFigures, ALapsedOrderWithoutItsFigureOfWhichNothingMatchedEndsWhole) {
    const int64_t b = placed({.size = 2, .price = 900});
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED'");
    sim->injectFailure({.rpcMethod = "listClearedOrders", .omitField = "sizeCancelled", .persistent = true});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");  // SETTLED: none
    EXPECT_EQ(result(runQueued("listClearedOrders")), "1 OK");
    sim->clearFailures();
    EXPECT_EQ(state(b), kLapsed);
    EXPECT_NE(tradeNote(b).find("LAPSED without its sizeCancelled; nothing of it matched"), std::string::npos)
        << tradeNote(b);
}

}  // namespace

namespace {

// The look-up of one bet by its exchange id decides on that bet's order alone: another order of
// the answer without its figures neither stops nor spoils it; its own order without them does.
TEST_F(UnreportedBets, TheLookUpOfOneBetDecidesOnItsOwnOrder) {
    const int64_t b = placed({.size = 5, .price = 900});
    run("cancelOrders", std::to_string(b));
    db->execute("UPDATE tbl_Bets SET Status = 'U', Deleted = 0, ReCheckRequired = 1 WHERE ID = ?", b);
    db->execute("UPDATE tbl_Trades SET Status = 'O', Deleted = 0");
    const std::string id = betText("BF_Bet_ID", b);
    const std::string other = std::to_string(std::stoll(id) + 7);
    const std::string lacking =
        R"({"jsonrpc":"2.0","result":{"clearedOrders":[{"betId":")" + other +
        R"(","sizeCancelled":2.0}],"moreAvailable":false}})";  // SETTLED, without sizeSettled and profit
    const std::string ownLacking = R"({"jsonrpc":"2.0","result":{"clearedOrders":[{"betId":")" + id +
                                   R"(","sizeSettled":0.0}],"moreAvailable":false}})";

    sim->injectFailure({.rpcMethod = "listClearedOrders", .answerBody = ownLacking});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "0 ERROR unreadable answer");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "U 0 1");

    sim->injectFailure({.rpcMethod = "listClearedOrders", .answerBody = lacking});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "C 1 0");
}

}  // namespace

namespace {

// An unreadable answer to a cancel, move or update queues a look-up of that one bet at once, one
// at a time however many such answers come; a look-up that fails is tried again a few seconds
// later, and the one that reads the exchange's answer records the bet.
// Only a look-up not sent yet stands for the bet: one that went out (started, however long ago, its
// answer not back) may have asked before the answer that made the bet's state unknown, and cannot
// tell it, so the next unreadable answer adds one beside it. The bet stays flagged for a recheck.
// (The answers are a persistence change's: after a cancel's is lost, no other cancel goes before the
// read.)
TEST_F(UnreportedBets, OnlyALookUpNotSentYetStandsForTheBet) {
    const int64_t b = placed({.size = 5, .price = 900});
    const std::string lookUp =
        "process = 'listCurrentOrders' AND ifnull(completed, 0) = 0 AND parameters = ?";
    auto lookUps = [&] {
        return db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE " + lookUp, ids(b)).value_or(-1);
    };
    // When the waiting look-up started; empty: not yet.
    for (const char* startedAgo : {"", "-3 seconds", "-30 seconds", "-4 minutes"}) {
        SCOPED_TRACE(startedAgo);
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE " + lookUp, ids(b));
        sim->injectFailure({.rpcMethod = "updateOrders", .answerBody = "<html>bad gateway</html>"});
        EXPECT_EQ(result(run("updateOrders", std::to_string(b), "PERSIST")), "0 ERROR unreadable answer");
        ASSERT_EQ(lookUps(), 1);
        if (*startedAgo)
            db->execute(
                "UPDATE tbl_SysRetrieve2 SET Started = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', ?) "
                "WHERE " +
                    lookUp,
                std::string(startedAgo), ids(b));
        sim->injectFailure({.rpcMethod = "updateOrders", .answerBody = "<html>bad gateway</html>"});
        EXPECT_EQ(result(run("updateOrders", std::to_string(b), "PERSIST")), "0 ERROR unreadable answer");
        EXPECT_EQ(lookUps(), *startedAgo ? 2 : 1);
        EXPECT_EQ(betNum("ReCheckRequired", b), 1);
        // The one queued beside it has not gone out: it stands for the bet.
        sim->injectFailure({.rpcMethod = "updateOrders", .answerBody = "<html>bad gateway</html>"});
        EXPECT_EQ(result(run("updateOrders", std::to_string(b), "PERSIST")), "0 ERROR unreadable answer");
        EXPECT_EQ(lookUps(), *startedAgo ? 2 : 1);
    }
}

TEST_F(UnreportedBets, AnUnreadableChangeAnswerQueuesItsOwnLookUp) {
    struct Case {
        const char* method;
        std::string p2;
    } cases[] = {{"cancelOrders", ""}, {"replaceOrders", ""}, {"updateOrders", "PERSIST"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const int64_t b = placed({.size = 5, .price = 900});
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        const std::string lookUp =
            "process = 'listCurrentOrders' AND ifnull(completed, 0) = 0 AND parameters = ?";
        for (int i = 0; i < 3; ++i) {
            sim->injectFailure({.rpcMethod = c.method, .answerBody = "<html>bad gateway</html>"});
            // A cancel or a move whose answer was lost may have ended or moved the order: no further
            // cancel or move of it is sent before it is read.
            const bool sent = i == 0 || std::string(c.method) == "updateOrders";
            EXPECT_EQ(result(run(c.method, std::to_string(b), c.p2)),
                      sent ? "0 ERROR unreadable answer" : "1 SKIP");
            EXPECT_EQ(
                db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE " + lookUp, ids(b)).value_or(-1),
                1);
        }
        sim->clearFailures(c.method);
        // Spoilt once: tried again within seconds.
        sim->injectFailure({.rpcMethod = "listCurrentOrders",
                            .answerBody = R"({"jsonrpc":"2.0","result":{"currentOrders":[)"});
        const int64_t first = runQueued("listCurrentOrders");
        EXPECT_EQ(result(first), "0 ERROR unreadable answer");
        const auto again = db->queryText("SELECT DateStart FROM tbl_SysRetrieve2 WHERE " + lookUp, ids(b));
        ASSERT_TRUE(again.has_value());
        const auto at = tarvolen::core::ParseJobTimestamp(*again);
        ASSERT_TRUE(at.has_value());
        EXPECT_NEAR(std::chrono::duration<double>(*at - clock.now()).count(), 3, 0.001);
        clock.offset += std::chrono::duration_cast<std::chrono::milliseconds>(*at - clock.now()) +
                        std::chrono::milliseconds(1);
        EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK");
        EXPECT_EQ(betText("ReCheckRequired", b), "0");
        EXPECT_EQ(openJobs("listCurrentOrders"), 0);
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID = ?", b);
    }
}

}  // namespace
