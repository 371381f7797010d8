// The Strategies window's list (fun_tbl_Strategies) and its activity switch and Stop & Hedge.
#include "core/engine/strategies_list.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/connection.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

using namespace core::engine;

// Each test opens its own connection on a fresh database.
class StrategiesList : public ::testing::Test {
  protected:
    // A strategy with the given columns set ("Descr = 'a', NumReset = 1").
    int64_t strategy(const std::string& assignments) {
        // Inserts with a placeholder name, then applies the caller's assignments pasted into the
        // UPDATE text, so they must be valid SQL.
        db->exec("INSERT INTO tbl_Strategies (Descr) VALUES ('x')");
        const int64_t id = db->lastInsertRowId();
        db->exec("UPDATE tbl_Strategies SET " + assignments + " WHERE ID = " + std::to_string(id));
        return id;
    }
    const StrategyListRow* find(const std::vector<StrategyListRow>& rows, int64_t id) {
        for (const auto& r : rows)
            if (r.id == id) return &r;
        return nullptr;
    }
    // fresh is declared before db, so it is built first and db can be opened from it during member
    // initialisation.
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
};

// Name suffix: 5 of 40 gives 12.5%. With no market total, a count of 3 shows 300.0%. Status is the
// first non-blank of the place, update and delete errors, else OK. ROI is 38 / 100 = 0.38 in both
// reset cases, net of fees (40 - 2). With no investment, PL + BFTaxes = 2 is divided by 1.
TEST_F(StrategiesList, RowsFromTheirColumns) {
    struct Case {
        const char* what;
        std::string set;
        std::string strategy, trades, reset, status;
        double netPl, fees, roi;
    };
    const Case cases[] = {
        {"40 markets to reset, 5 done",
         "Descr = 'Name', ResetStatus = 1, ResetRacesTotal = 40, ResetRacesCt = 5", "Name (12.5%)",
         "[0]  0/0  ", "0/0", "OK", 0, 0, 0},
        {"deletion running without a market count", "Descr = 'Name', ResetStatus = 2, ResetRacesCt = 3",
         "Name (300.0%)", "[0]  0/0  ", "0/0", "OK", 0, 0, 0},
        {"a third of the markets", "Descr = 'Name', ResetStatus = 1, ResetRacesTotal = 3, ResetRacesCt = 2",
         "Name (66.7%)", "[0]  0/0  ", "0/0", "OK", 0, 0, 0},
        {"no reset", "Descr = 'Name', ResetRacesTotal = 40, ResetRacesCt = 5", "Name ", "[0]  0/0  ", "0/0",
         "OK", 0, 0, 0},
        {"every error: the place error first",
         "Descr = 'e', PlaceError = 'place', UpdateError = 'update', DeleteError = 'delete'", "e ",
         "[0]  0/0  ", "0/0", "place", 0, 0, 0},
        {"then the update error",
         "Descr = 'e', PlaceError = '  ', UpdateError = 'update', DeleteError = 'delete'", "e ", "[0]  0/0  ",
         "0/0", "update", 0, 0, 0},
        {"then the delete error", "Descr = 'e', PlaceError = '', DeleteError = 'delete'", "e ", "[0]  0/0  ",
         "0/0", "delete", 0, 0, 0},
        {"never reset: this cycle's figures",
         "Descr = 'r', Ct_Req = 9, Ct_Total = 7, Ct_OK_Total = 4, Ct = 3, Open_Trades = 1, Ct_OK = 2, NetPL "
         "= 12.5, "
         "BFTaxes = -0.5, PL = 13, TotalPL = 40, TotalBFTaxes = -2, Investment = 100, MaxReset = 5",
         "r ", "[9]  7/4  ", "0/5", "OK", 12.5, -0.5, 0.38},
        {"after a reset: the totals",
         "Descr = 'r', Ct_Req = 9, Ct_Total = 7, Ct_OK_Total = 4, Ct = 3, Open_Trades = 1, Ct_OK = 2, NetPL "
         "= 12.5, "
         "BFTaxes = -0.5, PL = 13, TotalPL = 40, TotalBFTaxes = -2, Investment = 100, NumReset = 2, MaxReset "
         "= 5",
         "r ", "[9]  7/4  4/2", "2/5", "OK", 38, -2, 0.38},
        {"no investment and no totals: over 1",
         "Descr = 'r', PL = 3, BFTaxes = -1, TotalPL = NULL, Investment = 0", "r ", "[0]  0/0  ", "0/0", "OK",
         0, -1, 2},
    };
    for (const Case& c : cases) {
        // Cleared each round so the list holds exactly the one strategy.
        db->exec("DELETE FROM tbl_Strategies");
        strategy(c.set);
        const auto rows = fun_tbl_Strategies(*db, "");
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const auto& r = rows[0];
        EXPECT_EQ(r.strategy, c.strategy) << c.what;
        EXPECT_EQ(r.trades, c.trades) << c.what;
        EXPECT_EQ(r.reset, c.reset) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_DOUBLE_EQ(r.netPl, c.netPl) << c.what;
        EXPECT_DOUBLE_EQ(r.fees, c.fees) << c.what;
        EXPECT_NEAR(r.roi, c.roi, 1e-9) << c.what;
    }
}

// Deleted strategies and those with no name are left out. 'Alpha' sorts before 'beta' whatever the
// case, and the filter 'ETA' matches 'beta' without regard to case.
TEST_F(StrategiesList, OnlyNamedStrategiesNotDeletedInNameOrder) {
    const int64_t b =
        strategy("Descr = 'beta', Last_Trade_Datestamp = '2026-12-10 14:35:07.250', Active = 1");
    const int64_t a = strategy("Descr = 'Alpha', Xml = '<strategy/>'");
    strategy("Descr = 'gone', Deleted = 1");
    strategy("Descr = NULL");
    const auto rows = fun_tbl_Strategies(*db, "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, a);
    EXPECT_EQ(rows[0].xml, "<strategy/>");
    EXPECT_EQ(rows[0].lastTrade, "");
    EXPECT_FALSE(rows[0].active);
    EXPECT_EQ(rows[1].id, b);
    EXPECT_TRUE(rows[1].active);
    // The last trade shows month, day and time; the year and milliseconds are dropped, and a
    // missing stamp is empty.
    EXPECT_EQ(rows[1].lastTrade, "Dec 10 14:35:07");
    EXPECT_EQ(fun_tbl_Strategies(*db, "ETA").size(), 1u);
    EXPECT_EQ(fun_tbl_Strategies(*db, "%").size(), 0u);  // a wildcard is a plain character
    EXPECT_EQ(LastTradeText("2026-03-05 09:01:02"), "Mar 05 09:01:02");
    EXPECT_EQ(StrategiesListColumns().size(), 28u);
}

// The switch writes the requested state, not a toggle, to both the strategy and its defs. It
// refuses, changing nothing, while ResetStatus is non-zero or when the ID is unknown.
TEST_F(StrategiesList, ActivitySwitchOnlyWhileNoResetRuns) {
    const int64_t idle = strategy("Descr = 'idle', Active = 0");
    const int64_t busy = strategy("Descr = 'busy', Active = 0, ResetStatus = 1");
    db->execute(
        "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, Active) VALUES (?, 1, 'LIMIT', 0), "
        "(?, 1, 'LIMIT', 0)",
        idle, busy);
    EXPECT_TRUE(SetStrategyActive(*db, idle, true));
    EXPECT_TRUE(SetStrategyActive(*db, idle, true));  // the state set, never a flip
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", idle), 1);
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies_defs WHERE ID_Strategy = ?", idle), 1);
    EXPECT_FALSE(SetStrategyActive(*db, busy, true));
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", busy), 0);
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies_defs WHERE ID_Strategy = ?", busy), 0);
    EXPECT_FALSE(SetStrategyActive(*db, 999, true));
    EXPECT_TRUE(SetStrategyActive(*db, idle, false));
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", idle), 0);
}

// Stop & Hedge deactivates the strategy and its defs and clears every selection. It empties
// CustomValue1 and CustomValue2 but leaves CustomValue3.
TEST_F(StrategiesList, StopAndHedgeDeactivatesAndClearsOrSaysWhatFailed) {
    const int64_t s = strategy("Descr = 's', Active = 1");
    db->execute(
        "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, Active) VALUES (?, 1, 'LIMIT', 1)",
        s);
    db->execute("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Selected) VALUES (1, ?, 1)", s);
    db->execute(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected, CustomValue1, "
        "CustomValue2, CustomValue3) VALUES (1, 1, ?, 1, 3.5, 1, 7)",
        s);
    auto r = StopAndHedge(*db, s);
    EXPECT_TRUE(r.done) << r.error;
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", s), 0);
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies_defs WHERE ID_Strategy = ?", s), 0);
    EXPECT_EQ(db->queryInt("SELECT Selected FROM tbl_Races_Strategies WHERE ID_Strategy = ?", s), 0);
    EXPECT_EQ(db->queryInt(
                  "SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE ID_Strategy = ? AND Selected = 0 "
                  "AND CustomValue1 IS NULL AND CustomValue2 IS NULL AND CustomValue3 = 7",
                  s),
              1);

    // A market whose hedge cannot be prepared ends the command with its name.
    db->execute("UPDATE tbl_Strategies SET Active = 1 WHERE ID = ?", s);
    db->execute("UPDATE tbl_Races_Strategies SET Selected = 1 WHERE ID_Strategy = ?", s);
    db->execute("INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status) VALUES (42, 1, ?, 'O')", s);
    // Makes every job insert fail. An open trade in market 42 with an unmatched bet needs a cancel
    // job, so preparing that market's hedge fails.
    db->exec(
        "CREATE TRIGGER no_hedge BEFORE INSERT ON tbl_SysRetrieve2 BEGIN SELECT RAISE(ABORT, 'no jobs now'); "
        "END");
    db->execute(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, ID_Trade, ID_Strategy, "
        "Status, noTrig) VALUES (42, '1.42', 1, 11, 'LIMIT', (SELECT max(ID) FROM tbl_Trades), ?, 'U', 1)",
        s);
    // The result names the failed step and carries the database error. The deactivation done
    // before the failure stays, while the selection clearing, which comes after, is not reached.
    r = StopAndHedge(*db, s);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.failedStep, "hedge of market 42");
    EXPECT_NE(r.error.find("no jobs now"), std::string::npos) << r.error;
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", s), 0);  // done before
    EXPECT_EQ(db->queryInt("SELECT Selected FROM tbl_Races_Strategies WHERE ID_Strategy = ?", s),
              1);  // not reached
}

}  // namespace
}  // namespace tarvolen::test
