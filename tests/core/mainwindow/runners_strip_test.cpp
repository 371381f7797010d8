/*
 * Tests the layout split between the runner grid and the trades list, the strip's look for each
 * market status code, and the strip's figures and texts. The pure functions get inputs built in
 * the test. The database tests first write strategy rows, configuration values and market columns
 * on the shared fixture. They then read them back through the strip readers and pass the results
 * to the colour and text formatters, as the window would.
 */
#include "core/mainwindow/runners_strip.h"

#include "core/mainwindow/runners_read.h"
#include "runners_fixture.h"

namespace tarvolen::core::mainwindow::runners_test {
namespace {

// With the grid's top at 1000 in every case, the divider sits right below the grid, the trades
// list starts 90 below it and 15 are left under the trades list.
TEST(RunnersSplitTest, SharesOfTheRightColumn) {
    struct Case {
        int available, rows;
        double userPct, pct;
        int height;
    } cases[] = {
        {6000, 3, 75, 100.0 * 2865 / 6090, 2733},  // 3 rows need 3000, well below the user's share
        {12000, 1, 75, 39, 4590},                  // 14.5 % raised to 39
        {6000, 20, 75, 75, 4410},                  // 20 rows need more than the user's share: it stays
    };
    for (const auto& c : cases) {
        RunnersSplitInput in;
        in.runnersTop = 1000;
        // available is the height below the grid's top.
        in.innerHeight = c.available + 1000;
        in.rows = c.rows;
        in.userPct = c.userPct;
        const auto s = ComputeRunnersSplit(in);
        EXPECT_NEAR(s.pct, c.pct, 0.01) << c.rows;
        EXPECT_EQ(s.runnersHeight, c.height) << c.rows;
        EXPECT_EQ(s.tradesTop, 1000 + c.height + 90);
        EXPECT_EQ(s.dividerTop, 1000 + c.height);
        EXPECT_EQ(s.tradesHeight, in.innerHeight - s.tradesTop - 15);
    }
    // The inner height ends above the grid's top; both heights come back 0 instead of going
    // negative.
    RunnersSplitInput tiny;
    tiny.innerHeight = 100;
    tiny.runnersTop = 400;
    const auto s = ComputeRunnersSplit(tiny);
    EXPECT_EQ(s.runnersHeight, 0);
    EXPECT_EQ(s.tradesHeight, 0);
}

// Only codes 1, 2 and 3 get their own look; 6, 0 and an empty cell all read Closed. Hedging is
// enabled only for Open and In-Play.
TEST(StripStatusTest, ByStatusCode) {
    struct Case {
        Cell icon;
        const char* word;
        gui::Rgb colour;
        bool hedge;
        const char* header;
        bool closed;
    } cases[] = {
        {int64_t{1}, "Open", {0, 96, 0}, true, "Hedge P&L", false},
        {int64_t{2}, "Suspended", {232, 0, 0}, false, "P&L", false},
        {int64_t{3}, "In-Play", {236, 117, 0}, true, "Hedge P&L", false},
        {int64_t{6}, "Closed", {120, 120, 120}, false, "P&L", true},
        {int64_t{0}, "Closed", {120, 120, 120}, false, "P&L", true},
        {Cell{}, "Closed", {120, 120, 120}, false, "P&L", true},
    };
    for (const auto& c : cases) {
        const auto s = StripStatusFor(c.icon);
        EXPECT_EQ(s.word, c.word);
        EXPECT_EQ(s.colour, c.colour) << c.word;
        EXPECT_EQ(s.hedgeEnabled, c.hedge) << c.word;
        EXPECT_EQ(s.tradesPnlHeader, c.header) << c.word;
        EXPECT_EQ(s.closed, c.closed) << c.word;
    }
}

// The shared fixture under its own name for these tests.
class StripDb : public MainWindowDb {};

TEST_F(StripDb, Figures) {
    // Strategy 0's row has a positive liability and a tax, and strategy 7's row has a negative
    // liability and NULL profit.
    db().exec(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability, profitAndLoss, BFTaxes) "
        "VALUES (1, 0, 12.5, 20, -1), (1, 7, -12.5, NULL, NULL); "
        "UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount'; "
        "UPDATE tbl_Races SET Overround_Back_W = 101.234, Overround_Lay_W = 99, Overround_Back_PRE = 102, "
        "TAM = 1234567, Anni = '3yo+' WHERE ID = 1");
    const auto all = ReadStripFigures(db(), 1, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->liability, 0) << "a positive stored liability reads 0";
    EXPECT_EQ(FigureColour(all->liability), (gui::Rgb{96, 96, 96}));
    // Profit 20 plus taxes of -1 gives 19.
    EXPECT_EQ(all->netProfitAndLoss, 19);
    const auto seven = ReadStripFigures(db(), 1, 7);
    ASSERT_TRUE(seven);
    EXPECT_EQ(FigureColour(seven->liability), (gui::Rgb{192, 0, 0}));
    gui::FormatSettings comma{"\xE2\x82\xAC", ",", "."};
    // Two decimals with the comma separator and the symbol appended.
    EXPECT_EQ(StripMoneyText(seven->liability, comma), "-12,50\xE2\x82\xAC");
    EXPECT_FALSE(ReadStripFigures(db(), 1, 9)) << "no row: the labels keep what they show";

    EXPECT_EQ(ReadFeeRateText(db(), 1, "."), "(4.9%)");
    EXPECT_EQ(ReadFeeRateText(db(), 3, ","), "(4,9%)") << "no base rate counts 5";

    auto m = ReadMarketFigures(db(), 1);
    ASSERT_TRUE(m);
    // Two decimals: 101.234 becomes "101.23".
    EXPECT_EQ(m->backOverround, "101.23");
    EXPECT_EQ(m->layOverround, "99.00");
    EXPECT_EQ(m->years, "3yo+ Yr");
    EXPECT_EQ(TradedAmountText(m->tradedAmount, comma), "1.234.567\xE2\x82\xAC");
    setMarket("MarketStatus = 'CLOSED'");
    // When the market is closed, the value comes from Overround_Back_PRE.
    EXPECT_EQ(ReadMarketFigures(db(), 1)->backOverround, "102.00") << "the pre-race figure once closed";
}

TEST_F(StripDb, FocusAndMarketTexts) {
    // No focus text gives no target. A sibling of "0" means none is picked, so the focus text
    // itself is parsed, and text that is not a number throws.
    EXPECT_EQ(FocusTarget(std::nullopt, "0"), std::nullopt);
    EXPECT_EQ(FocusTarget(std::string("12"), "0"), 12);
    EXPECT_EQ(FocusTarget(std::string("12"), "3"), 3) << "a picked sibling market stands in";
    EXPECT_THROW(FocusTarget(std::string("x"), "0"), std::invalid_argument);

    // Returns true when it wrote a value; writing the same id again writes nothing and returns
    // false.
    EXPECT_TRUE(WriteRaceFocus(db(), 1));
    EXPECT_FALSE(WriteRaceFocus(db(), 1)) << "the same market writes nothing";
    EXPECT_EQ(db().queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'id_race_focus'"), 1);

    setMarket("ID_EventType = 8");
    // Race 1 with event type 8 gets "WIN"; race 3, left without an event type, gets an empty text.
    EXPECT_EQ(ReadDefaultMarketTypes(db(), 1), "WIN");
    EXPECT_EQ(ReadDefaultMarketTypes(db(), 3), "");

    const auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1000);
    // An argument of 300 seconds gives a time 240 seconds before now.
    EXPECT_EQ(FocusTimeAfterStatusChange(now, 300), now - std::chrono::seconds(240));

    // Horse 1 is put in markets 1 and 2 so that each market's read returns a row for the texts to
    // use.
    addRunner({1, "Alpha"});
    addRunner({1, "Alpha"}, 2);
    RunnersArgs a;
    a.raceId = 1;
    const auto win = fun_tbl_Runners(db(), a);
    // When the market's type "WIN" is in the list, the title is racecourse and race type;
    // otherwise the old title stays.
    EXPECT_EQ(MarketTitleText(win, "WIN,PLACE", "old"), "Ascot - Hcap");
    EXPECT_EQ(MarketTitleText(win, "PLACE", "old"), "old");
    EXPECT_EQ(MarketTypeText(win), "R1 2m Hcap");
    a.raceId = 2;
    // A place market's name gets its number of winners appended.
    EXPECT_EQ(MarketTypeText(fun_tbl_Runners(db(), a)), "To Be Placed(3x)");
}

}  // namespace
}  // namespace tarvolen::core::mainwindow::runners_test
