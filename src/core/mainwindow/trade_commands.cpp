/*
 * Commands on a trade read it from tbl_Trades through liveTrade inside a transaction, write the
 * trade, queue jobs or call the engine, and commit. A trade found only in tbl_Trades_old is seen
 * by RecheckTrade, TradePnlPreset and EditTradePnl alone. The persistence and cancel commands
 * split the trade's bets with engine::IsPlacedSpBet and queue work for the others. After the
 * commit they build and log the refusal text for the SP bets through spBetList.
 */
#include "core/mainwindow/trade_commands.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/base/decimal.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/engine/booking.h"
#include "core/engine/sp_bets.h"
#include "core/engine/throttle.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::mainwindow {

namespace {

// A tbl_Trades row with every null column read as 0 or an empty string.
struct LiveTrade {
    int64_t raceId = 0, horseId = 0, strategyId = 0;
    std::string status;
    int64_t hedgeRequest = 0;
    double hedgePrice = 0, hedgeSize = 0;
    bool deleted = false;
    // Settled, cancelled or deleted: nothing left to hedge.
    bool over() const { return deleted || equalsNoCase(status, "S") || equalsNoCase(status, "C"); }
};

// Nullopt when tbl_Trades has no row with the ID; the cached statement is reset before returning
// so the next call can bind it again.
std::optional<LiveTrade> liveTrade(db::Connection& db, int64_t tradeId) {
    auto& st = db.cached(
        "SELECT ifnull(ID_Race, 0), ifnull(ID_Horse, 0), ifnull(ID_Strategy, 0), ifnull(Status, ''), "
        "ifnull(HedgeRequest, 0), ifnull(Hedge_Price, 0), ifnull(Hedge_Size, 0), ifnull(Deleted, 0) "
        "FROM tbl_Trades WHERE ID = ?");
    st.bindAll(tradeId);
    std::optional<LiveTrade> t;
    if (st.step()) {
        t = LiveTrade{st.getInt64(0), st.getInt64(1),  st.getInt64(2),  st.getText(3),
                      st.getInt64(4), st.getDouble(5), st.getDouble(6), st.getInt64(7) != 0};
    }
    st.reset();
    return t;
}

// round2 first, then two fixed decimals: 4.5 gives "4.50".
std::string twoPlaces(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", round2(v));
    return buf;
}

// Runs a query whose only parameter is the trade ID and collects its first column in result order.
std::vector<int64_t> ids(db::Connection& db, std::string_view sql, int64_t tradeId) {
    std::vector<int64_t> out;
    auto& st = db.cached(sql);
    st.bindAll(tradeId);
    while (st.step()) out.push_back(st.getInt64(0));
    st.reset();
    return out;
}

}  // namespace

CommandResult RequestTradeHedge(db::Connection& db, int64_t tradeId) {
    db::Transaction tx(db);
    const auto t = liveTrade(db, tradeId);
    // Returns before any write or commit.
    if (!t) return {false, kTradeNotFound};
    CommandResult result{true, {}};
    // A request already pending skips this block: nothing is written and the result stays done.
    if (t->hedgeRequest == 0) {
        if (t->over() || round2(t->hedgePrice) == 0 || round2(t->hedgeSize) == 0)
            result = {false, kNothingToHedge};
        else
            db.execute(
                "UPDATE tbl_Trades SET HedgeRequest = 1, HedgeProcessed = 1 WHERE ID = ? AND HedgeRequest = "
                "0",
                tradeId);
    }
    // No manual bet is to follow the hedge, even one refused; inputs cleared are something done, so
    // "Nothing to hedge." is said only when nothing was requested or cleared.
    const int cleared = ClearRunnerInputs(db, t->raceId, t->horseId, t->strategyId);
    tx.commit();
    // With cleared at 2, a settled trade ends done and silent; at 0 it keeps the message.
    if (!result.done && cleared > 0) result = {true, {}};
    return result;
}

CommandResult HedgeTradeAtPrice(db::Connection& db, int64_t tradeId, double price, double signedStake,
                                BetPersistence persistence) {
    // Rounded before the checks, so the values tested and the values stored are the same; these
    // input checks run before any transaction opens.
    price = round2(price);
    signedStake = round2(signedStake);
    if (price == 0 || signedStake == 0) return {false, kNothingToHedge};
    // The zero test comes first; after it, a price of 1.00 is refused and 1000.00 accepted.
    if (price <= 1 || price > 1000) return {false, "Invalid price"};
    db::Transaction tx(db);
    const auto t = liveTrade(db, tradeId);
    if (!t) return {false, kTradeNotFound};
    if (t->over()) return {false, kNothingToHedge};
    // There is no HedgeRequest = 0 guard here: a pending request takes the panel's price, stake
    // and persistence.
    db.execute(
        "UPDATE tbl_Trades SET HedgeRequest = 1, HedgeProcessed = 1, Hedge_Persistence = ?, Hedge_Price = ?, "
        "Hedge_Size = ? WHERE ID = ?",
        PersistenceWord(persistence), price, signedStake, tradeId);
    if (t->raceId > 0) engine::RaceTrigger(db, t->raceId);  // never for a trade without market
    tx.commit();
    return {true, {}};
}

int SetTradePersistence(db::Connection& db, int64_t tradeId, BetPersistence persistence,
                        std::string* spRefusal) {
    const std::string word(PersistenceWord(persistence));
    db::Transaction tx(db);
    std::vector<int64_t> toSend, spPlaced;
    // Only bets with a nonzero BF_Bet_ID, in ID order, so the jobs are queued in that order.
    for (int64_t bet :
         ids(db, "SELECT ID FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(BF_Bet_ID, 0) <> 0 ORDER BY ID",
             tradeId))
        (engine::IsPlacedSpBet(db, bet) ? spPlaced : toSend).push_back(bet);
    for (int64_t bet : toSend) {
        db::QueueJob(db, {.process = "updateOrders",
                          .parameters = std::to_string(bet),
                          .parameters2 = word,
                          .parameters3 = std::string(),
                          .note = "manual updateOrders " + word,
                          .maxAttempts = 1});
    }
    tx.commit();
    // Built after the commit, since it only reads and logs.
    const std::string refusal = SpPersistenceRefusal(db, spPlaced, word);
    // Written even when empty, so a caller's earlier text is replaced.
    if (spRefusal) *spRefusal = refusal;
    return static_cast<int>(toSend.size());
}

CancelSplit SplitSpBets(db::Connection& db, const std::vector<int64_t>& betIds) {
    CancelSplit out;
    // Each list keeps the order of betIds.
    for (int64_t id : betIds) (engine::IsPlacedSpBet(db, id) ? out.spPlaced : out.toCancel).push_back(id);
    return out;
}

namespace {

// "bet 12 (Alpha, back 5.00 at SP, limit 4.50); bet 13 (...)".
std::string spBetList(db::Connection& db, const std::vector<int64_t>& spPlaced) {
    // The runner name comes from the race's runner row, else the horse's Nome, else is empty. A
    // null BidType reads as back, and OrderType is upper-cased so the compare below is exact.
    auto& st = db.cached(
        "SELECT coalesce(rh.RunnerName, h.Nome, ''), ifnull(b.BidType, 'B'), ifnull(b.RequiredSize, 0), "
        "upper(ifnull(b.OrderType, '')), b.RequiredPrice FROM tbl_Bets b "
        "LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = b.ID_Horse "
        "LEFT JOIN tbl_Horses h ON h.ID = b.ID_Horse WHERE b.ID = ?");
    std::string list;
    for (int64_t id : spPlaced) {
        st.bindAll(id);
        std::string bet = "bet " + std::to_string(id);
        // A missing bet stays "bet N". Bet 12 laid for 5 as LIMIT_ON_CLOSE at 4.5 on Alpha gives
        // "bet 12 (Alpha, lay 5.00 at SP, limit 4.50)".
        if (st.step()) {
            const std::string runner = st.getText(0);
            std::string what =
                (equalsNoCase(st.getText(1), "L") ? "lay " : "back ") + twoPlaces(st.getDouble(2)) + " at SP";
            if (st.getText(3) == "LIMIT_ON_CLOSE" && !st.isNull(4))
                what += ", limit " + twoPlaces(st.getDouble(4));
            bet += " (" + (runner.empty() ? std::string() : runner + ", ") + what + ")";
        }
        // Reset for each bet, since the one cached statement is bound again on the next pass.
        st.reset();
        list += (list.empty() ? "" : "; ") + bet;
    }
    return list;
}

}  // namespace

std::string SpCancelRefusal(db::Connection& db, const std::vector<int64_t>& spPlaced) {
    // With no SP bets the text is empty and nothing is logged.
    if (spPlaced.empty()) return {};
    const std::string list = spBetList(db, spPlaced);
    // Two bets give "...: these 2 SP bets stay on the exchange: bet 12 (...); bet 13 (...)."
    const std::string text =
        spPlaced.size() == 1
            ? "An SP bet cannot be cancelled once placed: " + list + " stays on the exchange."
            : "An SP bet cannot be cancelled once placed: these " + std::to_string(spPlaced.size()) +
                  " SP bets stay on the exchange: " + list + ".";
    WriteLog("WARNING: Cancel not sent. " + text);
    return text;
}

std::string SpPersistenceRefusal(db::Connection& db, const std::vector<int64_t>& spPlaced,
                                 std::string_view word) {
    if (spPlaced.empty()) return {};
    const std::string list = spBetList(db, spPlaced);
    const std::string text =
        "An SP bet has no persistence to change: it is taken at the starting price at the off, and the "
        "exchange refuses the change. " +
        (spPlaced.size() == 1
             ? "Nothing was sent for " + list + "."
             : "Nothing was sent for these " + std::to_string(spPlaced.size()) + " SP bets: " + list + ".");
    WriteLog("WARNING: Persistence " + std::string(word) + " not sent. " + text);
    return text;
}

std::optional<int> CancelTradeBets(db::Connection& db, int64_t tradeId, std::string* spRefusal) {
    db::Transaction tx(db);
    const auto t = liveTrade(db, tradeId);
    // Only a trade absent from tbl_Trades gives nullopt; a settled or deleted one still reaches
    // the query below.
    if (!t) return std::nullopt;
    // Only new, unmatched or partly matched bets (N, U, P) are considered; the SP ones among them
    // go to spPlaced and are left out of the count returned.
    const CancelSplit bets = SplitSpBets(
        db, ids(db, "SELECT ID FROM tbl_Bets WHERE ID_Trade = ? AND Status IN ('N', 'U', 'P') ORDER BY ID",
                tradeId));
    for (int64_t bet : bets.toCancel) engine::QueueUserCancel(db, bet);
    if (t->raceId > 0) engine::RaceTrigger(db, t->raceId);  // never for a trade without market
    tx.commit();
    const std::string refusal = SpCancelRefusal(db, bets.spPlaced);
    if (spRefusal) *spRefusal = refusal;
    return static_cast<int>(bets.toCancel.size());
}

bool CloseTrade(db::Connection& db, int64_t tradeId) {
    db::Transaction tx(db);
    const auto t = liveTrade(db, tradeId);
    if (!t) return false;
    // The status guard sits in the UPDATE: a cancelled or settled trade keeps its status, yet its
    // inputs are cleared and true is returned.
    db.execute("UPDATE tbl_Trades SET Status = 'F' WHERE ID = ? AND Status NOT IN ('C', 'S')", tradeId);
    ClearRunnerInputs(db, t->raceId, t->horseId, t->strategyId);
    tx.commit();
    return true;
}

int RecheckTrade(db::Connection& db, int64_t tradeId) {
    db::Transaction tx(db);
    // UNION drops duplicate rows found in both tables, ?1 binds the trade ID to both halves, and
    // the join to tbl_Races skips bets whose market row is gone.
    const auto bets =
        ids(db,
            "SELECT b.ID FROM (SELECT ID, ID_Race, BF_Bet_ID FROM tbl_Bets WHERE ID_Trade = ?1 "
            "UNION SELECT ID, ID_Race, BF_Bet_ID FROM tbl_Bets_old WHERE ID_Trade = ?1) b "
            "JOIN tbl_Races r ON r.ID = b.ID_Race WHERE ifnull(b.BF_Bet_ID, 0) <> 0 ORDER BY b.ID",
            tradeId);
    for (int64_t bet : bets) {
        db::QueueJob(db, {.process = "listClearedOrders",
                          .parameters = std::to_string(bet),
                          .parameters2 = std::string(),
                          .parameters3 = std::string(),
                          .note = "manual check",
                          .maxAttempts = 1});
    }
    tx.commit();
    return static_cast<int>(bets.size());
}

std::optional<std::string> TradePnlPreset(db::Connection& db, int64_t tradeId,
                                          const UserNumberFormat& format) {
    // A null NetProfit reads as 0, so the preset is 0 in the user's format. LIMIT 1 keeps one row
    // should the ID sit in both tables.
    auto& st = db.cached(
        "SELECT ifnull(NetProfit, 0) FROM (SELECT ID, NetProfit FROM tbl_Trades UNION ALL "
        "SELECT ID, NetProfit FROM tbl_Trades_old) WHERE ID = ? LIMIT 1");
    st.bindAll(tradeId);
    std::optional<std::string> preset;
    if (st.step()) preset = gui::FormatUserNumber(round2(st.getDouble(0)), format.decimalSeparator);
    st.reset();
    return preset;
}

CommandResult EditTradePnl(db::Connection& db, int64_t tradeId, std::string_view answer,
                           const UserNumberFormat& format, bool bookEvent) {
    // Trimmed of spaces and tabs; an empty answer returns before any transaction, with no message.
    answer = trim(answer, kSpaceTab);
    if (answer.empty()) return {false, {}};
    const auto value = gui::ParseUserNumber(answer, format.decimalSeparator);
    // Non-numbers, infinities, NaN and magnitudes of 1e15 or more are refused; the example in the
    // message uses the user's decimal separator.
    if (!value || !std::isfinite(*value) || std::abs(*value) >= 1e15)
        return {false, "The net P&L must be a number, such as " +
                           gui::FormatUserNumber(12.5, format.decimalSeparator) + "."};
    db::Transaction tx(db);
    const auto race = db.queryInt(
        "SELECT ifnull(ID_Race, 0) FROM (SELECT ID, ID_Race FROM tbl_Trades UNION ALL "
        "SELECT ID, ID_Race FROM tbl_Trades_old) WHERE ID = ? LIMIT 1",
        tradeId);
    // Nullopt only when the ID is in neither trade table.
    if (!race) return {false, kTradeNotFound};
    const double pnl = round2(*value);
    // Both tables are updated because the trade may be in either; the table without the row
    // changes nothing.
    db.execute("UPDATE tbl_Trades SET Status = 'S', ManualNetProfit = ? WHERE ID = ?", pnl, tradeId);
    db.execute("UPDATE tbl_Trades_old SET Status = 'S', ManualNetProfit = ? WHERE ID = ?", pnl, tradeId);
    // Booking runs in the same transaction, after the stored value, so the edit and the booking
    // commit together.
    engine::sp_BookRace(db, *race, 0);
    if (bookEvent) engine::sp_BookEvent(db, *race);
    tx.commit();
    return {true, {}};
}

}  // namespace tarvolen::core::mainwindow
