// A hedge from the hedge panel against the local exchange: a manual back bet is placed and matched,
// the panel on its trade writes the hedge request at the typed price, and the engine places the lay
// hedge bet on the exchange for the stake the panel showed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <string>

#include "app/mainwindow/hedge_panel.h"
#include "core/engine/price_ladder.h"
#include "core/engine/throttle.h"
#include "core/mainwindow/bet_inputs.h"
#include "core/processor/marketdata/market_data.h"
#include "exchange_window_fixture.h"

namespace tarvolen::test {
namespace {

namespace cm = core::mainwindow;

class HedgeExchange : public ExchangeWindowTest {};

TEST_F(HedgeExchange, AHedgeOfAMatchedBackTradePlacesItsLayBet) {
    const int64_t strategy = manualStrategy();
    const auto [raceId, horseId, best] = pricedRunner();
    ASSERT_GT(raceId, 0) << "no open market with prices came from the exchange";
    core::processor::sp_Fill_Strategy(*db, strategy, raceId);

    // A back of 4 at the best price offered: matched at once.
    cm::BetInputs back;
    back.price = best;
    back.stake = 4;
    ASSERT_TRUE(cm::WriteBetInputs(*db, {raceId, horseId, strategy}, back));
    int64_t trade = 0;
    for (int i = 0; i < 20 && trade == 0; ++i) {
        core::engine::sp_Strategy_Throttle_Loop(*db, clock);
        drainJobs();
        sim->advanceClock(1000);
        trade = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ifnull(Size, 0) > 0 AND BidType = 'b'")
                    .value_or(0);
    }
    ASSERT_GT(trade, 0) << "the back bet was not matched";
    const double matched = db->queryDouble("SELECT Size FROM tbl_Bets WHERE ID_Trade = ?", trade).value_or(0);
    const double matchedPrice =
        db->queryDouble("SELECT Price FROM tbl_Bets WHERE ID_Trade = ?", trade).value_or(0);

    // The hedge panel on the trade, at a lay price well below the back: the lay waits on the exchange.
    QWidget window;
    app::mainwindow::HedgePanel::Host host;
    host.db = [this]() -> core::db::Connection& { return *db; };
    app::mainwindow::HedgePanel panel(host, {".", "\xC2\xA3"}, &window);
    app::mainwindow::HedgePanel::Opening o;
    o.grid = 3;
    o.target.tradeId = trade;
    o.caption = "the trade";
    o.marketStatus = "Open";
    panel.open(o);
    panel.showPanel();
    const double price = core::engine::fn_TickAdd(matchedPrice, -5);
    QTest::keyClicks(panel.combo_Input2(0), QString::number(price, 'f', 2));
    ASSERT_EQ(panel.lbl_Hedge()->text(), "Lay Size");
    const double stake = panel.combo_Input2(1)->text().toDouble();
    EXPECT_NEAR(stake, std::round(matched * matchedPrice / price * 100) / 100, 0.011);
    QTest::mouseClick(panel.actionButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.isHidden()) << panel.message()->text().toStdString();

    for (int i = 0; i < 10; ++i) {
        core::engine::sp_Strategy_Throttle_Loop(*db, clock);
        drainJobs();
        sim->advanceClock(1000);
    }
    auto b = db->prepare(
        "SELECT ifnull(BF_Bet_ID, ''), RequiredPrice, RequiredSize FROM tbl_Bets WHERE ID_Trade = ? AND "
        "BidType = 'l'");
    b.bind(1, trade);
    ASSERT_TRUE(b.step()) << "no hedge bet";
    const std::string betId = b.getText(0);
    EXPECT_FALSE(betId.empty() || betId == "0") << "the hedge bet was not placed";
    EXPECT_DOUBLE_EQ(b.getDouble(1), price);
    EXPECT_NEAR(b.getDouble(2), stake, 0.011);
    b.reset();
    int found = 0;
    for (const auto& order : currentOrders()) {
        if (order["betId"].get<std::string>() != betId) continue;
        ++found;
        EXPECT_EQ(order["side"], "LAY");
        EXPECT_DOUBLE_EQ(order["priceSize"]["price"].get<double>(), price);
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace tarvolen::test
