/*
 * Builds the strategy pick lists from tbl_Strategies with fixed queries run through one shared
 * reader. Each public function only chooses a query; read() steps its cached statement and turns
 * each row into an entry of id, text and, when the query returns a third column, a group name.
 * ReadStrategyFilter picks the grouped list only for the form name frm_Statistic.
 */
#include "core/gui/strategy_lists.h"

#include "core/db/connection.h"

namespace tarvolen::core::gui {

namespace {

// ord puts the ALL STRATEGIES line (-1) ahead of the strategies (1); within each kind rows go by
// id.
constexpr const char* kStrategies =
    "SELECT 0 AS id, 'ALL STRATEGIES' AS descr, -1 AS ord "
    "UNION ALL SELECT ID, Descr || CASE WHEN Active = 1 THEN ' [Active]' ELSE '' END, 1 "
    "FROM tbl_Strategies WHERE Descr IS NOT NULL AND Deleted = 0 AND Visible = 1 "
    "ORDER BY ord, id";

// ord sorts the kinds: ALL STRATEGIES (-1), strategies (1), the separator (2), groups (3); within
// a kind rows go by text ignoring case. Group ids count up from 900000000 in name order, e.g.
// groups "a" and "B" get 900000001 and 900000002.
constexpr const char* kStrategiesAndGroups =
    "SELECT id, descr, grp FROM ("
    " SELECT 0 AS id, 'ALL STRATEGIES' AS descr, -1 AS ord, '' AS grp"
    " UNION ALL SELECT ID, Descr || CASE WHEN Active = 1 THEN ' [Active]' ELSE '' END, 1, ''"
    " FROM tbl_Strategies WHERE Descr IS NOT NULL AND Deleted = 0 AND Visible = 1"
    " UNION ALL SELECT 900000000, '------------- STRATEGIES GROUPS -------------', 2, ''"
    " UNION ALL SELECT 900000000 + ROW_NUMBER() OVER (ORDER BY gp COLLATE NOCASE), gp, 3, gp"
    " FROM (SELECT min(rtrim(GroupNm)) AS gp FROM tbl_Strategies WHERE rtrim(IFNULL(GroupNm, '')) <> ''"
    "  GROUP BY rtrim(GroupNm) COLLATE NOCASE)"
    ") ORDER BY ord, descr COLLATE NOCASE, id";

constexpr const char* kWatchStrategies =
    "SELECT ID, Descr || CASE WHEN Active = 1 THEN ' (A)' ELSE '' END FROM tbl_Strategies "
    "WHERE Descr IS NOT NULL AND Deleted = 0 AND Visible = 1 ORDER BY Descr, ID";

// Strategies whose ID equals the integer value of Min in a HOTBUTTONS row of tbl_SysCfg are left
// out.
constexpr const char* kHotButtonStrategies =
    "SELECT ID, Descr FROM tbl_Strategies WHERE Descr IS NOT NULL AND ID NOT IN "
    "(SELECT CAST([Min] AS INTEGER) FROM tbl_SysCfg WHERE Category = 'HOTBUTTONS' AND [Min] IS NOT NULL) "
    "ORDER BY Descr, ID";

std::vector<StrategyListEntry> read(db::Connection& conn, const char* sql) {
    std::vector<StrategyListEntry> out;
    auto& st = conn.cached(sql);
    while (st.step())
        out.push_back({st.getInt64(0), st.getText(1), st.columnCount() > 2 ? st.getText(2) : ""});
    // Reset so the cached statement can be stepped again on the next call.
    st.reset();
    return out;
}

}  // namespace

std::vector<StrategyListEntry> ReadStrategyFilter(db::Connection& conn, const std::string& formName) {
    return read(conn, formName == "frm_Statistic" ? kStrategiesAndGroups : kStrategies);
}

std::vector<StrategyListEntry> ReadWatchStrategies(db::Connection& conn) {
    return read(conn, kWatchStrategies);
}

std::vector<StrategyListEntry> ReadHotButtonStrategies(db::Connection& conn) {
    return read(conn, kHotButtonStrategies);
}

}  // namespace tarvolen::core::gui
