// Placements whose outcome is open, and the sweep of the account's current orders.
//
// A claimed bet (ReCheckRequired 2) without an exchange id is undecided. LastGet holds
// the moment its request was sent; without it the request never left. It is looked
// up by its customer reference at growing intervals after the send: found, it is
// adopted; not found once twice the exchange's duplicate window has passed, nor among
// the cleared orders (an order settled, voided, lapsed or cancelled meanwhile), it is
// given up as a placement without bet id. A bet given up is looked up again every 15 s
// for ten minutes, so that an order the exchange placed late after all is found within
// seconds. The sweep lists all current orders of the account and takes over ours that no
// bet holds: an undecided bet adopts its order; an order whose reference names a bet that
// holds another one is settled as the lost move that left it (the bets of the reference are
// reconciled), or else held by a bet of its own split from the bet it names. It reports the
// others once, and takes up the undecided bets whose look-ups were lost (a crash, a restart).

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/engine/throttle.h"
#include "core/processor/orders/below_minimum.h"
#include "core/processor/orders/kept_answers.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

namespace {

constexpr const char* kSweep = "sweep";
// A new bet that nobody sends any more (its job ended without sending it) is given up
// after this long; meanwhile the login's copy of its job may still come.
constexpr auto kUnsentGrace = std::chrono::seconds(60);

// Orders that are not ours are reported once per run.
bool firstReport(db::Connection& db, const std::string& exchangeBetId) {
    static std::mutex m;
    static std::set<std::string> reported;
    std::lock_guard lock(m);
    return reported.insert(db.fileName() + "|" + exchangeBetId).second;
}

// An order no bet holds waits one sweep for its bets' own reconcile (which records a lost move
// as the move) when that reconcile cannot be made; after that it is taken over all the same, so
// that no money stays on the exchange unseen for want of one readable answer.
constexpr auto kOrphanPatience = std::chrono::seconds(20);

// When each order no bet holds was first seen so, per database.
std::mutex& orphanMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, Clock::TimePoint>& orphansSeen() {
    static std::map<std::string, Clock::TimePoint> seen;
    return seen;
}
// How long order `exchangeBetId` has been seen held by no bet, counting from now if not before.
Clock::TimePoint::duration orphanedFor(const db::Connection& db, const std::string& exchangeBetId,
                                       Clock::TimePoint now) {
    std::lock_guard lock(orphanMutex());
    return now - orphansSeen().try_emplace(db.fileName() + "|" + exchangeBetId, now).first->second;
}
void forgetOrphan(const db::Connection& db, const std::string& exchangeBetId) {
    std::lock_guard lock(orphanMutex());
    orphansSeen().erase(db.fileName() + "|" + exchangeBetId);
}

void reportOnce(db::Connection& db, const ExchangeOrder& o, const std::string& what) {
    if (!firstReport(db, o.betId)) return;
    const std::string text = "Order " + o.betId + " on market " + o.marketId + " (customer reference '" +
                             o.customerOrderRef + "', matched " + Money(o.sizeMatched) + ", open " +
                             Money(o.sizeRemaining) + ") " + what + ": left alone.";
    core::WriteLog("WARNING: " + text);
    db.execute("INSERT INTO tbl_SysMessages (Text, Priority) VALUES (?, 1)", text);
}

// An order that is no longer current (settled, voided, lapsed or cancelled) leaves the current
// orders: before an undecided bet is given up, the cleared orders are asked for its customer
// reference (the cleared look-up of a reference the decision on a lost move makes too). An order
// found there is adopted as the current orders would have shown it when it was complete, then
// recorded as listClearedOrders records that status.
struct ClearedLookUp {
    enum class Kind { Found, NotFound, Failed } kind = Kind::NotFound;
    std::string error;  // Failed: the result text (transport, exchange code, unreadable)
};
ClearedLookUp adoptClearedOfReference(JobContext& job, int64_t betId, std::string_view how) {
    auto created = job.db().queryText("SELECT ifnull(Data, '') FROM tbl_Bets WHERE ID = ?", betId);
    if (!created) return {};
    const std::string ref = CustomerReference(betId, *created);
    ClearedLookUp out;
    const std::string failure = AskClearedOfReference(
        job, ref, false, {},
        [&](const char* status, std::vector<ClearedOrder>& orders, const std::string& response) {
            // Only an order with our reference counts, whatever else the answer lists (also an order
            // without its figures); ours without them decides nothing.
            for (const ClearedOrder& c : orders) {
                if (c.customerOrderRef != ref) continue;
                if (!c.complete) {
                    out = {ClearedLookUp::Kind::Failed, kUnreadableAnswer};
                    return true;
                }
                AdoptClearedOrder(job, betId, status, response, c, how);
                // Adopted, or decided meanwhile: nothing to give up either way.
                out = {ClearedLookUp::Kind::Found, {}};
                return true;
            }
            return false;
        });
    if (!failure.empty()) return {ClearedLookUp::Kind::Failed, failure};
    return out;
}

struct UndecidedBet {
    int64_t id = 0;
    bool claimed = false;
    std::optional<std::string> sentAt;
};

// Undecided bets nobody is deciding: no placement of theirs is waiting or running
// and no look-up is queued. `unsentBefore`: the creation time before which a new bet
// that was never claimed counts as abandoned.
std::vector<UndecidedBet> undecidedBets(db::Connection& db, const std::string& unsentBefore) {
    std::vector<UndecidedBet> out;
    auto& st = db.cached(
        "SELECT b.ID, ifnull(b.ReCheckRequired, 0) = 2, b.LastGet FROM tbl_Bets b WHERE b.Status = 'N' "
        "AND b.BF_Bet_ID IS NULL AND ifnull(b.Deleted, 0) = 0 "
        "AND (b.ReCheckRequired = 2 OR ifnull(b.Data, '') < ?) "
        "AND NOT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE ifnull(j.completed, 0) = 0 AND "
        "((j.process = 'placeOrders' AND j.parameters = CAST(b.ID AS TEXT)) OR "
        "(j.process = 'listCurrentOrders' AND j.parameters3 = CAST(b.ID AS TEXT)))) ORDER BY b.ID");
    st.bindAll(unsentBefore);
    while (st.step()) out.push_back({st.getInt64(0), st.getInt64(1) != 0, st.getOptText(2)});
    st.reset();
    return out;
}

// What became of an order of ours that no bet holds, whose reference names a bet that holds
// another order.
enum class OrphanTakeUp {
    Taken,     // a bet holds it now
    Left,      // an order job of the bets of its reference is under way, or a look-up failed: next sweep
    Gone,      // it is no longer open or matched on the exchange
    Recorded,  // held since the listing by a bet whose own answer recorded it: no take-over
};
OrphanTakeUp takeOverOrphan(JobContext& job, int64_t named, const ExchangeOrder& listed);

struct SweepResult {
    int orders = 0, adopted = 0, reported = 0, givenUp = 0, lookUps = 0, undecided = 0;
    int taken = 0;                // orders no bet held, taken over by the bets of their references
    int orphansLeft = 0;          // orders no bet held whose take-over waits for the next sweep
    int cancelled = 0, left = 0;  // late orders cancelled, late orders whose cancel failed
    std::string error;            // the listing failed: nothing was decided
    std::string clearedError;     // the cleared orders could not be asked: `undecided` bets wait
    std::string summary() const {
        if (!error.empty()) return "the account's orders could not be listed (" + error + ")";
        std::string s = std::to_string(orders) + " orders on the exchange, " + std::to_string(adopted) +
                        " adopted, " + std::to_string(reported) + " not ours, " + std::to_string(givenUp) +
                        " placements given up, " + std::to_string(lookUps) + " look-ups queued";
        if (taken > 0) s += ", " + std::to_string(taken) + " orders no bet held taken over";
        if (cancelled > 0) s += ", " + std::to_string(cancelled) + " late orders cancelled";
        if (left > 0) s += ", " + std::to_string(left) + " late orders still to cancel";
        if (orphansLeft > 0)
            s += ", " + std::to_string(orphansLeft) + " orders no bet holds left to the next sweep";
        if (!clearedError.empty())
            s += "; the cleared orders could not be listed (" + clearedError +
                 "): " + std::to_string(undecided) + " placements stay undecided";
        return s;
    }
};

std::mutex& sweepProbeMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sweepProbe() {
    static std::function<void(const std::string&)> p;
    return p;
}
void sweepReached(const std::string& exchangeId) {
    std::function<void(const std::string&)> p;
    {
        std::lock_guard lock(sweepProbeMutex());
        p = sweepProbe();
    }
    if (p) p(exchangeId);
}

SweepResult sweep(JobContext& job, bool atStartup) {
    db::Connection& db = job.db();
    SweepResult r;
    std::vector<ExchangeOrder> all;
    for (size_t from = 0;;) {
        OrderCall call = CallBetting(job, CurrentOrdersPageBody(from, 1000));
        if (!call.ok) {
            r.error = fun_HttpGetErr(call.log);
            return r;
        }
        if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
            r.error = rpc;
            return r;
        }
        bool more = false;
        std::vector<ExchangeOrder> page;
        try {
            page = ReadCurrentOrders(call.response, &more);
        } catch (const std::exception&) {
            r.error = "ERROR unreadable answer";
            return r;
        }
        from += page.size();
        for (auto& o : page) all.push_back(std::move(o));
        if (!more || page.empty()) break;
    }
    r.orders = static_cast<int>(all.size());

    std::set<int64_t> named;  // our bets the listing names
    for (const ExchangeOrder& o : all) {
        const int64_t exchangeId = ToId(o.betId);
        const auto bet = BetOfCustomerReference(db, o.customerOrderRef);
        if (bet) named.insert(*bet);
        if (OrderHeld(db, exchangeId)) continue;
        if (!bet) {
            reportOnce(db, o, o.customerOrderRef.empty() ? "carries no customer reference" : "is not ours");
            ++r.reported;
            continue;
        }
        sweepReached(o.betId);
        switch (AdoptOrder(job, *bet, o, "sweep")) {
            case OrderTakeUp::Adopted:
                ++r.adopted;
                break;
            case OrderTakeUp::Cancelled:
                ++r.cancelled;
                break;
            case OrderTakeUp::Left:
                ++r.left;
                break;
            case OrderTakeUp::None:
                // Ours by its reference, but the bet holds another order: money on the exchange
                // that the books must hold too.
                if (o.sizeMatched > 0 || o.sizeRemaining > 0) {
                    switch (takeOverOrphan(job, *bet, o)) {
                        case OrphanTakeUp::Taken:
                            ++r.taken;
                            break;
                        case OrphanTakeUp::Left:
                            ++r.orphansLeft;
                            break;
                        case OrphanTakeUp::Gone:
                        case OrphanTakeUp::Recorded:
                            break;
                    }
                }
                break;
        }
    }

    // Undecided bets the listing does not show and whose look-ups are lost.
    const auto now = job.clock().now();
    const std::string unsentBefore = JobTimestamp(atStartup ? now : now - kUnsentGrace);
    for (const UndecidedBet& b : undecidedBets(db, unsentBefore)) {
        if (named.count(b.id)) continue;
        std::optional<Clock::TimePoint> sent;
        if (b.claimed && b.sentAt) sent = ParseJobTimestamp(*b.sentAt);
        if (!sent) {
            if (GiveUpPlacement(
                    job, b.id, b.claimed ? "its request was never sent" : "nothing sends it any more", false))
                ++r.givenUp;
            continue;
        }
        if (auto next = NextLookUp(*sent, now)) {
            QueuePlacementCheck(db, b.id, *b.sentAt, JobTimestamp(*next));
            ++r.lookUps;
            continue;
        }
        // Settled, voided, lapsed or cancelled meanwhile: among the cleared orders. When
        // they cannot be asked, the bet waits for the next sweep.
        if (r.clearedError.empty()) {
            const ClearedLookUp cleared = adoptClearedOfReference(job, b.id, kSweep);
            if (cleared.kind == ClearedLookUp::Kind::Found) {
                ++r.adopted;
                continue;
            }
            if (cleared.kind == ClearedLookUp::Kind::Failed) r.clearedError = cleared.error;
        }
        if (!r.clearedError.empty()) {
            ++r.undecided;
            continue;
        }
        if (GiveUpPlacement(job, b.id, "not found twice the duplicate window after it was sent", true))
            ++r.givenUp;
    }
    return r;
}

}  // namespace

void SetSweepProbe(std::function<void(const std::string& exchangeId)> probe) {
    std::lock_guard lock(sweepProbeMutex());
    sweepProbe() = std::move(probe);
}

std::optional<Clock::TimePoint> NextLateLookUp(Clock::TimePoint givenUp, Clock::TimePoint now) {
    using std::chrono::seconds;
    auto at = givenUp + seconds(kLateLookUpFirstSeconds);
    while (at <= now) at += seconds(kLateLookUpEverySeconds);
    if (at > givenUp + seconds(kLateLookUpForSeconds)) return std::nullopt;
    return at;
}

std::optional<Clock::TimePoint> NextLookUp(Clock::TimePoint sent, Clock::TimePoint now) {
    for (int s : kLookUpSeconds) {
        const auto at = sent + std::chrono::seconds(s);
        if (at > now) return at;
    }
    return std::nullopt;
}

void QueuePlacementCheck(db::Connection& db, int64_t betId, const std::string& sentAt,
                         const std::string& dateStart) {
    db::NewJob check = OrderJob("listCurrentOrders", "", sentAt, std::to_string(betId));
    if (!dateStart.empty()) check.dateStart = dateStart;
    db::QueueJob(db, check);
}

void QueueLateOrderCheck(db::Connection& db, int64_t betId, const std::string& givenUpAt,
                         const std::string& dateStart) {
    db::NewJob check = OrderJob("listCurrentOrders", "", kLateLookUp + givenUpAt, std::to_string(betId));
    check.dateStart = dateStart;
    db::QueueJob(db, check);
}

void QueueOrderSweep(db::Connection& db, const Clock& clock, std::chrono::seconds every) {
    // When the job table is asked next, per database: the clock calls at every tick, and a sweep
    // still waiting is looked for again only a few seconds later.
    static std::mutex m;
    static std::map<std::string, Clock::TimePoint> nextAt;
    const auto now = clock.now();
    auto askAgainIn = [&](std::chrono::seconds after) {
        std::lock_guard lock(m);
        nextAt[db.fileName()] = now + after;
    };
    if (every.count() > 0) {
        std::lock_guard lock(m);
        const auto it = nextAt.find(db.fileName());
        if (it != nextAt.end() && now < it->second && it->second - now <= every) return;
    }
    const std::string since = JobTimestamp(now - std::chrono::minutes(5));
    if (db.queryInt(
              "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters3 = ? "
              "AND ifnull(completed, 0) = 0 AND Datestamp >= ?",
              kSweep, since)
            .value_or(0) > 0) {
        askAgainIn(std::chrono::seconds(5));
        return;
    }
    db::NewJob sweep = OrderJob("listCurrentOrders", "", "", kSweep);
    sweep.priority = 0;  // ordinary work, beside the placements
    db::QueueJob(db, sweep);
    askAgainIn(every);
}

bool IsOrderSweep(const JobContext& job) {
    return job.parameters.empty() && job.parameters3 == kSweep;
}

std::vector<ExchangeOrder> ReadCurrentOrders(const std::string& response, bool* moreAvailable) {
    simdjson::dom::parser parser;
    simdjson::dom::element result;
    std::vector<ExchangeOrder> out;
    for (const OrderObject& o : ReadOrderList(parser, response, "currentOrders", "current orders", &result)) {
        // What the decisions read must be there: an order without it decides nothing.
        auto number = [&](const char* key) {
            simdjson::dom::element e;
            return o.o[key].get(e) == simdjson::SUCCESS && (e.is_double() || e.is_int64() || e.is_uint64());
        };
        if (o.text("status").empty() || !number("sizeMatched") || !number("sizeRemaining") ||
            (o.number("sizeMatched") > 0 && !number("averagePriceMatched")))
            throw std::runtime_error("one of the current orders lacks its state");
        ExchangeOrder x;
        x.betId = o.betId;
        x.marketId = o.text("marketId");
        x.customerOrderRef = o.text("customerOrderRef");
        x.status = o.text("status");
        x.matchedDate = o.text("matchedDate");
        x.sizeMatched = o.number("sizeMatched");
        x.sizeRemaining = o.number("sizeRemaining");
        x.averagePriceMatched = o.number("averagePriceMatched");
        x.sizeLapsed = o.number("sizeLapsed");
        x.side = o.text("side");
        {
            simdjson::dom::element e;
            if (o.o["selectionId"].get(e) == simdjson::SUCCESS) {
                if (e.is_int64())
                    x.selectionId = std::to_string(e.get_int64().value_unsafe());
                else if (e.is_uint64())
                    x.selectionId = std::to_string(e.get_uint64().value_unsafe());
                else if (e.is_string())
                    x.selectionId = std::string(e.get_string().value_unsafe());
            }
            if (o.o["sizeCancelled"].get(e) == simdjson::SUCCESS &&
                (e.is_double() || e.is_int64() || e.is_uint64()))
                x.sizeCancelled = o.number("sizeCancelled");
        }
        auto priceSize = [&](const char* key) {
            simdjson::dom::element e;
            if (o.o["priceSize"][key].get(e) != simdjson::SUCCESS) return 0.0;
            if (e.is_double()) return e.get_double().value_unsafe();
            if (e.is_int64()) return static_cast<double>(e.get_int64().value_unsafe());
            return 0.0;
        };
        x.price = priceSize("price");
        x.size = priceSize("size");
        out.push_back(std::move(x));
    }
    if (moreAvailable) {
        bool more = false;
        if (result["moreAvailable"].get_bool().get(more) != simdjson::SUCCESS) more = false;
        *moreAvailable = more;
    }
    return out;
}

std::optional<int64_t> BetOfCustomerReference(db::Connection& db, std::string_view ref) {
    if (ref.size() < 3 || ref.substr(0, 2) != "tv") return std::nullopt;
    const size_t dash = ref.find('-');
    const std::string_view id =
        ref.substr(2, dash == std::string_view::npos ? std::string_view::npos : dash - 2);
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int64_t betId = ToId(id);
    auto created = db.queryText("SELECT ifnull(Data, '') FROM tbl_Bets WHERE ID = ?", betId);
    if (!created || CustomerReference(betId, *created) != ref) return std::nullopt;
    return betId;
}

namespace {

// An undecided bet as the adoption reads it.

struct UnplacedBet {
    BetKey bet;
    double required = 0, sent = 0;  // the stake asked for and the stake sent
    bool belowMin = false, wasDeleted = false;
    bool superseded = false;       // given up, and an earlier bet came back in its place
    bool cancelledByUser = false;  // given up while a cancel the user asked for waited on it
    std::string created;
};
// Nullopt when the bet is gone or holds an exchange id.
std::optional<UnplacedBet> readUnplacedBet(JobContext& job, int64_t betId) {
    db::Connection& db = job.db();
    auto& st = db.cached(
        "SELECT ID_Race, ID_Horse, ifnull(ID_Trade, 0), ifnull(nBet, 0), ifnull(ID_Strategy, 0), "
        "ifnull(RequiredSize, 0), ifnull(IsBelowMin, 0), ifnull(Deleted, 0), ifnull(Data, ''), "
        "BF_Bet_ID IS NOT NULL, ifnull(PlaceError, 0) FROM tbl_Bets WHERE ID = ?");
    st.bindAll(betId);
    if (!st.step() || st.getInt64(9) != 0) {
        st.reset();
        return std::nullopt;
    }
    UnplacedBet b;
    b.bet.betId = betId;
    b.bet.raceId = st.getInt64(0);
    b.bet.horseId = st.getInt64(1);
    b.bet.tradeId = st.getInt64(2);
    b.bet.nBet = st.getInt64(3);
    b.bet.strategyId = st.getInt64(4);
    b.required = st.getDouble(5);
    b.belowMin = st.getInt64(6) != 0;
    b.wasDeleted = st.getInt64(7) != 0;
    b.created = st.getText(8);
    b.superseded = st.getInt64(10) == kLateOrderCancelled;
    b.cancelledByUser = st.getInt64(10) == kLateOrderCancelledByUser;
    st.reset();
    b.sent = b.belowMin ? b.required + job.settings.minCurrencyStake : b.required;
    return b;
}

struct Adopted {
    std::string status;
    bool live = false, matched = false, restored = false;
};
// Inside the caller's transaction: the bet takes the exchange's order `o` (its id,
// status and sizes, the match follow-ups of a full match) and a note line says so.
// A bet that is no longer live is deleted; `dropDeadTrade`: so is its trade when no
// live bet is left. Nullopt when the bet took an exchange id meanwhile.
std::optional<Adopted> adoptRow(JobContext& job, const UnplacedBet& b, const ExchangeOrder& o,
                                std::string_view how, TradeNote& note, bool dropDeadTrade) {
    db::Connection& db = job.db();
    const BetKey& bet = b.bet;
    const bool complete = o.sizeRemaining <= 0;
    Adopted a;
    a.matched = o.sizeMatched > 0;
    std::optional<double> newRequired;
    if (!a.matched)
        a.status = complete ? "C" : (b.belowMin ? "N" : "U");
    else if (o.sizeMatched + 0.005 >= b.sent)
        a.status = "M";
    else if (complete)
        a.status = "M", newRequired = o.sizeMatched;  // the rest lapsed or was cancelled
    else
        a.status = "P";
    a.live = a.status != "C";
    std::optional<std::string> matchedDate;
    if (!o.matchedDate.empty()) matchedDate = ExchangeTimeToLocal(o.matchedDate, job.clock());
    std::optional<double> size, price;
    if (a.matched) size = o.sizeMatched, price = o.averagePriceMatched;

    // An order is held by one bet: one another bet holds is not this bet's to take.
    if (OrderHeld(db, ToId(o.betId))) {
        core::WriteLog("WARNING: bet " + std::to_string(bet.betId) + " does not adopt order " + o.betId +
                       " (" + std::string(how) + "): another bet holds it.");
        return std::nullopt;
    }
    db.execute(
        "UPDATE tbl_Bets SET BF_Bet_ID = ?, Status = ?, Size = ?, Price = ?, Matched_Date = coalesce(?, "
        "Matched_Date), "
        "RequiredSize = coalesce(?, RequiredSize), ReCheckRequired = 0, SkipThrottle = 0, LastGet = ?, "
        "Deleted = ?, PlaceError = 0 WHERE ID = ? AND BF_Bet_ID IS NULL",
        ToId(o.betId), a.status, size, price, matchedDate, newRequired, LocalDateTime(job.clock()),
        a.live ? 0 : 1, bet.betId);
    if (db.changes() == 0) return std::nullopt;
    note.line(bet.nBet, "Order adopted by customer reference " + CustomerReference(bet.betId, b.created) +
                            " (" + std::string(how) + "): bf_bet_id=" + o.betId + " status=" + a.status +
                            " matched_size=" + Money(o.sizeMatched));
    if (a.live && b.wasDeleted) {
        db.execute("UPDATE tbl_Trades SET Status = 'O', Deleted = 0 WHERE ID = ? AND ifnull(Deleted, 0) = 1",
                   bet.tradeId);
        if (db.changes() > 0) {
            a.restored = true;
            note.line(bet.nBet, "Trade restored: its bet lives on the exchange.");
        }
    }
    if (a.status == "M")
        MatchFollowUps(db, bet, ReadStepOptions(db, bet.strategyId, bet.nBet, bet.tradeId), note,
                       "Clear input", true);
    if (dropDeadTrade && !a.live && TradeHasNoLiveBet(db, bet.tradeId)) {
        note.line(bet.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", bet.tradeId);
    }
    if (a.status == "N") beginBelowMinimum(db, bet.betId, ToId(o.betId));
    if (a.status == "P" && b.belowMin) cancelRestAtHoldingPrice(db, bet.betId, ToId(o.betId));
    RecomputeTradeTotals(db, bet.tradeId);
    return a;
}

}  // namespace

bool AdoptClearedOrder(JobContext& job, int64_t betId, std::string_view asked, const std::string& response,
                       const ClearedOrder& c, std::string_view how) {
    db::Connection& db = job.db();
    TradeNote note(job.clock(), "listClearedOrders");
    std::optional<UnplacedBet> b;
    int64_t strategyId = 0;
    {
        db::Transaction tx(db);
        b = readUnplacedBet(job, betId);
        if (!b) return false;
        ExchangeOrder o;
        o.betId = c.betId;
        o.customerOrderRef = c.customerOrderRef;
        o.matchedDate = c.lastMatchedDate;
        o.averagePriceMatched = c.priceMatched;
        if (asked == "SETTLED") {
            o.sizeMatched = c.sizeSettled;
        } else if (asked != "VOIDED") {
            // Lapsed or cancelled: what was not cancelled had been matched.
            const double matched = b->sent - c.sizeCancelled;
            o.sizeMatched = matched >= 0.005 ? matched : 0;
        }
        if (!adoptRow(job, *b, o, how, note, false)) return false;
        note.line(b->bet.nBet, "for status " + std::string(asked));
        const ClearedBet cleared{betId, b->bet.nBet, b->bet.tradeId, c.betId, false};
        RecordClearedOrder(job, cleared, asked, response, c, note);
        AppendTradeNote(db, b->bet.tradeId, note.text());
        strategyId = db.queryInt("SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades WHERE ID = ?", b->bet.tradeId)
                         .value_or(0);
        tx.commit();
    }
    RecalculateCleared(db, b->bet.raceId, strategyId);
    core::WriteLog("WARNING: bet " + std::to_string(betId) + " adopted the exchange's order " + c.betId +
                   " by its customer reference " + CustomerReference(betId, b->created) + " (" +
                   std::string(how) + "): " + std::string(asked) + " among the cleared orders" +
                   (asked == "SETTLED" ? ", profit " + Money(c.profit) : ""));
    return true;
}

namespace {

// Late orders being decided in this process: one job decides each (a sweep and a late
// placement answer may find the same order at once).
class LateOrderClaim {
  public:
    LateOrderClaim(const std::string& file, const std::string& exchangeBetId)
        : key_(file + "|" + exchangeBetId) {
        std::lock_guard lock(mutex());
        owned_ = keys().insert(key_).second;
    }
    ~LateOrderClaim() {
        if (!owned_) return;
        std::lock_guard lock(mutex());
        keys().erase(key_);
    }
    LateOrderClaim(const LateOrderClaim&) = delete;
    LateOrderClaim& operator=(const LateOrderClaim&) = delete;
    bool owned() const { return owned_; }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<std::string>& keys() {
        static std::set<std::string> k;
        return k;
    }
    std::string key_;
    bool owned_ = false;
};

// Whether a late order of bet `b` may be adopted: "" when it may, else why it may not.
std::string lateOrderUnwanted(db::Connection& db, const UnplacedBet& b) {
    const BetKey& bet = b.bet;
    if (b.cancelledByUser) return "the user cancelled it while it was being placed";
    if (b.superseded) return "an earlier bet of the strategy on the runner came back in its place";
    if (auto later = db.queryInt("SELECT ID FROM tbl_Bets WHERE ID > ? AND ID_Race = ? AND ID_Horse = ? AND "
                                 "ifnull(ID_Strategy, 0) = ? "
                                 "AND (ifnull(Deleted, 0) = 0 OR BF_Bet_ID IS NOT NULL) ORDER BY ID LIMIT 1",
                                 bet.betId, bet.raceId, bet.horseId, bet.strategyId))
        return "bet " + std::to_string(*later) + " of the strategy on the runner came after it";
    const auto trade = db.queryText(
        "SELECT ifnull(Status, '') || ifnull(Deleted, 0) FROM tbl_Trades WHERE ID = ?", bet.tradeId);
    if (!trade) return "its trade is gone";
    if (*trade != "O0" && *trade != "C1")
        return "its trade is " + std::string(trade->substr(0, 1) == "S" ? "settled" : "closed");
    return {};
}

std::string lateOrderName(const UnplacedBet& b, const ExchangeOrder& o) {
    return "Order " + o.betId + " of bet " + std::to_string(b.bet.betId) + " (trade " +
           std::to_string(b.bet.tradeId) + ", customer reference " +
           CustomerReference(b.bet.betId, b.created) + ")";
}

// A late order that may not be adopted: cancelled on the exchange, then recorded on its bet
// with what had matched. Outside the hold of the engine's decisions while the exchange
// answers: the bet stays given up meanwhile, as the engine knows it.
OrderTakeUp cancelLateOrder(JobContext& job, const UnplacedBet& b, const ExchangeOrder& o,
                            std::string_view how, const std::string& why) {
    db::Connection& db = job.db();
    const BetKey& bet = b.bet;
    const std::string name = lateOrderName(b, o);
    std::string marketId = o.marketId;
    if (marketId.empty())
        marketId = db.queryText("SELECT ifnull(BFMarketID_W_J, '') FROM tbl_Races WHERE ID = ?", bet.raceId)
                       .value_or("");
    const int64_t exchangeId = ToId(o.betId);
    OrderCall call = CallBetting(job, CancelOrdersBody(marketId, exchangeId, std::nullopt));
    std::string failure;
    if (!call.ok) {
        failure = fun_HttpGetErr(call.log);
    } else if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
        failure = rpc;
    }
    // The note's line carries the time of the cancel's answer, not of the later write.
    TradeNote note(job.clock(), "listCurrentOrders");
    const std::string cancelledAt = NoteStamp(job.clock());
    CancelAnswer answer;
    if (failure.empty()) {
        answer = ReadCancelAnswer(call.response, o.betId);
        if (answer.kind == CancelAnswer::Kind::Unreadable)
            failure = kUnreadableAnswer;
        else if (answer.kind == CancelAnswer::Kind::RpcError)
            failure = answer.code;
    }
    const std::string& status = answer.status;
    const std::string& code = answer.code;
    double matched = o.sizeMatched, average = o.averagePriceMatched, cancelled = 0;
    std::string matchedDate = o.matchedDate;
    const bool done = failure.empty() && answer.kind == CancelAnswer::Kind::Cancelled;
    // BET_TAKEN_OR_LAPSED: nothing left to cancel, matched in full or lapsed since the listing.
    if (done || (failure.empty() && code == "BET_TAKEN_OR_LAPSED")) {
        if (done) {
            cancelled = answer.sizeCancelled;
            // What was not cancelled had been matched, also what matched since the listing.
            matched = std::max(0.0, o.sizeMatched + o.sizeRemaining - cancelled);
        }
        // The exchange's own figures after the cancel, while it still lists the order; once it
        // no longer does, its cleared record.
        std::string unread;  // a failed ask is as an order not listed: its cleared record is asked
        if (auto now = AskCurrentOrder(job, o.betId, unread)) {
            matched = now->sizeMatched;
            average = now->averagePriceMatched;
            if (!now->matchedDate.empty()) matchedDate = now->matchedDate;
        } else if (!done) {
            const ClearedFind f = FindClearedBet(job, o.betId);
            if (f.kind != ClearedFind::Kind::Found) {
                // Nothing was left to cancel: matched (in full, perhaps since the listing) or
                // lapsed, and the exchange's figures cannot be read. Nothing is recorded as known;
                // the bet stays given up for the next look-up or sweep, which finds the order again.
                core::WriteLog("WARNING: " + name + " turned up after the bet was given up (" + why +
                               "); its cancel found nothing left to cancel (BET_TAKEN_OR_LAPSED) and its "
                               "state could not be read: nothing recorded, it is looked at again.");
                return OrderTakeUp::Left;
            }
            if (f.status == "SETTLED") {
                matched = f.order.sizeSettled;
                average = f.order.priceMatched;
            } else if (f.status == "VOIDED") {
                matched = 0;
            } else {
                // Lapsed or cancelled: what was not had been matched.
                matched = std::max(0.0, o.sizeMatched + o.sizeRemaining - f.order.sizeCancelled);
                if (f.order.priceMatched > 0) average = f.order.priceMatched;
            }
            if (!f.order.lastMatchedDate.empty()) matchedDate = f.order.lastMatchedDate;
        }
    } else {
        if (failure.empty())
            failure = code.empty() ? (status.empty() ? "ERROR unreadable answer" : status) : code;
        static std::mutex m;
        static std::set<std::string> told;
        bool first = false;
        {
            std::lock_guard lock(m);
            first = told.insert(db.fileName() + "|" + o.betId).second;
        }
        const std::string text = name + " turned up after the bet was given up and must be cancelled (" +
                                 why + "), but the cancel failed (" + failure +
                                 "): the sweep of the orders tries again every half minute.";
        if (first)
            TellUser(db, text);
        else
            core::WriteLog("WARNING: " + text);
        return OrderTakeUp::Left;
    }
    if (matched < 0.005) matched = 0;

    bool restored = false;
    {
        const auto decisions = engine::HoldMarketDecisions(db.fileName());
        db::Transaction tx(db);
        if (OrderHeld(db, exchangeId)) return OrderTakeUp::None;  // taken over meanwhile
        std::optional<std::string> localMatched;
        if (!matchedDate.empty()) localMatched = ExchangeTimeToLocal(matchedDate, job.clock());
        if (matched > 0) {
            db.execute(
                "UPDATE tbl_Bets SET BF_Bet_ID = ?, Status = 'M', Size = ?, Price = ?, RequiredSize = ?, "
                "Matched_Date = coalesce(?, Matched_Date), Deleted = 0, PlaceError = ?, ReCheckRequired = 0, "
                "SkipThrottle = 0, LastGet = ? WHERE ID = ? AND BF_Bet_ID IS NULL",
                exchangeId, matched, average, matched, localMatched, kLateOrderCancelled,
                LocalDateTime(job.clock()), bet.betId);
        } else {
            db.execute(
                "UPDATE tbl_Bets SET BF_Bet_ID = ?, Status = 'C', Deleted = 1, PlaceError = ?, "
                "ReCheckRequired = 0, SkipThrottle = 0, LastGet = ? WHERE ID = ? AND BF_Bet_ID IS NULL",
                exchangeId, kLateOrderCancelled, LocalDateTime(job.clock()), bet.betId);
        }
        if (db.changes() == 0) return OrderTakeUp::None;  // recorded meanwhile
        note.lineAt(cancelledAt, bet.nBet,
                    "Late order bf_bet_id=" + o.betId + " by customer reference " +
                        CustomerReference(bet.betId, b.created) + " (" + std::string(how) +
                        "): not adopted, " + why + ". Cancelled on the exchange: size_cancelled=" +
                        Money(cancelled) + " matched_size=" + Money(matched));
        if (matched > 0) {
            // The matched part is money on the exchange: its trade counts it again, closed so
            // that the strategy adds nothing to it.
            db.execute(
                "UPDATE tbl_Trades SET Status = 'F', Deleted = 0 WHERE ID = ? AND ifnull(Deleted, 0) = 1",
                bet.tradeId);
            if (db.changes() > 0) {
                restored = true;
                note.line(bet.nBet, "Trade restored as closed: the matched part of the late order stands.");
            }
            RecomputeTradeTotals(db, bet.tradeId);
        }
        AppendTradeNote(db, bet.tradeId, note.text());
        TellUser(db, name +
                         " turned up after the bet was given up and was cancelled on the exchange: " + why +
                         (matched > 0 ? "; its matched part (" + Money(matched) + ") stays on the bet" : "") +
                         ".");
        tx.commit();
    }
    if (matched > 0 || restored) Recalculate(db, bet.raceId, bet.strategyId, false);
    return OrderTakeUp::Cancelled;
}

OrphanTakeUp takeOverOrphan(JobContext& job, int64_t named, const ExchangeOrder& listed) {
    db::Connection& db = job.db();
    const int64_t exchangeId = ToId(listed.betId);
    int64_t tradeId = 0, nBet = 0, horseId = 0, raceId = 0, strategyId = 0;
    std::string side, created;
    {
        auto& st = db.cached(
            "SELECT ifnull(ID_Trade, 0), ifnull(nBet, 0), ID_Horse, ID_Race, ifnull(ID_Strategy, 0), "
            "upper(ifnull(BidType, 'B')), ifnull(Data, '') FROM tbl_Bets WHERE ID = ?");
        st.bindAll(named);
        if (!st.step()) {
            st.reset();
            return OrphanTakeUp::Left;
        }
        tradeId = st.getInt64(0);
        nBet = st.getInt64(1);
        horseId = st.getInt64(2);
        raceId = st.getInt64(3);
        strategyId = st.getInt64(4);
        side = st.getText(5);
        created = st.getText(6);
        st.reset();
    }
    // The bets whose orders carry the reference: the named bet and those split from it later (same
    // trade, step, runner and side).
    std::vector<std::string> held;
    {
        auto& st = db.cached(
            "SELECT b.BF_Bet_ID, (SELECT count(*) FROM tbl_SysRetrieve2 j WHERE ifnull(j.completed, 0) = 0 "
            "AND "
            "j.process IN ('placeOrders', 'cancelOrders', 'replaceOrders', 'updateOrders') AND j.parameters "
            "= "
            "CAST(b.ID AS TEXT)) FROM tbl_Bets b WHERE b.ID >= ? AND ifnull(b.ID_Trade, 0) = ? AND "
            "ifnull(b.nBet, 0) = ? AND b.ID_Horse = ? AND upper(ifnull(b.BidType, 'B')) = ? AND "
            "ifnull(b.Deleted, 0) = 0 AND b.BF_Bet_ID IS NOT NULL ORDER BY b.ID");
        st.bindAll(named, tradeId, nBet, horseId, side);
        bool busy = false;
        while (st.step()) {
            held.push_back(std::to_string(st.getInt64(0)));
            busy = busy || st.getInt64(1) > 0;
        }
        st.reset();
        // A move or cancel under way records its own answer, which may name this order.
        if (busy) return OrphanTakeUp::Left;
    }
    auto holder = [&] {
        return db.queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ? ORDER BY ID LIMIT 1", exchangeId);
    };
    // Recorded since the listing by an answer of its own bet (a placement answered just after the
    // orders were listed, or a look-up): no lost move is involved.
    if (auto h = holder()) {
        forgetOrphan(db, listed.betId);
        core::WriteLog("Order " + listed.betId + " on market " + listed.marketId + " (customer reference '" +
                       listed.customerOrderRef +
                       "'), held by no bet when the orders were listed, is held by bet " +
                       std::to_string(*h) + " now: recorded meanwhile by that bet's own answer.");
        return OrphanTakeUp::Recorded;
    }
    // Their orders as the exchange has them now: an order a lost move ended is settled by the
    // order the move put in its place, which the move's record takes over. When that cannot be
    // made, the order waits one sweep, then is held by a bet of its own all the same.
    const auto waited = orphanedFor(db, listed.betId, job.clock().now());
    if (!held.empty()) {
        if (const std::string failure = ReconcileOrders(job, held); !failure.empty()) {
            if (waited < kOrphanPatience) return OrphanTakeUp::Left;
            core::WriteLog("WARNING: Order " + listed.betId + " on market " + listed.marketId +
                           " that no bet holds: its bets' orders could not be reconciled (" + failure +
                           ") for " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                           " s; it is taken over as a bet of its own.");
        }
    }
    if (auto h = holder()) {
        forgetOrphan(db, listed.betId);
        core::WriteLog("WARNING: Order " + listed.betId + " on market " + listed.marketId +
                       " (customer reference '" + listed.customerOrderRef +
                       "') that no bet held was taken over by bet " + std::to_string(*h) +
                       ", the move whose answer was lost recorded (sweep).");
        return OrphanTakeUp::Taken;
    }
    // Still no bet's: asked afresh (the listing may be older than a move recorded since, whose old
    // order is cancelled now), then held by a bet of its own, split from the named bet.
    std::string failure;
    const auto o = AskCurrentOrder(job, listed.betId, failure);
    if (!o) return OrphanTakeUp::Gone;  // or the answer could not be read: the next sweep sees
    if (o->customerOrderRef != listed.customerOrderRef || (o->sizeRemaining <= 0 && o->sizeMatched <= 0)) {
        forgetOrphan(db, listed.betId);
        return OrphanTakeUp::Gone;
    }
    const double matched = o->sizeMatched, stake = o->sizeMatched + o->sizeRemaining;
    const std::string status = o->sizeRemaining <= 0 ? "M" : (matched > 0 ? "P" : "U");
    std::optional<double> size, average;
    if (matched > 0) size = matched, average = o->averagePriceMatched;
    std::optional<std::string> matchedDate;
    if (!o->matchedDate.empty()) matchedDate = ExchangeTimeToLocal(o->matchedDate, job.clock());
    // What the named bet's own order matched, by the exchange's figures: when it and this order make
    // the named bet's stake, this order is a move's rest. Unknown (an ask failed), the named bet's
    // stake is left as it is and its order asked for again.
    std::optional<double> namedMatched;
    bool namedEnded = false;  // nothing of the named bet's own order matched, and it is open no more
    const auto namedOrder = db.queryInt(
        "SELECT BF_Bet_ID FROM tbl_Bets WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND BF_Bet_ID IS NOT NULL",
        named);
    if (namedOrder) {
        std::string unread;
        namedMatched = MatchedOnTheExchange(job, std::to_string(*namedOrder), unread);
        if (namedMatched && *namedMatched < 0.005) {
            const auto current = AskCurrentOrder(job, std::to_string(*namedOrder), unread);
            namedEnded = unread.empty() && (!current || current->status == "EXECUTION_COMPLETE");
        }
    }
    const double moved = o->size > 0 ? o->size : stake;
    const OrderNoBetHeld order{"Order", o->betId, CustomerReference(named, created), "sweep", named, nBet};
    const std::string what = "Order " + o->betId + " on market " + o->marketId + " (customer reference '" +
                             o->customerOrderRef + "', matched " + Money(matched) + ", open " +
                             Money(o->sizeRemaining) + ")";
    // This order holds the named bet's whole stake, and nothing of the bet's own order matched before
    // it ended: a move of the whole bet whose answer was lost. The bet itself takes it over, as the
    // move's answer would have recorded it (a bet below the minimum ends its procedure there), rather
    // than a bet split from it beside a bet left holding nothing (its stake 0.00).
    const double namedStake =
        db.queryDouble("SELECT ifnull(RequiredSize, 0) FROM tbl_Bets WHERE ID = ?", named).value_or(0);
    if (namedEnded && std::abs(moved - namedStake) < 0.005) {
        TradeNote note(job.clock(), "listCurrentOrders");
        note.line(nBet, "bf_bet_id=" + std::to_string(*namedOrder) +
                            " cancelled by a move whose answer was lost; bf_bet_id=" + o->betId +
                            " in its place (sweep)");
        const bool taken = RecordMove(db, named, *namedOrder, "listCurrentOrders", note,
                                      {moved, matched, o->averagePriceMatched, o->betId, o->price});
        AppendTradeNote(db, tradeId, note.text());
        if (!taken) return OrphanTakeUp::Left;  // changed meanwhile: the next sweep sees
        TellOrderTakenOver(db, order, what, named);
        forgetOrphan(db, listed.betId);
        return OrphanTakeUp::Taken;
    }
    int64_t taker = 0;
    {
        db::Transaction tx(db);
        if (holder()) return OrphanTakeUp::Taken;
        TradeNote note(job.clock(), "listCurrentOrders");
        taker = SplitForOrder(
            job, order,
            {.status = status,
             .requiredSize = stake,
             .requiredPrice = o->price > 0 ? std::optional<double>(o->price) : std::nullopt,
             .exchangeId = exchangeId,
             .size = size,
             .price = average,
             .matchedDate = matchedDate},
            note, ": status=" + status + " size=" + Money(stake) + " matched_size=" + Money(matched));
        if (taker == 0) return OrphanTakeUp::Left;
        // The named bet held the whole stake; when what it matched and this order make that stake (a
        // move's rest), it keeps what matched, as a move's split leaves it: the trade counts the
        // stake once.
        if (namedMatched) {
            db.execute(
                "UPDATE tbl_Bets SET RequiredSize = ? WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND "
                "abs(? + ? - ifnull(RequiredSize, 0)) < 0.005",
                *namedMatched, named, *namedMatched, moved);
            if (db.changes() > 0)
                note.line(nBet, "bet " + std::to_string(named) +
                                    " keeps what it matched: size=" + Money(*namedMatched));
        } else {
            db.execute(
                "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND "
                "ifnull(ReCheckRequired, 0) = 0",
                named);
        }
        // Revived as a late order's matched part revives its trade: closed, so that the strategy adds
        // nothing to a trade it had ended.
        db.execute("UPDATE tbl_Trades SET Status = 'F', Deleted = 0 WHERE ID = ? AND ifnull(Deleted, 0) = 1",
                   tradeId);
        if (db.changes() > 0) note.line(nBet, "Trade restored as closed: its bet lives on the exchange.");
        RecomputeTradeTotals(db, tradeId);
        AppendTradeNote(db, tradeId, note.text());
        TellOrderTakenOver(db, order, what, taker);
        tx.commit();
    }
    forgetOrphan(db, listed.betId);
    Recalculate(db, raceId, strategyId, true);
    return OrphanTakeUp::Taken;
}

}  // namespace

OrderTakeUp AdoptOrder(JobContext& job, int64_t betId, const ExchangeOrder& o, std::string_view how) {
    db::Connection& db = job.db();
    const auto peek = readUnplacedBet(job, betId);
    if (!peek) return OrderTakeUp::None;
    // Held by another bet (a take-over found it first): neither adopted nor cancelled from here.
    if (OrderHeld(db, ToId(o.betId))) {
        core::WriteLog("WARNING: bet " + std::to_string(betId) + ": order " + o.betId +
                       " of its reference (" + std::string(how) + ") is held by another bet: left to it.");
        return OrderTakeUp::None;
    }
    // A late order is decided while the engine evaluates no market, so that neither acts on
    // what the other is changing.
    std::optional<LateOrderClaim> claim;
    std::unique_lock<std::mutex> decisions;
    if (peek->wasDeleted) {
        claim.emplace(db.fileName(), o.betId);
        if (!claim->owned()) return OrderTakeUp::Left;  // another job decides it now
        decisions = engine::HoldMarketDecisions(db.fileName());
    }
    TradeNote note(job.clock(), "listCurrentOrders");
    std::optional<UnplacedBet> b;
    std::optional<Adopted> a;
    std::string unwanted;
    bool givenUpMeanwhile = false;
    {
        db::Transaction tx(db);
        b = readUnplacedBet(job, betId);
        if (!b) return OrderTakeUp::None;
        givenUpMeanwhile = b->wasDeleted && !decisions.owns_lock();
        if (b->wasDeleted && !givenUpMeanwhile) unwanted = lateOrderUnwanted(db, *b);
        if (unwanted.empty() && !givenUpMeanwhile) {
            a = adoptRow(job, *b, o, how, note, true);
            if (!a) return OrderTakeUp::None;
            AppendTradeNote(db, b->bet.tradeId, note.text());
            if (b->wasDeleted) {
                // The bets given up after it on the runner stood in its place: their orders, should
                // they turn up too, are cancelled.
                if (a->live)
                    db.execute(
                        "UPDATE tbl_Bets SET PlaceError = ? WHERE ID > ? AND ID_Race = ? AND ID_Horse = ? "
                        "AND ifnull(ID_Strategy, 0) = ? AND ifnull(Deleted, 0) = 1 AND BF_Bet_ID IS NULL "
                        "AND ifnull(PlaceError, 0) <> ?",
                        kLateOrderCancelled, betId, b->bet.raceId, b->bet.horseId, b->bet.strategyId,
                        kLateOrderCancelledByUser);
                TellUser(db,
                         lateOrderName(*b, o) +
                             " turned up after the bet was given up and was adopted: nothing took its place" +
                             (a->restored ? "; the trade lives again" : "") + ".");
            }
            tx.commit();
        }
    }
    if (givenUpMeanwhile) return AdoptOrder(job, betId, o, how);  // now as a late order
    if (decisions.owns_lock()) decisions.unlock();
    if (!unwanted.empty()) return cancelLateOrder(job, *b, o, how, unwanted);
    Recalculate(db, b->bet.raceId, b->bet.strategyId, a->matched || a->restored);
    core::WriteLog("WARNING: bet " + std::to_string(betId) + " adopted the exchange's order " + o.betId +
                   " by its customer reference " + CustomerReference(betId, b->created) + " (" +
                   std::string(how) + "): status " + a->status + ", matched " + Money(o.sizeMatched));
    return OrderTakeUp::Adopted;
}

bool GiveUpPlacement(JobContext& job, int64_t betId, std::string_view why, bool sent) {
    db::Connection& db = job.db();
    auto& st =
        db.cached("SELECT ifnull(ID_Trade, 0), ifnull(nBet, 0), ifnull(Data, '') FROM tbl_Bets WHERE ID = ?");
    st.bindAll(betId);
    if (!st.step()) {
        st.reset();
        return false;
    }
    const int64_t tradeId = st.getInt64(0), nBet = st.getInt64(1);
    const std::string ref = CustomerReference(betId, st.getText(2));
    st.reset();
    {
        db::Transaction tx(db);
        // A cancel the user asked for that waits on this placement (its hold, which this write ends)
        // makes the order unwanted for good: one the exchange places late is cancelled as it turns up.
        db.execute(
            "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', ReCheckRequired = 0, SkipThrottle = 0, "
            "PlaceError = CASE WHEN EXISTS (SELECT 1 FROM tbl_OrderHolds WHERE ID_Bet = ?1 AND UserCancel <> "
            "0) "
            "THEN ?2 ELSE 1 END "
            "WHERE ID = ?1 AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0 AND Status = 'N'",
            betId, kLateOrderCancelledByUser);
        if (db.changes() == 0) return false;
        TradeNote note(job.clock(), "placeOrders");
        note.line(nBet, "Not on the exchange by customer reference " + ref + ": " + std::string(why));
        note.line(nBet, "Deleted due no BF bet_id");
        if (TradeHasNoLiveBet(db, tradeId)) {
            note.line(nBet, "No other bets present. Deleting trade.");
            db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
        }
        AppendTradeNote(db, tradeId, note.text());
        if (sent) {
            const auto now = job.clock().now();
            QueueLateOrderCheck(db, betId, JobTimestamp(now),
                                JobTimestamp(now + std::chrono::seconds(kLateLookUpFirstSeconds)));
        }
        tx.commit();
    }
    core::WriteLog("placeOrders: bet " + std::to_string(betId) +
                   " given up (NO BF BET ID): not on the exchange by " + "its customer reference " + ref +
                   ", " + std::string(why));
    return true;
}

JobOutcome PlacementCheck(JobContext& job, int64_t betId) {
    db::Connection& db = job.db();
    std::string created, marketId;
    std::optional<std::string> sentAt;
    {
        auto& st = db.cached(
            "SELECT ifnull(b.Data, ''), ifnull(rh.BFMarketID_W_J, b.MarketID), b.LastGet FROM tbl_Bets b "
            "LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = b.ID_Horse WHERE b.ID "
            "= ? "
            "AND b.Status = 'N' AND b.BF_Bet_ID IS NULL AND ifnull(b.Deleted, 0) = 0 AND b.ReCheckRequired = "
            "2");
        st.bindAll(betId);
        if (!st.step()) {
            st.reset();
            return JobOutcome::success("SKIP");  // decided meanwhile
        }
        created = st.getText(0);
        marketId = st.getText(1);
        sentAt = st.getOptText(2);
        st.reset();
    }
    const auto now = job.clock().now();
    std::optional<Clock::TimePoint> sent;
    if (sentAt) sent = ParseJobTimestamp(*sentAt);
    // Cannot tell now: ask again at the next point, or in half a minute after the last.
    auto again = [&](std::string resultTxt) {
        const auto next = sent ? NextLookUp(*sent, now) : std::nullopt;
        QueuePlacementCheck(db, betId, sentAt.value_or(""),
                            JobTimestamp(next.value_or(now + std::chrono::seconds(30))));
        return JobOutcome::failure(std::move(resultTxt));
    };

    const std::string ref = CustomerReference(betId, created);
    OrderCall call = CallBetting(job, CurrentOrdersOfReferenceBody(marketId, ref));
    if (!call.ok) return again(fun_HttpGetErr(call.log));
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
        // A lost session: the login's copy of this job asks again.
        if (IsSessionError(rpc)) return JobOutcome::failure(rpc);
        return again(rpc);
    }
    std::vector<ExchangeOrder> found;
    try {
        found = ReadCurrentOrders(call.response);
    } catch (const std::exception&) {
        return again("ERROR unreadable answer");
    }
    for (const ExchangeOrder& o : found) {
        if (o.customerOrderRef != ref) continue;
        if (AdoptOrder(job, betId, o, "look-up") != OrderTakeUp::None) return JobOutcome::success();
    }
    if (sent) {
        if (auto next = NextLookUp(*sent, now)) {
            QueuePlacementCheck(db, betId, *sentAt, JobTimestamp(*next));
            return JobOutcome::success("SKIP");
        }
        // Settled, voided, lapsed or cancelled meanwhile: among the cleared orders.
        const ClearedLookUp cleared = adoptClearedOfReference(job, betId, "look-up");
        if (cleared.kind == ClearedLookUp::Kind::Found) return JobOutcome::success();
        if (cleared.kind == ClearedLookUp::Kind::Failed) {
            if (IsSessionError(cleared.error)) return JobOutcome::failure(cleared.error);
            return again(cleared.error);
        }
    }
    GiveUpPlacement(
        job, betId,
        sent ? "not found twice the duplicate window after it was sent" : "its request was never sent",
        sent.has_value());
    return JobOutcome::failure("NO BF BET ID");
}

JobOutcome LateOrderCheck(JobContext& job, int64_t betId, const std::string& givenUpAt) {
    db::Connection& db = job.db();
    std::string created, marketId;
    {
        // Given up and still without an order: anything else was decided meanwhile.
        auto& st = db.cached(
            "SELECT ifnull(b.Data, ''), ifnull(rh.BFMarketID_W_J, b.MarketID) FROM tbl_Bets b "
            "LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = b.ID_Horse "
            "WHERE b.ID = ? AND b.BF_Bet_ID IS NULL AND ifnull(b.Deleted, 0) = 1");
        st.bindAll(betId);
        if (!st.step()) {
            st.reset();
            return JobOutcome::success("SKIP");
        }
        created = st.getText(0);
        marketId = st.getText(1);
        st.reset();
    }
    // The next point of the schedule; after the last one the sweep carries on alone.
    const auto now = job.clock().now();
    const auto from = ParseJobTimestamp(givenUpAt);
    const auto following = from ? NextLateLookUp(*from, now) : std::nullopt;
    auto next = [&] {
        ForgetLookUpFailed(db, LookUpKind::Late, betId);
        if (following) QueueLateOrderCheck(db, betId, givenUpAt, JobTimestamp(*following));
    };
    // A look-up that could not be made is tried again within seconds, a little later at each
    // failure, never later than the schedule's next point: a late order it would have found
    // stands beside its replacement for those seconds only. The same schedule goes on after it.
    auto again = [&](std::string failure) {
        const int failures = NoteLookUpFailed(db, LookUpKind::Late, betId, now);
        auto at = now + LookUpBackOff(failures, std::chrono::seconds(2), std::chrono::seconds(60));
        if (following && *following < at) at = *following;
        QueueLateOrderCheck(db, betId, givenUpAt, JobTimestamp(at));
        return JobOutcome::failure(std::move(failure));
    };
    const std::string ref = CustomerReference(betId, created);
    OrderCall call = CallBetting(job, CurrentOrdersOfReferenceBody(marketId, ref));
    std::string failure;
    if (!call.ok) failure = fun_HttpGetErr(call.log);
    if (failure.empty()) failure = RpcErrorCode(call.response);
    std::vector<ExchangeOrder> found;
    if (failure.empty()) {
        try {
            found = ReadCurrentOrders(call.response);
        } catch (const std::exception&) {
            failure = kUnreadableAnswer;
        }
    }
    if (!failure.empty()) {
        // A lost session: the login's sweep looks for the order.
        if (IsSessionError(failure)) {
            next();
            return JobOutcome::failure(failure);
        }
        return again(failure);
    }
    for (const ExchangeOrder& o : found) {
        if (o.customerOrderRef != ref) continue;
        switch (AdoptOrder(job, betId, o, "look-up after it was given up")) {
            case OrderTakeUp::None:
                break;
            case OrderTakeUp::Left:
                next();  // its cancel failed, or its state could not be read: again soon
                return JobOutcome::success("SKIP");
            case OrderTakeUp::Adopted:
            case OrderTakeUp::Cancelled:
                ForgetLookUpFailed(db, LookUpKind::Late, betId);
                return JobOutcome::success();
        }
    }
    if (!following && from) {
        // The last look-up: an order placed late and settled (or ended) before any look-up saw it
        // among the current orders is only among the cleared ones, where its money is booked.
        const ClearedLookUp cleared =
            adoptClearedOfReference(job, betId, "last look-up after it was given up");
        if (cleared.kind == ClearedLookUp::Kind::Found) {
            ForgetLookUpFailed(db, LookUpKind::Late, betId);
            return JobOutcome::success();
        }
        if (cleared.kind == ClearedLookUp::Kind::Failed) return again(cleared.error);
    }
    next();
    return JobOutcome::success("SKIP");
}

JobOutcome OrderSweep(JobContext& job) {
    const SweepResult r = sweep(job, false);
    job.appendNote(r.summary());
    return r.error.empty() ? JobOutcome::success() : JobOutcome::failure(r.error);
}

std::string CheckOrdersAtStartup(db::Connection& db, const Clock& clock) {
    JobContext job(db, clock);
    job.settings = ReadJobSettings(db);
    std::string summary = sweep(job, true).summary();
    // After the sweep, which records a lost move that took a bet below the minimum to its price.
    if (const int resumed = resumeBelowMinimum(job); resumed > 0)
        summary +=
            "; " + std::to_string(resumed) + " bets below the minimum stake go on with their procedure";
    return summary;
}

}  // namespace tarvolen::core::processor::orders
