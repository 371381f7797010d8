/*
 * Lists every market of the given market's event that has GetMarket set, with its traded amount,
 * its strategy 0 figures and its race status, ordered by market type order, then name, then id.
 */
#include "core/mainwindow/market_types_read.h"

#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

std::vector<MarketTypeRow> ReadMarketTypes(db::Connection& db, int64_t raceId) {
    std::vector<MarketTypeRow> rows;
    // The LEFT JOIN keeps markets without a strategy 0 row, whose profit and liability then read
    // 0. A market whose EventId is NULL matches nothing, so it yields no rows, not even itself.
    auto& st = db.cached(
        "SELECT r.MarketName, ifnull(r.TAM, 0), ifnull(rs.profitAndLoss, 0), ifnull(rs.Liability, 0), r.ID, "
        "r.RaceStatus FROM tbl_Races r LEFT JOIN tbl_Races_Strategies rs ON rs.ID_Race = r.ID AND "
        "rs.ID_Strategy = 0 WHERE r.EventId = (SELECT EventId FROM tbl_Races WHERE ID = ?) AND r.GetMarket = "
        "1 "
        "ORDER BY r.marketTypeOrd, r.MarketName, r.ID");
    st.bind(1, raceId);
    while (st.step()) {
        MarketTypeRow r;
        r.marketType = st.getText(0);
        r.tam = st.getDouble(1);
        r.profitAndLoss = st.getDouble(2);
        r.liability = st.getDouble(3);
        r.id = st.getInt64(4);
        // A NULL race status leaves ip empty rather than zero.
        if (!st.isNull(5)) r.ip = st.getInt64(5);
        rows.push_back(std::move(r));
    }
    // Resetting lets the cached statement be bound again on the next call.
    st.reset();
    return rows;
}

}  // namespace tarvolen::core::mainwindow
