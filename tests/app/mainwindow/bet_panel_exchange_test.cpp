// A manual back bet entered in the bet panel against the local exchange: the panel writes the
// runner's inputs and raises the market's trigger, the engine makes the trade and the bet, and the
// placement job puts the order on the exchange at the panel's price and stake, for the runner and
// strategy the panel showed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "app/mainwindow/bet_panel.h"
#include "core/engine/price_ladder.h"
#include "core/engine/throttle.h"
#include "core/mainwindow/trades_read.h"
#include "core/processor/marketdata/market_data.h"
#include "core/service/clock_procedure.h"
#include "exchange_window_fixture.h"

namespace tarvolen::test {
namespace {

namespace cm = core::mainwindow;

class BetPanelExchange : public ExchangeWindowTest {
  protected:
    // Enters a back bet in the panel and presses Place; true when the panel wrote it (and closed).
    bool placeFromPanel(int64_t strategy, int64_t raceId, int64_t horseId, double price, const char* stake) {
        QWidget window;
        app::mainwindow::BetPanel::Host host;
        host.db = [this]() -> core::db::Connection& { return *db; };
        host.minimums = [] { return cm::SpMinimums{2, 10}; };
        app::mainwindow::BetPanel panel(host, {".", "\xC2\xA3"}, &window);
        app::mainwindow::BetPanel::Opening o;
        o.target = {{raceId, horseId, strategy}, cm::BetSide::Back};
        o.strategyName = "Manual - Free Hand";
        o.runnerCaption = "the runner";
        o.stake = stake;
        o.price = QString::number(price, 'f', 2);
        o.market = {"Open", "1", "1"};
        panel.open(o);
        panel.showPanel();
        QTest::mouseClick(panel.placeButton(), Qt::LeftButton);
        panelMessage = panel.messageLine().toStdString();
        return panel.isHidden();
    }
    // The engine's runs over the markets waiting, and the jobs they queue.
    void runEngine() {
        for (int i = 0; i < 5; ++i) {
            core::engine::sp_Strategy_Throttle_Loop(*db, clock);
            drainJobs();
            sim->advanceClock(1000);
        }
    }
    double cfgNum(const char* key) {
        return db->queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?", key).value_or(-1);
    }
    std::string panelMessage;
};

TEST_F(BetPanelExchange, ABackBetFromThePanelIsPlacedForTheShownRunnerAndStrategy) {
    const int64_t strategy = manualStrategy();
    const auto [raceId, horseId, best] = pricedRunner();
    ASSERT_GT(raceId, 0) << "no open market with prices came from the exchange";
    core::processor::sp_Fill_Strategy(*db, strategy, raceId);
    // Well above the best back price: the order waits unmatched on the exchange.
    const double price = core::engine::fn_TickAdd(best, 10);

    ASSERT_TRUE(placeFromPanel(strategy, raceId, horseId, price, "2")) << panelMessage;
    runEngine();

    auto t = db->prepare("SELECT ID_Race, ID_Horse, ID_Strategy FROM tbl_Trades");
    ASSERT_TRUE(t.step()) << "no trade";
    EXPECT_EQ(t.getInt64(0), raceId);
    EXPECT_EQ(t.getInt64(1), horseId);
    EXPECT_EQ(t.getInt64(2), strategy);
    EXPECT_FALSE(t.step()) << "more than one trade";
    t.reset();
    auto b = db->prepare("SELECT ifnull(BF_Bet_ID, ''), BidType, RequiredPrice, RequiredSize FROM tbl_Bets");
    ASSERT_TRUE(b.step()) << "no bet";
    const std::string betId = b.getText(0);
    EXPECT_FALSE(betId.empty() || betId == "0") << "the bet was not placed";
    EXPECT_EQ(b.getText(1), "b");
    EXPECT_DOUBLE_EQ(b.getDouble(2), price);
    EXPECT_DOUBLE_EQ(b.getDouble(3), 2);
    EXPECT_FALSE(b.step()) << "more than one bet";
    b.reset();
    // The engine took the inputs: the row holds no price and stake that could make a second bet.
    EXPECT_EQ(
        db->queryText("SELECT quote(CustomValue1) || ' ' || quote(CustomValue1b) FROM "
                      "tbl_Races_Horses_Strategies WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?",
                      raceId, horseId, strategy),
        "NULL NULL");

    const std::string selection =
        db->queryText("SELECT BFSelectionID FROM tbl_Races_Horses WHERE ID_Race = ? AND ID_Horse = ?", raceId,
                      horseId)
            .value_or("");
    int found = 0;
    for (const auto& order : currentOrders()) {
        if (order["betId"].get<std::string>() != betId) continue;
        ++found;
        EXPECT_EQ(order["side"], "BACK");
        EXPECT_DOUBLE_EQ(order["priceSize"]["price"].get<double>(), price);
        EXPECT_DOUBLE_EQ(order["priceSize"]["size"].get<double>(), 2);
        EXPECT_EQ(std::to_string(order["selectionId"].get<int64_t>()), selection);
    }
    EXPECT_EQ(found, 1);
}

// A trader who bets only by hand, with betting slowed for want of funds (six placements in a row
// refused): the panel writes the bet as at any other time and the exchange's answer decides. While
// the account is short the placement is refused and the trades grid shows the trade with the
// exchange's reason; once funds are back the next bet from the panel is placed, and the next clock
// check ends the slowing: the trigger clock at the profile's interval again.
TEST_F(BetPanelExchange, AManualBetWhileBettingIsSlowedForWantOfFundsGoesToTheExchangeWhichDecides) {
    const int64_t strategy = manualStrategy();
    const auto [raceId, horseId, best] = pricedRunner();
    ASSERT_GT(raceId, 0) << "no open market with prices came from the exchange";
    core::processor::sp_Fill_Strategy(*db, strategy, raceId);
    const double price = core::engine::fn_TickAdd(best, 10);  // rests unmatched

    db->exec("UPDATE tbl_SysCfg SET ValueNum = 6 WHERE Codice = 'nofunds'");
    core::service::CheckNetworkStatus(*db);
    ASSERT_EQ(cfgNum("sy_mon"), 1);
    ASSERT_EQ(cfgNum("clock_trig"), 15000);

    // The account is short: the placement is refused, and the trade says why.
    const auto balance = nlohmann::json::parse(sim->control("transfer", R"({"username":"demo"})"));
    const double money = balance["balance"].get<double>();
    ASSERT_TRUE(nlohmann::json::parse(
        sim->control("transfer", nlohmann::json{{"username", "demo"}, {"amount", -money}}.dump()))["ok"]);
    ASSERT_TRUE(placeFromPanel(strategy, raceId, horseId, price, "2")) << panelMessage;
    runEngine();
    EXPECT_EQ(
        db->queryText("SELECT group_concat(result_txt) FROM tbl_SysRetrieve2 WHERE process = 'placeOrders'"),
        "INSUFFICIENT_FUNDS");
    EXPECT_EQ(cfgNum("nofunds"), 7);
    cm::MainTradesQuery q;
    q.args.raceId = raceId;
    q.args.strategyId = strategy;
    q.showCancelled = false;
    const cm::ReadResult trades = cm::ReadMainTrades(*db, q);
    ASSERT_EQ(trades.rows.size(), 1u);
    EXPECT_EQ(trades.text(0, cm::kTradeStatus), "INSUFFICIENT_FUNDS");
    EXPECT_TRUE(currentOrders().empty());

    // Funds back: the next bet from the panel is placed and ends the slowing.
    ASSERT_TRUE(nlohmann::json::parse(
        sim->control("transfer", nlohmann::json{{"username", "demo"}, {"amount", money}}.dump()))["ok"]);
    ASSERT_TRUE(placeFromPanel(strategy, raceId, horseId, price, "2")) << panelMessage;
    runEngine();
    ASSERT_EQ(currentOrders().size(), 1u);
    EXPECT_EQ(cfgNum("nofunds"), 0);
    core::service::CheckNetworkStatus(*db);
    EXPECT_EQ(cfgNum("sy_mon"), 0);
    EXPECT_EQ(cfgNum("clock_trig"), 500);  // field 22 of the active profile
}

}  // namespace
}  // namespace tarvolen::test
