// The Trades window's list: its filters, its texts and requested figures, the archive, the local
// day bounds and the market-status boxes.
#include "core/records/trades_list.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/records/trades_list_follower.h"
#include "core/records/trades_list_readers.h"
#include "support/temp_dir.h"
#include "trades_fixture.h"

namespace tarvolen::test {
namespace {

namespace cr = core::records;

class TradesList : public TradesFixture {
  protected:
    void SetUp() override {
        race = market({{"Data", std::string("2021-06-15 13:05:00.000")}, {"Result", std::monostate{}}});
        strategy("Back fav", 5);
        brien = runner(race, horse("O'Brien"), "3");
    }
    cr::TradesArgs today(const std::string& status = ",O,F,C,S,") {
        cr::TradesArgs a;
        a.from = "2021-06-15 00:00:00";
        a.to = "2021-06-15 23:59:59";
        a.tradeStatus = status;
        return a;
    }
    std::vector<std::string> ids(const cr::ReadResult& r) {
        std::vector<std::string> out;
        for (size_t i = 0; i < r.rows.size(); ++i) out.push_back(r.text(i, cr::kTrId));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The row of a trade.
    size_t rowOf(const cr::ReadResult& r, int64_t id) {
        for (size_t i = 0; i < r.rows.size(); ++i)
            if (r.text(i, cr::kTrId) == std::to_string(id)) return i;
        ADD_FAILURE() << "trade " << id << " not listed";
        return 0;
    }
    int64_t race = 0, brien = 0;
    const std::string start = "2021-06-15 13:05:00.000";
};

TEST_F(TradesList, StatusListAndShownLetters) {
    const int64_t o = trade(brien, 5, "O", start);
    const int64_t f = trade(brien, 5, "F", start);
    const int64_t c = trade(brien, 5, "C", start);
    const int64_t s = trade(brien, 5, "S", start);
    const int64_t e = trade(brien, 5, "O", start, {{"Error", std::string("Price refused")}});
    const auto all = [](int64_t id) { return std::to_string(id); };
    struct Case {
        std::string list;
        std::vector<std::string> listed;
    } cases[] = {
        {",", {}},
        {",O,F,C,S,", {all(o), all(f), all(c), all(s), all(e)}},
        {",C,", {all(c)}},
        {",F,S,", {all(f), all(s)}},
    };
    for (const Case& k : cases) {
        auto want = k.listed;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ids(cr::fun_tbl_Trades(db(), today(k.list))), want) << k.list;
    }
    const auto r = cr::fun_tbl_Trades(db(), today());
    EXPECT_EQ(r.text(rowOf(r, o), cr::kTrStatus), "O");
    EXPECT_EQ(r.text(rowOf(r, f), cr::kTrStatus), "C");
    EXPECT_EQ(r.text(rowOf(r, c), cr::kTrStatus), "X");
    EXPECT_EQ(r.text(rowOf(r, s), cr::kTrStatus), "S");
    EXPECT_EQ(r.text(rowOf(r, e), cr::kTrStatus), "Price refused");
    EXPECT_EQ(cr::TradeStatusList(true, false, true, false), ",O,C,");
    EXPECT_EQ(cr::TradeStatusList(false, true, false, true), ",F,S,");
}

TEST_F(TradesList, TextsAndRequestedFigures) {
    const int64_t t = trade(brien, 5, "O", start,
                            {{"Lay_Size", 4.0},
                             {"Lay_AvgPrice", 3.5},
                             {"NetProfit", -1.25},
                             {"Liability", -4.5},
                             {"Datestamp", std::string("2021-05-01 14:05:07.123")}});
    bet(t, "B", {{"RequiredSize", 5.0}, {"RequiredPrice", 2.0}});
    bet(t, "B", {{"RequiredSize", 10.0}, {"RequiredPrice", 3.0}});
    bet(t, "B", {{"RequiredSize", 99.0}, {"RequiredPrice", 9.0}, {"Deleted", int64_t{1}}});
    bet(t, "L", {{"RequiredSize", 7.0}, {"RequiredPrice", 4.0}});
    const auto r = cr::fun_tbl_Trades(db(), today());
    ASSERT_EQ(r.rows.size(), 1u);
    ASSERT_EQ(r.columns.size(), 33u);
    EXPECT_EQ(r.columns[cr::kTrBackIsReq], "back_is_req");
    EXPECT_EQ(r.columns[cr::kTrDatestamp], "Datestamp");
    EXPECT_EQ(r.text(0, cr::kTrBackSize), "15");
    EXPECT_EQ(r.text(0, cr::kTrBackAvgPrice), "2.5");
    EXPECT_EQ(r.text(0, cr::kTrBackIsReq), "1");
    // A matched side shows its own figures.
    EXPECT_EQ(r.text(0, cr::kTrLaySize), "4");
    EXPECT_EQ(r.text(0, cr::kTrLayAvgPrice), "3.5");
    EXPECT_EQ(r.text(0, cr::kTrLayIsReq), "0");
    EXPECT_EQ(r.text(0, cr::kTrRunner), "3.O'Brien");
    EXPECT_EQ(r.text(0, cr::kTrStrategy), "5) Back fav");
    // 13:05 UTC is 14:05 in London in June.
    EXPECT_EQ(r.text(0, cr::kTrRaceDateTime), "Jun 15 14:05:00");
    EXPECT_EQ(r.text(0, cr::kTrRaceTime), "14:05");
    EXPECT_EQ(r.text(0, cr::kTrPlaced), "May 01 14:05:07");
    EXPECT_EQ(r.text(0, cr::kTrPnl), "-1.25");
    EXPECT_EQ(r.text(0, cr::kTrInvestment), "4.5");
    EXPECT_EQ(r.text(0, cr::kTrIcon), "1");
    EXPECT_EQ(r.text(0, cr::kTrMarketStatus), "OPEN");
    EXPECT_EQ(r.text(0, cr::kTrIdRace), std::to_string(race));
    EXPECT_EQ(r.text(0, cr::kTrRacecourse), "");
}

TEST_F(TradesList, ArchiveMarketDaysAndVanishedRows) {
    // Archived, with its live bets gone: requested figures are 0.
    const int64_t archived = trade(brien, 5, "S", start, {{"ID", int64_t{900}}}, "tbl_Trades_old");
    // The day's last second in London and the next day's first.
    const int64_t lastSecond = trade(brien, 5, "O", "2021-06-15 22:59:59.000");
    const int64_t nextDay = trade(brien, 5, "O", "2021-06-15 23:00:00.000");
    const int64_t firstSecond = trade(brien, 5, "O", "2021-06-14 23:00:00");
    const int64_t noRaceDate = trade(brien, 5, "O", "", {{"Racedate", std::monostate{}}});
    // A strategy row that is gone, and a runner whose tbl_Horses row is gone.
    const int64_t orphan = trade(brien, 77, "O", start);
    const int64_t ghost = trade(runner(race, 12345, "9"), 5, "O", start, {{"ID_Horse", int64_t{12345}}});
    (void)orphan, (void)ghost, (void)noRaceDate;

    auto r = cr::fun_tbl_Trades(db(), today());
    std::vector<std::string> want{std::to_string(archived), std::to_string(lastSecond),
                                  std::to_string(firstSecond)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids(r), want);
    EXPECT_EQ(r.text(rowOf(r, archived), cr::kTrBackSize), "0");
    EXPECT_EQ(r.text(rowOf(r, archived), cr::kTrBackIsReq), "1");

    // The time of day of the last day does not count.
    cr::TradesArgs a = today();
    a.to = "2021-06-15 08:00:00";
    EXPECT_EQ(ids(cr::fun_tbl_Trades(db(), a)), want);

    // A market lists its trades whatever the days (every trade there with a race date).
    const int64_t otherRace = market({});
    const int64_t later = trade(runner(otherRace, horse("Later"), "1"), 5, "O", "2030-01-01 12:00:00.000");
    a = today();
    a.from = a.to = "2001-01-01";
    a.raceId = otherRace;
    EXPECT_EQ(ids(cr::fun_tbl_Trades(db(), a)), std::vector<std::string>{std::to_string(later)});
    a.raceId = 0;
    EXPECT_TRUE(cr::fun_tbl_Trades(db(), a).rows.empty());
    a.from = "no date";
    EXPECT_THROW(cr::fun_tbl_Trades(db(), a), std::invalid_argument);
    (void)nextDay;
}

TEST_F(TradesList, KeywordAndStrategyAreParameters) {
    strategy("Other", 6);
    const int64_t mine = trade(brien, 5, "O", start);
    const int64_t other = trade(runner(race, horse("Sea Bird"), "4"), 6, "O", start);
    struct Case {
        std::string keyword;
        int64_t strategyId;
        std::vector<int64_t> listed;
    } cases[] = {
        {"O'Br", 0, {mine}}, {"o'brien", 0, {mine}}, {"", 0, {mine, other}},  {"%", 0, {mine, other}},
        {"'", 5, {mine}},    {"Sea", 5, {}},         {"x' OR '1'='1", 0, {}}, {"", 6, {other}},
    };
    for (const Case& k : cases) {
        cr::TradesArgs a = today();
        a.searchText = k.keyword;
        a.strategyId = k.strategyId;
        std::vector<std::string> want;
        for (int64_t id : k.listed) want.push_back(std::to_string(id));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ids(cr::fun_tbl_Trades(db(), a)), want) << k.keyword << " " << k.strategyId;
    }
}

TEST_F(TradesList, MarketStatusBoxesOrderAndLimit) {
    auto on = [&](const std::string& status) {
        const int64_t m = market({{"MarketStatus", status}});
        return runner(m, horse("H " + status), "1");
    };
    const int64_t open = trade(brien, 5, "O", start, {{"Datestamp", std::string("2021-06-15 09:00:01")}});
    const int64_t closed =
        trade(on("CLOSED"), 5, "O", start, {{"Datestamp", std::string("2021-06-15 09:00:02")}});
    const int64_t suspended =
        trade(on("SUSPENDED"), 5, "O", start, {{"Datestamp", std::string("2021-06-15 09:00:03")}});
    const int64_t empty = trade(on(""), 5, "O", start, {{"Datestamp", std::string("2021-06-15 09:00:04")}});
    const int64_t inactive =
        trade(on("INACTIVE"), 5, "O", start, {{"Datestamp", std::string("2021-06-15 09:00:05")}});
    const int64_t gone =
        trade(brien, 5, "O", start,
              {{"ID_Race", int64_t{4242}}, {"Datestamp", std::string("2021-06-15 09:00:06")}});
    auto listed = [&](bool active, bool closedBox, int64_t limit = 99999) {
        cr::TradesQuery q;
        q.args = today();
        q.active = active;
        q.closed = closedBox;
        q.limit = limit;
        std::vector<int64_t> out;
        const auto r = cr::ReadTradesList(db(), q);
        for (size_t i = 0; i < r.rows.size(); ++i) out.push_back(std::stoll(r.text(i, cr::kTrId)));
        return out;
    };
    // Newest placed first.
    EXPECT_EQ(listed(true, true), (std::vector<int64_t>{gone, inactive, empty, suspended, closed, open}));
    EXPECT_EQ(listed(true, false), (std::vector<int64_t>{empty, suspended, open}));
    EXPECT_EQ(listed(false, true), (std::vector<int64_t>{empty, suspended, closed}));
    EXPECT_EQ(listed(false, false), (std::vector<int64_t>{empty, suspended}));
    EXPECT_EQ(listed(true, true, 2), (std::vector<int64_t>{gone, inactive}));
}

// The order SQL's ORDER BY Datestamp DESC, ID DESC gives, over live and archived trades: stored texts
// compare byte by byte (a time without milliseconds sorts before the same time with them), equal
// times by id, and a trade without a time comes last.
TEST_F(TradesList, NewestPlacedFirstAsTheStoredTextsCompare) {
    auto placed = [&](const char* table, Value when, int64_t id = 0) {
        Fields f{{"Datestamp", when}};
        if (id) f["ID"] = id;
        return trade(brien, 5, "O", start, f, table);
    };
    const int64_t none = placed("tbl_Trades", std::monostate{});
    const int64_t early = placed("tbl_Trades_old", std::string("2021-06-15 08:00:00.000"), 50);
    const int64_t plain = placed("tbl_Trades", std::string("2021-06-15 09:30:00"));
    const int64_t withMs = placed("tbl_Trades_old", std::string("2021-06-15 09:30:00.000"), 40);
    const int64_t tieLow = placed("tbl_Trades_old", std::string("2021-06-15 10:00:00.000"), 60);
    const int64_t tieHigh = placed("tbl_Trades", std::string("2021-06-15 10:00:00.000"), 70);
    cr::TradesQuery q;
    q.args = today();
    std::vector<int64_t> order;
    const auto r = cr::ReadTradesList(db(), q);
    for (size_t i = 0; i < r.rows.size(); ++i) order.push_back(std::stoll(r.text(i, cr::kTrId)));
    EXPECT_EQ(order, (std::vector<int64_t>{tieHigh, tieLow, withMs, plain, early, none}));
}

// The rows handed over cell by cell, gathered as cells.
class GatheredRows final : public cr::TradesRowSink {
  public:
    void beginRow() override { rows.emplace_back(cr::kTradesColumnCount); }
    void null(int col) override { rows.back()[col] = std::monostate{}; }
    void integer(int col, int64_t v) override { rows.back()[col] = v; }
    void real(int col, double v) override { rows.back()[col] = v; }
    void text(int col, std::string_view v) override { rows.back()[col] = std::string(v); }
    void endRow() override {}
    std::vector<std::vector<core::mainwindow::Cell>> rows;
};

// Readers of the list's own read its day range in slices at once: the same rows in the same
// order as one read gives, with races that start on a slice's bound, a millisecond either side
// of it and at the bound's second without milliseconds, each listed once, and the limit taken
// over all slices. A range that holds most of the trades is sliced by trade id (whichever table
// holds a trade), a shorter one by race start.
TEST_F(TradesList, ReadersInSlicesListWhatOneReadLists) {
    using namespace std::chrono;
    namespace cd = core::db;
    const cd::DateTimeMs from = cd::localToUtc(*cd::parseDateTime("2021-06-01"));
    const cd::DateTimeMs to = cd::localToUtc(*cd::parseDateTime("2021-06-30") + hours(23) + minutes(59) +
                                             seconds(59) + milliseconds(999));
    cr::TradesListReaders readers(db().fileName(), 3);
    ASSERT_EQ(readers.count(), 3);
    const int slices = readers.count() * cr::TradesListReaders::kSlicesPerReader;
    std::vector<std::string> starts{cd::formatDateTime(from), cd::formatDateTime(to)};
    for (int k = 1; k < slices; ++k) {
        const cd::DateTimeMs bound = from + (to - from) / slices * k;
        for (const auto t : {bound - milliseconds(1), bound, bound + milliseconds(1)})
            starts.push_back(cd::formatDateTime(t));
        starts.push_back(cd::formatDateTime(bound).substr(0, 19));
    }
    int placed = 0;
    for (const std::string& start : starts) {
        ++placed;
        char at[32];
        std::snprintf(at, sizeof at, "2021-06-15 09:%02d:%02d", placed / 60, placed % 60);
        // The archive keeps a trade's id: one numbering over both tables.
        if (placed % 2)
            trade(brien, 5, "S", start, {{"Datestamp", std::string(at)}, {"ID", int64_t{1000} + placed}},
                  "tbl_Trades_old");
        else
            trade(brien, 5, "S", start, {{"Datestamp", std::string(at)}});
    }
    // Outside the range.
    trade(brien, 5, "S", cd::formatDateTime(from - milliseconds(1)));
    trade(brien, 5, "S", cd::formatDateTime(to + milliseconds(1)));

    for (const bool byRaceStart : {false, true}) {
        // Trades of a year before make the month a short part of all the trades.
        if (byRaceStart)
            trade(brien, 5, "S", "2020-06-15 13:00:00.000", {{"ID", int64_t{5000}}}, "tbl_Trades_old");
        for (const int64_t limit : {int64_t{99999}, int64_t{4}}) {
            cr::TradesQuery q;
            q.args.from = "2021-06-01";
            q.args.to = "2021-06-30";
            q.args.tradeStatus = ",S,";
            q.limit = limit;
            const cr::ReadResult one = cr::ReadTradesList(db(), q);
            GatheredRows sliced;
            EXPECT_EQ(cr::ReadTradesList(db(), q, sliced, &readers), int64_t(one.rows.size()));
            EXPECT_EQ(one.rows.size(), std::min<size_t>(starts.size(), size_t(limit)));
            EXPECT_EQ(sliced.rows, one.rows)
                << "limit " << limit << (byRaceStart ? " by race start" : " by id");
        }
    }
}

// Trades placed in the order of their ids, as the program numbers them, come in slices that
// follow one another: laid end to end, the list is what one read gives, ties of the placing
// second included.
TEST_F(TradesList, SlicesInPlacingOrderListWhatOneReadLists) {
    for (int i = 0; i < 40; ++i) {
        char at[32];
        char race[32];
        std::snprintf(at, sizeof at, "2021-06-15 09:%02d:00.000", i / 2);  // two by two in one second
        std::snprintf(race, sizeof race, "2021-06-15 %02d:%02d:00.000", 1 + i / 2, i % 2 * 30);
        trade(brien, 5, "S", race, {{"Datestamp", std::string(at)}});
    }
    cr::TradesListReaders readers(db().fileName(), 3);
    cr::TradesQuery q;
    q.args = today(",S,");
    const cr::ReadResult one = cr::ReadTradesList(db(), q);
    GatheredRows sliced;
    EXPECT_EQ(cr::ReadTradesList(db(), q, sliced, &readers), 40);
    EXPECT_EQ(sliced.rows, one.rows);
}

// A range that holds many more trades than are listed is read in many slices, the newest first,
// and a slice keeps no row older than what the slices read before it, or beside it, hold enough
// rows newer than: the list is still what one read lists, for every limit, sliced by id or by race
// start, however the placing order and the ids disagree (placings shuffled against the ids, two in
// each second, trades of a status not listed, live trades placed before and after the archive's,
// and a trade a database edited by hand holds in both tables, placed last in the live one).
TEST_F(TradesList, SlicesThatKeepOnlyTheRowsUsedListWhatOneReadLists) {
    using namespace std::chrono;
    namespace cd = core::db;
    const cd::DateTimeMs dayStart = *cd::parseDateTime("2021-06-15 00:00:00");
    for (int i = 0; i < 240; ++i) {
        const int second = (i * 97) % 240 / 2;
        char at[32];
        std::snprintf(at, sizeof at, "2021-06-15 08:%02d:%02d.000", second / 60, second % 60);
        trade(brien, 5, i % 9 == 0 ? "C" : "S", cd::formatDateTime(dayStart + minutes(5 * i)),
              {{"Datestamp", std::string(at)}, {"ID", int64_t{1000} + i}}, "tbl_Trades_old");
    }
    trade(brien, 5, "S", cd::formatDateTime(dayStart + minutes(7)),
          {{"Datestamp", std::string("2021-06-15 07:00:00.000")}, {"ID", int64_t{2000}}});
    trade(brien, 5, "S", cd::formatDateTime(dayStart + minutes(600)),
          {{"Datestamp", std::string("2021-06-15 09:30:00.000")}, {"ID", int64_t{2001}}});
    trade(brien, 5, "S", cd::formatDateTime(dayStart + minutes(500)),
          {{"Datestamp", std::string("2021-06-15 09:45:00.000")}, {"ID", int64_t{1100}}});
    cr::TradesListReaders readers(db().fileName(), 3);
    for (const bool byRaceStart : {false, true}) {
        // A trade of a year before, numbered far above, makes the day a short part of a long
        // history of ids.
        if (byRaceStart)
            trade(brien, 5, "S", "2020-06-15 13:00:00.000", {{"ID", int64_t{10000000}}}, "tbl_Trades_old");
        for (const int64_t limit : {int64_t{1}, int64_t{7}, int64_t{60}, int64_t{99999}}) {
            cr::TradesQuery q;
            q.args = today(",S,");
            q.limit = limit;
            const cr::ReadResult one = cr::ReadTradesList(db(), q);
            EXPECT_EQ(one.rows.size(), std::min<size_t>(215, size_t(limit)));
            for (int again = 0; again < 3; ++again) {
                GatheredRows sliced;
                EXPECT_EQ(cr::ReadTradesList(db(), q, sliced, &readers), int64_t(one.rows.size()));
                EXPECT_EQ(sliced.rows, one.rows)
                    << "limit " << limit << (byRaceStart ? " by race start" : " by id");
            }
        }
    }
}

// A raised abandon flag stops a read before it hands a row over, on one connection or through
// readers in slices, even one whose scan returns no row; a flag that stays down changes nothing.
TEST_F(TradesList, ARaisedAbandonFlagStopsTheRead) {
    for (int i = 0; i < 3000; ++i) trade(brien, 5, "S", start);
    cr::TradesListReaders readers(db().fileName(), 2);
    for (cr::TradesListReaders* through : {static_cast<cr::TradesListReaders*>(nullptr), &readers}) {
        std::atomic<bool> abandon{false};
        cr::TradesQuery q;
        q.args = today(",S,");
        q.abandon = &abandon;
        GatheredRows rows;
        EXPECT_EQ(cr::ReadTradesList(db(), q, rows, through), 3000);
        abandon = true;
        GatheredRows none;
        EXPECT_THROW(cr::ReadTradesList(db(), q, none, through), cr::TradesReadAbandoned);
        EXPECT_TRUE(none.rows.empty());
        // A statement that passes over every trade and returns none (a runner no trade has) is
        // stopped inside its scan, not only between the rows it returns.
        q.args.searchText = "no such runner";
        EXPECT_THROW(cr::ReadTradesList(db(), q, none, through), cr::TradesReadAbandoned);
        abandon = false;
        EXPECT_EQ(cr::ReadTradesList(db(), q, none, through), 0);
    }
}

// What a list shows when it takes each read of a follower: every row on a whole read, else the
// rows handed over in place of their old ones and without the trades gone.
struct FollowedList {
    std::map<std::string, std::vector<core::mainwindow::Cell>> rows;
    double total = 0;
    bool take(cr::TradesListFollower::Found found, GatheredRows&& read) {
        if (found.whole) rows.clear();
        for (const int64_t id : found.gone) EXPECT_EQ(rows.erase(std::to_string(id)), 1u) << id;
        for (auto& row : read.rows) rows[std::get<std::string>(row[cr::kTrId])] = std::move(row);
        EXPECT_EQ(found.rows, int64_t(rows.size()));
        total = found.total;
        return found.whole;
    }
};

// A follower brings its list up to date by reading what changed: after each change (a new trade,
// a live trade's figures, a trade archived, or placed straight into the archive, an archived
// trade edited, cancelled or deleted, a live trade deleted, a market's status, a market that goes)
// the list it keeps is what a whole read of the same range lists, with or without a limit that
// cuts it, and it read the whole list again only where it cannot tell what changed.
TEST_F(TradesList, AFollowerListsWhatAWholeReadLists) {
    const int64_t closed = market({{"Data", std::string("2021-06-15 12:00:00.000")},
                                   {"MarketStatus", std::string("CLOSED")},
                                   {"Result", std::string("1")}});
    const int64_t yesterday =
        market({{"Data", std::string("2021-06-14 12:00:00.000")}, {"MarketStatus", std::string("CLOSED")}});
    const int64_t closedRunner = runner(closed, horse("Kauto"), "1");
    const int64_t yesterdayRunner = runner(yesterday, horse("Denman"), "2");
    conn->execute("UPDATE tbl_Races SET MarketStatus = 'OPEN' WHERE ID = ?", race);
    int placed = 0;
    const auto at = [&] {
        char text[32];
        ++placed;
        std::snprintf(text, sizeof text, "2021-06-15 08:%02d:%02d.000", placed / 60, placed % 60);
        return std::string(text);
    };
    const auto live = [&](int64_t rh, const std::string& status, const std::string& raceUtc) {
        return trade(rh, 5, status, raceUtc, {{"Datestamp", at()}, {"NetProfit", 1.5}});
    };
    const auto archived = [&](int64_t rh, const std::string& raceUtc, int64_t id) {
        return trade(rh, 5, "S", raceUtc, {{"Datestamp", at()}, {"NetProfit", -2.0}, {"ID", id}},
                     "tbl_Trades_old");
    };
    for (int i = 0; i < 4; ++i) archived(closedRunner, "2021-06-15 12:00:00.000", 100 + i);
    for (int i = 0; i < 3; ++i) archived(yesterdayRunner, "2021-06-14 12:00:00.000", 200 + i);
    std::vector<int64_t> open;
    for (int i = 0; i < 3; ++i) open.push_back(live(brien, "O", start));
    bet(open[0], "B", {{"RequiredSize", 5.0}, {"RequiredPrice", 2.0}});

    // Each change, and whether the follower reads the whole list again after it.
    const struct {
        const char* what;
        std::function<void()> change;
        bool whole;
    } changes[] = {
        {"a new trade", [&] { open.push_back(live(brien, "O", start)); }, false},
        {"a live trade's figures",
         [&] {
             conn->execute("UPDATE tbl_Trades SET NetProfit = 3.25, Status = 'F' WHERE ID = ?", open[1]);
             conn->execute("UPDATE tbl_Bets SET RequiredSize = 7 WHERE ID_Trade = ?", open[0]);
         },
         false},
        {"a trade archived",
         [&] {
             conn->execute("INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID = ?", open[1]);
             conn->execute("DELETE FROM tbl_Trades WHERE ID = ?", open[1]);
             conn->execute("UPDATE tbl_Trades_old SET Score = '2', Status = 'S' WHERE ID = ?", open[1]);
         },
         false},
        {"a trade placed and archived between two reads",
         [&] { archived(closedRunner, "2021-06-15 12:00:00.000", 900); }, false},
        {"archived trades edited",
         [&] {
             conn->execute("UPDATE tbl_Trades_old SET NetProfit = 9, note = 'x' WHERE ID = 101");
             conn->execute("UPDATE tbl_Trades_old SET Status = 'C', Deleted = 1 WHERE ID = 102");
         },
         false},
        {"an archived trade deleted", [&] { conn->execute("DELETE FROM tbl_Trades_old WHERE ID = 103"); },
         false},
        {"a live trade deleted", [&] { conn->execute("DELETE FROM tbl_Trades WHERE ID = ?", open[2]); },
         false},
        {"a market's status",
         [&] {
             conn->execute("UPDATE tbl_Races SET MarketStatus = 'SUSPENDED', Result = '3' WHERE ID = ?",
                           closed);
         },
         false},
        {"a market gone",
         [&] {
             conn->execute("DELETE FROM tbl_Races_Horses WHERE ID_Race = ?", closed);
             conn->execute("DELETE FROM tbl_Races WHERE ID = ?", closed);
         },
         false},
        {"a strategy renamed",
         [&] { conn->execute("UPDATE tbl_Strategies SET Descr = 'Lay fav' WHERE ID = 5"); }, true},
        {"nothing", [] {}, false},
    };
    for (const int64_t limit : {int64_t{99999}, int64_t{5}}) {
        for (const bool closedBox : {true, false}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (closedBox ? "" : ", open markets only"));
            cr::TradesQuery q;
            q.args.from = "2021-06-14";
            q.args.to = "2021-06-15";
            q.args.tradeStatus = ",O,F,S,";
            q.limit = limit;
            q.closed = closedBox;
            const auto check = [&](const FollowedList& list) {
                const cr::ReadResult whole = cr::ReadTradesList(db(), q);
                std::map<std::string, std::vector<core::mainwindow::Cell>> expected;
                double total = 0;
                for (size_t i = 0; i < whole.rows.size(); ++i) {
                    expected[whole.text(i, cr::kTrId)] = whole.rows[i];
                    if (const auto* d = std::get_if<double>(&whole.rows[i][cr::kTrPnl])) total += *d;
                }
                EXPECT_EQ(list.rows, expected);
                EXPECT_DOUBLE_EQ(list.total, total);
            };
            // Each round on the database the rounds before changed, from where it stands.
            const std::string saved = "saved_" + std::to_string(limit) + (closedBox ? "c" : "o");
            conn->execute("SAVEPOINT " + saved);
            cr::TradesListFollower follower(q);
            FollowedList list;
            GatheredRows first;
            EXPECT_TRUE(list.take(follower.readWhole(db(), first), std::move(first)));
            check(list);
            for (const auto& c : changes) {
                SCOPED_TRACE(c.what);
                c.change();
                GatheredRows read;
                const bool whole = list.take(follower.readChanges(db(), read), std::move(read));
                // A cut list too: the rows below it take the places of those that go.
                EXPECT_EQ(whole, c.whole);
                check(list);
            }
            conn->execute("ROLLBACK TO " + saved);
            conn->execute("RELEASE " + saved);
            open.resize(3);
        }
    }
}

// The log of changes keeps its newest rows only; a follower that fell further behind, or that
// would read more changes than a whole read costs, reads the whole list again.
TEST_F(TradesList, AFollowerBehindTheLogReadsTheWholeList) {
    for (int i = 0; i < 3; ++i) trade(brien, 5, "S", start, {}, "tbl_Trades_old");
    cr::TradesQuery q;
    q.args = today(",S,");
    cr::TradesListFollower follower(q);
    GatheredRows first;
    EXPECT_TRUE(follower.readWhole(db(), first).whole);
    conn->execute(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < ?) "
        "INSERT INTO tbl_Trades_Changes (ID_Trade) SELECT 1 FROM n",
        cr::TradesListFollower::kMostChanges + 1);
    GatheredRows read;
    const auto found = follower.readChanges(db(), read);
    EXPECT_TRUE(found.whole);
    EXPECT_EQ(read.rows.size(), 3u);
    // Kept within its bound.
    conn->execute(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 30000) "
        "INSERT INTO tbl_Trades_Changes (ID_Trade) SELECT 1 FROM n");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades_Changes"), 20000);
    conn->execute("DELETE FROM tbl_Trades_Changes");
    GatheredRows again;
    EXPECT_TRUE(follower.readChanges(db(), again).whole);
    EXPECT_EQ(again.rows.size(), 3u);
    GatheredRows none;
    const auto quiet = follower.readChanges(db(), none);
    EXPECT_FALSE(quiet.whole);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_TRUE(quiet.gone.empty());
}

// The statements a connection runs, by what they read: the whole range of the archive, or
// archived trades by id.
struct StatementCount {
    explicit StatementCount(core::db::Connection& db) : db(db) {
        sqlite3_trace_v2(
            db.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* self, void*, void* sql) {
                auto& c = *static_cast<StatementCount*>(self);
                const std::string_view text(static_cast<const char*>(sql));
                if (text.find("FROM tbl_Trades_old WHERE Racedate") != std::string_view::npos) ++c.wholeRange;
                if (text.find("json_each(:ids)") != std::string_view::npos) ++c.byId;
                return 0;
            },
            this);
    }
    ~StatementCount() { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); }
    core::db::Connection& db;
    int wholeRange = 0, byId = 0;
};

// A list the limit cut holds the places of the rows below it: a listed trade that goes (or moves
// below the list) is replaced by the next row below, read by id in one read, and the list stays
// full without a whole read of the range; when the rows below run out, the list lists what there
// is. What it lists is what a whole read lists at every step.
TEST_F(TradesList, ACutListFillsThePlacesOfTradesThatGoFromBelow) {
    std::vector<int64_t> placed;  // newest first
    for (int i = 0; i < 12; ++i) {
        char at[32];
        std::snprintf(at, sizeof at, "2021-06-15 08:%02d:00.000", 59 - i);
        placed.push_back(trade(brien, 5, "S", start,
                               {{"Datestamp", std::string(at)}, {"ID", int64_t{100} - i}}, "tbl_Trades_old"));
    }
    const int64_t liveTrade =
        trade(brien, 5, "O", start, {{"Datestamp", std::string("2021-06-15 09:30:00")}});
    cr::TradesQuery q;
    q.args = today(",O,S,");
    q.limit = 5;
    cr::TradesListFollower follower(q);
    FollowedList list;
    GatheredRows first;
    EXPECT_TRUE(list.take(follower.readWhole(db(), first), std::move(first)));
    const auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& [id, row] : list.rows) out.push_back(id);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto expected = [&] { return ids(cr::ReadTradesList(db(), q)); };
    EXPECT_EQ(listed(), expected());

    const struct {
        const char* what;
        std::function<void()> change;
        int filled;     // rows from below the list
        int fillReads;  // reads of them by id
    } steps[] = {
        {"a listed trade cancelled",
         [&] { conn->execute("UPDATE tbl_Trades_old SET Status = 'C' WHERE ID = ?", placed[1]); }, 1, 1},
        {"two listed trades deleted, one row below changed",
         [&] {
             conn->execute("DELETE FROM tbl_Trades_old WHERE ID IN (?, ?)", placed[0], placed[2]);
             conn->execute("UPDATE tbl_Trades_old SET NetProfit = 4 WHERE ID = ?", placed[7]);
         },
         2, 1},
        {"a listed trade placed earlier than every other",
         [&] {
             conn->execute("UPDATE tbl_Trades_old SET Datestamp = '2021-06-15 07:00:00.000' WHERE ID = ?",
                           placed[3]);
         },
         1, 1},
        {"the live trade cancelled, a row below gone",
         [&] {
             conn->execute("UPDATE tbl_Trades SET Status = 'C' WHERE ID = ?", liveTrade);
             conn->execute("DELETE FROM tbl_Trades_old WHERE ID = ?", placed[9]);
         },
         1, 1},
        {"nothing", [] {}, 0, 0},
        {"more go than there are rows below",
         [&] {
             conn->execute("UPDATE tbl_Trades_old SET Status = 'C' WHERE ID NOT IN (?, ?)", placed[10],
                           placed[11]);
         },
         2, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        GatheredRows read;
        StatementCount statements(db());
        const cr::TradesListFollower::Found found = follower.readChanges(db(), read);
        EXPECT_FALSE(found.whole);
        EXPECT_EQ(statements.wholeRange, 0);
        EXPECT_EQ(found.filled, step.filled);
        // The trades named by the log are read by id; the rows below in one read more.
        const int named = step.filled || std::string_view(step.what) != "nothing" ? 1 : 0;
        EXPECT_EQ(statements.byId, named + step.fillReads);
        list.take(found, std::move(read));
        EXPECT_EQ(listed(), expected());
        EXPECT_EQ(found.rows, int64_t(expected().size()));
    }
    EXPECT_EQ(list.rows.size(), 2u);  // placed[10] and placed[11]
}

// A cut list read through readers from a history of many more trades than it uses (most rows
// are not kept while read) still holds the places of as many rows below it: listed trades that go
// are replaced from below until those rows run out, and then the list is read whole, as a whole
// read lists it.
TEST_F(TradesList, AListReadFromALongHistoryHoldsItsRowsBelow) {
    const int64_t trades = 2 * cr::TradesListFollower::kMostBelow + 10000;
    conn->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
        "INSERT INTO tbl_Trades_old (ID, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Racedate, "
        "Datestamp) SELECT 1000 + i, ?2, ?3, ?4, 5, 'S', strftime('%Y-%m-%d %H:%M:%f', '2021-06-15', '+' || "
        "(i / 2) || ' seconds'), strftime('%Y-%m-%d %H:%M:%f', '2021-06-10', '+' || i || ' seconds') FROM n",
        trades, race, *conn->queryInt("SELECT ID_Horse FROM tbl_Races_Horses WHERE ID = ?", brien), brien);
    cr::TradesQuery q;
    q.args = today(",S,");
    q.limit = 5;
    cr::TradesListReaders readers(db().fileName(), 3);
    cr::TradesListFollower follower(q);
    FollowedList list;
    GatheredRows first;
    EXPECT_TRUE(list.take(follower.readWhole(db(), first, &readers), std::move(first)));
    // The newest trades cancelled a few thousand at a time (fewer than make a read whole): the rows
    // held below take the places of those listed, until they run out.
    int steps = 0;
    for (bool whole = false; !whole && steps < 20; ++steps) {
        conn->execute(
            "UPDATE tbl_Trades_old SET Status = 'C' WHERE ID IN (SELECT ID FROM tbl_Trades_old WHERE Status "
            "= 'S' "
            "ORDER BY ID DESC LIMIT 4000)");
        GatheredRows read;
        whole = list.take(follower.readChanges(db(), read, &readers), std::move(read));
        EXPECT_EQ(list.rows.size(), 5u) << "step " << steps;
    }
    EXPECT_EQ(steps, int(cr::TradesListFollower::kMostBelow / 4000) + 1);
    std::vector<std::string> listed;
    for (const auto& [id, row] : list.rows) listed.push_back(id);
    EXPECT_EQ(listed, ids(cr::ReadTradesList(db(), q)));
}

// A search's whole read returns before what the next read needs of its rows is made (on a thread
// of its own): the next read waits for it and follows the list as after a read that made it at
// once, and what the read was given to hold goes by then; a forget() that comes meanwhile still
// makes the next read whole, and a follower that ends meanwhile waits for it.
TEST_F(TradesList, AWholeReadKeptLaterIsFollowedAlike) {
    for (int i = 0; i < 8; ++i) {
        char at[32];
        std::snprintf(at, sizeof at, "2021-06-15 08:%02d:00.000", i);
        trade(brien, 5, "S", start,
              {{"Datestamp", std::string(at)}, {"ID", int64_t{100} + i}, {"NetProfit", 1.5}},
              "tbl_Trades_old");
    }
    cr::TradesQuery q;
    q.args = today(",S,");
    q.limit = 5;
    cr::TradesListReaders readers(db().fileName(), 2);
    const auto listed = [](const FollowedList& list) {
        std::vector<std::string> out;
        for (const auto& [id, row] : list.rows) out.push_back(id);
        return out;
    };
    {
        cr::TradesListFollower follower(q);
        FollowedList list;
        GatheredRows first;
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> heldWhileKeeping = held;
        const cr::TradesListFollower::Found found =
            follower.readWhole(db(), first, &readers, nullptr, true, std::move(held));
        EXPECT_DOUBLE_EQ(found.total, 7.5);
        EXPECT_TRUE(list.take(found, std::move(first)));
        conn->execute("UPDATE tbl_Trades_old SET Status = 'C' WHERE ID = 106");
        GatheredRows read;
        const cr::TradesListFollower::Found changes = follower.readChanges(db(), read);
        EXPECT_TRUE(heldWhileKeeping.expired());
        EXPECT_FALSE(changes.whole);
        EXPECT_EQ(changes.filled, 1);
        EXPECT_FALSE(list.take(changes, std::move(read)));
        EXPECT_EQ(listed(list), ids(cr::ReadTradesList(db(), q)));
        EXPECT_DOUBLE_EQ(list.total, 7.5);
    }
    {
        cr::TradesListFollower follower(q);
        GatheredRows first, read;
        follower.readWhole(db(), first, &readers, nullptr, true);
        follower.forget();
        EXPECT_TRUE(follower.readChanges(db(), read).whole);
        EXPECT_EQ(read.rows.size(), 5u);
    }
    cr::TradesListFollower ended(q);
    GatheredRows first;
    ended.readWhole(db(), first, &readers, nullptr, true);
}

// Each reader maps the whole file (up to kReaderMapBytes) where the address space is unbounded;
// under a bound the readers together map at most a kMapShareOfRoom-th of the room left, in whole
// megabytes, and nothing once that is under a megabyte each.
TEST(TradesListReaderMaps, AShareOfTheRoomLeftUnderABound) {
    using Readers = cr::TradesListReaders;
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const struct {
        std::optional<std::size_t> left;
        int readers;
        int64_t each;
    } cases[] = {
        {std::nullopt, 8, Readers::kReaderMapBytes},
        {std::nullopt, 1, Readers::kReaderMapBytes},
        {1024 * kMiB, 8, 32 * kMiB},
        {1024 * kMiB, 1, 256 * kMiB},
        {1000 * kMiB, 3, 83 * kMiB},
        {std::size_t{64} << 30, 8, Readers::kReaderMapBytes},  // never more than unbounded
        {28 * kMiB, 8, 0},
        {0, 8, 0},  // past the bound
    };
    static_assert(Readers::kMapShareOfRoom == 4, "the cases' shares");
    for (const auto& c : cases)
        EXPECT_EQ(Readers::MapBytesEach(c.left, c.readers), c.each)
            << (c.left ? std::to_string(*c.left / kMiB) + " MB left, " : "unbounded, ") << c.readers
            << " readers";
}

// What the process has mapped, in bytes.
std::size_t MappedBytes() {
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
}

// Under a bounded address space, eight readers that all hold their maps of a file of 160 MB, with
// 512 MB left to them, still leave room for a thread to start and for a block of a quarter of that
// room (readers that each mapped the whole file left too little: in the program a helper thread of
// the window's then could not start, and the window thread waited for it for good). Run again in a
// process of its own, which bounds itself.
TEST(TradesListReaderMaps, ReadersHoldingTheirMapsLeaveRoomUnderABound) {
    constexpr const char* kFileVariable = "TARVOLEN_TEST_BOUNDED_READERS_FILE";
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    constexpr std::size_t kRoom = 512 * kMiB;
    constexpr int kReaders = 8;
    const char* const file = std::getenv(kFileVariable);
    if (file == nullptr) {
        // The file is written here: the process that reads it holds nothing of the writing.
        TempDir folder("tarvolen-bounded");
        const std::string path = (folder.path() / "big.db").string();
        {
            auto conn = core::db::Connection::open(path, {.create = true});
            conn->exec("CREATE TABLE big(x BLOB)");
            conn->exec(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 160) "
                "INSERT INTO big SELECT zeroblob(1 << 20) FROM n");
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char self[] = "/proc/self/exe";
            char filter[] = "--gtest_filter=TradesListReaderMaps.ReadersHoldingTheirMapsLeaveRoomUnderABound";
            char* args[] = {self, filter, nullptr};
            if (setenv(kFileVariable, path.c_str(), 1) == 0) execv(self, args);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return;
    }
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    limit.rlim_cur = MappedBytes() + kRoom;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);

    cr::TradesListReaders readers(file, kReaders);
    std::atomic<int> holding{0};
    std::atomic<bool> looked{false}, threadStarted{false}, blockTaken{false};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a hang's guard
    auto waitFor = [&](const auto& done) {
        while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    readers.run(kReaders, [&](int k, core::db::Connection& reader) {
        reader.queryInt("SELECT count(*) FROM big");  // the reader maps the file
        ++holding;
        waitFor([&] { return holding == kReaders; });
        if (k != 0) {
            waitFor([&] { return looked.load(); });  // its map held meanwhile
            return;
        }
        try {
            std::thread([] {}).join();
            threadStarted = true;
        } catch (const std::exception&) {
        }
        if (void* block = std::malloc(kRoom / 4)) {  // from the allocator, as C code's blocks are
            blockTaken = true;
            std::free(block);
        }
        looked = true;
    });
    EXPECT_EQ(holding, kReaders);
    EXPECT_TRUE(threadStarted);
    EXPECT_TRUE(blockTaken);
}

}  // namespace
}  // namespace tarvolen::test
