#pragma once
// The days of the main window's day strip: today, the local days of the recent and coming
// markets, and the sentinel tiles Old, Next and All. Every local day is the market's UTC start
// moved by the real offset of that instant.

#include <string>
#include <vector>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The sentinel dates of the strip.
inline constexpr const char* kOldTileDate = "2001-01-01";
inline constexpr const char* kNextTileDate = "2300-01-01";
inline constexpr const char* kAllTileDate = "2300-02-02";
inline constexpr const char* kPlaceholderTileDate = "2001-02-02";

struct DayStripRow {
    std::string data;   // "yyyy-mm-dd" (a sentinel date for Old, Next and All)
    std::string data2;  // "15 Mar 2021" (the date itself for a sentinel)
};
struct DayStrip {
    std::vector<DayStripRow> rows;  // in date order: Old first, then the days, then Next and All
    std::string oldUpperDate;       // the last day the Old tile covers ("yyyy-mm-dd")
    std::string nextLowerDate;      // the first day the Next tile covers
};

// Today always; the local days of the markets downloaded (LastGetMarket set) that start fewer
// than two week boundaries from today (either way) and later than two days ago, the 8 nearest
// to today with today counted twice when it has markets; Old when open markets start before the
// first day shown, Next when some start after the last; All always. A count that cannot be read
// counts as some markets.
DayStrip LoadCalendarDays(db::Connection& db, const Clock& clock);

// The first and last local day of the downloaded markets ("2000-01-01" for both when none).
struct MarketDayRange {
    std::string first = "2000-01-01", last = "2000-01-01";
    friend bool operator==(const MarketDayRange&, const MarketDayRange&) = default;
};
MarketDayRange ReadMarketDayRange(db::Connection& db);

// "15 Mar 2021" of a "yyyy-mm-dd" day (the text itself when it is no date).
std::string DayDisplayText(const std::string& day);

}  // namespace tarvolen::core::mainwindow
