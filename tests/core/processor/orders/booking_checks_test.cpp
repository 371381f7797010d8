// A closed market's booking never waits for ever on the exchange: not on the check of its settled
// orders, nor on a bet whose cleared look-up cannot be decided. The settled orders of a market booked
// lately are looked at again, and an order of ours the settled list showed only after the booking is
// booked late, as is a bet booked without the exchange's result once the list shows its order.

#include "core/exchange/http_bridge.h"
#include "core/service/clock_procedure.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;
using std::chrono::seconds;

namespace {

constexpr const char* kEmptyCleared =
    R"({"jsonrpc":"2.0","result":{"clearedOrders":[],"moreAvailable":false}})";

class BookingChecks : public LoggedOrdersTest {
  protected:
    // One clock tick `after` the last (the booking runs at every one), then the cleared look-ups it
    // queued.
    void tickAfter(seconds after) {
        clock.offset += after;
        tick += 10;
        tarvolen::core::service::sp_main(*db, tick, clock);
        for (int j = 0; j < 10 && runQueued("listClearedOrders") != 0; ++j) {
        }
    }
    bool booked() { return text("SELECT ifnull(Booked, 0) FROM tbl_Races WHERE ID = ?", 1) == "1"; }
    // The asks of the market's settled orders (the booking's check and the later ones).
    int marketChecks() {
        int n = 0;
        for (const auto& r : sim->requests())
            n += r.body.find("listClearedOrders") != std::string::npos &&
                         r.body.find("\"marketIds\"") != std::string::npos
                     ? 1
                     : 0;
        return n;
    }
    // The archived bet holding exchange order `id`: status, deletion and profit.
    std::string archived(const std::string& id) {
        return text(
            "SELECT group_concat(Status || ' ' || ifnull(Deleted, 0) || ' ' || ProfitLoss) FROM tbl_Bets_old "
            "WHERE BF_Bet_ID = ?",
            static_cast<int64_t>(std::stoll(id)));
    }
    // The example strategy's results, over all and on the market.
    std::string figures() {
        return text("SELECT PL || ' ' || TotalPL FROM tbl_Strategies WHERE ID = ?", 5) + " / " +
               text("SELECT profitAndLoss FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = ?",
                    5);
    }
    int64_t messages(const std::string& part) {
        return db->queryInt("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE '%' || ? || '%'", part)
            .value_or(-1);
    }
    // A bet matched in full at 3.00 on the winner, its market settled and closed, the bet's result
    // recorded: the market is ready to book.
    int64_t settledBet() {
        const int64_t b = placed({.size = 5, .price = 3});
        EXPECT_TRUE(sim->settleMarket(marketId, {sel1}));
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        EXPECT_EQ(result(run("listClearedOrders", std::to_string(b), "", "SETTLED")), "1 OK");
        EXPECT_EQ(betText("Status || ' ' || ProfitLoss", b), "S 10.0");
        return b;
    }
    int64_t tick = 0;
};

// The check of the settled orders cannot be made: the exchange refuses it every time, or there is
// no session. The market is booked all the same, within the bound on failed checks (with a warning)
// or at once while logged out, and the calls stay few; once the exchange answers, the check it owes
// is made.
class CheckNotMade : public BookingChecks {
  protected:
    void bookedWithout(bool loggedOut) {
        const int64_t b = settledBet();
        if (loggedOut)
            tarvolen::core::exchange::RegisterSessionToken("");
        else
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = "\"marketIds\"",
                                .errorCode = "TOO_MANY_REQUESTS",
                                .persistent = true});
        const auto start = clock.offset;
        std::optional<seconds> bookedAfter;
        for (int i = 0; i < 120; ++i) {  // ten minutes of the clock
            tickAfter(seconds(5));
            if (!bookedAfter && booked())
                bookedAfter = std::chrono::duration_cast<seconds>(clock.offset - start);
        }
        ASSERT_TRUE(bookedAfter) << "never booked";
        EXPECT_EQ(text("SELECT group_concat(Status || ' ' || ProfitLoss) FROM tbl_Bets_old WHERE ID = ?", b),
                  "S 10.0");
        if (loggedOut) {
            EXPECT_LE(*bookedAfter, seconds(10));
            EXPECT_EQ(marketChecks(), 0);
            tarvolen::core::exchange::RegisterSessionToken(sim.login());
            tickAfter(seconds(5));
            EXPECT_EQ(marketChecks(), 1) << "the check owed is made once the exchange answers";
        } else {
            // Five checks backing off 10, 20, 40 and 80 s.
            EXPECT_GE(*bookedAfter, seconds(150));
            EXPECT_LE(*bookedAfter, seconds(200));
            EXPECT_EQ(logLines("could not be read in 5 tries"), 1);
            EXPECT_EQ(messages("could not be read in 5 tries"), 1);
            // Before the booking the five, after it the check owed and the later one, each bounded.
            EXPECT_LE(marketChecks(), 3 * orders::kBookingCheckTries);
        }
    }
};

TEST_F(CheckNotMade, RefusedEveryTime) {
    bookedWithout(false);
}
TEST_F(CheckNotMade, LoggedOut) {
    bookedWithout(true);
}

// An order of ours settled on the exchange that the settled list shows only after its market was
// booked: an order beside the bet's own carrying its reference, or the late order of a placement given
// up. The later look at the market's settled orders, five minutes after the booking, or at the next
// start, takes it over with the exchange's figures, the market is booked again with it and the
// strategy's results are corrected; the user is told.
class SettledAfterTheBooking : public BookingChecks {
  protected:
    enum class Found { FiveMinutesLater, AtTheNextStart };
    void bookedLate(bool givenUp, Found found) {
        const int64_t b = placed({.size = 5, .price = 3});
        std::string late;
        if (givenUp) {
            const int64_t given = bet({.size = 3, .price = 3});
            sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>"});
            run("placeOrders", std::to_string(given));
            runLookUps(given);
            ASSERT_EQ(betText("Status || ' ' || Deleted", given), "C 1");
            db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
            late = sim->placeOrder(marketId, sel1, "BACK", 3, 3, ref(given));
        } else {
            late = sim->placeOrder(marketId, sel1, "BACK", 3, 3, ref(b));
        }
        ASSERT_FALSE(late.empty());
        ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
        // The market's settled list lags: it shows none of its orders yet.
        sim->injectFailure({.rpcMethod = "listClearedOrders",
                            .bodyContains = "\"marketIds\"",
                            .answerBody = kEmptyCleared,
                            .persistent = true});
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        for (int i = 0; i < 20 && !booked(); ++i) tickAfter(seconds(5));
        ASSERT_TRUE(booked());
        EXPECT_EQ(figures(), "10.0 10.0 / 10.0");
        EXPECT_EQ(archived(late), "<null>");
        sim->clearFailures();  // the list catches up
        if (found == Found::FiveMinutesLater) {
            for (int i = 0; i < 54; ++i) tickAfter(seconds(5));  // four and a half minutes
            EXPECT_EQ(archived(late), "<null>") << "looked at again five minutes after the booking";
            for (int i = 0; i < 12 && archived(late) == "<null>"; ++i) tickAfter(seconds(5));
        } else {
            // The same books opened afresh, as the program's next start opens them (what a run
            // asked is kept for that run and database).
            const std::string copy = (fresh.dir().path() / "next-start.db").string();
            db->execute("VACUUM INTO ?", copy);
            db = tarvolen::core::db::Connection::open(copy);
            tickAfter(seconds(5));
        }
        for (int i = 0; i < 3; ++i) tickAfter(seconds(5));  // the booking after it
        EXPECT_TRUE(booked());
        EXPECT_EQ(archived(late), "S 0 6.0");
        EXPECT_EQ(figures(), "16.0 16.0 / 16.0");
        EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets"), 0);
        EXPECT_GE(logLines("after the booking: booked late"), 1);
        EXPECT_EQ(messages("after the booking: booked late"), 1);
    }
};

TEST_F(SettledAfterTheBooking, AnOrderBesideTheBetsOwn) {
    bookedLate(false, Found::FiveMinutesLater);
}
TEST_F(SettledAfterTheBooking, TheLateOrderOfAPlacementGivenUp) {
    bookedLate(true, Found::FiveMinutesLater);
}
TEST_F(SettledAfterTheBooking, AnOrderFoundAtTheNextStart) {
    bookedLate(false, Found::AtTheNextStart);
}

// A resting bet of a closed market whose cleared look-ups decide nothing: the exchange refuses every
// one, or lists its order under no cleared status. It is asked ever less often, holds its market's
// booking for the bound and no longer, the market is booked with the bet as the books hold it, and the
// user is warned once.
class UndecidedLookUp : public BookingChecks {
  protected:
    void letGo(bool refused) {
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string id = betText("BF_Bet_ID", b);
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
        if (refused)
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = id,
                                .errorCode = "TOO_MANY_REQUESTS",
                                .persistent = true});
        else
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = id,
                                .answerBody = kEmptyCleared,
                                .persistent = true});
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        const auto start = clock.offset;
        std::vector<seconds> asks;  // when the bet's look-ups ran
        std::optional<seconds> bookedAfter;
        int64_t seen = 0;
        for (int i = 0; i < 168 && !bookedAfter; ++i) {  // up to fourteen minutes of the clock
            tickAfter(seconds(5));
            const int64_t n =
                db->queryInt(
                      "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listClearedOrders' AND "
                      "parameters = ? AND parameters3 = 'SETTLED'",
                      std::to_string(b))
                    .value_or(0);
            for (; seen < n; ++seen)
                asks.push_back(std::chrono::duration_cast<seconds>(clock.offset - start));
            if (booked()) bookedAfter = std::chrono::duration_cast<seconds>(clock.offset - start);
        }
        ASSERT_TRUE(bookedAfter) << "never booked";
        ASSERT_GE(asks.size(), 2u);
        const seconds bound = orders::kUndecidedBound;
        EXPECT_GE(*bookedAfter, asks.front() + bound);
        EXPECT_LE(*bookedAfter, asks.front() + bound + seconds(30));
        EXPECT_LE(asks.size(), 20u);
        EXPECT_GE(asks.back() - asks[asks.size() - 2], seconds(60)) << "asked ever less often";
        EXPECT_EQ(text("SELECT Status || ' ' || ProfitLoss FROM tbl_Bets_old WHERE ID = ?", b), "U 0.0");
        EXPECT_EQ(logLines("has no result from the exchange after"), 1);
        EXPECT_EQ(messages("has no result from the exchange after"), 1);
    }
};

TEST_F(UndecidedLookUp, RefusedEveryTime) {
    letGo(true);
}
TEST_F(UndecidedLookUp, ReportedUnderNoStatus) {
    letGo(false);
}

// A bet whose market settled while the exchange refused every cleared look-up, of the bet and of the
// market, for longer than the bound: the market is booked with the bet at 0.00 as the books hold it.
// When the exchange answers again, the look at the market's cleared orders it owes (in this run, or
// at the next start) records the bet with the exchange's figures and the market is booked again:
// matched in full, its profit corrects the strategy's results and the user is told; lapsed or voided,
// it ends so and its 0.00 stands.
class BookedWithoutResult : public BookingChecks {
  protected:
    // The bet (matched in full at 3.00, or resting at 900), booked so.
    int64_t bookedWithoutResult(bool matched) {
        const int64_t b = placed({.size = 5, .price = matched ? 3.0 : 900.0});
        EXPECT_TRUE(sim->settleMarket(marketId, {sel1}));
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ifnull(completed, 0) = 0");
        sim->injectFailure(
            {.rpcMethod = "listClearedOrders", .errorCode = "TOO_MANY_REQUESTS", .persistent = true});
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        for (int i = 0; i < 168 && !booked(); ++i) tickAfter(seconds(5));  // up to fourteen minutes
        EXPECT_TRUE(booked());
        EXPECT_EQ(archivedBet(b), matched ? "M 0.0 1" : "U 0.0 1");
        EXPECT_EQ(figures(), "0.0 0.0 / 0.0");
        return b;
    }
    std::string archivedBet(int64_t b) {
        return text(
            "SELECT Status || ' ' || ProfitLoss || ' ' || BookedWithoutResult FROM tbl_Bets_old WHERE ID = ?",
            b);
    }
    // The same books opened afresh, as the program's next start opens them (what a run asked is kept
    // for that run and database).
    void startAgain() {
        const std::string copy =
            (fresh.dir().path() / ("start-" + std::to_string(++starts) + ".db")).string();
        db->execute("VACUUM INTO ?", copy);
        db = tarvolen::core::db::Connection::open(copy);
    }
    enum class Ended { Settled, Lapsed, Voided };
    enum class Found { WhenTheExchangeAnswers, AtTheNextStart };
    void correctedLater(Found found, Ended ended = Ended::Settled) {
        const int64_t b = bookedWithoutResult(ended == Ended::Settled || ended == Ended::Voided);
        const std::string before = archivedBet(b);
        sim->clearFailures();  // the exchange answers again
        if (ended == Ended::Voided) {
            // Voided on the exchange: listed under no other cleared status.
            const std::string id = text("SELECT BF_Bet_ID FROM tbl_Bets_old WHERE ID = ?", b);
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = R"("betStatus":"SETTLED","marketIds")",
                                .answerBody = kEmptyCleared,
                                .persistent = true});
            sim->injectFailure(
                {.rpcMethod = "listClearedOrders",
                 .bodyContains = R"("betStatus":"VOIDED","marketIds")",
                 .answerBody = R"({"jsonrpc":"2.0","result":{"clearedOrders":[{"betId":")" + id +
                               R"(","marketId":")" + marketId + R"(","selectionId":)" + std::to_string(sel1) +
                               R"(,"side":"BACK","priceMatched":3.0,"sizeSettled":5.0,"profit":0.0}],)"
                               R"("moreAvailable":false}})",
                 .persistent = true});
        }
        if (found == Found::WhenTheExchangeAnswers) {
            // The check it owes is made at its next try (its back-off is 80 s at most).
            for (int i = 0; i < 24 && archivedBet(b) == before; ++i) tickAfter(seconds(5));
        } else {
            startAgain();
            tickAfter(seconds(5));
        }
        for (int i = 0; i < 3 && !booked(); ++i) tickAfter(seconds(5));  // the booking after it
        EXPECT_TRUE(booked());
        EXPECT_EQ(archivedBet(b), ended == Ended::Settled ? "S 10.0 0" : "C 0.0 0");
        EXPECT_EQ(figures(), ended == Ended::Settled ? "10.0 10.0 / 10.0" : "0.0 0.0 / 0.0");
        EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets"), 0);
        EXPECT_EQ(messages("after the booking: booked late"), ended == Ended::Settled ? 1 : 0);
    }
    int starts = 0;
};

TEST_F(BookedWithoutResult, FoundWhenTheExchangeAnswersAgain) {
    correctedLater(Found::WhenTheExchangeAnswers);
}
TEST_F(BookedWithoutResult, FoundAtTheNextStart) {
    correctedLater(Found::AtTheNextStart);
}
TEST_F(BookedWithoutResult, ALapsedOrderEndsAsTheExchangeSays) {
    correctedLater(Found::WhenTheExchangeAnswers, Ended::Lapsed);
}
TEST_F(BookedWithoutResult, AVoidedOrderEndsAsTheExchangeSays) {
    correctedLater(Found::WhenTheExchangeAnswers, Ended::Voided);
}

// The exchange refuses every look for days: the market is looked at again and again, ever less
// often, so that by the third day it is looked at about once a day.
TEST_F(BookedWithoutResult, LookedAtEverLessOftenWhileTheExchangeRefuses) {
    const int64_t b = bookedWithoutResult(true);
    const auto bookedAt = clock.offset;
    std::vector<int> tries(3);  // the tries of each day since the booking
    for (int seen = marketChecks(); clock.offset - bookedAt < std::chrono::hours(72);) {
        tickAfter(std::chrono::minutes(5));
        const auto day = std::chrono::duration_cast<std::chrono::hours>(clock.offset - bookedAt).count() / 24;
        tries[std::min<size_t>(2, static_cast<size_t>(day))] += marketChecks() - seen;
        seen = marketChecks();
    }
    EXPECT_GE(tries[2], 1) << "still looked at on the third day";
    EXPECT_LE(tries[2], 2 * orders::kBookingCheckTries) << "at most two looks that day";
    EXPECT_LE(tries[0], 12 * orders::kBookingCheckTries);
    EXPECT_EQ(archivedBet(b), "M 0.0 1");
}

// The program stopped after such a booking and started again later, the exchange answering: the start
// looks at the market's settled orders however long it was stopped, as long as the exchange keeps
// them (about 90 days); a look whose tries are all refused is followed by a later one.
struct Stopped {
    const char* name;
    std::chrono::hours for_;
    bool refusedAtTheStart = false;
    bool lookedAt = true;
};
void PrintTo(const Stopped& s, std::ostream* os) {
    *os << s.name;
}
class BookedWithoutResultAndStopped : public BookedWithoutResult,
                                      public ::testing::WithParamInterface<Stopped> {};

TEST_P(BookedWithoutResultAndStopped, TheNextStartLooksWhileTheExchangeKeepsTheOrder) {
    const Stopped& s = GetParam();
    const int64_t b = bookedWithoutResult(true);
    clock.offset += s.for_;
    startAgain();
    const int before = marketChecks();
    if (s.refusedAtTheStart) {
        for (int i = 0; i < 36; ++i) tickAfter(seconds(5));  // three minutes: its tries back off to 80 s
        EXPECT_EQ(marketChecks() - before, orders::kBookingCheckTries);
        EXPECT_EQ(archivedBet(b), "M 0.0 1");
    }
    sim->clearFailures();  // the exchange answers
    for (int i = 0; i < 60 && archivedBet(b) == "M 0.0 1"; ++i) tickAfter(seconds(60));  // up to an hour
    for (int i = 0; i < 3 && !booked(); ++i) tickAfter(seconds(5));  // the booking after it
    EXPECT_TRUE(booked());
    if (!s.lookedAt) {
        EXPECT_EQ(marketChecks(), before);
        EXPECT_EQ(archivedBet(b), "M 0.0 1");
        EXPECT_EQ(figures(), "0.0 0.0 / 0.0");
        return;
    }
    EXPECT_EQ(archivedBet(b), "S 10.0 0");
    EXPECT_EQ(figures(), "10.0 10.0 / 10.0");
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets"), 0);
    EXPECT_EQ(messages("after the booking: booked late"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, BookedWithoutResultAndStopped,
    ::testing::Values(Stopped{"FourHours", std::chrono::hours(4)},
                      Stopped{"FourHoursTheStartsLookRefused", std::chrono::hours(4), true},
                      Stopped{"EightyNineDays", std::chrono::hours(89 * 24)},
                      Stopped{"NinetyOneDays", std::chrono::hours(91 * 24), false, false}),
    [](const ::testing::TestParamInfo<Stopped>& i) { return std::string(i.param.name); });

}  // namespace
