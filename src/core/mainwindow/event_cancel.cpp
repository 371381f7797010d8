/*
 * Finds the unmatched bets of a whole event and queues their cancellation. ReadEventUnmatchedBets
 * collects the ids, then QueueEventCancel turns them into cancel jobs plus one race trigger in a
 * single transaction.
 */
#include "core/mainwindow/event_cancel.h"

#include <set>
#include <string>

#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/engine/throttle.h"
#include "core/mainwindow/trade_commands.h"

namespace tarvolen::core::mainwindow {

EventUnmatchedBets ReadEventUnmatchedBets(db::Connection& db, int64_t raceId,
                                          std::optional<int64_t> strategyId) {
    EventUnmatchedBets out;
    // The event is found through the given race, so every race sharing its EventId is searched; a
    // null ?2 lets every strategy through.
    auto& st = db.cached(
        "SELECT ID, ID_Race FROM tbl_Bets WHERE ID_Race IN (SELECT ID FROM tbl_Races WHERE EventId = "
        "(SELECT EventId FROM tbl_Races WHERE ID = ?1)) AND Status IN ('N', 'U', 'P') "
        "AND (?2 IS NULL OR ID_Strategy = ?2) ORDER BY ID");
    st.bind(1, raceId).bind(2, strategyId);
    std::set<int64_t> markets;
    while (st.step()) {
        out.betIds.push_back(st.getInt64(0));
        markets.insert(st.getInt64(1));
    }
    st.reset();
    // The set counts each race once: bets 10 and 11 on race 4 and bet 12 on race 5 give three ids
    // and 2 markets.
    out.markets = int(markets.size());
    return out;
}

std::string QueueEventCancel(db::Connection& db, int64_t raceId, const std::vector<int64_t>& betIds) {
    db::Transaction tx(db);
    const CancelSplit bets = SplitSpBets(db, betIds);
    for (int64_t id : bets.toCancel) engine::QueueUserCancel(db, id);
    engine::RaceTrigger(db, raceId);
    tx.commit();
    // The refusal text is built after the commit, from the SP bets that got no job.
    return SpCancelRefusal(db, bets.spPlaced);
}

}  // namespace tarvolen::core::mainwindow
