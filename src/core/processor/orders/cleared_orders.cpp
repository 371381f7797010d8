// listClearedOrders: the settled outcome of one bet, through the chain of cleared
// statuses SETTLED, LAPSED, VOIDED, CANCELLED.

#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/booking.h"
#include "core/engine/returns.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

const char* NextClearedStatus(std::string_view asked) {
    for (size_t i = 0; i + 1 < std::size(kClearedStatuses); ++i)
        if (asked == kClearedStatuses[i]) return kClearedStatuses[i + 1];
    return "";
}

namespace {

// The bets the exchange failed to report in this run, by database and bet: the first and the
// last miss.
struct Miss {
    Clock::TimePoint first, last;
};
std::mutex& missMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Miss>& misses() {
    static std::map<std::string, Miss> m;
    return m;
}
std::string missKey(const db::Connection& db, int64_t betId) {
    return db.fileName() + "|" + std::to_string(betId);
}

// A closed market's other bets that still wait for their result, asked in the same call as
// the job's own bet: when a market closes, all its unmatched orders lapse at once, and one
// call per status records them all instead of one bet per call at the per-minute cap.
struct Companion {
    ClearedBet bet;
    int64_t strategyId = 0;
};
constexpr int kCompanionsPerCall = 100;  // well inside the 250 ids a request may hold

// A closed market's live placed bet that still lacks its result.
bool stillUndecided(db::Connection& db, int64_t betId) {
    return db.queryInt(
                 "SELECT count(*) FROM tbl_Bets WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND ProfitLoss IS "
                 "NULL AND BF_Bet_ID IS NOT NULL",
                 betId)
               .value_or(0) > 0;
}

std::vector<Companion> companionsOf(db::Connection& db, int64_t betId, int64_t raceId) {
    auto& st = db.cached(
        "SELECT b.ID, b.BF_Bet_ID, ifnull(b.nBet, 0), ifnull(b.ID_Trade, 0), ifnull(t.ID_Strategy, 0) "
        "FROM tbl_Bets b JOIN tbl_Races r ON r.ID = b.ID_Race LEFT JOIN tbl_Trades t ON t.ID = b.ID_Trade "
        "WHERE b.ID_Race = ?1 AND b.ID <> ?2 AND r.MarketStatus = 'CLOSED' AND ifnull(b.Deleted, 0) = 0 "
        "AND b.ProfitLoss IS NULL AND b.BF_Bet_ID IS NOT NULL ORDER BY b.ID LIMIT ?3");
    st.bindAll(raceId, betId, kCompanionsPerCall);
    std::vector<Companion> out;
    while (st.step()) {
        Companion c;
        c.bet.betId = st.getInt64(0);
        c.bet.exchangeId = std::to_string(st.getInt64(1));
        c.bet.nBet = st.getInt64(2);
        c.bet.tradeId = st.getInt64(3);
        c.strategyId = st.getInt64(4);
        out.push_back(std::move(c));
    }
    st.reset();
    return out;
}

bool hasNumber(const OrderObject& o, const char* key) {
    simdjson::dom::element e;
    return o.o[key].get(e) == simdjson::SUCCESS && (e.is_double() || e.is_int64() || e.is_uint64());
}

}  // namespace

bool NoteNotReported(const db::Connection& db, int64_t betId, Clock::TimePoint now) {
    std::lock_guard lock(missMutex());
    auto [it, first] = misses().try_emplace(missKey(db, betId), Miss{now, now});
    it->second.last = now;
    return first;
}

void ForgetNotReported(const db::Connection& db, int64_t betId) {
    std::lock_guard lock(missMutex());
    misses().erase(missKey(db, betId));
}

bool NotReported(const db::Connection& db, int64_t betId) {
    std::lock_guard lock(missMutex());
    return misses().count(missKey(db, betId)) > 0;
}

namespace {

// The bets of closed markets whose cleared look-ups left them without their result, this run: since
// when, and whether the user was told.
struct Undecided {
    Clock::TimePoint since, last;
    int asks = 0;
};
std::map<std::string, Undecided>& undecided() {
    static std::map<std::string, Undecided> m;
    return m;
}

}  // namespace

void NoteUndecided(const db::Connection& db, int64_t betId, Clock::TimePoint now) {
    std::lock_guard lock(missMutex());
    auto [it, first] = undecided().try_emplace(missKey(db, betId), Undecided{now, now, 0});
    it->second.last = now;
    ++it->second.asks;
}

Clock::TimePoint UndecidedRetryAt(const db::Connection& db, int64_t betId, Clock::TimePoint now) {
    std::lock_guard lock(missMutex());
    const auto it = undecided().find(missKey(db, betId));
    if (it == undecided().end() || it->second.asks < kClearedFastTries) return now;
    using std::chrono::seconds;
    return it->second.last +
           LookUpBackOff(it->second.asks - kClearedFastTries + 1, seconds(60), seconds(300));
}

void ForgetUndecided(const db::Connection& db, int64_t betId) {
    std::lock_guard lock(missMutex());
    undecided().erase(missKey(db, betId));
}

namespace {

struct Failures {
    int count = 0;
    Clock::TimePoint last;
};
using FailureKey = std::tuple<std::string, int, int64_t>;
std::map<FailureKey, Failures>& failures() {
    static std::map<FailureKey, Failures> m;
    return m;
}
FailureKey failureKey(const db::Connection& db, LookUpKind kind, int64_t betId) {
    return {db.fileName(), static_cast<int>(kind), betId};
}
Clock::TimePoint::duration waitAfter(LookUpKind kind, int count) {
    using std::chrono::seconds;
    switch (kind) {
        case LookUpKind::Cleared:
            return LookUpBackOff(count, seconds(2), seconds(30));
        case LookUpKind::Flagged:
            return LookUpBackOff(count, seconds(2), seconds(30));
        case LookUpKind::Late:
            return LookUpBackOff(count, seconds(2), seconds(60));
    }
    return {};
}

}  // namespace

Clock::TimePoint::duration LookUpBackOff(int count, std::chrono::seconds first, std::chrono::seconds most) {
    if (count <= 0) return {};
    Clock::TimePoint::duration wait = first;
    for (int i = 1; i < count && wait < most; ++i) wait *= 2;
    return std::min<Clock::TimePoint::duration>(wait, most);
}

int NoteLookUpFailed(const db::Connection& db, LookUpKind kind, int64_t betId, Clock::TimePoint now) {
    std::lock_guard lock(missMutex());
    Failures& f = failures()[failureKey(db, kind, betId)];
    f.last = now;
    return ++f.count;
}

void ForgetLookUpFailed(const db::Connection& db, LookUpKind kind, int64_t betId) {
    std::lock_guard lock(missMutex());
    failures().erase(failureKey(db, kind, betId));
}

int LookUpFailures(const db::Connection& db, LookUpKind kind, int64_t betId) {
    std::lock_guard lock(missMutex());
    auto it = failures().find(failureKey(db, kind, betId));
    return it == failures().end() ? 0 : it->second.count;
}

Clock::TimePoint LookUpRetryAt(const db::Connection& db, LookUpKind kind, int64_t betId,
                               Clock::TimePoint now) {
    std::lock_guard lock(missMutex());
    auto it = failures().find(failureKey(db, kind, betId));
    if (it == failures().end()) return now;
    return it->second.last + waitAfter(kind, it->second.count);
}

void KeepLookUpFailures(const db::Connection& db, LookUpKind kind, const std::vector<int64_t>& keep) {
    std::lock_guard lock(missMutex());
    auto& m = failures();
    const std::string file = db.fileName();
    for (auto it = m.lower_bound({file, static_cast<int>(kind), std::numeric_limits<int64_t>::min()});
         it != m.end() && std::get<0>(it->first) == file &&
         std::get<1>(it->first) == static_cast<int>(kind);) {
        if (std::binary_search(keep.begin(), keep.end(), std::get<2>(it->first)))
            ++it;
        else
            it = m.erase(it);
    }
}

bool OpenBetLookUpDue(const db::Connection& db, int64_t betId, Clock::TimePoint now) {
    std::lock_guard lock(missMutex());
    auto it = misses().find(missKey(db, betId));
    if (it == misses().end()) return true;
    using std::chrono::seconds;
    const auto wait =
        std::clamp<Clock::TimePoint::duration>(it->second.last - it->second.first, seconds(15), seconds(300));
    return now >= it->second.last + wait;
}

std::vector<int64_t> ClearedChecksDue(db::Connection& db, const Clock& clock, int limit) {
    // Seconds since the last ask, and the pace of a bet the exchange failed to report: a tenth of
    // the seconds since the market was last seen open (UTC), or, lacking that, since the bet was
    // written (local time), from 5 s to an hour. Read from the placed bets without a result (their
    // own index, in this order), not from the day's closed markets.
    auto& st = db.cached(
        "SELECT b.ID, b.ID_Race, (julianday(:loc) - ifnull(julianday(b.LastGet), 0)) * 86400, max(5, "
        "min(3600, "
        "ifnull(CASE WHEN r.last_active_datestamp IS NOT NULL THEN julianday(:utc) - "
        "julianday(r.last_active_datestamp) ELSE julianday(:loc) - julianday(b.Data) END, 0) * 8640)) "
        "FROM tbl_Bets b CROSS JOIN tbl_Races r ON r.ID = b.ID_Race WHERE r.MarketStatus = 'CLOSED' "
        "AND ifnull(b.Deleted, 0) = 0 AND b.ProfitLoss IS NULL AND b.BF_Bet_ID IS NOT NULL "
        "AND (julianday(:loc) - ifnull(julianday(b.LastGet), 0)) * 86400 >= 5 "
        "ORDER BY b.LastGet, b.ID_Race, b.ID");
    st.bind(":loc", db::formatDateTime(db::nowLocal(clock)))
        .bind(":utc", db::formatDateTime(db::nowUtc(clock)));
    // The markets with a look-up of their bets waiting or running: it asks for the market's other
    // waiting bets too, and the exchange may be holding its answer.
    std::vector<int64_t> asked;
    {
        auto& open = db.cached(
            "SELECT DISTINCT b.ID_Race FROM tbl_SysRetrieve2 j JOIN tbl_Bets b ON b.ID = CAST(j.parameters "
            "AS "
            "INTEGER) WHERE j.process = 'listClearedOrders' AND ifnull(j.completed, 0) = 0 ORDER BY "
            "b.ID_Race");
        while (open.step()) asked.push_back(open.getInt64(0));
        open.reset();
    }
    const auto now = clock.now();
    // The bets due, those whose last look-up failed after the others: such a bet takes a market's
    // turn (and a place under the per-minute cap) only when no other bet of it is due.
    struct Due {
        int64_t bet, market;
        bool failed;
    };
    std::vector<Due> due;
    while (st.step()) {
        const int64_t bet = st.getInt64(0), market = st.getInt64(1);
        if (std::binary_search(asked.begin(), asked.end(), market)) continue;
        // Undecided after its first asks: ever less often, whatever else is due.
        if (UndecidedRetryAt(db, bet, now) > now) continue;
        // A look-up that failed is tried again at its own pace (within seconds at first), whatever
        // pace the bet had before: what the failed ask would have learned is still to be learned.
        const bool failed = LookUpFailures(db, LookUpKind::Cleared, bet) > 0;
        if (failed && LookUpRetryAt(db, LookUpKind::Cleared, bet, now) > now) continue;
        if (!failed && NotReported(db, bet) && st.getDouble(2) < st.getDouble(3)) continue;
        due.push_back({bet, market, failed});
    }
    st.reset();
    std::stable_partition(due.begin(), due.end(), [](const Due& d) { return !d.failed; });
    // One bet per market: its job asks for the market's other waiting bets too.
    std::vector<int64_t> out, markets;
    for (const Due& d : due) {
        if (static_cast<int>(out.size()) >= limit) break;
        if (std::find(markets.begin(), markets.end(), d.market) != markets.end()) continue;
        out.push_back(d.bet);
        markets.push_back(d.market);
    }
    return out;
}

std::vector<ClearedOrder> ReadClearedOrderList(const std::string& response, std::string_view status) {
    simdjson::dom::parser parser;
    std::vector<ClearedOrder> out;
    for (const OrderObject& o : ReadOrderList(parser, response, "clearedOrders", "cleared orders")) {
        ClearedOrder x;
        if (status == "SETTLED")
            x.complete = hasNumber(o, "sizeSettled") && hasNumber(o, "profit") &&
                         (o.number("sizeSettled") <= 0 || hasNumber(o, "priceMatched"));
        else if (status == "LAPSED" || status == "CANCELLED")
            x.complete = hasNumber(o, "sizeCancelled");
        x.betId = o.betId;
        x.json = simdjson::minify(o.o);
        x.customerOrderRef = o.text("customerOrderRef");
        x.lastMatchedDate = o.text("lastMatchedDate");
        x.sizeSettled = o.number("sizeSettled");
        x.priceMatched = o.number("priceMatched");
        x.profit = o.number("profit");
        x.sizeCancelled = o.number("sizeCancelled");
        x.priceRequested = o.number("priceRequested");
        x.marketId = o.text("marketId");
        x.side = o.text("side");
        if (hasNumber(o, "selectionId"))
            x.selectionId = std::to_string(static_cast<int64_t>(o.number("selectionId")));
        else
            x.selectionId = o.text("selectionId");
        out.push_back(std::move(x));
    }
    return out;
}

bool RecordClearedOrder(JobContext& job, const ClearedBet& bet, std::string_view asked,
                        const std::string& response, const ClearedOrder& o, TradeNote& note) {
    db::Connection& db = job.db();
    const std::string letter = asked == "SETTLED"  ? "S"
                               : asked == "VOIDED" ? "V"
                               : asked == "LAPSED" ? "L"
                                                   : "C";
    const int64_t exchangeId = ToId(bet.exchangeId);
    // What the bet was read with holds while it is recorded: the order is still its own (a move
    // taken over meanwhile gives it another one) and no result was recorded meanwhile.
    const char* unchanged = " AND BF_Bet_ID = ? AND ProfitLoss IS NULL";
    db::Transaction tx(db);
    note.raw(NoteStamp(job.clock()) + " " + std::to_string(bet.nBet) +
             " JSON Response=" + NoteAnswer(response) + "\r");
    if (!bet.archived && db.queryInt(std::string("SELECT count(*) FROM tbl_Bets WHERE ID = ?") + unchanged,
                                     bet.betId, exchangeId)
                                 .value_or(0) == 0) {
        note.line(bet.nBet, "bf_bet_id=" + bet.exchangeId +
                                ": the bet holds another order or was recorded meanwhile; nothing recorded");
        tx.commit();
        return false;
    }
    db.execute("UPDATE tbl_Bets SET MarketStatusChange = 0 WHERE ID = ?", bet.betId);
    note.line(bet.nBet, "confirmed_status=" + letter);
    if (letter == "S") {
        // Settled stays settled: nothing holds it for a recheck any more (a flag left by a change whose
        // answer was lost would take it back into a decision on an older answer of the current orders).
        db.execute(std::string("UPDATE tbl_Bets SET Status = 'S', Size = ?, Price = ?, ProfitLoss = ?, "
                               "Deleted = 0, ReCheckRequired = 0 WHERE ID = ?") +
                       unchanged,
                   o.sizeSettled, o.priceMatched, o.profit, bet.betId, exchangeId);
        if (o.priceMatched > 0) RecomputeTradeTotals(db, bet.tradeId);
        if (o.profit == 0) {
            note.line(bet.nBet, "Trade deleted due @profitAndLoss=0");
            db.execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID = ? AND Status = 'S'", bet.betId);
        }
        note.line(bet.nBet, "Closing trade");
        db.execute("UPDATE tbl_Trades SET Status = 'F', Deleted = 0 WHERE ID = ?", bet.tradeId);
        tx.commit();
        return true;
    }
    const double original =
        db.queryDouble("SELECT ifnull(OriginalSize, 0) FROM tbl_Bets WHERE ID = ?", bet.betId).value_or(0);
    note.line(bet.nBet, "id=" + std::to_string(bet.betId) + " bf_bet_id=" + bet.exchangeId);
    note.line(bet.nBet, "Bet size=" + Money(original));
    note.line(bet.nBet, o.sizeCancelledGiven ? "Bet sizeCancelled=" + Money(o.sizeCancelled)
                                             : std::string("Bet sizeCancelled not reported: it ended whole"));
    // The rest of a split (a move during which part of the stake matched) keeps the whole stake in
    // OriginalSize while its order holds only the rest, which is its RequiredSize while nothing of
    // it is matched on the books: that order is what the cancel is measured against.
    const double own = db.queryDouble(
                             "SELECT CASE WHEN ifnull(Size, 0) <= 0 AND ifnull(IsBelowMin, 0) = 0 "
                             "THEN ifnull(RequiredSize, 0) ELSE 0 END FROM tbl_Bets WHERE ID = ?",
                             bet.betId)
                           .value_or(0);
    double whole = own > 0 && own < original ? own : original;
    // A bet below the minimum still at its holding price went out with the minimum added, which its
    // reduction cancels: after it, the order holds the bet's stake. A lapse ends the bet when it takes
    // that stake (all that rested, reduced or not); a cancelled size holds the reduction as well. So
    // does the record of the order a bet keeps when its own price is its holding price (its procedure's
    // order): matched there, the bet has money on it whatever the cancelled size says, which a later
    // SETTLED answer settles.
    if (const auto held =
            db.queryDouble("SELECT CASE WHEN ifnull(b.Size, 0) > 0 THEN -1 ELSE ifnull(b.RequiredSize, 0) "
                           "END FROM tbl_Bets b "
                           "WHERE b.ID = ? AND ((ifnull(b.IsBelowMin, 0) = 1 AND ifnull(b.Size, 0) <= 0) OR "
                           "EXISTS (SELECT 1 "
                           "FROM tbl_BetsBelowMin s WHERE s.ID_Bet = b.ID AND s.BF_Bet_ID = b.BF_Bet_ID))",
                           bet.betId)) {
        if (*held < 0)
            whole = std::numeric_limits<double>::infinity();
        else if (*held > 0)
            whole = *held + (letter == "C" ? job.settings.minCurrencyStake : 0);
    }
    if (letter == "V" || !o.sizeCancelledGiven || o.sizeCancelled + 0.005 >= whole)
        db.execute(std::string("UPDATE tbl_Bets SET Status = 'C', ProfitLoss = 0, Deleted = 1 WHERE ID = ?") +
                       unchanged,
                   bet.betId, exchangeId);
    RecomputeTradeTotals(db, bet.tradeId);
    if (!bet.archived && TradeHasNoLiveBet(db, bet.tradeId)) {
        note.line(bet.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", bet.tradeId);
    }
    tx.commit();
    return true;
}

void RecalculateCleared(db::Connection& db, int64_t raceId, int64_t strategyId) {
    // The returns of the bet's market, and of its event's parent market first.
    auto parent = db.queryInt(
        "SELECT p.ID FROM tbl_Races r JOIN tbl_Races p ON p.EventId = r.EventId AND p.IsParent = 1 AND p.ID "
        "<> "
        "r.ID "
        "WHERE r.ID = ?",
        raceId);
    if (parent) engine::sp_CalcReturns(db, *parent, strategyId);
    engine::sp_CalcReturns(db, raceId, strategyId);
}

namespace {

// An answer cut down to one of its orders, for the note of a bet asked with others.
std::string onlyOrder(const ClearedOrder& o) {
    return "{\"clearedOrders\":[" + o.json + "]}";
}

// Records the companions the answer reports with their figures, each with its own order in its
// trade's note, and adds their strategies to `strategies` (whose returns are computed again). One
// whose order lacks its figures stays as it is and is asked for at the slower pace; those the
// answer does not report wait for their own turn.
void recordCompanions(JobContext& job, const std::vector<Companion>& companions, std::string_view asked,
                      const std::vector<ClearedOrder>& found, std::vector<int64_t>& strategies) {
    db::Connection& db = job.db();
    for (const Companion& c : companions) {
        const auto o = std::find_if(found.begin(), found.end(),
                                    [&](const ClearedOrder& x) { return x.betId == c.bet.exchangeId; });
        if (o == found.end()) continue;
        TradeNote note(job.clock(), "listClearedOrders");
        note.line(c.bet.nBet, "for status " + std::string(asked) + " (asked with the market's other bets)");
        if (!o->complete) {
            note.line(c.bet.nBet, "bf_bet_id=" + c.bet.exchangeId +
                                      ": its order lacks the figures it is recorded with; nothing recorded");
            NoteLookUpFailed(db, LookUpKind::Cleared, c.bet.betId, job.clock().now());
            AppendTradeNote(db, c.bet.tradeId, note.text());
            continue;
        }
        // Cancelled by a move whose answer was lost: taken over as for the bet asked for itself; one
        // whose rest is waited for, or could not be looked up, is asked for at its own turn.
        if (asked == "CANCELLED" && MoveAnswerLost(db, c.bet.exchangeId)) {
            const MoveRest moved = TakeOverMovedRest(job, c.bet, *o);
            if (moved.kind != MoveRest::Kind::None) {
                if (moved.kind == MoveRest::Kind::Found) {
                    ForgetNotReported(db, c.bet.betId);
                    ForgetLookUpFailed(db, LookUpKind::Cleared, c.bet.betId);
                } else {
                    NoteLookUpFailed(db, LookUpKind::Cleared, c.bet.betId, job.clock().now());
                }
                continue;
            }
        }
        RecordClearedOrder(job, c.bet, asked, onlyOrder(*o), *o, note);
        ForgetNotReported(db, c.bet.betId);
        ForgetLookUpFailed(db, LookUpKind::Cleared, c.bet.betId);
        AppendTradeNote(db, c.bet.tradeId, note.text());
        if (std::find(strategies.begin(), strategies.end(), c.strategyId) == strategies.end())
            strategies.push_back(c.strategyId);
    }
}

}  // namespace

int EndUndecidedBets(db::Connection& db, int64_t raceId, const Clock& clock) {
    const auto now = clock.now();
    std::vector<std::pair<int64_t, Undecided>> due;
    {
        auto& st = db.cached(
            "SELECT b.ID FROM tbl_Bets b JOIN tbl_Races r ON r.ID = b.ID_Race WHERE b.ID_Race = ? AND "
            "r.MarketStatus = 'CLOSED' AND ifnull(b.Deleted, 0) = 0 AND b.ProfitLoss IS NULL AND b.BF_Bet_ID "
            "IS NOT NULL");
        st.bindAll(raceId);
        std::lock_guard lock(missMutex());
        while (st.step()) {
            const auto it = undecided().find(missKey(db, st.getInt64(0)));
            if (it != undecided().end() && now >= it->second.since + kUndecidedBound)
                due.emplace_back(st.getInt64(0), it->second);
        }
        st.reset();
    }
    int ended = 0;
    for (const auto& [betId, u] : due) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - u.since).count();
        db::Transaction tx(db);
        const int64_t tradeId =
            db.queryInt("SELECT ifnull(ID_Trade, 0) FROM tbl_Bets WHERE ID = ?", betId).value_or(0);
        const int64_t nBet =
            db.queryInt("SELECT ifnull(nBet, 0) FROM tbl_Bets WHERE ID = ?", betId).value_or(0);
        const std::string exchangeId =
            db.queryText("SELECT CAST(BF_Bet_ID AS TEXT) FROM tbl_Bets WHERE ID = ?", betId).value_or("");
        // Marked, so that a later look at the market's settled orders that finds its order records
        // it with the exchange's figures and books the market again; the market's looks for it
        // start from now.
        db.execute(
            "UPDATE tbl_Bets SET ProfitLoss = 0, BookedWithoutResult = 1 WHERE ID = ? AND ProfitLoss IS NULL",
            betId);
        if (db.changes() == 0) continue;
        db.execute("UPDATE tbl_Races SET ResultLooks = 0, ResultLookedAt = ? WHERE ID = ?",
                   db::nowLocalText(clock), raceId);
        TradeNote note(clock, "listClearedOrders");
        note.line(nBet, "bf_bet_id=" + exchangeId + ": no result from the exchange's cleared orders in " +
                            std::to_string(minutes) + " minutes (" + std::to_string(u.asks) +
                            " look-ups); booked as the books hold it, profit 0.00");
        AppendTradeNote(db, tradeId, note.text());
        tx.commit();
        {
            std::lock_guard lock(missMutex());
            undecided().erase(missKey(db, betId));
            failures().erase(failureKey(db, LookUpKind::Cleared, betId));
            misses().erase(missKey(db, betId));
        }
        TellUser(db, "Bet " + std::to_string(betId) + " (order " + exchangeId +
                         ") has no result from the exchange after " + std::to_string(minutes) +
                         " minutes of asking; its market is booked with it as the books hold it (profit "
                         "0.00). The market's settled orders are looked at again later.");
        ++ended;
    }
    return ended;
}

JobOutcome listClearedOrders(JobContext& job) {
    db::Connection& db = job.db();
    if (job.parameters.empty() && job.parameters3 == kBookingCheck) {
        char* tail = nullptr;
        const int64_t raceId = std::strtoll(job.parameters2.c_str(), &tail, 10);
        if (job.parameters2.empty() || *tail != '\0') return JobOutcome::success("SKIP");
        return BookingCheck(job, raceId);
    }
    const std::string asked = job.parameters3.empty() ? "SETTLED" : job.parameters3;
    char* end = nullptr;
    const int64_t betId = static_cast<int64_t>(std::strtoll(job.parameters.c_str(), &end, 10));
    if (job.parameters.empty() || *end != '\0') return JobOutcome::success("SKIP");

    ClearedBet bet;
    bet.betId = betId;
    std::optional<int64_t> exchangeId;
    int64_t raceId = 0;
    auto readFrom = [&](const char* table) {
        auto& st =
            db.cached(std::string("SELECT BF_Bet_ID, ifnull(nBet, 0), ifnull(ID_Trade, 0), ID_Race FROM ") +
                      table + " WHERE ID = ?");
        st.bindAll(betId);
        bool found = st.step();
        if (found) {
            exchangeId = st.getOptInt64(0);
            bet.nBet = st.getInt64(1);
            bet.tradeId = st.getInt64(2);
            raceId = st.getInt64(3);
        }
        st.reset();
        return found;
    };
    readFrom("tbl_Bets");
    if (!exchangeId) {
        bet.archived = true;
        readFrom("tbl_Bets_old");
    }
    const int64_t strategyId =
        db.queryInt(bet.archived ? "SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades_old WHERE ID = ?"
                                 : "SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades WHERE ID = ?",
                    bet.tradeId)
            .value_or(0);
    bet.exchangeId = exchangeId ? std::to_string(*exchangeId) : "";
    job.newNote = bet.exchangeId;
    TradeNote note(job.clock(), "listClearedOrders");
    JobOutcome outcome = JobOutcome::success();
    std::vector<int64_t> strategies{strategyId};
    bool chained = false;  // the next cleared status is asked next

    const std::vector<Companion> companions =
        bet.archived ? std::vector<Companion>{} : companionsOf(db, betId, raceId);
    std::vector<std::string> asking{bet.exchangeId};
    for (const Companion& c : companions) asking.push_back(c.bet.exchangeId);
    const std::string body = ClearedOrdersBody(asked, asking);
    OrderCall call = CallBetting(job, body);
    // A look-up that decides nothing for the bet: it is asked for again at the slower pace.
    auto failed = [&] {
        if (!bet.archived) NoteLookUpFailed(db, LookUpKind::Cleared, betId, job.clock().now());
    };
    if (!call.ok) {
        note.line(bet.nBet, "CLR runtime Error. Log: " + NoteAnswer(call.log));
        outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
        failed();
    } else if (note.line(bet.nBet, "for status " + asked); !RpcErrorCode(call.response).empty()) {
        const std::string code = RpcErrorCode(call.response);
        note.line(bet.nBet, "errorCode: " + code);
        outcome = JobOutcome::failure(code);
        failed();
    } else {
        // A cut or unreadable answer decides nothing and walks the chain no further (the clock
        // asks again); an order without its figures decides nothing for its own bet alone.
        std::optional<std::vector<ClearedOrder>> found;
        try {
            found = ReadClearedOrderList(call.response, asked);
        } catch (const std::exception&) {
            note.line(bet.nBet, "unreadable answer: nothing recorded");
            if (!bet.archived)
                db.execute(
                    "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND "
                    "ifnull(ReCheckRequired, 0) = 0",
                    betId);
            outcome = JobOutcome::failure(kUnreadableAnswer);
            failed();
        }
        if (found) {
            const ClearedOrder* mine = nullptr;
            for (const ClearedOrder& o : *found)
                if (o.betId == bet.exchangeId) mine = &o;
            recordCompanions(job, companions, asked, *found, strategies);
            std::optional<ClearedOrder> inferred;
            if (mine && !mine->complete) {
                if (const auto whole = EndedWholeWithoutItsSize(job, bet, asked, *mine, true)) {
                    inferred = *mine;
                    inferred->sizeCancelled = *whole;
                    inferred->sizeCancelledGiven = false;
                    inferred->complete = true;
                    mine = &*inferred;
                }
            }
            // Cancelled by a move whose answer was lost: its rest stands in a new order, which the
            // bet takes over instead of ending.
            MoveRest moved;
            if (mine && mine->complete && asked == "CANCELLED") moved = TakeOverMovedRest(job, bet, *mine);
            if (moved.kind == MoveRest::Kind::Found) {
                ForgetNotReported(db, betId);
                ForgetLookUpFailed(db, LookUpKind::Cleared, betId);
            } else if (moved.kind == MoveRest::Kind::Failed) {
                note.line(bet.nBet,
                          "the order a lost move put in its place could not be looked up: " + moved.failure);
                outcome = JobOutcome::failure(moved.failure);
                failed();
            } else if (moved.kind == MoveRest::Kind::Waiting) {
                // Decided nothing: asked for again within seconds, as a failed look-up is.
                failed();
            } else if (mine && !mine->complete) {
                note.line(bet.nBet,
                          "bf_bet_id=" + bet.exchangeId +
                              ": its order lacks the figures it is recorded with; nothing recorded");
                outcome = JobOutcome::failure(kUnreadableAnswer);
                failed();
            } else if (mine) {
                RecordClearedOrder(job, bet, asked, companions.empty() ? call.response : onlyOrder(*mine),
                                   *mine, note);
                ForgetNotReported(db, betId);
                // A record that leaves the bet without its result decided nothing either.
                if (!bet.archived && stillUndecided(db, betId))
                    failed();
                else
                    ForgetLookUpFailed(db, LookUpKind::Cleared, betId);
            } else if (const char* next = NextClearedStatus(asked); *next) {
                chained = true;
                db::QueueJob(db, OrderJob("listClearedOrders", job.parameters, job.parameters2, next));
            } else if (!bet.archived) {
                // Reported under no cleared status: from now on it is asked for at the slower pace.
                NoteNotReported(db, betId, job.clock().now());
                ForgetLookUpFailed(db, LookUpKind::Cleared, betId);
            }
        }
    }
    AppendTradeNote(db, bet.tradeId, note.text(), bet.archived);
    for (int64_t strategy : strategies) RecalculateCleared(db, raceId, strategy);
    if (!bet.archived && !chained) {
        if (stillUndecided(db, betId))
            NoteUndecided(db, betId, job.clock().now());
        else
            ForgetUndecided(db, betId);
    }
    return outcome;
}

}  // namespace tarvolen::core::processor::orders
