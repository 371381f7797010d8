/*
 * Exercises the engine's money routines on the fixture's database of race 1, with runners kA, kB,
 * kC and strategies kStrategy and kOther. The routines under test are sp_CalcReturns (per-runner
 * returns, hedges and liabilities, rolled up to race-strategy, race and strategy rows), the trade
 * helpers fun_TradeLiability, fun_HedgeSize, fun_HedgeSizeRunner and fun_BFReturnPlusBet,
 * sp_PrepareRunnerHedge, and sp_TradeProfit_Loop. Each test places trades through tradeWith and
 * addBet, runs one routine, and reads the stored columns back with num and col. A strategy
 * argument of 0 works on every strategy, and for sp_CalcReturns it also fills the rows kept under
 * strategy 0.
 */
#include "core/engine/returns.h"

#include "money_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

class Returns : public MoneyDb {
  protected:
    // Reads one column of the race 1 row for the given runner and strategy. The column name is
    // pasted into the SQL text, so it must be a literal column name.
    std::optional<double> col(const char* column, int64_t horse, int64_t strategy = kStrategy) {
        return num(std::string("SELECT ") + column +
                   " FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = " +
                   std::to_string(horse) + " AND ID_Strategy = " + std::to_string(strategy));
    }
};

// Back 10 at 3.00 against a best lay of 2.00 gives a hedge of 10 x 3.00 / 2.00 = 15 laid. If A
// wins: 20 - 15 x 1 = 5. If A loses: -10 + 15 = 5. A's real return is 10 x (3.00 - 1) = 20, and
// every other runner loses the 10 stake.
TEST_F(Returns, MatchedBackIsHedgedAtTheBestLay) {
    tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    // Called with strategy 0, so the loop below checks both kStrategy's rows and the strategy-0
    // rows, which must hold the same figures.
    sp_CalcReturns(db(), kRace, 0);
    for (int64_t s : {kStrategy, int64_t{0}}) {
        EXPECT_EQ(col("HedgeSize", kA, s), -15) << s;
        EXPECT_EQ(col("HedgePrice", kA, s), 2.00) << s;
        EXPECT_EQ(col("HedgeReturn", kA, s), 5) << s;
        EXPECT_EQ(col("RealReturn", kA, s), 20) << s;
        EXPECT_EQ(col("SumBack", kA, s), 10) << s;
        EXPECT_EQ(col("RealReturn", kB, s), -10) << s;
        EXPECT_EQ(col("RealReturn", kC, s), -10) << s;
        EXPECT_EQ(col("IpoReturn", kB, s), -10) << s;
    }
    // Another strategy's rows stay as they were.
    EXPECT_EQ(col("RealReturn", kA, kOther), 0);
    // Open profit: the lowest real return (-10) does not exceed the hedged sum (5 + 0 + 0).
    EXPECT_EQ(num("SELECT profitAndLoss FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 5"), 5);
    // The liability is the lowest real return over the runners, -10 on B or C, and the same value
    // reaches the race and strategy totals below.
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 5"), -10);
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races WHERE ID = 1"), -10);
    EXPECT_EQ(num("SELECT profitAndLoss FROM tbl_Races WHERE ID = 1"), 5);
    EXPECT_EQ(num("SELECT liability FROM tbl_Strategies WHERE ID = 5"), -10);
}

// Nothing is matched, so no runner has a real return or a hedge. The worst-case return still
// charges the 10 stake on every runner, and that sets the strategy's liability.
TEST_F(Returns, UnmatchedBackCountsOnlyInTheWorstCase) {
    tradeWith(kStrategy, kA, Unmatched("B", 10, 3.00));
    sp_CalcReturns(db(), kRace, kStrategy);
    for (int64_t h : {kA, kB, kC}) {
        EXPECT_EQ(col("RealReturn", h), 0) << h;
        EXPECT_EQ(col("IpoReturn", h), -10) << h;
        EXPECT_EQ(col("HedgeSize", h), 0) << h;
    }
    EXPECT_EQ(num("SELECT liability FROM tbl_Strategies WHERE ID = 5"), -10);
}

// With three winners each runner's return counts only its own bets. A keeps 20, B's lay gives 4 x
// (5.00 - 1) = -16, and C, with no bet, gets 0 instead of A's lost stake plus B's won lay.
TEST_F(Returns, OtherRunnersDoNotCountWhenSeveralWin) {
    db().exec("UPDATE tbl_Races SET numberOfWinners = 3 WHERE ID = 1");
    tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    tradeWith(kStrategy, kB, MatchedLay(4, 5.00));
    sp_CalcReturns(db(), kRace, 0);
    EXPECT_EQ(col("RealReturn", kA), 20);
    EXPECT_EQ(col("RealReturn", kB), -16);
    EXPECT_EQ(col("RealReturn", kC), 0);
    // Several winners: the liability sums the negative worst values (A loses 10, B wins and pays 16).
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 5"), -26);
}

// kOther's only bet is deleted, so its stale liability of -7 must be reset to 0 both on its race
// row and on the strategy itself.
TEST_F(Returns, StrategyWithoutBetsHereCarriesNoLiabilityHere) {
    db().exec("UPDATE tbl_Races_Strategies SET Liability = -7 WHERE ID_Strategy = 6");
    const int64_t gone = tradeWith(kOther, kB, MatchedBack(7, 2.0));
    db().execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID_Trade = ?", gone);
    tradeWith(kStrategy, kA, Unmatched("B", 10, 3.00));
    sp_CalcReturns(db(), kRace, 0);
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 6"), 0);
    EXPECT_EQ(num("SELECT liability FROM tbl_Strategies WHERE ID = 6"), 0);
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 0"), -10);
}

// A race with no bets at all is skipped: the old values 7 and -3 survive the call instead of being
// zeroed.
TEST_F(Returns, MarketWithoutBetsIsLeftAlone) {
    db().exec(
        "UPDATE tbl_Races_Horses_Strategies SET RealReturn = 7; UPDATE tbl_Races_Strategies SET Liability = "
        "-3");
    sp_CalcReturns(db(), kRace, 0);
    EXPECT_EQ(col("RealReturn", kA), 7);
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 5"), -3);
}

// A bet that already carries a profitLoss counts as settled. Every race-strategy liability and the
// race liability drop to 0, while the runner's real return stays 20.
TEST_F(Returns, SettledMarketCarriesNoLiability) {
    BetRow b = MatchedBack(10, 3.00);
    b.profitLoss = 20;
    tradeWith(kStrategy, kA, b);
    db().exec("UPDATE tbl_Races_Strategies SET Liability = -10");
    sp_CalcReturns(db(), kRace, 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Race = 1 AND Liability <> 0"), 0);
    EXPECT_EQ(num("SELECT Liability FROM tbl_Races WHERE ID = 1"), 0);
    EXPECT_EQ(col("RealReturn", kA), 20);
}

// Worked values: an unmatched lay 10 at 5.00 risks 10 x 4 = 40 and an unmatched back risks its
// stake of 10. A matched lay 10 at 2.50 risks 10 x 1.5 = 15.
TEST_F(Returns, TradeLiability) {
    struct Case {
        const char* name;
        BetRow bet;
        double liability;
    } cases[] = {
        {"unmatched lay 10 @ 5.00", Unmatched("L", 10, 5.00), -40},
        {"unmatched back 10 @ 3.00", Unmatched("B", 10, 3.00), -10},
        {"matched lay 10 @ 2.50", MatchedLay(10, 2.50), -15},
        {"partly matched lay counts its matched part",
         [] {
             // Begins as an unmatched lay of 10, then gets 2 matched at 5.00. Only that part
             // counts, so the liability is 2 x 4 = -8, not -40.
             BetRow b = Unmatched("L", 10, 5.00);
             b.size = 2;
             b.price = 5.00;
             return b;
         }(),
         -8},
    };
    // Every case gets its own trade on the same runner; the liability is asked per trade, so
    // earlier cases do not add in.
    for (const auto& c : cases) {
        const int64_t t = tradeWith(kStrategy, kA, c.bet);
        EXPECT_EQ(fun_TradeLiability(db(), t), c.liability) << c.name;
    }
}

TEST_F(Returns, HedgeSizeOfTradeAndRunner) {
    const int64_t t = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    EXPECT_EQ(fun_HedgeSize(db(), t, 2.00), -15);
    // No hedge price, or a price of 0, gives no hedge instead of dividing by zero.
    EXPECT_EQ(fun_HedgeSize(db(), t, std::nullopt), 0);
    EXPECT_EQ(fun_HedgeSize(db(), t, 0.0), 0);
    // Two decimals at every step: r0 = 20 / 2.3 = 8.70, r1 = (10 - 8.70) / 3.3 = 0.39, H = -9.09.
    EXPECT_EQ(fun_HedgeSize(db(), t, 3.30), -9.09);
    // A second, identical trade under kOther. With kStrategy the runner hedge stays -15; with 0
    // both trades add to -30.
    tradeWith(kOther, kA, MatchedBack(10, 3.00));
    EXPECT_EQ(fun_HedgeSizeRunner(db(), kRace, kA, kStrategy, 2.00), -15);
    EXPECT_EQ(fun_HedgeSizeRunner(db(), kRace, kA, 0, 2.00), -30);
}

TEST_F(Returns, ReturnPlusBet) {
    tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    // Horse 0 and an empty side mean no extra bet: this is A's own return, 10 x 2 = 20.
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kStrategy, 0, "", std::nullopt, 0, 0), 20);
    // An extra back of 10 on another runner costs its stake; on the runner itself (unmatched) nothing.
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kStrategy, kB, "b", 4.0, 10, 0), 10);
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kStrategy, kA, "B", 4.0, 10, 0), 20);
    // An extra lay on the runner counts its whole liability.
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kStrategy, kA, "l", 4.0, 10, 0), -10);
    // A matched back 5 on B costs its stake if A wins (20 - 5 = 15). Passing that bet's ID as the
    // last argument leaves it out again, giving 20.
    const int64_t t = tradeWith(kStrategy, kB, MatchedBack(5, 4.0));
    const int64_t bet = db().queryInt("SELECT ID FROM tbl_Bets WHERE ID_Trade = ?", t).value();
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kStrategy, 0, "", std::nullopt, 0, 0), 15);
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kStrategy, 0, "", std::nullopt, 0, bet), 20);
    // kOther has no bets on this race, so its return is 0.
    EXPECT_EQ(fun_BFReturnPlusBet(db(), kRace, kA, kOther, 0, "", std::nullopt, 0, 0), 0);
}

TEST_F(Returns, HedgePriceAndStakeFollowThePricesOfANearlyFlatRunner) {
    // Backed 2 at 5.40 and laid 1.90 at 5.50: 0.06 left to lay. Between 5.40 and 6.00 on the lay
    // side the returns stay the same to the cent, while the price to hedge at moves.
    const int64_t t = tradeWith(kStrategy, kA, MatchedBack(2, 5.40));
    addBet(t, MatchedLay(1.90, 5.50));
    // A's best back and lay prices. The hedge of this back-heavy position is a lay, so its price
    // follows L1_Price: 5.40 here, 6.00 after the move below.
    db().exec("UPDATE tbl_Races_Horses SET B1_Price = 5.30, L1_Price = 5.40 WHERE ID_Horse = 1");
    sp_CalcReturns(db(), kRace, 0);
    EXPECT_EQ(col("HedgePrice", kA), 5.40);
    EXPECT_EQ(col("HedgeSize", kA), -0.06);
    const auto hedgeReturn = col("HedgeReturn", kA);
    db().exec("UPDATE tbl_Races_Horses SET B1_Price = 5.80, L1_Price = 6.00 WHERE ID_Horse = 1");
    sp_CalcReturns(db(), kRace, 0);
    // The hedged return is unchanged to the cent, although the hedge price moved from 5.40 to
    // 6.00.
    EXPECT_EQ(col("HedgeReturn", kA), hedgeReturn);
    for (int64_t s : {kStrategy, int64_t{0}}) EXPECT_EQ(col("HedgePrice", kA, s), 6.00) << s;
    // The runner hedge (a new hedge trade over the two matched bets) goes at the price of now.
    sp_PrepareRunnerHedge(db(), kRace, kA, kStrategy, "lapse", 0, 0);
    EXPECT_EQ(
        db().queryText("SELECT Hedge_Price || ' ' || Hedge_Size FROM tbl_Trades WHERE HedgeRequest = 1"),
        "6.0 -0.06");
}

TEST_F(Returns, PrepareRunnerHedgeWithOneMatchedBetMarksTheTrade) {
    const int64_t t = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    addBet(t, Unmatched("B", 5, 3.5));
    sp_CalcReturns(db(), kRace, 0);
    sp_PrepareRunnerHedge(db(), kRace, kA, kStrategy, "lapse", 0, 0);
    auto& st = db().cached(
        "SELECT HedgeRequest, HedgeProcessed, Hedge_Persistence, Hedge_Price, Hedge_Size, Status FROM "
        "tbl_Trades "
        "WHERE ID = ?");
    st.bindAll(t);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), 1);
    EXPECT_EQ(st.getInt(1), 1);
    EXPECT_EQ(st.getText(2), "lapse");
    EXPECT_EQ(st.getDouble(3), 2.00);
    EXPECT_EQ(st.getDouble(4), -15);
    EXPECT_EQ(st.getText(5), "O");
    // Resets the cached statement so its next use starts from a fresh bind.
    st.reset();
    // The pending bet is cancelled through a job.
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND priority = 1"),
              1);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades"), 1);
}

// Horse 0 prepares hedges for every runner. Both entry trades are closed (F) and marked processed,
// and one new open trade carries their summed hedge of 2 x -15 = -30.
TEST_F(Returns, PrepareRunnerHedgeWithTwoMatchedBetsOpensAHedgeTrade) {
    const int64_t t1 = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    const int64_t t2 = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    sp_CalcReturns(db(), kRace, 0);
    sp_PrepareRunnerHedge(db(), kRace, 0, kStrategy, "persist", 0, 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades WHERE ID IN (" + std::to_string(t1) + "," +
                  std::to_string(t2) + ") AND Status = 'F' AND HedgeProcessed = 1 AND HedgeRequest = 0"),
              2);
    auto& st = db().cached(
        "SELECT ID_Strategy, Status, note, HedgeRequest, HedgeProcessed, Hedge_Persistence, Hedge_Price, "
        "Hedge_Size, "
        "id_race_horse, market_name, Racedate FROM tbl_Trades WHERE ID > ?");
    st.bindAll(t2);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), kStrategy);
    EXPECT_EQ(st.getText(1), "O");
    EXPECT_EQ(st.getText(2), "manual_runner_hedge\r");
    EXPECT_EQ(st.getInt(3), 1);
    EXPECT_EQ(st.getInt(4), 1);
    EXPECT_EQ(st.getText(5), "persist");
    EXPECT_EQ(st.getDouble(6), 2.00);
    EXPECT_EQ(st.getDouble(7), -30);
    EXPECT_EQ(st.getInt(8), 101);
    EXPECT_EQ(st.getText(9), "Ascot 12th Dec");  // the event, as on the entry trades
    EXPECT_EQ(st.getText(10), "2026-12-12 15:00:00.000");
    // Exactly one trade was created after t2.
    EXPECT_FALSE(st.step());
    st.reset();
}

// Strategy 0 with an explicit price 2.5 and stake 12. The new trade is filed under kStrategy, the
// only strategy with unprocessed trades, uses the all-strategies note, and keeps the stake of 12
// as given.
TEST_F(Returns, PrepareRunnerHedgeForAllStrategiesTakesTheOnlyUnprocessedStrategy) {
    tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    sp_CalcReturns(db(), kRace, 0);
    sp_PrepareRunnerHedge(db(), kRace, kA, 0, "lapse", 2.5, 12);
    EXPECT_EQ(num("SELECT ID_Strategy FROM tbl_Trades WHERE note = 'manual_runner_hedge_all_strategies' || "
                  "char(13)"),
              kStrategy);
    EXPECT_EQ(num("SELECT Hedge_Size FROM tbl_Trades WHERE HedgeRequest = 1"), 12);
}

// Without sp_CalcReturns the stored hedge sizes are still empty, so no trade is touched. The
// pending bet on A still gets exactly one cancelOrders job.
TEST_F(Returns, PrepareRunnerHedgeWritesNoRequestOfStakeZero) {
    // No hedge computed yet (returns not calculated) and one pending bet: only the cancellation.
    const int64_t t = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    addBet(t, Unmatched("B", 5, 3.5));
    tradeWith(kStrategy, kB, MatchedBack(10, 3.00));
    sp_PrepareRunnerHedge(db(), kRace, 0, kStrategy, "lapse", 0, 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades WHERE HedgeRequest <> 0 OR HedgeProcessed <> 0 OR Status "
                  "<> 'O'"),
              0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"), 1);
    // A price given without a stake is no request either.
    sp_PrepareRunnerHedge(db(), kRace, kB, kStrategy, "lapse", 2.5, 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Trades WHERE HedgeRequest <> 0"), 0);
}

// t is worked out from scratch: net profit 5, hedge -15 at the best lay 2.00, persistence set to
// lapse. req has a pending request, so only its net profit is recomputed, and its hedge size -7
// and persist survive.
TEST_F(Returns, TradeProfitLoopKeepsPendingHedgeRequests) {
    const int64_t t = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    const int64_t req = tradeWith(kStrategy, kB, MatchedBack(10, 5.00));
    db().execute(
        "UPDATE tbl_Trades SET HedgeRequest = 1, Hedge_Price = 3.3, Hedge_Size = -7, "
        "Hedge_Persistence = 'persist' WHERE ID = ?",
        req);
    sp_TradeProfit_Loop(db(), kRace, 0);
    EXPECT_EQ(num("SELECT NetProfit FROM tbl_Trades WHERE ID = " + std::to_string(t)), 5);
    EXPECT_EQ(num("SELECT Hedge_Size FROM tbl_Trades WHERE ID = " + std::to_string(t)), -15);
    EXPECT_EQ(num("SELECT Hedge_Price FROM tbl_Trades WHERE ID = " + std::to_string(t)), 2.00);
    EXPECT_EQ(db().queryText("SELECT Hedge_Persistence FROM tbl_Trades WHERE ID = ?", t), "lapse");
    // B: back 10 @ 5.00 hedged at 4.10: r0 = 40 / 3.1, H = -12.195122, 2.20 either way.
    EXPECT_EQ(num("SELECT NetProfit FROM tbl_Trades WHERE ID = " + std::to_string(req)), 2.2);
    EXPECT_EQ(num("SELECT Hedge_Size FROM tbl_Trades WHERE ID = " + std::to_string(req)), -7);
    EXPECT_EQ(db().queryText("SELECT Hedge_Persistence FROM tbl_Trades WHERE ID = ?", req), "persist");
}

// The loop reads only the trades whose figures may move: those not deleted, those holding figures
// other than 0, and those with a matched bet. Every figure it kept before stays as it was worked
// out before (the values by hand, at two sets of prices); a cancelled trade with nothing matched
// keeps its 0 and 0, and its last hedge price, which nothing reads of a cancelled trade.
TEST_F(Returns, TradeProfitLoopWorksOutEveryTradeWhoseFiguresMayMove) {
    struct Figures {
        std::optional<double> netProfit, hedgeSize, hedgePrice;
        const char* persistence;
    };
    struct Case {
        const char* what;
        int64_t strategy, horse;
        const char* status;
        int deleted;
        std::vector<BetRow> bets;
        Figures before;    // as the trade holds them before the first pass
        int hedgeRequest;  // 1: the user's hedge request is pending
        Figures first;     // after a pass of every strategy at the first prices
        Figures moved;     // after a pass of strategy 5 at the moved prices
        Figures movedAll;  // after a pass of every strategy at the moved prices
    };
    // A bet that was matched but then flagged deleted, used for the case whose figures must still
    // follow the match.
    BetRow deletedBack = MatchedBack(2, 4.00);
    deletedBack.deleted = 1;
    BetRow cancelled = Unmatched("B", 2, 3.00);
    cancelled.status = "C";
    cancelled.deleted = 1;
    // When A's lay moves to 2.50: 10 x 3.00 / 2.50 = 12 laid. Win: 20 - 12 x 1.5 = 2. Lose: -10 +
    // 12 = 2.
    const Figures open10{5, -15, 2.00, "lapse"}, open10Moved{2, -12, 2.50, "lapse"};
    const std::vector<Case> cases = {
        {"open, back 10 @ 3.00 matched",
         kStrategy,
         kA,
         "O",
         0,
         {MatchedBack(10, 3.00)},
         {std::nullopt, std::nullopt, std::nullopt, "persist"},
         0,
         open10,
         open10Moved,
         open10Moved},
        {"closed, back 2 @ 3.00 and lay 2 @ 2.50 matched",
         kStrategy,
         kB,
         "F",
         0,
         {MatchedBack(2, 3.00), MatchedLay(2, 2.50)},
         {},
         0,
         {0.24, -0.24, 4.10, "lapse"},
         {0.33, -0.33, 3.00, "lapse"},
         {0.33, -0.33, 3.00, "lapse"}},
        {"open, nothing matched",
         kStrategy,
         kA,
         "O",
         0,
         {Unmatched("B", 5, 3.50)},
         {},
         0,
         {0, 0, 1.99, "lapse"},
         {0, 0, 2.40, "lapse"},
         {0, 0, 2.40, "lapse"}},
        {"cancelled, nothing matched",
         kStrategy,
         kA,
         "C",
         1,
         {cancelled},
         {0, 0, 1.50, "lapse"},
         0,
         {0, 0, 1.50, "lapse"},
         {0, 0, 1.50, "lapse"},
         {0, 0, 1.50, "lapse"}},
        {"cancelled, never worked out",
         kStrategy,
         kA,
         "C",
         1,
         {cancelled},
         {},
         0,
         {0, 0, 1.99, "lapse"},
         {0, 0, 1.99, "lapse"},
         {0, 0, 1.99, "lapse"}},
        {"cancelled, figures left from a match since corrected",
         kStrategy,
         kA,
         "C",
         1,
         {cancelled},
         {1.23, -0.50, 2.00, "lapse"},
         0,
         {0, 0, 1.99, "lapse"},
         {0, 0, 1.99, "lapse"},
         {0, 0, 1.99, "lapse"}},
        {"deleted with its bet matched 2 @ 4.00",
         kStrategy,
         kB,
         "C",
         1,
         {deletedBack},
         {0, 0, 4.10, "lapse"},
         0,
         {-0.05, -1.95, 4.10, "lapse"},
         {0.67, -2.67, 3.00, "lapse"},
         {0.67, -2.67, 3.00, "lapse"}},
        {"hedge request pending",
         kStrategy,
         kA,
         "O",
         0,
         {MatchedBack(10, 3.00)},
         {std::nullopt, -9, 2.20, "persist"},
         1,
         {5, -9, 2.20, "persist"},
         {2, -9, 2.20, "persist"},
         {2, -9, 2.20, "persist"}},
        {"another strategy's, back 10 @ 5.00 matched",
         kOther,
         kB,
         "O",
         0,
         {MatchedBack(10, 5.00)},
         {},
         0,
         {2.20, -12.20, 4.10, "lapse"},
         {2.20, -12.20, 4.10, "lapse"},
         {6.67, -16.67, 3.00, "lapse"}},
        {"without bets",
         kStrategy,
         kC,
         "O",
         0,
         {},
         {5, std::nullopt, std::nullopt, nullptr},
         0,
         {5, std::nullopt, std::nullopt, nullptr},
         {5, std::nullopt, std::nullopt, nullptr},
         {5, std::nullopt, std::nullopt, nullptr}},
    };
    std::vector<int64_t> trades;
    for (const auto& c : cases) {
        const int64_t t = addTrade(c.strategy, c.horse, c.status);
        // Stores the case's starting figures, with empty optionals and a null persistence written
        // as NULL, so the loop starts from them.
        db().execute(
            "UPDATE tbl_Trades SET Deleted = ?, NetProfit = ?, Hedge_Size = ?, Hedge_Price = ?, "
            "Hedge_Persistence = ?, HedgeRequest = ? WHERE ID = ?",
            c.deleted, c.before.netProfit, c.before.hedgeSize, c.before.hedgePrice, c.before.persistence,
            c.hedgeRequest, t);
        for (const auto& b : c.bets) addBet(t, b);
        trades.push_back(t);
    }
    // The pointer to member selects which stage of Figures to compare, so one loop checks the
    // first, moved and all-strategies passes.
    auto expect = [&](Figures Case::*stage, const char* when) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Figures& f = cases[i].*stage;
            const std::string id = std::to_string(trades[i]);
            SCOPED_TRACE(std::string(cases[i].what) + ", " + when);
            EXPECT_EQ(num("SELECT NetProfit FROM tbl_Trades WHERE ID = " + id), f.netProfit);
            EXPECT_EQ(num("SELECT Hedge_Size FROM tbl_Trades WHERE ID = " + id), f.hedgeSize);
            EXPECT_EQ(num("SELECT Hedge_Price FROM tbl_Trades WHERE ID = " + id), f.hedgePrice);
            // A null persistence in the case is an expected NULL column, that is, an empty
            // optional.
            EXPECT_EQ(db().queryText("SELECT Hedge_Persistence FROM tbl_Trades WHERE ID = ?", trades[i]),
                      f.persistence ? std::optional<std::string>(f.persistence) : std::nullopt);
        }
    };
    sp_TradeProfit_Loop(db(), kRace, 0);
    expect(&Case::first, "first prices");
    // Nothing moved: a second pass writes no row.
    const int before = sqlite3_total_changes(db().handle());
    sp_TradeProfit_Loop(db(), kRace, 0);
    EXPECT_EQ(sqlite3_total_changes(db().handle()), before);
    // Moves A to 2.40 and 2.50, and B to 2.90 and 3.00.
    db().exec(
        "UPDATE tbl_Races_Horses SET B1_Price = 2.40, L1_Price = 2.50 WHERE ID_Horse = 1;"
        "UPDATE tbl_Races_Horses SET B1_Price = 2.90, L1_Price = 3.00 WHERE ID_Horse = 2");
    // Only kStrategy is worked out, so kOther's trade keeps 2.20 and -12.20.
    sp_TradeProfit_Loop(db(), kRace, kStrategy);
    expect(&Case::moved, "moved prices, strategy 5");
    // Now kOther's back 10 at 5.00 is hedged at 3.00: 50 / 3 = 16.67 laid, and 40 - 16.67 x 2 =
    // 6.67.
    sp_TradeProfit_Loop(db(), kRace, 0);
    expect(&Case::movedAll, "moved prices, every strategy");
}

}  // namespace
}  // namespace tarvolen::core::engine::test
