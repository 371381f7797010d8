// Delete of a trade from the Trades window, and the look-up of a trade's keys.
#include <gtest/gtest.h>

#include "core/records/trade_lookup.h"
#include "trades_fixture.h"

namespace tarvolen::test {
namespace {

namespace cr = core::records;

class TradeDelete : public TradesFixture {
  protected:
    void SetUp() override {
        strategy("S", 1);
        race = market({{"MarketStatus", std::string("CLOSED")}});
        rh = runner(race, horse("Sea Bird"), "4");
    }
    int64_t race = 0, rh = 0;
};

TEST_F(TradeDelete, RefusedWhileABetIsOpenOnTheExchange) {
    for (const char* status : {"U", "P", "N"}) {
        const int64_t t = trade(rh, 1, "O", "2021-06-15 13:00:00.000");
        bet(t, "B", {{"Status", std::string(status)}, {"BF_Bet_ID", int64_t{111}}});
        const auto r = cr::DeleteTrade(db(), t);
        EXPECT_FALSE(r.done) << status;
        EXPECT_EQ(r.message, cr::kDeleteRefused);
        EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades WHERE Deleted = 1 OR Status = 'C'"), 0) << status;
        EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE Deleted = 1"), 0) << status;
        conn->execute("DELETE FROM tbl_Trades WHERE ID = ?", t);
    }
    EXPECT_FALSE(cr::DeleteTrade(db(), 4242).done);
}

TEST_F(TradeDelete, FlagsTradeAndBetsAndBooksTheMarketInOneStep) {
    // The trade to delete, and a settled neighbour that booking archives once the market books.
    const int64_t t = trade(rh, 1, "O", "2021-06-15 13:00:00.000");
    bet(t, "B", {{"BF_Bet_ID", int64_t{111}}, {"Size", 2.0}, {"Price", 3.0}, {"ProfitLoss", 4.0}});
    bet(t, "L", {{"Status", std::string("C")}});
    const int64_t other = trade(rh, 1, "O", "2021-06-15 13:00:00.000");
    bet(other, "B", {{"BF_Bet_ID", int64_t{112}}, {"Size", 2.0}, {"Price", 3.0}, {"ProfitLoss", -2.0}});
    const auto keys = cr::FindTrade(db(), t);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->raceId, race);
    EXPECT_EQ(keys->strategyId, 1);

    ASSERT_TRUE(cr::DeleteTrade(db(), t).done);
    // Booked: both trades now live in the archive; the deleted one cancelled, its bets deleted.
    EXPECT_EQ(count("SELECT Booked FROM tbl_Races WHERE ID = " + std::to_string(race)), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
    EXPECT_EQ(*conn->queryText("SELECT Status || Deleted FROM tbl_Trades_old WHERE ID = ?", t), "C1");
    EXPECT_EQ(*conn->queryText("SELECT Status FROM tbl_Trades_old WHERE ID = ?", other), "S");
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Bets_old WHERE ID_Trade = " + std::to_string(t) + " AND Deleted = 0"),
        0);

    // An archived trade: found in the archive, flagged there.
    const auto archived = cr::FindTrade(db(), other);
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->raceId, race);
    ASSERT_TRUE(cr::DeleteTrade(db(), other).done);
    EXPECT_EQ(*conn->queryText("SELECT Status || Deleted FROM tbl_Trades_old WHERE ID = ?", other), "C1");
    EXPECT_EQ(cr::FindTrade(db(), 4242), std::nullopt);
}

}  // namespace
}  // namespace tarvolen::test
