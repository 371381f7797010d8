// Hedges against the local exchange: a manual back bet is placed and matched, the panel on its trade
// writes the hedge request at a typed price, and the engine places the lay hedge bet on the exchange
// at the price and for the stake the panel showed; a runner's "Hedge" takes an unmatched back off
// the exchange, and after the prices moved lays at the best lay price of the moment.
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
#include "core/mainwindow/runner_commands.h"
#include "core/processor/marketdata/market_data.h"
#include "exchange_window_fixture.h"

namespace tarvolen::test {
namespace {

namespace cm = core::mainwindow;

class HedgeExchange : public ExchangeWindowTest {
  protected:
    // Runs the engine and the jobs it queues, `rounds` times, the exchange's clock moving on.
    void engineRounds(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            core::engine::sp_Strategy_Throttle_Loop(*db, clock);
            drainJobs();
            sim->advanceClock(1000);
        }
    }
    // A manual back of `stake` at `price` on the runner, run until the exchange holds it.
    std::string placeBack(const PricedRunner& r, int64_t strategy, double price, double stake) {
        cm::BetInputs back;
        back.price = price;
        back.stake = stake;
        EXPECT_TRUE(cm::WriteBetInputs(*db, {r.raceId, r.horseId, strategy}, back));
        std::string betId;
        for (int i = 0; i < 20 && betId.empty(); ++i) {
            engineRounds(1);
            betId = db->queryText(
                          "SELECT BF_Bet_ID FROM tbl_Bets WHERE BidType = 'b' AND ifnull(BF_Bet_ID, 0) "
                          "<> 0 ORDER BY ID DESC LIMIT 1")
                        .value_or("");
        }
        return betId;
    }
    std::optional<nlohmann::json> order(const std::string& betId) {
        for (const auto& o : currentOrders())
            if (o["betId"].get<std::string>() == betId) return o;
        return std::nullopt;
    }
};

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
    // Typed a cent above the tick below: between two ladder prices where the ladder's steps are
    // wider, the lay goes at the next one up and is sized for it.
    const double price = core::engine::fn_TickAdd(matchedPrice, -5);
    const double typed = core::engine::fn_TickAdd(matchedPrice, -6) + 0.01;
    QTest::keyClicks(panel.combo_Input2(0), QString::number(typed, 'f', 2));
    ASSERT_EQ(panel.lbl_Hedge()->text(), "Lay Size");
    EXPECT_EQ(panel.orderPrice()->text(), "Order at " + QString::number(price));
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

TEST_F(HedgeExchange, ARunnersHedgeTakesItsUnmatchedBackOffTheExchangeAndClearsItsInputs) {
    const int64_t strategy = manualStrategy();
    const PricedRunner r = pricedRunner();
    ASSERT_GT(r.raceId, 0) << "no open market with prices came from the exchange";
    core::processor::sp_Fill_Strategy(*db, strategy, r.raceId);
    const std::string betId = placeBack(r, strategy, 1000, 2);  // far above the market: unmatched
    ASSERT_FALSE(betId.empty()) << "the back bet was not placed";
    ASSERT_TRUE(order(betId));
    EXPECT_EQ((*order(betId))["status"], "EXECUTABLE");

    // A second bet typed in and not yet taken up by the engine, and the runner ticked.
    cm::BetInputs next;
    next.price = 1000;
    next.stake = 3;
    ASSERT_TRUE(cm::WriteBetInputs(*db, {r.raceId, r.horseId, strategy}, next));
    db->execute("UPDATE tbl_Races_Horses_Strategies SET Selected = 1 WHERE ID_Race = ? AND ID_Horse = ?",
                r.raceId, r.horseId);
    const auto hedged = cm::HedgeRunner(*db, r.raceId, r.horseId, strategy, true);
    EXPECT_TRUE(hedged.done) << hedged.message;
    EXPECT_EQ(db->queryText("SELECT Selected || ' ' || ifnull(CustomValue1, 'N') || ' ' || "
                            "ifnull(CustomValue1b, 'N') FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? "
                            "AND ID_Horse = ? AND ID_Strategy = ?",
                            r.raceId, r.horseId, strategy),
              "0 N N");
    EXPECT_EQ(db->queryText("SELECT group_concat(process || ' ' || parameters) FROM tbl_SysRetrieve2 WHERE "
                            "ifnull(completed, 0) = 0"),
              "cancelOrders " +
                  std::to_string(*db->queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ?", betId)));
    engineRounds(5);
    // Cancelled whole, the bet is no longer among the exchange's current orders.
    EXPECT_FALSE(order(betId));
    EXPECT_EQ(
        db->queryText("SELECT Status || ' ' || ifnull(Size, 0) FROM tbl_Bets WHERE BF_Bet_ID = ?", betId),
        "C 0");
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets WHERE ID_Race = ?", r.raceId), 1)
        << "no bet followed the hedge";
}

TEST_F(HedgeExchange, ARunnersHedgeAfterThePricesMovedLaysAtTheBestLayOfTheMoment) {
    const int64_t strategy = manualStrategy();
    const PricedRunner r = pricedRunner();
    ASSERT_GT(r.raceId, 0) << "no open market with prices came from the exchange";
    core::processor::sp_Fill_Strategy(*db, strategy, r.raceId);
    const std::string betId = placeBack(r, strategy, r.best, 4);  // at the best price: matched
    ASSERT_FALSE(betId.empty()) << "the back bet was not placed";
    const auto layPrice = [&] {
        return db
            ->queryDouble("SELECT L1_Price FROM tbl_Races_Horses WHERE ID_Race = ? AND ID_Horse = ?",
                          r.raceId, r.horseId)
            .value_or(0);
    };
    const double atBet = layPrice();
    // The market moves on, its prices downloaded by the clock, until the best lay differs.
    for (int64_t tick = 1000; tick < 1400 && layPrice() == atBet; ++tick) {
        core::service::sp_main(*db, tick, clock);
        drainJobs();
        sim->advanceClock(5000);
    }
    const double now = layPrice();
    ASSERT_NE(now, atBet) << "the runner's best lay never moved";
    ASSERT_GT(db->queryDouble("SELECT Size FROM tbl_Bets WHERE BF_Bet_ID = ?", betId).value_or(0), 0)
        << "the back bet was not matched";

    const auto hedged = cm::HedgeRunner(*db, r.raceId, r.horseId, strategy, true);
    EXPECT_TRUE(hedged.done) << hedged.message;
    engineRounds(5);
    auto b = db->prepare(
        "SELECT ifnull(BF_Bet_ID, ''), RequiredPrice FROM tbl_Bets WHERE ID_Race = ? AND BidType = 'l'");
    b.bind(1, r.raceId);
    ASSERT_TRUE(b.step()) << "no hedge bet";
    const std::string hedgeId = b.getText(0);
    EXPECT_DOUBLE_EQ(b.getDouble(1), now);
    b.reset();
    ASSERT_FALSE(hedgeId.empty() || hedgeId == "0") << "the hedge bet was not placed";
    const auto placed = order(hedgeId);
    ASSERT_TRUE(placed);
    EXPECT_EQ((*placed)["side"], "LAY");
    EXPECT_DOUBLE_EQ((*placed)["priceSize"]["price"].get<double>(), now);
}

}  // namespace
}  // namespace tarvolen::test
