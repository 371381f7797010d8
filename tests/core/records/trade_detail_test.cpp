// A trade's details: its bets live and archived, a bet's order jobs, the trade's log text.
#include "core/records/trade_detail.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "trades_fixture.h"

namespace tarvolen::test {
namespace {

namespace cr = core::records;

// SetUp leaves one open trade t on one runner; each test adds bets or jobs to it.
class TradeDetail : public TradesFixture {
  protected:
    void SetUp() override {
        race = market({});
        strategy("S", 1);
        rh = runner(race, horse("Sea Bird"), "4");
        t = trade(rh, 1, "O", "2021-06-15 13:00:00.000");
    }
    // Adds a tbl_SysRetrieve2 job. DateStart is set only when a start is given; otherwise the
    // column keeps its default.
    int64_t job(const std::string& process, const std::string& parameters, const std::string& start = "") {
        Fields f{{"process", process}, {"parameters", parameters}};
        if (!start.empty()) f["DateStart"] = start;
        return insert("tbl_SysRetrieve2", f);
    }
    int64_t race = 0, rh = 0, t = 0;
};

TEST_F(TradeDetail, BetsLiveAndArchivedWithTheirTexts) {
    const int64_t matched = bet(t, "B",
                                {{"Size", 5.0},
                                 {"Price", 2.5},
                                 {"RequiredSize", 5.0},
                                 {"BF_Bet_ID", int64_t{111}},
                                 {"Data", std::string("2021-06-15 10:00:00.120")},
                                 {"Matched_Date", std::string("2021-06-15 10:00:01")}});
    const int64_t unmatched = bet(t, "L", {{"Status", std::string("U")}, {"RequiredSize", 3.333}});
    // An archived bet in tbl_Bets_old is listed together with the live ones.
    const int64_t archived = bet(t, "B", {{"ID", int64_t{5000}}, {"ProfitLoss", 4.5}}, "tbl_Bets_old");
    // A bet whose runner row is gone is left out.
    bet(t, "B", {{"ID_Horse", int64_t{999}}});
    const auto r = cr::fun_tbl_Trade_Detail(db(), t);
    // Three rows: the two live bets and the archived one. The bet on runner 999 has no runner row
    // and is left out.
    ASSERT_EQ(r.columns.size(), 27u);
    ASSERT_EQ(r.rows.size(), 3u);
    // On a missing id this records a failure and returns row 0, so the remaining checks still run.
    auto row = [&](int64_t id) -> size_t {
        for (size_t i = 0; i < r.rows.size(); ++i)
            if (r.text(i, 0) == std::to_string(id)) return i;
        ADD_FAILURE() << id;
        return 0;
    };
    const int matchedDate = r.columnIndex("Matched date"), size = r.columnIndex("Size");
    EXPECT_EQ(r.text(row(matched), r.columnIndex("Placed date")), "2021-06-15 10:00:00.120");
    // The matched date is padded to milliseconds.
    EXPECT_EQ(r.text(row(matched), matchedDate), "2021-06-15 10:00:01.000");
    EXPECT_EQ(r.text(row(matched), r.columnIndex("ID_Betfair")), "111");
    EXPECT_EQ(r.text(row(matched), r.columnIndex("Matched")), "1");
    // Runner number and name, joined by a dot.
    EXPECT_EQ(r.text(row(matched), r.columnIndex("Horse name")), "4.Sea Bird");
    // A missing matched date is 23 blanks, the width of "2021-06-15 10:00:00.120".
    EXPECT_EQ(r.text(row(unmatched), matchedDate), std::string(23, ' '));
    EXPECT_EQ(r.text(row(unmatched), size), "0");
    EXPECT_EQ(r.text(row(unmatched), r.columnIndex("Matched")), "0");
    // The required size is shown with two decimals, so 3.333 becomes "3.33".
    EXPECT_EQ(r.text(row(unmatched), r.columnIndex("Req. size")), "3.33");
    // A bet without an exchange id shows 0.
    EXPECT_EQ(r.text(row(unmatched), r.columnIndex("ID_Betfair")), "0");
    EXPECT_EQ(r.text(row(archived), r.columnIndex("P&L")), "4.5");
    EXPECT_EQ(r.text(row(archived), r.columnIndex("SkipThrottle")), "0");
}

// A job belongs to the bet when its parameters equal the bet id, ignoring trailing blanks only,
// and its process is placeOrders, cancelOrders or replaceOrders.
TEST_F(TradeDetail, BetLogListsOnlyTheBetsOrderJobs) {
    const int64_t b = bet(t, "B");
    const std::string id = std::to_string(b);
    const int64_t placed = job("placeOrders", id);
    const int64_t cancelled = job("cancelOrders", id + " ");  // trailing blanks do not count
    const int64_t later = job("replaceOrders", id, "2099-01-01 00:00:00.000");
    job("cancelOrders", " " + id);  // a leading blank is another text
    job("placeOrders", "0" + id);
    job("listClearedOrders", id);
    job("placeOrders", id + "1");
    // The job dated 2099 lies after this clock's instant. Its row shows a negative sec, the time
    // of day of its start, and -1 in ms.
    ManualClock at("2021-06-15 09:00:00");
    const auto r = cr::fun_tbl_Bet_Log(db(), b, at);
    ASSERT_EQ(r.columns.size(), 18u);
    std::vector<std::string> listed;
    for (size_t i = 0; i < r.rows.size(); ++i) listed.push_back(r.text(i, 0));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> want{std::to_string(placed), std::to_string(cancelled), std::to_string(later)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
    for (size_t i = 0; i < r.rows.size(); ++i) {
        if (r.text(i, 0) != std::to_string(later)) continue;
        EXPECT_LT(std::stoll(r.text(i, r.columnIndex("sec"))), 0);
        EXPECT_EQ(r.text(i, r.columnIndex("Start timestamp")), "00:00:00:000");
        EXPECT_EQ(r.text(i, r.columnIndex("ms")), "-1");
    }
    // A bet id with no jobs gives no rows.
    EXPECT_TRUE(cr::fun_tbl_Bet_Log(db(), b + 100, at).rows.empty());
}

TEST_F(TradeDetail, LogTextOfTradesAndBets) {
    // Lines in the note are separated by bare carriage returns.
    conn->execute("UPDATE tbl_Trades SET note = ? WHERE ID = ?",
                  std::string("10:00:00:000 1 placed\r10:00:05:000 1 matched\r"), t);
    // LogText puts a line feed after every carriage return.
    EXPECT_EQ(cr::LogText(cr::ReadTradeNote(db(), t)), "10:00:00:000 1 placed\r\n10:00:05:000 1 matched\r\n");
    // A carriage return already followed by a line feed still gets its own.
    EXPECT_EQ(cr::LogText(std::string("a\r\nb")), "a\r\n\nb");
    // For an id in neither trade table, LogText gives this fixed text.
    EXPECT_EQ(cr::LogText(cr::ReadTradeNote(db(), t + 1)), "NO LONGER AVAILABLE");
    const int64_t archived =
        trade(rh, 1, "S", "2021-06-15 13:00:00", {{"ID", int64_t{700}}}, "tbl_Trades_old");
    // An archived trade without a note reads as an empty text, not as absent.
    EXPECT_EQ(cr::ReadTradeNote(db(), archived), std::optional<std::string>(""));
    const int64_t b = bet(t, "B", {{"Note", std::string("x\r")}});
    // Bet notes get the same line-feed conversion.
    EXPECT_EQ(cr::LogText(cr::ReadBetNote(db(), b)), "x\r\n");
    // Unlike a trade without a note, an unknown bet id gives nullopt.
    EXPECT_EQ(cr::ReadBetNote(db(), b + 1), std::nullopt);
}

}  // namespace
}  // namespace tarvolen::test
