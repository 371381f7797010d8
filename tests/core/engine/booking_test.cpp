/*
 * Tests booking a closed market with sp_BookRace and its event with sp_BookEvent. Each test builds
 * settled trades through the MoneyDb helpers, books with a fixed clock, and reads back the
 * commission and totals written to tbl_Races_Strategies (strategy 0 holding the market's), the
 * figures of tbl_Strategies, and the trades and bets moved into the _old tables. BookedHistories
 * replays sequences of bookings, resets and writes from outside the program, and after each
 * booking compares every stored figure with a recomputation over all rows. The last test makes
 * that same comparison after the database upgrade that starts keeping booked sums.
 */
#include "core/engine/booking.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <vector>

#include "core/db/datetime.h"
#include "core/engine/money_math.h"
#include "core/engine/strategy_reset.h"
#include "core/startup/database_upgrade.h"
#include "money_fixture.h"
#include "support/installed_db.h"
#include "support/manual_clock.h"

namespace tarvolen::core::engine::test {
namespace {

// now() always returns the instant given to the constructor, and steadyNow() a default time point,
// so a test's time never moves.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(TimePoint t) : t_(t) {}
    TimePoint now() const override { return t_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }

  private:
    TimePoint t_;
};

// Parses a program date text into a Clock time point; the text must parse, as the optional is
// dereferenced without a check.
Clock::TimePoint utc(const char* text) {
    return Clock::TimePoint(
        std::chrono::duration_cast<Clock::TimePoint::duration>(db::parseDateTime(text)->time_since_epoch()));
}

class Booking : public MoneyDb {
  protected:
    void SetUp() override {
        MoneyDb::SetUp();
        // The fee discount of 0.0098 makes commission profit x base rate x 0.0098, as the
        // Commission test checks, and market 1 is closed because an open market is not booked.
        db().exec(
            "UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount';"
            "UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    }
    // A settled trade: one matched back bet with its result.
    int64_t settled(int64_t strategy, int64_t horse, double profit) {
        // A back bet of 10 matched at 3.00, the average price the first test reads back; the
        // result is set on the bet before the trade is made.
        BetRow b = MatchedBack(10, 3.00);
        b.profitLoss = profit;
        return tradeWith(strategy, horse, b);
    }
    // Reads one column of the strategy's row for market 1; strategy 0 is the market's total row.
    std::optional<double> rs(const char* column, int64_t strategy) {
        return num(
            std::string("SELECT ") + column +
            " FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = " + std::to_string(strategy));
    }
    std::optional<double> strat(const char* column, int64_t strategy = kStrategy) {
        return num(std::string("SELECT ") + column +
                   " FROM tbl_Strategies WHERE ID = " + std::to_string(strategy));
    }
    // reset is passed on as sp_BookRace's third argument, 0 for a plain booking, and the fixed
    // clock sets the booking time.
    void book(int64_t reset = 0) { sp_BookRace(db(), kRace, reset, clock_); }
    FixedClock clock_{utc("2026-12-12 15:30:00")};
};

// 100 x 5 x 0.0098 = 4.90; 0.10 gives 0.0049, which rounds to 0, while 0.11 gives 0.00539, which
// rounds to 0.01; 1.23 gives 0.06027, so 0.06. A loss or zero pays nothing, and a rate of 2 gives
// 1.96.
TEST(Commission, Rule) {
    const Decimal factor = Decimal::fromDouble(0.0098);
    struct Case {
        double profit;
        std::optional<double> rate;
        double commission;
    } cases[] = {
        {100, 5, 4.90}, {0.10, 5, 0},    {0.11, 5, 0.01},
        {-30, 5, 0},    {0, 5, 0},       {100, std::nullopt, 4.90},  // no base rate: 5
        {100, 2, 1.96}, {1.23, 5, 0.06},
    };
    for (const auto& c : cases) {
        const auto rate = c.rate ? std::optional<Decimal>(Decimal::fromDouble(*c.rate)) : std::nullopt;
        // Money gives the Decimal as a double, so it can be compared with the two-place values of
        // the table.
        EXPECT_EQ(Money(Commission(Decimal::fromDouble(c.profit), rate, factor)), c.commission) << c.profit;
    }
}

// Commission is stored as a negative BFTaxes; NetPL and Today_Profit are 100 - 4.90 = 95.10, while
// PL and TotalPL keep the gross 100. Once booked, the market is marked, its download time is the
// clock's, and the trade and bet leave the live tables for the archive with status S.
TEST_F(Booking, ProfitPaysCommissionAndMovesToTheArchive) {
    const int64_t t = settled(kStrategy, kA, 100);
    book();
    EXPECT_EQ(rs("profitAndLoss", kStrategy), 100);
    EXPECT_EQ(rs("BFTaxes", kStrategy), -4.90);
    EXPECT_EQ(rs("TotTrades", kStrategy), 1);
    EXPECT_EQ(rs("WinTrades", kStrategy), 1);
    EXPECT_EQ(rs("AvgPrice", kStrategy), 3.00);
    EXPECT_EQ(rs("Liability", kStrategy), 0);
    EXPECT_EQ(strat("NetPL"), 95.10);
    EXPECT_EQ(strat("PL"), 100);
    EXPECT_EQ(strat("BFTaxes"), -4.90);
    EXPECT_EQ(strat("Ct"), 1);
    EXPECT_EQ(strat("Ct_OK"), 1);
    EXPECT_EQ(strat("TotalPL"), 100);
    EXPECT_EQ(strat("Today_Profit"), 95.10);
    EXPECT_EQ(rs("profitAndLoss", 0), 100);
    EXPECT_EQ(rs("BFTaxes", 0), -4.90);
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(db().queryText("SELECT LastPriceDownload FROM tbl_Races WHERE ID = 1"),
              "2026-12-12 15:30:00.000");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets"), 0);
    EXPECT_EQ(num("SELECT NetProfit FROM tbl_Trades_old WHERE ID = " + std::to_string(t)), 100);
    EXPECT_EQ(db().queryText("SELECT Status FROM tbl_Trades_old WHERE ID = ?", t), "S");
    const std::string note = db().queryText("SELECT note FROM tbl_Trades_old WHERE ID = ?", t).value_or("");
    EXPECT_EQ(note.size(), 25u) << note;  // "hh:mi:ss:mmm sp_BookRace\r"
    // Only the part after the first eight characters is checked: the fixed clock has no
    // milliseconds, so they read 000, while the hours depend on the process time zone.
    EXPECT_EQ(note.substr(8), ":000 sp_BookRace\r");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets_old WHERE ID_Trade = " + std::to_string(t)), 1);
}

// 50 x 5 x 0.0098 = 2.45 for the winning strategy, nothing for the loser, and the market row pays
// on the net 50 - 30 = 20: 0.98, not the sum of the strategies' commissions.
TEST_F(Booking, EachStrategyPaysOnItsOwnProfitAndTheMarketOnItsTotal) {
    settled(kStrategy, kA, 50);
    settled(kOther, kB, -30);
    book();
    EXPECT_EQ(rs("BFTaxes", kStrategy), -2.45);
    EXPECT_EQ(rs("BFTaxes", kOther), 0);
    EXPECT_EQ(rs("WinTrades", kOther), 0);
    EXPECT_EQ(rs("profitAndLoss", 0), 20);
    EXPECT_EQ(rs("BFTaxes", 0), -0.98);
    EXPECT_EQ(rs("TotTrades", 0), 2);
    EXPECT_EQ(strat("NetPL", kOther), -30);
}

TEST_F(Booking, SmallProfitsPayNoCommissionOrTheMinimum) {
    settled(kStrategy, kA, 0.10);
    settled(kOther, kA, 0.11);
    book();
    EXPECT_EQ(rs("BFTaxes", kStrategy), 0);
    EXPECT_EQ(rs("BFTaxes", kOther), -0.01);
    EXPECT_EQ(rs("BFTaxes", 0), -0.01);  // 0.21 x 5 x 0.0098 = 0.01029
    // The strategy's net profit is 0.11 less its 0.01 commission.
    EXPECT_EQ(strat("NetPL", kOther), 0.10);
}

// Booking market 1 sums the liability of all the strategy's rows, so the -25 of the open market 8
// stays in its figure.
TEST_F(Booking, StrategyKeepsTheLiabilityOfItsOpenMarkets) {
    db().exec("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability) VALUES (8, 5, -25)");
    settled(kStrategy, kA, 10);
    book();
    EXPECT_EQ(strat("liability"), -25);
}

// With timing on, one call of sp_BookRace adds one count to its tbl_SysTiming row.
TEST_F(Booking, TimedWhenTimingIsOn) {
    db().exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'timing_enabled'");
    settled(kStrategy, kA, 10);
    book();
    EXPECT_EQ(num("SELECT Counter FROM tbl_SysTiming WHERE ProcedureName LIKE '%sp_BookRace%'"), 1);
}

// A manual net profit on the trade is used instead of the bet's 20.
TEST_F(Booking, ManualProfitOverridesTheBets) {
    const int64_t t = settled(kStrategy, kA, 20);
    db().execute("UPDATE tbl_Trades SET ManualNetProfit = 12.5 WHERE ID = ?", t);
    book();
    EXPECT_EQ(rs("profitAndLoss", kStrategy), 12.5);
}

// Results in time order -10, 20, 5, 7, a minute apart: three wins since the last loss make the win
// streak 3, the loss streak is 0 as the last trade won, and Ct_OK counts the 3 winning trades of
// 4.
TEST_F(Booking, StreaksCountSinceTheLastLossAndWin) {
    const double results[] = {-10, 20, 5, 7};
    int minute = 0;
    for (double r : results) {
        const int64_t t = settled(kStrategy, kA, r);
        // The streaks follow the trades' Datestamps, so each trade gets its own minute.
        db().execute("UPDATE tbl_Trades SET Datestamp = ? WHERE ID = ?",
                     "2026-12-12 14:0" + std::to_string(minute++) + ":00.000", t);
    }
    book();
    EXPECT_EQ(strat("Win_Row_Trades"), 3);
    EXPECT_EQ(strat("Lose_Row_Trades"), 0);
    EXPECT_EQ(strat("Ct"), 4);
    EXPECT_EQ(strat("Ct_OK"), 3);
}

// One trade is settled and one matched with no result yet: nothing is booked or archived while a
// bet waits for its result.
TEST_F(Booking, WaitsForEveryPlacedBetsResult) {
    settled(kStrategy, kA, 20);
    const int64_t open = tradeWith(kStrategy, kB, MatchedBack(5, 4.0));  // placed, no result yet
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades"), 2);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades_old"), 0);

    // Nor does a placement whose outcome is still open (sent, no exchange id yet): the
    // exchange may hold the bet.
    db().execute(
        "UPDATE tbl_Bets SET BF_Bet_ID = NULL, Size = 0, Status = 'N', ReCheckRequired = 2 "
        "WHERE ID_Trade = ?",
        open);
    // A bet sent but without an exchange id or match, with ReCheckRequired 2, still holds the
    // booking up.
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades_old"), 0);

    // A bet never placed does not hold booking up: it is cancelled.
    db().execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID_Trade = ?", open);
    // With ReCheckRequired 0 the bet counts as never placed: the market is booked, the bet
    // archived cancelled and deleted, and the profit stays the settled trade's 20.
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(db().queryText("SELECT Status || Deleted FROM tbl_Bets_old WHERE ID_Trade = ?", open), "C1");
    EXPECT_EQ(rs("profitAndLoss", kStrategy), 20);
}

TEST_F(Booking, OpenMarketIsNotBooked) {
    db().exec("UPDATE tbl_Races SET MarketStatus = 'OPEN' WHERE ID = 1");
    settled(kStrategy, kA, 20);
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades_old"), 0);
}

// A market without trades is only marked booked: its total row is rewritten to 0 trades, while the
// strategy's row keeps the 4 set beforehand.
TEST_F(Booking, MarketWithoutBetsIsOnlyMarkedBooked) {
    db().exec("UPDATE tbl_Races_Strategies SET TotTrades = 4");
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(rs("TotTrades", 0), 0);
    EXPECT_EQ(rs("TotTrades", kStrategy), 4);
}

// Booking a booked market again writes the same totals and strategy figures and adds no second
// archived copy of the trades or bets.
TEST_F(Booking, TwiceGivesTheSameFiguresAndOneArchivedCopy) {
    settled(kStrategy, kA, 100);
    settled(kOther, kA, -30);
    book();
    // Every row of market 1 flattened into one text, so the comparison after the second booking
    // covers all strategies at once.
    const auto before = db().queryText(
        "SELECT group_concat(ID_Strategy || ':' || profitAndLoss || ':' || BFTaxes || ':' || TotTrades, ' ') "
        "FROM tbl_Races_Strategies WHERE ID_Race = 1");
    const auto netBefore = strat("NetPL");
    book();
    EXPECT_EQ(db().queryText("SELECT group_concat(ID_Strategy || ':' || profitAndLoss || ':' || BFTaxes || "
                             "':' || TotTrades, ' ') "
                             "FROM tbl_Races_Strategies WHERE ID_Race = 1"),
              before);
    EXPECT_EQ(strat("NetPL"), netBefore);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades_old"), 2);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets_old"), 2);
}

// The move copies only columns both tables have: zz_extra of the live tables is dropped, and the
// archive's zz_kept takes its default.
TEST_F(Booking, ColumnsAddedOutsideTheProgramDoNotStopTheArchiveMove) {
    // Added to a live table only, and to an archive only: the shared columns move by name.
    db().exec(
        "ALTER TABLE tbl_Bets ADD COLUMN zz_extra INTEGER;"
        "ALTER TABLE tbl_Trades ADD COLUMN zz_extra INTEGER DEFAULT 5;"
        "ALTER TABLE tbl_Trades_old ADD COLUMN zz_kept TEXT DEFAULT 'k'");
    const int64_t t = settled(kStrategy, kA, 100);
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets"), 0);
    EXPECT_EQ(num("SELECT NetProfit FROM tbl_Trades_old WHERE ID = " + std::to_string(t)), 100);
    EXPECT_EQ(db().queryText("SELECT Status || zz_kept FROM tbl_Trades_old WHERE ID = ?", t), "Sk");
    EXPECT_EQ(num("SELECT ProfitLoss FROM tbl_Bets_old WHERE ID_Trade = " + std::to_string(t)), 100);
    EXPECT_EQ(num("SELECT Price FROM tbl_Bets_old WHERE ID_Trade = " + std::to_string(t)), 3.00);
}

// With the strategy passed as the one being reset, its row counts no trades while its profit is
// still written.
TEST_F(Booking, ResetStrategyCountsNoTrades) {
    settled(kStrategy, kA, 100);
    book(kStrategy);
    EXPECT_EQ(rs("TotTrades", kStrategy), 0);
    EXPECT_EQ(rs("profitAndLoss", kStrategy), 100);
    // Rows without trades are left out of the strategy's sums.
    EXPECT_EQ(strat("PL"), 0);
}

// For a Soccer trade the market's Result is copied into the archived trade's Score.
TEST_F(Booking, SoccerTradesGetTheScore) {
    db().exec("UPDATE tbl_Races SET Result = '2 - 1' WHERE ID = 1");
    const int64_t t = settled(kStrategy, kA, 5);
    db().execute("UPDATE tbl_Trades SET event_type = 'Soccer' WHERE ID = ?", t);
    book();
    EXPECT_EQ(db().queryText("SELECT Score FROM tbl_Trades_old WHERE ID = ?", t), "2 - 1");
}

using tarvolen::test::ScopedZone;

// In Rome's zone the start of market 1, 22:30 UTC, is 00:30 local on the clock's day under summer
// time, and the other row's 21:30 UTC is 23:30 the day before. Only market 1's 10 counts as
// today's, less 10 x 5 x 0.0098 = 0.49, while PL takes both rows, 10 + 40.
TEST_F(Booking, TodaysProfitUsesTheOffsetOfEachMarketsStart) {
    ScopedZone zone("Europe/Rome");
    // The morning the clocks go back: 22:30 UTC the evening before was 00:30 summer time today,
    // although the offset now (one hour) would put it on yesterday.
    db().exec(
        "UPDATE tbl_Races_Strategies SET Datestamp = '2026-10-24 22:30:00.000' WHERE ID_Race = 1;"
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, profitAndLoss, BFTaxes, "
        "TotTrades) "
        "VALUES (7, 5, '2026-10-24 21:30:00.000', 40, 0, 1)");
    settled(kStrategy, kA, 10);
    sp_BookRace(db(), kRace, 0, FixedClock(utc("2026-10-25 12:00:00")));
    EXPECT_EQ(strat("Today_Profit"), 9.51);  // 10 less its commission
    EXPECT_EQ(strat("PL"), 50);
}

// Market 2 is a second market of event E1 with a losing trade of -10. The event totals land on
// market 1 although sp_BookEvent is given market 2: profit 100 - 10 = 90 and taxes the sum of the
// markets' commissions, 4.90 + 0, not commission on the net 90. The win sound is queued once, the
// 90 reaching its minimum of 50.
TEST_F(Booking, EventTotalsGoToTheParentWithTheWinSound) {
    db().exec(
        "INSERT INTO tbl_Races (ID, EventId, IsParent, MarketStatus, numberOfWinners, BFMarketID_W_J) "
        "VALUES (2, 'E1', 0, 'CLOSED', 1, '1.201');"
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy) VALUES (2, 0), (2, 5);"
        "UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'wav_win_active';"
        "UPDATE tbl_SysCfg SET ValueNum = 50 WHERE Codice = 'wav_win_min';");
    settled(kStrategy, kA, 100);
    const int64_t t2 = addTrade(kStrategy, kA, "O", 2);
    BetRow b = MatchedBack(10, 2.0);
    b.profitLoss = -10;
    addBet(t2, b);
    // Both markets are booked before their event.
    book();
    sp_BookRace(db(), 2, 0, clock_);
    sp_BookEvent(db(), 2, clock_);
    EXPECT_EQ(num("SELECT profitAndLoss FROM tbl_Races WHERE ID = 1"), 90);
    EXPECT_EQ(num("SELECT BFTaxes FROM tbl_Races WHERE ID = 1"), -4.90);
    EXPECT_EQ(num("SELECT EventIsBooked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(num("SELECT EventIsBooked FROM tbl_Races WHERE ID = 2"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'PlayWav' AND parameters = 'win'"),
              1);
}

// An unsettled trade holds the event up. With no trades left it is booked at once, its liability
// cleared, and no sound is queued.
TEST_F(Booking, EventWaitsForUnsettledBetsAndBooksAnEmptyEventAtOnce) {
    tradeWith(kStrategy, kA, MatchedBack(5, 4.0));
    sp_BookEvent(db(), kRace, clock_);
    EXPECT_EQ(num("SELECT EventIsBooked FROM tbl_Races WHERE ID = 1"), 0);
    db().exec("DELETE FROM tbl_Trades; UPDATE tbl_Races SET Liability = -5, profitAndLoss = 3");
    sp_BookEvent(db(), kRace, clock_);
    EXPECT_EQ(num("SELECT EventIsBooked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races WHERE ID = 1"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'PlayWav'"), 0);
}

// ---- a strategy's streaks and results against their recomputation from every row ----

constexpr const char* kFigures[] = {
    "Win_Row_Trades", "Lose_Row_Trades", "liability",   "Ct",          "Ct_OK",        "PL",
    "BFTaxes",        "Ct_Total",        "Ct_OK_Total", "TotalPL",     "TotalBFTaxes", "Investment",
    "Open_Trades",    "AvgPrice",        "NetPL",       "Today_Profit"};

// The figures as booking writes them.
std::vector<std::optional<double>> storedFigures(db::Connection& db, int64_t strategy) {
    // Selects every figure of kFigures, in its order, a comma after each name but the last, found
    // by comparing with the last element's pointer.
    std::string sql = "SELECT ";
    for (const char* f : kFigures)
        sql += std::string(f) + (f == kFigures[std::size(kFigures) - 1] ? "" : ", ");
    auto st = db.prepare(sql + " FROM tbl_Strategies WHERE ID = ?");
    st.bind(1, strategy);
    std::vector<std::optional<double>> out;
    // A missing strategy row leaves the vector empty, which the size check in
    // expectFiguresAsRecomputed reports.
    if (st.step())
        for (int c = 0; c < st.columnCount(); ++c) out.push_back(st.getOptDouble(c));
    return out;
}

// The same figures recomputed from every row there is: the streaks over all the strategy's
// current-cycle settled trades, live and archived; the results over all its per-market rows.
std::vector<std::optional<double>> recomputedFigures(db::Connection& db, int64_t strategy,
                                                     const Clock& clock) {
    // cyc is the strategy's settled, undeleted trades of the current cycle, live and archived, an
    // archived row skipped when its ID is still live. The win streak counts trades after the last
    // loss, the loss streak after the last win, both from a fixed early floor when none exists.
    // Cycle figures sum traded rows with NumReset 0 or NULL, the _Total figures all traded rows,
    // liability all non-zero rows. AvgPrice averages over priced rows, dividing by at least 1;
    // NetPL is PL plus BFTaxes.
    auto st = db.prepare(
        "WITH cyc AS (SELECT Datestamp, NetProfit FROM tbl_Trades WHERE ID_Strategy = ?1 "
        "  AND ifnull(NumReset, 0) = 0 AND Status = 'S' AND ifnull(Deleted, 0) = 0 "
        "  UNION ALL SELECT Datestamp, NetProfit FROM tbl_Trades_old WHERE ID_Strategy = ?1 "
        "  AND ifnull(NumReset, 0) = 0 AND Status = 'S' AND ifnull(Deleted, 0) = 0 "
        "  AND ID NOT IN (SELECT ID FROM tbl_Trades)), "
        "traded AS (SELECT * FROM tbl_Races_Strategies WHERE ID_Strategy = ?1 AND TotTrades > 0), "
        "cycle AS (SELECT * FROM traded WHERE ifnull(NumReset, 0) = 0) "
        "SELECT (SELECT count(*) FROM cyc WHERE Datestamp > "
        "  ifnull((SELECT max(Datestamp) FROM cyc WHERE NetProfit < 0), '2001-01-01')), "
        "(SELECT count(*) FROM cyc WHERE Datestamp > "
        "  ifnull((SELECT max(Datestamp) FROM cyc WHERE NetProfit > 0), '2001-01-01')), "
        "ifnull((SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies WHERE ID_Strategy = ?1 "
        "  AND Liability <> 0), 0), "
        "ifnull((SELECT sum(TotTrades) FROM cycle), 0), ifnull((SELECT sum(WinTrades) FROM cycle), 0), "
        "ifnull((SELECT round(sum(profitAndLoss), 2) FROM cycle), 0), "
        "ifnull((SELECT round(sum(BFTaxes), 2) FROM cycle), 0), "
        "ifnull((SELECT sum(TotTrades) FROM traded), 0), ifnull((SELECT sum(WinTrades) FROM traded), 0), "
        "ifnull((SELECT round(sum(profitAndLoss), 2) FROM traded), 0), "
        "ifnull((SELECT round(sum(BFTaxes), 2) FROM traded), 0), "
        "ifnull((SELECT round(sum(Investment), 2) FROM traded), 0), "
        "(SELECT count(*) FROM tbl_Trades WHERE ID_Strategy = ?1 AND ifnull(Deleted, 0) = 0 "
        "  AND Status IN ('O', 'F')), "
        "round(ifnull((SELECT sum(AvgPrice) FROM traded), 0) / "
        "  max(1, (SELECT count(*) FROM traded WHERE AvgPrice > 0)), 2), "
        "round(ifnull((SELECT round(sum(profitAndLoss), 2) FROM cycle), 0) "
        "  + ifnull((SELECT round(sum(BFTaxes), 2) FROM cycle), 0), 2)");
    // Every ?1 of the query takes this one binding.
    st.bind(1, strategy);
    std::vector<std::optional<double>> out;
    if (st.step())
        for (int c = 0; c < st.columnCount(); ++c) out.push_back(st.getOptDouble(c));
    // Today's profit over every row, each start moved to local time by its own offset.
    const std::string today = db::formatDateTime(db::nowLocal(clock)).substr(0, 10);
    Decimal todayProfit;
    auto rows = db.prepare(
        "SELECT Datestamp, profitAndLoss, BFTaxes FROM tbl_Races_Strategies WHERE ID_Strategy = ? "
        "AND TotTrades > 0");
    rows.bind(1, strategy);
    while (rows.step()) {
        const auto start = db::parseDateTime(rows.getText(0));
        // Each row's start is moved to local time by the offset of its own instant, the rule the
        // Rome test checks; a start that does not parse is skipped.
        if (start && db::formatDateTime(db::utcToLocal(*start)).substr(0, 10) == today)
            todayProfit = todayProfit + Dec(rows.getOptDouble(1)) + Dec(rows.getOptDouble(2));
    }
    // Appended last, after the SQL columns, matching the place of Today_Profit in kFigures.
    out.push_back(Money(todayProfit));
    return out;
}

// Both sizes are checked against kFigures before the element loop, so a short vector ends the
// check instead of being indexed past its end.
void expectFiguresAsRecomputed(db::Connection& db, int64_t strategy, const Clock& clock) {
    const auto stored = storedFigures(db, strategy);
    const auto recomputed = recomputedFigures(db, strategy, clock);
    ASSERT_EQ(stored.size(), std::size(kFigures));
    ASSERT_EQ(recomputed.size(), std::size(kFigures));
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], recomputed[i]) << "strategy " << strategy << ", " << kFigures[i];
}

// Declared ahead because History's function takes a BookedHistories, which in turn takes History
// as its parameter type.
class BookedHistories;
// A named sequence of steps on the fixture; the name gives the instantiated test its name and
// PrintTo its text.
struct History {
    const char* name;
    std::function<void(BookedHistories&)> run;
};

// Histories of markets booked one after another, with what else changes a strategy's rows in
// between; after every booking each strategy booked has the figures of their recomputation.
void PrintTo(const History& h, std::ostream* os) {
    *os << h.name;
}

class BookedHistories : public Booking, public ::testing::WithParamInterface<History> {
  public:
    // A market (start time in UTC) with the rows of every strategy, closed unless said otherwise.
    int64_t market(const std::string& start, const char* status = "CLOSED") {
        // Market ids start at 100, clear of the fixture's market 1.
        const int64_t race = nextRace_++;
        // Each market is the parent of its own event, with base rate 5, so commission is profit x
        // 5 x 0.0098 as in the tests above.
        db().execute(
            "INSERT INTO tbl_Races (ID, Data, EventId, IsParent, MarketName, numberOfWinners, "
            "marketBaseRate, "
            "MarketStatus, BFMarketID_W_J) VALUES (?1, ?2, 'E' || ?1, 1, 'R', 1, 5, ?3, '1.' || ?1)",
            race, start, status);
        // A row for strategy 0, the market total, and for every strategy of tbl_Strategies; the
        // UNION removes a duplicate 0.
        db().execute(
            "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp) "
            "SELECT ?1, ID, ?2 FROM (SELECT 0 AS ID UNION SELECT ID FROM tbl_Strategies)",
            race, start);
        return race;
    }
    // A trade of the market placed at `at` (local time) whose one bet settled with `result`.
    int64_t trade(int64_t race, int64_t strategy, double result, const std::string& at) {
        const int64_t t = addTrade(strategy, kA, "O", race);
        // The price varies with the market, so averages differ between markets: market 101 gives
        // 101 % 7 = 3, so 3.0 + 3 / 4 = 3.75.
        BetRow b = MatchedBack(10, 3.0 + static_cast<double>(race % 7) / 4);
        b.profitLoss = result;
        addBet(t, b);
        // Set after the bet so the trade's time is `at`, the time the streaks order by.
        db().execute("UPDATE tbl_Trades SET Datestamp = ? WHERE ID = ?", at, t);
        return t;
    }
    // A market of `date` (starting at 14:00) with a trade of each (strategy, result) given,
    // placed a minute apart from 13:00 in that order.
    int64_t day(const std::string& date, std::initializer_list<std::pair<int64_t, double>> results,
                const char* status = "CLOSED") {
        const int64_t race = market(date + " 14:00:00.000", status);
        int minute = 0;
        // The minute is one digit, so a day holds up to ten trades in order.
        for (const auto& [strategy, result] : results)
            trade(race, strategy, result, date + " 13:0" + std::to_string(minute++) + ":00.000");
        return race;
    }
    // Books the market and checks the figures of every strategy with a trade in it.
    void bookAndCheck(int64_t race, int64_t resetStrategy = 0) {
        // The strategies are collected before booking, which moves the trades to the archive; the
        // union with the archive covers a market booked again.
        std::set<int64_t> strategies;
        auto st = db().prepare(
            "SELECT ID_Strategy FROM tbl_Trades WHERE ID_Race = ?1 UNION SELECT ID_Strategy FROM "
            "tbl_Trades_old WHERE ID_Race = ?1");
        st.bind(1, race);
        while (st.step()) strategies.insert(st.getInt64(0));
        sp_BookRace(db(), race, resetStrategy, clock_);
        // ASSERT ends the history here, as the figures of an unbooked market are not those of the
        // recomputation.
        ASSERT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = " + std::to_string(race)), 1);
        for (int64_t s : strategies) {
            // Labels a failing figure with the market whose booking preceded it.
            SCOPED_TRACE("market " + std::to_string(race));
            expectFiguresAsRecomputed(db(), s, clock_);
        }
    }
    void softReset(int64_t strategy) { ResetStrategySoft(db(), clock_, strategy, false, 0); }
    // The rows of `race` written again by REPLACE, as any SQLite tool may: the strategy's with
    // its own values, the other strategy's with other figures.
    void replaceOutside(int64_t race) {
        // Rewrites the strategy's row with its own values; the REPLACE deletes the row it
        // displaces before inserting.
        db().execute(
            "INSERT OR REPLACE INTO tbl_Races_Strategies SELECT * FROM tbl_Races_Strategies WHERE ID_Race = "
            "? "
            "AND ID_Strategy = ?",
            race, kStrategy);
        // Rewrites the other strategy's row with new figures: profit 50, taxes -2.45, investment
        // 30, 3 trades all won, average price 2.2.
        db().execute(
            "REPLACE INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, Liability, profitAndLoss, "
            "BFTaxes, Investment, TotTrades, WinTrades, AvgPrice, NumReset) SELECT ID_Race, ID_Strategy, "
            "Datestamp, 0, 50, -2.45, 30, 3, 3, 2.2, NumReset FROM tbl_Races_Strategies WHERE ID_Race = ? "
            "AND "
            "ID_Strategy = ?",
            race, kOther);
    }
    // The sums kept beside the per-market rows are those of the rows, per strategy and cycle.
    void expectSumsOfTheRows() {
        // Each row's columns as integers followed by "| "; both queries are sorted by their first
        // two columns so only their contents are compared.
        auto text = [&](const std::string& sql) {
            std::string out;
            auto st = db().prepare(sql + " ORDER BY 1, 2");
            while (st.step()) {
                for (int c = 0; c < st.columnCount(); ++c) out += std::to_string(st.getInt64(c)) + " ";
                out += "| ";
            }
            return out;
        };
        // tbl_Strategies_Booked keeps, per strategy and cycle, sums in millionths: a profit of
        // 12.5 is 12500000. The right side sums the traded rows of every strategy but 0 in the
        // same units, the cycle flag being 1 for rows with NumReset 0 or NULL; all-zero rows on
        // the left are left out.
        EXPECT_EQ(
            text("SELECT ID_Strategy, Cycle, TotTrades, WinTrades, PL_Micros, BFTaxes_Micros, "
                 "Investment_Micros, AvgPrice_Micros, Priced FROM tbl_Strategies_Booked WHERE TotTrades "
                 "<> 0 OR WinTrades <> 0 OR PL_Micros <> 0 OR BFTaxes_Micros <> 0 OR Investment_Micros "
                 "<> 0 OR AvgPrice_Micros <> 0 OR Priced <> 0"),
            text("SELECT ID_Strategy, ifnull(NumReset, 0) = 0, sum(TotTrades), sum(ifnull(WinTrades, 0)), "
                 "sum(CAST(round(ifnull(profitAndLoss, 0) * 1000000) AS INTEGER)), "
                 "sum(CAST(round(ifnull(BFTaxes, 0) * 1000000) AS INTEGER)), "
                 "sum(CAST(round(ifnull(Investment, 0) * 1000000) AS INTEGER)), "
                 "sum(CAST(round(ifnull(AvgPrice, 0) * 1000000) AS INTEGER)), sum(ifnull(AvgPrice > 0, 0)) "
                 "FROM tbl_Races_Strategies WHERE TotTrades > 0 AND ID_Strategy <> 0 GROUP BY 1, 2"));
    }
    using Booking::db;
    // Public, with db above, so the history lambdas outside the class can reach the protected
    // clock and database.
    const Clock& clock() const { return clock_; }

  private:
    int64_t nextRace_ = 100;
};

// Each history runs on a fresh fixture and checks the figures after every booking.
const History kHistories[] = {
    {"AnEmptyArchive",
     [](BookedHistories& f) {
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 10}, {kStrategy, -5}, {kOther, 0}}));
     }},
    {"WinsAndEvensOnlyBesideLossesOnly",  // no loss: the win streak counts from 2001
     [](BookedHistories& f) {
         for (const char* date : {"2026-12-10", "2026-12-11", "2026-12-12"})
             f.bookAndCheck(f.day(date, {{kStrategy, 12.5}, {kStrategy, 0}, {kOther, -3.3}}));
     }},
    {"MarketsBookedOutOfTimeOrder",  // the streaks follow the trades' times, not the bookings'
     [](BookedHistories& f) {
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 4}, {kStrategy, -2}, {kOther, 7}}));
         const int64_t early = f.market("2026-12-10 14:00:00.000");
         f.trade(early, kStrategy, 6, "2026-12-10 13:00:00.000");
         // Two trades at the same moment: the streaks use later-than, so neither ends the other's
         // run.
         f.trade(early, kStrategy, 6, "2026-12-10 13:00:00.000");  // the same moment
         f.bookAndCheck(early);
         f.bookAndCheck(f.day("2026-12-11", {{kStrategy, -1}, {kOther, -8}}));
     }},
    {"ASoftResetInTheMiddle",  // a loss before the reset ends no streak of the new cycle
     [](BookedHistories& f) {
         f.bookAndCheck(f.day("2026-12-10", {{kStrategy, 20}, {kStrategy, -9}, {kOther, 3}}));
         // The soft reset starts a new cycle, so the next day's figures count only the trades
         // after it.
         f.softReset(kStrategy);
         f.bookAndCheck(f.day("2026-12-11", {{kStrategy, 5}, {kStrategy, 6}, {kOther, -1}}));
         f.softReset(kStrategy);
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, -4}}));
     }},
    {"ASoftResetWhileAMarketIsOpen",  // its row stays in the cycle, its trades do not
     [](BookedHistories& f) {
         const int64_t open = f.day("2026-12-12", {{kStrategy, 15}}, "OPEN");
         // The open market's liability stays in the strategy's figure until its booking.
         f.db().execute(
             "UPDATE tbl_Races_Strategies SET Liability = -25 WHERE ID_Race = ? AND ID_Strategy = ?", open,
             kStrategy);
         f.bookAndCheck(f.day("2026-12-11", {{kStrategy, -6}}));
         f.softReset(kStrategy);
         f.db().execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = ?", open);
         f.bookAndCheck(open);
     }},
    {"AHardResetAndTradingAfterIt",
     [](BookedHistories& f) {
         const int64_t a = f.day("2026-12-10", {{kStrategy, 30}, {kOther, -2}});
         f.bookAndCheck(a);
         const int64_t b = f.day("2026-12-11", {{kStrategy, -11}});
         f.bookAndCheck(b);
         // done reports the reset could start; the bookings below are the market jobs it leaves.
         ASSERT_TRUE(ResetStrategy(f.db(), f.clock(), kStrategy, 1, false).done);
         f.bookAndCheck(a, kStrategy);  // the reset's market jobs book it again, the strategy's counts as 0
         f.bookAndCheck(b, kStrategy);
         // Completes the reset before new trading, whose booking must then match the
         // recomputation.
         ResetStrategyCompletion(f.db(), f.clock(), kStrategy, false);
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 8}}));
     }},
    {"ResultsChangedAfterBooking",  // a profit typed in, a trade deleted, a row removed outside
     [](BookedHistories& f) {
         const int64_t a = f.day("2026-12-10", {{kStrategy, 10}, {kStrategy, 2}});
         f.bookAndCheck(a);
         const int64_t b = f.day("2026-12-11", {{kStrategy, -7}, {kStrategy, 1}});
         f.bookAndCheck(b);
         // The market's archived trade with the lowest ID, the market's id bound where it is used.
         const char* firstTrade = "(SELECT min(ID) FROM tbl_Trades_old WHERE ID_Race = ?)";
         // A profit typed into an archived trade changes the figures when its market is booked
         // again.
         f.db().execute(
             std::string("UPDATE tbl_Trades_old SET ManualNetProfit = -7.5 WHERE ID = ") + firstTrade, a);
         f.bookAndCheck(a);
         // A deleted archived trade leaves the settled trades the streaks count.
         f.db().execute(
             std::string("UPDATE tbl_Trades_old SET Status = 'C', Deleted = 1 WHERE ID = ") + firstTrade, b);
         f.bookAndCheck(b);
         // A row removed outside the program: the next booking must still give the recomputation
         // without it.
         f.db().execute("DELETE FROM tbl_Races_Strategies WHERE ID_Race = ? AND ID_Strategy = ?", a,
                        kStrategy);
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 3.33}}));
     }},
    {"RowsReplacedOutside",  // SQLite runs no delete trigger for the row a REPLACE displaces
     [](BookedHistories& f) {
         const int64_t a = f.day("2026-12-10", {{kStrategy, 10}, {kStrategy, 2}, {kOther, -1}});
         f.bookAndCheck(a);
         const int64_t b = f.day("2026-12-11", {{kStrategy, -7}, {kOther, 4}});
         f.bookAndCheck(b);
         f.replaceOutside(a);
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 3}, {kOther, 1}}));
         // The sums after REPLACE writes must match the rows although no delete ran for the
         // displaced ones.
         f.expectSumsOfTheRows();
         // A row moved onto another market's row displaces that one.
         f.db().execute(
             "UPDATE OR REPLACE tbl_Races_Strategies SET ID_Race = ? WHERE ID_Race = ? AND "
             "ID_Strategy = ?",
             b, a, kStrategy);
         f.expectSumsOfTheRows();
         // Writes that displace nothing: a row ignored, one whose key clashes and fails.
         f.db().execute("INSERT OR IGNORE INTO tbl_Races_Strategies SELECT * FROM tbl_Races_Strategies");
         // A plain insert of rows already there fails on its key, surfacing as a DbError, and must
         // leave the sums as they were.
         EXPECT_THROW(f.db().execute("INSERT INTO tbl_Races_Strategies SELECT * FROM tbl_Races_Strategies "
                                     "WHERE ID_Race = ?",
                                     b),
                      db::DbError);
         f.bookAndCheck(f.day("2026-12-13", {{kStrategy, -1}}));
         f.expectSumsOfTheRows();
     }},
    {"RowsReplacedWithRecursiveTriggersOn",  // the delete trigger runs: the row still goes once
     [](BookedHistories& f) {
         const int64_t a = f.day("2026-12-10", {{kStrategy, 10}, {kStrategy, 2}, {kOther, -1}});
         f.bookAndCheck(a);
         // With recursive triggers on, a REPLACE runs the delete triggers for the row it
         // displaces; turned off after so later writes run as before.
         f.db().exec("PRAGMA recursive_triggers = ON");
         f.replaceOutside(a);
         f.db().exec("PRAGMA recursive_triggers = OFF");
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 3}, {kOther, 1}}));
         f.expectSumsOfTheRows();
     }},
    {"ARowReplacedByTheSqliteShell",  // the stock shell, as another program writes
     [](BookedHistories& f) {
         // Skipped where no sqlite3 shell is on the path.
         if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell";
         const int64_t a = f.day("2026-12-10", {{kStrategy, 10}, {kStrategy, 2}, {kOther, -1}});
         f.bookAndCheck(a);
         const std::string replace =
             "INSERT OR REPLACE INTO tbl_Races_Strategies SELECT * FROM tbl_Races_Strategies WHERE ID_Race "
             "= " +
             std::to_string(a) + " AND ID_Strategy = " + std::to_string(kStrategy);
         // The shell opens the test's database file as a separate process while the test's
         // connection stays open, waiting up to 60000 ms for a lock; the command must exit with 0.
         ASSERT_EQ(std::system(("sqlite3 -cmd '.timeout 60000' '" + f.db().fileName() + "' \"" + replace +
                                "\" >/dev/null 2>&1")
                                   .c_str()),
                   0);
         f.bookAndCheck(f.day("2026-12-12", {{kStrategy, 3}}));
         f.expectSumsOfTheRows();
     }},
};

TEST_P(BookedHistories, FiguresAreThoseOfTheirRecomputationFromEveryRow) {
    // Runs the history's steps on this fixture.
    GetParam().run(*this);
}
// Each instantiation is named after its history.
INSTANTIATE_TEST_SUITE_P(Histories, BookedHistories, ::testing::ValuesIn(kHistories),
                         [](const auto& info) { return std::string(info.param.name); });

// A database with a booked history before the figures were kept beside the rows: the upgrade
// takes them from the rows there are, and the next booking gives their recomputation.
TEST(BookedFiguresUpgrade, TakesTheFiguresOfTheRowsThereAre) {
    tarvolen::test::TempDir dir("tarvolen-booking-upgrade");
    auto db = tarvolen::test::installedDatabase(dir, false);
    // The values filled into the install and upgrade scripts.
    const startup::InstallPlaceholders values{"tarvolen", "TarvolenDB", "tester", "0"};
    const auto& steps = startup::ProgramUpgradeSteps();
    // The first upgrade step whose file name contains booked_results, the one that adds the kept
    // sums.
    const auto kept = std::find_if(steps.begin(), steps.end(), [](const auto& s) {
        return s.file.find("booked_results") != std::string::npos;
    });
    ASSERT_NE(kept, steps.end());
    // Only the steps before it run, so the history below is written to the schema without the
    // sums.
    for (auto step = steps.begin(); step != kept; ++step) startup::ApplyUpgradeStep(*db, *step, values);
    // Strategy 5's history: a row of a reset cycle, two current rows and an untraded row with
    // liability, plus the total row of market 1. sqlite_sequence puts tbl_Trades' counter at 3,
    // the highest archived ID; market 9 has one matched trade with a result of 20 waiting to be
    // booked.
    db->exec(
        "UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount';"
        "INSERT INTO tbl_Strategies (ID, Descr, Capital) VALUES (5, 'Five', '100');"
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, profitAndLoss, BFTaxes, "
        "Investment, "
        "TotTrades, WinTrades, AvgPrice, NumReset, Liability) VALUES "
        "(1, 5, '2026-12-01 14:00:00.000', 40.25, -1.97, 20, 2, 1, 2.5, 1, 0), "
        "(2, 5, '2026-12-02 14:00:00.000', -12.1, 0, 12.1, 1, 0, 4.1, 0, 0), "
        "(3, 5, '2026-12-03 14:00:00.000', 8, -0.39, 5, 3, 2, 0, 0, 0), "
        "(4, 5, '2026-12-04 14:00:00.000', 0, 0, 0, 0, 0, 0, 0, -3), "
        "(1, 0, '2026-12-01 14:00:00.000', 40.25, -1.97, 20, 2, 1, 2.5, 0, 0);"
        "INSERT INTO tbl_Trades_old (ID, Datestamp, ID_Race, ID_Strategy, NetProfit, Status, NumReset) "
        "VALUES "
        "(1, '2026-12-01 13:00:00.000', 1, 5, 40.25, 'S', 1), (2, '2026-12-02 13:00:00.000', 2, 5, -12.1, "
        "'S', 0), "
        "(3, '2026-12-03 13:00:00.000', 3, 5, 8, 'S', 0);"
        "INSERT INTO sqlite_sequence (name, seq) VALUES ('tbl_Trades', 3);"
        "INSERT INTO tbl_Races (ID, Data, EventId, IsParent, numberOfWinners, marketBaseRate, MarketStatus, "
        "BFMarketID_W_J) VALUES (9, '2026-12-12 14:00:00.000', 'E9', 1, 1, 5, 'CLOSED', '1.9');"
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp) VALUES "
        "(9, 0, '2026-12-12 14:00:00.000'), (9, 5, '2026-12-12 14:00:00.000');"
        "INSERT INTO tbl_Trades (ID, Datestamp, ID_Race, ID_Horse, ID_Strategy, Status) VALUES "
        "(4, '2026-12-12 13:00:00.000', 9, 1, 5, 'M');"
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "RequiredSize, RequiredPrice, Size, Price, Status, BidType, BF_Bet_ID, ProfitLoss, ID_Strategy, "
        "noTrig) "
        "VALUES (9, '1.9', 1, 1, 4, 1, 'LIMIT', 10, 3, 10, 3, 'M', 'B', 77, 20, 5, 1)");
    // The remaining steps, from booked_results on, take the sums from the rows there are.
    for (auto step = kept; step != steps.end(); ++step) startup::ApplyUpgradeStep(*db, *step, values);

    const FixedClock clock(utc("2026-12-12 15:30:00"));
    // Booking market 9 adds its trade to the sums the upgrade took from the rows.
    sp_BookRace(*db, 9, 0, clock);
    expectFiguresAsRecomputed(*db, 5, clock);
    // Ct_Total counts the reset cycle's row too; the untraded row and strategy 0's row do not
    // count.
    EXPECT_EQ(db->queryDouble("SELECT Ct_Total FROM tbl_Strategies WHERE ID = 5"), 7);  // 2 + 1 + 3 + 1
    // PL is the current cycle only, so the reset row's 40.25 is left out.
    EXPECT_EQ(db->queryDouble("SELECT PL FROM tbl_Strategies WHERE ID = 5"), 15.9);     // -12.1 + 8 + 20
}

}  // namespace
}  // namespace tarvolen::core::engine::test
