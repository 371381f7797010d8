// The booking check: a market's settled orders read at its booking and again later, so that an order
// of ours that no bet holds is taken over and booked.

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/booking.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

namespace {

// A market's booking checks, this run.
struct BookingState {
    bool checked = false;  // its settled orders were read at its booking or since
    bool owed = false;     // booked without them: asked as soon as the exchange answers
    bool warned = false;
    int failures = 0;  // failed checks since the last that answered
    Clock::TimePoint lastFailure;
    std::optional<Clock::TimePoint> lastLook;  // the last check made (or the booking) the next counts from
    std::optional<Clock::TimePoint> bookedAt;  // booked in this run (its first booking)
};
std::mutex& bookingMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, BookingState>& bookings() {
    static std::map<std::string, BookingState> m;
    return m;
}
std::string bookingKey(const db::Connection& db, int64_t raceId) {
    return db.fileName() + "|" + std::to_string(raceId);
}
Clock::TimePoint bookingRetryAt(const BookingState& s) {
    return s.lastFailure + LookUpBackOff(s.failures, kBookingCheckBackOff, kBookingCheckBackOff * 8);
}

// Settled order `o` of market `raceId` carries the reference of bet `named` and no bet holds it: the
// named bet adopts it when it holds no order, else a bet split from it (same trade, step, runner and
// side) holds it; either way recorded with the exchange's figures. False when it is not the named
// bet's to take (another market, runner or side) or was taken meanwhile.
bool takeOverSettled(JobContext& job, int64_t raceId, int64_t named, const ClearedOrder& o,
                     const std::string& marketId, const std::string& how) {
    db::Connection& db = job.db();
    int64_t tradeId = 0, nBet = 0, strategyId = 0;
    bool holdsOrder = false;
    {
        auto& st = db.cached(
            "SELECT ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), ifnull(b.ID_Strategy, 0), b.BF_Bet_ID IS NOT "
            "NULL, "
            "b.ID_Race, CAST(ifnull(rh.BFSelectionID, b.BFSelectionID) AS INTEGER), upper(ifnull(b.BidType, "
            "'B')) FROM tbl_Bets b LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = "
            "b.ID_Horse WHERE b.ID = ?");
        st.bindAll(named);
        if (!st.step()) {
            st.reset();
            return false;
        }
        tradeId = st.getInt64(0);
        nBet = st.getInt64(1);
        strategyId = st.getInt64(2);
        holdsOrder = st.getInt64(3) != 0;
        const bool sameBet = st.getInt64(4) == raceId && (o.marketId.empty() || o.marketId == marketId) &&
                             (o.selectionId.empty() || o.selectionId == std::to_string(st.getInt64(5))) &&
                             (o.side.empty() || (o.side == "LAY" ? "L" : "B") == st.getText(6));
        st.reset();
        if (!sameBet) return false;
    }
    const std::string answer = "{\"clearedOrders\":[" + o.json + "]}";
    const OrderNoBetHeld order{"Settled order", o.betId, o.customerOrderRef, how, named, nBet};
    const std::string what = "Settled order " + o.betId + " on market " + marketId +
                             " (customer reference '" + o.customerOrderRef + "', profit " + Money(o.profit) +
                             ")";
    if (!holdsOrder) {
        if (!AdoptClearedOrder(job, named, "SETTLED", answer, o, how)) return false;
        TellOrderTakenOver(db, order, what, named);
        return true;
    }
    TradeNote note(job.clock(), "listClearedOrders");
    int64_t taker = 0;
    {
        db::Transaction tx(db);
        const int64_t exchangeId = ToId(o.betId);
        if (OrderHeld(db, exchangeId)) return false;
        std::optional<std::string> matched;
        if (!o.lastMatchedDate.empty()) matched = ExchangeTimeToLocal(o.lastMatchedDate, job.clock());
        taker = SplitForOrder(
            job, order,
            {.status = "M",
             .requiredSize = o.sizeSettled,
             .requiredPrice = o.priceRequested > 0 ? std::optional<double>(o.priceRequested) : std::nullopt,
             .exchangeId = exchangeId,
             .size = o.sizeSettled,
             .price = o.priceMatched,
             .matchedDate = matched},
            note);
        if (taker == 0) return false;
        RecordClearedOrder(job, {taker, nBet, tradeId, o.betId, false}, "SETTLED", answer, o, note);
        AppendTradeNote(db, tradeId, note.text());
        tx.commit();
    }
    TellOrderTakenOver(db, order, what, taker);
    RecalculateCleared(db, raceId, strategyId);
    return true;
}

}  // namespace

namespace {

// The bet a reference of ours names among the archived bets of market `raceId` (a market booked).
std::optional<int64_t> archivedBetOfReference(db::Connection& db, const std::string& ref, int64_t raceId) {
    if (ref.size() < 3 || ref.compare(0, 2, "tv") != 0) return std::nullopt;
    const int64_t betId =
        ToId(ref.substr(2, ref.find('-') == std::string::npos ? std::string::npos : ref.find('-') - 2));
    if (betId == 0) return std::nullopt;
    auto created =
        db.queryText("SELECT ifnull(Data, '') FROM tbl_Bets_old WHERE ID = ? AND ID_Race = ?", betId, raceId);
    if (!created || CustomerReference(betId, *created) != ref) return std::nullopt;
    return betId;
}

// The columns `live` shares with `archive`, named, for a copy between them.
std::string sharedColumns(db::Connection& db, const char* live, const char* archive) {
    return db
        .queryText(
            "SELECT group_concat('\"' || replace(a.name, '\"', '\"\"') || '\"', ', ') FROM "
            "pragma_table_info(?2) "
            "AS a WHERE a.name IN (SELECT name FROM pragma_table_info(?1))",
            live, archive)
        .value_or("");
}

// The trade of archived bet `betId` of booked market `raceId`, with its bets, comes back to the live
// tables, so that it takes an order over as a live trade does; the market (and its event) are booked
// again at the next booking tick, which reads live and archived rows alike and archives the trade
// again. False when the bet is not in the archive of that market.
bool reopenArchivedTrade(db::Connection& db, int64_t betId, int64_t raceId) {
    db::Transaction tx(db);
    const auto trade = db.queryInt(
        "SELECT ifnull(ID_Trade, 0) FROM tbl_Bets_old WHERE ID = ? AND ID_Race = ?", betId, raceId);
    if (!trade || db.queryInt("SELECT count(*) FROM tbl_Bets WHERE ID = ?", betId).value_or(0) > 0)
        return false;
    const std::string trades = sharedColumns(db, "tbl_Trades", "tbl_Trades_old");
    const std::string bets = sharedColumns(db, "tbl_Bets", "tbl_Bets_old");
    if (trades.empty() || bets.empty()) return false;
    const std::string ofTrade = "(?1 <> 0 AND ID_Trade = ?1 OR ?1 = 0 AND ID = ?2)";
    if (*trade != 0)
        db.execute("INSERT INTO tbl_Trades (" + trades + ") SELECT " + trades +
                       " FROM tbl_Trades_old WHERE ID = ? AND ID NOT IN (SELECT ID FROM tbl_Trades)",
                   *trade);
    // Put back with noTrig 1, so that no placement is queued for bets placed long ago, then as it was.
    std::string select = bets;
    if (const size_t at = select.find("\"noTrig\""); at != std::string::npos) select.replace(at, 8, "1");
    db.execute("INSERT INTO tbl_Bets (" + bets + ") SELECT " + select + " FROM tbl_Bets_old WHERE " +
                   ofTrade + " AND ID NOT IN (SELECT ID FROM tbl_Bets)",
               *trade, betId);
    db.execute(
        "UPDATE tbl_Bets SET noTrig = (SELECT o.noTrig FROM tbl_Bets_old o WHERE o.ID = tbl_Bets.ID) "
        "WHERE " +
            ofTrade,
        *trade, betId);
    db.execute("DELETE FROM tbl_Bets_old WHERE " + ofTrade, *trade, betId);
    if (*trade != 0) db.execute("DELETE FROM tbl_Trades_old WHERE ID = ?", *trade);
    db.execute("UPDATE tbl_Races SET Booked = 0 WHERE ID = ?", raceId);
    db.execute(
        "UPDATE tbl_Races SET EventIsBooked = 0 WHERE IsParent = 1 AND (ID = ?1 OR EventId = (SELECT EventId "
        "FROM tbl_Races WHERE ID = ?1))",
        raceId);
    tx.commit();
    return true;
}

// The bet of market `raceId`, live or archived, that holds exchange order `exchangeId` and was booked
// without the exchange's result.
std::optional<int64_t> betBookedWithoutResult(db::Connection& db, int64_t exchangeId, int64_t raceId) {
    return db.queryInt(
        "SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ?1 AND ID_Race = ?2 AND ifnull(BookedWithoutResult, 0) = "
        "1 "
        "UNION ALL SELECT ID FROM tbl_Bets_old WHERE BF_Bet_ID = ?1 AND ID_Race = ?2 AND "
        "ifnull(BookedWithoutResult, 0) = 1 AND ID NOT IN (SELECT ID FROM tbl_Bets) LIMIT 1",
        exchangeId, raceId);
}

// Bet `betId` was booked with a profit of 0.00 when the exchange would not give its result; its order
// `o` is now listed with status `asked`: the bet (its trade back from the archive) is recorded with
// the exchange's figures, and the market is booked again at the next booking tick. Settled, the
// user is told of the profit; lapsed or cancelled, it ends as the exchange says (its 0.00 stands)
// when the record decides it, and stays as it was when it does not. False when nothing was recorded.
bool recordBookedWithoutResult(JobContext& job, int64_t raceId, int64_t betId, std::string_view asked,
                               const ClearedOrder& o) {
    db::Connection& db = job.db();
    const bool settled = asked == "SETTLED";
    TradeNote note(job.clock(), "listClearedOrders");
    int64_t tradeId = 0, strategyId = 0;
    {
        db::Transaction tx(db);
        if (db.queryInt("SELECT count(*) FROM tbl_Bets WHERE ID = ?", betId).value_or(0) == 0 &&
            !reopenArchivedTrade(db, betId, raceId))
            return false;
        db.execute(
            "UPDATE tbl_Bets SET ProfitLoss = NULL, BookedWithoutResult = 0 WHERE ID = ? AND "
            "ifnull(BookedWithoutResult, 0) = 1",
            betId);
        if (db.changes() == 0) return false;
        tradeId = db.queryInt("SELECT ifnull(ID_Trade, 0) FROM tbl_Bets WHERE ID = ?", betId).value_or(0);
        const int64_t nBet =
            db.queryInt("SELECT ifnull(nBet, 0) FROM tbl_Bets WHERE ID = ?", betId).value_or(0);
        strategyId =
            db.queryInt("SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades WHERE ID = ?", tradeId).value_or(0);
        note.line(nBet, "bf_bet_id=" + o.betId + ": " + std::string(asked) +
                            " on the exchange, listed after the bet was booked without its result; recorded "
                            "with the exchange's figures (after the booking: booked late)");
        if (!RecordClearedOrder(job, {betId, nBet, tradeId, o.betId, false}, asked,
                                "{\"clearedOrders\":[" + o.json + "]}", o, note))
            return false;
        // A lapse or cancel that leaves the bet undecided: it stays booked as it was.
        if (db.queryInt("SELECT ProfitLoss IS NULL FROM tbl_Bets WHERE ID = ?", betId).value_or(1) != 0)
            return false;
        AppendTradeNote(db, tradeId, note.text());
        tx.commit();
    }
    RecalculateCleared(db, raceId, strategyId);
    if (settled)
        TellUser(db,
                 "Bet " + std::to_string(betId) + " (order " + o.betId +
                     "), booked with a profit of 0.00 when the exchange gave no result, is settled on the "
                     "exchange with a profit of " +
                     Money(o.profit) + " (after the booking: booked late); its market is booked again.");
    else
        core::WriteLog("Bet " + std::to_string(betId) + " (order " + o.betId +
                       "), booked without the exchange's result, is " + std::string(asked) +
                       " on the exchange: recorded so, its profit 0.00");
    return true;
}

// Whether market `raceId` holds a bet, live or archived, booked without the exchange's result.
bool holdsBetBookedWithoutResult(db::Connection& db, int64_t raceId) {
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race = ?1 AND ifnull(BookedWithoutResult, "
                 "0) = "
                 "1) OR EXISTS (SELECT 1 FROM tbl_Bets_old WHERE ID_Race = ?1 AND "
                 "ifnull(BookedWithoutResult, "
                 "0) = 1)",
                 raceId)
               .value_or(0) != 0;
}

// A look at the settled orders of market `raceId` ended, answered or with all its tries failed: while
// the market holds a bet booked without its result, the next look waits longer.
void noteResultLook(db::Connection& db, int64_t raceId, const Clock& clock) {
    db.execute(
        "UPDATE tbl_Races SET ResultLooks = ifnull(ResultLooks, 0) + 1, ResultLookedAt = ?1 "
        "WHERE ID = ?2 AND (EXISTS (SELECT 1 FROM tbl_Bets_old WHERE ID_Race = ?2 AND "
        "BookedWithoutResult = 1) OR EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race = ?2 AND "
        "BookedWithoutResult = 1))",
        db::nowLocalText(clock), raceId);
}

// Every page of the cleared orders of status `asked` of market `marketId`, each order handed to
// `each`. Empty, or why a call or its answer failed (or what `each` gave as such).
std::string forEachClearedOrder(JobContext& job, std::string_view asked, const std::string& marketId,
                                const std::function<std::string(const ClearedOrder&)>& each) {
    constexpr int64_t kPage = 1000;
    for (int64_t from = 0;;) {
        OrderCall call = CallBetting(job, ClearedOrdersOfMarketBody(asked, marketId, from, kPage));
        if (!call.ok) return fun_HttpGetErr(call.log);
        if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) return rpc;
        std::vector<ClearedOrder> page;
        bool more = false;
        try {
            page = ReadClearedOrderList(call.response, asked);
            simdjson::dom::parser parser;
            simdjson::dom::element doc;
            if (parser.parse(call.response).get(doc) != simdjson::SUCCESS ||
                doc["result"]["moreAvailable"].get_bool().get(more) != simdjson::SUCCESS)
                more = false;
        } catch (const std::exception&) {
            return std::string(kUnreadableAnswer);
        }
        for (const ClearedOrder& o : page)
            if (std::string why = each(o); !why.empty()) return why;
        from += static_cast<int64_t>(page.size());
        if (!more || page.empty()) return {};
    }
}

}  // namespace

bool BookingCheckDue(db::Connection& db, int64_t raceId, const Clock& clock) {
    EndUndecidedBets(db, raceId, clock);
    if (!engine::ReadyToBook(db, raceId)) return false;
    const bool session = !exchange::RegisteredSessionToken().empty();
    std::string warning;
    {
        std::lock_guard lock(bookingMutex());
        BookingState& s = bookings()[bookingKey(db, raceId)];
        if (s.checked || !session || s.failures >= kBookingCheckTries) {
            if (!s.bookedAt) s.bookedAt = clock.now();  // the clock books it now
        }
        if (s.checked) return false;
        if (!session || s.failures >= kBookingCheckTries) {
            // Booked without the check, which is made once the exchange answers.
            s.owed = true;
            if (session && !s.warned) {
                s.warned = true;
                warning = "The settled orders of market " + std::to_string(raceId) +
                          " could not be read in " + std::to_string(s.failures) +
                          " tries: it is booked without them, and they are looked at again later.";
            }
            if (!session)
                core::WriteLog("Market " + std::to_string(raceId) +
                               " booked without its settled orders: no exchange session");
        } else {
            return true;
        }
    }
    if (!warning.empty()) TellUser(db, warning);
    return false;
}

namespace {

void queueCheck(db::Connection& db, int64_t raceId) {
    if (db.queryInt(
              "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listClearedOrders' AND "
              "ifnull(parameters, '') = '' AND parameters2 = ? AND parameters3 = ? AND ifnull(completed, "
              "0) = 0 AND Datestamp >= strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-5 minutes')",
              std::to_string(raceId), kBookingCheck)
            .value_or(0) > 0)
        return;
    db::QueueJob(db, OrderJob("listClearedOrders", "", std::to_string(raceId), kBookingCheck));
}

}  // namespace

void QueueBookingCheck(db::Connection& db, int64_t raceId, const Clock& clock) {
    {
        std::lock_guard lock(bookingMutex());
        const BookingState& s = bookings()[bookingKey(db, raceId)];
        if (s.failures > 0 && clock.now() < bookingRetryAt(s)) return;
    }
    queueCheck(db, raceId);
}

void QueueLaterBookingChecks(db::Connection& db, const Clock& clock) {
    if (exchange::RegisteredSessionToken().empty()) return;
    const auto now = clock.now();
    using std::chrono::milliseconds;
    // Booked markets with bets, by how long ago they were booked (the booking stamps the time): those
    // booked lately, and those holding a bet booked without its result while the exchange keeps their
    // settled orders, with the looks made for it and how long ago the last one ended.
    auto& st = db.cached(
        "WITH held AS (SELECT ID_Race FROM tbl_Bets_old WHERE BookedWithoutResult = 1 UNION SELECT ID_Race "
        "FROM tbl_Bets WHERE BookedWithoutResult = 1) "
        "SELECT r.ID, (julianday(:utc) - julianday(r.LastPriceDownload)) * 86400000, r.ID IN held, "
        "ifnull(r.ResultLooks, 0), (julianday(:loc) - julianday(r.ResultLookedAt)) * 86400000 "
        "FROM tbl_Races r WHERE r.Booked = 1 AND r.MarketStatus = 'CLOSED' "
        "AND r.LastPriceDownload IS NOT NULL "
        "AND (julianday(r.LastPriceDownload) >= julianday(:utc) - :lately / 24.0 "
        "AND EXISTS (SELECT 1 FROM tbl_Bets_old b WHERE b.ID_Race = r.ID) "
        "OR julianday(r.LastPriceDownload) >= julianday(:utc) - :kept / 24.0 AND r.ID IN held)");
    st.bind(":utc", db::nowUtcText(clock))
        .bind(":loc", db::nowLocalText(clock))
        .bind(":lately", static_cast<int64_t>(kLaterChecksFor.count()))
        .bind(":kept", static_cast<int64_t>(kSettledOrdersKept.count()));
    std::vector<int64_t> due;
    {
        std::lock_guard lock(bookingMutex());
        while (st.step()) {
            const int64_t raceId = st.getInt64(0);
            BookingState& s = bookings()[bookingKey(db, raceId)];
            // A market booked in this run counts from its booking; one booked before the run (at a
            // start) is looked at once now, then at the times left of its own.
            if (!s.bookedAt) {
                s.bookedAt = now - milliseconds(static_cast<int64_t>(std::max(0.0, st.getDouble(1))));
                s.owed = true;
            }
            const Clock::TimePoint booked = *s.bookedAt;
            if (!s.lastLook) s.lastLook = booked;
            bool isDue = s.owed;
            if (st.getInt64(2) != 0) {
                // A bet booked without its result: looked at ever less often, whatever the run.
                const auto wait =
                    LookUpBackOff(static_cast<int>(st.getInt64(3)) + 1, kResultLookFirst, kResultLookMost);
                if (st.isNull(4) || milliseconds(static_cast<int64_t>(st.getDouble(4))) >= wait) isDue = true;
            } else {
                for (const auto after : kLaterChecksAfter)
                    if (booked + after <= now && booked + after > *s.lastLook) isDue = true;
            }
            if (isDue && (s.failures == 0 || now >= bookingRetryAt(s))) due.push_back(raceId);
        }
        st.reset();
    }
    for (const int64_t raceId : due) queueCheck(db, raceId);
}

JobOutcome BookingCheck(JobContext& job, int64_t raceId) {
    db::Connection& db = job.db();
    const std::string marketId =
        db.queryText("SELECT ifnull(BFMarketID_W_J, '') FROM tbl_Races WHERE ID = ?", raceId).value_or("");
    if (marketId.empty()) return JobOutcome::success("SKIP");
    const bool booked =
        db.queryInt("SELECT ifnull(Booked, 0) FROM tbl_Races WHERE ID = ?", raceId).value_or(0) != 0;
    // A check that fails waits its back-off; after the last try the market is booked without it (at
    // its booking), or (after it) the look counts as made and the next one follows at its own time.
    auto failed = [&](const std::string& why) {
        bool ended = false;
        {
            std::lock_guard lock(bookingMutex());
            BookingState& s = bookings()[bookingKey(db, raceId)];
            s.lastFailure = job.clock().now();
            if (++s.failures >= kBookingCheckTries && booked) {
                s.failures = 0;
                s.owed = false;
                s.lastLook = s.lastFailure;
                ended = true;
            }
        }
        if (ended) noteResultLook(db, raceId, job.clock());
        return JobOutcome::failure(why);
    };
    int listed = 0, taken = 0, corrected = 0;
    const std::string why = forEachClearedOrder(job, "SETTLED", marketId, [&](const ClearedOrder& o) {
        ++listed;
        if (const auto held = betBookedWithoutResult(db, ToId(o.betId), raceId)) {
            if (!o.complete) return std::string(kUnreadableAnswer);
            if (recordBookedWithoutResult(job, raceId, *held, "SETTLED", o)) ++corrected;
            return std::string();
        }
        if (OrderHeld(db, ToId(o.betId))) return std::string();
        auto named = BetOfCustomerReference(db, o.customerOrderRef);
        std::optional<int64_t> archived;
        if (!named) archived = archivedBetOfReference(db, o.customerOrderRef, raceId);
        if (!named && !archived) return std::string();  // not ours
        // Ours and held by no bet: its figures must be there, or nothing is booked yet.
        if (!o.complete) return std::string(kUnreadableAnswer);
        if (archived) {
            // Found after its market was booked: its trade comes back and the market is booked again.
            if (!reopenArchivedTrade(db, *archived, raceId)) return std::string();
            named = archived;
        }
        if (takeOverSettled(job, raceId, *named, o, marketId,
                            archived ? "after the booking: booked late" : "booking"))
            ++taken;
        return std::string();
    });
    if (!why.empty()) return failed(why);
    // The bets booked without a result that were not settled: lapsed, voided or cancelled on the
    // exchange, they end so (their 0.00 was right). Their money is booked right already, so a failure
    // here leaves them to the next look and does not fail the check.
    for (const char* asked : {"LAPSED", "VOIDED", "CANCELLED"}) {
        if (!holdsBetBookedWithoutResult(db, raceId)) break;
        const std::string missed = forEachClearedOrder(job, asked, marketId, [&](const ClearedOrder& o) {
            const auto held = betBookedWithoutResult(db, ToId(o.betId), raceId);
            if (held && o.complete && recordBookedWithoutResult(job, raceId, *held, asked, o)) ++corrected;
            return std::string();
        });
        if (!missed.empty()) {
            job.appendNote(std::string(asked) + " orders of market " + marketId + " not read: " + missed +
                           "; ");
            break;
        }
    }
    {
        std::lock_guard lock(bookingMutex());
        BookingState& s = bookings()[bookingKey(db, raceId)];
        s.checked = true;
        s.owed = false;
        s.failures = 0;
        s.lastLook = job.clock().now();
    }
    noteResultLook(db, raceId, job.clock());
    job.appendNote(std::to_string(listed) + " settled orders of market " + marketId + ", " +
                   std::to_string(taken) + " that no bet held taken over" +
                   (corrected > 0 ? ", " + std::to_string(corrected) + " booked without their result recorded"
                                  : std::string()));
    return JobOutcome::success();
}

}  // namespace tarvolen::core::processor::orders
