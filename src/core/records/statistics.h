#pragma once
// The results of the trading per local day, month or year: of one strategy, of all strategies
// together (strategy 0: the market totals kept under it), or of a named group of strategies.
// They sum the per-market results kept in tbl_Races_Strategies, never the trades, over the
// markets that are not open (and those whose market row is gone). A market counts on the local
// day of its start, each start converted with the real offset of that instant; periods after
// today do not show.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

enum class StatisticPeriod { Day, Month, Year };

struct StatisticRow {
    std::string date;  // "2024-02-29 Thu", "2024-02", "2024"
    int64_t totalTrades = 0;
    int64_t winningTrades = 0;
    double winPerc = 0;  // a fraction: winning / total (divided by 1 when there are no trades)
    double investment = 0;
    double pl = 0;
    double fees = 0;                 // the commission, negative
    double netPl = 0;                // P&L + Fees
    double roi = 0;                  // a fraction: net / investment (divided by 1 when nothing was invested)
    std::string dateStart, dateEnd;  // the period's first and last moment (a day: its date alone)
};

// The result columns, in order (the window's grid takes each by name).
const std::vector<std::string>& StatisticColumns();

// Newest period first. Days without trades are left out; months and years keep them, with zeros.
std::vector<StatisticRow> fun_tbl_Statistic(db::Connection& db, StatisticPeriod period, int64_t strategyId,
                                            const Clock& clock);
// Every strategy whose group name equals `groupName`, ignoring case and trailing blanks; a blank
// name selects nothing.
std::vector<StatisticRow> fun_tbl_StatisticGrp(db::Connection& db, StatisticPeriod period,
                                               const std::string& groupName, const Clock& clock);

inline std::vector<StatisticRow> fun_tbl_Statistic_Day(db::Connection& db, int64_t id, const Clock& c) {
    return fun_tbl_Statistic(db, StatisticPeriod::Day, id, c);
}
inline std::vector<StatisticRow> fun_tbl_Statistic_Month(db::Connection& db, int64_t id, const Clock& c) {
    return fun_tbl_Statistic(db, StatisticPeriod::Month, id, c);
}
inline std::vector<StatisticRow> fun_tbl_Statistic_Year(db::Connection& db, int64_t id, const Clock& c) {
    return fun_tbl_Statistic(db, StatisticPeriod::Year, id, c);
}
inline std::vector<StatisticRow> fun_tbl_StatisticGrp_Day(db::Connection& db, const std::string& group,
                                                          const Clock& c) {
    return fun_tbl_StatisticGrp(db, StatisticPeriod::Day, group, c);
}
inline std::vector<StatisticRow> fun_tbl_StatisticGrp_Month(db::Connection& db, const std::string& group,
                                                            const Clock& c) {
    return fun_tbl_StatisticGrp(db, StatisticPeriod::Month, group, c);
}
inline std::vector<StatisticRow> fun_tbl_StatisticGrp_Year(db::Connection& db, const std::string& group,
                                                           const Clock& c) {
    return fun_tbl_StatisticGrp(db, StatisticPeriod::Year, group, c);
}

}  // namespace tarvolen::core::records
