// A manual bet's inputs: reading the panels' texts in the user's number format, the writes of a
// runner's inputs with the market's RaceTrigger, the panel's figures and ticks, the stake buttons,
// and where the floating panels open.

#include "core/mainwindow/bet_inputs.h"

#include "core/mainwindow/bet_panel_placement.h"
#include "core/mainwindow/main_state.h"
#include "runners_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

using runners_test::MainWindowDb;
using runners_test::RunnerSpec;

// The user's number format for every test here: a decimal comma and the currency symbol the stake
// buttons carry.
const UserNumberFormat kComma{",", "\xC2\xA3"};  // "," and "£"

// Race 1 with runners Alpha (horse 1) and Bravo (horse 2), each with a row for strategy 7 where
// CustomValue3 is 8 and Selected is 1.
class BetInputsDb : public MainWindowDb {
  protected:
    void SetUp() override {
        MainWindowDb::SetUp();
        addRunner(RunnerSpec{.horse = 1, .name = "Alpha", .number = 1});
        addRunner(RunnerSpec{.horse = 2, .name = "Bravo", .number = 2});
        for (int64_t horse : {1, 2}) setRunnerStrategy(horse, 7, "CustomValue3 = 8, Selected = 1");
    }
    // CustomValue1, 1b, 1c, 2, 2b and 3 of a runner's row for strategy 7.
    std::string inputs(int64_t horse) {
        // NULLs show as "NULL", and a runner with no row for strategy 7 gives "<no row>".
        return db()
            .queryText(
                "SELECT ifnull(CustomValue1, 'NULL') || ' ' || ifnull(CustomValue1b, 'NULL') || ' ' || "
                "ifnull(CustomValue1c, 'NULL') || ' ' || ifnull(CustomValue2, 'NULL') || ' ' || "
                "ifnull(CustomValue2b, 'NULL') || ' ' || ifnull(CustomValue3, 'NULL') "
                "FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = ? AND ID_Strategy = 7",
                horse)
            .value_or("<no row>");
    }
    std::string allRows() {
        // quote() keeps NULL apart from text, so comparing two snapshots of the whole table proves
        // a test wrote nothing.
        return db()
            .queryText(
                "SELECT group_concat(quote(CustomValue1) || quote(CustomValue1b) || "
                "quote(CustomValue1c) || quote(CustomValue2) || quote(CustomValue2b) || "
                "quote(CustomValue3), '|') FROM tbl_Races_Horses_Strategies")
            .value_or("");
    }
    // Gives race 1's TriggerActive and the count of its tbl_SysThrottle rows, with -1 when a query
    // returns nothing; each successful write sets the first to 1 and adds one row.
    std::string trigger() {
        return std::to_string(
                   db().queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 1").value_or(-1)) +
               " " +
               std::to_string(
                   db().queryInt("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = 1").value_or(-1));
    }
    // Keys read race, horse, strategy: race 1, Alpha, strategy 7.
    static constexpr RunnerStrategyKey kAlpha{1, 1, 7};
};

// Prices must be above 1 and use only the user's decimal separator; stakes may carry a currency
// symbol, are rounded to cents and must stay positive after rounding; values take any number, 0
// included. An empty text is NULL with no error.
TEST(BetInputs, PanelTextsAreReadInTheUsersFormat) {
    struct Case {
        const char* text;
        PanelNumber (*parse)(std::string_view, const UserNumberFormat&);
        std::optional<double> value;
        const char* error;
    } cases[] = {
        {"2,5", ParsePanelPrice, 2.5, ""},
        {" 1,01 ", ParsePanelPrice, 1.01, ""},
        {"", ParsePanelPrice, std::nullopt, ""},  // empty is NULL
        {"0", ParsePanelPrice, std::nullopt, "Invalid price"},
        {"1", ParsePanelPrice, std::nullopt, "Invalid price"},  // no bet at 1
        {"1,01", ParsePanelPrice, 1.01, ""},
        {"2.5", ParsePanelPrice, std::nullopt, "Invalid price"},  // not this user's separator
        {"1,2,3", ParsePanelPrice, std::nullopt, "Invalid price"},
        {"2", ParsePanelStake, 2.0, ""},
        {"0,10\xC2\xA3", ParsePanelStake, 0.10, ""},  // a stake button's caption
        {"5\xE2\x82\xAC", ParsePanelStake, 5.0, ""},
        {"2,555", ParsePanelStake, 2.56, ""},  // cents, half away from zero
        {"0,001", ParsePanelStake, std::nullopt, "Invalid size"},
        {"-5", ParsePanelStake, std::nullopt, "Invalid size"},
        {"1 where 1=1 --", ParsePanelStake, std::nullopt, "Invalid size"},
        {"1e3", ParsePanelStake, std::nullopt, "Invalid size"},
        {"1,5", ParsePanelValue, 1.5, ""},
        {"0", ParsePanelValue, 0.0, ""},
        {"", ParsePanelValue, std::nullopt, ""},
        {"x", ParsePanelValue, std::nullopt, "Invalid value"},
    };
    // A refused text gives an error and no value, so both fields are checked.
    for (const auto& c : cases) {
        const PanelNumber n = c.parse(c.text, kComma);
        EXPECT_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.error, c.error) << c.text;
    }
}

TEST_F(BetInputsDb, PlaceAndCancelWriteTheRunnersInputsAndRaiseTheTrigger) {
    const auto back = ReadBetPanel({"2,5", "2", BetSide::Back, BetPersistence::Persist}, kComma);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(WriteBetInputs(db(), kAlpha, back.inputs));
    // CustomValue1 holds the price, 1b the stake, 1c the persistence, and 2 and 2b the two flags,
    // while CustomValue3 keeps its 8.
    EXPECT_EQ(inputs(1), "2.5 2.0 persist 0.0 0.0 8.0");
    EXPECT_EQ(trigger(), "1 1");

    const BetPanelEntry lay{"3", "4", BetSide::Lay, BetPersistence::MarketOnClose, true, false};
    const auto placed = ReadBetPanel(lay, kComma);
    // A lay stake is read as negative.
    EXPECT_EQ(placed.inputs.stake, -4.0);
    // Cancelling clears price and stake but writes the entry's persistence and both of its flags.
    EXPECT_TRUE(WriteBetInputs(db(), kAlpha, CancelledBetInputs(lay)));
    EXPECT_EQ(inputs(1), "NULL NULL market_on_close 1.0 0.0 8.0");
    EXPECT_EQ(trigger(), "1 2");
    EXPECT_EQ(inputs(2), "NULL NULL NULL NULL NULL 8.0");  // the other runner is untouched
}

TEST_F(BetInputsDb, NothingIsWrittenForAMissingRowOrRefusedText) {
    const std::string before = allRows();
    const auto ok = ReadBetPanel({"2", "2", BetSide::Back}, kComma);
    // A key with no row makes each write return false: strategy 9, horse 3 and race 2 have none.
    EXPECT_FALSE(WriteBetInputs(db(), {1, 1, 9}, ok.inputs));  // no row for strategy 9
    EXPECT_FALSE(WriteDirectSave(db(), {1, 3, 7}, 2.0, BetSide::Back));
    EXPECT_FALSE(WriteCustomValue3(db(), {2, 1, 7}, 1.0));
    // No failed write raised the trigger.
    EXPECT_EQ(trigger(), "0 0");
    for (const char* stake : {"1 where 1=1 --", "-5"}) {
        const auto read = ReadBetPanel({"2", stake, BetSide::Lay}, kComma);
        EXPECT_EQ(read.error, "Invalid size") << stake;
    }
    EXPECT_EQ(allRows(), before);
}

TEST_F(BetInputsDb, DirectSaveAndInputValue) {
    // Both flags are set first to show that a direct save leaves them as they are.
    WriteBetInputs(db(), kAlpha, {std::nullopt, std::nullopt, BetPersistence::Persist, true, true});
    // CellPrice reads the number before the cell's carriage return in the user's format, and
    // nothing before it gives nullopt.
    const auto price = CellPrice("4,5\r12\xC2\xA3", kComma);
    ASSERT_EQ(price, 4.5);
    // A direct save writes the price and a stake of 1 for a back or -1 for a lay.
    EXPECT_TRUE(WriteDirectSave(db(), kAlpha, *price, BetSide::Back));
    EXPECT_EQ(inputs(1), "4.5 1.0 persist 1.0 1.0 8.0");  // persistence and SP flags stay
    EXPECT_TRUE(WriteDirectSave(db(), kAlpha, 3.05, BetSide::Lay));
    EXPECT_EQ(inputs(1), "3.05 -1.0 persist 1.0 1.0 8.0");
    EXPECT_EQ(CellPrice("\r", kComma), std::nullopt);

    EXPECT_TRUE(WriteCustomValue3(db(), kAlpha, ParsePanelValue("1,5", kComma).value));
    EXPECT_EQ(inputs(1), "3.05 -1.0 persist 1.0 1.0 1.5");
    // An empty value text writes NULL.
    EXPECT_TRUE(WriteCustomValue3(db(), kAlpha, ParsePanelValue("", kComma).value));
    EXPECT_EQ(inputs(1), "3.05 -1.0 persist 1.0 1.0 NULL");
    EXPECT_EQ(trigger(), "1 5");  // one per write
}

// With autoSize the stake is target / (price - 1), 10 / 2 = 5, or target / price when dutching, 10
// / 3 = 3,33; otherwise the win is stake * (price - 1), 2 * 1,5 = 3. A missing price or a price of
// 1 disables Place, and autoSize at price 1 changes nothing.
TEST(BetInputs, PanelFiguresTicksAndSpMinimum) {
    struct Figures {
        const char *price, *stake, *target;
        bool autoSize, dutching;
        std::optional<std::string> stakeOut, winOut;
        std::optional<bool> place;
    } figures[] = {
        {"3", "", "10", true, false, "5", std::nullopt, true},
        {"3", "", "10", true, true, "3,33", std::nullopt, true},
        {"2,5", "2", "", false, false, std::nullopt, "3", true},
        {"1", "2", "", false, false, std::nullopt, "0", false},  // price 1: no bet
        {"1,01", "2", "", false, false, std::nullopt, "0,02", true},
        {"", "2", "", false, false, std::nullopt, std::nullopt, false},
        {"1", "", "10", true, false, std::nullopt, std::nullopt,
         std::nullopt},  // division by zero: no change
    };
    for (const auto& f : figures) {
        const auto r = ComputeBetPanelFigures(f.price, f.stake, f.target, f.autoSize, f.dutching, kComma);
        // nullopt means that text or button is left as it is.
        EXPECT_EQ(r.stakeText, f.stakeOut) << f.price << " " << f.stake << " " << f.target;
        EXPECT_EQ(r.potentialWinText, f.winOut) << f.price << " " << f.stake;
        EXPECT_EQ(r.placeEnabled, f.place) << f.price << " " << f.stake;
    }

    // Ticking an empty price gives 1,01 down or 1,02 up; texts come out in the user's format, and
    // a non-number gives nullopt.
    EXPECT_EQ(TickedPriceText("", -1, kComma), "1,01");
    EXPECT_EQ(TickedPriceText("", 1, kComma), "1,02");
    EXPECT_EQ(TickedPriceText("2", 1, kComma), "2,02");
    EXPECT_EQ(TickedPriceText("abc", 1, kComma), std::nullopt);

    // Lay sizes are negative and compared by their size with the lay minimum, 10, and back sizes
    // with the back minimum, 2; no size gives no message.
    EXPECT_EQ(SpMinimumMessage(BetSide::Lay, -5, 2, 10, ","), "Minimum SP LAY size is 10");
    EXPECT_EQ(SpMinimumMessage(BetSide::Lay, -10, 2, 10, ","), "");
    EXPECT_EQ(SpMinimumMessage(BetSide::Back, 1.5, 2, 10, ","), "Minimum SP BACK size is 2");
    EXPECT_EQ(SpMinimumMessage(BetSide::Back, std::nullopt, 2, 10, ","), "");
}

TEST_F(BetInputsDb, StakeButtons) {
    // As the window loads them: the first fills "0,10", which writes 0.10.
    const auto buttons =
        StakeButtons(db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'btn_sizes'"),
                     kComma.currencySymbol, kComma.decimalSeparator);
    EXPECT_EQ(buttons[0].caption, "0,10\xC2\xA3");
    // Taking the symbol back off gives the text the stake box gets.
    const std::string stake = StakeFromCaption(buttons[0].caption, kComma);
    EXPECT_EQ(stake, "0,10");
    EXPECT_TRUE(WriteBetInputs(db(), kAlpha, ReadBetPanel({"", stake, BetSide::Back}, kComma).inputs));
    // No price writes NULL, the stake 0,10 writes 0.1, and the default persistence shows as
    // "lapse".
    EXPECT_EQ(inputs(1), "NULL 0.1 lapse 0.0 0.0 8.0");

    // Edit Size on the third button.
    StakeButtonTags tags;
    // The tags hold each button's stored size, as in "0.10".
    for (size_t i = 0; i < tags.size(); ++i) tags[i] = buttons[i].tag;
    // An edited size comes back in the stored form, with a decimal point.
    const auto tag = EditedStakeButton("2,5", kComma);
    ASSERT_EQ(tag, "2.5");
    tags[2] = *tag;
    SaveStakeButtons(db(), tags);
    // The sizes are joined with a ";" after each one, the last included.
    EXPECT_EQ(db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'btn_sizes'"),
              "0.10;0.50;2.5;4;10;");
    // Empty, non-numeric, negative and zero answers are all refused.
    for (const char* answer : {"", "abc", "-1", "0"})
        EXPECT_EQ(EditedStakeButton(answer, kComma), std::nullopt);
}

// Grid positions are in pixels and the rest in twips, 15 to a pixel: column 100 of a grid at 3000
// gives x0 = 3000 + 1500.
TEST(PanelPlacement, BesideTheCellWithTheGapAtTheTouchingCorner) {
    // The bet panel (3975 x 2700) in a 15000 x 12000 window over a grid at 3000, 2000 with 20-pixel rows.
    PanelPlacementInput in{.windowWidth = 15000,
                           .windowHeight = 12000,
                           .betPanelWidth = 3975,
                           .panelWidth = 3975,
                           .panelHeight = 2700,
                           .runnersGridLeft = 3000,
                           .gridTop = 2000,
                           .columnLeft = 100,
                           .columnWidth = 60,
                           .headerHeight = 25,
                           .rowTop = 40,
                           .rowHeight = 20};
    struct Case {
        const char* name;
        int columnLeft, rowTop, hScroll, vScroll;
        int left, top;
        EdgeLine topEdge, bottomEdge;
    } cases[] = {
        // x0 = 3000 + 1500 = 4500: right of the cell, 4500 + 900 - 150; y0 = 2000 + 375 + 600 + 300 - 15.
        {"below right", 100, 40, 0, 0, 5250, 3260, {135, 3975}, {0, 3975}},
        // The horizontal scroll is taken off on the right side only.
        {"scrolled", 100, 40, 10, 2, 5100, 3230, {135, 3975}, {0, 3975}},
        // x0 = 3000 + 9000 = 12000 > 15000 - 3975 - 700: left of the cell, 12000 - 3975 + 150.
        {"near the right edge", 600, 40, 0, 0, 8175, 3260, {0, 3840}, {0, 3975}},
        // y0 = 2000 + 375 + 9000 + 300 - 15 = 11660 > 12000 - 2700 - 600: above, 11660 - 2700 - 300 + 45.
        {"bottom rows", 100, 600, 0, 0, 5250, 8705, {0, 3975}, {135, 3975}},
        {"bottom right corner", 600, 600, 0, 0, 8175, 8705, {0, 3975}, {0, 3840}},
        // A scrolled grid: the column is where it shows, on either side of the cell. Scrolled by
        // 50 pixels the column at 700 shows at 3000 + 9750 = 12750: left of it, 12750 - 3975 + 150
        // (not 750 twips further right, out of the window).
        {"scrolled, left of the cell", 700, 40, 50, 0, 8925, 3260, {0, 3840}, {0, 3975}},
        // Scrolled by 200 pixels the column at 600 shows at 9000, with room on its right.
        {"scrolled back into room", 600, 40, 200, 0, 9750, 3260, {135, 3975}, {0, 3975}},
    };
    // in is reused, so each case overwrites the four fields it varies and the others keep the
    // values set above.
    for (const auto& c : cases) {
        in.columnLeft = c.columnLeft;
        in.rowTop = c.rowTop;
        // Scroll amounts are pixels too: 10 to the right takes 150 twips off the left, and 2 down
        // takes 30 off the top.
        in.horizontalScroll = c.hScroll;
        in.verticalScroll = c.vScroll;
        const PanelPlacement p = PlacePanel(in);
        EXPECT_EQ(p.left, c.left) << c.name;
        EXPECT_EQ(p.top, c.top) << c.name;
        // An edge runs from its first value to its second, and the 135-twip gap sits at the end
        // that touches the cell's corner, so below-right starts the top edge at 135 and left-of
        // ends it at 3840.
        EXPECT_EQ(p.topEdge, c.topEdge) << c.name;
        EXPECT_EQ(p.bottomEdge, c.bottomEdge) << c.name;
    }
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
