#include "core/records/trade_lookup.h"

#include "core/db/connection.h"
#include "core/engine/booking.h"
#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/mainwindow/trade_commands.h"

namespace tarvolen::core::records {

std::optional<TradeKeys> FindTrade(db::Connection& db, int64_t tradeId) {
    auto& st = db.cached(
        "SELECT ifnull(ID_Strategy, 0), ifnull(ID_Race, 0), ifnull(ID_Horse, 0) FROM ("
        "SELECT 0 AS src, ID, ID_Strategy, ID_Race, ID_Horse FROM tbl_Trades WHERE ID = ?1 UNION ALL "
        "SELECT 1, ID, ID_Strategy, ID_Race, ID_Horse FROM tbl_Trades_old WHERE ID = ?1) ORDER BY src LIMIT "
        "1");
    st.bindAll(tradeId);
    std::optional<TradeKeys> keys;
    if (st.step()) keys = TradeKeys{st.getInt64(0), st.getInt64(1), st.getInt64(2)};
    st.reset();
    return keys;
}

mainwindow::CommandResult HedgeTrade(db::Connection& db, int64_t tradeId) {
    db::Transaction tx(db);
    mainwindow::CommandResult r = mainwindow::RequestTradeHedge(db, tradeId);
    if (!r.done) {
        tx.commit();  // a refused hedge still clears the runner's inputs
        return r;
    }
    // Done may mean only that the runner's inputs were cleared: the market is triggered for a request.
    const int64_t race = db.queryInt(
                               "SELECT CASE WHEN ifnull(HedgeRequest, 0) <> 0 THEN ifnull(ID_Race, 0) "
                               "ELSE 0 END FROM tbl_Trades WHERE ID = ?",
                               tradeId)
                             .value_or(0);
    if (race > 0) engine::RaceTrigger(db, race);
    tx.commit();
    return r;
}

int CancelTrade(db::Connection& db, int64_t tradeId, std::string* spRefusal) {
    db::Transaction tx(db);
    // A live trade: its bets and its market's trigger, as the main window cancels them.
    if (const auto queued = mainwindow::CancelTradeBets(db, tradeId, spRefusal)) {
        tx.commit();
        return *queued;
    }
    // An archived one has no live bet left; its market is still evaluated again.
    const auto keys = FindTrade(db, tradeId);
    if (keys && keys->raceId > 0) engine::RaceTrigger(db, keys->raceId);
    tx.commit();
    return 0;
}

DeleteResult DeleteTrade(db::Connection& db, int64_t tradeId) {
    db::Transaction tx(db);
    if (!FindTrade(db, tradeId)) return {false, "The trade no longer exists."};
    const int64_t open = db.queryInt(
                               "SELECT count(*) FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(Deleted, 0) = 0 "
                               "AND Status IN ('N', 'U', 'P')",
                               tradeId)
                             .value_or(0);
    if (open > 0) return {false, kDeleteRefused};
    // The market: the live trade's, else the archived one's.
    int64_t race = db.queryInt("SELECT ifnull(ID_Race, 0) FROM tbl_Trades WHERE ID = ?", tradeId).value_or(0);
    if (race == 0)
        race = db.queryInt("SELECT ifnull(ID_Race, 0) FROM tbl_Trades_old WHERE ID = ?", tradeId).value_or(0);
    db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
    db.execute("UPDATE tbl_Trades_old SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
    db.execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID_Trade = ?", tradeId);
    db.execute("UPDATE tbl_Bets_old SET Deleted = 1 WHERE ID_Trade = ?", tradeId);
    if (race > 0) {
        engine::sp_CalcReturns(db, race, 0);
        engine::sp_BookRace(db, race, 0);
    }
    tx.commit();
    return {true, {}};
}

}  // namespace tarvolen::core::records
