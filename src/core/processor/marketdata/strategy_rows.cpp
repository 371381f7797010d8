// The per-market and per-runner rows of every strategy that may trade a
// market, plus those of strategy 0 (all strategies together). Only missing
// rows are added; nothing is changed or deleted.

#include <vector>

#include "core/db/connection.h"
#include "core/processor/marketdata/market_data.h"

namespace tarvolen::core::processor {

void sp_Fill_Strategy(db::Connection& db, int64_t idStrategy, int64_t idRace) {
    std::vector<int64_t> markets;
    if (idRace == 0) {
        auto& st = db.cached("SELECT ID FROM tbl_Races ORDER BY ID");
        while (st.step()) markets.push_back(st.getInt64(0));
        st.reset();
    } else {
        markets.push_back(idRace);
    }
    // Strategy 0 always; then every active strategy, or the one given whether active or not.
    constexpr std::string_view kStrategies =
        "SELECT 0 AS ID UNION SELECT ID FROM tbl_Strategies WHERE (?2 = 0 AND Active = 1) OR (?2 <> 0 AND ID "
        "= ?2)";
    for (const int64_t race : markets) {
        db::Transaction tx(db);
        db.execute(std::string("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp) "
                               "SELECT r.ID, s.ID, r.Data FROM tbl_Races r, (") +
                       std::string(kStrategies) +
                       ") s WHERE r.ID = ?1 ON CONFLICT (ID_Race, ID_Strategy) DO NOTHING",
                   race, idStrategy);
        db.execute(std::string("INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) "
                               "SELECT rh.ID_Race, rh.ID_Horse, s.ID FROM tbl_Races_Horses rh, (") +
                       std::string(kStrategies) +
                       ") s WHERE rh.ID_Race = ?1 ON CONFLICT (ID_Race, ID_Horse, ID_Strategy) DO NOTHING",
                   race, idStrategy);
        tx.commit();
    }
}

}  // namespace tarvolen::core::processor
