/*
 * Stores a runner's flag on its horse row and on its market rows, then recomputes the flag of each
 * market it runs in, all in one transaction.
 */
#include "core/mainwindow/flags.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

void sp_Flags(db::Connection& db, int64_t raceId) {
    db::Transaction tx(db);
    // max(h.RedFlag = 1) is 1 when any runner is red, so red wins over black: runners flagged 2, 0
    // and 1 give 1, and runners flagged 2 and 0 give 2.
    db.execute(
        "UPDATE tbl_Races SET RedFlag = (SELECT CASE WHEN max(h.RedFlag = 1) = 1 THEN 1 "
        "WHEN max(h.RedFlag = 2) = 1 THEN 2 ELSE 0 END FROM tbl_Races_Horses rh "
        "JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE rh.ID_Race = tbl_Races.ID) "
        "WHERE (?1 = 0 OR ID = ?1) AND EXISTS (SELECT 1 FROM tbl_Races_Horses rh "
        "JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE rh.ID_Race = tbl_Races.ID)",
        raceId);
    tx.commit();
}

bool SetRunnerFlag(db::Connection& db, int64_t horseId, int flag) {
    // The value is checked before the transaction opens, so a bad flag writes nothing.
    if (flag != kFlagNone && flag != kFlagRed && flag != kFlagBlack)
        throw std::invalid_argument("a runner's flag is 0, 1 or 2, not " + std::to_string(flag));
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Horses SET RedFlag = ? WHERE ID = ?", flag, horseId);
    if (db.changes() == 0) return false;
    db.execute("UPDATE tbl_Races_Horses SET redflag = ? WHERE ID_Horse = ?", flag, horseId);
    // Only the markets this runner runs in can change.
    {
        // The race ids are read into a vector and the statement is reset before sp_Flags runs, so
        // the query is finished before the updates start.
        auto& st =
            db.cached("SELECT DISTINCT ID_Race FROM tbl_Races_Horses WHERE ID_Horse = ? ORDER BY ID_Race");
        st.bindAll(horseId);
        std::vector<int64_t> races;
        while (st.step()) races.push_back(st.getInt64(0));
        st.reset();
        for (int64_t race : races) sp_Flags(db, race);
    }
    tx.commit();
    return true;
}

}  // namespace tarvolen::core::mainwindow
