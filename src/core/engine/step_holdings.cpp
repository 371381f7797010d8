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

}  // namespace

StepHoldings StepHoldingsOf(db::Connection& db, int64_t betId) {
    static const std::string sql = "SELECT " + heldSql("me") + ", (SELECT total(" + heldSql("s") +
                                   ") FROM tbl_Bets s WHERE s.ID <> me.ID AND " + kSameStep +
                                   "), (SELECT total(ifnull(s.Size, 0)) FROM tbl_Bets s WHERE " + kSameStep +
                                   ") FROM tbl_Bets me WHERE me.ID = ?";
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
