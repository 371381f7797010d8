#include "core/engine/staking.h"

#include "core/engine/money_math.h"
#include "money_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

class Staking : public MoneyDb {
  protected:
    std::string value(const std::string& expr) { return db().queryText("SELECT " + expr).value_or("NULL"); }
    std::string error(const std::string& expr) {
        try {
            db().queryText("SELECT " + expr);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    void resetCycle(double pl) {
        db().execute("INSERT INTO tbl_Strategies_History (ID_Strategy, PL) VALUES (5, ?)", pl);
    }
    // The strategy's last archived bet: `profit` with `remainder` still unmatched.
    void archivedBet(double profit, double remainder) {
        db().exec(
            "INSERT INTO tbl_Trades_old (ID, ID_Race, ID_Horse, ID_Strategy, Status, NumReset) VALUES (900, "
            "1, 1, 5, "
            "'S', 0)");
        db().execute(
            "INSERT INTO tbl_Bets_old (ID, Data, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, "
            "OrderType, "
            "RequiredSize, Size, ProfitLoss, Status, ID_Strategy) "
            "VALUES (900, '2026-12-12 10:00:00.000', 1, '1.200', 1, 0, 900, 'LIMIT', ?, 10, ?, 'S', 5)",
            10 + remainder, profit);
    }
};

TEST_F(Staking, MasanielloFollowsTheCycle) {
    const std::string plan = "fn_MasanielloSize(5, 100, 2, 3, 2.00, 'b', 0)";
    EXPECT_EQ(value(plan), "50.0");
    // After a win: capital 150, one win wanted in two events, 150 x 0.333333 = 49.99995, truncated.
    const int64_t t = settledTrade(kStrategy, 50);
    EXPECT_EQ(value(plan), "49.99");
    // After a loss instead: capital 50, two wins in two events, all of it.
    db().execute("UPDATE tbl_Trades SET NetProfit = -50 WHERE ID = ?", t);
    EXPECT_EQ(value(plan), "50.0");
    // Lay at 3.00: back equivalent 1.5, share 0.4 of 100, as a lay stake 40 / 2.
    db().execute("DELETE FROM tbl_Trades");
    EXPECT_EQ(value("fn_MasanielloSize(5, 100, 2, 3, 3.00, 'l', 0)"), "20.0");
}

TEST_F(Staking, MasanielloStopsWhenThePlanIsOver) {
    settledTrade(kStrategy, 50);
    settledTrade(kStrategy, -50);
    EXPECT_EQ(value("fn_MasanielloSize(5, 100, 2, 3, 2.00, 'b', 1)"), "0.0");  // last event skipped
    EXPECT_NE(value("fn_MasanielloSize(5, 100, 2, 3, 2.00, 'b', 0)"), "0.0");
    settledTrade(kStrategy, 50);
    EXPECT_EQ(value("fn_MasanielloSize(5, 100, 2, 3, 2.00, 'b', 0)"), "0.0");
    // Two wins in a row reach the target of a longer plan: nothing more to stake.
    db().exec("DELETE FROM tbl_Trades");
    settledTrade(kStrategy, 10);
    settledTrade(kStrategy, 10);
    EXPECT_EQ(value("fn_MasanielloSize(5, 100, 2, 5, 2.00, 'b', 0)"), "0.0");
}

TEST_F(Staking, MasanielloWaitsForAWonBetStillPartlyUnmatched) {
    archivedBet(5, 2);
    EXPECT_EQ(value("fn_MasanielloSize(5, 100, 2, 3, 2.00, 'b', 0)"), "0.0");
}

TEST(MasanielloFactor, Definition) {
    const auto d = [](double v) { return Decimal::fromDouble(v); };
    for (int k = 0; k <= 6; ++k)
        EXPECT_EQ(fn_Masaniello_SubSize(d(k), d(k), d(2.5)), Decimal::fromInt(1)) << k;
    EXPECT_EQ(fn_Masaniello_Factor(d(0), d(4), d(2)), d(1));
    EXPECT_EQ(fn_Masaniello_Factor(d(3), d(3), d(2)), d(8));
    EXPECT_EQ(fn_Masaniello_Factor(d(1), d(2), d(2)), d(1.333333));
    EXPECT_EQ(fn_Masaniello_SubSize(d(1), d(2), d(2)), d(0.333333));
    EXPECT_EQ(fn_Masaniello_SubSize(d(2), d(3), d(2)), d(0.5));
    // Deep plans stay quick: the factor is memoised.
    EXPECT_GT(fn_Masaniello_SubSize(d(20), d(60), d(3)), d(0));
    EXPECT_THROW(fn_Masaniello_Factor(d(4), d(3), d(2)), std::invalid_argument);
    EXPECT_THROW(fn_Masaniello_Factor(d(-1), d(3), d(2)), std::invalid_argument);
    EXPECT_THROW(fn_Masaniello_Factor(d(1.5), d(3), d(2)), std::invalid_argument);
}

TEST_F(Staking, DivisionByZeroIsNoStake) {
    installExpressionStub();
    setExpr(kStrategy, "capital", "100");
    EXPECT_EQ(value("fn_AlembertSize(5, 10, 1.0, 'b')"), "NULL");
    EXPECT_EQ(value("fn_MasanielloSize(5, 100, 2, 3, 1.0, 'l', 0)"), "NULL");
}

TEST_F(Staking, FactorsThroughSql) {
    EXPECT_EQ(value("fn_Masaniello_SubSize(1, 2, 2)"), "0.333333");
    EXPECT_NE(error("fn_Masaniello_Factor(4, 3, 2)"), "");
    EXPECT_EQ(value("fn_Masaniello_Factor(NULL, 3, 2)"), "NULL");
}

TEST_F(Staking, Fibonacci) {
    const std::pair<int, const char*> cases[] = {{-1, "2.0"}, {0, "1.0"},   {1, "1.0"},
                                                 {2, "2.0"},  {10, "89.0"}, {45, "1836311903.0"}};
    for (const auto& [n, want] : cases)
        EXPECT_EQ(value("fn_Fibonacci(" + std::to_string(n) + ")"), want) << n;
    EXPECT_NE(error("fn_Fibonacci(46)"), "");
}

TEST_F(Staking, FlexiFiboAndLabouchereFollowTheResets) {
    EXPECT_EQ(value("fn_FlexiFibo(5)"), "13.0");
    EXPECT_EQ(value("fn_LabouchereSize(5)"), "2.0");
    resetCycle(-4);
    EXPECT_EQ(value("fn_LabouchereSize(5)"), "3.0");
    EXPECT_EQ(value("fn_FlexiFibo(5)"), "13.0");
    db().exec("DELETE FROM tbl_Strategies_History");
    resetCycle(4);
    EXPECT_EQ(value("fn_LabouchereSize(5)"), "2.0");
    EXPECT_EQ(value("fn_FlexiFibo(5)"), "21.0");
    for (int i = 1; i < 20; ++i) resetCycle(4);
    EXPECT_EQ(value("fn_FlexiFibo(5)"), "4181.0");
    resetCycle(-1);  // level 17, still counted as 12
    EXPECT_EQ(value("fn_FlexiFibo(5)"), "4181.0");
    resetCycle(0);  // a cycle without result does not count
    EXPECT_EQ(value("fn_FlexiFibo(5)"), "4181.0");
}

TEST(Labouchere, ListRunsOutAndRefills) {
    const Decimal win = Decimal::fromInt(1), loss = Decimal::fromInt(-1);
    // Losses: 1..1 2 -> 1..1 2 3: first + last = 4.
    EXPECT_EQ(labouchere({loss, loss}), Decimal::fromInt(4));
    // Four wins empty seven items (2 + 2 + 2 + 1) and refill them.
    EXPECT_EQ(labouchere({win, win, win, win}), Decimal::fromInt(2));
    // Three wins leave a single 1, which counts twice.
    EXPECT_EQ(labouchere({win, win, win}), Decimal::fromInt(2));
}

TEST_F(Staking, CustomProgressionChasesTheStreak) {
    const std::string plan = "fn_CustomProgression(5, '2,4,8', 'l')";
    EXPECT_EQ(value(plan), "2.0");
    db().exec("UPDATE tbl_Strategies SET Lose_Row_Trades = 1 WHERE ID = 5");
    EXPECT_EQ(value(plan), "4.0");
    db().exec("UPDATE tbl_Strategies SET Lose_Row_Trades = 3 WHERE ID = 5");
    EXPECT_EQ(value(plan), "0.0");
    db().exec("UPDATE tbl_Strategies SET Lose_Row_Trades = 0, Win_Row_Trades = 2 WHERE ID = 5");
    EXPECT_EQ(value("fn_CustomProgression(5, ' 1.5, 3 ,6.25', 'W')"), "6.25");
    archivedBet(8, 0);  // the last bet won
    EXPECT_EQ(value(plan), "0.0");
    EXPECT_EQ(value("fn_CustomProgression(5, '1.5,3,6.25', 'w')"), "6.25");
    EXPECT_NE(error("fn_CustomProgression(5, '1,3,x', 'w')"), "");
}

TEST_F(Staking, CustomProgressionStopsAChaseOfWinsAfterALossOrAPartlyMatchedWin) {
    db().exec("UPDATE tbl_Strategies SET Win_Row_Trades = 1 WHERE ID = 5");
    archivedBet(8, 3);
    EXPECT_EQ(value("fn_CustomProgression(5, '2,4,8', 'w')"), "0.0");
    db().exec("UPDATE tbl_Bets_old SET ProfitLoss = -10, RequiredSize = Size");
    EXPECT_EQ(value("fn_CustomProgression(5, '2,4,8', 'w')"), "0.0");
}

TEST_F(Staking, YankeeCarriesReturnsToTheNextEvent) {
    EXPECT_EQ(value("fn_YankeeSize(5, 3, 1)"), "3.0");
    settledTrade(kStrategy, 6);
    EXPECT_EQ(value("fn_YankeeSize(5, 3, 1)"), "7.0");
    EXPECT_EQ(value("fn_YankeeSize(5, 6, 1)"), "NULL");
    // Four events, stake 1: 7 sets start on event 1; event 1 won 6, so each returns 1 + 6 x 1/7 = 1.857143.
    // Sets {1,2}, {1,2,3}, {1,2,4}, {1,2,3,4} carry that to event 2, where {2,3}, {2,4}, {2,3,4} start
    // with 1.
    EXPECT_EQ(value("fn_YankeeSize(5, 4, 1)"), "10.43");  // 4 x 1.857143 + 3
    settledTrade(kStrategy, -3);                          // event 2 lost: every set holding it closes
    // Open on event 3: {1,3} and {1,3,4} carrying 1.857143, {3,4} starting with 1.
    EXPECT_EQ(value("fn_YankeeSize(5, 4, 1)"), "4.71");
}

TEST(Yankee, EndsWhenTheEventsAreUsedUpOrAllButOneLost) {
    const Decimal one = Decimal::fromInt(1), loss = Decimal::fromInt(-1);
    EXPECT_EQ(yankeeStake(3, one, {loss, loss}), Decimal());
    EXPECT_EQ(yankeeStake(3, one, {one, one, one}), Decimal());
    EXPECT_EQ(yankeeStake(5, one, {loss, loss, loss, loss}), Decimal());
    EXPECT_GT(*yankeeStake(5, one, {loss, loss, loss}), Decimal());  // {4,5} is still open
}

TEST_F(Staking, AlembertRaisesTheStakeAfterALoss) {
    installExpressionStub();
    setExpr(kStrategy, "capital", "100");
    db().exec("UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount'");
    // fee 5 x 0.0098 = 0.049: one unit of 10 grossed up, 10.49; as a back stake at 1.50, 20.98.
    EXPECT_EQ(value("fn_AlembertSize(5, 10, 3.0, 'l')"), "10.49");
    EXPECT_EQ(value("fn_AlembertSize(5, 10, 1.5, 'b')"), "20.98");
    EXPECT_EQ(value("fn_AlembertSize(5, 10, 3.0, 'b')"), "10.0");  // 5.245 is below the unit
    settledTrade(kStrategy, -10);  // two units now, nothing to recover beyond them
    EXPECT_EQ(value("fn_AlembertSize(5, 10, 3.0, 'l')"), "20.98");
    settledTrade(kStrategy, 20);  // back to one unit; 0.98 short of target: (0.98 + 10) x 1.049
    EXPECT_EQ(value("fn_AlembertSize(5, 10, 3.0, 'l')"), "11.52");
}

}  // namespace
}  // namespace tarvolen::core::engine::test
