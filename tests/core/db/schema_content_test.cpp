/*
 * Tests what a newly created database holds, through SchemaTest's create() and count() helpers. It
 * covers the configuration store's rows and its lookup functions in SQL and C++. It also covers
 * the reference tables and what each start configuration installs. For the domain tables it checks
 * columns, cascades, job defaults, the schema version and which index each named read uses. Query
 * plans come from EXPLAIN QUERY PLAN, where getText(3) is a step's detail text, so an index is
 * confirmed by finding its name there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/cfg.h"
#include "core/db/schema_version.h"
#include "core/startup/database_upgrade.h"
#include "schema_fixture.h"

using namespace schema_test;
using namespace tarvolen::core::db;

namespace {

// Lists each column's name and declared type in cid order. Two tables compare equal only when
// every position matches in both name and type, which is what INSERT ... SELECT * relies on, since
// it copies by position.
std::vector<std::pair<std::string, std::string>> columns(Connection& db, const std::string& table) {
    std::vector<std::pair<std::string, std::string>> out;
    auto st = db.prepare("SELECT name, type FROM pragma_table_info(?) ORDER BY cid");
    st.bind(1, table);
    while (st.step()) out.emplace_back(st.getText(0), st.getText(1));
    return out;
}

}  // namespace

using ConfigStore = SchemaTest;

// The seven categories add up to 45+39+50+12+4+4+16 = 170, the table's total, so no row falls
// outside them.
TEST_F(ConfigStore, InstalledRowsByCategory) {
    auto& db = create();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysCfg"), 170);
    const std::pair<const char*, int> categories[] = {
        {"SYSTEM", 45},        {"OPTIONS", 39},     {"APICFG", 50},     {"GUICFG", 12},
        {"BALANCE_LABELS", 4}, {"FOOTER_ICONS", 4}, {"HOTBUTTONS", 16},
    };
    for (auto [category, n] : categories) {
        EXPECT_EQ(db.queryInt("SELECT count(*) FROM tbl_SysCfg WHERE Category = ?", category), n) << category;
    }
    // The default copy: a key's value is its factory value.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysCfg WHERE Isnumeric = 0 AND [Default] IS NOT NULL "
                    "AND value IS NOT [Default]"),
              0);
    // IS NOT treats NULL as a value, so a NULL value beside a non-NULL default counts as a
    // difference, while two NULLs match. For text keys, the query above skips those with no
    // default.
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysCfg WHERE Isnumeric = 1 AND ValueNum IS NOT DefaultValueNum"), 0);
}

// A row's empty optional stands for NULL in that column. The text is compared for every text key,
// and for a numeric key only when the row gives one. The number is compared only for numeric keys.
TEST_F(ConfigStore, InstalledValues) {
    auto& db = create();
    struct Row {
        const char* key;
        const char* category;
        int isnumeric;
        std::optional<std::string> text;  // the text value of a text key
        double number;                    // ValueNum of a numeric key
        std::optional<double> ord, min, max;
    };
    const std::string standard =
        "120,1,30,5,30,5,0,1,0,1,0,1,12,99999,60,60,8,100,240,120,900,100,500,500,30,1,60,2,1,6,1000,250,250,"
        "1000,"
        "2000,1000,2000,30,5,0,1,1000,0";
    const Row rows[] = {
        {"available_stakes_offset", "SYSTEM", 1, {}, 2.2624, 5, {}, {}},
        {"client_vendor_id", "SYSTEM", 0, "", 0, {}, {}, {}},
        {"commonappdata_path", "SYSTEM", 0, "C:\\ProgramData\\tarvolen", 0, {}, {}, {}},
        {"DefaultEndPoint",
         "SYSTEM",
         0,
         "https://api.betfair.com/exchange/betting/json-rpc/v1",
         0,
         {},
         {},
         {}},
        {"exposure_limit", "SYSTEM", 1, {}, -1000, {}, {}, {}},
        {"last_backup", "SYSTEM", 0, "2001-01-01", 0, {}, -1, 23},
        {"ping", "SYSTEM", 0, "", 0, {}, 0, 0},
        {"reset_window_positions", "SYSTEM", 1, {}, 0, 6, 0, 1},
        {"service_lastrun_date", "SYSTEM", 0, "2020-06-13 15:26:16.653", 0, 18, {}, {}},
        {"session_token", "SYSTEM", 0, "-1", 0, {}, {}, {}},
        {"time_zone", "SYSTEM", 0, "W. Europe Standard Time", 0, {}, {}, {}},
        {"user_currency", "SYSTEM", 0, "EUR", 0, {}, {}, {}},
        {"user_currency_symbol", "SYSTEM", 0, "", 0, 6, {}, {}},
        {"active_api_config", "OPTIONS", 0, "api_standard", 0, {}, {}, {}},
        {"alert_db_size", "OPTIONS", 1, {}, 9000, 18, 1000, 9000000},
        {"backup_hour", "OPTIONS", 1, {}, -1, {}, -1, 23},
        {"country_distinct", "OPTIONS", 0, "''", 0, {}, {}, {}},
        {"default_bet_size", "OPTIONS", 1, {}, 2, 18, 0.2, 9000000},
        {"global_01", "OPTIONS", 1, "", 0, 0, {}, {}},
        {"global_08", "OPTIONS", 1, "", 0.5, 0, {}, {}},
        {"max_daily_loss", "OPTIONS", 1, {}, -1000, 1, -99999999, 0},
        {"max_daily_win", "OPTIONS", 1, {}, 10000, {}, 0, 99999999},
        {"max_total_liability", "OPTIONS", 1, {}, -10000, 2, -9999999, 0},
        {"max_transactions_hour", "OPTIONS", 1, {}, 4000, {}, {}, {}},
        {"servicea_refresh", "OPTIONS", 1, {}, -1, {}, {}, {}},
        {"wav_bet", "OPTIONS", 0, "0", 0, {}, {}, {}},
        {"wav_win_active", "OPTIONS", 1, {}, 0, {}, 0, 1},
        {"api_standard", "APICFG", 0, standard, 0, 1, {}, {}},
        {"api_custom",
         "APICFG",
         0,
         "60,1,60,2,20,5,0,1,0,1,0,1,4,99999,60,60,8,100,240,60,900,100,1000,1000,15,1,60,2,1,1,2000,1000,"
         "1000,1000,"
         "2000,1000,2000,30,2,0,1,1000,0",
         0,
         6,
         {},
         {}},
        {"clock_main", "APICFG", 1, {}, 500, 23, {}, {}},
        {"cycles_best5_next_reqs", "APICFG", 1, {}, 6, 2, {}, {}},
        {"cycles_full_inplay_reqs", "APICFG", 1, {}, -1, 39, {}, {}},
        {"request_timeout", "APICFG", 1, {}, 60000, 15, {}, {}},
        {"refresh_strategies", "APICFG", 1, {}, 2000, 35, {}, {}},
        {"refresh_sysmonitor", "APICFG", 1, {}, 1000, 36, {}, {}},
        {"cycles_getMarketProfitAndLoss", "APICFG", 1, {}, 0, {}, {}, {}},
        {"btn_sizes", "GUICFG", 0, "0.10;0.50;1;4;10;", 0, 0, {}, {}},
        {"search_sports", "GUICFG", 0, "nosport", 0, {}, {}, {}},
        {"search_statuses", "GUICFG", 0, "Open,Closed", 0, {}, {}, {}},
        {"runners_order", "GUICFG", 1, {}, 1, {}, {}, {}},
        {"timing_enabled", "GUICFG", 1, {}, 0, 2, {}, {}},
        {"daily_fees", "BALANCE_LABELS", 1, {}, 0, 3, {}, {}},
        {"sy_mon", "FOOTER_ICONS", 1, {}, 0, 6, {}, {}},
        {"hotbut_1", "HOTBUTTONS", 0, "Free Hand", 0, 1, 1, 15790320},
        {"hotbut_3", "HOTBUTTONS", 0, {}, 0, 3, {}, 15790320},
        {"hotbut_16", "HOTBUTTONS", 0, {}, 0, 16, {}, {}},
    };
    // One prepared statement serves every row; it is reset and rebound before each step.
    auto st = db.prepare(
        "SELECT Category, Isnumeric, value, ValueNum, Ord, [Min], [Max] FROM tbl_SysCfg WHERE Codice = ?");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        st.reset();
        st.bind(1, r.key);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.getText(0), r.category);
        EXPECT_EQ(st.getInt(1), r.isnumeric);
        // global_01 and global_08 are numeric yet list an empty text, so for them the text and
        // ValueNum are both checked.
        if (r.isnumeric == 0 || r.text) {
            EXPECT_EQ(st.getOptText(2), r.text);
        }
        if (r.isnumeric == 1) {
            EXPECT_DOUBLE_EQ(st.getDouble(3), r.number);
        }
        EXPECT_EQ(st.getOptDouble(4), r.ord);
        EXPECT_EQ(st.getOptDouble(5), r.min);
        EXPECT_EQ(st.getOptDouble(6), r.max);
    }
    // hotbut_2 to hotbut_16: no caption, no strategy, no factory text.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysCfg WHERE Category = 'HOTBUTTONS' AND Codice <> 'hotbut_1' "
                    "AND value IS NULL AND [Default] IS NULL AND [Min] IS NULL"),
              15);
}

// Each lookup exists both as an SQL function and as a C++ function, and the two must agree. The
// integer lookup cuts toward zero: 0.5 gives 0 and, after the update, -1.7 gives -1, not -2.
TEST_F(ConfigStore, LookupFunctionsInSqlAndCpp) {
    auto& db = create();
    EXPECT_EQ(db.queryInt("SELECT fun_GetCfgInt('max_daily_loss')"), -1000);
    EXPECT_EQ(fun_GetCfgInt(db, "max_daily_loss"), -1000);
    EXPECT_EQ(db.queryInt("SELECT fun_GetCfgInt('global_08')"), 0);
    EXPECT_EQ(db.queryDouble("SELECT fun_GetCfgDbl('global_08')"), 0.5);
    EXPECT_EQ(fun_GetCfgDbl(db, "global_08"), 0.5);

    db.exec("UPDATE tbl_SysCfg SET ValueNum = -1.7 WHERE Codice = 'max_daily_loss'");
    EXPECT_EQ(db.queryInt("SELECT fun_GetCfgInt('max_daily_loss')"), -1);
    EXPECT_EQ(fun_GetCfgInt(db, "max_daily_loss"), -1);

    db.exec("UPDATE tbl_SysCfg SET value = 'proxy:8080' WHERE Codice = 'ProxyServer'");
    // Key lookup ignores case and leading or trailing spaces.
    for (const char* key : {"ProxyServer", "ProxyServer ", "PROXYSERVER", " proxyserver  "}) {
        EXPECT_EQ(db.queryText("SELECT fun_GetCfgStr(?)", key), "proxy:8080") << key;
        EXPECT_EQ(fun_GetCfgStr(db, key), "proxy:8080") << key;
    }
    // An unknown key, or a NULL key, gives NULL in SQL and nullopt in C++.
    for (const char* sql : {"SELECT fun_GetCfgStr('nokey') IS NULL", "SELECT fun_GetCfgInt('nokey') IS NULL",
                            "SELECT fun_GetCfgDbl('nokey') IS NULL", "SELECT fun_GetCfgStr(NULL) IS NULL"}) {
        EXPECT_EQ(db.queryInt(sql), 1) << sql;
    }
    EXPECT_EQ(fun_GetCfgStr(db, "nokey"), std::nullopt);
    EXPECT_EQ(fun_GetCfgInt(db, "nokey"), std::nullopt);

    // At 3e10 both integer lookups throw DbError, while the double lookup returns the stored value
    // unchanged.
    db.exec("UPDATE tbl_SysCfg SET ValueNum = 3e10 WHERE Codice = 'max_daily_win'");
    EXPECT_THROW(db.queryInt("SELECT fun_GetCfgInt('max_daily_win')"), DbError);
    EXPECT_THROW(fun_GetCfgInt(db, "max_daily_win"), DbError);
    EXPECT_EQ(fun_GetCfgDbl(db, "max_daily_win"), 3e10);
}

using ReferenceData = SchemaTest;

// Each case lists the sports that get Countries and MarketTypes under that start configuration.
// Every other sport keeps Countries NULL, so the non-NULL count must equal the number of scopes;
// configuration "7" sets none.
TEST_F(ReferenceData, StartConfigurations) {
    struct Scope {
        int id;
        const char* countries;
        const char* marketTypes;
    };
    struct Case {
        const char* configuration;
        std::vector<Scope> scopes;  // every other sport has no scope
    };
    const std::string soccer =
        "13,321319,879931,23,55,59,61,228,81,83,9404054,11068551,117,129,7129730,2134,35,37,10932509,9960797,"
        "105,141,"
        "11997262,12005859,3535821,11984200,11201";
    const std::string soccerTypes = "MATCH_ODDS,BOTH_TEAMS_TO_SCORE,CORRECT_SCORE,OVER_UNDER_25,WINNER";
    const Case cases[] = {
        {"0", {{8, "IE,GB", "PLACE,WIN"}}},
        {"2",
         {{8, "AU,IE,NZ,ZA,AE,GB,US,FR,SG", "FORECAST,OTHER_PLACE,PLACE,REV_FORECAST,WIN"},
          {28, "AU,GB", "FORECAST,PLACE,WIN"}}},
        {"4",
         {{1, soccer.c_str(), soccerTypes.c_str()},
          {2,
           "9190181,12225735,12000426,12200744,11428918,9903513,9903859,11254571,12283156,12296235,12295987,"
           "12239005,"
           "12296729,12296829,12296203,12290431,12263943",
           "MATCH_ODDS,TOURNAMENT_WINNER"}}},
        {"7", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("start_configuration ") + c.configuration);
        // This db is the fixture's connection; the local db below is not yet declared in this
        // iteration. The connection is closed and the file removed so create() builds a new
        // database for each configuration.
        db.reset();
        fs::remove_all(dir / "TarvolenDB.db");
        auto& db = create(c.configuration);
        EXPECT_EQ(count("SELECT count(*) FROM tbl_EventTypes"), 30);
        EXPECT_EQ(count("SELECT count(*) FROM tbl_EventTypes WHERE Countries IS NOT NULL"),
                  static_cast<int64_t>(c.scopes.size()));
        for (const Scope& s : c.scopes) {
            auto st = db.prepare(
                "SELECT Countries, CountriesTmp, MarketTypes, MarketTypesTmp FROM tbl_EventTypes WHERE ID = "
                "?");
            st.bind(1, s.id);
            ASSERT_TRUE(st.step());
            // Each scope's Tmp columns must start as copies of Countries and MarketTypes.
            EXPECT_EQ(st.getText(0), s.countries);
            EXPECT_EQ(st.getText(1), s.countries);
            EXPECT_EQ(st.getText(2), s.marketTypes);
            EXPECT_EQ(st.getText(3), s.marketTypes);
        }
    }
}

TEST_F(ReferenceData, InstalledRows) {
    auto& db = create();
    EXPECT_EQ(db.queryText("SELECT Code || '|' || Name || '|' || HasCompetitions || '|' || DefaultMarketType "
                           "FROM tbl_EventTypes WHERE ID = 6"),
              "1477|Rugby League|1|MATCH_ODDS,WINNER");
    EXPECT_EQ(db.queryText("SELECT Name FROM tbl_EventTypes WHERE Code = '4339'"), "Greyhound Racing");

    // 250 countries; ID 250 is the "WW" International row.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Countries"), 250);
    EXPECT_EQ(db.queryText("SELECT Code || '|' || Code3 || '|' || Nome FROM tbl_Countries WHERE ID = 250"),
              "WW|International|International");
    EXPECT_EQ(db.queryText("SELECT group_concat(Code) FROM (SELECT Code FROM tbl_Countries WHERE Selected = "
                           "1 ORDER BY Code)"),
              "AE,GB,IE,US");
    const std::pair<const char*, const char*> names[] = {
        {"GB", "United Kingdom"},       {"US", "United States"},      {"IE", "Ireland"},
        {"AE", "United Arab Emirates"}, {"KR", "Korea, Republic of"}, {"KP", "Korea"},
    };
    for (auto [code, name] : names)
        EXPECT_EQ(db.queryText("SELECT Nome FROM tbl_Countries WHERE Code = ?", code), name);
    // Ids follow the two-letter codes.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Countries a JOIN tbl_Countries b ON b.ID = a.ID + 1 "
                    "WHERE b.ID < 250 AND b.Code <= a.Code"),
              0);

    EXPECT_EQ(count("SELECT count(*) FROM tbl_Currencies"), 10);
    auto st = db.prepare(
        "SELECT symbol, minimumStake, minimumBSPLayLiability, RateGBP FROM tbl_Currencies WHERE Code = "
        "'EUR'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getText(0), "€");
    EXPECT_EQ(st.getDouble(1), 2.00);
    EXPECT_EQ(st.getDouble(2), 20.00);
    EXPECT_EQ(st.getDouble(3), 1.1757);

    EXPECT_EQ(db.queryText("SELECT Name FROM tbl_Competitions WHERE ID = 474 AND ID_Betfair = '11254571'"),
              "Tennis Specials");
    EXPECT_EQ(db.queryText("SELECT Name FROM tbl_Racecourses WHERE ID = 2"), "Kempton");
    // Every type a sport or a start configuration names is installed.
    EXPECT_EQ(
        count("WITH RECURSIVE split(rest, code) AS ("
              "  SELECT DefaultMarketType || ',', NULL FROM tbl_EventTypes"
              "  UNION ALL SELECT substr(rest, instr(rest, ',') + 1), substr(rest, 1, instr(rest, ',') - 1)"
              "  FROM split WHERE rest <> '')"
              " SELECT count(*) FROM split WHERE code IS NOT NULL"
              " AND code NOT IN (SELECT Code FROM tbl_MarketTypes)"),
        0);
    EXPECT_EQ(db.queryInt("SELECT Ord FROM tbl_MarketTypes WHERE Code = 'MATCH_ODDS'"), 1);
    // A type inserted without Ord gets 0, which sorts it apart from MATCH_ODDS at 1.
    db.exec("INSERT INTO tbl_MarketTypes (Code, Name) VALUES ('NEW_TYPE', 'NEW_TYPE')");
    EXPECT_EQ(db.queryInt("SELECT Ord FROM tbl_MarketTypes WHERE Code = 'NEW_TYPE'"), 0);
}

TEST_F(ReferenceData, DistanceBands) {
    auto& db = create();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_DistIPSeconds"), 16);
    // BETWEEN includes both ends, so 200 falls in the 8-second band and 201 starts the next. 3250
    // lies in two bands and returns both, in ascending order.
    const std::pair<int, const char*> cases[] = {
        {0, "8"},     {200, "8"},    {201, "18"},       {1100, "50"},
        {1600, "75"}, {2011, "100"}, {3250, "170,200"}, {9999, "200"},
    };
    for (auto [metres, seconds] : cases) {
        EXPECT_EQ(db.queryText("SELECT group_concat(sec) FROM (SELECT sec FROM tbl_DistIPSeconds "
                               "WHERE ? BETWEEN from_m AND to_m ORDER BY sec)",
                               metres),
                  seconds)
            << metres;
    }
    // No gap from 0 to 9999 metres.
    EXPECT_EQ(count("WITH RECURSIVE m(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM m WHERE x < 9999) "
                    "SELECT count(*) FROM m WHERE NOT EXISTS (SELECT 1 FROM tbl_DistIPSeconds WHERE x "
                    "BETWEEN from_m AND to_m)"),
              0);
}

using DomainTables = SchemaTest;

// The archives must copy the live tables column for column, because booking copies rows into them
// with SELECT * by position.
TEST_F(DomainTables, ArchivesListTheSameColumnsInTheSameOrder) {
    auto& db = create();
    for (auto [live, archive] :
         {std::pair{"tbl_Trades", "tbl_Trades_old"}, std::pair{"tbl_Bets", "tbl_Bets_old"}}) {
        auto a = columns(db, live);
        EXPECT_GT(a.size(), 30u) << live;
        EXPECT_EQ(a, columns(db, archive)) << live;
    }
    EXPECT_EQ(columns(db, "tbl_Trades").size(), 35u);
    EXPECT_EQ(columns(db, "tbl_Bets").size(), 40u);  // with the mark of a bet booked without its result
}

// Seven trades are inserted, each followed by one bet. lastInsertRowId, read right after the trade
// insert, supplies that trade's ID to its bet.
TEST_F(DomainTables, TradesBetsCascadeAndIdsAreNeverReused) {
    auto& db = create();
    for (int i = 1; i <= 7; ++i) {
        db.execute("INSERT INTO tbl_Trades (ID_Race, ID_Horse, Status) VALUES (1, ?, 'O')", i);
        db.execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, OrderType, noTrig) "
            "VALUES (1, '1.23', ?, 99, ?, 'LIMIT', 1)",
            i, static_cast<int64_t>(db.lastInsertRowId()));
    }
    // Columns left unset by the insert take their defaults: strategy 1 and zeros for HedgeRequest,
    // Deleted and NumReset.
    EXPECT_EQ(db.queryText("SELECT ID_Strategy || '|' || HedgeRequest || '|' || Deleted || '|' || NumReset "
                           "FROM tbl_Trades WHERE ID = 1"),
              "1|0|0|0");
    EXPECT_TRUE(db.queryText("SELECT Datestamp FROM tbl_Trades WHERE ID = 1").has_value());

    // Deleting a trade deletes its bets.
    db.exec("DELETE FROM tbl_Trades WHERE ID = 3");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE ID_Trade = 3"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets"), 6);

    // Booking: archive by position, then delete the live rows.
    db.exec(
        "INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID = 7;"
        "INSERT INTO tbl_Bets_old SELECT * FROM tbl_Bets WHERE ID_Trade = 7;"
        "DELETE FROM tbl_Trades WHERE ID = 7;");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE ID_Trade = 7"), 0);
    // This count reads the first value of the query, here the archived trade's ID, 7; the next
    // line reads the archived bet's ID_Trade the same way.
    EXPECT_EQ(count("SELECT ID FROM tbl_Trades_old"), 7);
    EXPECT_EQ(count("SELECT ID_Trade FROM tbl_Bets_old"), 7);
    db.exec("INSERT INTO tbl_Trades (ID_Race, ID_Horse) VALUES (1, 1)");
    // Trade 7 was the highest ID and was deleted, yet the new trade gets a higher ID, so an ID is
    // never handed out twice.
    EXPECT_GT(db.lastInsertRowId(), 7);
    // Live trades 1, 2, 4, 5 and 6 plus the new one make 6; with the archived trade 7 the union
    // holds 7 rows, so no ID appears in both tables.
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT * FROM tbl_Trades UNION ALL SELECT * FROM tbl_Trades_old)"),
              7);
}

TEST_F(DomainTables, JobTablesAndSchemaVersion) {
    auto& db = create();
    // 32 conversation rows, all without a handle and with no errors, and 31 as the largest ID.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysConversations WHERE Handle IS NULL AND ErrorsCt = 0"), 32);
    EXPECT_EQ(count("SELECT max(ID) FROM tbl_SysConversations"), 31);
    // A job inserted with only process and parameters gets these defaults: not completed, 0
    // attempts, MaxAttempts 1, priority 0, queue 0, visible, and DateStart equal to Datestamp.
    db.exec("INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('ping', 'InHorseWeTrust')");
    EXPECT_EQ(
        db.queryText("SELECT completed || '|' || attempts || '|' || MaxAttempts || '|' || priority || '|' || "
                     "queue || '|' || visible || '|' || (Datestamp = DateStart) FROM tbl_SysRetrieve2"),
        "0|0|1|0|0|1|1");
    EXPECT_EQ(count("SELECT count(*) FROM pragma_index_info('IX_tbl_SysRetrieve2_process_Datestamp')"), 2);
    // The one index on process serves look-ups by process alone too (no second full index to write per
    // insert); beside it only the open jobs are indexed, for the counts of open look-ups, and the
    // placements and moves, for the hour's count of those queued since record cleaning's.
    EXPECT_EQ(
        count("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'tbl_SysRetrieve2' AND type = 'index'"),
        3);
    // A look-up by process alone uses the two-column process index.
    auto& plan = db.cached("EXPLAIN QUERY PLAN SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'ping'");
    ASSERT_TRUE(plan.step());
    EXPECT_NE(plan.getText(3).find("IX_tbl_SysRetrieve2_process_Datestamp"), std::string::npos)
        << plan.getText(3);
    plan.reset();
    auto& open = db.cached(
        "EXPLAIN QUERY PLAN SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'ping' AND "
        "ifnull(completed, 0) = 0");
    ASSERT_TRUE(open.step());
    EXPECT_NE(open.getText(3).find("IX_tbl_SysRetrieve2_Open"), std::string::npos) << open.getText(3);
    open.reset();
    // The hour's count after record cleaning's mark reads the placements and moves alone, from
    // their index; a look-up by process never takes that index.
    auto& transactions = db.cached(
        "EXPLAIN QUERY PLAN SELECT count(*) FROM tbl_SysRetrieve2 WHERE ID > 1 AND +process IN "
        "('placeOrders', "
        "'replaceOrders') AND ifnull(result_txt, '') <> 'SKIP'");
    ASSERT_TRUE(transactions.step());
    EXPECT_NE(transactions.getText(3).find("COVERING INDEX IX_tbl_SysRetrieve2_Transactions"),
              std::string::npos)
        << transactions.getText(3);
    transactions.reset();
    EXPECT_EQ(StoredSchemaVersion(db), tarvolen::core::startup::ProgramSchemaVersion());
    // Local-time stamps in the system's text form.
    auto stamp = db.queryText("SELECT Datestamp FROM tbl_SysRetrieve2").value_or("");
    // 23 characters is the length of "YYYY-MM-DD HH:MM:SS.mmm". The stamp must also lie within 60
    // seconds of the local time now.
    EXPECT_EQ(stamp.size(), 23u) << stamp;
    EXPECT_EQ(db.queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE "
                          "abs(julianday(Datestamp) - julianday('now', 'localtime')) * 86400 < 60"),
              1);
}

// A strategy's trades are counted at every runner of every market the engine evaluates: each count
// reads the strategy's own trades, never the day's closed trades of its unbooked markets nor the
// market's other trades, and still counts a trade whose Deleted was never set.
TEST_F(DomainTables, AStrategysTradeCountsReadItsOwnTrades) {
    // Each variable's SQL text is read from tbl_SysVariables.Funct and planned. The plan's steps
    // are joined, and the named covering index, with its key terms, must appear among them.
    auto& db = create();
    const std::pair<const char*, const char*> reads[] = {
        {"active_markets", "COVERING INDEX IX_tbl_Trades_Live (ID_Strategy=?)"},
        {"count_of_market_trades",
         "COVERING INDEX IX_tbl_Trades_Race_Strategy (ID_Race=? AND ID_Strategy=?)"},
        {"count_of_selections",
         "COVERING INDEX IX_tbl_Trades_Race_Strategy (ID_Race=? AND ID_Strategy=? AND Status=?)"},
        {"count_of_selection_trades",
         "COVERING INDEX IX_tbl_Trades_Race_Strategy (ID_Race=? AND ID_Strategy=?)"},
        {"count_of_selection_open_trades",
         "COVERING INDEX IX_tbl_Trades_Race_Strategy (ID_Race=? AND ID_Strategy=? AND Status=? AND "
         "ID_Horse=?)"}};
    for (const auto& [variable, read] : reads) {
        auto plan = db.prepare(
            "EXPLAIN QUERY PLAN " +
            db.queryText("SELECT Funct FROM tbl_SysVariables WHERE Name = ?", variable).value_or(""));
        std::string steps;
        while (plan.step()) steps += plan.getText(3) + "\n";
        EXPECT_NE(steps.find(read), std::string::npos) << variable << ":\n" << steps;
    }

    // Strategy 1: live in markets 1 (twice) and 2; closed, settled or deleted in 3 and 4.
    const std::optional<int> unset;
    // An empty optional binds NULL, so the first trade's Deleted is never set. Strategy 2's trade
    // in market 5 must not be counted for strategy 1.
    for (const auto& [race, status, deleted] : {std::tuple{1, "O", unset},
                                                {1, "F", std::optional(0)},
                                                {2, "O", std::optional(0)},
                                                {3, "C", std::optional(0)},
                                                {3, "S", std::optional(0)},
                                                {4, "O", std::optional(1)}})
        db.execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, Deleted) VALUES (?, 1, 1, ?, ?)",
            race, status, deleted);
    db.exec("INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status) VALUES (5, 1, 2, 'O')");
    auto markets = db.prepare(
        db.queryText("SELECT Funct FROM tbl_SysVariables WHERE Name = 'active_markets'").value_or(""));
    // bind by parameter name returns the statement, so binds chain. The evaluated market is 9,
    // where no trade exists.
    markets.bind("@id_strategy", int64_t{1}).bind("@id_race", int64_t{9});
    ASSERT_TRUE(markets.step());
    // Market 1 counts once despite two trades, one of them with Deleted unset. Markets 3 (closed
    // and settled) and 4 (deleted) are left out. Market 9 is counted as the market evaluated,
    // giving 3.
    EXPECT_EQ(markets.getInt64(0), 3);  // 1, 2 and the market evaluated
}

// The engine reads a market's bets that are not deleted at every market it evaluates: past the
// market's cancelled bets, in bet order, and still a bet whose Deleted was never set.
TEST_F(DomainTables, AMarketsUndeletedBetsAreReadWithoutItsCancelledOnes) {
    auto& db = create();
    const std::string bets =
        "SELECT ID FROM tbl_Bets WHERE ID_Race = ? AND ifnull(Deleted, 0) = 0 ORDER BY ID";
    auto plan = db.prepare("EXPLAIN QUERY PLAN " + bets);
    std::string steps;
    while (plan.step()) steps += plan.getText(3) + "\n";
    // The index must match on the race and on the Deleted expression. No ORDER BY step may appear
    // in the plan, so the rows come out in ID order straight from the index.
    EXPECT_NE(steps.find("IX_tbl_Bets_Race_Undeleted (ID_Race=? AND <expr>=?)"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("ORDER BY"), std::string::npos) << steps;

    // The four bets get IDs 1 to 4 with Deleted NULL, 1, 0 and 1, so only bets 1 and 3 count as
    // undeleted.
    for (const auto& deleted : {std::optional<int>(), std::optional(1), std::optional(0), std::optional(1)})
        db.execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, noTrig, Status, "
            "Deleted) VALUES (1, '1.23', 1, 99, 'LIMIT', 1, 'U', ?)",
            deleted);
    auto read = db.prepare(bets);
    read.bind(1, int64_t{1});
    std::vector<int64_t> ids;
    while (read.step()) ids.push_back(read.getInt64(0));
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
}
