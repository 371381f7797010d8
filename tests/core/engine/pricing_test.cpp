/*
 * Tests price choice (fun_StrategyPrice), book lookup (fun_GetBFrice) and stake sizing
 * (fun_StrategySize) on the MoneyDb market. fun_SqlExpr is stubbed, so each rule value such as
 * capital, PlaceSize or PlaceMaxPrice comes from a test_expr row that the test writes. Runner A's
 * best prices are set to 2.00 / 2.02, so tick moves around them use steps of 0.01 below 2 and 0.02
 * above.
 */
#include "core/engine/pricing.h"

#include "money_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

class Pricing : public MoneyDb {
  protected:
    // The stub goes in before setExpr, which needs the test_expr table. tbl_Strategies_defs is
    // created only if missing. A strategy capital of 100 is the default that later tests change.
    void SetUp() override {
        MoneyDb::SetUp();
        installExpressionStub();
        db().exec(
            "CREATE TABLE IF NOT EXISTS tbl_Strategies_defs (ID_Strategy INTEGER NOT NULL, nBet INTEGER NOT "
            "NULL, "
            "epure_prices TEXT COLLATE NOCASE);"
            "UPDATE tbl_Races_Horses SET B1_Price = 2.00, L1_Price = 2.02 WHERE ID_Horse = 1");
        setExpr(kStrategy, "capital", "100");
    }
    // Always strategy 5 in race 1, with the two step arguments fixed at 1.
    std::optional<double> price(const std::string& criteria, double adjust, int64_t trade = 0,
                                int64_t horse = kA) {
        return fun_StrategyPrice(db(), kStrategy, kRace, horse, trade, 1, 1, criteria, adjust);
    }
    // Adds one book level to tbl_BFPrices with the back and lay money available at that price.
    void level(double price, double back, double lay, int64_t horse = kA) {
        db().execute(
            "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available, "
            "Lay_Amount_Available) "
            "VALUES (1, ?, ?, ?, ?)",
            horse, price, back, lay);
    }
    // A request for step 1 on runner A. Capital protection and the money limits keep the defaults
    // StakeRequest gives them.
    StakeRequest stake(const char* bidType = "b", double price = 3.0) {
        StakeRequest r;
        r.strategyId = kStrategy;
        r.raceId = kRace;
        r.horseId = kA;
        r.nbet = 1;
        r.bidType = bidType;
        r.useLackingCapital = "n";
        r.placePrice = price;
        r.betSizeIsTargetAmount = "n";
        return r;
    }
    std::optional<double> size(const StakeRequest& r) { return fun_StrategySize(db(), r); }
};

// Working from best back 2.00: +3 ticks gives 2.06 and -2 gives 1.98. An adjust of 1.9 counts as 1
// tick, giving 2.02. Best lay 2.02 + 1 tick is 2.04. The % rule scales the part above 1, so 1 + 1
// × 1.1 = 2.10. Criteria names match regardless of case.
TEST_F(Pricing, PriceRules) {
    struct Case {
        const char* criteria;
        double adjust;
        std::optional<double> price;
    } cases[] = {
        {"Best back price +/- ticks", 3, 2.06},
        {"Best back price +/- ticks", -2, 1.98},
        {"Best back price +/- ticks", 1.9, 2.02},  // fractions of a tick are dropped
        {"Best BACK Price +/- Ticks", 0, 2.00},
        {"Best lay price +/- ticks", 1, 2.04},
        {"Best back price +/- %", 10, 2.10},
        {"Fixed price", 4.4, 4.4},  // off the ladder: the engine rounds it when it places
        {"Fixed price", 1.5, 1.5},
        {"no such rule", 3, std::nullopt},
        {"Fixed price", 0, std::nullopt},  // 0 is no price, not the ladder's lowest
    };
    for (const auto& c : cases)
        EXPECT_EQ(price(c.criteria, c.adjust), c.price) << c.criteria << " " << c.adjust;
    EXPECT_EQ(fun_StrategyPrice(db(), kStrategy, 0, 0, 0, 1, 1, "no such rule", 0), 2.0);
}

// With no best price, every adjust, including 0 and negative ones, yields no price rather than a
// ladder edge.
TEST_F(Pricing, NoBestPriceIsNoPrice) {
    db().exec("UPDATE tbl_Races_Horses SET B1_Price = NULL, L1_Price = NULL WHERE ID_Horse = 1");
    for (const char* c : {"Best back price +/- ticks", "Best lay price +/- ticks", "Best back price +/- %"})
        for (double adjust : {-2.0, 0.0, 3.0}) EXPECT_EQ(price(c, adjust), std::nullopt) << c << adjust;
}

// PlaceMinPrice 1.8 lifts 1.5. A minimum of 5 with a maximum of 4 yields 4. A maximum of 0 counts
// as 1000, which caps 1200.
TEST_F(Pricing, PriceBounds) {
    setExpr(kStrategy, "PlaceMinPrice", "1.8");
    EXPECT_EQ(price("Fixed price", 1.5), 1.8);
    db().exec("UPDATE test_expr SET value = 5 WHERE name = 'PlaceMinPrice'");
    setExpr(kStrategy, "PlaceMaxPrice", "4");
    EXPECT_EQ(price("Fixed price", 1.5), 4);  // a minimum above the maximum yields the maximum
    db().exec(
        "UPDATE test_expr SET value = 0 WHERE name = 'PlaceMaxPrice'; DELETE FROM test_expr WHERE name = "
        "'PlaceMinPrice'");
    EXPECT_EQ(price("Fixed price", 1200), 1000);  // a maximum of 0 means 1000
}

// Back money is 60 at 3.00 and 50 at 2.98. For 100 the running total is 60 then 110, so the target
// is reached at 2.98 and one tick up is 3.00. With the 20 of our own lay taken off 3.00, back
// money is 40 + 50 = 90. fun_GetBFrice with 41 returns the raw level 2.98, with no tick step.
TEST_F(Pricing, StakeAmountRulesWalkTheBook) {
    level(3.00, 60, 0);
    level(2.98, 50, 0);
    level(3.05, 0, 40);
    level(3.10, 0, 100);
    EXPECT_EQ(price("Back Stake Amount", 100), 3.00);          // reached at 2.98, one tick up
    EXPECT_EQ(price("Back Stake Amount", 60), 3.05);           // reached at 3.00 already
    EXPECT_EQ(price("Lay Stake Amount", 100), 3.05);           // reached at 3.10, one tick down
    EXPECT_EQ(price("Back Stake Amount", 500), std::nullopt);  // never reached: no price, not 1.01
    EXPECT_EQ(price("Lay Stake Amount", 0), std::nullopt);     // no stake asked: no price, not 1000
    // The own unmatched stake at a price does not count as money offered.
    const int64_t t = addTrade(kOther, kA);
    addBet(t, Unmatched("L", 20, 3.00));
    EXPECT_EQ(price("Back Stake Amount", 100), std::nullopt);  // 40 + 50 offered by others
    EXPECT_EQ(price("Back Stake Amount", 90), 3.00);
    EXPECT_EQ(price("Back Stake Amount", 40), 3.05);
    EXPECT_EQ(fun_GetBFrice(db(), kRace, kA, "B", 0, "n", 0, 41, true), 2.98);
}

// Back levels are 3.00 (60), 2.98 (5) and 2.96 (30); the only lay level is 3.05 (40). With an
// offset of 10, levels holding less than 10 are skipped, so B2 skips 2.98 and lands on 2.96. With
// epure "y", the own 58 leaves 2 at 3.00, so B1 also falls to 2.96.
TEST_F(Pricing, BookPositions) {
    level(3.00, 60, 0);
    level(2.98, 5, 0);
    level(2.96, 30, 0);
    level(3.05, 0, 40);
    const int64_t t = addTrade(kOther, kA);
    addBet(t, Unmatched("L", 58, 3.00));
    struct Case {
        const char* side;
        int pos;
        const char* epure;
        double offset;
        std::optional<double> price;
    } cases[] = {
        {"B", 1, "n", 0, 3.00},         {"B", 2, "n", 0, 2.98},         {"B", 1, "n", 10, 3.00},
        {"B", 2, "n", 10, 2.96},        {"B", 1, "y", 10, 2.96},  // 60 - 58 own
        {"L", 1, "n", 0, 3.05},         {"L", 2, "n", 0, std::nullopt}, {"B", 4, "n", 0, std::nullopt},
        {"B", 0, "n", 0, std::nullopt},  // positions count from 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(fun_GetBFrice(db(), kRace, kA, c.side, c.pos, c.epure, c.offset, std::nullopt, true),
                  c.price)
            << c.side << c.pos << c.epure << c.offset;
    // The old defaults stay for callers that ask for them.
    EXPECT_EQ(fun_GetBFrice(db(), kRace, kA, "L", 3, "n", 0, 0.0, false), 1000);
    // Position 0 on the back side falls back to 1.01 here, instead of giving no price.
    EXPECT_EQ(fun_GetBFrice(db(), kRace, kA, "B", 0, "n", 0, 0.0, false), 1.01);
    EXPECT_EQ(fun_GetBFrice(db(), kRace, kA, "B", 5, "n", 0, 0.0, false), 1.01);
    EXPECT_EQ(fun_GetBFrice(db(), kRace, kA, "L", 0, "n", 0, 1000.0, false), 1.01);
}

// Back 10 at 3.00 returns 30. For a 50% gain of 5, the lay price is 30 / (10 + 5) = 2.00, and two
// ticks of gain move down to 2.96. For the lay, 25% is 2.5, giving 30 / (10 - 2.5) = 4.00, and two
// ticks up is 3.10.
TEST_F(Pricing, RulesOnTheReferenceBet) {
    const int64_t back = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    EXPECT_EQ(price("Bet Avg Price + Ticks Of Gain", 2, back), 2.96);
    EXPECT_EQ(price("Bet Size % Of Gain", 50, back), 2.00);  // 30 / 15
    const int64_t lay = tradeWith(kStrategy, kA, MatchedLay(10, 3.00));
    EXPECT_EQ(price("Bet Avg Price + Ticks Of Gain", 2, lay), 3.10);
    EXPECT_EQ(price("Bet Size % Of Gain", 25, lay), 4.00);  // 30 / 7.5
    // Nothing matched, or no trade: nothing to gain on, no price (and no division by zero).
    const int64_t open = tradeWith(kStrategy, kA, Unmatched("B", 10, 3.00));
    EXPECT_EQ(price("Bet Size % Of Gain", 50, open), std::nullopt);
    EXPECT_EQ(price("Bet Avg Price + Ticks Of Gain", 2, open), std::nullopt);
    EXPECT_EQ(price("Bet Size % Of Gain", 50, 0), std::nullopt);
}

// Manual Input reads CustomValue1 of the runner's row for strategy 5. Runner B's row has none, so
// it gets no price.
TEST_F(Pricing, ManualAndExpressionPrices) {
    db().exec(
        "UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = 4.45 WHERE ID_Horse = 1 AND ID_Strategy = 5");
    EXPECT_EQ(price("Manual Input", 0), 4.45);
    EXPECT_EQ(price("Manual Input", 0, 0, kB), std::nullopt);
    setExpr(kStrategy, "PlacePrice", "2.5 * 1.3");
    EXPECT_EQ(price("SQL Expression", 0), 3.25);
}

// PlaceMaxSize 50 applies to every case. Each pass clears PlaceSize and PlaceMinSize so no value
// leaks into the next case. Stakes round to two places, as 4.567 becomes 4.57. With bid type "*",
// the sign of the size picks the side, so a negative size is a lay.
TEST_F(Pricing, StakeExpressionAndBounds) {
    struct Case {
        const char* name;
        const char* bidType;
        const char* expression;
        const char* minSize;
        double stake;
    } cases[] = {
        {"plain", "b", "4.567", nullptr, 4.57},
        {"raised to the minimum", "b", "1.2", "2", 2},
        {"0 stays 0", "b", "0", "2", 0},
        {"size sign lays", "*", "-8", nullptr, -8},
        {"size sign backs", "*", "8", nullptr, 8},
        {"a back step's negative stake is raised to its minimum", "b", "-8", nullptr, 0},
        {"capped at the maximum", "l", "500", nullptr, 50},
    };
    setExpr(kStrategy, "PlaceMaxSize", "50");
    for (const auto& c : cases) {
        db().exec("DELETE FROM test_expr WHERE name IN ('PlaceSize', 'PlaceMinSize')");
        setExpr(kStrategy, "PlaceSize", c.expression);
        if (c.minSize) setExpr(kStrategy, "PlaceMinSize", c.minSize);
        EXPECT_EQ(size(stake(c.bidType)), c.stake) << c.name;
    }
}

// PlaceSize 10 is read as the profit wanted, so at 3.00 the stake is 10 / (3 - 1) = 5. At 1.0 the
// divisor is 0, so no size is returned.
TEST_F(Pricing, TargetAmount) {
    setExpr(kStrategy, "PlaceSize", "10");
    StakeRequest r = stake("b", 3.00);
    r.betSizeIsTargetAmount = "y";
    EXPECT_EQ(size(r), 5.00);
    r.placePrice = 1.0;
    EXPECT_EQ(size(r), std::nullopt);  // would divide by zero: no bet
}

// Back 10 at 3.00 returns 30, and hedging at 2.00 needs a lay of 30 / 2 = 15. The lay is returned
// as -15.
TEST_F(Pricing, HedgeStepStakesTheTradesHedge) {
    const int64_t t = tradeWith(kStrategy, kA, MatchedBack(10, 3.00));
    StakeRequest r = stake("h", 2.00);
    r.tradeId = t;
    EXPECT_EQ(size(r), -15);
}

// A lay of 5 at 3.00 risks 5 × (3 - 1) = 10, exactly the free capital. Turning protection off
// skips the capital check. With NetPL at -15, nothing of the capital of 10 is free.
TEST_F(Pricing, CapitalRule) {
    db().exec("UPDATE test_expr SET value = 10 WHERE name = 'capital'");
    setExpr(kStrategy, "PlaceSize", "20");
    // A back of 20 on A loses 20 if B wins: 10 + (-20) < 0.
    EXPECT_EQ(size(stake("b")), 0);
    StakeRequest r = stake("b");
    r.useLackingCapital = "y";
    EXPECT_EQ(size(r), 10);  // what the capital still has free
    r.bidType = "l";
    EXPECT_EQ(size(r), 5);  // as a lay at 3.00
    r.capitalProtection = false;
    r.useLackingCapital = "n";
    r.bidType = "b";
    EXPECT_EQ(size(r), 20);  // unprotected
    db().exec("UPDATE tbl_Strategies SET NetPL = -15, liability = 0 WHERE ID = 5");
    r.capitalProtection = true;
    r.useLackingCapital = "y";
    EXPECT_EQ(size(r), 0);  // nothing free at all
}

// Each limit is checked on its own: a daily loss beyond maxDailyLoss or a daily win beyond
// maxDailyWin gives 0. So does a total liability limit smaller than the 20 at risk. The
// maxliability rule value counts by its size, so 25 lets a risk of 20 through.
TEST_F(Pricing, MoneyLimits) {
    setExpr(kStrategy, "PlaceSize", "20");
    StakeRequest r = stake("b");
    EXPECT_EQ(size(r), 20);
    r.dailyNetPl = -1200;
    r.maxDailyLoss = -1000;
    EXPECT_EQ(size(r), 0);
    r.dailyNetPl = 500;
    r.maxDailyWin = 400;
    EXPECT_EQ(size(r), 0);
    r.maxDailyWin = 600;
    EXPECT_EQ(size(r), 20);
    r.maxTotalLiability = -15;  // the bet would put 20 at risk
    EXPECT_EQ(size(r), 0);
    r.maxTotalLiability = -100;
    setExpr(kStrategy, "maxliability", "-20");  // taken as 20: a loss of 20 reaches it
    EXPECT_EQ(size(r), 0);
    db().exec("UPDATE test_expr SET value = 25 WHERE name = 'maxliability'");
    EXPECT_EQ(size(r), 20);
    // The bet being replaced is left out of the exposure.
    db().exec("UPDATE test_expr SET value = 10 WHERE name = 'capital'");
    const int64_t t = tradeWith(kStrategy, kB, Unmatched("B", 5, 4.0));
    r.maxTotalLiability.reset();
    r.capitalProtection = true;
    r.useLackingCapital = "n";
    db().exec("UPDATE test_expr SET value = 8 WHERE name = 'PlaceSize'");
    EXPECT_EQ(size(r), 0);  // 8 on A plus the 5 on B: 10 - 13 < 0
    // Only the B bet's ID is excluded. The remaining risk is then 8, within the capital of 10.
    r.excludeBetId = db().queryInt("SELECT ID FROM tbl_Bets WHERE ID_Trade = ?", t).value();
    EXPECT_EQ(size(r), 8);
}

}  // namespace
}  // namespace tarvolen::core::engine::test
