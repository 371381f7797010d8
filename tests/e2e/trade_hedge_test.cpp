// "Hedge" of the Trades window on a matched back trade with the local exchange: the command asks
// and queues the market for the engine; the engine's run places the lay that hedges it, and the
// placement job sends it to the exchange.
#include <gtest/gtest.h>

#include "core/engine/returns.h"
#include "core/processor/orders/orders_fixture.h"
#include "core/records/trade_lookup.h"
#include "core/startup/job_handlers.h"

namespace tarvolen::test {
namespace {

class TradeHedge : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        core::startup::RegisterProgramJobHandlers();
        // The runner's best prices as the price jobs keep them: back 3.00, lay 3.05.
        db->exec("UPDATE tbl_Races_Horses SET B1_Price = 3.0, L1_Price = 3.05 WHERE ID = 101");
    }
};

TEST_F(TradeHedge, HedgeOnAMatchedBackTradePlacesTheLayOnceTheEngineRuns) {
    const int64_t back = bet(BetSpec{.side = "B", .size = 5, .price = 3.0});
    ASSERT_EQ(result(run("placeOrders", std::to_string(back))), "1 OK");
    ASSERT_EQ(betText("Status", back), "M");
    const int64_t trade = *db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", back);
    // The engine's profit loop keeps the trade's hedge current.
    core::engine::sp_TradeProfit_Loop(*db, 1, 0);
    ASSERT_DOUBLE_EQ(num("SELECT Hedge_Price FROM tbl_Trades WHERE ID = ?", trade), 3.05);
    ASSERT_LT(num("SELECT Hedge_Size FROM tbl_Trades WHERE ID = ?", trade), 0);

    const double waiting = num("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = ?", 1);
    const auto asked = core::records::HedgeTrade(*db, trade);
    ASSERT_TRUE(asked.done) << asked.message;
    EXPECT_EQ(text("SELECT HedgeRequest || HedgeProcessed FROM tbl_Trades WHERE ID = ?", trade), "11");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets WHERE ID_Trade = ?", trade), 1);

    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = ?", 1), waiting + 1);
    // The engine's run over the waiting market places the hedge bet.
    ASSERT_EQ(result(run("trigbet", "")), "1 OK");
    const auto hedge = db->queryInt("SELECT ID FROM tbl_Bets WHERE ID_Trade = ? AND nBet = 99", trade);
    ASSERT_TRUE(hedge);
    EXPECT_EQ(betText("BidType", *hedge), "L");
    EXPECT_DOUBLE_EQ(betNum("RequiredPrice", *hedge), 3.05);
    EXPECT_EQ(text("SELECT HedgeRequest FROM tbl_Trades WHERE ID = ?", trade), "0");

    // Its placement job reaches the exchange: a lay on the runner at the hedge price.
    ASSERT_GT(runQueued("placeOrders"), 0);
    EXPECT_NE(betText("ifnull(BF_Bet_ID, 0)", *hedge), "0");
    int lays = 0;
    for (const auto& o : exchangeOrders())
        if (o["side"] == "LAY" && o["selectionId"].get<int64_t>() == sel1 &&
            o["priceSize"]["price"].get<double>() == 3.05)
            ++lays;
    EXPECT_EQ(lays, 1);
    // A second run places nothing more.
    db->execute("INSERT INTO tbl_SysThrottle (ID_Race) VALUES (1)");
    run("trigbet", "");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Bets WHERE ID_Trade = ? AND nBet = 99", trade), 1);
}

}  // namespace
}  // namespace tarvolen::test
