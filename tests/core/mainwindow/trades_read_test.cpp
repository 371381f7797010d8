/*
 * Tests the reading of the main window's trades grid through fun_tbl_Trades_Main,
 * fun_tbl_Trades_Main_old and ReadMainTrades, on the fixture's database. Each test writes trades
 * and bets with the fixture's helpers, reads rows of Cells, and checks texts and numbers by column
 * constant. Texts are formatted with the currency symbol and comma separator that args() passes.
 * Looped cases share one database, so each case first deletes the rows the previous one wrote.
 */
#include "core/mainwindow/trades_read.h"

#include <map>

#include "runners_fixture.h"

namespace tarvolen::core::mainwindow::runners_test {
namespace {

// The currency symbol args() passes; every expected size text ends with it.
const std::string kEuro = "\xE2\x82\xAC";

class TradesRead : public MainWindowDb {
  protected:
    // Alpha gets a runner row in the default market and in markets 2 and 3, Bravo only in the
    // default one; the silk test relies on Alpha's three rows.
    void SetUp() override {
        MainWindowDb::SetUp();
        addRunner({1, "Alpha", "ACTIVE", 1});
        addRunner({2, "Bravo", "ACTIVE", 2});
        addRunner({1, "Alpha", "ACTIVE", 1}, 2);
        addRunner({1, "Alpha", "ACTIVE", 1}, 3);
    }
    // With wholeEvent, every market of race 1's event is read and the strategy is ignored: trade
    // 12 of race 2 is listed, trade 13 of race 3 is not.
    TradesArgs args(bool wholeEvent = false, int64_t strategy = 0) {
        TradesArgs a;
        a.raceId = 1;
        a.strategyId = strategy;
        a.symbol = kEuro;
        a.decimalSeparator = ",";
        a.wholeEvent = wholeEvent;
        return a;
    }
    // Fails the test unless exactly one row came back; at() keeps an empty result from being read
    // out of range.
    const std::vector<Cell>& only(const ReadResult& r) {
        EXPECT_EQ(r.rows.size(), 1u);
        return r.rows.at(0);
    }
};

// The back size text of a live limit bet puts the matched share before the amount: 2 matched of 5
// required gives " (40%) 2,00". An archived trade moves the share after the amount, and on-close
// order types show no share.
TEST_F(TradesRead, SizeTexts) {
    struct Case {
        const char* what;
        const char* orderType;
        bool archived;
        std::string back;
    } cases[] = {
        {"live", "LIMIT", false, " (40%) 2,00" + kEuro},
        {"archived", "LIMIT", true, "2,00" + kEuro + " (40%)"},
        {"live, all on close", "MARKET_ON_CLOSE", false, " 2,00" + kEuro},
        {"live, limit on close", "LIMIT_ON_CLOSE", false, " 2,00" + kEuro},
    };
    for (const auto& c : cases) {
        db().exec(
            "PRAGMA foreign_keys = OFF; DELETE FROM tbl_Bets; DELETE FROM tbl_Trades; "
            "DELETE FROM tbl_Trades_old");
        TradeSpec t;
        t.backSize = 2.0;
        const int64_t id = addTrade(t);
        addBet(id, "B", 5.0, 3.0, c.orderType);
        addBet(id, "L", 9.0, 2.0, "LIMIT", 1);  // a deleted bet counts nowhere
        if (c.archived) {
            // An archived trade whose bets stayed live: only the size format is in question here.
            db().execute("INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID = ?", id);
            db().execute("DELETE FROM tbl_Trades WHERE ID = ?", id);
        }
        // The _old reader is used because it lists the trade whether it sits in tbl_Trades or in
        // tbl_Trades_old.
        const auto r = fun_tbl_Trades_Main_old(db(), args());
        const auto& row = only(r);
        EXPECT_EQ(CellText(row[kTradeBackSize]), c.back) << c.what;
        // The lay side has no live bet, so it reads zero, with the same leading space as the back
        // side only when the trade is live.
        EXPECT_EQ(CellText(row[kTradeLaySize]), c.archived ? "0,00" + kEuro : " 0,00" + kEuro) << c.what;
        EXPECT_EQ(CellNumber(row[kTradeRequiredSizeBack]), 5.0) << c.what;
        EXPECT_EQ(CellNumber(row[kTradeBackPrice]), 3.0) << "the bets' average price when the trade has none";
        // The return is the matched stake times the price less one: 2 * (3 - 1) = 4.
        EXPECT_EQ(CellNumber(row[kTradeReturn]), 4.0) << "matched 2 at 3";
    }
}

// The status letter becomes a word, and an unknown letter is shown as it is. An error text
// replaces the word and turns off Cancel and Hedge. Cancel and Hedge are on only for F and O
// without an error, and the back persistence is hidden only for Cancelled.
TEST_F(TradesRead, StatusWordsAndButtons) {
    struct Case {
        const char* status;
        std::optional<std::string> error;
        std::string word;
        int cancel, hedge;
    } cases[] = {
        {"C", std::nullopt, "Cancelled", 0, 0},
        {"F", std::nullopt, "Closed", 1, 1},
        {"O", std::nullopt, "Open", 1, 1},
        {"S", std::nullopt, "Settled", 0, 0},
        {"X", std::nullopt, "X", 0, 0},
        {"O", std::string("INSUFFICIENT_FUNDS"), "INSUFFICIENT_FUNDS", 0, 0},
    };
    for (const auto& c : cases) {
        db().exec("DELETE FROM tbl_Trades");
        TradeSpec t;
        t.status = c.status;
        t.error = c.error;
        t.backSize = 1.0;
        t.hedgeSize = 2.5;
        const int64_t id = addTrade(t);
        addBet(id, "B", 5.0, 3.0);
        const auto r = fun_tbl_Trades_Main(db(), args());
        const auto& row = only(r);
        EXPECT_EQ(CellText(row[kTradeStatus]), c.word);
        EXPECT_EQ(CellNumber(row[kTradeCancel]), c.cancel) << c.word;
        EXPECT_EQ(CellNumber(row[kTradeHedge]), c.hedge) << c.word;
        EXPECT_EQ(CellNumber(row[kTradeShowPersistenceBack]), c.word == "Cancelled" ? 0 : 1) << c.word;
    }
}

// Trade 14's strategy has no row, so it appears in none of the lists below, not even the whole
// event's.
TEST_F(TradesRead, WhichTradesAreListed) {
    addTrade({.race = 1, .strategy = 1}, 10);
    addTrade({.race = 1, .strategy = 7}, 11);
    addTrade({.race = 2, .strategy = 9}, 12);
    addTrade({.race = 3, .strategy = 1}, 13);
    addTrade({.race = 1, .strategy = 5}, 14);  // no strategy row 5
    auto ids = [](const ReadResult& r) {
        std::vector<std::string> out;
        for (const auto& row : r.rows) out.push_back(CellText(row[kTradeId]));
        return out;
    };
    EXPECT_EQ(ids(fun_tbl_Trades_Main(db(), args(true, 7))), (std::vector<std::string>{"12", "11", "10"}))
        << "the whole event, every strategy";
    EXPECT_EQ(ids(fun_tbl_Trades_Main(db(), args(false, 7))), (std::vector<std::string>{"11"}));
    // Strategy 0 lists every trade of race 1 whose strategy exists, newest id first.
    EXPECT_EQ(ids(fun_tbl_Trades_Main(db(), args(false, 0))), (std::vector<std::string>{"11", "10"}));
    const auto r = fun_tbl_Trades_Main(db(), args(false, 1));
    EXPECT_EQ(CellText(only(r)[kTradeStrategy]), "1) Manual");
    EXPECT_EQ(CellText(only(r)[kTradeRunner]), "Alpha");
    EXPECT_EQ(CellText(only(r)[kTradeNum]), "1");
    // The placed time is shown as month, day and clock time, with no year.
    EXPECT_EQ(CellText(only(r)[kTradePlaced]), "Mar 05 14:07:09");
    EXPECT_EQ(CellText(only(r)[kTradeInvestment]), "0") << "no liability: 0, never -0";
}

// A trade shows its runner's silk in the trade's own market, or none: the runner identity holds the
// silk of whichever of its markets was refreshed last (here York, where Alpha runs as number 5).
TEST_F(TradesRead, ATradesSilkIsItsRunnersInItsOwnMarket) {
    setRunner(1, "silkpath = '1.bmp'");
    setRunner(1, "silkpath = NULL", 2);
    setRunner(1, "silkpath = '5.bmp'", 3);
    // The runner identity's own silk path, which must never reach a trade's row.
    db().exec("UPDATE tbl_Horses SET SilkPath = '*5.bmp' WHERE ID = 1");
    addTrade({.race = 1}, 10);
    addTrade({.race = 2}, 11);
    addTrade({.race = 1}, 12);
    db().exec("UPDATE tbl_Trades SET id_race_horse = NULL WHERE ID = 12");  // its market row is gone
    std::map<std::string, std::string> silks;
    for (const auto& row : fun_tbl_Trades_Main(db(), args(true)).rows)
        silks[CellText(row[kTradeId])] = CellText(row[kTradeSilk]);
    // Only trade 10 finds a silk. Trade 11's market row has none, and trade 12 has no market row;
    // neither falls back to the identity's '*5.bmp'.
    EXPECT_EQ(silks, (std::map<std::string, std::string>{{"10", "1.bmp"}, {"11", ""}, {"12", ""}}));
}

TEST_F(TradesRead, ArchivedTradesAndTheLiveTradesBesideThem) {
    TradeSpec settled;
    settled.race = 2;
    settled.status = "S";
    settled.backSize = 4.0;
    settled.backAvg = 3.5;
    const int64_t old = addTrade(settled);
    addBet(old, "B", 4.0, 3.4);
    // Archiving moves the settled trade and its bets out of the live tables. That is why its row
    // below reads no required size and no bets.
    archive(old);

    TradeSpec open;
    open.backSize = 2.0;
    open.hedgeSize = 1.0;
    const int64_t live = addTrade(open);
    addBet(live, "B", 5.0, 3.0);

    // The archived trade is in race 2, yet asking about race 1 finds it through their shared
    // event.
    ASSERT_TRUE(EventHasArchivedTrades(db(), 1)) << "an archived settled trade in a sibling market";
    MainTradesQuery q;
    q.args = args(true);
    const auto r = ReadMainTrades(db(), q);
    ASSERT_EQ(r.rows.size(), 2u);
    // Live trades come before archived ones.
    const auto& liveRow = r.rows[0];
    EXPECT_EQ(CellText(liveRow[kTradeId]), std::to_string(live));
    EXPECT_EQ(CellText(liveRow[kTradeBackSize]), " (40%) 2,00" + kEuro) << "live rules for the live trade";
    EXPECT_EQ(CellNumber(liveRow[kTradeHedge]), 1);
    EXPECT_EQ(CellNumber(liveRow[kTradeShowPersistenceBack]), 1);
    // LAPSE is what a live bet shows when no persistence was set on it.
    EXPECT_EQ(CellText(liveRow[kTradePersistenceBack]), "LAPSE");

    const auto& oldRow = r.rows[1];
    EXPECT_EQ(CellNumber(oldRow[kTradeRequiredSizeBack]), 0) << "its bets are archived";
    EXPECT_EQ(CellNumber(oldRow[kTradeBetsBack]), 0);
    EXPECT_EQ(CellNumber(oldRow[kTradeBackPrice]), 3.5) << "its own average price";
    EXPECT_EQ(CellText(oldRow[kTradeBackSize]), "4,00" + kEuro);
    EXPECT_EQ(CellNumber(oldRow[kTradeHedge]), 0);
    EXPECT_EQ(CellText(oldRow[kTradeStatus]), "Settled");
}

// Ids are ordered as numbers, so 100 precedes 99 and 98, which text order would reverse.
TEST_F(TradesRead, GridQueryOrdersByNumericIdAndFilters) {
    addTrade({}, 98);
    addTrade({}, 100);
    addTrade({.status = "C"}, 99);
    addTrade({.status = "C", .error = std::string("Cancelled by user")}, 97);
    addTrade({.error = std::string("CANCELLED")}, 96);
    addTrade({}, 95);
    // A NULL status is not treated as cancelled, so trade 95 survives the filter below.
    db().exec("UPDATE tbl_Trades SET Status = NULL WHERE ID = 95");
    archive(addTrade({.status = "C"}, 94));
    archive(addTrade({.status = "S"}, 93));
    MainTradesQuery q;
    q.args = args();
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& row : ReadMainTrades(db(), q).rows) out.push_back(CellText(row[kTradeId]));
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"100", "99", "98", "97", "96", "95", "94", "93"}));
    // Hiding cancelled drops status C with no error (99, 94) and an error that is exactly
    // CANCELLED (96). Trade 97 stays because its error is other text.
    q.showCancelled = false;
    EXPECT_EQ(ids(), (std::vector<std::string>{"100", "98", "97", "95", "93"}))
        << "an error text is not the word Cancelled, an error that is the word is; live and archived";
    // The limit applies after the filter and the ordering, keeping the two highest ids.
    q.maxRecords = 2;
    EXPECT_EQ(ids(), (std::vector<std::string>{"100", "98"}));
}

// Two bets of 2.5 require 5, against a recorded back size of 4.999999. Compared to the cent, the
// trade counts as fully matched: no share is shown, Cancel is off and the persistence is hidden.
TEST_F(TradesRead, CentPrecision) {
    TradeSpec t;
    t.backSize = 4.999999;  // matched in full once read at cent precision
    const int64_t id = addTrade(t);
    addBet(id, "B", 2.5, 3.0);
    addBet(id, "B", 2.5, 3.0);
    const auto r = fun_tbl_Trades_Main(db(), args());
    EXPECT_EQ(CellText(only(r)[kTradeBackSize]), " 5,00" + kEuro);
    EXPECT_EQ(CellNumber(only(r)[kTradeCancel]), 0);
    EXPECT_EQ(CellNumber(only(r)[kTradeShowPersistenceBack]), 0);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow::runners_test
