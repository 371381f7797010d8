#include "core/engine/step_holdings.h"

#include <string>

#include "core/base/decimal.h"
#include "core/db/connection.h"

namespace tarvolen::core::engine {

namespace {

// What bet `x` holds as it stands: its matched part, plus its rest while it is live.
std::string heldSql(const std::string& x) {
    return "CASE WHEN " + x + ".Status IN ('N', 'U', 'P') THEN max(ifnull(" + x + ".Size, 0), ifnull(" + x +
           ".RequiredSize, 0)) ELSE ifnull(" + x + ".Size, 0) END";
}

// Bet `s` belongs to bet `me`'s step and side and still counts (it is not deleted).
const char* const kSameStep =
    "s.ID_Trade = me.ID_Trade AND ifnull(s.nBet, 0) = ifnull(me.nBet, 0) AND upper(ifnull(s.BidType, 'B')) "
    "= upper(ifnull(me.BidType, 'B')) AND ifnull(s.Deleted, 0) = 0";

// What live bet `s` holds at the size asked of it while a change of it is on its way (a move or a
// cancel still open): that of the waiting bet `w` written for it while one waits for its cancel, else
// its UpdateSize; never less than it matched.
const char* const kAskedSql =
    "CASE WHEN s.Status IN ('N', 'U', 'P') AND (w.ID IS NOT NULL OR s.UpdateSize IS NOT NULL) "
    "AND EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE j.process IN ('replaceOrders', 'cancelOrders') AND "
    "ifnull(j.completed, 0) = 0 AND j.parameters = CAST(s.ID AS TEXT)) THEN max(ifnull(s.Size, 0), "
    "coalesce(w.RequiredSize, s.UpdateSize))";

}  // namespace

StepHoldings StepHoldingsOf(db::Connection& db, int64_t betId) {
    static const std::string sql =
        "SELECT " + heldSql("me") + ", (SELECT total(" + kAskedSql + " ELSE " + heldSql("s") + " END) " +
        "FROM tbl_Bets s LEFT JOIN tbl_Bets w ON w.ID = s.ID_Scommessa_torun AND ifnull(w.Status, '') = '' " +
        "AND ifnull(w.Deleted, 0) = 0 WHERE s.ID <> me.ID AND " + kSameStep + "), " +
        "(SELECT total(ifnull(s.Size, 0)) FROM tbl_Bets s WHERE " + kSameStep + ") " +
        "FROM tbl_Bets me WHERE me.ID = ?";
    auto& st = db.cached(sql);
    st.bindAll(betId);
    StepHoldings h;
    if (st.step()) {
        h.own = round2(st.getDouble(0));
        h.others = round2(st.getDouble(1));
        h.matched = round2(st.getDouble(2));
    }
    st.reset();
    return h;
}

}  // namespace tarvolen::core::engine
