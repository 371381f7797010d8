// The frame's reads and writes on an installed database: hot buttons, the strategy selector,
// the date range, the price list, the display toggles and the balance request.
#include <gtest/gtest.h>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/mainwindow/main_queries.h"
#include "support/fresh_database.h"

namespace tarvolen::core::mainwindow {
namespace {

// Each test gets its own freshly installed database. fresh must stay declared before db, because
// db's initializer opens it and members are built in declaration order.
class FrameQueries : public ::testing::Test {
  protected:
    // Inserts a strategy row and returns the id the database gave it, so that configuration and
    // market rows can point at it.
    int64_t strategy(const std::string& name, int active = 0) {
        db->execute("INSERT INTO tbl_Strategies (Descr, Active) VALUES (?, ?)", name, active);
        return db->lastInsertRowId();
    }
    test::FreshDatabase fresh;
    std::unique_ptr<db::Connection> db = fresh.open();
};

TEST_F(FrameQueries, HotButtonRowsCountOnlyWhileTheirStrategyExists) {
    const int64_t freeHand = strategy("Manual - Free Hand", 1);
    // Later expectations take Free Hand's strategy to be 1, so the first insert must receive that
    // id.
    ASSERT_EQ(freeHand, 1);
    const int64_t scalper = strategy("Scalper");
    // Hot button 3's configuration row gets a caption holding a quote, doubled as SQL requires,
    // and its Min column set to the new strategy's id. The reader takes button 3's strategy from
    // that column.
    db->execute("UPDATE tbl_SysCfg SET value = 'O''Brien', [Min] = ? WHERE Codice = 'hotbut_3'", scalper);
    auto rows = ReadHotButtonRows(*db);
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].caption, "ALL");
    EXPECT_EQ(rows[0].strategy, 0);
    EXPECT_EQ(rows[0].colour, kLightGrey);
    EXPECT_EQ(rows[1].caption, "Free Hand");
    EXPECT_EQ(rows[1].strategy, 1);
    EXPECT_EQ(rows[1].colour, kLightGrey);
    EXPECT_EQ(rows[3].caption, "O'Brien");
    EXPECT_EQ(rows[3].strategy, scalper);
    EXPECT_EQ(rows[3].colour, kLightGrey);  // Max 15790320 as installed
    EXPECT_EQ(rows[4].caption, "");
    EXPECT_EQ(rows[4].strategy, 0);
    EXPECT_EQ(rows[4].colour, 0);

    // Once the strategy is deleted, the next read blanks button 3, while its configuration row
    // keeps the text.
    db->execute("DELETE FROM tbl_Strategies WHERE ID = ?", scalper);
    rows = ReadHotButtonRows(*db);
    EXPECT_EQ(rows[3].caption, "");
    EXPECT_EQ(rows[3].strategy, 0);
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"),
              "O'Brien");  // row kept
}

TEST_F(FrameQueries, LoadPlanPresetsTheStrategyByTheView) {
    // Only three rows: ALL, Free Hand on strategy 1 and a blank button. Buttons past index 2 have
    // no row.
    std::vector<HotButtonRow> rows = {
        {0, "ALL", 0, kLightGrey}, {1, "Free Hand", 1, kLightGrey}, {2, "", 0, 0}};
    // One tag per button, all "0".
    std::array<std::string, 17> tags;
    tags.fill("0");
    struct Case {
        const char* what;
        bool distinct;
        int btn, pressed;
        int expectedBtn;
        std::optional<std::string> preset;
        int press;
    };
    // With one view (distinct false) and nothing pressed, button 0 moves to button 1 and strategy
    // "1" is preset. A remembered blank button 2 stays but still presets "1", and an already
    // pressed button gives no preset. With per-strategy views, button 0 stays with preset "0", and
    // a remembered Free Hand presets nothing.
    const Case cases[] = {
        {"one view, nothing pressed yet", false, 0, 0, 1, "1", 1},
        {"one view, a blank button remembered", false, 2, 0, 2, "1", 2},
        {"one view, a button pressed", false, 1, 2, 1, std::nullopt, 2},
        {"per strategy, nothing pressed yet", true, 0, 0, 0, "0", 0},
        {"per strategy, Free Hand remembered", true, 1, 0, 1, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const HotButtonLoadPlan plan = PlanHotButtonLoad(rows, tags, c.distinct, c.btn, c.pressed);
        // The ALL button is enabled exactly when views are per strategy.
        EXPECT_EQ(plan.allEnabled, c.distinct) << c.what;
        EXPECT_EQ(plan.btn, c.expectedBtn) << c.what;
        EXPECT_EQ(plan.presetStrategy, c.preset) << c.what;
        EXPECT_EQ(plan.press, c.press) << c.what;
    }
    const HotButtonLoadPlan plan = PlanHotButtonLoad(rows, tags, false, 0, 0);
    EXPECT_EQ(plan.buttons[0].caption, "ALL");
    EXPECT_FALSE(plan.buttons[0].colour);  // "ALL" keeps its own colour
    EXPECT_EQ(plan.buttons[1].tag, "1");
    // A blank row stored with colour 0 shows the button-face colour instead.
    EXPECT_EQ(plan.buttons[2].colour, kButtonFaceColour);
    EXPECT_FALSE(plan.buttons[3].assigned);  // no row: the button keeps what it had

    // From button 5, target 1 is taken with the flag false. Target 0 is taken only with the flag
    // true and otherwise 5 stays. Target 7 with the flag true also leaves 5.
    EXPECT_EQ(RedirectHotButton(5, 1, false), 1);
    EXPECT_EQ(RedirectHotButton(5, 0, true), 0);
    EXPECT_EQ(RedirectHotButton(5, 0, false), 5);
    EXPECT_EQ(RedirectHotButton(5, 7, true), 5);
}

TEST_F(FrameQueries, SelectorListsAllStrategiesFirstByNameWithTheMarketsFigures) {
    const int64_t b = strategy("Back Favourite", 1);
    const int64_t a = strategy("Arbitrage");
    const int64_t blank = strategy(" Leading blank");
    // show_input_checks is the first selector option and select_all the eighth; a NULL option
    // reads "n".
    db->execute("UPDATE tbl_Strategies SET show_input_checks = 'y', select_all = NULL WHERE ID = ?", b);
    // Only market 7 gets figures, and only for strategy b; a has no row there.
    db->execute(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability, profitAndLoss) VALUES (7, ?, "
        "-12.5, 3.25)",
        b);

    auto rows = ReadStrategySelector(*db, 7, true);
    ASSERT_EQ(rows.size(), 4u);
    // A name that sorts before eighteen zeros comes above ALL STRATEGIES.
    EXPECT_EQ(rows[0].code, blank);
    EXPECT_EQ(rows[1].code, 0);
    EXPECT_EQ(rows[1].strategy, "ALL STRATEGIES");
    EXPECT_EQ(rows[1].active, 1);
    EXPECT_EQ(rows[2].code, a);
    EXPECT_EQ(rows[3].code, b);
    EXPECT_DOUBLE_EQ(rows[3].liability, -12.5);
    EXPECT_DOUBLE_EQ(rows[3].profitAndLoss, 3.25);
    EXPECT_EQ(rows[3].options[0], "y");      // show_input_checks
    EXPECT_EQ(rows[3].options[7], "n");      // select_all NULL
    EXPECT_DOUBLE_EQ(rows[2].liability, 0);  // no row in the market

    // Market 0 with the all-strategies row left out: three rows, none with code 0, and no market
    // figures.
    rows = ReadStrategySelector(*db, 0, false);
    ASSERT_EQ(rows.size(), 3u);
    for (const SelectorRow& r : rows) EXPECT_NE(r.code, 0);
    EXPECT_DOUBLE_EQ(rows[2].liability, 0);  // market 0: no figures

    // Strategy a has no tbl_Races_Strategies row in market 7, so the result is an empty optional,
    // which reads false.
    EXPECT_FALSE(ReadMarketPresence(*db, 7, a));
    db->execute("UPDATE tbl_Races_Strategies SET Selected = 1 WHERE ID_Race = 7");
    // b's existing row with Selected = 1 gives a true value.
    EXPECT_EQ(ReadMarketPresence(*db, 7, b), std::optional<bool>(true));
}

TEST_F(FrameQueries, PriceListAndWrites) {
    // The ladder comes highest first: 350 prices from 1000 down to 1.01.
    const std::vector<double> prices = ReadPriceLadderDesc(*db);
    ASSERT_EQ(prices.size(), 350u);
    EXPECT_DOUBLE_EQ(prices.front(), 1000);
    EXPECT_DOUBLE_EQ(prices.back(), 1.01);
    // PriceKey writes the shortest text: no trailing zeros, and no decimal point for whole prices.
    EXPECT_EQ(PriceKey(1000), "1000");
    EXPECT_EQ(PriceKey(1.01), "1.01");
    EXPECT_EQ(PriceKey(2.5), "2.5");

    WriteDisplaySetting(*db, "Runners_Order", 0);  // the key matches whatever its capitals
    EXPECT_EQ(db::fun_GetCfgInt(*db, "runners_order"), 0);
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 12 WHERE Codice = 'id_race_focus'");
    // ClearRaceFocus zeroes id_race_focus whatever it held, here 12.
    ClearRaceFocus(*db);
    EXPECT_EQ(db::fun_GetCfgInt(*db, "id_race_focus"), 0);
    // Each call queues its own getAccountFunds request with empty parameters and priority 0. A
    // second call adds a second row instead of merging with the first.
    QueueAccountFunds(*db);
    QueueAccountFunds(*db);
    EXPECT_EQ(
        db->queryInt(
            "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'getAccountFunds' AND parameters = '' "
            "AND priority = 0"),
        2);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
