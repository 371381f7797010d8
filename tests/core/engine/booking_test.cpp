#include "core/engine/booking.h"

#include <cstdlib>
#include <ctime>

#include "core/db/datetime.h"
#include "core/engine/money_math.h"
#include "money_fixture.h"
#include "support/manual_clock.h"

namespace tarvolen::core::engine::test {
namespace {

class FixedClock final : public Clock {
  public:
    explicit FixedClock(TimePoint t) : t_(t) {}
    TimePoint now() const override { return t_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }

  private:
    TimePoint t_;
};

Clock::TimePoint utc(const char* text) {
    return Clock::TimePoint(
        std::chrono::duration_cast<Clock::TimePoint::duration>(db::parseDateTime(text)->time_since_epoch()));
}

class Booking : public MoneyDb {
  protected:
    void SetUp() override {
        MoneyDb::SetUp();
        db().exec(
            "UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount';"
            "UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    }
    // A settled trade: one matched back bet with its result.
    int64_t settled(int64_t strategy, int64_t horse, double profit) {
        BetRow b = MatchedBack(10, 3.00);
        b.profitLoss = profit;
        return tradeWith(strategy, horse, b);
    }
    std::optional<double> rs(const char* column, int64_t strategy) {
        return num(
            std::string("SELECT ") + column +
            " FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = " + std::to_string(strategy));
    }
    std::optional<double> strat(const char* column, int64_t strategy = kStrategy) {
        return num(std::string("SELECT ") + column +
                   " FROM tbl_Strategies WHERE ID = " + std::to_string(strategy));
    }
    void book(int64_t reset = 0) { sp_BookRace(db(), kRace, reset, clock_); }
    FixedClock clock_{utc("2026-12-12 15:30:00")};
};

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
        EXPECT_EQ(Money(Commission(Decimal::fromDouble(c.profit), rate, factor)), c.commission) << c.profit;
    }
}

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
    EXPECT_EQ(note.substr(8), ":000 sp_BookRace\r");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets_old WHERE ID_Trade = " + std::to_string(t)), 1);
}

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
    EXPECT_EQ(strat("NetPL", kOther), 0.10);
}

TEST_F(Booking, StrategyKeepsTheLiabilityOfItsOpenMarkets) {
    db().exec("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability) VALUES (8, 5, -25)");
    settled(kStrategy, kA, 10);
    book();
    EXPECT_EQ(strat("liability"), -25);
}

TEST_F(Booking, TimedWhenTimingIsOn) {
    db().exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'timing_enabled'");
    settled(kStrategy, kA, 10);
    book();
    EXPECT_EQ(num("SELECT Counter FROM tbl_SysTiming WHERE ProcedureName LIKE '%sp_BookRace%'"), 1);
}

TEST_F(Booking, ManualProfitOverridesTheBets) {
    const int64_t t = settled(kStrategy, kA, 20);
    db().execute("UPDATE tbl_Trades SET ManualNetProfit = 12.5 WHERE ID = ?", t);
    book();
    EXPECT_EQ(rs("profitAndLoss", kStrategy), 12.5);
}

TEST_F(Booking, StreaksCountSinceTheLastLossAndWin) {
    const double results[] = {-10, 20, 5, 7};
    int minute = 0;
    for (double r : results) {
        const int64_t t = settled(kStrategy, kA, r);
        db().execute("UPDATE tbl_Trades SET Datestamp = ? WHERE ID = ?",
                     "2026-12-12 14:0" + std::to_string(minute++) + ":00.000", t);
    }
    book();
    EXPECT_EQ(strat("Win_Row_Trades"), 3);
    EXPECT_EQ(strat("Lose_Row_Trades"), 0);
    EXPECT_EQ(strat("Ct"), 4);
    EXPECT_EQ(strat("Ct_OK"), 3);
}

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
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades_old"), 0);

    // A bet never placed does not hold booking up: it is cancelled.
    db().execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID_Trade = ?", open);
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

TEST_F(Booking, MarketWithoutBetsIsOnlyMarkedBooked) {
    db().exec("UPDATE tbl_Races_Strategies SET TotTrades = 4");
    book();
    EXPECT_EQ(num("SELECT Booked FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(rs("TotTrades", 0), 0);
    EXPECT_EQ(rs("TotTrades", kStrategy), 4);
}

TEST_F(Booking, TwiceGivesTheSameFiguresAndOneArchivedCopy) {
    settled(kStrategy, kA, 100);
    settled(kOther, kA, -30);
    book();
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

TEST_F(Booking, ResetStrategyCountsNoTrades) {
    settled(kStrategy, kA, 100);
    book(kStrategy);
    EXPECT_EQ(rs("TotTrades", kStrategy), 0);
    EXPECT_EQ(rs("profitAndLoss", kStrategy), 100);
    // Rows without trades are left out of the strategy's sums.
    EXPECT_EQ(strat("PL"), 0);
}

TEST_F(Booking, SoccerTradesGetTheScore) {
    db().exec("UPDATE tbl_Races SET Result = '2 - 1' WHERE ID = 1");
    const int64_t t = settled(kStrategy, kA, 5);
    db().execute("UPDATE tbl_Trades SET event_type = 'Soccer' WHERE ID = ?", t);
    book();
    EXPECT_EQ(db().queryText("SELECT Score FROM tbl_Trades_old WHERE ID = ?", t), "2 - 1");
}

using tarvolen::test::ScopedZone;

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

}  // namespace
}  // namespace tarvolen::core::engine::test
