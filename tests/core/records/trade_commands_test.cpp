// Hedge and Cancel of the Trades window: the market's trigger follows the trade, live or archived,
// and never goes to a trade without market.
#include <gtest/gtest.h>

#include "core/mainwindow/runner_commands.h"
#include "core/records/trade_lookup.h"
#include "trades_fixture.h"

namespace tarvolen::test {
namespace {

namespace cr = core::records;

// Every test works against one strategy (1), one market and one runner numbered "4".
class TradeCommands : public TradesFixture {
  protected:
    void SetUp() override {
        strategy("S", 1);
        race = market({});
        rh = runner(race, horse("Sea Bird"), "4");
    }
    // Joins the ID_Race of each throttle row in insert order, showing NULL as 'NULL'. The empty
    // text means no trigger was queued, and a single race id means exactly one.
    std::string throttled() {
        return conn
            ->queryText(
                "SELECT ifnull(group_concat(ifnull(ID_Race, 'NULL'), ' '), '') FROM "
                "(SELECT ID_Race FROM tbl_SysThrottle ORDER BY rowid)")
            .value_or("");
    }
    // HedgeRequest and HedgeProcessed side by side: "00" means neither is set, "11" means both.
    std::string requested(int64_t t) {
        return *conn->queryText("SELECT HedgeRequest || HedgeProcessed FROM tbl_Trades WHERE ID = ?", t);
    }
    int64_t race = 0, rh = 0;
    const std::string start = "2021-06-15 13:00:00.000";
};

TEST_F(TradeCommands, HedgeAsksAndTriggersTheTradesMarketOnlyWhenThereIsAHedge) {
    // Nothing computed yet (a stake of 0): refused, nothing written, no trigger.
    const int64_t t = trade(rh, 1, "O", start, {{"Hedge_Price", 2.5}, {"Hedge_Size", 0.0}});
    auto r = cr::HedgeTrade(db(), t);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.message, core::mainwindow::kNothingToHedge);
    EXPECT_EQ(requested(t), "00");
    EXPECT_EQ(throttled(), "");

    // A negative hedge size counts as something to hedge.
    conn->execute("UPDATE tbl_Trades SET Hedge_Size = -4 WHERE ID = ?", t);
    ASSERT_TRUE(cr::HedgeTrade(db(), t).done);
    EXPECT_EQ(requested(t), "11");
    EXPECT_EQ(throttled(), std::to_string(race));
    // Besides the throttle row, the market's TriggerActive flag is set.
    EXPECT_EQ(count("SELECT TriggerActive FROM tbl_Races WHERE ID = " + std::to_string(race)), 1);

    // A trade without market: the request, no trigger.
    const int64_t lost =
        trade(rh, 1, "O", start, {{"ID_Race", std::monostate{}}, {"Hedge_Price", 2.5}, {"Hedge_Size", 3.0}});
    // The request is still written and the call succeeds, but the throttle keeps only the earlier
    // row.
    ASSERT_TRUE(cr::HedgeTrade(db(), lost).done);
    EXPECT_EQ(requested(lost), "11");
    EXPECT_EQ(throttled(), std::to_string(race));
    // An id in no table is not done.
    EXPECT_FALSE(cr::HedgeTrade(db(), 4242).done);
}

TEST_F(TradeCommands, CancelTriggersTheMarketOfALiveOrArchivedTradeNeverAnEmptyOne) {
    const int64_t live = trade(rh, 1, "O", start);
    bet(live, "B", {{"Status", std::string("U")}});
    bet(live, "L", {{"Status", std::string("M")}});
    // Both live trades return 1 and each leaves a cancelOrders job, as counted at the end;
    // archived trades return 0.
    EXPECT_EQ(cr::CancelTrade(db(), live), 1);
    EXPECT_EQ(throttled(), std::to_string(race));
    // Emptied so the next check sees only what the next cancel adds.
    conn->exec("DELETE FROM tbl_SysThrottle");

    // An archived trade still triggers its market even though nothing is cancelled.
    const int64_t archived = trade(rh, 1, "S", start, {{"ID", int64_t{900}}}, "tbl_Trades_old");
    EXPECT_EQ(cr::CancelTrade(db(), archived), 0);
    EXPECT_EQ(throttled(), std::to_string(race));
    conn->exec("DELETE FROM tbl_SysThrottle");

    // Without market, live or archived, or in neither table: no throttle row at all.
    const int64_t lostLive = trade(rh, 1, "O", start, {{"ID_Race", std::monostate{}}});
    bet(lostLive, "B", {{"Status", std::string("N")}});
    EXPECT_EQ(cr::CancelTrade(db(), lostLive), 1);
    const int64_t lostOld =
        trade(rh, 1, "S", start, {{"ID", int64_t{901}}, {"ID_Race", int64_t{0}}}, "tbl_Trades_old");
    EXPECT_EQ(cr::CancelTrade(db(), lostOld), 0);
    EXPECT_EQ(cr::CancelTrade(db(), 4242), 0);
    EXPECT_EQ(throttled(), "");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"), 2);
}

}  // namespace
}  // namespace tarvolen::test
