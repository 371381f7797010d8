// sp_main: which jobs each tick queues, the network and funds checks, booking
// through the engine procedures (recording fakes here), and price polling.

#include "core/service/clock_procedure.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/base/log.h"
#include "core/processor/activation.h"
#include "core/processor/orders/order_common.h"
#include "service_fixture.h"

namespace tarvolen::test {
namespace {

namespace svc = core::service;
using V = std::vector<std::string>;

class ClockProcedureTest : public ServiceDbTest {
  protected:
    void SetUp() override {
        // Price classes off unless a test switches them on.
        db->exec(
            "UPDATE tbl_SysCfg SET ValueNum = -1 WHERE Codice LIKE 'cycles_full_%' OR Codice LIKE "
            "'cycles_best5_%'");
    }
    void TearDown() override { svc::SetEngineProcedures(svc::DefaultEngineProcedures()); }
    std::string run(int64_t tick) { return svc::sp_main(*db, tick, clock); }
    bool has(const std::string& process) { return count(process) > 0; }
};

TEST_F(ClockProcedureTest, TickZeroQueuesEveryPeriodicJobWithoutAnOffset) {
    setCfgText("instrumentation_key", "ikey");
    setCfgText("daily_task_1", "2001-01-01");
    db->exec("UPDATE tbl_EventTypes SET LastCompetitionUpdate = NULL, LastMarketUpdate = NULL");
    db->exec("INSERT INTO tbl_Strategies (Descr, Today_Trades, Today_Profit) VALUES ('s', 3, 5)");
    std::string note = run(0);
    for (auto marker : {"/check network status/", "/getAccountFunds/", "/get meetings/",
                        "/list competitions/", "/retrieve db sizes/", "/telemetry/", "/profit and loss/",
                        "/prices/", "/check bets/", "/check MU bets/"}) {
        EXPECT_NE(note.find(marker), std::string::npos) << marker << " in " << note;
    }
    for (auto p : {"getAccountFunds", "KeepAlive", "getMeetings", "listMarketTypes", "record_cleaning_4"})
        EXPECT_EQ(count(p), 1) << p;
    EXPECT_EQ(count("record_cleaning_3"), 0);
    EXPECT_EQ(count("listCompetitions"),
              db->queryInt("SELECT count(*) > 0 FROM tbl_EventTypes WHERE HasCompetitions = 1"));
    auto funds = jobs("process = 'getAccountFunds'")[0];
    EXPECT_EQ(funds.priority, 0);
    EXPECT_EQ(jobs("process = 'listMarketTypes'")[0].parameters.front(), '"');
    // Telemetry: every metric that has a value; "TrigBet ms" has none without a finished trigbet job.
    V metrics;
    for (const auto& j : jobs("process = 'TrackMetric'")) metrics.push_back(j.parameters);
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), "Balance"), metrics.end());
    EXPECT_NE(std::find(metrics.begin(), metrics.end(), "Processes"), metrics.end());
    EXPECT_EQ(std::find(metrics.begin(), metrics.end(), "TrigBet ms"), metrics.end());
    for (const auto& j : jobs("process = 'TrackMetric'")) EXPECT_FALSE(j.parameters2.empty()) << j.parameters;
    EXPECT_EQ(cfgText("daily_task_1"), core::db::nowLocalText(clock).substr(0, 10));
    EXPECT_EQ(db->queryInt("SELECT sum(Today_Trades) + sum(Today_Profit) FROM tbl_Strategies"), 0);
    EXPECT_NE(cfgText("country_distinct"), "<null>");
}

// The country list follows the markets list: every state it shows, "WW" for a market
// without a code (an international one keeps its code), never an inactive market.
TEST_F(ClockProcedureTest, CountryListHoldsTheCountriesTheMarketsListShows) {
    db->exec(
        "INSERT INTO tbl_Races (CountryCode, IsInternational, MarketStatus, Abandoned, IsParent, GetMarket) "
        "VALUES "
        "('GB', 0, 'OPEN', 0, 1, 1), ('IE', 0, 'SUSPENDED', 0, 1, 1), ('FR', 1, 'CLOSED', 0, 1, 1), "
        "(NULL, 0, 'OPEN', 0, 1, 1), ('US', 0, 'INACTIVE', 1, 1, 1), ('ZA', 0, 'INACTIVE', 0, 1, 1), "
        "('AU', 0, NULL, 0, 1, 1), ('NZ', 0, 'OPEN', 0, 0, 1)");
    run(0);
    EXPECT_EQ(cfgText("country_distinct"), "'FR','GB','IE','US','WW'");
}

TEST_F(ClockProcedureTest, CadencesFollowTheTickNumber) {
    run(1);
    EXPECT_FALSE(has("getAccountFunds"));
    EXPECT_FALSE(has("KeepAlive"));
    run(900);  // 900 is a multiple of 20 (cycles_getaccountfunds) and the keep-alive's 900
    EXPECT_TRUE(has("KeepAlive"));
    EXPECT_EQ(count("getAccountFunds"), 1);
    run(13);
    EXPECT_EQ(count("record_cleaning_3"), 1);
    // Without a key, no telemetry even at its tick.
    run(480);
    EXPECT_FALSE(has("TrackMetric"));
}

// By the clock's time, not by ticks (a loaded machine runs few of them): an order no bet holds is
// found within a minute.
TEST_F(ClockProcedureTest, TheAccountsOrdersAreSweptEveryHalfMinute) {
    using std::chrono::seconds;
    auto sweeps = [&] {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                "parameters3 = 'sweep'")
            .value_or(-1);
    };
    auto done = [&] { db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE parameters3 = 'sweep'"); };
    run(1);
    EXPECT_EQ(sweeps(), 1);
    done();
    clock.t += seconds(20);
    run(2);
    EXPECT_EQ(sweeps(), 1);  // within the half minute
    clock.t += seconds(11);
    run(3);  // the next tick, half a minute later
    EXPECT_EQ(sweeps(), 2);
    clock.t += seconds(40);
    run(4);
    EXPECT_EQ(sweeps(), 2);  // the last one still waits: no second one
    done();
    clock.t += seconds(5);  // a waiting sweep is looked for again a few seconds later
    run(5);
    EXPECT_EQ(sweeps(), 3);
}

TEST_F(ClockProcedureTest, NetworkAndFundsChecks) {
    V log;
    const int sink = core::addLogSink([&](const core::LogEvent& e) {
        if (e.text.find("slowed") != std::string::npos) log.emplace_back(e.text);
    });
    setCfgNum("timeouts", 11);
    setCfgNum("nofunds", 6);
    run(0);
    EXPECT_EQ(cfgNum("minimize_service_status"), 1);
    EXPECT_EQ(cfgNum("sy_net"), 1);
    EXPECT_EQ(cfgNum("clock_trig"), 15000);
    EXPECT_EQ(cfgNum("sy_mon"), 1);
    EXPECT_EQ(messages(),
              (V{"Network error. Service suspended.", "Unsufficient funds. Betting service suspended."}));
    // Suspended: no market or price polling, meetings every quarter minute.
    db->exec("DELETE FROM tbl_SysRetrieve2");
    market("1.1", "OPEN", 30);
    setCfgNum("cycles_best5_full_reqs", 1);
    std::string note = run(30);
    EXPECT_EQ(note.find("/prices/"), std::string::npos);
    EXPECT_TRUE(has("getMeetings"));
    EXPECT_EQ(messages().size(), 4u);  // repeated while the counts stay high
    setCfgNum("timeouts", 10);
    setCfgNum("nofunds", 5);
    run(60);
    EXPECT_EQ(cfgNum("minimize_service_status"), 0);
    EXPECT_EQ(cfgNum("sy_net"), 0);
    EXPECT_EQ(cfgNum("sy_mon"), 0);
    EXPECT_EQ(cfgNum("clock_trig"), 500);  // field 22 of the active profile
    EXPECT_EQ(messages().size(), 4u);
    core::removeLogSink(sink);
    // The log says once when betting is slowed, how it lifts, and when it did.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(
        log[0],
        "WARNING: 6 placements in a row refused INSUFFICIENT_FUNDS: betting slowed to one engine run every "
        "15 s until the exchange takes a placement (a strategy's, or a manual one from the bet panel) or the "
        "account's funds to bet grow");
    EXPECT_EQ(log[1],
              "Betting no longer slowed for want of funds (a placement taken, or the account's funds to bet "
              "grown); the engine runs every 500 ms again");
}

TEST_F(ClockProcedureTest, CadenceOfZeroIsOffAndSaysSo) {
    setCfgNum("cycles_getaccountfunds", 0);
    setCfgNum("cycles_best5_full_reqs", 0);
    EXPECT_NO_THROW(run(0));
    EXPECT_FALSE(has("getAccountFunds"));
    auto m = messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NE(m[0].find("cycles_getaccountfunds"), std::string::npos);
    EXPECT_NE(m[1].find("cycles_best5_full_reqs"), std::string::npos);
    run(1);
    EXPECT_EQ(messages().size(), 2u);  // once per service start, not every tick
}

TEST_F(ClockProcedureTest, BookingAndReturnsGoThroughTheEngineProcedures) {
    std::vector<std::string> calls;
    svc::EngineProcedures e;
    e.sp_CalcReturns = [&](core::db::Connection&, int64_t r, int64_t s) {
        calls.push_back("calc " + std::to_string(r) + "," + std::to_string(s));
    };
    e.sp_BookRace = [&](core::db::Connection& c, int64_t r, int64_t s) {
        calls.push_back("book " + std::to_string(r) + "," + std::to_string(s));
        c.execute("UPDATE tbl_Races SET Booked = 1 WHERE ID = ?", r);
    };
    e.sp_BookEvent = [&](core::db::Connection& c, int64_t r) {
        calls.push_back("event " + std::to_string(r));
        c.execute("UPDATE tbl_Races SET EventIsBooked = 1 WHERE ID = ?", r);
    };
    e.sp_TradeProfit_Loop = [&](core::db::Connection&, int64_t r, int64_t s) {
        calls.push_back("profit " + std::to_string(r) + "," + std::to_string(s));
    };
    svc::SetEngineProcedures(e);
    std::vector<int64_t> closed;
    for (int i = 0; i < 7; ++i) closed.push_back(market("1.c" + std::to_string(i), "CLOSED", -100 + i));
    db->execute("UPDATE tbl_Races SET IsParent = 1, EventId = 'E1' WHERE ID = ?", closed[6]);
    int64_t flagged = market("1.f", "OPEN", 30);
    db->execute("UPDATE tbl_Races SET CalcReturn = 1 WHERE ID = ?", flagged);
    run(10);  // N div 12 = 10: a booking tick
    // The five latest closed markets, latest first; the booked parent's event; the flagged market.
    V expected;
    for (int i = 6; i >= 2; --i) {
        expected.push_back("calc " + std::to_string(closed[i]) + ",0");
        expected.push_back("book " + std::to_string(closed[i]) + ",0");
    }
    expected.push_back("calc " + std::to_string(closed[6]) + ",0");
    expected.push_back("event " + std::to_string(closed[6]));
    expected.push_back("calc " + std::to_string(flagged) + ",0");
    expected.push_back("profit " + std::to_string(flagged) + ",0");
    EXPECT_EQ(calls, expected);
    auto winner = jobs("note = 'Get winner name after BookRace'");
    ASSERT_EQ(winner.size(), 1u);
    EXPECT_EQ(winner[0].parameters, "\"1.c6\"");
    EXPECT_EQ(db->queryInt("SELECT CalcReturn FROM tbl_Races WHERE ID = ?", flagged), 0);
    // The betting engine evaluates the recalculated market at the next trigger.
    EXPECT_EQ(db->queryInt("SELECT group_concat(id_race) FROM tbl_SysThrottle"), flagged);
}

TEST_F(ClockProcedureTest, WithoutTheEngineBookingIsSkippedNotFailed) {
    svc::SetEngineProcedures({});
    market("1.c", "CLOSED", -100);
    EXPECT_NO_THROW(run(10));
    EXPECT_EQ(db->queryInt("SELECT Booked FROM tbl_Races"), 0);
}

TEST_F(ClockProcedureTest, TheEngineBooksAClosedMarketWithoutBets) {
    int64_t closed = market("1.c", "CLOSED", -100);
    int64_t open = market("1.o", "OPEN", 100);
    run(10);
    EXPECT_EQ(db->queryInt("SELECT Booked FROM tbl_Races WHERE ID = ?", closed), 1);
    EXPECT_EQ(db->queryInt("SELECT Booked FROM tbl_Races WHERE ID = ?", open), 0);
}

TEST_F(ClockProcedureTest, ThePricesMarkerOnlyWhenThePollingGotPastItsGate) {
    const std::string now = core::db::nowLocalText(clock);
    for (int i = 0; i < 50; ++i)
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, Datestamp, completed) VALUES ('listMarketBook', ?, 0)",
            now);
    EXPECT_EQ(run(1).find("/prices/"), std::string::npos);
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ID = 1");
    // Every class is off, yet the step ran: it says so.
    EXPECT_NE(run(1).find("/prices/"), std::string::npos);
}

// The markers reach the job's note as the steps run: a step that fails keeps
// those of the steps before it, and the error follows them.
TEST_F(ClockProcedureTest, AFailingStepKeepsTheMarkersOfTheStepsBeforeIt) {
    svc::EngineProcedures e = svc::DefaultEngineProcedures();
    e.sp_CalcReturns = [](core::db::Connection&, int64_t, int64_t) {
        throw std::runtime_error("returns broke");
    };
    svc::SetEngineProcedures(e);
    db->execute("UPDATE tbl_Races SET CalcReturn = 1 WHERE ID = ?",
                market("1.f", "OPEN", 30));  // the last step
    svc::RegisterClockProcedure();
    db->exec("INSERT INTO tbl_SysRetrieve2 (process, parameters, queue) VALUES ('sp_main', '0', 13)");
    const int64_t job = db->lastInsertRowId();
    core::processor::ActivationOptions o;
    o.clock = &clock;
    core::processor::usp_Switch(*db, core::processor::Delivery{job, 13}, o);
    const std::string note =
        db->queryText("SELECT note FROM tbl_SysRetrieve2 WHERE ID = ?", job).value_or("");
    EXPECT_EQ(note.find("/check network status//getAccountFunds/"), 0u) << note;
    EXPECT_NE(note.find("/prices//check bets//check MU bets/ "), std::string::npos) << note;
    EXPECT_NE(note.find("returns broke"), std::string::npos) << note;
    EXPECT_EQ(db->queryText("SELECT result_txt FROM tbl_SysRetrieve2 WHERE ID = ?", job), "ERROR");
}

// is_currently_dst follows the zone the settings name, at the clock's instant,
// whatever zone the process runs in.
TEST_F(ClockProcedureTest, DaylightSavingIsThatOfTheConfiguredZone) {
    using namespace std::chrono;
    struct Case {
        const char* zone;
        int month;
        double dst;
    } cases[] = {
        {"W. Europe Standard Time", 7, 1},
        {"W. Europe Standard Time", 1, 0},
        {"AUS Eastern Standard Time", 1, 1},  // southern summer
        {"AUS Eastern Standard Time", 7, 0},
        {"Europe/Rome", 7, 1},   // a zone stored by its own name
        {"No Such Zone", 7, 5},  // unknown: the value stands
    };
    for (const auto& c : cases) {
        setCfgText("time_zone", c.zone);
        setCfgNum("is_currently_dst", 5);
        clock.t = sys_days{year{2026} / c.month / 15} + hours{12};
        run(120);
        EXPECT_EQ(cfgNum("is_currently_dst"), c.dst) << c.zone << " month " << c.month;
    }
}

class PricePollingTest : public ClockProcedureTest {};

TEST_F(PricePollingTest, ClassesTakeTheOldestFirstInTheirBatchSizesAndNeverTwice) {
    setCfgNum("cycles_full_focus_reqs", 1);
    setCfgNum("cycles_best5_inplay_reqs", 1);
    setCfgNum("cycles_best5_next_reqs", 1);
    setCfgNum("cycles_best5_full_reqs", 1);
    setCfgNum("best5_inplay_mtks", 2);
    setCfgNum("best5_next_mtks", 2);
    setCfgNum("best5_full_mtks", 3);
    setCfgNum("next_loop_range", 12);
    int64_t focus = market("1.focus", "OPEN", 5, 1, "2026-01-01 00:00:05.000");
    setCfgNum("id_race_focus", static_cast<double>(focus));
    market("1.ip_new", "OPEN", -5, 1, "2026-01-01 00:00:09.000");
    market("1.ip_old", "OPEN", -5, 1, "2026-01-01 00:00:01.000");
    market("1.next", "OPEN", 10, 0, "2026-01-01 00:00:02.000");
    market("1.far1", "OPEN", 300, 0, "2026-01-01 00:00:03.000");
    market("1.far2", "SUSPENDED", 400, 0, "2026-01-01 00:00:04.000");
    market("1.past", "OPEN", -120, 0, "2026-01-01 00:00:01.000");
    market("1.closed", "CLOSED", 20, 0, "2026-01-01 00:00:00.000");
    market("1.unwanted", "OPEN", 20, 0, "2026-01-01 00:00:00.000", 0);
    ASSERT_TRUE(svc::PricePolling(*db, 0, false, clock));
    auto j = jobs();
    ASSERT_EQ(j.size(), 5u);
    EXPECT_EQ(j[0].process, "listMarketBookFull");
    EXPECT_EQ(j[0].parameters, "\"1.focus\"");
    EXPECT_EQ(j[0].parameters2, "focus");
    EXPECT_EQ(j[0].note, "1 mkts (focus)");
    EXPECT_EQ(j[0].maxAttempts, 1);
    EXPECT_EQ(j[1].parameters, "\"1.ip_old\",\"1.ip_new\"");  // the focus market is not asked twice
    EXPECT_EQ(j[1].note, "2 mkts (inplay)");
    EXPECT_EQ(j[2].parameters, "\"1.next\"");
    EXPECT_EQ(j[2].note, "1 mkts (next)");
    EXPECT_EQ(j[3].parameters, "\"1.past\"");
    EXPECT_EQ(j[3].note, "1 mkts (loop past)");
    EXPECT_EQ(j[4].parameters, "\"1.far1\",\"1.far2\"");
    EXPECT_EQ(j[4].note, "2 mkts (loop future)");
}

TEST_F(PricePollingTest, ExclusiveFocusRunsOnlyTheFocusClasses) {
    setCfgNum("cycles_best5_focus_reqs", 1);
    setCfgNum("cycles_best5_full_reqs", 1);
    int64_t focus = market("1.focus", "OPEN", -1, 1);
    db->execute("UPDATE tbl_Races SET in_play_datestamp = '2026-01-01 00:00:00' WHERE ID = ?", focus);
    market("1.other", "OPEN", 30);
    setCfgNum("id_race_focus", static_cast<double>(focus));
    setCfgNum("inplay_exclusive_focus", 1);
    run(1);
    EXPECT_EQ(processes("process LIKE 'listMarketBook%'"), V{"listMarketBook"});
    EXPECT_EQ(jobs("process = 'listMarketBook'")[0].note, "1 mkts (focus)");
    // Focus id 0: the focus classes find nothing, the others run.
    db->exec("DELETE FROM tbl_SysRetrieve2");
    setCfgNum("id_race_focus", 0);
    run(1);
    EXPECT_EQ(jobs("process = 'listMarketBook'").size(), 1u);
    EXPECT_EQ(jobs("process = 'listMarketBook'")[0].note, "2 mkts (loop future)");
}

TEST_F(PricePollingTest, FiftyUnfinishedPriceJobsOfTheLastMinuteHoldItBack) {
    setCfgNum("cycles_best5_full_reqs", 1);
    market("1.a", "OPEN", 30);
    const std::string now = core::db::nowLocalText(clock);
    for (int i = 0; i < 50; ++i)
        db->execute("INSERT INTO tbl_SysRetrieve2 (process, Datestamp, completed) VALUES (?, ?, 0)",
                    i % 2 ? "listMarketBook" : "listMarketBookFull", now);
    EXPECT_FALSE(svc::PricePolling(*db, 0, false, clock));
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ID = 1");
    EXPECT_TRUE(svc::PricePolling(*db, 0, false, clock));
    EXPECT_EQ(count("listMarketBook"), 26);
}

TEST_F(ClockProcedureTest, OneChartDownloadPerRequestAtATime) {
    auto charts = [&](const std::string& selection) {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'getChart' AND parameters = '123' "
                "AND parameters2 = ?",
                selection)
            .value_or(-1);
    };
    run(2);
    EXPECT_EQ(count("getChart"), 0);  // no request
    db->exec(
        "UPDATE tbl_SysChart SET marketId = '123', selectionId = '77', to_print = 0, "
        "last_update = '2001-01-01 00:00:00.000' WHERE ID = 1");
    run(2);
    EXPECT_EQ(charts("77"), 1);
    // The answer is late: the request stays due, yet no second download while the first runs.
    run(4);
    run(6);
    EXPECT_EQ(charts("77"), 1);
    // Another runner's request is its own.
    db->exec("UPDATE tbl_SysChart SET selectionId = '88' WHERE ID = 1");
    run(8);
    EXPECT_EQ(charts("88"), 1);
    // A finished download that stored nothing (it failed): the next check queues another.
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE process = 'getChart'");
    run(10);
    EXPECT_EQ(charts("88"), 2);
    // Withdrawn: nothing more.
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE process = 'getChart'");
    db->exec("UPDATE tbl_SysChart SET marketId = '0' WHERE ID = 1");
    run(12);
    EXPECT_EQ(count("getChart"), 3);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// Open bets are asked for five at a time, the longest unasked first, and every new placement starts
// unasked. A bet flagged for a recheck (an answer about it was lost) goes ahead of them all, however
// many new ones come; while its look-ups keep failing it goes ahead less often (2, 4, 8 ... s
// apart), and in between it waits its ordinary turn.
TEST_F(ClockProcedureTest, AFlaggedBetIsAskedForBeforeNewOnes) {
    const int64_t race = market("1.o", "OPEN", 30);
    auto bet = [&](int64_t bfId, int flagged, std::optional<std::string> lastGet) {
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "ReCheckRequired, LastGet, noTrig) VALUES (?, '1.o', 1, 1, 'LIMIT', 'U', ?, ?, ?, 1)",
            race, bfId, flagged, lastGet);
    };
    const std::string minuteAgo =
        core::db::formatDateTime(core::db::nowLocal(clock) - std::chrono::minutes(1));
    bet(900, 1, minuteAgo);
    for (int i = 0; i < 40; ++i) bet(1000 + i, 0, std::nullopt);  // placed since: never asked
    auto asked = [&](int64_t tick) {
        db->exec("DELETE FROM tbl_SysRetrieve2");
        run(tick);
        const auto list = jobs("process = 'listCurrentOrders' AND ifnull(parameters3, '') = ''");
        return list.size() == 1 && list[0].parameters.find("\"900\"") != std::string::npos;
    };
    EXPECT_TRUE(asked(2));
    EXPECT_FALSE(asked(4));  // asked a moment ago: the new ones' turn
    clock.t += 2100ms;
    EXPECT_TRUE(asked(6));
    clock.t += 2100ms;
    EXPECT_FALSE(asked(8));  // failing: 4 s apart now
    clock.t += 2100ms;
    EXPECT_TRUE(asked(10));
    // Once no longer flagged it takes its ordinary turn.
    db->exec("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE BF_Bet_ID = 900");
    clock.t += 60s;
    EXPECT_FALSE(asked(12));
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// However many flagged bets are due, the round of the other open bets goes on: they keep two of an
// ask's five places, and flagged bets take what the others leave.
TEST_F(ClockProcedureTest, FlaggedBetsLeaveTheOthersTheirTurn) {
    const int64_t race = market("1.o", "OPEN", 30);
    struct Case {
        int flagged, others;
        size_t askedFlagged, askedOthers;
    } cases[] = {{10, 20, 3, 2}, {10, 1, 4, 1}, {10, 0, 5, 0}, {1, 20, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flagged) + " flagged, " + std::to_string(c.others) + " others");
        db->exec("DELETE FROM tbl_Bets; DELETE FROM tbl_SysRetrieve2");
        clock.t += 60s;  // the flagged turns of the last case are long past
        auto bet = [&](int64_t bfId, int flagged) {
            db->execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, "
                "BF_Bet_ID, ReCheckRequired, noTrig) VALUES (?, '1.o', 1, 1, 'LIMIT', 'U', ?, ?, 1)",
                race, bfId, flagged);
        };
        for (int i = 0; i < c.flagged; ++i) bet(1000 + i, 1);
        for (int i = 0; i < c.others; ++i) bet(2000 + i, 0);
        run(2);
        const auto list = jobs("process = 'listCurrentOrders' AND parameters <> ''");
        ASSERT_EQ(list.size(), 1u);
        size_t flagged = 0, others = 0;
        for (size_t at = list[0].parameters.find("\"1"); at != std::string::npos;
             at = list[0].parameters.find("\"1", at + 1))
            ++flagged;
        for (size_t at = list[0].parameters.find("\"2"); at != std::string::npos;
             at = list[0].parameters.find("\"2", at + 1))
            ++others;
        EXPECT_EQ(flagged, c.askedFlagged) << list[0].parameters;
        EXPECT_EQ(others, c.askedOthers) << list[0].parameters;
    }
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// The exchange holds every look-up's answer for minutes: the asks the clock queues stay open (their
// readers wait for the answers). A bet is in one open look-up at most, and the look-ups open at once
// stay few however many bets wait; once the answers come, the asks go on.
TEST_F(ClockProcedureTest, LookUpsStayBoundedWhileTheExchangeHoldsTheirAnswers) {
    setCfgNum("cycles_checkbetmu", 1);
    const int64_t open = market("1.o", "OPEN", 30);
    for (int i = 0; i < 60; ++i)
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "noTrig) VALUES (?, '1.o', 1, 1, 'LIMIT', 'U', ?, 1)",
            open, 1000 + i);
    for (int m = 0; m < 20; ++m) {
        const std::string id = "1.c" + std::to_string(m);
        const int64_t closed = market(id, "CLOSED", -30);
        for (int i = 0; i < 2; ++i)
            db->execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, "
                "BF_Bet_ID, noTrig) VALUES (?, ?, 1, 1, 'LIMIT', 'M', ?, 1)",
                closed, id, 5000 + 10 * m + i);
    }
    auto openLookUps = [&](const char* process) {
        return static_cast<int>(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ? AND "
                                             "ifnull(completed, 0) = 0 AND ifnull(parameters, '') <> ''",
                                             process)
                                    .value_or(-1));
    };
    int mostAsks = 0, mostCleared = 0;
    for (int tick = 1; tick <= 240; ++tick) {  // two minutes
        clock.t += 500ms;
        run(tick);
        // Every job queued is taken at once and has waited a minute for its answer since.
        db->exec(
            "UPDATE tbl_SysRetrieve2 SET Started = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-60 "
            "seconds') WHERE ifnull(completed, 0) = 0 AND process IN ('listCurrentOrders', "
            "'listClearedOrders')");
        mostAsks = std::max(mostAsks, openLookUps("listCurrentOrders"));
        mostCleared = std::max(mostCleared, openLookUps("listClearedOrders"));
    }
    EXPECT_LE(mostAsks, 4);
    EXPECT_LE(mostCleared, 8);
    // No bet is asked for twice at once: no exchange id in two open asks, no closed market in two
    // open look-ups.
    std::map<std::string, int> asked;
    for (const auto& j : jobs("process = 'listCurrentOrders' AND parameters <> ''"))
        for (size_t at = j.parameters.find('"'); at != std::string::npos;
             at = j.parameters.find('"', at + 1)) {
            const size_t end = j.parameters.find('"', at + 1);
            ++asked[j.parameters.substr(at + 1, end - at - 1)];
            at = end;
        }
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const auto& a) { return a.second > 1; }), 0);
    EXPECT_EQ(
        db->queryInt("SELECT count(*) FROM (SELECT b.ID_Race FROM tbl_SysRetrieve2 j JOIN tbl_Bets b ON "
                     "b.ID = CAST(j.parameters AS INTEGER) WHERE j.process = 'listClearedOrders' GROUP BY "
                     "b.ID_Race HAVING count(*) > 1)"),
        0);

    // The answers come: the asks go on with the bets not yet asked for.
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1");
    clock.t += 500ms;
    run(241);
    EXPECT_EQ(openLookUps("listCurrentOrders"), 1);
    EXPECT_EQ(openLookUps("listClearedOrders"), 2);
}

// A look-up held open longer than five minutes (attempts with a minute's time-outs through a stall)
// still counts: the open look-ups stay as few as ever, and no bet is in two of them.
TEST_F(ClockProcedureTest, LookUpsOpenForMinutesStillCountAgainstTheBound) {
    setCfgNum("cycles_checkbetmu", 1);
    const int64_t open = market("1.o", "OPEN", 30);
    for (int i = 0; i < 60; ++i)
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "noTrig) VALUES (?, '1.o', 1, 1, 'LIMIT', 'U', ?, 1)",
            open, 1000 + i);
    for (int m = 0; m < 20; ++m) {
        const std::string id = "1.c" + std::to_string(m);
        const int64_t closed = market(id, "CLOSED", -30);
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "noTrig) VALUES (?, ?, 1, 1, 'LIMIT', 'M', ?, 1)",
            closed, id, 5000 + m);
    }
    auto openLookUps = [&](const char* process) {
        return static_cast<int>(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ? AND "
                                             "ifnull(completed, 0) = 0 AND ifnull(parameters, '') <> ''",
                                             process)
                                    .value_or(-1));
    };
    int mostAsks = 0, mostCleared = 0;
    for (int tick = 1; tick <= 60; ++tick) {
        clock.t += 500ms;
        run(tick);
        // Every job queued is taken at once and has been open for ten minutes since.
        db->exec(
            "UPDATE tbl_SysRetrieve2 SET Started = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-10 "
            "minutes'), Datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-10 minutes') WHERE "
            "ifnull(completed, 0) = 0 AND process IN ('listCurrentOrders', 'listClearedOrders')");
        mostAsks = std::max(mostAsks, openLookUps("listCurrentOrders"));
        mostCleared = std::max(mostCleared, openLookUps("listClearedOrders"));
    }
    EXPECT_LE(mostAsks, 4);
    EXPECT_LE(mostCleared, 8);
    std::map<std::string, int> asked;
    for (const auto& j : jobs("process = 'listCurrentOrders' AND parameters <> ''"))
        for (size_t at = j.parameters.find('"'); at != std::string::npos;
             at = j.parameters.find('"', at + 1)) {
            const size_t end = j.parameters.find('"', at + 1);
            ++asked[j.parameters.substr(at + 1, end - at - 1)];
            at = end;
        }
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const auto& a) { return a.second > 1; }), 0);
}

// Look-ups of single orders (each queued for an order whose change was lost or refused) held up by a
// slow exchange, more of them than the clock's bound: a flagged bet that none of them names is
// still asked for at the next tick.
TEST_F(ClockProcedureTest, SingleLookUpsHeldUpDoNotStopTheAsksOfTheFlaggedBets) {
    setCfgNum("cycles_checkbetmu", 1);
    const int64_t open = market("1.o", "OPEN", 30);
    for (int i = 0; i < 7; ++i)
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "ReCheckRequired, noTrig) VALUES (?, '1.o', 1, 1, 'LIMIT', 'U', ?, 1, 1)",
            open, 1000 + i);
    for (int i = 0; i < 6; ++i)
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, Started) VALUES "
            "('listCurrentOrders', "
            "?, 1, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-60 seconds'))",
            "\"" + std::to_string(1000 + i) + "\"");
    clock.t += 500ms;
    run(1);
    const auto asks = jobs("process = 'listCurrentOrders' AND priority = 0 AND parameters <> ''");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].parameters, "\"1006\"");
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// The clock asks for the placed bets still open, the longest unasked first and bets last asked at
// the same moment by their exchange id: never a settled, deleted or unplaced bet, nor one of a closed
// market, and a matched one only while flagged for a recheck (then ahead of the others).
TEST_F(ClockProcedureTest, TheOpenBetsAreAskedForInTheirTurnAndNoOthers) {
    const int64_t open = market("1.o", "OPEN", 30), closed = market("1.c", "CLOSED", -30);
    const auto ago = [&](int seconds) {
        return core::db::formatDateTime(core::db::nowLocal(clock) - std::chrono::seconds(seconds));
    };
    struct BetCase {
        std::optional<int64_t> bfId;
        const char* status;
        int deleted, flagged;
        std::optional<std::string> lastGet;
        int64_t race;
    };
    const std::vector<BetCase> bets = {
        {501, "U", 0, 0, ago(30), open},
        {502, "P", 0, 0, std::nullopt, open},
        {503, "M", 0, 0, std::nullopt, open},
        {504, "M", 0, 1, ago(10), open},
        {505, "S", 0, 0, std::nullopt, open},
        {506, "U", 1, 0, std::nullopt, open},
        {507, "U", 0, 0, std::nullopt, closed},
        {508, "N", 0, 0, std::nullopt, open},
        {std::nullopt, "N", 0, 0, std::nullopt, open},
        {0, "U", 0, 0, std::nullopt, open},
        {509, "L", 0, 0, ago(60), open},
        {300, "U", 0, 0, std::nullopt, open},
    };
    for (const auto& b : bets)
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "Deleted, ReCheckRequired, LastGet, noTrig) VALUES (?, '1', 1, 1, 'LIMIT', ?, ?, ?, ?, ?, 1)",
            b.race, b.status, b.bfId, b.deleted, b.flagged, b.lastGet);
    auto ask = [&] {
        db->exec("DELETE FROM tbl_SysRetrieve2");
        svc::CheckOpenBets(*db, clock);
        const auto list = jobs("process = 'listCurrentOrders'");
        return list.size() == 1 ? list[0].parameters : std::string();
    };
    EXPECT_EQ(ask(), "\"504\",\"300\",\"502\",\"508\",\"509\"");
    // Their answer stamps the bets asked; the recheck is done.
    db->execute(
        "UPDATE tbl_Bets SET LastGet = ?, ReCheckRequired = 0 WHERE BF_Bet_ID IN (300, 502, 504, 508, 509)",
        ago(0));
    EXPECT_EQ(ask(), "\"501\",\"300\",\"502\",\"508\",\"509\"");
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// The settled orders are asked for the placed bets of closed markets still without their result,
// one market at a time: the longest unasked first, those asked at the same moment by market and
// bet; never a bet with its result, a deleted or unplaced one, nor one of an open market.
TEST_F(ClockProcedureTest, TheClosedMarketsBetsWithoutTheirResultAreAskedForInTheirTurn) {
    const int64_t open = market("1.o", "OPEN", 30), first = market("1.c1", "CLOSED", -30),
                  second = market("1.c2", "CLOSED", -20), third = market("1.c3", "CLOSED", -10);
    const std::string minuteAgo =
        core::db::formatDateTime(core::db::nowLocal(clock) - std::chrono::minutes(1));
    auto bet = [&](int64_t race, std::optional<int64_t> bfId, std::optional<double> profitLoss, int deleted,
                   std::optional<std::string> lastGet) {
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "ProfitLoss, Deleted, LastGet, noTrig) VALUES (?, '1', 1, 1, 'LIMIT', 'M', ?, ?, ?, ?, 1)",
            race, bfId, profitLoss, deleted, lastGet);
        return db->lastInsertRowId();
    };
    const int64_t thirds = bet(third, 701, std::nullopt, 0, minuteAgo);
    const int64_t seconds = bet(second, 702, std::nullopt, 0, std::nullopt);
    bet(first, 703, 1.5, 0, std::nullopt);
    bet(first, 704, std::nullopt, 1, std::nullopt);
    bet(first, std::nullopt, std::nullopt, 0, std::nullopt);
    bet(open, 705, std::nullopt, 0, std::nullopt);
    const int64_t firsts = bet(first, 706, std::nullopt, 0, std::nullopt);
    bet(first, 707, std::nullopt, 0, std::nullopt);  // the same market's: asked with the first
    EXPECT_EQ(core::processor::orders::ClearedChecksDue(*db, clock, 10),
              (std::vector<int64_t>{firsts, seconds, thirds}));
    EXPECT_EQ(core::processor::orders::ClearedChecksDue(*db, clock, 2),
              (std::vector<int64_t>{firsts, seconds}));
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// What a tick reads of the bets and trades, its returns of a repriced market and its look-ups of
// bets included, goes by index past the day's cancelled, settled and booked rows: no statement
// reads the bets or the trades whole (a scan, or a range of an index alone) but by an index of the
// rows still open. So with the statistics a start gathers, as without.
TEST_F(ClockProcedureTest, ATicksReadsOfBetsAndTradesGoPastTheDaysEndedRows) {
    // The day's booked markets, then an open one traded all day and a closed one still to settle.
    for (int i = 0; i < 40; ++i)
        db->execute("UPDATE tbl_Races SET Booked = 1, EventIsBooked = 1 WHERE ID = ?",
                    market("1.b" + std::to_string(i), "CLOSED", -300 + i));
    const int64_t open = market("1.o", "OPEN", 30), closed = market("1.c", "CLOSED", -30);
    db->execute("UPDATE tbl_Races SET CalcReturn = 1, EventId = 'E1' WHERE ID = ?", open);
    db->execute("UPDATE tbl_Races SET Booked = 1, IsParent = 1, EventId = 'E2' WHERE ID = ?", closed);
    db->execute(
        "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, B1_Price, L1_Price) VALUES (?1, 1, 2.0, 2.1), "
        "(?1, 2, 3.0, 3.1)",
        open);
    for (int i = 0; i < 60; ++i) {
        const bool live = i < 6, matched = i % 2 == 0;
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, Deleted) VALUES (?, ?, 1, ?, ?)",
            live    ? open
            : i % 3 ? open
                    : closed,
            1 + i % 2, live ? "O" : "C", live ? 0 : 1);
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, OrderType, BidType, "
            "Status, Size, Price, RequiredSize, RequiredPrice, BF_Bet_ID, Deleted, noTrig) SELECT ID_Race, "
            "'1', "
            "ID_Horse, 1, ID, 'LIMIT', 'B', ?, ?, 3, 2, 3, ?, ?, 1 FROM tbl_Trades WHERE ID = ?",
            live ? (matched ? "M" : "U") : "C", live && matched ? 2.0 : 0.0, 1000 + i, live ? 0 : 1,
            db->lastInsertRowId());
    }
    std::set<std::string> statements;
    sqlite3_trace_v2(
        db->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (sql) static_cast<std::set<std::string>*>(context)->insert(sql);
            return 0;
        },
        &statements);
    for (const bool withStatistics : {false, true}) {
        SCOPED_TRACE(withStatistics ? "with statistics" : "without statistics");
        if (withStatistics) db->exec("ANALYZE");
        statements.clear();
        db->execute("UPDATE tbl_Races SET CalcReturn = 1 WHERE ID = ?", open);
        run(120);
        std::string plans;
        for (const auto& sql : statements) {
            if (sql.find("tbl_Bets") == std::string::npos && sql.find("tbl_Trades") == std::string::npos)
                continue;
            if (sql.rfind("--", 0) == 0) continue;  // a trigger's
            auto plan = db->prepare("EXPLAIN QUERY PLAN " + sql);
            std::string steps;
            bool scans = false;
            while (plan.step()) {
                const std::string step = plan.getText(3);
                steps += step + "\n";
                scans = scans ||
                        (step.rfind("SCAN", 0) == 0 &&
                         step.find("USING INDEX IX_tbl_Bets_Open") == std::string::npos &&
                         step.find("USING INDEX IX_tbl_Bets_Unsettled") == std::string::npos &&
                         step.find("USING INDEX IX_tbl_Races_CalcReturn") == std::string::npos &&
                         step != "SCAN CONSTANT ROW") ||
                        (step.find(">?)") != std::string::npos && step.find("=?") == std::string::npos);
            }
            EXPECT_FALSE(scans) << sql << "\n" << steps;
            plans += steps;
        }
        for (const char* index : {"IX_tbl_Trades_Race_Figures", "IX_tbl_Bets_Race_Matched",
                                  "IX_tbl_Bets_Open", "IX_tbl_Bets_Unsettled", "IX_tbl_Races_Event_Unbooked"})
            EXPECT_NE(plans.find(index), std::string::npos) << index << "\n" << plans;
    }
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

}  // namespace
}  // namespace tarvolen::test
