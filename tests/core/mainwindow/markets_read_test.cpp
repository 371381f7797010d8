// The markets read function: texts, icon numbers, money, the filters and the keyword, the local
// range turned into UTC with the offset of each instant, and what the grid lists.
#include "core/mainwindow/markets_read.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/markets_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

using test::MarketsFixture;

// Helpers that read through the fixture clock, so timers and local dates are fixed.
class MarketsRead : public MarketsFixture {
  protected:
    std::vector<MarketRow> read(MarketsFilter f = {}) { return fun_tbl_Markets(db(), f, clock); }
    // Throws when the id is absent, so a missing market fails with its id rather than
    // dereferencing end().
    const MarketRow& row(const std::vector<MarketRow>& rows, int64_t id) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const MarketRow& r) { return r.id() == id; });
        if (it == rows.end()) throw std::runtime_error("market " + std::to_string(id) + " not listed");
        return *it;
    }
    // Sorted, so tests compare which markets are listed and not their order.
    std::vector<int64_t> ids(const std::vector<MarketRow>& rows) {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(r.id());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Above an hour only hours and minutes show (3725 drops 5 s), and above a day only days and hours
// show. Seconds appear under 119 s, and the sign is kept on negative values.
TEST(MarketsCountdown, TextOfSeconds) {
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {3725, "1h 2m"},   {90, "1m 30s"}, {-30, "-30s"},
        {86405, "1d 0h"},  {0, "0s"},      {119, "1m"},  // seconds only under 119
        {-3600, "-1h 0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(CountdownText(c.seconds), c.text) << c.seconds;
}

// Traced: the start is 4 hours after now, so the timer reads "4h 0m" and dfsec is 14400.
TEST_F(MarketsRead, TimerDatesIconsAndMoney) {
    // Now is 10:00 local (BST); the race starts at 14:00 local.
    const int64_t open = market({{"turnInPlayEnabled", int64_t{1}},
                                 {"RedFlag", int64_t{2}},
                                 {"Liability", 12.5},
                                 {"profitAndLoss", -3.0},
                                 {"BFTaxes", 0.5},
                                 {"marketBaseRate", 5.0},
                                 {"Overround_Back_W", 101.7},
                                 {"Overround_Back_PRE", 99.0}});
    const int64_t aband = market({{"Abandoned", int64_t{1}}});
    const int64_t excluded = market({{"Excluded", int64_t{1}}, {"turnInPlayEnabled", int64_t{1}}});
    const int64_t closed = market({{"MarketStatus", std::string("CLOSED")},
                                   {"turnInPlayEnabled", int64_t{1}},
                                   {"Overround_Back_W", 101.7},
                                   {"Overround_Back_PRE", 99.0}});
    const int64_t inPlay = market({{"turnInPlayEnabled", int64_t{1}}, {"RaceStatus", int64_t{3}}});
    const int64_t noCountry = market({{"CountryCode", std::monostate{}}, {"Liability", -7.25}});
    const auto rows = read();
    const MarketRow& o = row(rows, open);
    EXPECT_EQ(o.text(kMcTimer), "4h 0m");
    EXPECT_EQ(o.text(kMcDate), "Jun 15");
    EXPECT_EQ(o.text(kMcStart), "15 Jun 14:00");
    EXPECT_EQ(o.text(kMcDatetime), "2021-06-15 14:00");
    EXPECT_EQ(o.text(kMcDatetimeOrd), "2021-06-15 14:00:00");
    EXPECT_EQ(o.number(kMcDfsec), 4 * 3600.0);
    // In-play icon numbers, from the cases: enabled and open gives 11, RaceStatus 3 gives 9,
    // closed 14, excluded 15, and not enabled 10.
    EXPECT_EQ(o.number(kMcIP), 11.0);
    EXPECT_EQ(o.number(kMcRedFlag), 13.0);
    EXPECT_EQ(o.number(kMcLiability), 0.0);  // a positive liability shows as 0
    // Traced: profitAndLoss -3.0 plus fees 0.5 gives -2.5.
    EXPECT_EQ(o.number(kMcPL), -2.5);        // profit and loss with the fees
    EXPECT_EQ(o.number(kMcFees), 0.5);
    // Base rate 5.0 is shown divided by 100.
    EXPECT_EQ(o.number(kMcBaseRate), 0.05);
    // An open market shows Overround_Back_W 101.7 as 101.0, while the closed one below shows
    // Overround_Back_PRE instead.
    EXPECT_EQ(o.number(kMcBackOverround), 101.0);
    EXPECT_EQ(o.text(kMcYears), "-");
    EXPECT_EQ(o.text(kMcMarket), "Kempton");
    EXPECT_EQ(o.text(kMcMarketDescription), "WIN");
    EXPECT_EQ(o.text(kMcCompetition), "1m Hcap");

    EXPECT_EQ(row(rows, aband).text(kMcTimer), "Abandoned");
    EXPECT_EQ(row(rows, excluded).text(kMcTimer), "Excluded");
    EXPECT_EQ(row(rows, excluded).number(kMcIP), 15.0);
    EXPECT_EQ(row(rows, closed).text(kMcTimer), "closed");
    EXPECT_EQ(row(rows, closed).number(kMcIP), 14.0);
    EXPECT_EQ(row(rows, closed).number(kMcUpdated), -1.0);
    EXPECT_EQ(row(rows, closed).number(kMcBackOverround), 99.0);
    EXPECT_EQ(row(rows, inPlay).number(kMcIP), 9.0);
    EXPECT_EQ(row(rows, aband).number(kMcIP), 10.0);  // no in-play market
    // A null CountryCode reads "WW", and the WW filter selects exactly that market.
    EXPECT_EQ(row(rows, noCountry).text(kMcCountry), "WW");
    EXPECT_EQ(row(rows, noCountry).number(kMcLiability), -7.25);

    MarketsFilter ww;
    ww.countries = "WW";
    EXPECT_EQ(ids(read(ww)), std::vector<int64_t>{noCountry});
}

// Open covers OPEN and SUSPENDED. Closed leaves out the abandoned CLOSED market, which only Aband
// lists. Both "all" and "nostatus" also list INACTIVE. With onlyWithBets, only the markets given a
// profit or a liability remain, and "Open,With bets" narrows these to the suspended one.
TEST_F(MarketsRead, StatusFiltersAndOnlyWithBets) {
    const int64_t open = market({});
    const int64_t suspended = market({{"MarketStatus", std::string("SUSPENDED")}, {"profitAndLoss", 4.0}});
    const int64_t closed = market({{"MarketStatus", std::string("CLOSED")}, {"Liability", -2.0}});
    const int64_t aband = market({{"Abandoned", int64_t{1}}, {"MarketStatus", std::string("CLOSED")}});
    const int64_t inactive = market({{"MarketStatus", std::string("INACTIVE")}});
    struct Case {
        const char* statuses;
        bool onlyWithBets;
        std::vector<int64_t> listed;
    } cases[] = {
        {"Open", false, {open, suspended}},
        {"Closed", false, {closed}},
        {"Aband", false, {aband}},
        {"Open,Closed", false, {open, suspended, closed}},
        {"all", false, {open, suspended, closed, aband, inactive}},
        {"nostatus", false, {open, suspended, closed, aband, inactive}},
        {"With bets", true, {suspended, closed}},
        {"Open,With bets", true, {suspended}},
    };
    for (const auto& c : cases) {
        MarketsFilter f;
        f.statuses = c.statuses;
        f.onlyWithBets = c.onlyWithBets;
        EXPECT_EQ(ids(read(f)), c.listed) << c.statuses;
    }
}

// Plain keywords match the venue or market name but not runners. The r: and j: prefixes search
// runner and jockey names without regard to case, and t: finds nothing here. %, _ and brackets
// match only themselves, and an empty keyword lists every market.
TEST_F(MarketsRead, KeywordIsALiteralAndNamesNeedAPrefix) {
    const int64_t ascot = market({{"Racecourse", std::string("Ascot")},
                                  {"RunnersNames", std::string(",Frankel,Dubai,")},
                                  {"JockeyNames", std::string(",T Queally,")}});
    const int64_t percent =
        market({{"MarketName", std::string("50% Hcap")}, {"RunnersNames", std::string(",Ascot Lad,")}});
    const int64_t bracket = market({{"MarketName", std::string("[A]_b")}});
    struct Case {
        const char* keyword;
        std::vector<int64_t> listed;
    } cases[] = {
        {"asc", {ascot}},  // venue, not the runner "Ascot Lad"
        {"r:Frank", {ascot}}, {"R:frank", {ascot}}, {"j:queally", {ascot}},
        {"Frank", {}},  // names only with a prefix
        {"t:Frank", {}},      {"50%", {percent}},   {"%", {percent}},
        {"_", {bracket}},     {"[a]", {bracket}},   {"", {ascot, percent, bracket}},
    };
    for (const auto& c : cases) {
        MarketsFilter f;
        f.searchText = c.keyword;
        EXPECT_EQ(ids(read(f)), c.listed) << c.keyword;
    }
}

// Each list entry must equal a whole value, ignoring case. "Owner's Cup" keeps its apostrophe, and
// "horse racing" skips "Horse Racing Specials". "nosport", "nomarket", "all" and an empty country
// list apply no restriction. An international market matches WW.
TEST_F(MarketsRead, SportCountryAndMarketTypeListsAreWholeEntries) {
    const int64_t owners = market({{"eventType", std::string("Owner's Cup")}});
    const int64_t horse = market({});
    const int64_t horses =
        market({{"eventType", std::string("Horse Racing Specials")}, {"CountryCode", std::string("IE")}});
    const int64_t intl = market({{"IsInternational", int64_t{1}}, {"marketType", std::string("PLACE")}});
    struct Case {
        const char* sports;
        const char* countries;
        const char* markets;
        std::vector<int64_t> listed;
    } cases[] = {
        {"Owner's Cup", "", "nomarket", {owners}},
        {"horse racing", "all", "all", {horse, intl}},  // not the sport it is the prefix of
        {"nosport", "IE", "nomarket", {horses}},
        {"nosport", "WW,ie", "nomarket", {horses, intl}},
        {"nosport", "G'B,GBR,ie", "nomarket", {horses}},  // only two-letter codes count
        {"nosport", "", "PLACE", {intl}},
    };
    for (const auto& c : cases) {
        MarketsFilter f;
        f.sports = c.sports;
        f.countries = c.countries;
        f.markets = c.markets;
        EXPECT_EQ(ids(read(f)), c.listed) << c.sports << " / " << c.countries << " / " << c.markets;
    }
}

// Each bound is converted with the offset of its own instant. A June market at 23:30 UTC therefore
// falls on 15 June, with the hour unpadded, while the January market keeps 10:00.
TEST_F(MarketsRead, LocalRangeAndTextsUseTheOffsetOfEachInstant) {
    // 23:30 UTC on 14 June is 00:30 on 15 June in London (summer time); 12 January has none.
    const int64_t lateSummer = market({{"Data", std::string("2021-06-14 23:30:00.000")}});
    const int64_t winter = market({{"Data", std::string("2022-01-12 10:00:00.000")}});
    MarketsFilter day;
    day.lower = "2021-06-15 00:00:00";
    day.upper = "2021-06-15 23:59:59";
    auto rows = read(day);
    ASSERT_EQ(ids(rows), std::vector<int64_t>{lateSummer});
    EXPECT_EQ(rows[0].text(kMcStart), "15 Jun 0:30");
    day.lower = "2021-06-14 00:00:00";
    day.upper = "2021-06-14 23:59:59";
    EXPECT_TRUE(read(day).empty());
    EXPECT_EQ(row(read(), winter).text(kMcDatetime), "2022-01-12 10:00");
}

// Markets that are INACTIVE, have a null status or have GetMarket 0 are left out. At equal starts,
// the "Ascot 15th Jun" event comes first, then marketTypeOrd 1 before 2, and the later start goes
// last.
TEST_F(MarketsRead, GridListsOpenSuspendedAndClosedInStartOrder) {
    const int64_t later = market({{"Data", std::string("2021-06-15 14:00:00.000")}});
    const int64_t place = market({{"marketType", std::string("PLACE")}, {"marketTypeOrd", int64_t{2}}});
    const int64_t win = market({{"marketTypeOrd", int64_t{1}}});
    const int64_t otherEvent = market({{"EventName", std::string("Ascot 15th Jun")}});
    market({{"MarketStatus", std::string("INACTIVE")}});
    market({{"MarketStatus", std::monostate{}}});
    market({{"Data", std::string("2021-06-15 12:00:00.000")}, {"GetMarket", int64_t{0}}});
    MarketsFilter f;
    f.statuses = "all";
    std::vector<int64_t> order;
    for (const auto& r : ReadMarketsList(db(), f, clock)) order.push_back(r.id());
    EXPECT_EQ(order, (std::vector<int64_t>{otherEvent, win, place, later}));
}

// The in-play and closed markets are passed over. Between the two at 11:00 UTC, the
// tbl_MarketTypes Ord set below (WIN 0, PLACE 5) picks WIN, and its datetime is local, so it reads
// 12:00.
TEST_F(MarketsRead, FirstActiveMarketPrefersOpenBeforeTheOffThenMarketTypeOrder) {
    market({{"Data", std::string("2021-06-15 08:30:00.000")}, {"RaceStatus", int64_t{3}}});  // in play
    market({{"Data", std::string("2021-06-15 07:00:00.000")},
            {"MarketStatus", std::string("CLOSED")},
            {"RaceStatus", int64_t{6}}});
    market({{"Data", std::string("2021-06-15 11:00:00.000")}, {"marketType", std::string("PLACE")}});
    const int64_t win =
        market({{"Data", std::string("2021-06-15 11:00:00.000")}, {"marketType", std::string("WIN")}});
    market({{"Data", std::string("2021-06-15 12:00:00.000")}});
    db().exec(
        "UPDATE tbl_MarketTypes SET Ord = 0 WHERE Name = 'WIN'; UPDATE tbl_MarketTypes SET Ord = 5 WHERE "
        "Name = 'PLACE'");
    MarketsFilter f;
    f.statuses = "all";
    auto first = FindFirstActiveMarket(db(), f, clock);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, win);
    EXPECT_EQ(first->datetime, "2021-06-15 12:00");
    // A lower bound after every start leaves no market to return.
    f.lower = "2021-06-16";
    EXPECT_FALSE(FindFirstActiveMarket(db(), f, clock));
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
