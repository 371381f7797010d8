// The data reset (with the broker held), old silks, market removal and the compaction.

#include "core/service/maintenance.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/log.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "service_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

namespace svc = core::service;
namespace proc = core::processor;
using V = std::vector<std::string>;

// Fixture for the maintenance routines on the test database. Tests that need jobs to run register
// a "t_work" handler first and then call startBroker. Handlers capture the test's locals by
// reference, so TearDown destroys the broker before replacing the handler with an empty one, and
// the next test starts with neither.
class MaintenanceTest : public ServiceDbTest {
  protected:
    // Set before any test body runs, so every call in these tests happens with error managing
    // switched on.
    void SetUp() override { core::setManageErrors(true); }
    void TearDown() override {
        broker.reset();
        proc::RegisterJobHandler("t_work", {});
    }
    // The broker opens its own connections through the fixture's factory, apart from db, so its
    // job writes and the test's reads go through different connections to one file.
    void startBroker() {
        proc::BrokerOptions o;
        o.openConnection = fresh.factory();
        o.run = proc::MakeActivation({});
        broker = std::make_unique<proc::Broker>(std::move(o));
        broker->start();
    }
    // A query that yields no value comes back as -1, which keeps it apart from an empty table's 0.
    int64_t rows(const std::string& table) {
        return db->queryInt("SELECT count(*) FROM " + table).value_or(-1);
    }
    // Null until startBroker runs, and reset in TearDown, so each test gets a broker of its own.
    std::unique_ptr<proc::Broker> broker;
};

// Forty 'old' jobs queued before the reset take ids 1 to 40. After the reset, five 'new' jobs must
// reuse ids 1 to 5, each run exactly once with its own parameters. Every table the reset covers
// must be empty, and the strategies must keep their rows with zeroed totals.
TEST_F(MaintenanceTest, ResetEmptiesTheTablesRestartsTheIdsAndRunsNoStaleJob) {
    // Runs recorded by id with the parameters the job had when it ran.
    std::mutex m;
    std::map<int64_t, V> runs;
    // The 30 ms sleep per job keeps most of the forty old jobs waiting or running when the reset
    // starts, so a stale one would still be there to run under a reused id.
    proc::RegisterJobHandler("t_work", [&](proc::JobContext& ctx) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard lock(m);
        runs[ctx.id].push_back(ctx.parameters);
        return proc::JobOutcome::success();
    });
    startBroker();
    // The race id serves as ID_Race for the trade, old trade and race-strategy rows, so the reset
    // has rows in related tables to clear.
    int64_t race = market("1.1", "OPEN", 10);
    db->execute("INSERT INTO tbl_Horses (SelectionID, Nome) VALUES ('1', 'A')");
    db->execute("INSERT INTO tbl_Trades (ID_Race) VALUES (?)", race);
    db->execute("INSERT INTO tbl_Trades_old (ID_Race) VALUES (?)", race);
    db->execute("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, TotTrades) VALUES (?, 1, 2)", race);
    db->exec("INSERT INTO tbl_SysTiming (ProcedureName) VALUES ('x')");
    db->exec("INSERT INTO tbl_SysTranCt (Ct) VALUES (1)");
    db->exec("INSERT INTO tbl_Strategies (Descr, Ct, NetPL, PlaceError, TotalPL) VALUES ('s', 4, 3, 'e', 9)");
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 5 WHERE Codice IN ('daily_fees', 'daily_net_pl')");
    // Forty rows push the id sequence well past 5, so min(ID) = 1 later can only come from a
    // restarted sequence.
    for (int i = 0; i < 40; ++i)
        db->exec("INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('t_work', 'old')");

    const auto triggers = [&] {
        return db->queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'");
    };
    // Counted before the reset, so the check after it compares with this schema's own number of
    // triggers, not with a fixed figure.
    const auto triggersBefore = triggers();
    svc::ResetTarvolenData(*db, broker.get(), std::chrono::seconds(5));
    // The change log's triggers stepped aside for the reset and are back; their log is empty.
    EXPECT_EQ(triggers(), triggersBefore);
    EXPECT_EQ(rows("tbl_Trades_Changes"), 0);
    // One insert into tbl_Trades_old adding one row to tbl_Trades_Changes shows the triggers fire
    // again. The table is emptied afterwards, so the loop over kResetTables still finds it empty.
    db->execute("INSERT INTO tbl_Trades_old (ID_Race) VALUES (1)");
    EXPECT_EQ(rows("tbl_Trades_Changes"), 1);
    db->exec("DELETE FROM tbl_Trades_old");
    // A table named in kResetTables but absent from this schema is skipped instead of failing the
    // count.
    for (const char* t : svc::kResetTables) {
        if (db->queryInt("SELECT count(*) FROM sqlite_master WHERE name = ?", t) == 1) {
            EXPECT_EQ(rows(t), 0) << t;
        }
    }
    EXPECT_EQ(rows("tbl_Trades"), 0);
    EXPECT_GT(rows("tbl_Strategies"), 0);  // strategies stay
    // abs keeps a negative value from cancelling a positive one: Ct = 4 and NetPL = -4 would sum
    // to 0 without it, so a sum of 0 here means every counter in every row is 0.
    EXPECT_EQ(db->queryInt("SELECT sum(abs(Ct) + abs(NetPL) + abs(TotalPL)) FROM tbl_Strategies"), 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Strategies WHERE PlaceError <> ''"), 0);
    EXPECT_EQ(
        db->queryInt("SELECT sum(ValueNum) FROM tbl_SysCfg WHERE Codice IN ('daily_fees', 'daily_net_pl')"),
        0);

    for (int i = 0; i < 5; ++i)
        db->exec("INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('t_work', 'new')");
    // 1 here, not 41, shows the reset restarted the id sequence as well as emptying the table.
    EXPECT_EQ(db->queryInt("SELECT min(ID) FROM tbl_SysRetrieve2"), 1);
    auto done = [&] {
        return db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE completed = 1") == 5;
    };
    ASSERT_TRUE(WaitUntil(done));
    // Nothing else waits or runs (a stale job would have been handed over with its commit).
    EXPECT_TRUE(WaitUntil([&] { return broker->queueDepth() + broker->runningJobs() == 0; }));
    std::lock_guard lock(m);
    // runs[id].back() is read only when the id ran at least once; an id that never ran compares ""
    // with "new" and fails instead of reading an empty vector.
    for (int64_t id = 1; id <= 5; ++id) {
        // Each new job ran once, as itself: the old jobs with the same ids were dropped.
        ASSERT_EQ(runs[id].size() >= 1 ? runs[id].back() : "", "new") << id;
        EXPECT_EQ(std::count(runs[id].begin(), runs[id].end(), "new"), 1) << id;
    }
}

// The pages the reset empties pass through the write-ahead log; after it the log is copied into
// the file and truncated, not left as large as the history was.
TEST_F(MaintenanceTest, ResetLeavesTheWriteAheadLogEmpty) {
    // The broker runs during the reset, so the reset has to deal with a live broker here too.
    startBroker();
    const int64_t race = market("1.1", "OPEN", 10);
    {
        // About 4 MB in one transaction: 4000 rows with a 1000-character note pass through the
        // write-ahead log, so the log exceeds 4,000,000 bytes before the reset.
        core::db::Transaction tx(*db);
        for (int i = 0; i < 4000; ++i)
            db->execute("INSERT INTO tbl_Trades_old (ID_Race, note) VALUES (?, ?)", race,
                        std::string(1000, 'n'));
        tx.commit();
    }
    // SQLite keeps the write-ahead log beside the database file, under its name with "-wal"
    // appended.
    const std::filesystem::path wal = db->fileName() + "-wal";
    ASSERT_GT(std::filesystem::file_size(wal), 4'000'000u);
    svc::ResetTarvolenData(*db, broker.get(), std::chrono::seconds(5));
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    EXPECT_EQ(rows("tbl_Trades_old"), 0);
    // The reset is in the file itself: a new connection finds the table empty.
    EXPECT_EQ(fresh.open()->queryInt("SELECT count(*) FROM tbl_Trades_old"), 0);
}

// The reset deletes the bets, not their orders: its question counts the orders the books hold live
// on the exchange, each once.
TEST_F(MaintenanceTest, TheResetsQuestionCountsTheOrdersLiveOnTheExchange) {
    // Checked before any bet exists, so no live order gives the sentence for none.
    EXPECT_EQ(svc::LiveOrdersSentence(*db), "The account holds no orders live on the exchange.");
    const int64_t race = market("1.1", "OPEN", 10);
    // One bet per entry: its status, its exchange order id (empty when never placed), its flags,
    // and whether the count must treat it as live on the exchange.
    struct Bet {
        const char* status;
        std::optional<int64_t> exchangeId;
        int deleted;
        int belowMin;
        int skipThrottle;
        bool live;
    } bets[] = {
        {"U", 1001, 0, 0, 0, true},          {"P", 1002, 0, 0, 0, true},
        {"P", 1002, 0, 0, 0, true},           // two bets on one order: one order
        {"U", 1003, 0, 0, 1, true},           // its cancel still on its way
        {"N", 1008, 0, 1, 0, true},           // placed at the minimum, its reduction still to come
        {"U", 1009, 1, 0, 0, false},          // its order's cancel is in the books already
        {"U", std::nullopt, 0, 0, 0, false},  // never placed
        {"N", std::nullopt, 0, 0, 0, false}, {"M", 1004, 0, 0, 0, false},
        {"C", 1005, 0, 0, 0, false},         {"L", 1006, 0, 0, 0, false},
        {"S", 1007, 0, 0, 0, false},
    };
    // Every row is written with noTrig = 1. The exchange id is bound as given, which is empty for
    // the two bets never placed.
    auto insert = [&](const Bet& b) {
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "Deleted, IsBelowMin, SkipThrottle, noTrig) VALUES (?, '1.1', 1, 11, 'LIMIT', ?, ?, ?, ?, ?, 1)",
            race, b.status, b.exchangeId, b.deleted, b.belowMin, b.skipThrottle);
    };
    // Each bet alone, then all of them together.
    for (const Bet& b : bets) {
        // Each bet is counted alone on an emptied table, so a wrong case names its own status, id
        // and deleted flag in the failure message.
        db->exec("DELETE FROM tbl_Bets");
        insert(b);
        EXPECT_EQ(svc::LiveOrdersOnExchange(*db), b.live ? 1 : 0)
            << b.status << " " << b.exchangeId.value_or(0) << " deleted " << b.deleted;
    }
    db->exec("DELETE FROM tbl_Bets");
    // The set counts an exchange id once: the live ids 1001, 1002, 1002, 1003 and 1008 give 4,
    // matching the sentence below.
    std::set<int64_t> live;
    for (const Bet& b : bets) {
        insert(b);
        if (b.live) live.insert(*b.exchangeId);
    }
    EXPECT_EQ(svc::LiveOrdersOnExchange(*db), static_cast<int64_t>(live.size()));
    EXPECT_EQ(
        svc::LiveOrdersSentence(*db),
        "The account holds 4 orders live on the exchange: they stay there, held by no bet, and Tarvolen "
        "will neither follow nor cancel them.");
    // Given a count directly with the flag set, the sentence speaks of the account used before and
    // turns singular for 1: "order" and "it".
    EXPECT_EQ(
        svc::LiveOrdersSentence(1, true),
        "The account used before holds 1 order live on the exchange: it stays there, held by no bet, and "
        "Tarvolen will neither follow nor cancel it.");
    // An empty count means the number could not be read; the sentence says so and names no number.
    EXPECT_EQ(
        svc::LiveOrdersSentence(std::nullopt),
        "How many orders the account holds live on the exchange could not be read: any such order stays "
        "there, held by no bet.");
}

// A job that cannot finish within the reset's bound makes the reset throw and leaves the data
// alone. Once the job ends, the same reset goes through.
TEST_F(MaintenanceTest, ResetIsRefusedWhileAJobIsStillRunning) {
    std::atomic<bool> started{false};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    proc::RegisterJobHandler("t_work", [&](proc::JobContext&) {
        started = true;
        std::unique_lock lock(m);
        // The job blocks here until release turns true, so it is still running when the first
        // reset is tried.
        cv.wait(lock, [&] { return release; });  // runs until the test lets it end
        return proc::JobOutcome::success();
    });
    startBroker();
    market("1.1", "OPEN", 10);
    db->exec("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('t_work')");
    // The reset is tried only after the handler has begun, so the broker surely has a running job.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // The job never ends on its own, so the 100 ms bound runs out and the reset throws
    // std::runtime_error.
    EXPECT_THROW(svc::ResetTarvolenData(*db, broker.get(), std::chrono::milliseconds(100)),
                 std::runtime_error);
    // The race row still being there shows the refused reset deleted nothing.
    EXPECT_EQ(rows("tbl_Races"), 1);
    {
        // release is set under the mutex, so the waiting job cannot miss it between its check and
        // its wait.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // With the job let go, a 5 s bound is enough for it to finish and for the reset to empty
    // tbl_Races.
    EXPECT_NO_THROW(svc::ResetTarvolenData(*db, broker.get(), std::chrono::seconds(5)));
    EXPECT_EQ(rows("tbl_Races"), 0);
}

// Of six bitmaps with set ages, the call deletes exactly two: the 4-day-old file and the 9-day-old
// read-only one. So the age limit lies above 3 days and at most 4. The 30-day-old files, one
// starting "gh_" and one with a 5-character name, stay whatever their age.
TEST_F(MaintenanceTest, OldSilksGoGhFilesAndShortNamesStay) {
    TempDir dir("silks");
    namespace fs = std::filesystem;
    // make writes a one-byte file and sets its modification time daysOld days back from the file
    // clock's now.
    auto make = [&](const std::string& name, int daysOld) {
        std::ofstream(dir.path() / name) << "x";
        fs::last_write_time(dir.path() / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * daysOld));
    };
    make("gh_12345678.bmp", 30);
    make("a.bmp", 30);  // 5 characters
    make("12345678_4.bmp", 4);
    make("12345678_3.bmp", 3);
    make("12345678_0.bmp", 0);
    make("readonly_9.bmp", 9);
    // Only the owner's write bit is removed; the file is still deleted and counted.
    fs::permissions(dir.path() / "readonly_9.bmp", fs::perms::owner_write, fs::perm_options::remove);
    TestClock now;
    EXPECT_EQ(svc::DeleteOldSilks(dir.path(), now), 2);
    V left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (V{"12345678_0.bmp", "12345678_3.bmp", "a.bmp", "gh_12345678.bmp"}));
    // A directory that does not exist gives -1, kept apart from 0 deleted files.
    EXPECT_EQ(svc::DeleteOldSilks(dir.path() / "missing", now), -1);
}

// Sport 7's scope narrows from GB, IE and FR with WIN and PLACE to GB and FR with WIN only. ieWin
// (IE left out) and gbPlace (PLACE left out) are removed. ieLive is outside too but stays, counted
// as kept, because a trade refers to it. gbWin stays inside the scope, and sport 1 keeps IE, so
// soccerIe stays.
TEST_F(MaintenanceTest, RemoveMarketsDropsOnlyWhatLeftTheScopeAndKeepsLiveOnes) {
    db->exec(
        "UPDATE tbl_EventTypes SET HasCompetitions = 0, Countries = 'GB,IE,FR', CountriesTmp = 'GB, FR', "
        "MarketTypes = 'WIN,PLACE', MarketTypesTmp = 'WIN' WHERE ID = 7");
    db->exec("UPDATE tbl_EventTypes SET Countries = 'IE', CountriesTmp = 'IE' WHERE ID = 1");
    auto add = [&](int sport, const char* country, const char* type) {
        db->execute(
            "INSERT INTO tbl_Races (ID_EventType, CountryCode, marketType, MarketStatus) VALUES (?, ?, ?, "
            "'OPEN')",
            sport, country, type);
        return db->lastInsertRowId();
    };
    int64_t gbWin = add(7, "GB", "WIN"), ieWin = add(7, "IE", "WIN"), gbPlace = add(7, "GB", "PLACE");
    int64_t ieLive = add(7, "IE", "WIN"), soccerIe = add(1, "IE", "PLACE");
    db->execute("INSERT INTO tbl_Trades (ID_Race) VALUES (?)", ieLive);
    auto r = svc::sp_RemoveMarkets(*db);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.kept, 1);
    std::vector<int64_t> left;
    auto st = db->prepare("SELECT ID FROM tbl_Races ORDER BY ID");
    while (st.step()) left.push_back(st.getInt64(0));
    EXPECT_EQ(left, (std::vector<int64_t>{gbWin, ieLive, soccerIe}));
    (void)ieWin;
    (void)gbPlace;
}

// "WW" stands for every country: narrowing it removes the countries the new list leaves out,
// a new list holding it removes no country.
TEST_F(MaintenanceTest, RemoveMarketsReadsWorldwideAsEveryCountry) {
    auto add = [&](const char* country, const char* type) {
        db->execute(
            "INSERT INTO tbl_Races (ID_EventType, CountryCode, marketType, MarketStatus) VALUES (8, ?, ?, "
            "'OPEN')",
            country, type);
        return db->lastInsertRowId();
    };
    // Lists every race id in id order.
    auto left = [&] {
        std::vector<int64_t> ids;
        auto st = db->prepare("SELECT ID FROM tbl_Races ORDER BY ID");
        while (st.step()) ids.push_back(st.getInt64(0));
        return ids;
    };
    // Markets GB, IE, FR, WW (WIN) and a live FR PLACE market; PLACE leaves the scope every time.
    const struct {
        // Traced: saved "gb,WW" covers every country and staged "GB" keeps only GB, so the IE, FR
        // and WW markets go. In "GB,FR" to "WW,GB", the staged WW keeps all markets, even IE,
        // which was never saved. In "GB,IE,FR" to "GB,IE", the WW market stays, since no saved
        // list held WW.
        const char *saved, *staged;
        std::vector<std::string> removed;  // countries of the WIN markets removed
    } cases[] = {
        {"WW", "GB,IE", {"FR", "WW"}}, {"gb,WW", "GB", {"IE", "FR", "WW"}}, {"GB,FR", "WW,GB", {}},
        {"WW", "WW,FR", {}},           {"GB,IE,FR", "GB,IE", {"FR"}},
    };
    // Each case starts from empty races and trades, so one case's leftovers cannot change the next
    // case's counts.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.saved) + " -> " + c.staged);
        db->exec("DELETE FROM tbl_Trades");
        db->exec("DELETE FROM tbl_Races");
        db->execute(
            "UPDATE tbl_EventTypes SET Countries = ?, CountriesTmp = ?, MarketTypes = 'WIN,PLACE', "
            "MarketTypesTmp = 'WIN' WHERE ID = 8",
            std::string(c.saved), std::string(c.staged));
        // All five markets belong to event type 8, the one whose lists the case just set.
        for (const char* country : {"GB", "IE", "FR", "WW"}) add(country, "WIN");
        // Outside by its country and by its type: counted once, and kept for its trade.
        const int64_t liveFr = add("FR", "PLACE");
        db->execute("INSERT INTO tbl_Trades (ID_Race) VALUES (?)", liveFr);
        const auto r = svc::sp_RemoveMarkets(*db);
        // Only WIN markets count as removed. The FR PLACE market is outside twice over, yet it
        // adds 1 to kept and never to removed.
        EXPECT_EQ(r.removed, static_cast<int>(c.removed.size()));
        EXPECT_EQ(r.kept, 1);
        V countries;
        auto st = db->prepare("SELECT CountryCode FROM tbl_Races WHERE marketType = 'WIN' ORDER BY ID");
        while (st.step()) countries.push_back(st.getText(0));
        V expected;
        for (const char* country : {"GB", "IE", "FR", "WW"})
            if (std::find(c.removed.begin(), c.removed.end(), country) == c.removed.end())
                expected.push_back(country);
        EXPECT_EQ(countries, expected);
        // The live market is the last id inserted, so its being last in the id list shows it
        // survived.
        EXPECT_EQ(left().back(), liveFr);
    }
}

// A table filled and then emptied leaves free pages in the file, which the shrink gives back, so
// the file ends smaller than before. The running service is stopped and started again around the
// shrink.
TEST_F(MaintenanceTest, ShrinkCompactsKeepsTheSessionAndRestartsARunningService) {
    db->exec("CREATE TABLE t_bulk (x TEXT)");
    // 3000 rows of hex(randomblob(500)), 1000 characters each, about 3 MB.
    db->exec(
        "WITH RECURSIVE q(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM q WHERE n < 3000) "
        "INSERT INTO t_bulk SELECT hex(randomblob(500)) FROM q");
    db->exec("DELETE FROM t_bulk");
    // Set before the shrink and read after it, to show the session survives.
    setCfgText("session_token", "TOKEN");
    startBroker();
    std::vector<std::string> log;
    // The sink collects every log text that the shrink and the restarted service write.
    int sink = core::addLogSink([&](const core::LogEvent& e) { log.emplace_back(e.text); });
    V calls;
    bool running = true;
    svc::ShrinkSteps s;
    s.appDb = [&] { return db.get(); };
    s.broker = broker.get();
    s.serviceRunning = [&] { return running; };
    // Each switch writes a message row, so messages() shows the stop and the start in the order
    // the shrink made them.
    s.serviceRun = [&](bool on) {
        running = on;
        db->execute("INSERT INTO tbl_SysMessages (Text, Priority) VALUES (?, 1)",
                    on ? "Service start" : "Service stop");
    };
    // These callbacks only record their names, so calls holds the window side's order.
    s.setTrayItemsEnabled = [&](bool on) { calls.push_back(on ? "items on" : "items off"); };
    s.closeOtherWindows = [&] { calls.push_back("close"); };
    s.showStatusWindow = [&] { calls.push_back("show"); };
    s.hideStatusWindow = [&] { calls.push_back("hide"); };
    s.reopenWindows = [&] { calls.push_back("reopen"); };
    s.clock = &clock;
    s.drainBound = std::chrono::milliseconds(500);
    // Measured on the file by path before the shrink, for the size check after it.
    auto before = std::filesystem::file_size(fresh.path());
    EXPECT_TRUE(svc::ShrinkDB(s));
    core::removeLogSink(sink);
    EXPECT_LT(std::filesystem::file_size(fresh.path()), before);
    // The service was running, so the shrink stops it first and starts it again before writing its
    // own success message.
    EXPECT_EQ(messages(), (V{"Service stop", "Service start", "Database shrink succeeded."}));
    // Tray items are switched off first and back on last. The other windows close before the
    // status window is shown and hidden, and they reopen after it.
    EXPECT_EQ(calls, (V{"items off", "close", "show", "hide", "reopen", "items on"}));
    EXPECT_TRUE(running);
    EXPECT_EQ(cfgText("session_token"), "TOKEN");
    // last_backup gets the test clock's local time, cut to its first 19 characters.
    EXPECT_EQ(cfgText("last_backup"), core::db::nowLocalText(clock).substr(0, 19));
    EXPECT_EQ(log.front(), "Shrink started");
    EXPECT_NE(std::find(log.begin(), log.end(), "Starting Tarvolen service"), log.end());
    // The broker takes work again.
    proc::RegisterJobHandler("t_work", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    db->exec("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('t_work')");
    auto id = db->lastInsertRowId();
    EXPECT_TRUE(WaitUntil(
        [&] { return db->queryInt("SELECT completed FROM tbl_SysRetrieve2 WHERE ID = ?", id) == 1; }));
}

// With serviceRunning false, the shrink never switches the service, and success leaves only its
// own message.
TEST_F(MaintenanceTest, ShrinkOfAStoppedServiceLeavesOnlyItsMessageAndFailureIsRecorded) {
    svc::ShrinkSteps s;
    s.appDb = [&] { return db.get(); };
    int runs = 0;
    s.serviceRunning = [] { return false; };
    s.serviceRun = [&](bool) { ++runs; };
    s.clock = &clock;
    EXPECT_TRUE(svc::ShrinkDB(s));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(messages(), V{"Database shrink succeeded."});
    // Inside an open transaction VACUUM fails: the error path records it and still writes last_backup.
    db->exec("BEGIN");
    // A value the shrink would not write, so the check below shows last_backup was rewritten on
    // the error path.
    setCfgText("last_backup", "2001-01-01");
    EXPECT_FALSE(svc::ShrinkDB(s));
    // Closes the transaction opened above, so the reads that follow and the fixture's teardown are
    // not inside it.
    db->exec("COMMIT");
    EXPECT_EQ(messages().back(), "Database shrink error.");
    EXPECT_NE(cfgText("last_backup"), "2001-01-01");
}

}  // namespace
}  // namespace tarvolen::test
