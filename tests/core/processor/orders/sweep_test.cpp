// The sweep of the account's current orders: ours that no bet holds are adopted,
// the others reported once and left alone; undecided bets whose look-ups were lost
// are decided.

#include <map>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OrdersSweep : public LoggedOrdersTest {
  protected:
    std::string sweep() { return result(run("listCurrentOrders", "", "", "sweep")); }
    template <class... A>
    std::string query(const std::string& sql, const A&... args) {
        return db->queryText(sql, args...).value_or("<null>");
    }

    // A bet given up whose order the exchange places 131 s late after all, and the bet placed in its
    // stead; the exchange's clock is then past the late placement, so both orders stand.
    void lateOrderBesideItsReplacement(int64_t& given, int64_t& replacement) {
        given = bet({.size = 5, .price = 900});
        sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 131000});
        run("placeOrders", std::to_string(given));
        runLookUps(given);
        ASSERT_EQ(betText("Status || ' ' || Deleted", given), "C 1");
        replacement = bet({.size = 5, .price = 900});
        run("placeOrders", std::to_string(replacement));
        sim->advanceClock(132000);
    }
};

TEST_F(OrdersSweep, AdoptsOurOrdersDecidesLostPlacementsAndReportsTheRestOnce) {
    // Placed and held: untouched.
    const int64_t held = bet({.size = 5, .price = 900});
    run("placeOrders", std::to_string(held));
    // Given up (the exchange showed nothing), then placed late after all.
    const int64_t late = bet({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>"});
    run("placeOrders", std::to_string(late));
    runLookUps(late);
    ASSERT_EQ(betText("Status || ' ' || Deleted", late), "C 1");
    const std::string lateId = sim->placeOrder(marketId, sel1, "BACK", 5, 900, ref(late));
    // Undecided, its look-ups lost: one the exchange holds, one it does not hold, sent 10 s ago
    // (on the other runner: a later bet on the late one's runner would have taken its place).
    auto claimed = [&](const char* lastGet) {
        const int64_t b = bet({.size = 5, .price = 900, .horse = 2});
        db->execute("UPDATE tbl_Bets SET ReCheckRequired = 2, LastGet = ? WHERE ID = ?",
                    lastGet ? tarvolen::core::JobTimestamp(clock.now() - std::chrono::seconds(10)) : "", b);
        if (!lastGet) db->execute("UPDATE tbl_Bets SET LastGet = NULL WHERE ID = ?", b);
        return b;
    };
    const int64_t lost = claimed("sent");
    const std::string lostId = sim->placeOrder(marketId, sel2, "BACK", 2, 900, ref(lost));
    const int64_t pending = claimed("sent");
    const int64_t neverSent = claimed(nullptr);
    // A new bet nothing sends any more (its job ended for a lost session long ago).
    const int64_t abandoned = bet({.size = 5, .price = 900, .horse = 2});
    db->execute("UPDATE tbl_Bets SET Data = '2020-01-01 10:00:00.000' WHERE ID = ?", abandoned);
    // Orders that are not ours: another reference, a reference naming a bet of ours with
    // another creation stamp, none at all.
    const std::string foreign[] = {
        sim->placeOrder(marketId, sel1, "BACK", 2, 900, "other-app-17"),
        sim->placeOrder(marketId, sel1, "BACK", 2, 900, "tv" + std::to_string(held) + "-1999"),
        sim->placeOrder(marketId, sel2, "LAY", 2, 1.01, "")};

    EXPECT_EQ(sweep(), "1 OK");
    // Adopted: the late one with its trade restored, the lost one.
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || Deleted || ' ' || PlaceError", late),
              lateId + " U 0 0");
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
             "WHERE b.ID = ?",
             late),
        "O 0");
    EXPECT_TRUE(
        has(tradeNote(late), "Process listCurrentOrders Trade restored: its bet lives on the exchange.\r"));
    EXPECT_EQ(
        query("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE 'Order ' || ? || ' of bet ' || ? || "
              "' %was adopted: nothing took its place; the trade lives again.'",
              int64_t(std::stoll(lateId)), late),
        "1");
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ReCheckRequired", lost), lostId + " U 0");
    EXPECT_EQ(logLines("WARNING: bet "), 2);
    // Undecided: looked up again while the exchange may still place it, else given up.
    EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", pending), "N 2");
    EXPECT_EQ(
        text("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters3 = ? "
             "AND completed = 0",
             pending),
        "1");
    for (int64_t b : {neverSent, abandoned}) {
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", b), "C 1 1") << b;
        EXPECT_TRUE(has(tradeNote(b), "Process placeOrders Deleted due no BF bet_id\r")) << b;
    }
    EXPECT_EQ(logLines("(NO BF BET ID)"), 3);  // the late one too, when it was given up
    // Not ours: reported once in the log and in the messages, left alone.
    for (const std::string& id : foreign) {
        EXPECT_EQ(logLines("WARNING: Order " + id + " "), 1) << id;
        EXPECT_EQ(
            text("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE '%' || ? || '%'", std::stoll(id)),
            "1");
        EXPECT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?", std::stoll(id)), "0");
    }
    EXPECT_EQ(betText("Status", held), "U");

    // A second sweep changes nothing and reports nothing again.
    const auto before =
        db->queryText("SELECT group_concat(ID || Status || ifnull(BF_Bet_ID, '') || Deleted) FROM tbl_Bets");
    EXPECT_EQ(sweep(), "1 OK");
    EXPECT_EQ(
        db->queryText("SELECT group_concat(ID || Status || ifnull(BF_Bet_ID, '') || Deleted) FROM tbl_Bets"),
        before);
    EXPECT_EQ(logLines("WARNING: Order "), 4);
    EXPECT_EQ(text("SELECT count(*) FROM tbl_SysMessages WHERE ID > ?", 0), "4");
}

// The exchange holds a placement past the last look-up: the bet is given up, its trade deleted,
// and the strategy places the runner's bet anew before the first order turns up. The late order
// is cancelled at once, whatever finds it first, and a part of it matched meanwhile stays on its
// bet, so that each runner ends with the one live order the strategy wanted and the money of
// every matched order is counted.
TEST_F(OrdersSweep, ALateOrderNeverStandsBesideTheBetThatTookItsPlace) {
    // One runner's late order finds its replacement unmatched, the other's matches in full before
    // the sweep; both bets at 900, far from the prices on offer.
    int64_t given[2], replacement[2];
    for (int i = 0; i < 2; ++i) {
        given[i] = bet({.size = 5, .price = 900, .horse = i + 1});
        sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 130000});
        run("placeOrders", std::to_string(given[i]));
        runLookUps(given[i]);
        ASSERT_EQ(betText("Status || ' ' || Deleted", given[i]), "C 1");
        ASSERT_EQ(
            text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = "
                 "t.ID WHERE b.ID = ?",
                 given[i]),
            "C 1");
        replacement[i] = bet({.size = 5, .price = 900, .horse = i + 1});
        run("placeOrders", std::to_string(replacement[i]));
        ASSERT_EQ(betText("Status", replacement[i]), "U");
    }
    sim->advanceClock(131000);  // the held placements go in
    ASSERT_TRUE(sim->setRunnerPrice(marketId, sel2, 900));
    ASSERT_EQ(exchangeOrders().size(), 4u);

    const std::string swept = sweep();
    EXPECT_EQ(swept, "1 OK");
    // One live order per runner: the replacement's.
    std::map<int64_t, std::vector<std::string>> live;
    for (const auto& o : exchangeOrders())
        if (o["status"] == "EXECUTABLE") live[o["selectionId"].get<int64_t>()].push_back(o["betId"]);
    EXPECT_EQ(live[sel1], std::vector<std::string>{betText("BF_Bet_ID", replacement[0])});
    EXPECT_TRUE(live[sel2].empty());  // both matched when the price moved
    // Runner 1: nothing had matched; the given-up bet keeps the order's id, cancelled.
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || (BF_Bet_ID IS NOT NULL)", given[0]), "C 1 1");
    // Both carry the mark of a late order cancelled as another bet stood in its place.
    for (int64_t b : given) EXPECT_EQ(betText("PlaceError", b), "2") << b;
    EXPECT_TRUE(has(tradeNote(given[0]), "not adopted, bet " + std::to_string(replacement[0]) +
                                             " of the strategy on the runner came after it. Cancelled on the "
                                             "exchange: size_cancelled=5.00 matched_size=0.00\r"))
        << tradeNote(given[0]);
    // Runner 2: matched in full before the cancel: the bet and its trade count it, the trade closed.
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || Size || ' ' || Price", given[1]), "M 0 5.0 900.0");
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Deleted || ' ' || t.Back_Size FROM tbl_Trades t JOIN tbl_Bets b "
             "ON b.ID_Trade = t.ID WHERE b.ID = ?",
             given[1]),
        "F 0 5.0");
    EXPECT_TRUE(
        has(tradeNote(given[1]), "Trade restored as closed: the matched part of the late order stands."));
    // Logged and shown in the monitor's messages, once each.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            query("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE '% of bet ' || ? || ' %turned up "
                  "after the bet was given up and was cancelled on the exchange: bet ' || ? || ' of the "
                  "strategy on the runner came after it%'",
                  given[i], replacement[i]),
            "1")
            << i;
    }
    EXPECT_EQ(logLines("was cancelled on the exchange"), 2);
    // The next sweep finds nothing to do.
    EXPECT_EQ(sweep(), "1 OK");
    EXPECT_EQ(text("SELECT count(*) FROM tbl_SysMessages WHERE ID > ?", 0), "2");
}

// The bet that took a given-up bet's place is given up in turn, then both orders turn up: the
// first is adopted, the second cancelled as it stood in the first one's place.
TEST_F(OrdersSweep, TwoLateOrdersOfOneRunnerLeaveOne) {
    int64_t given[2];
    for (int64_t& b : given) {
        b = bet({.size = 5, .price = 900});
        sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 200000});
        run("placeOrders", std::to_string(b));
        runLookUps(b);
        ASSERT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
    }
    sim->advanceClock(201000);
    ASSERT_EQ(exchangeOrders().size(), 2u);
    EXPECT_EQ(sweep(), "1 OK");
    int live = 0;
    for (const auto& o : exchangeOrders()) live += o["status"] == "EXECUTABLE" ? 1 : 0;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(betText("Status || ' ' || Deleted", given[0]), "U 0");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || (BF_Bet_ID IS NOT NULL)", given[1]), "C 1 1");
    EXPECT_TRUE(
        has(tradeNote(given[1]), "an earlier bet of the strategy on the runner came back in its place"))
        << tradeNote(given[1]);
}

// The answer of a placement arrives after the look-ups gave the bet up: decided at once, from
// what the runner holds by then.
TEST_F(OrdersSweep, ALateAnswerIsDecidedAtOnce) {
    for (const bool replaced : {false, true}) {
        const int64_t horse = replaced ? 2 : 1;
        const int64_t b = bet({.size = 5, .price = 900, .horse = horse});
        int64_t next = 0;
        orders::SetPlacementProbe([&](orders::PlacementPoint p, int64_t id) {
            if (p != orders::PlacementPoint::AnswerReceived || id != b) return;
            db->execute(
                "UPDATE tbl_Bets SET Status = 'C', Deleted = 1, PlaceError = 1, ReCheckRequired = 0 WHERE ID "
                "= ?",
                b);
            db->execute(
                "UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = (SELECT ID_Trade FROM tbl_Bets "
                "WHERE ID "
                "= ?)",
                b);
            if (replaced) next = bet({.size = 5, .price = 900, .horse = horse});
        });
        run("placeOrders", std::to_string(b));
        orders::SetPlacementProbe({});
        EXPECT_TRUE(has(tradeNote(b), "arrived after the bet was given up\r")) << tradeNote(b);
        int live = 0;
        for (const auto& o : exchangeOrders())
            live += o["status"] == "EXECUTABLE" && o["selectionId"] == (replaced ? sel2 : sel1) ? 1 : 0;
        if (!replaced) {
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || (BF_Bet_ID IS NOT NULL)", b), "U 0 1");
            EXPECT_TRUE(has(tradeNote(b), "Trade restored: its bet lives on the exchange.")) << tradeNote(b);
            EXPECT_EQ(
                text("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE '%of bet ' || ? || ' %adopted%'",
                     b),
                "1");
            EXPECT_EQ(live, 1);
        } else {
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || (BF_Bet_ID IS NOT NULL)", b), "C 1 1");
            EXPECT_TRUE(has(tradeNote(b), "not adopted, bet " + std::to_string(next))) << tradeNote(b);
            EXPECT_EQ(
                text("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE '%of bet ' || ? || ' %cancelled%'",
                     b),
                "1");
            EXPECT_EQ(live, 0);  // the replacement was never sent here
        }
    }
}

// A bet given up and replaced, whose order the exchange places a few seconds later: the look-ups that
// follow the give-up find it and cancel it within seconds, where the sweep would have taken up to a
// minute. The runner ends with its replacement's order alone.
TEST_F(OrdersSweep, ALateOrderIsFoundAndCancelledWithinSecondsOfTheGiveUp) {
    const int64_t given = bet({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 125000});
    run("placeOrders", std::to_string(given));
    ASSERT_EQ(runLookUps(given).back().second, "0 NO BF BET ID");  // at 120 s
    ASSERT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", given), "C 1 1");
    const int64_t replacement = bet({.size = 5, .price = 900});
    run("placeOrders", std::to_string(replacement));
    sim->advanceClock(126000);  // the held placement goes in, 5 s after the give-up

    // The first look-up after the give-up finds the order and cancels it.
    const auto ran = runLookUps(given, 1, true);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_NEAR(ran[0].first, 125, 0.001);
    EXPECT_EQ(ran[0].second, "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", given), "C 1 2");
    std::vector<std::string> live;
    for (const auto& o : exchangeOrders())
        if (o["status"] == "EXECUTABLE") live.push_back(o["betId"]);
    EXPECT_EQ(live, std::vector<std::string>{betText("BF_Bet_ID", replacement)});
    EXPECT_TRUE(runLookUps(given, 20, true).empty());  // nothing more to look for
}

// A look-up after the give-up that cannot read the exchange's answer is tried again within seconds,
// not at the next 15 s point, and again a little later each time it fails: the late order it finds
// is cancelled seconds after the spoilt answer.
TEST_F(OrdersSweep, ASpoiltLateLookUpIsTriedAgainWithinSeconds) {
    const int64_t given = bet({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 125000});
    run("placeOrders", std::to_string(given));
    ASSERT_EQ(runLookUps(given).back().second, "0 NO BF BET ID");  // at 120 s
    const int64_t replacement = bet({.size = 5, .price = 900});
    run("placeOrders", std::to_string(replacement));
    sim->advanceClock(126000);

    sim->injectFailure(
        {.rpcMethod = "listCurrentOrders", .count = 3, .answerBody = "<html>bad gateway</html>"});
    const auto ran = runLookUps(given, 5, true);
    ASSERT_EQ(ran.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ran[i].second, "0 ERROR unreadable answer") << i;
    EXPECT_NEAR(ran[0].first, 125, 0.001);
    EXPECT_NEAR(ran[1].first - ran[0].first, 2, 0.001);  // then backing off: 2, 4, 8 s
    EXPECT_NEAR(ran[2].first - ran[1].first, 4, 0.001);
    EXPECT_NEAR(ran[3].first - ran[2].first, 8, 0.001);
    EXPECT_EQ(ran[3].second, "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", given), "C 1 2");
    std::vector<std::string> live;
    for (const auto& o : exchangeOrders())
        if (o["status"] == "EXECUTABLE") live.push_back(o["betId"]);
    EXPECT_EQ(live, std::vector<std::string>{betText("BF_Bet_ID", replacement)});
    EXPECT_TRUE(runLookUps(given, 20, true).empty());
}

// A late order matches while its cancel is on the way, and its state cannot be read afterwards: nothing
// is written down as known. The next sweep reads it and records the matched order on its bet.
TEST_F(OrdersSweep, ALateOrderMatchedBeforeItsCancelIsRecordedOnlyOnceItsStateIsKnown) {
    int64_t given = 0, replacement = 0;
    ASSERT_NO_FATAL_FAILURE(lateOrderBesideItsReplacement(given, replacement));

    // The cancel is held a second; meanwhile the price reaches 900 and the order matches in full, and
    // the follow-up read of the order is refused.
    sim->injectFailure({.rpcMethod = "cancelOrders", .delayMs = 1000});
    std::thread mover([&] {
        const bool cancelSent = WaitUntil(
            [&] {
                for (const auto& r : sim->requests())
                    if (has(r.body, "SportsAPING/v1.0/cancelOrders")) return true;
                return false;
            },
            kHangGuard, std::chrono::milliseconds(2));
        if (!cancelSent) return;
        sim->setRunnerPrice(marketId, sel1, 900);
        sim->injectFailure({.rpcMethod = "listCurrentOrders", .errorCode = "TOO_MANY_REQUESTS"});
    });
    EXPECT_EQ(sweep(), "1 OK");
    mover.join();
    const std::string id = [&] {
        for (const auto& o : exchangeOrders())
            if (o["betId"] != betText("BF_Bet_ID", replacement)) return o["betId"].get<std::string>();
        return std::string();
    }();
    ASSERT_FALSE(id.empty());
    // The exchange has 5.00 matched at 900; the books say nothing they do not know.
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ifnull(BF_Bet_ID, 'none')", given), "C 1 none");
    EXPECT_EQ(logLines("its state could not be read: nothing recorded"), 1);

    EXPECT_EQ(sweep(), "1 OK");
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || Deleted || ' ' || Size || ' ' || Price", given),
              id + " M 0 5.0 900.0");
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Back_Size FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
             "WHERE b.ID = ?",
             given),
        "F 5.0");
}

TEST_F(OrdersSweep, PagesThroughTheAccountsOrdersAndFailsWithoutDecidingOnAnUnreadablePage) {
    // Two orders of ours given up (one per runner), beyond the first page of a thousand orders.
    for (int i = 0; i < 1000; ++i) sim->placeOrder(marketId, sel1, "LAY", 2, 1.01, "other");
    int64_t given[2];
    for (int64_t& b : given) {
        b = bet({.size = 2, .price = 900, .horse = &b == given ? 1 : 2});
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1, PlaceError = 1 WHERE ID = ?", b);
        ASSERT_FALSE(sim->placeOrder(marketId, sel2, "BACK", 2, 900, ref(b)).empty());
    }
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .truncate = true});
    EXPECT_EQ(sweep(), "0 ERROR unreadable answer");
    EXPECT_EQ(betText("Status", given[0]), "C");
    EXPECT_EQ(sweep(), "1 OK");
    for (int64_t b : given) EXPECT_EQ(betText("Status || ' ' || Deleted", b), "U 0") << b;
    int listings = 0;
    for (const auto& r : sim->requests()) listings += has(r.body, "\"fromRecord\":1000") ? 1 : 0;
    EXPECT_EQ(listings, 1);
}

// A late order matches while its cancel is on the way, and the market is settled before its state is
// read: the current orders no longer list it, the cleared orders have it settled, and its matched
// money is recorded on its bet (the settlement then books the profit).
TEST_F(OrdersSweep, ALateOrderMatchedAndSettledBeforeItsStateIsReadIsRecordedFromTheClearedOrders) {
    int64_t given = 0, replacement = 0;
    ASSERT_NO_FATAL_FAILURE(lateOrderBesideItsReplacement(given, replacement));

    // The exchange holds each answer back for a second (a busy machine's mover still acts in
    // time, the calls' three seconds still run out later).
    sim->injectFailure({.rpcMethod = "cancelOrders", .delayMs = 1000});
    std::thread mover([&] {
        auto count = [&](const char* method) {
            int n = 0;
            for (const auto& r : sim->requests()) n += has(r.body, method) ? 1 : 0;
            return n;
        };
        const auto step = std::chrono::milliseconds(2);
        WaitUntil([&] { return count("SportsAPING/v1.0/cancelOrders") > 0; }, kHangGuard, step);
        sim->setRunnerPrice(marketId, sel1, 900);  // matched before the cancel
        const int listed = count("SportsAPING/v1.0/listCurrentOrders");
        sim->injectFailure({.rpcMethod = "listCurrentOrders", .delayMs = 1000});
        WaitUntil([&] { return count("SportsAPING/v1.0/listCurrentOrders") > listed; }, kHangGuard, step);
        sim->settleMarket(marketId, {sel1});  // while the read of the order is held
    });
    EXPECT_EQ(sweep(), "1 OK");
    mover.join();
    const std::string id = betText("BF_Bet_ID", given);
    ASSERT_NE(id, "<null>");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || Size || ' ' || Price || ' ' || PlaceError", given),
              "M 0 5.0 900.0 2");
    EXPECT_EQ(logLines("nothing recorded"), 0);
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(given))), "1 OK");
    EXPECT_EQ(betText("Status", given), "S");
    EXPECT_NEAR(betNum("ProfitLoss", given), 4495, 0.01);
}

// After a give-up the look-ups come every 15 s for ten minutes: an order the exchange places late at
// any point of them lives beside its replacement for 15 s at most. The last one asks the cleared
// orders too.
TEST_F(OrdersSweep, LateLookUpsComeEveryFifteenSecondsForTenMinutes) {
    const int64_t quiet = bet({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>"});
    run("placeOrders", std::to_string(quiet));
    ASSERT_EQ(runLookUps(quiet).back().second, "0 NO BF BET ID");
    const auto looks = runLookUps(quiet, 100, true);
    ASSERT_EQ(looks.size(), 40u);
    for (size_t i = 1; i < looks.size(); ++i)
        EXPECT_NEAR(looks[i].first - looks[i - 1].first, 15, 0.001) << i;
    int cleared = 0;
    for (const auto& r : sim->requests()) cleared += has(r.body, "listClearedOrders") ? 1 : 0;
    EXPECT_EQ(cleared, 8);  // every cleared status before the give-up, and at the last late look-up

    // Placed 200 s after its give-up: found at the next look-up.
    const int64_t late = bet({.size = 5, .price = 900, .horse = 2});
    sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 320000});
    run("placeOrders", std::to_string(late));
    runLookUps(late);
    ASSERT_EQ(betText("Status || ' ' || Deleted", late), "C 1");
    const auto before = runLookUps(late, 14, true);  // up to 200 s after the give-up
    ASSERT_EQ(before.back().second, "1 SKIP");
    sim->advanceClock(321000);
    const auto found = runLookUps(late, 1, true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, "1 OK");
    EXPECT_NEAR(found[0].first - before.back().first, 15, 0.001);
    EXPECT_EQ(betText("Status || ' ' || Deleted", late), "U 0");  // nothing took its place: adopted
}

}  // namespace
