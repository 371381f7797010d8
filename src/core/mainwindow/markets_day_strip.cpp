/*
 * Builds the day strip and the date range of the downloaded markets from tbl_Races and the passed
 * Clock. LoadCalendarDays turns each nearby market's stored UTC start into a local day. It keeps
 * the eight entries nearest today, with today always among them. It then adds Old and Next tiles
 * only when open markets lie outside the shown span, and always adds All. The helpers turn days
 * back into "yyyy-mm-dd" text, or into the UTC instant of a local midnight for the range counts.
 * ReadMarketDayRange converts the earliest and latest stored start the same way.
 */
#include "core/mainwindow/markets_day_strip.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"

namespace tarvolen::core::mainwindow {

namespace {

using namespace std::chrono;
using db::DateTimeMs;

std::string dayText(sys_days d) {
    // The first ten characters of the formatted date time are the "yyyy-mm-dd" day.
    return db::formatDateTime(DateTimeMs{d}).substr(0, 10);
}
sys_days dayOf(DateTimeMs t) {
    // floor rather than truncation, so an instant before 1970 still lands on its own day.
    return floor<days>(t);
}
// Weeks begin on Sunday; 1970-01-04 was one.
int64_t weekIndex(sys_days d) {
    // Day 3 (1970-01-04) gives n = 7 and week 1, while day 2 (the Saturday before) gives n = 6 and
    // week 0.
    const int64_t n = d.time_since_epoch().count() + 4;
    // Floor division for negative n: n = -1 gives (-7) / 7 = -1, where plain division would give 0
    // and merge two weeks.
    return n >= 0 ? n / 7 : (n - 6) / 7;
}

// The UTC instant of a local day's midnight.
std::string utcMidnight(sys_days localDay) {
    // The local midnight is moved to UTC so that it can be compared with the UTC Data text.
    return db::formatDateTime(db::localToUtc(DateTimeMs{localDay}));
}

// A NULL result counts as 0. A DbError counts as 1, so the Old or Next tile still shows when the
// count cannot be read.
int64_t countOrSome(db::Connection& db, const char* sql, const std::string& bound) {
    try {
        return db.queryInt(sql, bound).value_or(0);
    } catch (const db::DbError&) {
        return 1;
    }
}

}  // namespace

std::string DayDisplayText(const std::string& day) {
    const auto t = db::parseDateTime(day);
    // Text that does not parse, or is shorter than ten characters, is returned unchanged.
    if (!t || day.size() < 10) return day;
    const year_month_day ymd{floor<days>(*t)};
    return day.substr(8, 2) + " " + db::MonthAbbreviation(unsigned(ymd.month())) + " " + day.substr(0, 4);
}

DayStrip LoadCalendarDays(db::Connection& db, const Clock& clock) {
    const DateTimeMs nowUtc = db::nowUtc(clock);
    const DateTimeMs nowLocal = db::utcToLocal(nowUtc);
    const sys_days today = dayOf(nowLocal);
    // Near midnight the local and UTC days can differ. The fetch window and the week test use the
    // UTC day, while the kept days and the distance sort use the local one.
    const sys_days utcToday = dayOf(nowUtc);

    // Market days: the window of two week boundaries is never wider than three weeks.
    std::set<sys_days> marketDays;
    {
        auto st = db.prepare(
            "SELECT Data FROM tbl_Races WHERE LastGetMarket IS NOT NULL AND Data >= ? AND Data <= ? ORDER BY "
            "Data");
        // Plus or minus 22 days over-covers the three weeks that fewer than two week boundaries
        // can span. The exact test is made per row below.
        st.bindAll(dayText(utcToday - days(22)), dayText(utcToday + days(22)));
        while (st.step()) {
            const auto start = db::parseDateTime(st.getText(0));
            if (!start) continue;
            // With today in week 10, only starts in weeks 9, 10 and 11 are kept.
            if (std::llabs(weekIndex(utcToday) - weekIndex(dayOf(*start))) >= 2) continue;
            const DateTimeMs local = db::utcToLocal(*start);
            // Only markets starting after the local instant exactly two days before now are kept.
            if (!(local > nowLocal - days(2))) continue;
            marketDays.insert(dayOf(local));
        }
    }
    // Today takes a place of its own besides its market day; the 8 nearest, then each day once.
    std::vector<sys_days> candidates{today};
    candidates.insert(candidates.end(), marketDays.begin(), marketDays.end());
    // Stable sort by distance from today. Ties keep set order, so yesterday comes before tomorrow.
    // When today also has markets it appears twice at distance 0, and the eight slots then hold at
    // most seven distinct days.
    std::stable_sort(candidates.begin(), candidates.end(), [&](sys_days a, sys_days b) {
        const auto da = std::llabs((a - today).count()), dbb = std::llabs((b - today).count());
        return da < dbb;
    });
    if (candidates.size() > 8) candidates.resize(8);
    std::set<sys_days> shown(candidates.begin(), candidates.end());
    // shown is never empty because today is always a candidate.
    const sys_days first = *shown.begin(), last = *shown.rbegin();

    DayStrip strip;
    strip.oldUpperDate = dayText(first - days(1));
    strip.nextLowerDate = dayText(last + days(1));
    // Counts use the UTC instants of the local midnights around the shown span. For example,
    // "before" counts open markets starting before the first shown day's local midnight.
    const int64_t before = countOrSome(db,
                                       "SELECT count(*) FROM tbl_Races WHERE MarketStatus = 'OPEN' AND "
                                       "LastGetMarket IS NOT NULL AND Data < ?",
                                       utcMidnight(first));
    const int64_t after = countOrSome(db,
                                      "SELECT count(*) FROM tbl_Races WHERE MarketStatus = 'OPEN' AND "
                                      "LastGetMarket IS NOT NULL AND Data >= ?",
                                      utcMidnight(last + days(1)));
    // A sentinel tile carries its sentinel date as both the data and the display text.
    if (before > 0) strip.rows.push_back({kOldTileDate, kOldTileDate});
    for (sys_days d : shown) {
        const std::string t = dayText(d);
        strip.rows.push_back({t, DayDisplayText(t)});
    }
    if (after > 0) strip.rows.push_back({kNextTileDate, kNextTileDate});
    strip.rows.push_back({kAllTileDate, kAllTileDate});
    return strip;
}

MarketDayRange ReadMarketDayRange(db::Connection& db) {
    MarketDayRange r;
    auto& st = db.cached("SELECT min(Data), max(Data) FROM tbl_Races WHERE LastGetMarket IS NOT NULL");
    if (st.step()) {
        const auto day = [&](int c, std::string& out) {
            // A NULL value (no downloaded markets) or one that does not parse leaves the default
            // "2000-01-01".
            if (st.isNull(c)) return;
            if (auto t = db::parseDateTime(st.getText(c))) out = dayText(dayOf(db::utcToLocal(*t)));
        };
        day(0, r.first);
        day(1, r.last);
    }
    st.reset();
    return r;
}

}  // namespace tarvolen::core::mainwindow
