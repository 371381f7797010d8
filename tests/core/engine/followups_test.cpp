/*
 * Exercises what an evaluation does for trades already open: follow-up and hedge steps, deletions,
 * manual hedges, the hourly transaction limit and bet updates. FollowUps sets manual_trigger on
 * the strategy so no new entries open, then inserts trades and bets straight into tbl_Trades and
 * tbl_Bets so each test starts from a known position. Tests run evaluate(), move the fixture clock
 * and check the cancelOrders and replaceOrders jobs in tbl_SysRetrieve2, the bets written and the
 * trade notes. Updates builds on it with a step that updates its bet at most every 30 seconds.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine_fixture.h"
#include "support/hour_count.h"

namespace tarvolen::test {
namespace {

// Until the expression library is linked in, stand-ins for the two bet
// functions the compiled delete conditions call (left alone once they exist).
void ensureBetFunctions(core::db::Connection& db) {
    // Each probe calls one function; an exception is taken to mean the function is not defined on
    // this connection yet.
    for (const char* probe :
         {"SELECT fn_BetProperty(0, 1, 'status')", "SELECT fn_BetDateTime(0, 1, 'place')"}) {
        try {
            db.queryText(probe);
        } catch (const std::exception&) {
            // Cuts the name between "SELECT " (7 characters) and the opening parenthesis, e.g.
            // "fn_BetProperty".
            const std::string name = std::string(probe).substr(7, std::string(probe).find('(') - 7);
            sqlite3_create_function_v2(
                db.handle(), name.c_str(), 3, SQLITE_UTF8, nullptr,
                [](sqlite3_context* c, int, sqlite3_value**) { sqlite3_result_null(c); }, nullptr, nullptr,
                nullptr);
        }
    }
}

class FollowUps : public EngineTest {
  protected:
    // A strategy of two steps: step 1 opens (entries switched off here), step 2 follows.
    int64_t twoSteps(const std::string& step2Bid = "h") {
        // Step 2 gets the bid, order, size, condition and persistence it needs to place on its
        // own.
        Doc d = base();
        d.set("total_bets", "2")
            .set("bid_type", "BACK", 2)
            .set("order_type", "Limit", 2)
            .set("bet_size", "2", 2);
        d.set("place_condition", "1 = 1", 2).set("persistence", "lapse", 2);
        const int64_t s = strategy(d);
        // Step 2 bids at a fixed price taken from the fixture's price.
        setStep(s, 2, "bidtype = '" + step2Bid + "', place_price = '1', price_criteria = 'Fixed price'");
        // Step 1 has no price, so it places nothing itself.
        setStep(s, 1, "place_price = ''");
        db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);  // no new entries
        return s;
    }
    // The note starts empty so tests can compare the whole note text.
    int64_t trade(int64_t s, int64_t horse = 1, const char* status = "O") {
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, note) VALUES (1, ?, ?, ?, '')",
            horse, s, status);
        return db->lastInsertRowId();
    }
    // The bet takes its horse from the trade it belongs to; market, selection and SkipThrottle 0
    // are fixed so the engine may act on it.
    int64_t bet(int64_t trade, int64_t s, int nbet, const char* status, const char* bid = "b",
                double size = 2, double price = 3.0) {
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, RequiredPrice, Status, BidType, noTrig, ID_Strategy, SkipThrottle, Size) VALUES "
            "(1, "
            "'1.234', (SELECT ID_Horse FROM tbl_Trades WHERE ID = ?1), 11, ?1, ?2, 'LIMIT', ?3, ?4, ?5, ?6, "
            "1, ?7, "
            "0, 0)",
            trade, nbet, size, price, std::string(status), std::string(bid), s);
        return db->lastInsertRowId();
    }
    // Counts jobs of one process whose parameter is the bet id as text.
    int64_t jobs(const char* process, int64_t betId) {
        return count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = '" + std::string(process) +
                         "' AND parameters = CAST(? AS TEXT)",
                     betId);
    }
};

TEST_F(FollowUps, HedgeStepWaitsForThePendingBetsCancelThenPlaces) {
    const int64_t s = twoSteps("h");
    const int64_t t = trade(s);
    const int64_t b1 = bet(t, s, 1, "U");
    // A stake of -3 asks the hedge for a lay of 3.
    stake = -3;  // the hedge stake: lay 3
    evaluate();
    // The hedge waits while step 1's unmatched bet is still live.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 2"), 0);
    // HedgeRequest 2 marks the trade as waiting for its pending bets to be cancelled.
    EXPECT_EQ(count("SELECT HedgeRequest FROM tbl_Trades WHERE ID = ?", t), 2);
    // The pending bet is marked SkipThrottle 1 while its cancel job is queued.
    EXPECT_EQ(count("SELECT SkipThrottle FROM tbl_Bets WHERE ID = ?", b1), 1);
    EXPECT_EQ(jobs("cancelOrders", b1), 1);
    EXPECT_EQ(text("SELECT note FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"),
              "delete bet due hedge in progress ");
    EXPECT_EQ(
        text("SELECT note FROM tbl_Trades WHERE ID = ?", t),
        "14:55:00:000 2 Throttl PlaceBet(2) hedge request pending_bets_to_delete_count=1\r14:55:00:000 2 "
        "Throttl PlaceBet cancelling pending bet ID:" +
            std::to_string(b1) + "\r");
    // A second evaluation within 5 seconds queues no second cancel.
    evaluate();
    EXPECT_EQ(jobs("cancelOrders", b1), 1);
    // Cancelled: the next evaluation places the hedge step.
    db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1 WHERE ID = ?", b1);
    clock.advance(std::chrono::seconds(1));
    evaluate();
    // Placed on the lay side at size 3 once no bet is pending; the request flag is cleared.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 2 AND BidType = 'l' AND RequiredSize = 3"),
              1);
    EXPECT_EQ(count("SELECT HedgeRequest FROM tbl_Trades WHERE ID = ?", t), 0);
    EXPECT_NE(text("SELECT note FROM tbl_Trades WHERE ID = ?", t).find(" Throttl PlaceBet BFMrktID=1.234 "),
              std::string::npos);
    EXPECT_EQ(calcReturnsCalls, 0);  // a follow-up recalculates nothing
}

TEST_F(FollowUps, StepPlacesOncePerEvaluationAndNotWhileAManualHedgeIsAsked) {
    const int64_t s = twoSteps("b");
    const int64_t t = trade(s);
    db->execute("UPDATE tbl_Trades SET HedgeRequest = 1 WHERE ID = ?", t);
    evaluate();
    // HedgeRequest = 1 holds the follow-up step back.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets"), 0);
    db->execute("UPDATE tbl_Trades SET HedgeRequest = 0 WHERE ID = ?", t);
    evaluate();  // the condition always holds: still one bet for the step in this evaluation
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 2 AND ID_Trade = ?", t), 1);
    // The bet the step placed is marked SkipThrottle 1.
    EXPECT_EQ(count("SELECT SkipThrottle FROM tbl_Bets"), 1);
}

TEST_F(FollowUps, DeletionQueuesOneCancelAndNoSecondWithinFiveSeconds) {
    ensureBetFunctions(*db);
    Doc d = base();
    d.set("delete_condition", "1 = 1", 1);
    const int64_t s = strategy(d);
    db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);
    const int64_t t = trade(s);
    const int64_t b = bet(t, s, 1, "U");
    evaluate();
    EXPECT_EQ(jobs("cancelOrders", b), 1);
    // The cancel job carries the note, three attempts and priority 1.
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND note = 'delete by "
              "Throttle ' AND MaxAttempts = 3 AND priority = 1"),
        1);
    // The note logs the deletion with the bet id at step 1.
    EXPECT_EQ(text("SELECT note FROM tbl_Trades WHERE ID = ?", t),
              "14:55:00:000 1 Throttl DeleteBet betid=" + std::to_string(b) + "\r");
    db->execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", b);  // the job answered, bet still there
    // Four seconds after the first cancel is still within five, so nothing new is queued.
    clock.advance(std::chrono::seconds(4));
    evaluate();
    EXPECT_EQ(jobs("cancelOrders", b), 1);
    // Six seconds after the first cancel, a second one is queued.
    clock.advance(std::chrono::seconds(2));
    evaluate();
    EXPECT_EQ(jobs("cancelOrders", b), 2);
    // An inactive strategy deletes nothing.
    db->execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", b);
    db->execute("UPDATE tbl_Strategies SET Active = 0 WHERE ID = ?", s);
    clock.advance(std::chrono::seconds(6));
    evaluate();
    EXPECT_EQ(jobs("cancelOrders", b), 2);
}

TEST_F(FollowUps, ManualHedgePlacesStep99OnceAfterCancellingPendingBets) {
    const int64_t s = strategy(base());
    db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);
    const int64_t t = trade(s);
    const int64_t pending = bet(t, s, 1, "U");
    db->execute(
        "UPDATE tbl_Trades SET HedgeRequest = 1, HedgeProcessed = 1, Hedge_Price = 2.01, Hedge_Size = -12.5, "
        "Hedge_Persistence = 'persist' WHERE ID = ?",
        t);
    evaluate();
    EXPECT_EQ(jobs("cancelOrders", pending), 1);
    // The manual hedge first cancels the pending bet with its own note and places nothing yet.
    EXPECT_EQ(text("SELECT note FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"),
              "deleted due * edge bet in progress x ");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 99"), 0);
    // Ten seconds later is still within 20, so the cancel is not queued again.
    clock.advance(std::chrono::seconds(10));
    evaluate();  // within 20 s: no second cancel
    EXPECT_EQ(jobs("cancelOrders", pending), 1);
    db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1 WHERE ID = ?", pending);
    // The note is cleared so the hedge's line below is the whole note.
    db->exec("UPDATE tbl_Trades SET note = ''");
    evaluate();
    auto b = db->prepare(
        "SELECT BidType, RequiredSize, OriginalSize, RequiredPrice, OriginalPrice, OrderType, Status, "
        "Persistence, "
        "CheckMode, SkipThrottle, noTrig FROM tbl_Bets WHERE nBet = 99");
    ASSERT_TRUE(b.step());
    // The negative size gives an upper-case L bid of 12.5; 2.01 becomes 2.02 for both required and
    // original price.
    EXPECT_EQ(b.getText(0), "L");
    EXPECT_DOUBLE_EQ(b.getDouble(1), 12.5);
    EXPECT_DOUBLE_EQ(b.getDouble(2), 12.5);
    EXPECT_DOUBLE_EQ(b.getDouble(3), 2.02);
    EXPECT_DOUBLE_EQ(b.getDouble(4), 2.02);
    EXPECT_EQ(b.getText(5), "LIMIT");
    EXPECT_EQ(b.getText(6), "N");
    EXPECT_EQ(b.getText(7), "persist");
    EXPECT_EQ(b.getInt(8), 1);
    EXPECT_EQ(b.getInt(9), 0);
    EXPECT_EQ(b.getInt(10), 0);
    EXPECT_FALSE(b.step());
    // Logged as step 99 at the clock time, 14:55:10, with the rounded price and the signed size.
    EXPECT_EQ(text("SELECT note FROM tbl_Trades WHERE ID = ?", t),
              "14:55:10:000 99 Throttle ManualHedge id_trade=" + std::to_string(t) +
                  " bidtype=L @hedge_price=2.02 @hedge_size=-12.50\r");
    // The hedge request and its values are cleared, and the persistence moves onto the lay side of
    // the trade.
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Trades WHERE HedgeRequest = 0 AND Hedge_Price IS NULL AND Hedge_Size "
              "IS NULL AND Hedge_Persistence IS NULL AND Persistence_lay = 'persist' AND Persistence_Back IS "
              "NULL"),
        1);
    // A further evaluation places no second step-99 bet.
    evaluate();  // served once
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 99"), 1);
}

TEST_F(FollowUps, AtTheHourlyLimitOnlyDeletionsRunUnlessOpenTradesAreExcluded) {
    ensureBetFunctions(*db);
    Doc d = base();
    d.set("total_bets", "2").set("bid_type", "BACK", 2).set("order_type", "Limit", 2).set("bet_size", "2", 2);
    d.set("place_condition", "1 = 1", 2).set("persistence", "lapse", 2).set("delete_condition", "1 = 1", 1);
    const int64_t s = strategy(d);
    setStep(s, 2, "place_price = '1'");
    db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);  // no new entries
    const int64_t t = trade(s);
    const int64_t b = bet(t, s, 1, "U");
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 10 WHERE Codice = 'max_transactions_hour'");
    // Ten transactions counted against a limit of ten puts the strategy at the limit.
    SetHourCounted(*db, clock, 10);
    evaluate();
    // At the limit the deletion still queues its cancel, while step 2 places nothing.
    EXPECT_EQ(jobs("cancelOrders", b), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 2"), 0);
    // Excluding open trades from the limit lets step 2 place on the open trade.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'exclude_open_trades'");
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE nBet = 2"), 1);
}

class Updates : public FollowUps {
  protected:
    int64_t s = 0, t = 0, b = 0;
    // Step 1 updates every 30 seconds; its bet's LastUpdate at 14:50 is five minutes before the
    // 14:55 clock, so the first evaluation is not held by the interval.
    void make(const char* bid, const char* betSide = "b") {
        Doc d = base();
        d.set("update_option", "y", 1).set("update_condition", "1 = 1", 1).set("update_interval", "30", 1);
        s = strategy(d);
        setStep(s, 1, std::string("update_option = 'y', bidtype = '") + bid + "'");
        db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);
        t = trade(s);
        b = bet(t, s, 1, "U", betSide, 2, 3.0);
        db->execute("UPDATE tbl_Bets SET LastUpdate = '2030-01-01 14:50:00.000' WHERE ID = ?", b);
    }
};

TEST_F(Updates, ReplacementRespectsIntervalAndSkipsUnchangedBets) {
    make("b");
    price = 3.0;
    stake = 2;
    evaluate();
    // Stake 2 at 3.0 equals the bet's 2 at 3.0, so no change is asked.
    EXPECT_EQ(jobs("replaceOrders", b), 0);  // same stake, same price
    price = 3.07;                            // rounded up to 3.10
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b), 1);
    // The new size and price are stored on the bet, which is marked SkipThrottle 1 with LastUpdate
    // set to now.
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Bets WHERE UpdatePrice = 3.1 AND UpdateSize = 2 AND SkipThrottle = "
              "1 AND LastUpdate = '2030-01-01 14:55:00.000'"),
        1);
    EXPECT_EQ(text("SELECT note FROM tbl_Trades WHERE ID = ?", t),
              "14:55:00:000 1 Throttl UpdateBet Update Request UpdateSize=2.00 UpdatePrice=3.10\r");
    // The stake function is told to leave this bet out of what the trade already holds.
    EXPECT_EQ(lastStake.excludeBetId, b);
    // Reset as if the replace was answered.
    db->execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", b);
    price = 3.3;
    // 29 seconds after the update at 14:55 is inside the 30-second interval, so nothing is asked.
    clock.advance(std::chrono::seconds(29));
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b), 1);
    // At 30 seconds a second replace is queued.
    clock.advance(std::chrono::seconds(1));
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b), 2);
}

TEST_F(Updates, EmptyPriceDoesNothingAndAChangedHedgeSideCancels) {
    make("*", "b");
    // No price asks neither a replace nor a cancel.
    price = std::nullopt;
    stake = 4;
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b) + jobs("cancelOrders", b), 0);
    // A zero price is treated the same as no price.
    price = 0;
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b) + jobs("cancelOrders", b), 0);
    price = 3.5;
    stake = -4;  // the position now wants a lay: the back bet is cancelled, never enlarged
    evaluate();
    EXPECT_EQ(jobs("replaceOrders", b), 0);
    EXPECT_EQ(jobs("cancelOrders", b), 1);
    // The bet is marked SkipThrottle 1 while its cancel is queued.
    EXPECT_EQ(count("SELECT SkipThrottle FROM tbl_Bets WHERE ID = ?", b), 1);
}

// Two live bets of one step of 1.00 each, the step's stake 3.00: the second bet, whose change is on
// its way, counts at the size asked of it (the waiting bet's while one waits for its cancel) as long
// as a move or cancel of it is open, so the first is asked only for what that leaves; a change long
// done counts no more.
TEST_F(Updates, AnotherBetOfTheStepCountsAtItsAskedSizeWhileItsChangeIsOnItsWay) {
    // The second bet's state, {id} its id.
    const char* waiting =
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "BidType, ID_Strategy, Status, RequiredSize, RequiredPrice, noTrig) SELECT ID_Race, MarketID, "
        "ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, BidType, ID_Strategy, '', 2, 3, 1 FROM "
        "tbl_Bets WHERE ID = {id};"
        "UPDATE tbl_Bets SET ID_Scommessa_torun = last_insert_rowid() WHERE ID = {id};";
    // Each case gives a state for the second bet and the UpdateSize expected on the first; 0 means
    // no replace is expected.
    struct Case {
        const char* name;
        std::string state;
        double asked;  // the first bet's UpdateSize asked; 0: none asked
    } cases[] = {
        {"its move asked, not yet run",
         "UPDATE tbl_Bets SET UpdateSize = 2, UpdatePrice = 3, SkipThrottle = 1 WHERE ID = {id};"
         "INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('replaceOrders', '{id}');",
         0},
        {"its stake change waiting for its cancel",
         std::string(waiting) +
             "UPDATE tbl_Bets SET UpdateSize = 2, UpdatePrice = 3 WHERE ID = {id};"
             "INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('cancelOrders', '{id}');",
         0},
        // Its new move gives way to the cancel: the waiting bet is what its change holds.
        {"its stake change waiting for its cancel, asked again since",
         std::string(waiting) +
             "UPDATE tbl_Bets SET UpdateSize = 1, UpdatePrice = 3, SkipThrottle = 1 WHERE ID = {id};"
             "INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('cancelOrders', '{id}'), "
             "('replaceOrders', '{id}');",
         0},
        {"its rest being cancelled down to the 0.50 it matched",
         "UPDATE tbl_Bets SET Status = 'P', Size = 0.5, UpdateSize = 0.5, UpdatePrice = 3, SkipThrottle = 1 "
         "WHERE ID = {id};"
         "INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('cancelOrders', '{id}');",
         2.5},
        {"its move done long ago, its UpdateSize left",
         "UPDATE tbl_Bets SET UpdateSize = 2, UpdatePrice = 3 WHERE ID = {id};"
         "INSERT INTO tbl_SysRetrieve2 (process, parameters, completed, result) "
         "VALUES ('replaceOrders', '{id}', 1, 1);",
         2},
    };
    // Stake 3 at price 3.0: the first bet is asked for 3 less what the second counts for, and a
    // replace is expected only when that differs from its own 1.00.
    make("b");
    price = 3.0;
    stake = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db->execute("UPDATE tbl_Trades SET Status = 'C' WHERE ID = ?", t);  // the last case's, left alone
        t = trade(s);
        // Both bets are unmatched 1.00 backs of step 1 at 3.0.
        const int64_t first = bet(t, s, 1, "U", "b", 1, 3.0);
        const int64_t second = bet(t, s, 1, "U", "b", 1, 3.0);
        db->execute("UPDATE tbl_Bets SET LastUpdate = '2030-01-01 14:50:00.000' WHERE ID_Trade = ?", t);
        std::string state = c.state;
        // Puts the second bet's id wherever the state says {id}.
        for (size_t at; (at = state.find("{id}")) != std::string::npos;)
            state.replace(at, 4, std::to_string(second));
        db->exec(state);
        evaluate();
        // Cases 1 to 3: the second counts at 2, leaving 1 for the first, its current size, so no
        // replace. Case 4: it counts at the 0.50 matched, so 2.5 is asked. Case 5: the finished
        // change counts no more, the second counts at 1, so 2 is asked.
        EXPECT_EQ(jobs("replaceOrders", first), c.asked > 0 ? 1 : 0);
        if (c.asked > 0) {
            EXPECT_DOUBLE_EQ(
                db->queryDouble("SELECT UpdateSize FROM tbl_Bets WHERE ID = ?", first).value_or(-1), c.asked);
        }
    }
}

}  // namespace
}  // namespace tarvolen::test
