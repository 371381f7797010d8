/*
 * Each write runs one UPDATE inside a transaction and reads the connection's change count to learn
 * whether a stored row took the value. When no row did, it returns NoRow before commit. The runner
 * writes share finish, which raises RaceTrigger ahead of the commit when asked, while the market
 * presence write marks tbl_Races.TriggerActive itself.
 */
#include "core/mainwindow/selection_writes.h"

#include "core/db/connection.h"
#include "core/engine/throttle.h"

namespace tarvolen::core::mainwindow {

namespace {

// The write and the trigger commit together: an evaluation never misses a selection it was
// raised for, and a failed trigger leaves the selection as it was.
SelectionWrite finish(db::Connection& db, db::Transaction& tx, int64_t raceId, bool selected,
                      bool raiseTrigger) {
    // Checked before RaceTrigger runs, so the count is that of the UPDATE alone.
    if (db.changes() == 0) return SelectionWrite::NoRow;
    if (raiseTrigger) engine::RaceTrigger(db, raceId);
    tx.commit();
    return selected ? SelectionWrite::Set : SelectionWrite::Cleared;
}

}  // namespace

SelectionWrite WriteRunnerSelected(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                   bool selected, SelectionTrigger trigger) {
    db::Transaction tx(db);
    db.execute(
        "UPDATE tbl_Races_Horses_Strategies SET Selected = ? WHERE ID_Race = ? AND ID_Horse = ? AND "
        "ID_Strategy = ?",
        selected ? 1 : 0, raceId, horseId, strategyId);
    // Unticking the box (selected false, WhenSelected) raises nothing; unticking through the silk
    // (Always) still raises the trigger.
    return finish(db, tx, raceId, selected, selected || trigger == SelectionTrigger::Always);
}

SelectionWrite SelectAllRunners(db::Connection& db, int64_t raceId, int64_t strategyId) {
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Races_Horses_Strategies SET Selected = 1 WHERE ID_Race = ? AND ID_Strategy = ?",
               raceId, strategyId);
    // One RaceTrigger for the whole market; NoRow only when no runner row matched.
    return finish(db, tx, raceId, true, true);
}

SelectionWrite WriteMarketPresence(db::Connection& db, int64_t raceId, int64_t strategyId, bool selected) {
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Races_Strategies SET Selected = ? WHERE ID_Race = ? AND ID_Strategy = ?",
               selected ? 1 : 0, raceId, strategyId);
    if (db.changes() == 0) return SelectionWrite::NoRow;
    db.execute("UPDATE tbl_Races SET TriggerActive = 1 WHERE ID = ?", raceId);
    tx.commit();
    return selected ? SelectionWrite::Set : SelectionWrite::Cleared;
}

}  // namespace tarvolen::core::mainwindow
