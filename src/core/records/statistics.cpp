/*
 * Sums the per-market rows of tbl_Races_Strategies into local day, month or year periods. Each
 * public function binds one of two cached queries and passes the statement to summed. summed
 * converts each start to a local date, skips dates after today, and adds the row's counts and
 * amounts into a map keyed by a period number. It then emits the groups newest first through
 * makeRow. makeRow rebuilds the date from the key text, so periodKey's layout and makeRow's substr
 * offsets must stay in step.
 */
#include "core/records/statistics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"

namespace tarvolen::core::records {

namespace {

using namespace std::chrono;

// The rows of markets that are not open; a market whose row is gone counts too.
constexpr const char* kByStrategy =
    "SELECT rs.Datestamp, rs.TotTrades, rs.WinTrades, rs.Investment, rs.profitAndLoss, rs.BFTaxes "
    "FROM tbl_Races_Strategies rs LEFT JOIN tbl_Races r ON r.ID = rs.ID_Race "
    "WHERE ifnull(r.MarketStatus, '') <> 'OPEN' AND rs.ID_Strategy = ?";
// Stored group names are compared with their right blanks trimmed and case ignored; the caller
// trims the argument the same way.
constexpr const char* kByGroup =
    "SELECT rs.Datestamp, rs.TotTrades, rs.WinTrades, rs.Investment, rs.profitAndLoss, rs.BFTaxes "
    "FROM tbl_Races_Strategies rs LEFT JOIN tbl_Races r ON r.ID = rs.ID_Race "
    "WHERE ifnull(r.MarketStatus, '') <> 'OPEN' AND rs.ID_Strategy IN "
    "(SELECT ID FROM tbl_Strategies WHERE rtrim(GroupNm) = ? COLLATE NOCASE)";

// Counts of trades and winning trades, plus decimal totals, so that adding many rows does not pile
// up floating-point rounding.
struct Sums {
    int64_t total = 0, won = 0;
    Decimal investment, pl, fees;
};

// A NULL amount adds as zero.
Decimal dec(const db::Statement& st, int i) {
    return st.isNull(i) ? Decimal() : Decimal::fromDouble(st.getDouble(i));
}

// Always four digits, because makeRow reads the year as key.substr(0, 4); year 987 gives "0987".
std::string yearText(const year_month_day& d) {
    char b[8];
    std::snprintf(b, sizeof b, "%04d", int(d.year()));
    return b;
}

// The period of a local date: its key (which sorts as the periods do) is the Date text itself,
// less the weekday of a day.
std::string periodKey(const year_month_day& d, StatisticPeriod p) {
    // Year, month and day, each period stopping at its own part: "2024", "2024-02" or
    // "2024-02-29".
    std::string s = yearText(d);
    if (p == StatisticPeriod::Year) return s;
    s += "-" + db::TwoDigits(unsigned(d.month()));
    if (p == StatisticPeriod::Month) return s;
    return s + "-" + db::TwoDigits(unsigned(d.day()));
}

StatisticRow makeRow(const std::string& key, StatisticPeriod p, const Sums& s) {
    static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    StatisticRow r;
    // The key's fixed layout puts the year at 0 to 3, the month at 5 to 6 and the day at 8 to 9.
    const int y = std::stoi(key.substr(0, 4));
    if (p == StatisticPeriod::Day) {
        const year_month_day d{year{y}, month{unsigned(std::stoi(key.substr(5, 2)))},
                               day{unsigned(std::stoi(key.substr(8, 2)))}};
        // c_encoding numbers Sunday 0, matching kWeekdays; a day row's start and end are its date
        // alone.
        r.date = key + " " + kWeekdays[weekday(sys_days(d)).c_encoding()];
        r.dateStart = r.dateEnd = key;
    } else if (p == StatisticPeriod::Month) {
        // year_month_day_last gives the month's last day, so "2024-02" ends at "2024-02-29
        // 23:59:59".
        const year_month_day_last last{year{y}, month_day_last{month{unsigned(std::stoi(key.substr(5, 2)))}}};
        r.date = key;
        r.dateStart = key + "-01 00:00:00";
        r.dateEnd = key + "-" + db::TwoDigits(unsigned(last.day())) + " 23:59:59";
    } else {
        r.date = key;
        r.dateStart = key + "-01-01 00:00:00";
        r.dateEnd = key + "-12-31 23:59:59";
    }
    r.totalTrades = s.total;
    r.winningTrades = s.won;
    const Decimal one = Decimal::fromInt(1);
    // With no trades the count is divided by 1, which gives 0 rather than a division by zero.
    r.winPerc = (Decimal::fromInt(s.won) / (s.total == 0 ? one : Decimal::fromInt(s.total))).toDouble();
    // Fees are stored negative, so adding them gives the net P&L.
    const Decimal net = s.pl + s.fees;
    r.investment = s.investment.round(2).toDouble();
    r.pl = s.pl.round(2).toDouble();
    r.fees = s.fees.round(2).toDouble();
    r.netPl = net.round(2).toDouble();
    // The ratio uses the unrounded net and investment, so it can differ slightly from netPl over
    // investment as shown.
    r.roi = (net / (s.investment == Decimal() ? one : s.investment)).toDouble();
    return r;
}

// A period's number, which sorts as its key text does: yyyymmdd, yyyymm or yyyy.
int64_t periodNumber(const year_month_day& d, StatisticPeriod p) {
    // A day of 2024-02-29 gives 20240229, a month gives 202402 and a year gives 2024. The map
    // orders these as the key texts sort.
    const int64_t y = int(d.year());
    if (p == StatisticPeriod::Year) return y;
    const int64_t m = unsigned(d.month());
    if (p == StatisticPeriod::Month) return y * 100 + m;
    return (y * 100 + m) * 100 + unsigned(d.day());
}

std::vector<StatisticRow> summed(db::Statement& st, StatisticPeriod period, const Clock& clock) {
    // Today is the local date of the clock's now; starts after it are skipped further down.
    const year_month_day today{floor<days>(db::nowLocal(clock))};
    // One conversion cache is shared by every row of this pass.
    db::UtcToLocalCache toLocal;
    std::map<int64_t, std::pair<year_month_day, Sums>> groups;
    std::string lastText;
    std::optional<year_month_day> lastDay;
    while (st.step()) {
        if (st.isNull(0)) continue;
        // The rows of one start follow one another (a market's WIN and PLACE, a race's markets).
        std::string text = st.getText(0);
        // The text is parsed only when it differs from the previous row's, so the rows of one
        // start reuse the same local day. A row that cannot be parsed is skipped, and the next row
        // is parsed afresh.
        if (text != lastText || !lastDay) {
            lastText = std::move(text);
            const auto utc = db::parseDateTime(lastText);
            lastDay = utc ? std::optional<year_month_day>(floor<days>(toLocal(*utc))) : std::nullopt;
            if (!lastDay) {
                lastText.clear();
                continue;
            }
        }
        const year_month_day local = *lastDay;
        if (sys_days(local) > sys_days(today)) continue;  // a period still ahead
        // The first local date seen for a period is kept. periodKey reads only the parts the
        // period uses, so any date within it yields the same key.
        auto& group = groups.try_emplace(periodNumber(local, period), local, Sums{}).first->second;
        Sums& s = group.second;
        s.total += st.isNull(1) ? 0 : st.getInt64(1);
        s.won += st.isNull(2) ? 0 : st.getInt64(2);
        s.investment = s.investment + dec(st, 3);
        s.pl = s.pl + dec(st, 4);
        s.fees = s.fees + dec(st, 5);
    }
    // Resetting lets the cached statement be bound again by the next call.
    st.reset();
    std::vector<StatisticRow> out;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        // Only day groups with no trades are dropped; months and years keep theirs, with zeros.
        if (period == StatisticPeriod::Day && it->second.second.total <= 0) continue;
        out.push_back(makeRow(periodKey(it->second.first, period), period, it->second.second));
    }
    return out;
}

}  // namespace

const std::vector<std::string>& StatisticColumns() {
    static const std::vector<std::string> columns = {
        "Date", "Total trades", "Winning trades", "Win Perc",   "Investment", "P&L",
        "Fees", "Net P&L",      "R.O.I",          "Date Start", "Date End"};
    return columns;
}

std::vector<StatisticRow> fun_tbl_Statistic(db::Connection& db, StatisticPeriod period, int64_t strategyId,
                                            const Clock& clock) {
    auto& st = db.cached(kByStrategy);
    st.bindAll(strategyId);
    return summed(st, period, clock);
}

std::vector<StatisticRow> fun_tbl_StatisticGrp(db::Connection& db, StatisticPeriod period,
                                               const std::string& groupName, const Clock& clock) {
    // A name of only blanks returns empty without running the query.
    const std::string name(trimRight(groupName, " "));
    if (name.empty()) return {};
    auto& st = db.cached(kByGroup);
    st.bindAll(name);
    return summed(st, period, clock);
}

}  // namespace tarvolen::core::records
