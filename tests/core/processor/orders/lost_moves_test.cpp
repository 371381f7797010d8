// Every order the exchange holds is held by one bet: a move (replaceOrders) whose answer was lost is
// settled by what the exchange holds, the sweep takes over an order of ours that no bet holds, and
// the state writes of the order jobs never leave a bet deleted but live.

#include <map>
#include <mutex>
#include <set>

#include "core/base/log.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LostMoves : public LoggedOrdersTest {
  protected:
    std::string sweep() { return result(run("listCurrentOrders", "", "", "sweep")); }
    // Moves bet `b` to `price`; with `lost`, the exchange carries the move out and its answer is cut.
    void move(int64_t b, double price, bool lost) {
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = ? WHERE ID = ?", price, b);
        if (lost) sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
        const std::string r = result(run("replaceOrders", std::to_string(b)));
        if (lost) {
            EXPECT_EQ(r, "0 ERROR unreadable answer");
        } else {
            EXPECT_EQ(r, "1 OK");
        }
    }
    // The orders of the account the exchange lists (live ones, and complete ones with a part matched).
    std::map<std::string, nlohmann::json> listed() {
        std::map<std::string, nlohmann::json> out;
        for (const auto& o : exchangeOrders())
            if (!retired.count(o["betId"].get<std::string>())) out[o["betId"].get<std::string>()] = o;
        return out;
    }
    // The books hold what the exchange holds: each listed order is held by exactly one live bet whose
    // matched size and stake are the order's, and every live bet with an open part holds a live order.
    void expectBooksMatchExchange(const std::string& when) {
        SCOPED_TRACE(when);
        const auto orders = listed();
        for (const auto& [id, o] : orders) {
            const int64_t exchangeId = static_cast<int64_t>(std::stoll(id));
            EXPECT_EQ(
                db->queryInt("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?", exchangeId).value_or(-1), 1)
                << "order " << id << " " << o.dump();
            const double matched = o["sizeMatched"].get<double>();
            const double remaining = o["sizeRemaining"].get<double>();
            const std::string want = std::string(remaining > 0 ? (matched > 0 ? "P" : "U") : "M") + " 0 " +
                                     Fixed(matched) + " " + Fixed(matched + remaining);
            EXPECT_EQ(
                text("SELECT Status || ' ' || ifnull(Deleted, 0) || ' ' || printf('%.2f', ifnull(Size, 0)) "
                     "|| ' ' || printf('%.2f', RequiredSize) FROM tbl_Bets WHERE BF_Bet_ID = ?",
                     exchangeId),
                want)
                << "order " << id << " " << o.dump();
            if (remaining > 0) {
                EXPECT_NEAR(num("SELECT RequiredPrice FROM tbl_Bets WHERE BF_Bet_ID = ?", exchangeId),
                            o["priceSize"]["price"].get<double>(), 0.001);
            }
        }
        auto st = db->prepare(
            "SELECT ID, ifnull(BF_Bet_ID, 0), Status FROM tbl_Bets WHERE ifnull(Deleted, 0) = 0 "
            "AND Status IN ('U', 'P') ORDER BY ID");
        while (st.step()) {
            const std::string id = std::to_string(st.getInt64(1));
            EXPECT_TRUE(orders.count(id) && orders.at(id)["status"] == "EXECUTABLE")
                << "bet " << st.getInt64(0) << " " << st.getText(2) << " holds " << id
                << ", which the exchange does not hold live";
        }
    }
    static std::string Fixed(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        return buf;
    }
    int64_t liveBets() {
        return db->queryInt("SELECT count(*) FROM tbl_Bets WHERE ifnull(Deleted, 0) = 0").value_or(-1);
    }
    // A back larger than the layers offer at 3.00: part of it matches at once, the rest rests.
    int64_t partMatched() {
        const int64_t b = placed({.size = 400, .price = 3});
        run("listCurrentOrders", "\"" + betText("BF_Bet_ID", b) + "\"");
        EXPECT_EQ(betText("Status", b), "P") << betText("Size", b);
        return b;
    }
    // Ends every order and bet, for the next case (the matched orders stay listed: set aside).
    void clearAll() {
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        for (const auto& o : exchangeOrders()) retired.insert(o["betId"].get<std::string>());
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1");
        db->execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1");
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 3.0));
    }
    // The newest bet (a split's second bet).
    int64_t newest() { return db->queryInt("SELECT max(ID) FROM tbl_Bets").value_or(0); }

    std::set<std::string> retired;  // orders of earlier cases
};

// A move whose answer was cut after the exchange made it: the old order is cancelled (its matched
// part, if any, stays complete on the exchange) and the rest stands as a new order carrying the
// reference the old one carried. The next ask for the old order takes the new one over as the move's
// answer would have recorded it (a split when part had matched), whatever the old order shows; a
// sweep after it changes nothing.
TEST_F(LostMoves, AMoveWhoseAnswerWasLostIsSettledByWhatTheExchangeHolds) {
    struct Case {
        const char* what;
        bool partMatched;       // part of the old order matched before the move
        bool secondBet;         // the bet moved is a split's second bet
        bool reportedComplete;  // the current orders report the old order complete with nothing matched,
                                // just after a market status change
    } cases[] = {
        {"unmatched", false, false, false},
        {"part matched", true, false, false},
        {"a split's second bet", true, true, false},
        {"unmatched, reported complete after a market status change", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t first = c.partMatched ? partMatched() : placed({.size = 5, .price = 900});
        int64_t moved = first;
        if (c.secondBet) {
            move(first, 800, false);
            moved = newest();
            ASSERT_NE(moved, first);
            ASSERT_EQ(betText("Status", moved), "U");
        }
        const std::string oldId = betText("BF_Bet_ID", moved);
        move(moved, 700, true);
        ASSERT_EQ(betText("BF_Bet_ID || ' ' || ReCheckRequired", moved), oldId + " 1");
        if (c.reportedComplete) {
            db->execute("UPDATE tbl_Bets SET MarketStatusChange = 1 WHERE ID = ?", moved);
            db->execute(
                "UPDATE tbl_Races SET last_active_datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE ID "
                "= 1");
            const std::string answer =
                R"({"jsonrpc":"2.0","result":{"currentOrders":[{"betId":")" + oldId + R"(","marketId":")" +
                marketId + R"(","selectionId":)" + std::to_string(sel1) +
                R"(,"side":"BACK","status":"EXECUTION_COMPLETE","sizeMatched":0.0,"sizeRemaining":0.0,)"
                R"("averagePriceMatched":0.0,"sizeLapsed":0.0,"sizeCancelled":5.0,"customerOrderRef":")" +
                ref(moved) + R"("}],"moreAvailable":false}})";
            sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = answer});
        }
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        expectBooksMatchExchange("after the look-up of the old order");
        EXPECT_NE(betText("BF_Bet_ID", newest()), oldId);
        EXPECT_EQ(sweep(), "1 OK");
        expectBooksMatchExchange("after a sweep");
        EXPECT_EQ(logLines("which holds another exchange id"), 0);
        ASSERT_NO_FATAL_FAILURE(clearAll());
    }
}

// The safety net: an order of ours that no bet holds is taken over by the next sweep, whatever left
// it there: a lost move nobody asked about yet (settled as the move's answer would have recorded it),
// or an order beside the bet's own (held by a bet of its own, split from the bet it names). The log
// says which bet took it; a second sweep finds nothing to do.
TEST_F(LostMoves, TheSweepTakesOverAnOrderNoBetHolds) {
    struct Case {
        const char* what;
        bool partMatched;
        bool beside;  // an order placed beside the bet's own, not a move
    } cases[] = {
        {"a lost move, unmatched", false, false},
        {"a lost move, part matched", true, false},
        {"an order beside the bet's own", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = c.partMatched ? partMatched() : placed({.size = 5, .price = 900});
        std::string orphan;
        if (c.beside) {
            orphan = sim->placeOrder(marketId, sel1, "BACK", 3, 800, ref(b));
        } else {
            move(b, 700, true);
            for (const auto& [id, o] : listed())
                if (o["status"] == "EXECUTABLE") orphan = id;
        }
        ASSERT_FALSE(orphan.empty());
        ASSERT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?",
                       static_cast<int64_t>(std::stoll(orphan))),
                  "0");
        const int before = logLines(" that no bet held was taken over by bet ");

        EXPECT_EQ(sweep(), "1 OK");
        expectBooksMatchExchange("after the sweep");
        const int64_t holder = db->queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ?",
                                            static_cast<int64_t>(std::stoll(orphan)))
                                   .value_or(0);
        EXPECT_NE(holder, 0);
        EXPECT_EQ(logLines(" that no bet held was taken over by bet ") - before, 1);
        EXPECT_EQ(logLines("that no bet held was taken over by bet " + std::to_string(holder) + ","), 1);
        if (c.beside) {
            EXPECT_NE(holder, b);
            EXPECT_EQ(
                betText("Status || ' ' || RequiredSize || ' ' || RequiredPrice || ' ' || ID_Trade", holder),
                "U 3.0 800.0 " + betText("ID_Trade", b));
            EXPECT_TRUE(has(tradeNote(b), "taken over by bet " + std::to_string(holder) +
                                              ", split from bet " + std::to_string(b)))
                << tradeNote(b);
        }
        const auto rows = db->queryText(
            "SELECT group_concat(ID || Status || ifnull(BF_Bet_ID, '') || Deleted) "
            "FROM tbl_Bets");
        EXPECT_EQ(sweep(), "1 OK");
        EXPECT_EQ(db->queryText("SELECT group_concat(ID || Status || ifnull(BF_Bet_ID, '') || Deleted) FROM "
                                "tbl_Bets"),
                  rows);
        ASSERT_NO_FATAL_FAILURE(clearAll());
    }
}

// The cleared record of an ended order lacks its sizeCancelled (the exchange documents every field
// as optional; a proxy may drop one): a lost move is still found by the status and the reference and
// taken over with the new order's own figures, and a lost cancel of an order of which nothing matched
// (no current order, no settled record, no match on the books) still ends its bet.
TEST_F(LostMoves, ACancelledRecordWithoutItsSizeIsSettledByWhatTheExchangeHolds) {
    struct Case {
        const char* what;
        bool cancel;  // a cancel whose answer was lost, else a move
    } cases[] = {{"a lost move", false}, {"a lost cancel", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        if (c.cancel) {
            sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true, .process = true});
            EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "0 ERROR unreadable answer");
            ASSERT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", b), "U 0");
        } else {
            move(b, 700, true);
        }
        sim->injectFailure(
            {.rpcMethod = "listClearedOrders", .omitField = "sizeCancelled", .persistent = true});
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        EXPECT_EQ(sweep(), "1 OK");
        sim->clearFailures();
        expectBooksMatchExchange("after the look-up of the old order and a sweep");
        if (c.cancel) {
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss", b), "C 1 0.0");
            EXPECT_TRUE(has(tradeNote(b), "CANCELLED without its sizeCancelled")) << tradeNote(b);
        } else {
            EXPECT_NE(betText("BF_Bet_ID", b), oldId);
            EXPECT_EQ(betText("Status || ' ' || RequiredPrice", b), "U 700.0");
        }
        ASSERT_NO_FATAL_FAILURE(clearAll());
    }
}

// The net holds even when the bets an order no bet holds names cannot be reconciled (their cleared
// look-up keeps failing): the order waits one sweep, then a bet of its own holds it; once the
// exchange answers again, the old bet ends and no order is held twice.
TEST_F(LostMoves, TheSweepTakesOverAnOrderWhoseBetsCannotBeReconciled) {
    const int64_t b = placed({.size = 5, .price = 900});
    move(b, 700, true);
    std::string orphan;
    for (const auto& [id, o] : listed())
        if (o["status"] == "EXECUTABLE") orphan = id;
    ASSERT_FALSE(orphan.empty());
    const int64_t orphanId = static_cast<int64_t>(std::stoll(orphan));
    sim->injectFailure({.rpcMethod = "listClearedOrders", .httpStatus = 503, .persistent = true});

    EXPECT_EQ(sweep(), "1 OK");
    EXPECT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?", orphanId), "0");
    clock.offset += std::chrono::seconds(31);
    EXPECT_EQ(sweep(), "1 OK");
    const int64_t holder = db->queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ?", orphanId).value_or(0);
    EXPECT_NE(holder, 0);
    EXPECT_NE(holder, b);
    EXPECT_EQ(betText("Status || ' ' || RequiredSize || ' ' || RequiredPrice", holder), "U 5.0 700.0");
    EXPECT_EQ(logLines("its bets' orders could not be reconciled"), 1);
    EXPECT_EQ(logLines("that no bet held was taken over by bet " + std::to_string(holder) + ","), 1);

    sim->clearFailures();
    EXPECT_EQ(result(run("listCurrentOrders", "\"" + betText("BF_Bet_ID", b) + "\"")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
    expectBooksMatchExchange("after the exchange answers again");
}

// A sweep whose listing is older than a move recorded since: the moved bet's old order, still shown
// live there, is cancelled on the exchange now. It is not taken over, and no bet is doubled.
TEST_F(LostMoves, TheSweepLeavesTheOldOrderOfAMovedBetAlone) {
    const int64_t b = placed({.size = 5, .price = 900});
    const std::string oldId = betText("BF_Bet_ID", b);
    nlohmann::json stale;
    stale["jsonrpc"] = "2.0";
    stale["result"] = SimBettingCall(sim, "listCurrentOrders");
    ASSERT_EQ(stale["result"]["currentOrders"].size(), 1u);
    move(b, 800, false);
    ASSERT_NE(betText("BF_Bet_ID", b), oldId);
    // The stale page, then the exchange's own answers.
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = stale.dump()});
    EXPECT_EQ(sweep(), "1 OK");
    EXPECT_EQ(liveBets(), 1);
    EXPECT_EQ(
        text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?", static_cast<int64_t>(std::stoll(oldId))),
        "0");
    expectBooksMatchExchange("after the sweep");
}

// A placement whose answer is stored just as the sweep reaches its order (listed while no bet held
// it): the bet's own answer recorded it, which the log says plainly; no lost move is claimed.
TEST_F(LostMoves, APlacementAnsweredAsTheSweepReachesItsOrderIsNoLostMove) {
    const int64_t b = placed({.size = 5, .price = 900});
    const std::string id = betText("BF_Bet_ID", b);
    // The placement's answer not stored yet when the orders are listed.
    db->execute("UPDATE tbl_Bets SET BF_Bet_ID = NULL, Status = 'N', ReCheckRequired = 2 WHERE ID = ?", b);
    orders::SetSweepProbe([&](const std::string& reached) {
        if (reached == id)
            db->execute("UPDATE tbl_Bets SET BF_Bet_ID = ?, Status = 'U', ReCheckRequired = 0 WHERE ID = ?",
                        static_cast<int64_t>(std::stoll(id)), b);
    });
    const std::string swept = sweep();
    orders::SetSweepProbe({});
    EXPECT_EQ(swept, "1 OK");
    EXPECT_EQ(logLines("the move whose answer was lost recorded"), 0);
    EXPECT_EQ(logLines("Order " + id + " on market " + marketId), 1);
    EXPECT_EQ(
        logLines("is held by bet " + std::to_string(b) + " now: recorded meanwhile by that bet's own answer"),
        1);
    expectBooksMatchExchange("after the sweep");
}

// A cancel recorded between the read of a bet and the write of what the current orders reported
// (here the other writer is a trigger that fires at the job's first write of the bet's state): the
// bet ends cancelled and deleted, never live and deleted.
TEST_F(LostMoves, AnOlderReportNeverWritesOverACancelRecordedMeanwhile) {
    struct Case {
        const char* what;
        bool partMatched;
    } cases[] = {{"reported unmatched", false}, {"reported part matched", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = c.partMatched ? partMatched() : placed({.size = 5, .price = 900});
        db->execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", b);
        db->exec(
            "CREATE TRIGGER other_writer AFTER UPDATE OF ReCheckRequired, Status ON tbl_Bets WHEN OLD.ID = " +
            std::to_string(b) +
            " AND ifnull(OLD.Deleted, 0) = 0 BEGIN UPDATE tbl_Bets SET Status = 'C', Deleted = 1 WHERE ID = "
            "OLD.ID; END");
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + betText("BF_Bet_ID", b) + "\"")), "1 OK");
        db->exec("DROP TRIGGER other_writer");
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
        ASSERT_NO_FATAL_FAILURE(clearAll());
    }
}

}  // namespace

namespace {

// A move the exchange carried out whose answer is lost, in transport or unreadable, when the write of
// what that means fails (the database full or locked, say, here at the look-up's row): nothing of it
// is written, neither the job's mark nor the bet's flag, so that the books never say that a look-up is
// on its way when none is. The job frame then closes the move as failed, with no try left, and that
// closing holds the order and queues its read, as a stop that cuts a move off does: the read finds
// the order the move put in place of its own.
TEST_F(LostMoves, ALostMovesRecordIsWrittenWholeOrNotAtAll) {
    const struct {
        const char* what;
        tarvolen::sim::InjectedFailure lost;
    } cases[] = {
        {"answer unreadable", {.rpcMethod = "replaceOrders", .truncate = true, .process = true}},
        {"answer lost in transport", {.rpcMethod = "replaceOrders", .httpStatus = 500, .process = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        // The handler's look-up cannot be written; the closing's can.
        db->exec(
            "CREATE TEMP TRIGGER no_look_up BEFORE INSERT ON tbl_SysRetrieve2 WHEN NEW.process = "
            "'listCurrentOrders' AND ifnull(NEW.note, '') NOT LIKE 'read of an order whose %' BEGIN SELECT "
            "RAISE(ABORT, 'database or disk is full'); END");
        sim->injectFailure(c.lost);
        const int64_t job = run("replaceOrders", std::to_string(b));
        db->exec("DROP TRIGGER no_look_up");
        EXPECT_EQ(result(job), "0 ERROR");
        EXPECT_EQ(
            text("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                 "ifnull(completed, 0) = 0 AND note LIKE 'read of an order whose replaceOrders job ' || ? "
                 "|| '%'",
                 job),
            "1");
        EXPECT_EQ(openJobs("listCurrentOrders"), 1);
        EXPECT_EQ(text("SELECT ifnull(parameters3, '') FROM tbl_SysRetrieve2 WHERE ID = ?", job), oldId);
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || ReCheckRequired || ' ' || SkipThrottle", b), oldId + " 1 0");

        EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK");
        EXPECT_NE(betText("BF_Bet_ID", b), oldId);
        EXPECT_EQ(betText("Status || ' ' || RequiredPrice || ' ' || ReCheckRequired", b), "U 800.0 0");
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID = ?", b);
    }
}

}  // namespace
