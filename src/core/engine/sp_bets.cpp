/*
 * Defines the placed-SP-bet test once as SQL text and runs it for one bet; any query can splice
 * kPlacedSpBetSql in, provided it names its tbl_Bets row b.
 */
#include "core/engine/sp_bets.h"

#include <string>

#include "core/db/connection.h"

namespace tarvolen::core::engine {

const char* const kPlacedSpBetSql =
    "(upper(ifnull(b.OrderType, '')) IN ('MARKET_ON_CLOSE', 'LIMIT_ON_CLOSE') AND "
    "(ifnull(b.BF_Bet_ID, 0) <> 0 OR ifnull(b.ReCheckRequired, 0) = 2 OR EXISTS (SELECT 1 FROM "
    "tbl_SysRetrieve2 j WHERE j.process = 'placeOrders' AND j.parameters = CAST(b.ID AS TEXT) AND "
    "ifnull(j.completed, 0) = 0)))";

bool IsPlacedSpBet(db::Connection& db, int64_t betId) {
    static const std::string sql =
        std::string("SELECT ") + kPlacedSpBetSql + " FROM tbl_Bets b WHERE b.ID = ?";
    auto& st = db.cached(sql);
    st.bindAll(betId);
    // No row means no such bet, which therefore reads as false.
    const bool sp = st.step() && st.getInt64(0) != 0;
    st.reset();
    return sp;
}

}  // namespace tarvolen::core::engine
