/*
 * Checks how runner rows are read from the database and turned into display cells. The cells cover
 * price and money texts with the caller's symbol and decimal separator, time to start, weight,
 * traded amounts, returns, removed runners and sorting. Each database test writes columns of
 * market 1 in the shared fixture, reads it through fun_tbl_Runners or fun_tbl_RunnersNoPLDistinct
 * with the fixed clock, and picks rows out by horse id. The last test ranks the market's runners
 * by several properties through fun_tbl_HorseSelection.
 */
#include "core/mainwindow/runners_read.h"

#include "runners_fixture.h"

namespace tarvolen::core::mainwindow::runners_test {
namespace {

const std::string kEuro = "\xE2\x82\xAC";

class RunnersRead : public MainWindowDb {
  protected:
    // Reads market 1 for the given strategy, with kEuro as symbol and a comma as decimal
    // separator. The checked strategy defaults to the same id.
    RunnersArgs args(int64_t strategy = 1) {
        RunnersArgs a;
        a.raceId = 1;
        a.strategyId = strategy;
        a.symbol = kEuro;
        a.decimalSeparator = ",";
        a.strategyChecks = strategy;
        return a;
    }
    // The row of a runner by its horse id.
    const std::vector<Cell>* row(const ReadResult& r, int64_t horse) {
        // Linear search on the horse id column. Returns nullptr when the horse is absent, so
        // callers assert before using the result.
        for (const auto& x : r.rows)
            if (CellNumber(x[kRunnerIdHorse]) == static_cast<double>(horse)) return &x;
        return nullptr;
    }
    // Ninety minutes before market 1's 14:00 start, which gives the 01:30:00 time to start below.
    FixedClock clock_{"2026-07-01 12:30:00"};
};

// Price and amount are joined by a carriage return. The price takes the given separator, and the
// amount is cut to a whole number before the symbol is appended.
TEST(RunnersTexts, PriceCells) {
    struct Case {
        std::optional<double> price, amount;
        const char* sep;
        std::string text;
    } cases[] = {
        {2.5, 12.75, ",", "2,5\r12" + kEuro},    {2.5, 0, ",", "2,5\r0"},  // no symbol without an amount
        {10, std::nullopt, ".", "10\r"},         {1000, 5, ".", "1000\r5" + kEuro},
        {1.01, 0.99, ".", "1.01\r0" + kEuro},     // cut, not rounded; above 0 keeps the symbol
        {std::nullopt, std::nullopt, ",", "\r"},  // an empty level
    };
    for (const auto& c : cases) EXPECT_EQ(PriceCellText(c.price, c.amount, kEuro, c.sep), c.text) << c.text;
}

// Hours, minutes and seconds, with a leading minus for past starts and a day count in front once a
// full day is reached: 90061 seconds is 1 day, 1 hour, 1 minute and 1 second.
TEST(RunnersTexts, TimeToStart) {
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {{5400, "01:30:00"},
                 {-75, "-00:01:15"},
                 {90061, "1:01:01:01"},
                 {0, "00:00:00"},
                 {-90061, "-1:01:01:01"}};
    for (const auto& c : cases) EXPECT_EQ(TimeToStartText(c.seconds), c.text) << c.seconds;
}

TEST_F(RunnersRead, RunnerColumns) {
    // The last two spec fields are cloth number and order index, so by number the order is horses
    // 1, 2, 3, and by order index it is 2, 1, 3.
    addRunner({1, "Alpha | Beta", "ACTIVE", 1, 2});
    addRunner({2, "Gone", "REMOVED", 2, 1});
    addRunner({3, "Nameless", std::nullopt, 3, 3});
    // B2 has an amount of 0 and no third back level is set, which covers the empty cases of the
    // price cells.
    setRunner(
        1,
        "Weight = 140, redflag = 1, B1_Price = 2.5, B1_Amount = 12.75, B2_Price = 2.48, B2_Amount = 0, "
        "L1_Price = 10, L1_Amount = 3, Total_Amount_Matched = 1234567, Min_PriceW = 2.1, Max_PriceW = 3");
    setRunnerStrategy(1, 1, "RealReturn = 5.5, SumBack = 4, SumLay = 0, CustomValue3 = 2.52");
    // Horse 2 is removed yet still has returns; the second read checks which of them stay visible.
    setRunnerStrategy(2, 1, "RealReturn = 9, IpoReturn = -3, HedgeReturn = 1.5");

    auto a = args();
    a.weightInKilograms = 1;
    auto shown = fun_tbl_Runners(db(), a, &clock_);
    ASSERT_EQ(shown.rows.size(), 1u) << "removed runners hidden, a null status never listed";
    const auto& r = shown.rows[0];
    EXPECT_EQ(CellText(r[kRunnerName]), "Alpha | Beta") << "name and flag travel apart";
    EXPECT_EQ(CellText(r[kRunnerRedFlag]), "1");
    EXPECT_EQ(CellText(r[kRunnerWgt]), "63") << "140 lb is 63.504 kg, cut";
    EXPECT_EQ(CellText(r[kRunnerBack1]), "2,5\r12" + kEuro);
    EXPECT_EQ(CellText(r[kRunnerBack2]), "2,48\r0");
    EXPECT_EQ(CellText(r[kRunnerBack3]), "\r");
    EXPECT_EQ(CellText(r[kRunnerLay1]), "10\r3" + kEuro);
    // 1234567 is grouped with dots because the decimal separator is a comma.
    EXPECT_EQ(CellText(r[kRunnerTam]), "1.234.567" + kEuro) << "digit groups of a ',' locale";
    // Min and Max are joined by " - " and keep the point separator.
    EXPECT_EQ(CellText(r[kRunnerPriceRange]), "2.1 - 3");
    // SumBack 4 with a zero SumLay gives the back stake with two decimals and an empty lay part
    // after the carriage return.
    EXPECT_EQ(CellText(r[kRunnerBetSize]), "4.00" + kEuro + "\r");
    EXPECT_EQ(CellText(r[kRunnerInput]), "2,52");
    EXPECT_EQ(CellNumber(r[kRunnerPnl]), 5.5);
    EXPECT_EQ(CellText(r[kRunnerMarketBaseRate]), "5.00%");
    EXPECT_EQ(CellText(r[kRunnerTimeToStart]), "01:30:00");
    EXPECT_EQ(CellText(r[kRunnerMarketStatus]), "OPEN");
    // Market 1 reads a single space here, while the NoPL variant in MarketColumns reads an empty
    // description for the same market.
    EXPECT_EQ(CellText(r[kRunnerRaceDescription]), " ");

    a.retiredVisible = 1;
    a.weightInKilograms = 0;
    // The in-play total is shown after the carriage return as its excess over the pre-race total:
    // 1240567 minus 1234567 is 6000.
    setRunner(1, "Total_Amount_Matched_inplay = 1240567");
    auto all = fun_tbl_Runners(db(), a, &clock_);
    ASSERT_EQ(all.rows.size(), 2u);
    const auto* gone = row(all, 2);
    ASSERT_TRUE(gone);
    EXPECT_EQ(CellText((*gone)[kRunnerName]), "Gone (RETIRED)");
    EXPECT_EQ(CellNumber((*gone)[kRunnerPnl]), 0) << "a removed runner's returns read 0";
    EXPECT_EQ(CellNumber((*gone)[kRunnerWorst]), 0);
    EXPECT_EQ(CellNumber((*gone)[kRunnerHedgePnl]), 1.5);
    // Removed runners get 99 in this column.
    EXPECT_EQ(CellNumber((*gone)[kRunnerOrd2]), 99);
    EXPECT_EQ(CellText((*gone)[kRunnerBetSize]), "\r");
    EXPECT_EQ(CellText((*row(all, 1))[kRunnerWgt]), "140");
    EXPECT_EQ(CellText((*row(all, 1))[kRunnerTam]), "1.234.567" + kEuro + "\r6.000" + kEuro);

    SortRunners(all, true);
    // Horse 2 has the lowest order index, 1, yet comes last because it is removed.
    EXPECT_EQ(CellNumber(all.rows.back()[kRunnerIdHorse]), 2) << "by the exchange's order, removed last";
    SortRunners(all, false);
    EXPECT_EQ(CellNumber(all.rows.front()[kRunnerIdHorse]), 1) << "by number";
}

TEST_F(RunnersRead, MarketColumns) {
    // The zone makes the displayed times local.
    ScopedZone zone("Europe/London");
    addRunner({1, "Alpha"});
    auto r = fun_tbl_RunnersNoPLDistinct(db(), args(0), &clock_);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.text(0, kRunnerTime), "15:00") << "14:00 UTC in British summer time";
    EXPECT_EQ(r.text(0, kRunnerData), "01 Jul 15:00");
    EXPECT_EQ(r.text(0, kRunnerRaceDescription), "");
    EXPECT_EQ(r.text(0, kRunnerNumberOfWinners), "1");

    // Moves the start into winter, clears the base rate and suspends the market with stored start
    // and last-active stamps. The fixed clock still reads 12:30 on 1 July.
    setMarket(
        "Data = '2026-12-01 14:00:00.000', marketBaseRate = NULL, MarketStatus = 'SUSPENDED', "
        "StartDateStamp = '2026-12-01 14:01:00', last_active_datestamp = '2026-12-01 14:00:45'");
    r = fun_tbl_Runners(db(), args(), &clock_);
    EXPECT_EQ(r.text(0, kRunnerTime), "14:00") << "the offset of that instant, not of now";
    EXPECT_EQ(r.text(0, kRunnerMarketBaseRate), "0.00%");
    // The reading is 15 seconds, although the clock stands months before these stamps, so a
    // suspended market's time comes from the stored stamps and not from the clock.
    EXPECT_EQ(r.text(0, kRunnerTimeToStart), "-00:00:15") << "a suspended market's clock stands still";

    // In play since 12:29 with the clock at 12:30, so one minute is counted upward, without a
    // minus.
    setMarket("MarketStatus = 'OPEN', in_play = 1, in_play_datestamp = '2026-07-01 12:29:00'");
    r = fun_tbl_Runners(db(), args(), &clock_);
    EXPECT_EQ(r.text(0, kRunnerTimeToStart), "00:01:00") << "time run in play";
}

TEST_F(RunnersRead, NoPlVariantTakesSelectionAndInputFromTheCheckedStrategy) {
    addRunner({1, "Alpha"});
    // Strategy 0's row and strategy 7's row hold different values in every column read, so each
    // cell shows which row it came from.
    setRunnerStrategy(1, 0,
                      "Selected = 0, CustomValue3 = 1.5, RealReturn = 10, IpoReturn = -2, HedgeReturn = 3, "
                      "LastBetPrice = 2.2, SumBack = 6, CustomValue1c = 'LAPSE'");
    setRunnerStrategy(1, 7,
                      "Selected = 1, CustomValue3 = 3.25, RealReturn = 70, IpoReturn = -70, HedgeReturn = 7, "
                      "LastBetPrice = 7.7, SumBack = 77, CustomValue1c = 'PERSIST'");
    auto a = args(0);
    a.strategyChecks = 7;
    const auto r = fun_tbl_RunnersNoPLDistinct(db(), a, &clock_);
    ASSERT_EQ(r.rows.size(), 1u);
    // Selected and Input come from checked strategy 7 (1 and 3,25). Returns, last bet price, stake
    // and persistence below come from strategy 0, the view's strategy.
    EXPECT_EQ(CellNumber(r.at(0, kRunnerSelected)), 1);
    EXPECT_EQ(r.text(0, kRunnerInput), "3,25");
    EXPECT_EQ(CellNumber(r.at(0, kRunnerPnl)), 10);
    EXPECT_EQ(CellNumber(r.at(0, kRunnerWorst)), -2);
    EXPECT_EQ(CellNumber(r.at(0, kRunnerHedgePnl)), 3);
    EXPECT_EQ(CellNumber(r.at(0, kRunnerLastBetPrice)), 2.2);
    EXPECT_EQ(r.text(0, kRunnerBetSize), "6.00" + kEuro + "\r");
    EXPECT_EQ(r.text(0, kRunnerInputBackPersistence), "LAPSE");

    const auto same = fun_tbl_Runners(db(), a, &clock_);
    EXPECT_EQ(CellNumber(same.at(0, kRunnerSelected)), 0) << "fun_tbl_Runners ignores the checked strategy";
}

TEST_F(RunnersRead, HorseSelection) {
    // Traded prices: horse 1 at 5, 2 at 2, 3 at 3, 4 at 4; horse 5 untraded, 6 removed at 1.5.
    const double quota[] = {5, 2, 3, 4, 0, 1.5};
    for (int h = 1; h <= 6; ++h) {
        // Order index is 7 minus the horse id, so horse 6 has 1 and horse 1 has 6.
        addRunner({h, "R" + std::to_string(h), h == 6 ? "REMOVED" : "ACTIVE", h, 7 - h});
        setRunner(h, "B1_Price = 2, QuotaBF = " + std::to_string(quota[h - 1]));
    }
    setRunner(3, "B1_Price = NULL");  // no back price: out of the order-index ranking
    // By traded price the ranked runners are 2, 3, 4, 1, leaving out untraded 5 and removed 6.
    // indx is the first rank and rows the count, so indx 2 with rows 2 gives horses 3 and 4. By
    // order index only runners with a back price that are not removed count, which gives 5, 4, 2.
    struct Case {
        const char* prop;
        int64_t indx, rows;
        std::vector<int64_t> horses;
    } cases[] = {
        {"favourite_by_odd", 2, 2, {3, 4}},      {"favourite_by_odd", 1, 1, {2}},
        {"favourite_by_odd_desc", 1, 2, {1, 4}}, {"favourite_by_bf", 1, 3, {5, 4, 2}},
        {"favourite_by_odd", 5, 2, {}},                                    // beyond the last rank
        {"favourite_by_odd", 1, 0, {}},          {"favourite", 1, 3, {}},  // not a ranking
        {"favourite_by_custom", 1, 1, {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fun_tbl_HorseSelection(db(), 1, 0, c.prop, c.indx, c.rows), c.horses) << c.prop << c.indx;

    // Random ranking with indx 9 still returns three horses, and indx 1 returns the same three in
    // the same order.
    const auto first = fun_tbl_HorseSelection(db(), 1, 0, "favourite_by_random", 9, 3);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(fun_tbl_HorseSelection(db(), 1, 0, "favourite_by_random", 1, 3), first) << "a fixed order";

    // A cloth number that is not a whole number makes ranking by number throw.
    setRunner(2, "Numero = '2a'");
    EXPECT_THROW(fun_tbl_HorseSelection(db(), 1, 0, "favourite_by_number", 1, 1), std::runtime_error);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow::runners_test
