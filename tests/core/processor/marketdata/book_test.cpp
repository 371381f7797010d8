// The market book parser.

#include <functional>

#include "market_fixture.h"

namespace marketdata_test {
namespace {

// Fixture with one stored race, market "1.10", and two runners whose selection ids 101 and 102
// correspond to the row ids h1 and h2. Each test feeds listMarketBook answers through book() and
// reads the rows back with runner() and market().
class Book : public MarketDataTest {
  protected:
    // The base SetUp runs first so the connection and the config table exist before setCfg and
    // addRace write to them. The race starts at 15:00, and the timestamps the tests expect show
    // the fixture clock one hour earlier, at 14:00.
    void SetUp() override {
        MarketDataTest::SetUp();
        setCfg("available_stakes_offset", 2.2284);
        race = addRace("1.10", "Horse Racing", "2026-12-12 15:00:00.000");
        h1 = addRunner(race, "101", "One");
        h2 = addRunner(race, "102", "Two");
    }
    // Wraps the answers with bookAnswer and runs them as job 1. The ids text becomes the job's
    // first parameter, the list of markets asked for. The process name picks the parse mode, as
    // the full-ladder test shows with listMarketBookFull.
    ParseOutcome book(const std::vector<MarketBookAnswer>& markets, const std::string& ids = "\"1.10\"",
                      const std::string& process = "listMarketBook") {
        return sp_parse_listMarketBook(conn(), MarketDataJob{1, process, ids, "", ""}, bookAnswer(markets),
                                       ctx());
    }
    // The columns text is spliced into the SELECT, so callers pass a SQLite expression. Because ||
    // with a NULL operand yields NULL, columns that may be empty are wrapped in IFNULL.
    std::string runner(int64_t horse, const std::string& columns) {
        return text("SELECT " + columns + " FROM tbl_Races_Horses WHERE ID_Horse = " + std::to_string(horse));
    }
    // Same as runner(), but reads the fixture's race row in tbl_Races.
    std::string market(const std::string& columns) {
        return text("SELECT " + columns + " FROM tbl_Races WHERE ID = " + std::to_string(race));
    }

    // Builds an answer for market "1.10" with numberOfActiveRunners fixed at 2, whatever the
    // runner count. The status is left at its default, which the first test reads back as OPEN.
    static MarketBookAnswer open(std::vector<RunnerBook> runners) {
        MarketBookAnswer m;
        m.marketId = "1.10";
        m.numberOfActiveRunners = 2;
        m.runners = std::move(runners);
        return m;
    }

    // Row ids filled in by SetUp; they are 0 until then.
    int64_t race = 0, h1 = 0, h2 = 0;
};

// Back levels rank from the highest price. Once 1.95 is dropped, 2.0, 1.98 and 1.9 become B1 to
// B3, so B4 is NULL. Lay levels rank from the lowest, leaving L3 NULL. Volumes are stored without
// their fraction: 523.7 reads 523 and 9876.4 reads 9876. The lay overround is 1/2.02 + 1/4.2,
// about 73.31 %.
TEST_F(Book, BestLevelsVolumesStatesAndOverround) {
    RunnerBook one{101};
    one.lastPriceTraded = 2.0;
    one.totalMatched = 523.7;
    one.back = {{1.98, 10}, {2.0, 50.5}, {1.95, 1.50}, {1.9, 3}};  // 1.50 is below the limit
    one.lay = {{2.02, 30}, {2.04, 7}};
    // The traded price 1.99 is offered on neither side, so its ladder row reads NULL in both offer
    // columns. Offered prices read 0.0 on the side that does not list them.
    one.traded = {{2.0, 400}, {1.99, 123.7}};
    RunnerBook two{102};
    two.lastPriceTraded = 4.1;
    two.back = {{4.0, 20}};
    two.lay = {{4.2, 8}};
    auto m = open({one, two});
    m.totalMatched = 9876.4;
    ASSERT_TRUE(book({m}).ok);

    EXPECT_EQ(
        runner(
            h1,
            "B1_Price || '/' || B1_Amount || ' ' || B2_Price || '/' || B2_Amount || ' ' || B3_Price || '/' "
            "|| "
            "B3_Amount || ' ' || IFNULL(B4_Price, 'NULL') || ' ' || L1_Price || '/' || L1_Amount || ' ' || "
            "L2_Price || ' ' || IFNULL(L3_Price, 'NULL')"),
        "2.0/50.5 1.98/10.0 1.9/3.0 NULL 2.02/30.0 2.04 NULL");
    // With no adjustment factor given, Reduction_Factor reads 10.0. Min_PriceW and Max_PriceW both
    // start at the last traded price, 2.0. The in-play minimum stays NULL because the answer is
    // not in play.
    EXPECT_EQ(
        runner(h1,
               "QuotaBF || '|' || Status || '|' || Total_Amount_Matched || '|' || Reduction_Factor || '|' || "
               "Min_PriceW || '|' || Max_PriceW || '|' || IFNULL(Min_PriceW_IP, 'NULL')"),
        "2.0|ACTIVE|523|10.0|2.0|2.0|NULL");
    // Partenti takes the answer's numberOfActiveRunners (2). Overround_Back_PRE is still NULL
    // after this first answer.
    EXPECT_EQ(
        market("MarketStatus || '|' || RaceStatus || '|' || in_play || '|' || LastPriceDownload || '|' || "
               "LastMatchTime || '|' || last_active_datestamp || '|' || TAM || '|' || Partenti || '|' || "
               "numberOfWinners || '|' || CalcReturn || '|' || Overround_Back_W || '|' || Overround_Lay_W || "
               "'|' || "
               "IFNULL(Overround_Back_PRE, 'NULL')"),
        "OPEN|1|0|2026-12-12 14:00:00.000|2026-12-12 13:59:58.123|2026-12-12 "
        "14:00:00.000|9876|2|1|1|75.0|73.31|NULL");
    // 1 / 2.0 + 1 / 4.0 = 75 %; the next answer keeps the last one as the pre-play figure.
    EXPECT_DOUBLE_EQ(fun_BFRollover(conn(), race, "B"), 75.0);
    // The same answer again; only on this second parse does the pre-play back overround get a
    // value.
    ASSERT_TRUE(book({m}).ok);
    EXPECT_EQ(market("Overround_Back_PRE"), "75.0");
    // The ladder: offers and traded volumes, nothing below the limit.
    EXPECT_EQ(
        text("SELECT group_concat(Price || ':' || IFNULL(Back_Amount_Available, 'N') || ':' || "
             "IFNULL(Lay_Amount_Available, 'N') || ':' || IFNULL(Total_Amount_Matched, 'N'), ' ') FROM "
             "(SELECT * FROM tbl_BFPrices WHERE ID_Horse = " +
             std::to_string(h1) + " ORDER BY Price)"),
        "1.9:3.0:0.0:N 1.98:10.0:0.0:N 1.99:N:N:123.7 2.0:50.5:0.0:400.0 2.02:0.0:30.0:N 2.04:0.0:7.0:N");
}

// Every change mutates the same runner, so the changes pile up. Each expected string keeps the
// earlier changes and differs from the previous one in one column, showing that a single changed
// value is enough for the row to be rewritten.
TEST_F(Book, EveryChangedValueOfARunnerIsWritten) {
    RunnerBook one{101};
    one.lastPriceTraded = 3.0;
    one.totalMatched = 100;
    one.back = {{3.0, 10}, {2.9, 10}, {2.8, 10}, {2.7, 10}, {2.6, 10}};
    one.lay = {{3.1, 10}, {3.2, 10}, {3.3, 10}, {3.4, 10}, {3.5, 10}};
    const std::string columns =
        "L5_Amount || '|' || IFNULL(B5_Price, 'NULL') || '|' || Total_Amount_Matched || '|' || "
        "Reduction_Factor || '|' || QuotaBF || '|' || "
        "Max_PriceW";
    ASSERT_TRUE(book({open({one})}).ok);
    EXPECT_EQ(runner(h1, columns), "10.0|2.6|100|10.0|3.0|3.0");
    // One step of the table: a label for failure output, the change applied to the runner, and the
    // expected columns afterwards.
    struct Change {
        const char* what;
        std::function<void(RunnerBook&)> apply;
        const char* expected;
    } changes[] = {
        {"fifth lay amount", [](RunnerBook& r) { r.lay[4].size = 11; }, "11.0|2.6|100|10.0|3.0|3.0"},
        {"fifth back level gone", [](RunnerBook& r) { r.back.pop_back(); }, "11.0|NULL|100|10.0|3.0|3.0"},
        {"volume", [](RunnerBook& r) { r.totalMatched = 250; }, "11.0|NULL|250|10.0|3.0|3.0"},
        {"reduction factor", [](RunnerBook& r) { r.adjustmentFactor = 12.5; }, "11.0|NULL|250|12.5|3.0|3.0"},
        {"last price", [](RunnerBook& r) { r.lastPriceTraded = 3.5; }, "11.0|NULL|250|12.5|3.5|3.5"},
    };
    // The order matters because the changes accumulate on one. ASSERT stops at the first failed
    // parse, and c.what names the failing step.
    for (const auto& c : changes) {
        c.apply(one);
        ASSERT_TRUE(book({open({one})}).ok);
        EXPECT_EQ(runner(h1, columns), c.expected) << c.what;
    }
}

// On the first in-play answer the market row, the bet flags, the trade note and the sound request
// are all raised once. A later answer without inplay does not turn the market back.
TEST_F(Book, TurningInPlayRaisesFlagsOnceAndStaysInPlay) {
    // Turns on the PlayWav requests that this test counts in tbl_SysRetrieve2.
    setCfg("wav_inplay_active", 1);
    const int64_t trade = addTrade(race, h1);
    const int64_t bet = addBet(race, h1, trade);
    // The trailing 1 makes a deleted bet, which the in-play switch must leave with
    // MarketStatusChange 0.
    const int64_t deletedBet = addBet(race, h1, trade, 1);
    RunnerBook one{101};
    one.lastPriceTraded = 3.0;
    RunnerBook two{102};
    // A pre-play answer, so no sound request is queued yet.
    ASSERT_TRUE(book({open({one, two})}).ok);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'PlayWav'"), 0);

    // inplay copies the runners as they stand here, so the later price change to one is repeated
    // on the copy's first runner.
    auto inplay = open({one, two});
    inplay.inplay = true;
    one.lastPriceTraded = 2.5;
    inplay.runners[0].lastPriceTraded = 2.5;
    // The minute advanced here is what in_play_datestamp records (14:01), while StartDateStamp
    // keeps the scheduled 15:00.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(book({inplay}).ok);
    EXPECT_EQ(market("RaceStatus || '|' || in_play || '|' || in_play_datestamp || '|' || StartDateStamp"),
              "3|1|2026-12-12 14:01:00.000|2026-12-12 15:00:00.000");
    EXPECT_EQ(
        text("SELECT FirstTimeInPlay || MarketStatusChange FROM tbl_Bets WHERE ID = " + std::to_string(bet)),
        "11");
    EXPECT_EQ(text("SELECT MarketStatusChange FROM tbl_Bets WHERE ID = " + std::to_string(deletedBet)), "0");
    const std::string note = text("SELECT note FROM tbl_Trades WHERE ID = " + std::to_string(trade));
    EXPECT_NE(note.find(" listMarketBook MARKET_STATUS=OPEN INPLAY=1\r"), std::string::npos) << note;
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'PlayWav' AND parameters = 'inplay'"),
        1);
    // update_lp_inplay is 0: the last traded price stops at the off.
    EXPECT_EQ(runner(h1, "QuotaBF || '|' || IFNULL(Min_PriceW_IP, 'NULL') || '|' || in_play_datestamp"),
              "3.0|2.5|2026-12-12 14:01:00.000");

    // A later answer not in play leaves the market in play and raises nothing again.
    clock.advance(std::chrono::minutes(1));
    // This answer carries one at 2.5 and no inplay flag; in_play and its datestamp keep the values
    // from the first switch.
    ASSERT_TRUE(book({open({one, two})}).ok);
    EXPECT_EQ(market("in_play || '|' || in_play_datestamp"), "1|2026-12-12 14:01:00.000");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'PlayWav'"), 1);

    // With update_lp_inplay on, the in-play answer's price of 1.8 reaches QuotaBF.
    setCfg("update_lp_inplay", 1);
    inplay.runners[0].lastPriceTraded = 1.8;
    ASSERT_TRUE(book({inplay}).ok);
    EXPECT_EQ(runner(h1, "QuotaBF"), "1.8");
}

// A suspended answer whose runner has no offers leaves B1 and L1 as they were. It sets RaceStatus
// 2 and keeps the scheduled start.
TEST_F(Book, SuspendedMarketKeepsItsBestLevels) {
    RunnerBook one{101};
    one.back = {{3.0, 10}};
    one.lay = {{3.1, 10}};
    ASSERT_TRUE(book({open({one})}).ok);
    auto suspended = open({RunnerBook{101}});
    suspended.status = "SUSPENDED";
    ASSERT_TRUE(book({suspended}).ok);
    EXPECT_EQ(runner(h1, "B1_Price || '|' || L1_Price"), "3.0|3.1");
    EXPECT_EQ(market("MarketStatus || '|' || RaceStatus || '|' || StartDateStamp"),
              "SUSPENDED|2|2026-12-12 15:00:00.000");
    // A runner missing from an answer is REMOVED only through its own status; one without status reads
    // REMOVED.
    EXPECT_EQ(runner(h2, "Status"), "ACTIVE");
}

// When runner 101 is withdrawn, its offers and ladder rows are cleared and its strategy row is
// marked retired. Its bet and trade are deleted and set to status C. The other runner's bet is
// sent for a throttle-free recheck, and repeating the answer changes nothing.
TEST_F(Book, WithdrawnRunnerLosesItsBetsOnce) {
    const int64_t t1 = addTrade(race, h1), t2 = addTrade(race, h2);
    const int64_t b1 = addBet(race, h1, t1), b2 = addBet(race, h2, t2);
    // Gives h1 a strategy row so its Retired column can be checked; count() reads that single
    // value, 1.
    conn().exec("INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (" +
                std::to_string(race) + ", " + std::to_string(h1) + ", 0)");
    RunnerBook one{101};
    one.back = {{5.0, 10}};
    one.lay = {{5.5, 10}};
    ASSERT_TRUE(book({open({one, RunnerBook{102}})}).ok);
    RunnerBook removed{101};
    removed.status = "REMOVED";
    ASSERT_TRUE(book({open({removed, RunnerBook{102}})}).ok);
    EXPECT_EQ(runner(h1, "Status || '|' || IFNULL(B1_Price, 'NULL') || '|' || IFNULL(L1_Price, 'NULL')"),
              "REMOVED|NULL|NULL");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_BFPrices WHERE ID_Horse = " + std::to_string(h1)), 0);
    EXPECT_EQ(count("SELECT Retired FROM tbl_Races_Horses_Strategies"), 1);
    EXPECT_EQ(text("SELECT Deleted || Status FROM tbl_Bets WHERE ID = " + std::to_string(b1)), "1C");
    EXPECT_EQ(text("SELECT Deleted || Status FROM tbl_Trades WHERE ID = " + std::to_string(t1)), "1C");
    EXPECT_NE(text("SELECT Note FROM tbl_Bets WHERE ID = " + std::to_string(b1))
                  .find(" * sp_parse_listMarketBook Deleted due horse retired:One\r"),
              std::string::npos);
    // b2 belongs to runner 102, which stays in the race, so it is flagged SkipThrottle and
    // ReCheckRequired rather than deleted.
    EXPECT_EQ(text("SELECT SkipThrottle || ReCheckRequired FROM tbl_Bets WHERE ID = " + std::to_string(b2)),
              "11");
    EXPECT_NE(text("SELECT note FROM tbl_Trades WHERE ID = " + std::to_string(t2))
                  .find(" * sp_parse_listMarketBook Skip throttle due horse retired:One\r"),
              std::string::npos);

    // Notes are taken before a second REMOVED answer; unchanged notes show the withdrawal is
    // handled only once.
    const std::string notes = text("SELECT group_concat(Note, '#') FROM tbl_Bets");
    ASSERT_TRUE(book({open({removed, RunnerBook{102}})}).ok);
    EXPECT_EQ(text("SELECT group_concat(Note, '#') FROM tbl_Bets"), notes);
}

// Only the racing market that started four and a half hours before the clock is closed (CLOSED,
// RaceStatus 6). The racing one started half an hour before and the soccer one are each queued
// alone as listMarketBook, with priority 0.
TEST_F(Book, MissingMarketsClosedWhenOldElseAskedForAlone) {
    clock.setUtc("2026-12-12 15:00:00");
    const int64_t old = addRace("1.20", "Horse Racing", "2026-12-12 10:30:00.000");
    const int64_t recent = addRace("1.21", "Horse Racing", "2026-12-12 14:30:00.000");
    const int64_t soccer = addRace("1.22", "Soccer", "2026-12-12 10:30:00.000");
    // The answer lists only "1.10", so the three other ids are the missing markets.
    ASSERT_TRUE(book({open({RunnerBook{101}})}, "\"1.10\",\"1.20\",\"1.21\",\"1.22\"").ok);
    EXPECT_EQ(text("SELECT MarketStatus || RaceStatus FROM tbl_Races WHERE ID = " + std::to_string(old)),
              "CLOSED6");
    EXPECT_EQ(text("SELECT MarketStatus || RaceStatus FROM tbl_Races WHERE ID = " + std::to_string(recent)),
              "OPEN1");
    EXPECT_EQ(text("SELECT group_concat(parameters || ':' || note || ':' || priority, ' ') FROM (SELECT * "
                   "FROM tbl_SysRetrieve2 "
                   "WHERE process = 'listMarketBook' ORDER BY ID)"),
              "\"1.21\":expected closed market:0 \"1.22\":expected closed market:0");
    // The soccer market is not closed, but its LastPriceDownload is set to the clock time.
    EXPECT_EQ(text("SELECT LastPriceDownload FROM tbl_Races WHERE ID = " + std::to_string(soccer)),
              "2026-12-12 15:00:00.000");
    (void)soccer;
    // Within 120 seconds the single request is not repeated; after it, it is.
    clock.advance(std::chrono::seconds(60));
    // 60 seconds after the first request is within the 120-second window. "1.21" is still missing,
    // but no second row is queued.
    ASSERT_TRUE(book({open({RunnerBook{101}})}, "\"1.10\",\"1.21\"").ok);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listMarketBook'"), 2);
    clock.advance(std::chrono::seconds(90));
    // Now 150 seconds after the first request, so "1.21" is queued a second time.
    ASSERT_TRUE(book({open({RunnerBook{101}})}, "\"1.10\",\"1.21\"").ok);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listMarketBook' AND parameters = "
                    "'\"1.21\"'"),
              2);
}

// A snapshot column is written by the first answer past its moment and is not overwritten
// afterwards. The minimum and maximum keep following every answer.
TEST_F(Book, SnapshotsWrittenOnceWhenTheirMomentComes) {
    RunnerBook one{101}, two{102};
    one.lastPriceTraded = 5.0;
    two.lastPriceTraded = 3.0;
    clock.setUtc("2026-12-12 13:30:00");  // 90 minutes before the start
    ASSERT_TRUE(book({open({one, two})}).ok);
    // At 90 minutes before the start, the 180- and 120-minute snapshots are both due and take 5.0.
    // Runner one ranks 2 at 120 because 5.0 is longer than two's 3.0. The 60-minute snapshot is
    // not yet due.
    EXPECT_EQ(
        runner(h1,
               "QuotaBF180 || '|' || QuotaBF120 || '|' || PositionBF120 || '|' || IFNULL(QuotaBF60, 'NULL')"),
        "5.0|5.0|2.0|NULL");
    clock.setUtc("2026-12-12 14:00:30");  // 60 minute boundaries away
    one.lastPriceTraded = 2.5;
    ASSERT_TRUE(book({open({one, two})}).ok);
    // Past the 60-minute moment, QuotaBF60 takes 2.5 and the rank turns to 1, as 2.5 is now
    // shorter than 3.0. QuotaBF120 keeps 5.0.
    EXPECT_EQ(
        runner(h1,
               "QuotaBF60 || '|' || PositionBF60 || '|' || QuotaBF120 || '|' || IFNULL(QuotaBF30, 'NULL')"),
        "2.5|1.0|5.0|NULL");
    one.lastPriceTraded = 9.0;
    clock.setUtc("2026-12-12 14:10:00");
    ASSERT_TRUE(book({open({one, two})}).ok);
    // At 9.0, QuotaBF60 keeps its 2.5. The running extremes cover 5.0, 2.5 and 9.0, giving 2.5 and
    // 9.0.
    EXPECT_EQ(runner(h1, "QuotaBF60 || '|' || Min_PriceW || '|' || Max_PriceW"), "2.5|2.5|9.0");
}

// A full-ladder answer zeroes the offers of every stored price it no longer lists, but keeps
// traded volumes. A best-offers answer clears only unlisted prices between its best back and best
// lay.
TEST_F(Book, FullLadderZeroesWhatItNoLongerLists) {
    RunnerBook one{101};
    one.back = {{3.5, 40}, {3.4, 12}};
    one.lay = {{3.7, 15}};
    one.traded = {{3.5, 900}};
    ASSERT_TRUE(book({open({one})}, "\"1.10\"", "listMarketBookFull").ok);
    auto ladder = [&] {
        return text(
            "SELECT group_concat(Price || ':' || IFNULL(Back_Amount_Available, 'N') || ':' || "
            "IFNULL(Lay_Amount_Available, 'N') || ':' || IFNULL(Total_Amount_Matched, 'N'), ' ') FROM "
            "(SELECT * FROM tbl_BFPrices WHERE ID_Horse = " +
            std::to_string(h1) + " ORDER BY Price)");
    };
    EXPECT_EQ(ladder(), "3.4:12.0:0.0:N 3.5:40.0:0.0:900.0 3.7:0.0:15.0:N");
    // Offers moved: 3.4 no longer listed, a price inside the new spread is cleared.
    one.back = {{3.3, 5}};
    one.lay = {{3.6, 9}};
    one.traded = {};
    ASSERT_TRUE(book({open({one})}, "\"1.10\"", "listMarketBookFull").ok);
    // 3.4 and 3.7 are zeroed because they are unlisted. 3.5 loses its offer but keeps 900.0, since
    // an empty traded list does not clear volumes.
    EXPECT_EQ(ladder(), "3.3:5.0:0.0:N 3.4:0.0:0.0:N 3.5:0.0:0.0:900.0 3.6:0.0:9.0:N 3.7:0.0:0.0:N");
    // A best-offers answer leaves unlisted prices outside the spread as they were.
    one.back = {{3.0, 6}};
    one.lay = {{3.6, 9}};
    // Gives the 3.7 row a lay amount outside the coming spread of 3.0 to 3.6, to show the
    // best-offers answer leaves it alone.
    conn().exec("UPDATE tbl_BFPrices SET Lay_Amount_Available = 4 WHERE Price = 3.7");
    ASSERT_TRUE(book({open({one})}).ok);
    // 3.3, listed before at 5.0, now lies unlisted between 3.0 and 3.6 and reads 0.0. 3.7 keeps
    // the 4.0 set by hand.
    EXPECT_EQ(ladder(),
              "3.0:6.0:0.0:N 3.3:0.0:0.0:N 3.4:0.0:0.0:N 3.5:0.0:0.0:900.0 3.6:0.0:9.0:N 3.7:0.0:4.0:N");
}

// The number_index of 7 on h2 is what WinnerNumber reads after the closing answer.
TEST_F(Book, WinnerOfAParentMarketAndTradesRanges) {
    conn().exec("UPDATE tbl_Races_Horses SET number_index = 7 WHERE ID_Horse = " + std::to_string(h2));
    const int64_t trade = addTrade(race, h2);
    RunnerBook two{102};
    two.lastPriceTraded = 4.0;
    two.back = {{4.0, 10}};
    ASSERT_TRUE(book({open({two})}).ok);
    two.lastPriceTraded = 6.0;
    ASSERT_TRUE(book({open({two})}).ok);
    // The trade on h2 takes the last price as SP and the lowest and highest prices seen, 4.0 and
    // 6.0, across the two answers.
    EXPECT_EQ(text("SELECT SP || '|' || MinPrice || '|' || MaxPrice FROM tbl_Trades WHERE ID = " +
                   std::to_string(trade)),
              "6.0|4.0|6.0");
    auto closed = open({RunnerBook{101}, RunnerBook{102}});
    closed.status = "CLOSED";
    closed.runners[0].status = "LOSER";
    closed.runners[1].status = "WINNER";
    ASSERT_TRUE(book({closed}).ok);
    // The winner's name, its last traded price of 6.0 and its number come from runner 102. The
    // closed market gets RaceStatus 6.
    EXPECT_EQ(market("WinnerName || '|' || WinnerPrice || '|' || WinnerNumber || '|' || RaceStatus"),
              "Two|6.0|7|6");
}

// Four bad answers must each fail with an error starting "ERROR" and leave the database digest
// unchanged: one cut 20 bytes short, one cut to one byte, one with broken JSON and one made of
// non-JSON bytes.
TEST_F(Book, MalformedTruncatedOrUnknownAnswersWriteNothing) {
    RunnerBook one{101};
    one.back = {{3.0, 10}};
    const std::string good = bookAnswer({open({one})});
    const auto before = digest();
    for (const std::string& bad : {good.substr(0, good.size() - 20), good.substr(0, 1),
                                   std::string("{\"result\":[{]}"), std::string("\xff\xfe")}) {
        // Called directly because the bad text is passed raw instead of through bookAnswer.
        const auto outcome = sp_parse_listMarketBook(
            conn(), MarketDataJob{1, "listMarketBook", "\"1.10\"", "", ""}, bad, ctx());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error.rfind("ERROR", 0), 0u) << outcome.error;
    }
    // An error answer without a result is a failure too, not an empty success.
    EXPECT_FALSE(sp_parse_listMarketBook(
                     conn(), MarketDataJob{1, "listMarketBook", "\"1.10\"", "", ""},
                     R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"DSC-0018"},"id":1})", ctx())
                     .ok);
    EXPECT_EQ(digest(), before);
    // A market the catalogue never stored is ignored.
    auto unknown = open({one});
    unknown.marketId = "1.99";
    // An empty id list is passed and market 1.99 has no stored race, so the parse succeeds and
    // writes nothing.
    ASSERT_TRUE(sp_parse_listMarketBook(conn(), MarketDataJob{1, "listMarketBook", "", "", ""},
                                        bookAnswer({unknown}), ctx())
                    .ok);
    EXPECT_EQ(digest(), before);
}

}  // namespace
}  // namespace marketdata_test
