// What the main grids' events write: runner and market selections with their trigger, the
// event-wide cancel of unmatched bets, the hot buttons' rows, the market-type list, and the silk
// requests' 50-second rule.
#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/mainwindow/event_cancel.h"
#include "core/mainwindow/hot_button_writes.h"
#include "core/mainwindow/market_types_read.h"
#include "core/mainwindow/selection_writes.h"
#include "core/mainwindow/silk_requests.h"
#include "runners_fixture.h"

namespace tarvolen::core::mainwindow::runners_test {
namespace {

// Each helper reads race 1's state and gives -1 when no row is found, so a missing row never reads
// as a stored 0.
class GridWrites : public MainWindowDb {
  protected:
    int64_t selected(int64_t horse, int64_t strategy) {
        return db()
            .queryInt(
                "SELECT Selected FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = ? "
                "AND ID_Strategy = ?",
                horse, strategy)
            .value_or(-1);
    }
    int64_t throttleRows() { return db().queryInt("SELECT count(*) FROM tbl_SysThrottle").value_or(-1); }
    int64_t triggerActive() {
        return db().queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 1").value_or(-1);
    }
};

// With the default trigger, only a write of 1 raises TriggerActive and adds one tbl_SysThrottle
// row; a write of 0 stores the value and raises nothing.
TEST_F(GridWrites, RunnerTickStoresZeroOrOneAndTriggersOnlyOnOne) {
    addRunner({1, "Dancer", "ACTIVE", 1, 1});
    setRunnerStrategy(1, 7, "Selected = 0");
    EXPECT_EQ(WriteRunnerSelected(db(), 1, 1, 7, true), SelectionWrite::Set);
    EXPECT_EQ(selected(1, 7), 1);
    EXPECT_EQ(triggerActive(), 1);
    EXPECT_EQ(throttleRows(), 1);
    // Ticking again keeps 1 (never flips back as a bitwise NOT would).
    EXPECT_EQ(WriteRunnerSelected(db(), 1, 1, 7, true), SelectionWrite::Set);
    EXPECT_EQ(selected(1, 7), 1);
    // Resetting the throttle rows and TriggerActive here lets the next checks see only what the
    // clearing write does.
    db().exec("DELETE FROM tbl_SysThrottle; UPDATE tbl_Races SET TriggerActive = 0");
    EXPECT_EQ(WriteRunnerSelected(db(), 1, 1, 7, false), SelectionWrite::Cleared);
    EXPECT_EQ(selected(1, 7), 0);
    EXPECT_EQ(throttleRows(), 0);
    EXPECT_EQ(triggerActive(), 0);
    // The silk raises it whichever way the selection goes.
    EXPECT_EQ(WriteRunnerSelected(db(), 1, 1, 7, true, SelectionTrigger::Always), SelectionWrite::Set);
    EXPECT_EQ(WriteRunnerSelected(db(), 1, 1, 7, false, SelectionTrigger::Always), SelectionWrite::Cleared);
    EXPECT_EQ(selected(1, 7), 0);
    EXPECT_EQ(throttleRows(), 2);
    db().exec("DELETE FROM tbl_SysThrottle; UPDATE tbl_Races SET TriggerActive = 0");
    // No row for the strategy: nothing changes, nothing is raised.
    EXPECT_EQ(WriteRunnerSelected(db(), 1, 1, 9, true), SelectionWrite::NoRow);
    EXPECT_EQ(throttleRows(), 0);
}

TEST_F(GridWrites, SelectAllAndPresence) {
    for (int h = 1; h <= 3; ++h) {
        addRunner({h, "H" + std::to_string(h), "ACTIVE", h, h});
        setRunnerStrategy(h, 7, "Selected = 0");
    }
    // No runner has a row for strategy 9, so selecting all finds nothing to write and queues
    // nothing.
    EXPECT_EQ(SelectAllRunners(db(), 1, 9), SelectionWrite::NoRow);
    EXPECT_EQ(throttleRows(), 0);
    // One call stores 1 in every runner's row for strategy 7.
    EXPECT_EQ(SelectAllRunners(db(), 1, 7), SelectionWrite::Set);
    for (int h = 1; h <= 3; ++h) EXPECT_EQ(selected(h, 7), 1);
    EXPECT_EQ(throttleRows(), 1);  // once for the market

    // Presence marks the market (TriggerActive) both ways and queues no evaluation of its own.
    db().exec(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Selected) VALUES (1, 7, 0); "
        "DELETE FROM tbl_SysThrottle");
    // TriggerActive is reset on each pass, so both the on and the off write must raise it again
    // themselves; the throttle table was emptied before the loop and must stay empty.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        db().exec("UPDATE tbl_Races SET TriggerActive = 0");
        EXPECT_EQ(WriteMarketPresence(db(), 1, 7, on), on ? SelectionWrite::Set : SelectionWrite::Cleared);
        EXPECT_EQ(
            db().queryInt("SELECT Selected FROM tbl_Races_Strategies WHERE ID_Race = 1 AND ID_Strategy = 7"),
            on ? 1 : 0);
        EXPECT_EQ(triggerActive(), 1);
        EXPECT_EQ(throttleRows(), 0);
    }
    db().exec("UPDATE tbl_Races SET TriggerActive = 0");
    // Race 1 has no tbl_Races_Strategies row for strategy 9, so nothing is written and
    // TriggerActive stays 0.
    EXPECT_EQ(WriteMarketPresence(db(), 1, 9, true), SelectionWrite::NoRow);
    EXPECT_EQ(triggerActive(), 0);
}

TEST_F(GridWrites, EventCancelFindsUnmatchedBetsOfEveryMarketAndQueuesThemAtOnce) {
    addRunner({1, "Dancer", "ACTIVE", 1, 1});
    addRunner({1, "Dancer", "ACTIVE", 1, 1}, 2);
    addRunner({1, "Dancer", "ACTIVE", 1, 1}, 3);
    // Inserts a LIMIT bet on the given race with the given status and strategy, and returns its
    // row id.
    auto bet = [&](int64_t race, const char* status, int64_t strategy) {
        db().execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, "
            "ID_Strategy, "
            "noTrig) VALUES (?, '1.1', 1, 1, 'LIMIT', ?, ?, 1)",
            race, std::string(status), strategy);
        return db().lastInsertRowId();
    };
    // Statuses N, U and P count as unmatched, while the M bet below is left out; u sits on race 2
    // under strategy 9.
    const int64_t n = bet(1, "N", 7), u = bet(2, "U", 9), p = bet(1, "P", 7);
    bet(1, "M", 7);
    bet(3, "U", 7);  // another event
    // With no strategy given, every strategy's bets are read. Races 1 and 2 make the 2 markets,
    // and race 3 is left out.
    const EventUnmatchedBets all = ReadEventUnmatchedBets(db(), 1, std::nullopt);
    EXPECT_EQ(all.betIds, (std::vector<int64_t>{n, u, p}));
    EXPECT_EQ(all.markets, 2);
    // Asked from race 2, the read still covers race 1's bets; strategy 7 drops u.
    EXPECT_EQ(ReadEventUnmatchedBets(db(), 2, int64_t{7}).betIds, (std::vector<int64_t>{n, p}));

    // Each bet id becomes its own cancelOrders job with the id as its text parameter, while the
    // market is raised once: one TriggerActive and one throttle row.
    QueueEventCancel(db(), 1, all.betIds);
    auto st = db().prepare(
        "SELECT parameters, priority FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' ORDER BY ID");
    std::vector<std::string> queued;
    while (st.step()) {
        EXPECT_EQ(st.getInt(1), 1);
        queued.push_back(st.getText(0));
    }
    EXPECT_EQ(queued, (std::vector<std::string>{std::to_string(n), std::to_string(u), std::to_string(p)}));
    EXPECT_EQ(triggerActive(), 1);
    EXPECT_EQ(throttleRows(), 1);
}

// The apostrophe in the caption checks that it is stored exactly as typed. Min holds the assigned
// number and Max the colour.
TEST_F(GridWrites, HotButtonRowsKeepTheCaptionAsTyped) {
    AssignHotButton(db(), 3, "O'Brien", 7);
    auto caption = db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'hotbut_3'");
    EXPECT_EQ(caption, "O'Brien");
    EXPECT_EQ(db().queryInt("SELECT [Min] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), 7);
    EXPECT_EQ(db().queryInt("SELECT [Max] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), 15790320);  // kept
    ColourHotButton(db(), 3, 255);
    EXPECT_EQ(db().queryInt("SELECT [Max] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), 255);
    ClearHotButton(db(), 3);
    EXPECT_EQ(db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), "");
    EXPECT_EQ(db().queryInt("SELECT [Min] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), std::nullopt);
    EXPECT_EQ(db().queryInt("SELECT [Max] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), std::nullopt);
}

TEST_F(GridWrites, MarketTypesOfTheRaceWithTheirFigures) {
    setMarket("GetMarket = 1, marketTypeOrd = 1, TAM = 1500, RaceStatus = 3", 1);
    // Only race 1's market has been set up with marketTypeOrd so far, so one row comes back.
    EXPECT_EQ(ReadMarketTypes(db(), 1).size(), 1u);  // only the win market downloaded
    setMarket("GetMarket = 1, marketTypeOrd = 2", 2);
    setMarket("GetMarket = 1", 3);
    // The strategy-0 row on race 2 gives that market's liability and P&L to the second row read.
    db().exec(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability, profitAndLoss) VALUES (2, 0, -4, "
        "1.5)");
    const auto rows = ReadMarketTypes(db(), 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].marketType, "R1 2m Hcap");
    EXPECT_EQ(rows[0].tam, 1500);
    // RaceStatus 3 of the first market comes back as the ip cell's text.
    EXPECT_EQ(CellText(rows[0].ip), "3");
    EXPECT_EQ(rows[1].marketType, "To Be Placed");
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_EQ(rows[1].liability, -4);
    EXPECT_EQ(rows[1].profitAndLoss, 1.5);
}

// A silk is requested only when more than 50 seconds have passed since its last job. Each request
// that goes writes a getTimeFormSilk job with priority 0 and MaxAttempts 3.
TEST_F(GridWrites, SilkRequestedOnceIn50Seconds) {
    ScopedZone zone("UTC");
    FixedClock clock("2026-07-01 12:00:00");
    // An earlier run asked for another silk 20 seconds ago: the map learns it from the job table.
    db().exec(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, Datestamp) VALUES ('getTimeFormSilk', 'old.png', "
        "'2026-07-01 11:59:40.000')");
    SilkRequests silks(clock);
    auto jobs = [&](const char* value) {
        return db()
            .queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'getTimeFormSilk' AND parameters = ? "
                "AND priority = 0 AND MaxAttempts = 3",
                std::string(value))
            .value_or(-1);
    };
    // The earlier run's job is 20 seconds old, so this request is refused without a new job.
    EXPECT_FALSE(silks.request(db(), "old.png"));
    EXPECT_TRUE(silks.request(db(), "*1234.png"));
    EXPECT_EQ(jobs("*1234.png"), 1);
    clock.set("2026-07-01 12:00:50");
    // Exactly 50 seconds after the last job is still refused: the bound is strict, and 51 seconds
    // passes.
    EXPECT_FALSE(silks.request(db(), "*1234.png"));
    clock.set("2026-07-01 12:00:51");
    EXPECT_TRUE(silks.request(db(), "*1234.png"));
    EXPECT_EQ(jobs("*1234.png"), 2);
    EXPECT_TRUE(silks.request(db(), "old.png"));  // 71 seconds after the earlier run's job
}

}  // namespace
}  // namespace tarvolen::core::mainwindow::runners_test
