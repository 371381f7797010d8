// cancelOrders, replaceOrders, updateOrders, listCurrentOrders and listClearedOrders
// against the local exchange, through the job table.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/base/log.h"
#include "core/db/datetime.h"
#include "core/engine/throttle.h"
#include "orders_fixture.h"

using namespace tarvolen::test;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ChangeOrdersTest : public OrdersTest {
  protected:
    // The runner's inputs for strategy 5: Selected, CustomValue3 and CustomValue1.
    std::string inputs() {
        return text(
            "SELECT Selected || ' ' || ifnull(CustomValue3, 'null') || ' ' || ifnull(CustomValue1, 'null') "
            "FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = 1 AND ID_Strategy = ?",
            5);
    }
    void resetInputs() {
        db->exec("UPDATE tbl_Races_Horses_Strategies SET Selected = 1, CustomValue1 = 7, CustomValue3 = 8");
    }
};

TEST_F(ChangeOrdersTest, CancelOfAnUnmatchedBetCancelsItAndItsTrade) {
    const int64_t b = placed({.size = 5, .price = 900});
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
    EXPECT_EQ(tradeStatus(b), "C 1");
    const std::string note = tradeNote(b);
    EXPECT_TRUE(has(note, "required size_to_delete=5.00 size_deleted=5.00\r")) << note;
    EXPECT_TRUE(has(note, "Process cancelOrders Deletion succeded\r")) << note;
    EXPECT_EQ(exchangeOrders().size(), 0u);
}

TEST_F(ChangeOrdersTest, CancelThatLeavesAMatchedPartKeepsItAsMatchedAndAsksAgain) {
    stepOptions(1, "y");  // remove the check, clear the input, close the trade on a match
    // 3.00 rests on the exchange; the bet asked for 5.00, so 2.00 matched meanwhile.
    const int64_t b = placed({.size = 3, .price = 900});
    db->execute("UPDATE tbl_Bets SET RequiredSize = 5 WHERE ID = ?", b);
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(
        betText("Status || ' ' || Size || ' ' || RequiredSize || ' ' || Price || ' ' || ReCheckRequired", b),
        "M 2.0 2.0 900.0 1");
    const std::string note = tradeNote(b);
    EXPECT_TRUE(has(note, "Process cancelOrders Partial delete, size updated=2.00\r")) << note;
    // Only the check and the input go: the manual price stays for the user, and the trade stays open.
    EXPECT_TRUE(has(note, "Process cancelOrders Removing check\r")) << note;
    EXPECT_TRUE(has(note, "Process cancelOrders Clear input\r")) << note;
    EXPECT_FALSE(has(note, "Closing trade")) << note;
    EXPECT_EQ(inputs(), "0 null 7.0");
    EXPECT_EQ(tradeStatus(b), "O 0");
}

TEST_F(ChangeOrdersTest, CancelOfAMatchedBetIsBetTakenOrLapsedAndRemovesTheWaitingBet) {
    const int64_t b = placed({.size = 5, .price = 3});
    const int64_t w = bet({.size = 6,
                           .price = 3,
                           .trade = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", b).value(),
                           .status = ""});
    // The cancel was asked while the books held the bet unmatched: the match is the exchange's news.
    db->execute("UPDATE tbl_Bets SET ID_Scommessa_torun = ?, Status = 'U', Size = 0 WHERE ID = ?", w, b);
    const int64_t job = run("cancelOrders", std::to_string(b));
    EXPECT_EQ(result(job), "1 ");
    EXPECT_EQ(betText("Status || ' ' || Deleted", w), "C 1");
    EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "M 0");
    const std::string note = tradeNote(b);
    EXPECT_TRUE(has(note, "Process cancelOrders BET_TAKEN_OR_LAPSED\r")) << note;
    EXPECT_TRUE(has(note, "Process cancelOrders Deleted due triggering bet matched.\r")) << note;
}

// A cancel the exchange carried out whose answer was unreadable: its look-up reads the order cancelled
// and records the bet so. The copy of the cancel the job's retry sends after that, and a move asked
// before, send nothing: the exchange would only refuse them.
TEST_F(ChangeOrdersTest, NothingIsSentForABetRecordedEndedMeanwhile) {
    // At 900 the order rests and the lost cancel cancels it; at 3 it matched before the cancel came,
    // which the exchange refused in the answer lost.
    for (const auto& [price, recorded] : {std::pair{900.0, "C 1"}, {3.0, "M 0"}}) {
        const int64_t b = placed({.size = 5, .price = price});
        db->execute("UPDATE tbl_Bets SET Status = 'U', Size = 0 WHERE ID = ?", b);
        sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true, .process = true});
        EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "0 ERROR unreadable answer") << price;
        EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK") << price;
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), recorded) << price;
        sim->clearRequests();
        EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 SKIP") << price;
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 SKIP") << price;
        EXPECT_TRUE(sim->requests().empty()) << price;
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b),
                  std::string(recorded) + " 0")
            << price;
        EXPECT_TRUE(has(tradeNote(b), "Not sent: the bet was recorded ended meanwhile")) << tradeNote(b);
    }
}

// A cancel whose answer was lost (unreadable, or HTTP 500 after the exchange made it): the job frame's
// copy of it, due 3 s later, sends nothing while the order is unread (the engine is held back too);
// the read records the bet as the exchange holds it, and nothing is sent after it either.
TEST_F(ChangeOrdersTest, ACancelWhoseAnswerWasLostSendsNothingMoreBeforeItsOrderIsRead) {
    for (const bool unreadable : {true, false}) {
        const int64_t b = placed({.size = 5, .price = 900});
        sim->injectFailure({.rpcMethod = "cancelOrders",
                            .httpStatus = unreadable ? 0 : 500,
                            .truncate = unreadable,
                            .process = true});
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) "
            "VALUES ('cancelOrders', ?, 1, 3)",
            std::to_string(b));
        const int64_t first = db->lastInsertRowId();
        runId(first);
        EXPECT_EQ(betText("ReCheckRequired", b), "1") << unreadable;
        sim->clearRequests();
        const int64_t copy = runQueued("cancelOrders");
        ASSERT_NE(copy, first) << unreadable;
        EXPECT_EQ(result(copy), "1 SKIP") << unreadable;
        EXPECT_TRUE(sim->requests().empty()) << unreadable;
        EXPECT_TRUE(tarvolen::core::engine::HeldForRead(*db, b)) << unreadable;
        // The clock's ask of the flagged bets, or the look-up queued with the unreadable answer.
        if (!unreadable)
            db->execute(
                "INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES "
                "('listCurrentOrders', ?)",
                ids(b));
        EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK") << unreadable;
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "C 1 0") << unreadable;
        EXPECT_FALSE(tarvolen::core::engine::HeldForRead(*db, b)) << unreadable;
        EXPECT_EQ(openJobs("cancelOrders"), 0) << unreadable;
        for (const auto& r : sim->requests()) EXPECT_FALSE(has(r.body, "cancelOrders")) << unreadable;
    }
}

// Only LIMIT orders can be cancelled once placed: the exchange's BET_TAKEN_OR_LAPSED for an SP bet is a
// refusal, not a match or a lapse. The job fails saying why, in the trade's note and the log, and
// the bet stays live as the exchange keeps it.
TEST_F(ChangeOrdersTest, ACancelOfAnSpBetFailsAndSaysThatItCannotBeCancelled) {
    std::mutex m;
    std::vector<std::string> log;
    const int sink = tarvolen::core::addLogSink([&](const tarvolen::core::LogEvent& e) {
        std::lock_guard lock(m);
        log.emplace_back(e.text);
    });
    std::vector<int64_t> bets;
    for (const char* type : {"MARKET_ON_CLOSE", "LIMIT_ON_CLOSE"}) {
        const int64_t b = bet({.size = 5, .price = 900});
        db->execute("UPDATE tbl_Bets SET OrderType = ? WHERE ID = ?", type, b);
        ASSERT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK") << type;
        EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "0 SP BET NOT CANCELLABLE") << type;
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "U 0 1") << type;
        EXPECT_TRUE(has(tradeNote(b), "Process cancelOrders SP bet (" + std::string(type) +
                                          "): an SP bet cannot be cancelled once placed; it stays on the "
                                          "exchange.\r"))
            << tradeNote(b);
        bets.push_back(b);
    }
    tarvolen::core::removeLogSink(sink);
    EXPECT_EQ(exchangeOrders().size(), 2u);
    for (int64_t b : bets) {
        int lines = 0;
        for (const std::string& l : log)
            lines += has(l, "WARNING: cancelOrders: bet " + std::to_string(b) + " bf_bet_id=") &&
                     has(l, "an SP bet cannot be cancelled once placed");
        EXPECT_EQ(lines, 1) << b;
    }
}

TEST_F(ChangeOrdersTest, CancelWithoutExchangeIdClosesAndCancelsOnlyWhenNoPlacementIsUnderWay) {
    const int64_t b = bet({.size = 5, .price = 900});
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES ('placeOrders', ?, "
        "1, 1)",
        std::to_string(b));
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 SKIP");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "N 0");
    db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE process = 'placeOrders'");
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 SKIP");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
    EXPECT_TRUE(has(tradeNote(b), "Process cancelOrders Deletion skipped due null bf_bet_id\r"));
    // The placement that comes later finds nothing to send.
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 SKIP");
    EXPECT_EQ(placementsSent(), 0);
}

TEST_F(ChangeOrdersTest, ARefusedCancelFlagsTheBetAndLeavesItLive) {
    const int64_t b = placed({.size = 5, .price = 900});
    db->execute("UPDATE tbl_Bets SET BF_Bet_ID = 999999 WHERE ID = ?", b);
    const int64_t job = run("cancelOrders", std::to_string(b));
    EXPECT_TRUE(has(result(job), "0 ")) << result(job);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "U 0 1");
}

TEST_F(ChangeOrdersTest, BelowMinimumBetIsReducedThenMovedToItsPriceAndItsPersistenceRestored) {
    const int64_t b = placed({.side = "B", .size = 0.5, .price = 900, .persistence = "PERSIST"});
    EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
    EXPECT_TRUE(has(lastRequest("cancelOrders"), "\"sizeReduction\":2.00")) << lastRequest("cancelOrders");
    EXPECT_EQ(betText("Status || ' ' || UpdateSize || ' ' || UpdatePrice", b), "U 0.5 900.0");
    EXPECT_TRUE(has(tradeNote(b), "Partial delete due bet below limit completed. Update to 0.50 x 900.00\r"));
    EXPECT_EQ(result(runQueued("replaceOrders")), "1 OK");
    EXPECT_TRUE(has(lastRequest("replaceOrders"), "\"newPrice\":900.00")) << lastRequest("replaceOrders");
    EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || RequiredPrice", b), "U 0 900.0");
    EXPECT_EQ(result(runQueued("updateOrders")), "1 OK");
    EXPECT_TRUE(has(lastRequest("updateOrders"), "\"newPersistenceType\":\"PERSIST\""))
        << lastRequest("updateOrders");
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["sizeRemaining"].get<double>(), 0.5);
    EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 900.0);
    EXPECT_EQ(betText("BF_Bet_ID", b), orders[0]["betId"].get<std::string>());
}

TEST_F(ChangeOrdersTest, AnOrderJobDecidedOnOldPricesIsNotSent) {
    // Jobs stamped 31 s ago (as a System Monitor Retry's copy keeps its original's time stamp):
    // neither the placement nor the move goes out.
    const int64_t moving = placed({.size = 5, .price = 900});
    db->execute("UPDATE tbl_Bets SET UpdateSize = 5, UpdatePrice = 800, SkipThrottle = 1 WHERE ID = ?",
                moving);
    const int64_t fresh = bet({.horse = 2});
    auto queue = [&](const char* process, int64_t b, int secondsAgo) {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, Datestamp) "
            "VALUES (?, ?, 1, 1, ?)",
            process, std::to_string(b),
            tarvolen::core::JobTimestamp(clock.now() - std::chrono::seconds(secondsAgo)));
        return db->lastInsertRowId();
    };
    const int64_t place = queue("placeOrders", fresh, 31);
    const int64_t move = queue("replaceOrders", moving, 31);
    const int sentBefore = placementsSent();
    runId(place);
    runId(move);
    for (int64_t job : {place, move}) {
        EXPECT_EQ(result(job), "1 SKIP");
        EXPECT_TRUE(
            has(text("SELECT note FROM tbl_SysRetrieve2 WHERE ID = ?", job), "decided on old prices"));
    }
    EXPECT_EQ(placementsSent(), sentBefore);
    EXPECT_EQ(lastRequest("replaceOrders"), "");
    // The new bet was never sent: it ends as not placed; the moving bet is the engine's again.
    EXPECT_EQ(
        betText("Status || ' ' || ifnull(ReCheckRequired, 0) || ' ' || ifnull(BF_Bet_ID, 'none')", fresh),
        "C 0 none");
    EXPECT_EQ(betText("SkipThrottle || ' ' || RequiredPrice", moving), "0 900.0");
    // Within the half minute such a job goes out.
    runId(queue("placeOrders", bet({.horse = 2}), 25));
    EXPECT_EQ(placementsSent(), sentBefore + 1);
}

TEST_F(ChangeOrdersTest, AMoveOutsideThePriceRangeIsSkipped) {
    const int64_t b = placed({.size = 5, .price = 900});
    for (double q : {1000.5, 1.0}) {
        db->execute("UPDATE tbl_Bets SET UpdateSize = 5, UpdatePrice = ? WHERE ID = ?", q, b);
        EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 SKIP");
    }
    EXPECT_TRUE(has(tradeNote(b), "Process replaceOrders Aborted due invalid price\r"));
    EXPECT_EQ(lastRequest("replaceOrders"), "");
}

TEST_F(ChangeOrdersTest, AMoveDuringWhichPartMatchedSplitsTheBet) {
    // 3.00 rests on the exchange; the bet asked for 4.00 and 1.00 of it matched.
    const int64_t b = placed({.size = 3, .price = 900});
    db->execute(
        "UPDATE tbl_Bets SET RequiredSize = 4, Size = 1, Price = 900, UpdateSize = 4, UpdatePrice = 800 "
        "WHERE ID = ?",
        b);
    EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize", b), "M 1.0 1.0");
    const int64_t second = db->queryInt("SELECT max(ID) FROM tbl_Bets").value();
    ASSERT_NE(second, b);
    EXPECT_EQ(betText("Status || ' ' || RequiredSize || ' ' || RequiredPrice", second), "U 3.0 800.0");
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(betText("BF_Bet_ID", second), orders[0]["betId"].get<std::string>());
    EXPECT_TRUE(has(tradeNote(b), "creating second trunk with size 4.00-1.00=3.00\r")) << tradeNote(b);
}

// A split's trunks moved one after the other, each part matched before its move: every new trunk
// stakes what the exchange moved (the step's earlier trunks never count against it), and a part
// match of it afterwards stays a part match. Each trunk rests one tick below the last at the best
// back price, so the move itself takes that price's offers, and a lay of 10.00 at the trunk's
// price meets only the trunk (the cheapest back money on offer).
TEST_F(ChangeOrdersTest, AMovedTrunkStakesWhatTheMoveMovedAndAPartMatchOfItStaysPartMatched) {
    auto order = [&](int64_t b) {
        for (const auto& o : exchangeOrders())
            if (o["betId"].get<std::string>() == betText("BF_Bet_ID", b)) return o;
        ADD_FAILURE() << "bet " << b << " holds no order of the exchange";
        return nlohmann::json::object();
    };
    using tarvolen::core::processor::orders::Money;
    auto money = [](double v) { return std::round(v * 100) / 100; };
    // A back larger than the offers at 3.00: part of it matches, the rest rests (large enough for
    // each move to leave a part resting after it took the offers at its price).
    int64_t trunk = placed({.size = 900, .price = 3});
    run("listCurrentOrders", ids(trunk));
    ASSERT_EQ(betText("Status", trunk), "P");
    const char* rounds[] = {"the first trunk moved", "the second trunk moved", "the third trunk moved"};
    const double prices[] = {2.98, 2.96, 2.94};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rounds[i]);
        const double stake = betNum("RequiredSize", trunk);
        const nlohmann::json before = order(trunk);
        const double kept = before["sizeMatched"].get<double>();
        ASSERT_GT(kept, 0);
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = ? WHERE ID = ?", prices[i],
                    trunk);
        ASSERT_EQ(result(run("replaceOrders", std::to_string(trunk))), "1 OK");
        const int64_t next = db->queryInt("SELECT max(ID) FROM tbl_Bets").value();
        ASSERT_NE(next, trunk);
        const nlohmann::json moved = order(next);
        const double size = money(moved["sizeMatched"].get<double>() + moved["sizeRemaining"].get<double>());
        EXPECT_NEAR(size, money(stake - kept), 0.001);  // what the exchange moved
        EXPECT_EQ(betText("Status", trunk), "M");
        EXPECT_NEAR(betNum("Size", trunk), kept, 0.001);
        EXPECT_NEAR(betNum("RequiredSize", next), size, 0.001);
        EXPECT_TRUE(has(tradeNote(trunk), "creating second trunk with size " + Money(stake) + "-" +
                                              Money(kept) + "=" + Money(size) + "\r"))
            << tradeNote(trunk);

        ASSERT_FALSE(sim->placeOrder(marketId, sel1, "LAY", 10, prices[i], "").empty());
        const double matched = order(next)["sizeMatched"].get<double>();
        ASSERT_GT(matched, 10);
        ASSERT_LT(matched, size);
        EXPECT_EQ(result(run("listCurrentOrders", ids(next))), "1 OK");
        EXPECT_EQ(betText("Status", next), "P");
        EXPECT_NEAR(betNum("Size", next), matched, 0.001);
        EXPECT_NEAR(betNum("RequiredSize", next), size, 0.001);
        trunk = next;
    }
    // Every trunk holds what the exchange matched for it: the step's stake is the first bet's.
    EXPECT_NEAR(num("SELECT sum(RequiredSize) FROM tbl_Bets WHERE ID_Trade = (SELECT ID_Trade FROM tbl_Bets "
                    "WHERE ID = ?) AND ifnull(Deleted, 0) = 0",
                    trunk),
                900, 0.001);
}

TEST_F(ChangeOrdersTest, TheMoveNoteShowsAnAbsentStakeOrPriceAsMinusOne) {
    const int64_t b = placed({.size = 5, .price = 900});
    db->execute(
        "UPDATE tbl_Bets SET RequiredSize = NULL, RequiredPrice = NULL, UpdateSize = 5, UpdatePrice = 1000.5 "
        "WHERE ID = ?",
        b);
    EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 SKIP");
    EXPECT_TRUE(has(tradeNote(b), "Process replaceOrders B -1.00 x @-1.00 -> 5.00 x @1000.50\r"))
        << tradeNote(b);
    EXPECT_EQ(lastRequest("replaceOrders"), "");
}

TEST_F(ChangeOrdersTest, AStakeChangeCancelsTheOldBetThenPlacesTheWaitingOne) {
    const int64_t b = placed({.size = 4, .price = 900});
    db->execute("UPDATE tbl_Bets SET UpdateSize = 6, UpdatePrice = 900 WHERE ID = ?", b);
    EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 OK");
    const int64_t w = db->queryInt("SELECT ID_Scommessa_torun FROM tbl_Bets WHERE ID = ?", b).value_or(0);
    ASSERT_NE(w, 0);
    EXPECT_EQ(betText("Status || ' ' || RequiredSize || ' ' || noTrig", w), " 6.0 1");
    // Not sent while the old bet lives.
    EXPECT_EQ(result(run("placeOrders", std::to_string(w))), "1 SKIP");
    EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
    EXPECT_EQ(result(runQueued("placeOrders")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", w), "U 0");
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["sizeRemaining"].get<double>(), 6.0);
}

TEST_F(ChangeOrdersTest, UpdatePersistSendsPersistAndStoresItOnTheBet) {
    const int64_t b = placed({.size = 5, .price = 900, .persistence = "LAPSE"});
    EXPECT_EQ(result(run("updateOrders", std::to_string(b), "persist")), "1 OK");
    EXPECT_TRUE(has(lastRequest("updateOrders"), "\"newPersistenceType\":\"PERSIST\""));
    EXPECT_EQ(betText("Persistence", b), "persist");
    EXPECT_TRUE(has(tradeNote(b), "Process UpdateOrders newPersistence=persist\r"));
    EXPECT_TRUE(has(tradeNote(b), "Process UpdateOrders SUCCESS\r"));
}

TEST_F(ChangeOrdersTest, CurrentOrdersRecordAMatchAndClearTheRecheckOnlyForReportedBets) {
    const int64_t b = placed({.size = 5, .price = 900});
    const int64_t gone = placed({.size = 5, .price = 900, .horse = 2});
    db->execute("UPDATE tbl_Bets SET ReCheckRequired = 1");
    db->execute("UPDATE tbl_Bets SET BF_Bet_ID = 888888 WHERE ID = ?", gone);
    ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 1000));  // reaches the resting back at 900
    const std::string ids = "\"" + betText("BF_Bet_ID", b) + "\",\"888888\"";
    EXPECT_EQ(result(run("listCurrentOrders", ids)), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size || ' ' || ReCheckRequired", b), "M 5.0 0");
    EXPECT_EQ(betText("ReCheckRequired", gone), "1");
    EXPECT_TRUE(has(tradeNote(b), "Process listCurrentOrders (U) 0.00 x @0.00 > (M) 5.00 x @"))
        << tradeNote(b);
}

// The match follow-ups run when the matched size is the size asked for, not on
// every "M": a bet matched beyond its stake leaves the inputs and the trade alone.
// A waiting bet never goes out after a full match, whatever its size.
TEST_F(ChangeOrdersTest, CurrentOrdersRunTheMatchFollowUpsOnlyWhenTheMatchIsTheSizeAskedFor) {
    stepOptions(1, "y");
    struct Case {
        const char* what;
        double asked;      // RequiredSize when the current orders come
        bool inPlayLapse;  // the rest lapsed as the market turned in play
        const char* inputs;
        const char* trade;
    } cases[] = {
        {"matched as asked", 5, false, "0 null null", "F 0"},
        {"matched beyond the stake", 3, false, "1 8.0 7.0", "O 0"},
        // The rest is dropped: the bet now asks for what matched, so it is fully matched.
        {"part matched, rest lapsed in play", 8, true, "0 null null", "F 0"},
    };
    for (const auto& c : cases) {
        const int64_t b = placed({.size = 5, .price = c.inPlayLapse ? 3.0 : 900.0});
        const int64_t tradeId = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", b).value();
        const int64_t w = bet({.size = 6, .price = 900, .trade = tradeId, .status = ""});
        db->execute("UPDATE tbl_Bets SET ID_Scommessa_torun = ? WHERE ID = ?", w, b);
        resetInputs();
        db->execute(
            "UPDATE tbl_Trades SET Status = 'O' WHERE ID = (SELECT ID_Trade FROM tbl_Bets WHERE ID = ?)", b);
        db->execute(
            "UPDATE tbl_Bets SET RequiredSize = ?, Status = 'U', Size = 0, FirstTimeInPlay = ? WHERE ID = ?",
            c.asked, c.inPlayLapse ? 1 : 0, b);
        if (!c.inPlayLapse) {
            ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 1000));  // reaches the back at 900
        }
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + betText("BF_Bet_ID", b) + "\"")), "1 OK") << c.what;
        EXPECT_EQ(betText("Status || ' ' || Size", b), "M 5.0") << c.what;
        EXPECT_EQ(inputs(), c.inputs) << c.what;
        EXPECT_EQ(tradeStatus(b), c.trade) << c.what;
        EXPECT_EQ(betText("Status || ' ' || Deleted", w), "C 1") << c.what;  // never sent after a full match
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 3.0));
    }
}

TEST_F(ChangeOrdersTest, APartMatchWhenTheMarketTurnedInPlayLapsesOrPersistsTheRest) {
    struct Case {
        const char* persistence;
        const char* after;
    } cases[] = {{"LAPSE", "M 2.0 2.0 0"}, {"PERSIST", "P 2.0 5.0 0"}};
    for (const auto& c : cases) {
        // 2.00 matched on the exchange of a bet that asked for 5.00.
        const int64_t b = placed({.size = 2, .price = 3, .persistence = c.persistence});
        db->execute("UPDATE tbl_Bets SET RequiredSize = 5, Status = 'P', FirstTimeInPlay = 1 WHERE ID = ?",
                    b);
        run("listCurrentOrders", "\"" + betText("BF_Bet_ID", b) + "\"");
        EXPECT_EQ(betText("Status || ' ' || Size || ' ' || RequiredSize || ' ' || FirstTimeInPlay", b),
                  c.after)
            << c.persistence;
    }
}

TEST_F(ChangeOrdersTest, ABetNotReportedAfterAStatusChangeLapsesOnlyInAMarketSeenOpenRecently) {
    struct Case {
        int secondsAgo;
        const char* status;
    } cases[] = {{5, "L 1"}, {30, "U 0"}};
    for (const auto& c : cases) {
        const int64_t b = bet({.size = 5, .price = 900, .status = "U"});
        db->execute("UPDATE tbl_Bets SET BF_Bet_ID = 777000 + ID, MarketStatusChange = 1 WHERE ID = ?", b);
        db->execute(
            "UPDATE tbl_Races SET last_active_datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now', ?) WHERE ID = "
            "1",
            "-" + std::to_string(c.secondsAgo) + " seconds");
        run("listCurrentOrders", "\"" + betText("BF_Bet_ID", b) + "\"");
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), c.status) << c.secondsAgo;
    }
}

TEST_F(ChangeOrdersTest, TheClearedChainWalksToCancelledAndStops) {
    const int64_t b = placed({.size = 5, .price = 900});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    for (const char* next : {"LAPSED", "VOIDED", "CANCELLED"}) {
        const int64_t job = runQueued("listClearedOrders");
        EXPECT_EQ(text("SELECT parameters3 FROM tbl_SysRetrieve2 WHERE ID = ?", job), next);
    }
    EXPECT_EQ(openJobs("listClearedOrders"), 0);
    EXPECT_TRUE(has(tradeNote(b), "Process listClearedOrders for status CANCELLED\r"));
}

TEST_F(ChangeOrdersTest, AnErrorCodeStopsTheChain) {
    const int64_t b = placed({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "listClearedOrders", .errorCode = "TOO_MANY_REQUESTS"});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "0 TOO_MANY_REQUESTS");
    EXPECT_EQ(openJobs("listClearedOrders"), 0);
    EXPECT_TRUE(has(tradeNote(b), "Process listClearedOrders errorCode: TOO_MANY_REQUESTS\r"));
}

// The clock asks for the settled result of a bet of a closed market 5 s after the last ask at the
// soonest. Once the exchange has failed to report it, less often the longer the market has been
// closed, so that a bet the exchange never reports is not asked about every few seconds for ever;
// a bet of a market that closed while the program was away is asked for at once.
TEST_F(ChangeOrdersTest, ABetOfAClosedMarketIsAskedForLessOftenAsItAgesOnceTheExchangeMissedIt) {
    using std::chrono::seconds;
    namespace cdb = tarvolen::core::db;
    struct Case {
        std::optional<int> closedFor;  // seconds since the market was last seen open; none: never seen
        int placedAgo;                 // seconds since the bet was written
        std::optional<int> askedAgo;   // seconds since the last ask; none: never asked
        bool missed;                   // the exchange already failed to report it
        bool due;
    };
    const Case cases[] = {
        {30, 600, 6, true, true},                     // just closed: every 5 s
        {30, 600, 3, false, false},                   //
        {1200, 1800, 100, true, false},               // closed 20 minutes: every 2 minutes
        {1200, 1800, 130, true, true},                //
        {1200, 1800, 100, false, true},               // not missed yet: at once
        {259200, 260000, 1800, true, false},          // closed 3 days: every hour
        {259200, 260000, 3700, true, true},           //
        {259200, 260000, std::nullopt, false, true},  // never asked
        {259200, 260000, 30, false, true},            // asked by the start-up's poll of open bets
        {std::nullopt, 7200, 300, true, false},       // never seen open: aged from the bet, every 12 minutes
        {std::nullopt, 7200, 800, true, true},        //
    };
    const auto utc = cdb::nowUtc(clock), local = cdb::nowLocal(clock);
    std::vector<int64_t> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int64_t race = 100 + int64_t(i);
        std::optional<std::string> lastActive, lastGet;
        if (c.closedFor) lastActive = cdb::formatDateTime(utc - seconds(*c.closedFor));
        if (c.askedAgo) lastGet = cdb::formatDateTime(local - seconds(*c.askedAgo));
        db->execute("INSERT INTO tbl_Races (ID, MarketStatus, last_active_datestamp) VALUES (?, 'CLOSED', ?)",
                    race, lastActive);
        const int64_t b = bet({.size = 5, .price = 3});
        db->execute(
            "UPDATE tbl_Bets SET ID_Race = ?, BF_Bet_ID = ?, Status = 'U', Data = ?, LastGet = ? "
            "WHERE ID = ?",
            race, 5000 + b, cdb::formatDateTime(local - seconds(c.placedAgo)), lastGet, b);
        if (c.missed) tarvolen::core::processor::orders::NoteNotReported(*db, b, clock.now());
        if (c.due) expected.push_back(b);
    }
    auto due = tarvolen::core::processor::orders::ClearedChecksDue(*db, clock, 100);
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, expected);
}

// The chain that ends without the bet marks it missed; a cleared answer that reports it clears that.
TEST_F(ChangeOrdersTest, TheClearedChainThatEndsUnreportedMarksTheBetMissed) {
    namespace orders = tarvolen::core::processor::orders;
    const int64_t b = placed({.size = 5, .price = 3});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    EXPECT_FALSE(orders::NotReported(*db, b));
    while (openJobs("listClearedOrders") > 0) runQueued("listClearedOrders");
    EXPECT_TRUE(orders::NotReported(*db, b));
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    EXPECT_FALSE(orders::NotReported(*db, b));
    EXPECT_EQ(betText("Status", b), "S");
}

TEST_F(ChangeOrdersTest, ASettledBetIsStoredWithItsProfitAndClosesItsTrade) {
    const int64_t b = placed({.size = 5, .price = 3});
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || Size", b), "S 0 5.0");
    EXPECT_NEAR(betNum("ProfitLoss", b), 10.0, 0.01);
    EXPECT_EQ(tradeStatus(b), "F 0");
    EXPECT_TRUE(has(tradeNote(b), "Process listClearedOrders confirmed_status=S\r"));
}

TEST_F(ChangeOrdersTest, ARecheckOfAnArchivedBetWritesOnlyTheArchivedTradesNote) {
    const int64_t b = placed({.size = 5, .price = 3});
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    const int64_t t = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", b).value();
    db->execute("INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID = ?", t);
    db->execute("INSERT INTO tbl_Bets_old SELECT * FROM tbl_Bets WHERE ID = ?", b);
    db->execute("DELETE FROM tbl_Bets WHERE ID = ?", b);
    db->execute("DELETE FROM tbl_Trades WHERE ID = ?", t);
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b))), "1 OK");
    EXPECT_TRUE(has(text("SELECT note FROM tbl_Trades_old WHERE ID = ?", t), "confirmed_status=S\r"));
    EXPECT_EQ(text("SELECT Status FROM tbl_Bets_old WHERE ID = ?", b), "M");
}

TEST_F(ChangeOrdersTest, AVoidedBetBecomesCancelledWithProfitZero) {
    const int64_t b = placed({.size = 5, .price = 3});
    ASSERT_TRUE(sim->removeRunner(marketId, sel1, 10));
    ASSERT_TRUE(sim->settleMarket(marketId, {sel2}));
    run("listClearedOrders", std::to_string(b));
    for (int i = 0; i < 3 && openJobs("listClearedOrders") > 0; ++i) runQueued("listClearedOrders");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss", b), "C 1 0.0");
    EXPECT_TRUE(has(tradeNote(b), "confirmed_status=V\r")) << tradeNote(b);
}

}  // namespace
