/*
 * Tests the loading of settings once the database is open: API profiles and `LoadGlobal`. A
 * profile is a comma list of 43 whole numbers that is checked and turned into writes to
 * tbl_SysCfg, the program-wide refresh intervals and a timer hook. `LoadGlobal` reads the settings
 * into `Global()`, imports strategy files and writes installation settings from tarvolen.ini. The
 * fixture sets up a program folder with its own log and settings, creates the database by running
 * each block of the install script, and resets `Global()` and the hooks. `TearDown` drops the
 * connection before the log closes.
 */
#include "core/startup/settings_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/startup/api_profile.h"
#include "core/startup/ini.h"
#include "core/startup/install_script.h"
#include "test_folder.h"

namespace tarvolen::core::startup {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// A program folder with an installed database, its own log and tarvolen.ini.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program folder is set first, because the log, the ini and the strategy folder are
        // all found through it.
        SetProgramFolder(folder_.path());
        setManageErrors(true);
        setLogOnlyErrors(false);
        OpenLog(folder_.path() / "LogTarvolen.txt");
        writeIni("start_api=api_standard\nimport_strategies=0\ncommonappdata_path=data\n");
        db::OpenOptions options;
        options.create = true;
        conn_ = db::Connection::open((folder_.path() / "TarvolenDB.db").string(), options);
        const InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        // Runs the install script's blocks in order, each with its placeholders filled, so the
        // settings rows and profiles exist as after an install.
        for (const auto& block : LoadInstallScript()) conn_->exec(FillPlaceholders(block.text, values));
        // `Global()` is process-wide, so values from an earlier test are cleared here.
        Global() = GlobalSettings{};
        setSettingsHooks({});
    }
    void TearDown() override {
        conn_.reset();
        closeLog();
        setSettingsHooks({});
        SetProgramFolder({});
    }
    void writeIni(const std::string& text) { folder_.write("tarvolen.ini", text); }
    std::string log() const { return TestFolder::read(folder_.path() / "LogTarvolen.txt"); }
    // Writes a minimal strategy XML into the folder strategies are imported from. The name and
    // guiversion attributes are what the import reads.
    void deliver(const std::string& file, const std::string& name, const std::string& version) {
        folder_.write("strategies/Tarvolen Strategies/" + file,
                      "<strategy name=\"" + name + "\"\r\n guiversion=\"" + version +
                          "\" total_bets=\"1\">\r\n</strategy>\r\n");
    }
    // A missing or NULL value reads as "<null>". This keeps an absent row apart from an empty
    // string.
    std::string text(const std::string& key) { return db::fun_GetCfgStr(*conn_, key).value_or("<null>"); }
    // -999999 marks a missing or NULL number.
    int64_t num(const std::string& key) { return db::fun_GetCfgInt(*conn_, key).value_or(-999999); }
    std::map<int64_t, std::string> strategies() {
        std::map<int64_t, std::string> out;
        auto st = conn_->prepare(
            "select ID, Descr || '|' || Active || '|' || ifnull(length(Xml),0) from tbl_Strategies");
        while (st.step()) out[st.getInt64(0)] = st.getText(1);
        return out;
    }

    TestFolder folder_;
    std::unique_ptr<db::Connection> conn_;
};

// The tick counts the installed profiles produce.
TEST_F(SettingsTest, InstalledProfilesGiveTheWorkedTickTable) {
    // The order of the keys matches the 15 columns of `ticks` below.
    const char* keys[] = {"cycles_best5_focus_reqs",  "cycles_best5_next_reqs",  "cycles_best5_full_reqs",
                          "cycles_best5_inplay_reqs", "cycles_full_focus_reqs",  "cycles_full_next_reqs",
                          "cycles_full_full_reqs",    "cycles_full_inplay_reqs", "cycles_checkbetmu",
                          "cycles_getparentevents",   "cycles_getmarket",        "cycles_gettfprogram",
                          "cycles_gettfrace",         "cycles_getaccountfunds",  "cycles_getaccountdetails"};
    const struct {
        const char* profile;
        int64_t clockMain;
        int64_t ticks[15];
    } table[] = {
        {"api_standard", 500, {1, 4, 4, 4, -1, -1, -1, -1, 1, 120, 4, 60, 2, 20, 120}},
        {"api_vps", 1000, {1, 1, 3, 2, -1, -1, -1, -1, 1, 60, 4, 30, 1, 60, 60}},
        {"api_wide", 500, {1, 2, 2, 2, 12, 6, 12, 12, 2, 60, 4, 60, 2, 40, 40}},
        {"api_inplay", 250, {1, 4, 4, 2, -1, -1, -1, -1, 2, 80, 2, 240, 240, 40, 40}},
        {"api_custom", 1000, {1, 1, 3, 2, -1, -1, -1, -1, 1, 60, 4, 30, 1, 60, 60}},
    };
    for (const auto& row : table) {
        // The profiles are applied one after another on the same connection. Each row must produce
        // its own values whatever came before.
        ASSERT_TRUE(ApplyApiProfile(*conn_, row.profile)) << row.profile;
        EXPECT_EQ(num("clock_main"), row.clockMain) << row.profile;
        for (int i = 0; i < 15; ++i) EXPECT_EQ(num(keys[i]), row.ticks[i]) << row.profile << " " << keys[i];
    }
}

TEST_F(SettingsTest, StandardProfileConvertsSecondsAndSetsTheWindowsIntervals) {
    int timerCalls = 0;
    SettingsHooks hooks;
    // Counts how often the timer hook runs: once for each profile applied outside a transaction.
    hooks.applyRefreshTimers = [&] { ++timerCalls; };
    setSettingsHooks(hooks);
    // api_inplay is applied first so that the reset of inplay_exclusive_focus to 0 by api_standard
    // can be seen.
    ASSERT_TRUE(ApplyApiProfile(*conn_, "api_inplay"));
    EXPECT_EQ(num("inplay_exclusive_focus"), 1);
    ASSERT_TRUE(ApplyApiProfile(*conn_, "api_standard"));
    // The profile holds seconds, and the timeouts are stored in milliseconds, as 60000.
    EXPECT_EQ(num("request_timeout"), 60000);
    EXPECT_EQ(num("response_timeout"), 60000);
    EXPECT_EQ(num("refresh_strategies"), 2000);
    EXPECT_EQ(num("refresh_sysmonitor"), 1000);
    EXPECT_EQ(num("inplay_exclusive_focus"), 0);
    EXPECT_EQ(Global().RefreshStrategiesInterval, 2000);
    EXPECT_EQ(Global().RefreshSysMonitorInterval, 1000);
    // The standard profile also sets the program-wide intervals that the windows' timers use.
    EXPECT_EQ(Global().RefreshMainRunnersInterval, 250);
    // Two applies outside any transaction mean two calls of the hook.
    EXPECT_EQ(timerCalls, 2);
}

// Inside a caller's transaction the program-wide intervals and the timers follow the commit:
// rolled back, nothing changes anywhere.
TEST_F(SettingsTest, AppliedInsideATransactionTheIntervalsFollowOnlyItsCommit) {
    int timerCalls = 0;
    SettingsHooks hooks;
    hooks.applyRefreshTimers = [&] { ++timerCalls; };
    setSettingsHooks(hooks);
    // A committed starting point: clock_main 500 and RefreshMainRacesInterval 1000.
    ASSERT_TRUE(ApplyApiProfile(*conn_, "api_standard"));
    timerCalls = 0;
    {
        db::Transaction tx(*conn_);
        // Inside the open transaction the program-wide values and the timers do not change yet.
        ASSERT_TRUE(ApplyApiProfile(*conn_, "api_vps"));
        EXPECT_EQ(timerCalls, 0);
        EXPECT_EQ(Global().RefreshMainRacesInterval, 1000);
    }
    // Rolled back, the database is back at api_standard's clock, and `Global()` and the timers
    // never saw api_vps.
    EXPECT_EQ(num("clock_main"), 500);
    EXPECT_EQ(Global().RefreshMainRacesInterval, 1000);
    EXPECT_EQ(timerCalls, 0);
    {
        db::Transaction tx(*conn_);
        ASSERT_TRUE(ApplyApiProfile(*conn_, "api_vps"));
        tx.commit();
    }
    // Once committed, the database, `Global()` and one call of the timer hook all follow api_vps.
    EXPECT_EQ(num("clock_main"), 1000);
    EXPECT_EQ(Global().RefreshMainRacesInterval, 2000);
    EXPECT_EQ(timerCalls, 1);
}

TEST_F(SettingsTest, RateThatDoesNotDivideEvenlyIsRoundedDown) {
    // 100 requests a minute at a 500 ms clock: 1.2 ticks between requests.
    std::string profile =
        "100,1,30,5,30,5,0,1,0,1,0,1,12,99999,60,60,8,100,240,120,900,100,500,500,30,1,60,2,1,6,"
        "1000,250,250,1000,2000,1000,2000,30,5,0,1,1000,0";
    // Field 0 is 100 requests a minute and the clock is 500 ms, which gives 60000/500 = 120 ticks
    // a minute. 120/100 = 1.2 ticks between requests, written as 1. `PlanApiProfile` only plans
    // the writes without applying them.
    const auto plan = PlanApiProfile(profile);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->writes[4].key, "cycles_best5_focus_reqs");
    // writes[4] is the first of the cycle keys.
    EXPECT_EQ(plan->writes[4].value, 1);
}

// A bad profile changes nothing at all and says why in one line.
TEST_F(SettingsTest, BadProfileChangesNothing) {
    const std::string good =
        "120,1,30,5,30,5,0,1,0,1,0,1,12,99999,60,60,8,100,240,120,900,100,500,500,30,1,60,2,1,6,"
        "1000,250,250,1000,2000,1000,2000,30,5,0,1,1000,0";
    // Rebuilds the good profile with the zero-based field `field` replaced by `value`, splitting
    // on commas.
    auto withField = [&](int field, const std::string& value) {
        std::string out;
        int i = 0;
        size_t start = 0;
        for (;;) {
            const size_t comma = good.find(',', start);
            const std::string f =
                good.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            out += (i == field ? value : f);
            if (comma == std::string::npos) break;
            out += ',';
            start = comma + 1;
            ++i;
        }
        return out;
    };
    const std::string bad[] = {
        good.substr(0, good.rfind(',')),  // 42 fields
        good + ",1",                      // 44 fields
        withField(23, "0"),               // no clock
        withField(23, "100"),             // clock below 200 ms
        withField(24, "0"),               // a rate without an off value
        withField(0, "121"),              // more requests than ticks a minute
        withField(5, "x"),                // not a number
        withField(5, "1.5"),              // not a whole number
        withField(5, "-1"),               // negative
        withField(27, "10"),              // outside its editor bounds
        withField(30, "0"),               // a refresh timer at 0 would stop
    };
    for (const auto& profile : bad) {
        // Each bad profile is stored as api_custom and then applied by name.
        conn_->execute("update tbl_SysCfg set value=? where Codice='api_custom'", profile);
        SCOPED_TRACE(profile);
        // A snapshot of every key and number, used to show that a failed apply writes nothing at
        // all.
        const auto before =
            conn_->queryText("select group_concat(Codice || '=' || ValueNum) from tbl_SysCfg");
        const auto linesBefore = log();
        EXPECT_FALSE(ApplyApiProfile(*conn_, "api_custom"));
        EXPECT_EQ(conn_->queryText("select group_concat(Codice || '=' || ValueNum) from tbl_SysCfg"), before);
        const std::string added = log().substr(linesBefore.size());
        // The log shows the reason under an error naming the profile that was not applied.
        EXPECT_NE(added.find("ERROR: ApplyApiProfile: api_custom not applied"), std::string::npos) << added;
        // The only newline is the last character, so exactly one line was added.
        EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
    }
    // An empty profile name and an unknown one also give false.
    EXPECT_FALSE(ApplyApiProfile(*conn_, ""));
    EXPECT_FALSE(ApplyApiProfile(*conn_, "api_nothing"));
}

TEST_F(SettingsTest, FirstRunImportsOnlyTheManualStrategyAndEndsTheFirstRun) {
    // Only the manual strategy is imported on a first run. The other delivered file is ignored
    // even though the fixture's ini sets import_strategies=0.
    deliver("Manual - Free Hand.xml", "Manual - Free Hand", "3.0");
    deliver("Other.xml", "Other", "3.0");
    LoadGlobal(*conn_);
    // The first load reports FirstRunMarker "-1" and the next one "0". That change is what stops a
    // second import.
    EXPECT_EQ(Global().FirstRunMarker, "-1");
    EXPECT_EQ(text("session_token"), "0");
    const auto s = strategies();
    ASSERT_EQ(s.size(), 1u);
    // The manual strategy gets ID 1 and is active.
    EXPECT_EQ(s.at(1).substr(0, 21), "Manual - Free Hand|1|");
    EXPECT_NE(log().find("Manual - Free Hand[ok]"), std::string::npos);
    // A first run also applies the start_api profile from the ini and stores the host's time zone.
    EXPECT_EQ(text("active_api_config"), "api_standard");
    EXPECT_EQ(num("cycles_best5_next_reqs"), 4);
    EXPECT_EQ(text("time_zone"), HostWindowsTimeZone());
    EXPECT_NE(log().find("Local Timezone:" + HostWindowsTimeZone()), std::string::npos);
    // A clean first run logs no error at all.
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();

    // The next load is no first run: nothing is imported again.
    deliver("Third.xml", "Third", "3.0");
    LoadGlobal(*conn_);
    EXPECT_EQ(Global().FirstRunMarker, "0");
    EXPECT_EQ(strategies().size(), 1u);
}

TEST_F(SettingsTest, ImportComparesVersionsAsNumbersAndSkipsDuplicates) {
    // import_strategies=1 makes `LoadGlobal` import files beyond the manual one.
    writeIni("start_api=api_standard\nimport_strategies=1\n");
    deliver("Manual - Free Hand.xml", "Manual - Free Hand", "3.0");
    deliver("a.xml", "Newer", "10.0");
    deliver("b.xml", "Older", "2.9");
    deliver("c.xml", "Newer", "3.1");  // the same name again
    deliver("d.txt", "Minor", "3.10");
    deliver("e.xml", "", "3.0");  // no name
    LoadGlobal(*conn_);
    const auto s = strategies();
    // Three rows: "Older" at 2.9 stays out, the second "Newer" is a duplicate name, and the
    // nameless file is skipped. 10.0 comes in although as text it sorts before 2.9. A .txt file is
    // imported like the .xml ones.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s.at(1).substr(0, 20), "Manual - Free Hand|1");
    // Imported strategies other than the manual one start inactive.
    EXPECT_EQ(s.at(2).substr(0, 8), "Newer|0|");
    EXPECT_EQ(s.at(3).substr(0, 8), "Minor|0|");
}

TEST_F(SettingsTest, AStrategyThatDoesNotCompileStaysInactiveWithItsErrorAndNoStrategyIsNamed) {
    writeIni("start_api=api_standard\nimport_strategies=1\n");
    deliver("Manual - Free Hand.xml", "Manual - Free Hand", "3.0");
    folder_.write("strategies/Tarvolen Strategies/bad.xml",
                  "<strategy name=\"Bad\"\r\n guiversion=\"3.0\" total_bets=\"1\" "
                  "capital=\"usp_QueueJob('placeOrders', '1', '', '', 0)\">\r\n</strategy>\r\n");
    folder_.write("strategies/Tarvolen Strategies/picture.png",
                  std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    LoadGlobal(*conn_);
    const auto s = strategies();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at(2).substr(0, 6), "Bad|0|");
    const std::string error =
        conn_->queryText("select PlaceError from tbl_Strategies where Descr = 'Bad'").value_or("<null>");
    // The compile error is kept in PlaceError of the inactive row.
    EXPECT_NE(error.find("usp_queuejob may not be called"), std::string::npos) << error;
    // The log line ends in CRLF.
    EXPECT_NE(log().find("Importing strategies: picture.png is no strategy file: not imported\r\n"),
              std::string::npos)
        << log();
}

TEST_F(SettingsTest, ManualFileMissingGivesIdOneToTheFirstImported) {
    writeIni("start_api=api_standard\nimport_strategies=1\n");
    deliver("x.xml", "Only", "3.0");
    LoadGlobal(*conn_);
    // Without the manual file, ID 1 and the active flag go to the first strategy imported.
    EXPECT_EQ(strategies().at(1).substr(0, 7), "Only|1|");
}

TEST_F(SettingsTest, MissingCurrencyKeepsFallbacksAndTheLoadGoesOn) {
    // A currency with no minimums known keeps the built-in fallbacks, a stake of 2 and a BSP lay
    // liability of 10.
    conn_->exec("update tbl_SysCfg set value='XYZ' where Codice='user_currency'");
    conn_->exec("update tbl_SysCfg set value='GB' where Codice='search_countries'");
    // A zero and a NULL interval test both ways a refresh value can be unusable.
    conn_->exec("update tbl_SysCfg set ValueNum=0 where Codice='refresh_main_races'");
    conn_->exec("update tbl_SysCfg set ValueNum=NULL where Codice='refresh_trades'");
    LoadGlobal(*conn_);
    EXPECT_EQ(Global().MinimumStake, 2);
    EXPECT_EQ(Global().MinimumBspLayLiability, 10);
    EXPECT_EQ(Global().SearchCountries, "GB");
    EXPECT_EQ(text("session_token"), "0");
    // A refresh interval is never left at 0 (a timer at 0 is stopped).
    EXPECT_GT(Global().RefreshMainRacesInterval, 0);
    // A NULL refresh_trades becomes 1000 ms.
    EXPECT_EQ(Global().RefreshTradesInterval, 1000);
    EXPECT_EQ(log().find("ERROR: LoadGlobal"), std::string::npos) << log();
}

TEST_F(SettingsTest, InstallationSettingsAreWrittenUnchangedAtEveryLoad) {
    // session_token '0' is what a first run leaves behind, so these loads do not import again.
    conn_->exec("update tbl_SysCfg set value='0' where Codice='session_token'");
    const auto storedEndPoint = text("DefaultEndPoint");
    writeIni(
        "wav_bet=/home/o'brien/"
        "bet.wav\nProxyServer=proxy:8080\nProxyServerPassword=s'cret\ncommonappdata_path=d\n");
    LoadGlobal(*conn_);
    // Without DefaultEndPoint in the ini, the stored endpoint stays.
    EXPECT_EQ(text("DefaultEndPoint"), storedEndPoint);  // no endpoint in the file: the stored one stays
    writeIni(
        "wav_bet=/home/o'brien/"
        "bet.wav\nProxyServer=proxy:8080\nProxyServerPassword=s'cret\ncommonappdata_path=d\n"
        "DefaultEndPoint=http://127.0.0.1:9/exchange/betting/json-rpc/v1\n");
    // A pending window reset is carried out by the load and then cleared to 0.
    conn_->exec("update tbl_SysCfg set ValueNum=1 where Codice='reset_window_positions'");
    LoadGlobal(*conn_);
    // Values with quotes are stored exactly as written.
    EXPECT_EQ(text("wav_bet"), "/home/o'brien/bet.wav");
    // A key the ini does not name is written as empty.
    EXPECT_EQ(text("wav_win"), "");
    EXPECT_EQ(text("ProxyServer"), "proxy:8080");
    // The proxy password is kept in memory for the jobs, never in the settings table.
    EXPECT_EQ(text("ProxyServerPassword"), "");
    // The bridge keeps the password for the jobs, while the table gets an empty string.
    EXPECT_EQ(exchange::RegisteredProxyPassword(), "s'cret");
    EXPECT_EQ(text("commonappdata_path"), "d");
    EXPECT_EQ(text("DefaultEndPoint"), "http://127.0.0.1:9/exchange/betting/json-rpc/v1");
    EXPECT_EQ(num("reset_window_positions"), 0);
    EXPECT_NE(log().find("Resizing gui positions"), std::string::npos);
    EXPECT_EQ(log().find("Importing strategies"), std::string::npos);
    // The password never appears in the log.
    EXPECT_EQ(log().find("s'cret"), std::string::npos);
}

TEST_F(SettingsTest, MissingRowEndsTheLoadWithOneErrorLine) {
    conn_->exec("update tbl_SysCfg set value='0' where Codice='session_token'");
    // Deleting a row that the load reads turns the load into a failed one.
    conn_->exec("delete from tbl_SysCfg where Codice='search_sports'");
    // 'EUR' is only a marker. If wav_bet still holds it after the load, the write of wav_bet from
    // the ini did not run.
    conn_->exec("update tbl_SysCfg set value='EUR' where Codice='wav_bet'");
    writeIni("wav_bet=changed\n");
    LoadGlobal(*conn_);
    // The message names the missing setting after "ERROR: LoadGlobal 0".
    EXPECT_NE(log().find("ERROR: LoadGlobal 0 the setting search_sports is missing"), std::string::npos)
        << log();
    // The steps after the failing one did not run.
    EXPECT_EQ(text("wav_bet"), "EUR");
}

}  // namespace
}  // namespace tarvolen::core::startup
