#pragma once
// What the six order jobs share: the exchange call with the frame's bookkeeping,
// the error code of a refused request, the trade note lines, the trade totals, the
// match and delete follow-ups and the recalculation of a market.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/db/job_queue.h"
#include "core/processor/processor.h"

namespace tarvolen::core::processor::orders {

// The answer of one betting call. `ok` is false for a transport failure (the log
// does not begin with "RESULT=OK"); the job's HttpLog, Response and result text
// are then already set for closing.
struct OrderCall {
    bool ok = false;
    std::string response;
    std::string log;
};
OrderCall CallBetting(JobContext& job, const std::string& body);

// The code of a JSON-RPC error answer (session lost, throttled, bad request): the
// answer is a JSON object with an "error" member and no "result". Empty otherwise, also
// for an answer that is no JSON at all (cut, garbage): that is no refusal.
std::string RpcErrorCode(std::string_view response);
bool IsSessionError(std::string_view code);

// The result text of an order job whose answer could not be read (cut, not JSON, or
// without what the decision needs): nothing was decided on it.
inline constexpr const char* kUnreadableAnswer = "ERROR unreadable answer";
// An exchange answer, or the log of a call, as a note line quotes it: at most kNoteAnswerBytes of it,
// cut where no character is split and marked "... (N bytes in all)", so that a huge answer never
// fills a trade's note; as plain text (PlainText: bytes that are not UTF-8 and control bytes, NUL
// included, shown escaped, counted in the bound).
inline constexpr size_t kNoteAnswerBytes = 4 * 1024;
std::string NoteAnswer(std::string_view answer);

// Numbers as the notes and bodies write them, independent of the locale.
std::string Fixed(double value, int decimals);
std::string Money(double value);  // two decimals

// Time stamps: the local clock as hh:mi:ss:mmm, and as a stored date-time; an
// exchange UTC time moved to local time by the whole hours between the clocks.
std::string NoteStamp(const Clock& clock);
std::string LocalDateTime(const Clock& clock);
std::optional<std::string> ExchangeTimeToLocal(std::string_view isoUtc, const Clock& clock);

// The lines one job collects for its trade's note.
class TradeNote {
  public:
    TradeNote(const Clock& clock, std::string process) : clock_(clock), process_(std::move(process)) {}
    void line(int64_t nBet, std::string_view text);  // "hh:mi:ss:mmm nBet Process <process> <text>\r"
    // The same line with the time stamp `stamp` (NoteStamp) taken when the fact was learned.
    void lineAt(const std::string& stamp, int64_t nBet, std::string_view text);
    void raw(std::string_view text) { text_ += text; }
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    void clear() { text_.clear(); }  // once written with the record it belongs to

  private:
    const Clock& clock_;
    std::string process_;
    std::string text_;
};
void AppendTradeNote(db::Connection& db, int64_t tradeId, const std::string& text, bool archived = false);
// A warning for the user: in the log and among the system's messages.
void TellUser(db::Connection& db, const std::string& text);

// A bet split from bet `from` to hold an order of the exchange that no bet holds: the same trade,
// step, runner and settings, with the order's figures. Its id, or 0 when `from` is not there.
struct TakerBet {
    std::string status;
    double requiredSize = 0;
    std::optional<double> requiredPrice;
    int64_t exchangeId = 0;
    std::optional<double> size;   // matched size; absent while nothing matched
    std::optional<double> price;  // average matched price
    std::optional<std::string> matchedDate;
};
int64_t InsertTakerBet(db::Connection& db, const Clock& clock, int64_t from, const TakerBet& taker);
// An order of ours that no bet holds, the bet its reference names, and how it was found: what
// taking it over writes in the trade's note and tells the user.
struct OrderNoBetHeld {
    std::string kind;  // "Order", "Settled order"
    std::string exchangeId, reference, how;
    int64_t named = 0, nBet = 0;
};
// `order` taken over by a bet split from the named bet, which holds another order: the bet is written
// with the exchange's figures `taker` and the note says so (`detail` ends its line). Its id, or 0 when
// the named bet is not there. Within the caller's transaction.
int64_t SplitForOrder(JobContext& job, const OrderNoBetHeld& order, const TakerBet& taker, TradeNote& note,
                      const std::string& detail = "");
// Tells the user that `what` (the order, with the figures that matter to the user), which no bet held,
// is held by bet `taker` now: the named bet itself, or one split from it.
void TellOrderTakenOver(db::Connection& db, const OrderNoBetHeld& order, const std::string& what,
                        int64_t taker);

// An exchange bet id (digits) as the books store it; 0 for a text without digits.
int64_t ToId(std::string_view digits);

// The bet's exchange references: one key for the request and for the order, made
// of the bet's id and its creation stamp so that a new database's bet 1 never
// meets an older bet 1 on the exchange.
std::string CustomerReference(int64_t betId, std::string_view created);

// The persistence an order asked with `asked` (upper case) goes out with on its market: PERSIST
// only where the market turns in play and is not in play yet, MARKET_ON_CLOSE only on a BSP market
// not yet in play, LAPSE in their place elsewhere (the exchange refuses the others there:
// INVALID_PERSISTENCE_TYPE); any other text as it is.
std::string PersistenceOnMarket(const std::string& asked, bool inPlay, bool turnsInPlay, bool bsp);
// The bet, and its trade's side (bid type "B" or "L") while all the side's bets agree, show
// persistence `sent`, that of its order.
void ShowPersistenceSent(db::Connection& db, int64_t betId, int64_t tradeId, const std::string& bidType,
                         const std::string& sent);

// Back and lay sizes and average prices of a trade, from all its live bets.
void RecomputeTradeTotals(db::Connection& db, int64_t tradeId);
// sp_CalcReturns and sp_TradeProfit_Loop for the market and strategy; with
// `throttle`, a tbl_SysThrottle row so that the engine evaluates the market.
void Recalculate(db::Connection& db, int64_t raceId, int64_t strategyId, bool throttle);
// True when the trade has no bet with Deleted 0 left.
bool TradeHasNoLiveBet(db::Connection& db, int64_t tradeId);

// The step options of a bet (each "y" or not) and its trade's hedge request.
struct StepOptions {
    bool placeCloseTrade = false, placeRemoveCheck = false, clearInputOnMatch = false;
    bool deleteCloseTrade = false, deleteRemoveCheck = false, clearInputOnDelete = false;
    int64_t hedgeRequest = 0;
};
StepOptions ReadStepOptions(db::Connection& db, int64_t strategyId, int64_t nBet, int64_t tradeId);

// The bet's runner-and-strategy row follow-ups of a full match. `clearInputText`
// is the note text of the input clearing; with `closeTrade` the trade may be
// closed ("Closing trade"). Returns true when the trade was closed.
struct BetKey {
    int64_t betId = 0, raceId = 0, horseId = 0, tradeId = 0, nBet = 0, strategyId = 0;
};
bool MatchFollowUps(db::Connection& db, const BetKey& bet, const StepOptions& opt, TradeNote& note,
                    std::string_view clearInputText, bool closeTrade);
// The first two of them alone: the runner's check removed and its input cleared,
// as the step's options ask. The manual price and persistence stay, and so
// does the trade's status (a cancel that leaves a matched remainder).
void CheckAndInputFollowUps(db::Connection& db, const BetKey& bet, const StepOptions& opt, TradeNote& note,
                            std::string_view clearInputText);

// An order job as the order jobs queue one another: one attempt, priority 1, the
// texts written as given ("" included) and no DateStart (it starts at once, whatever
// the database's clock says); the caller may set a DateStart.
db::NewJob OrderJob(std::string process, std::string p1, std::string p2 = "", std::string p3 = "");

// ---- Placements whose outcome is open ----------------------------------------------
//
// A placement is sent once: placeOrders claims the bet (ReCheckRequired 2, LastGet
// cleared), stamps LastGet with the moment it sends, and records the answer. Only a
// readable answer decides: SUCCESS with a bet id places the bet, FAILURE with an error
// code refuses it. Any other outcome (no answer, an unreadable one, TIMEOUT, a
// duplicate, an error other than a lost session) leaves the bet claimed and
// undecided; it is then looked up by its customer reference until the exchange shows
// it (it is adopted) or until the exchange cannot place it any more, twice its
// duplicate window after the send (it is given up: "NO BF BET ID"). Before it is given
// up, the cleared orders are asked too: an order settled, voided, lapsed or cancelled
// meanwhile is no longer among the current ones. The sweep of all
// the account's current orders, after every login and every half minute, takes over what
// any of this (or a lost move) missed and reports orders that are not ours.

// When an undecided placement is looked up, in seconds after it was sent; not found
// at the last one, it is given up.
inline constexpr int kLookUpSeconds[] = {2, 5, 15, 30, 60, 120};
inline constexpr int64_t kGiveUpAfterMs = 120000;  // twice the exchange's duplicate window
// The next look-up of a placement sent at `sent`: the first point of the schedule after
// `now`; nullopt once the last one has passed.
std::optional<Clock::TimePoint> NextLookUp(Clock::TimePoint sent, Clock::TimePoint now);

// The look-up of an undecided placement: a listCurrentOrders job with the bet's id in
// parameters3 and the time the placement was sent in parameters2.
void QueuePlacementCheck(db::Connection& db, int64_t betId, const std::string& sentAt,
                         const std::string& dateStart = {});

// A bet given up may still be placed by the exchange a little later (a placement held up
// there): its late order would stand beside whatever the strategy placed since. It is
// looked up by its customer reference 5 s after it was given up and then every 15 s for as
// long as the exchange could still place it (ten minutes), so that such an order is found
// (and adopted or cancelled) within seconds; the last look-up also asks the cleared orders
// (an order settled before any look-up saw it), and the sweep covers what comes later still.
inline constexpr int kLateLookUpFirstSeconds = 5;
inline constexpr int kLateLookUpEverySeconds = 15;
inline constexpr int kLateLookUpForSeconds = 600;
// The next late look-up of a bet given up at `givenUp`: the first point of the schedule after
// `now`; nullopt once the schedule has ended.
std::optional<Clock::TimePoint> NextLateLookUp(Clock::TimePoint givenUp, Clock::TimePoint now);
// The look-up of a given-up bet: a listCurrentOrders job with the bet's id in parameters3
// and kLateLookUp followed by the time it was given up in parameters2.
inline constexpr const char* kLateLookUp = "given up ";
void QueueLateOrderCheck(db::Connection& db, int64_t betId, const std::string& givenUpAt,
                         const std::string& dateStart);
// PlaceError of a bet given up whose late order is not wanted: another bet stands in its
// place. Set when the order turns up and is cancelled (the bet then records the order, with
// what had matched), and beforehand on the bets given up after an earlier given-up bet of the
// runner came back (their orders, should they turn up, are cancelled). A bet refused or given
// up carries 1.
inline constexpr int kLateOrderCancelled = 2;
// PlaceError of a bet given up while a cancel the user asked for waited on its placement: its
// order, should the exchange place it late after all, is cancelled as it turns up, never adopted.
inline constexpr int kLateOrderCancelledByUser = 3;
// The sweep: a listCurrentOrders job with "sweep" in parameters3; not queued while
// another one is waiting, nor (with `every` above 0) sooner than `every` after the last one
// queued. The clock asks at every tick, so that an order no bet holds is taken over within
// a minute however few ticks a loaded machine runs.
inline constexpr std::chrono::seconds kSweepEvery{30};
void QueueOrderSweep(db::Connection& db, const Clock& clock,
                     std::chrono::seconds every = std::chrono::seconds(0));
bool IsOrderSweep(const JobContext& job);

// One order of the exchange's current orders.
struct ExchangeOrder {
    std::string betId, marketId, customerOrderRef, status, matchedDate;
    std::string selectionId, side;  // "" when the answer has none; side "BACK" or "LAY"
    double sizeMatched = 0, sizeRemaining = 0, averagePriceMatched = 0;
    double sizeLapsed = 0;
    double sizeCancelled = -1;  // -1 when the answer has none
    double price = 0;           // the order's limit price (0 when the answer has none)
    double size = 0;            // the order's size as placed (0 when the answer has none)
};
// The orders of a listCurrentOrders answer and whether more are available; throws
// std::runtime_error when the answer cannot be read or an order lacks what a decision on it
// reads (its status, sizeMatched and sizeRemaining, averagePriceMatched when matched).
std::vector<ExchangeOrder> ReadCurrentOrders(const std::string& response, bool* moreAvailable = nullptr);

// The bet a customer reference of ours names (the reference must match the bet's
// creation stamp); nullopt when the reference is not one of ours.
std::optional<int64_t> BetOfCustomerReference(db::Connection& db, std::string_view ref);

// What became of an order of ours found for a bet that holds no exchange id.
enum class OrderTakeUp {
    None,       // the bet took an exchange id meanwhile (or is gone): nothing done
    Adopted,    // the bet holds the order now
    Cancelled,  // a late order: cancelled on the exchange, its matched part kept on the bet
    Left,       // a late order that could not be cancelled now: the next sweep tries again
};
// A bet that holds no exchange id takes the order the exchange holds for it: id,
// status and sizes, a note line and a WARNING in the log.
//
// A late order (its bet was given up before the order turned up) would stand beside
// whatever the strategy did since: it is adopted, its bet and trade live again, only
// while nothing took its place (no later bet of the strategy on the runner) and its
// trade is still open or was deleted with it; otherwise it is cancelled on the exchange
// at once, and a part matched meanwhile stays on the bet (its trade closed if it had
// been deleted) so that the money figures count it. Either way the log and the monitor's
// messages say so. The decision is taken while the engine evaluates no market of the
// database.
OrderTakeUp AdoptOrder(JobContext& job, int64_t betId, const ExchangeOrder& order, std::string_view how);

// The exchange does not hold the bet: it ends as a placement without bet id (bet
// cancelled, its trade deleted when no live bet remains). False when it was decided
// meanwhile. `sent`: its request went out, so its order may still turn up: the late
// look-ups are queued.
bool GiveUpPlacement(JobContext& job, int64_t betId, std::string_view why, bool sent);

// ---- Cleared orders -----------------------------------------------------------------

// A closed market's booking: before the clock books a market whose bets all carry their results, the
// market's settled orders are asked (a listClearedOrders job with kBookingCheck in parameters3 and the
// market's tbl_Races.ID in parameters2). An order of ours that no bet holds (a lost move's rest, a
// late order, an order placed beside the bet's own) is taken over as the bet its reference names,
// with the exchange's figures: the bet adopts it when it holds no order, else a bet split from it
// holds it. What was checked is kept for the run.
//
// The check never holds the booking for ever. A check that fails is asked again after a back-off
// (kBookingCheckBackOff, doubling); after kBookingCheckTries failed checks, or at once while there is
// no exchange session (logged out), the market is booked without it: with a warning after failed
// checks. Either way the check is owed and made as soon as the exchange answers.
//
// The settled list of the exchange may lag its settle: the settled orders of a market booked in the
// last kLaterChecksFor are asked again kLaterChecksAfter its booking, and once at a start (markets
// booked before the start). An order of ours found then that no bet holds is taken over as above: the
// trade of the bet its reference names comes back from the archive, takes the order over, and the
// market is booked again with it (its strategies' results corrected); the user is told. A bet booked
// without its result (EndUndecidedBets) whose order the list shows settled is recorded so, the same
// way; lapsed, voided or cancelled, it ends so (its 0.00 stands).
//
// A market that holds a bet booked without its result is looked at on a schedule of its own, kept in
// the market's row (ResultLooks, ResultLookedAt) so that it outlives the run: once at every start,
// however long the program was stopped, and otherwise kResultLookFirst after the bet was booked so,
// then ever less often (the wait after each look doubles, to at most kResultLookMost), until the list
// shows the bet's order or the market was booked longer ago than the exchange keeps settled orders
// (kSettledOrdersKept). A look whose tries all fail counts as a look: the next follows at that pace.
inline constexpr const char* kBookingCheck = "booking";
inline constexpr int kBookingCheckTries = 5;
inline constexpr std::chrono::seconds kBookingCheckBackOff{10};  // 10, 20, 40, 80 s
inline constexpr std::chrono::seconds kLaterChecksAfter[] = {std::chrono::minutes(5),
                                                             std::chrono::minutes(30), std::chrono::hours(2)};
inline constexpr std::chrono::hours kLaterChecksFor{3};
inline constexpr std::chrono::minutes kResultLookFirst{5};  // 5, 10, 20, 40 minutes, ...
inline constexpr std::chrono::hours kResultLookMost{24};
// listClearedOrders covers roughly the last 90 days: an order settled longer ago is listed no more.
inline constexpr std::chrono::hours kSettledOrdersKept{90 * 24};
// Whether the market is ready to book (engine::ReadyToBook) and must wait for its settled orders: their
// check is still to be made, or waits out its back-off. False once the market may be booked: checked,
// or booked without the check (after the failed checks, or with no session). A bet whose cleared
// look-up stayed undecided for kUndecidedBound is first let go (EndUndecidedBets).
bool BookingCheckDue(db::Connection& db, int64_t raceId, const Clock& clock);
// Queues the check unless one waits or runs, or the last one failed less than its back-off ago.
void QueueBookingCheck(db::Connection& db, int64_t raceId, const Clock& clock);
// Queues the later checks due of the markets booked (see above); nothing while there is no session.
void QueueLaterBookingChecks(db::Connection& db, const Clock& clock);
JobOutcome BookingCheck(JobContext& job, int64_t raceId);

// The cleared statuses in the order a bet is asked for: SETTLED, then LAPSED, VOIDED
// and CANCELLED; NextClearedStatus gives the one after `asked` ("" after the last).
inline constexpr const char* kClearedStatuses[] = {"SETTLED", "LAPSED", "VOIDED", "CANCELLED"};
const char* NextClearedStatus(std::string_view asked);

// The bets whose settled result the clock asks for next (listClearedOrders): live placed
// bets of closed markets without a result, oldest ask first, at most `limit` and one per
// market (its job asks for the market's other waiting bets in the same calls). A bet is
// asked again 5 s after its last ask at the soonest. Once the exchange has failed to report
// it (NotReported), the longer its market has been closed the less often: a tenth of that
// time (of the time since the bet was written when the market was never seen open), at most
// an hour. A bet the exchange never reports is thus asked about ever more rarely instead of
// every few seconds for ever, while one of a market that closed while the program was away
// is asked for at once. A bet whose last look-up failed, or found a record that left it without its
// result (LookUpKind::Cleared), waits its back-off (seconds at first) instead of that pace, and
// comes after the bets that did not
// fail, so that it takes neither its market's
// turn nor a place under the per-minute cap from them. No bet of a market is due while a
// look-up of the market's bets waits or runs (one that the exchange holds up included).
std::vector<int64_t> ClearedChecksDue(db::Connection& db, const Clock& clock, int limit);

// One order of a listClearedOrders answer.
struct ClearedOrder {
    std::string betId, customerOrderRef, lastMatchedDate;
    std::string marketId, selectionId, side;  // "" when the answer has none
    std::string json;  // the order as the answer gave it, for the notes of a bet asked with others
    double sizeSettled = 0, priceMatched = 0, profit = 0, sizeCancelled = 0;
    double priceRequested = 0;
    bool sizeCancelledGiven = true;  // false: the order ended whole by what else the exchange showed
    // The order carries the figures its status is recorded with (sizeSettled and profit, and
    // priceMatched when something was settled, when settled; sizeCancelled when lapsed or
    // cancelled). The exchange documents every field as optional: an order without them decides
    // nothing, for its own bet only.
    bool complete = true;
};
// Every order of a listClearedOrders answer for `status`, each with `complete` set; throws
// std::runtime_error only when the answer itself cannot be read (cut, no JSON, no list, an
// order without a bet id).
std::vector<ClearedOrder> ReadClearedOrderList(const std::string& response, std::string_view status);

// A bet the exchange reports under a cleared status, with the trade its note lines go to.
struct ClearedBet {
    int64_t betId = 0, nBet = 0, tradeId = 0;
    std::string exchangeId;
    bool archived = false;  // the rows are in the archive: only the note lines count
};
// Records bet `bet` confirmed under `asked` ("SETTLED", "LAPSED", "VOIDED" or
// "CANCELLED") with the answer `response` and its figures `o`: the answer's line, the
// confirmed status, the bet's result and its trade's status. Only a bet that still holds the
// order (its exchange id is `bet.exchangeId`) and has no result yet takes it, in one
// transaction: false, with a note line and nothing else written, when it does not (moved to
// another order, or recorded meanwhile). An archived bet takes only the note lines.
bool RecordClearedOrder(JobContext& job, const ClearedBet& bet, std::string_view asked,
                        const std::string& response, const ClearedOrder& o, TradeNote& note);
// The cleared order `c`, reported under `asked`, taken by bet `betId`, which holds no exchange id:
// first the order as it stood when it was complete (the current orders' view: its id and matched
// part, nothing open), then its cleared status as listClearedOrders records it. `response`: the
// answer it came in, for the note. False when the bet was decided meanwhile.
bool AdoptClearedOrder(JobContext& job, int64_t betId, std::string_view asked, const std::string& response,
                       const ClearedOrder& c, std::string_view how);
// The returns after a cleared status: the event's parent market first (when it is
// another market), then the bet's market, for the trade's strategy.
void RecalculateCleared(db::Connection& db, int64_t raceId, int64_t strategyId);

// ---- Bets the current orders no longer report ---------------------------------------
//
// A bet the books hold live whose exchange id the current orders no longer report has
// ended on the exchange (cancelled, lapsed, voided or settled): it is looked up by its
// exchange id among the cleared orders and recorded as listClearedOrders records it. One
// that neither list reports keeps its state and is asked for again, ever less often; so
// is a bet of a closed market that the cleared orders did not report (ClearedChecksDue).
// The memory of those misses lasts for the run: after a start every bet is asked at once.

// The cleared order of exchange bet `exchangeBetId`, asked in each cleared status.
struct ClearedFind {
    enum class Kind { Found, NotFound, Failed } kind = Kind::NotFound;
    std::string status;    // Found: the status it was reported under
    std::string response;  // Found: the answer
    ClearedOrder order;    // Found
    std::string error;     // Failed: the result text (transport, exchange code, unreadable)
    // Failed because the bet's own order lacks the figures its status is recorded with: `status`,
    // `response` and `order` (not `complete`) say what the exchange did report of it.
    bool lacksFigures() const { return kind == Kind::Failed && !status.empty(); }
};
ClearedFind FindClearedBet(JobContext& job, const std::string& exchangeBetId);

// A lapsed or cancelled order of bet `bet` whose cleared record (`record`, under `status`) lacks its
// sizeCancelled: nothing of it matched when nothing in any record of it shows a match (its record's
// priceMatched and lastMatchedDate, the books, the current orders: a matched order stays among them
// until it is settled) and its settled record, asked again now, is empty. Then it ended whole: the
// size to record as cancelled, with a line in its trade's note; otherwise nullopt (undecided).
// `askCurrentOrders`: ask the exchange for the order now (false when the caller's own answer just
// showed no match).
std::optional<double> EndedWholeWithoutItsSize(JobContext& job, const ClearedBet& bet,
                                               std::string_view status, const ClearedOrder& record,
                                               bool askCurrentOrders);

// Whether a bet (live, deleted or archived) holds exchange order `exchangeId`.
bool OrderHeld(db::Connection& db, int64_t exchangeId);

// A move (replaceOrders) cancels the bet's order and places its rest as a new order with the
// same customer reference: the reference the old order carries, which for a split's later bet
// is the reference of the bet it was split from. When the move's answer was lost, the books
// still hold the old, cancelled order.
//
// FindMovedOrder: the new order: a current order with `reference` (when empty, the reference of
// the bet or of a bet it was split from: same trade, step, runner, side and whole stake, holding an
// order of its own) on the bet's market, runner and side, with another exchange id than
// `oldExchangeId`, open or matched, that no bet holds; not current, an order of the reference among
// the cleared ones placed after the old one (unless what reached the exchange was a cancel). It is
// taken only when the figures add up: what the old order matched (as `oldReported` has it, else as
// the exchange reports it now) and the new order's size make the bet's stake.
//
// A move that reached the exchange, or may have (its answer lost, in this run or an earlier one),
// whose rest neither list shows is waited for: on the real exchange a settled order can be
// missing from the cleared list for a while after its market settles. The bet stays as it is and is
// asked again, for kMoveRestWait from the first look-up that missed the rest (in this run: after a
// start the wait begins again); only a look-up made after that, every answer asked afresh, finds
// that the move placed nothing. A cancel (no new order), or a move whose placement the exchange
// refused, has no rest to wait for; nor has one whose rest a bet holds already (a later order of
// the reference that adds up to the stake with what the old order matched). Another later order of
// the reference that a bet holds (one placed beside the bet's own) ends no wait.
inline constexpr std::chrono::minutes kMoveRestWait{5};
struct MovedOrder {
    ExchangeOrder order;  // as the current orders show it, or made of its cleared records
    double size = 0;      // the new order's size: what the move cancelled of the old one
    bool ended = false;   // among the cleared orders only: `status`, `response` and `record` hold it
    std::string status, response;
    ClearedOrder record;
};
struct MoveRest {
    enum class Kind {
        Found,    // `moved` (for TakeOverMovedRest: taken over)
        None,     // the move placed nothing: the old order's own record stands
        Waiting,  // not found yet: the bet stays as it is and is asked again
        Failed,   // a look-up could not be made: `failure`
    } kind = Kind::None;
    MovedOrder moved;
    std::string failure;
};
MoveRest FindMovedOrder(JobContext& job, int64_t betId, const std::string& oldExchangeId,
                        const std::string& reference, const ExchangeOrder* oldReported);
// Whether the rest of a lost move of exchange order `exchangeId` is waited for (a look-up missed it
// and the wait has not run its course): a search for it asks the current and the cleared orders of
// its reference, so the bet is asked on its turns ahead of the open bets only (their back-off),
// never at every ordinary turn.
bool MoveRestAwaited(const db::Connection& db, int64_t exchangeId);
// What exchange order `exchangeId` matched, by the exchange's figures: as the current orders list it
// (a matched order stays among them until it is settled), else as its settled record says, 0 when
// neither shows it. nullopt, with `failure`, when an ask failed.
std::optional<double> MatchedOnTheExchange(JobContext& job, const std::string& exchangeId,
                                           std::string& failure);
// A live bet's order found cancelled among the cleared orders (a closed market's booking): the rest
// a lost move put in a new order is taken over (and that order's cleared record recorded when it has
// ended too), as FindMovedOrder finds it.
MoveRest TakeOverMovedRest(JobContext& job, const ClearedBet& bet, const ClearedOrder& cancelled);
// A cancel (`move` false) or a move of exchange order `exchangeId` reached the exchange and its
// answer was lost: the look-ups of the order ask its cancelled record first, and a cancel puts no
// new order anywhere to look for. A move the exchange refused counts as a cancel: whatever of the
// order it cancelled, it placed nothing.
void NoteChangeSent(const db::Connection& db, int64_t exchangeId, bool move);
// Whether a move of exchange order `exchangeId` whose answer was lost was noted, in this run or
// (its job's row) an earlier one. A lost move's job row names the order in parameters3 (HoldForRead,
// order_hold.h), so that the wait for its rest goes on after a start; the start-up's clean-up of an
// earlier run's failed jobs keeps such a row while a live bet still holds the order
// (kMoveAnswerLostJobs: a condition on tbl_SysRetrieve2 that is never NULL).
bool MoveAnswerLost(db::Connection& db, const std::string& exchangeId);
// A read sent after the answer of a lost move of exchange order `exchangeId` was due lists the order
// open: the move placed nothing (the exchange moves an order by cancelling it first), and a cancel
// of it seen later is a cancel's, with no rest of the move to wait for. Noted for the run and in the
// move's job row.
void NoteMoveReadUnmoved(db::Connection& db, const std::string& exchangeId);
inline constexpr const char* kMoveAnswerLostJobs =
    "(ifnull(process, '') = 'replaceOrders' AND ifnull(parameters3, '') <> '' AND ifnull(result, 0) = 0 AND "
    "EXISTS (SELECT 1 FROM tbl_Bets WHERE BF_Bet_ID = CAST(tbl_SysRetrieve2.parameters3 AS INTEGER) AND "
    "ifnull(Deleted, 0) = 0))";
// An answer said that an order is gone (a change of it refused BET_TAKEN_OR_LAPSED) or may have
// changed (the answer to a cancel or a move of it lost, or a move refused): what an ask of the current
// orders sent before that answer reports of the order as open no longer tells its state, only the read
// of an ask sent after it. Each ask of the current orders of bets takes a number before it is sent
// (NextOrderAskNumber); NoteOrderReadNeeded marks the order with the last number taken, and
// AskedBeforeReadNeeded tells whether ask `ask` was numbered before such a mark. Kept for the run:
// after a start every ask is sent after the answers of the run before. ForgetReadNeeded drops a
// mark that ask `ask`, sent after it, has read.
uint64_t NextOrderAskNumber();
void NoteOrderReadNeeded(const db::Connection& db, int64_t exchangeId);
bool AskedBeforeReadNeeded(const db::Connection& db, const std::string& exchangeId, uint64_t ask);
void ForgetReadNeeded(const db::Connection& db, const std::string& exchangeId, uint64_t ask);

// The books after a move the exchange carried out: the bet takes the new order's id at the new
// price, or, when part of it matched before the move, is split into the matched part and the moved
// rest. Read and written in one transaction: the bet must still hold `oldExchangeId` live, and the
// new order must be held by no bet (a lost move's take-over, or the sweep, may have recorded it
// first). Returns false, writing nothing but the recheck flag, when either is no longer so.
struct MoveRecord {
    double cancelled = 0, matched = 0, average = 0;
    std::string newId;
    double price = 0;
    double keptAverage = 0;  // the old order's average matched price, when known (> 0)
};
bool RecordMove(db::Connection& db, int64_t betId, int64_t oldExchangeId, std::string_view process,
                TradeNote& note, const MoveRecord& move);

// The bets holding exchange orders `exchangeIds` judged on the exchange's current orders (what
// listCurrentOrders does for the bet ids of its job): a live order's state is recorded; an order
// that has ended (complete, or no longer reported) is settled by what the exchange holds: the
// order a lost move put in its place, else its cleared record. Returns the failure text of a
// look-up that could not be made ("" otherwise); when the current orders' answer itself failed,
// every asked bet is flagged for a recheck.
std::string ReconcileOrders(JobContext& job, const std::vector<std::string>& exchangeIds);

// Bet `betId` (tbl_Bets.ID) was asked for and neither list reported it; true at its first miss.
bool NoteNotReported(const db::Connection& db, int64_t betId, Clock::TimePoint now);
void ForgetNotReported(const db::Connection& db, int64_t betId);
// Whether the exchange already failed to report the bet in this run.
bool NotReported(const db::Connection& db, int64_t betId);
// Whether a bet may be asked for in the current orders now: always, unless it was missed; then
// 15 s after the last miss, and as long after it as the misses have lasted (at most 5 minutes).
bool OpenBetLookUpDue(const db::Connection& db, int64_t betId, Clock::TimePoint now);

// A bet of a closed market whose cleared look-ups leave it without its result (they fail, the
// exchange reports it nowhere, or its record does not decide it) is asked at the paces above for its
// first kClearedFastTries such look-ups, then ever less often: a minute after the last, doubling to
// at most 5 minutes (UndecidedRetryAt). It holds its market's booking for kUndecidedBound from the
// first such look-up at most: twice the
// wait for a lost move's rest, so that wait always runs its course. Past it, EndUndecidedBets books
// the bet as the books hold it (its profit 0.00, its status as it is), notes why in its trade and
// warns the user once, and marks it (BookedWithoutResult): a later check of the market's settled
// orders that finds its order records it with the exchange's figures and books the market again.
// The market's looks for it (see kResultLookFirst) start from then.
inline constexpr std::chrono::minutes kUndecidedBound{10};
inline constexpr int kClearedFastTries = 10;
void NoteUndecided(const db::Connection& db, int64_t betId, Clock::TimePoint now);
void ForgetUndecided(const db::Connection& db, int64_t betId);
// When the bet may be asked for again (`now` while it is within its first look-ups).
Clock::TimePoint UndecidedRetryAt(const db::Connection& db, int64_t betId, Clock::TimePoint now);
// Lets go the bets of market `raceId` undecided for kUndecidedBound or longer; returns how many.
int EndUndecidedBets(db::Connection& db, int64_t raceId, const Clock& clock);

// Look-ups of one bet that failed one after the other (no answer, a refusal, an unreadable
// answer, or the bet's own order without the figures its decision reads), kept for the run:
// the bet is asked for again ever later instead of at the full pace, and at once again after a
// start. Each kind keeps its own count:
//   Cleared: the cleared orders of a closed market's bet (ClearedChecksDue), again 2 s after
//            the first failure, doubling to at most 30 s, whatever slower pace the bet had before
//            (NotReported), so that a figure that comes at last is recorded within half a minute
//            (a found record that leaves the bet without its result counts as a failure too);
//   Flagged: a bet flagged for a recheck goes ahead of the other open bets at once, then 2 s,
//            4 s, ... at most 30 s after its last turn ahead of them (openBets counts the turns);
//   Late:    the look-up of a given-up bet, again 2 s after the first failure, doubling to at
//            most a minute, and never later than its next point of the schedule.
enum class LookUpKind { Cleared, Flagged, Late };
// Notes one more failure (or turn) at `now`; returns how many there are now.
int NoteLookUpFailed(const db::Connection& db, LookUpKind kind, int64_t betId, Clock::TimePoint now);
void ForgetLookUpFailed(const db::Connection& db, LookUpKind kind, int64_t betId);
// How many failures are noted (0: none).
int LookUpFailures(const db::Connection& db, LookUpKind kind, int64_t betId);
// When the bet may be asked for again: the last failure plus its wait (`now` or earlier when
// none is noted).
Clock::TimePoint LookUpRetryAt(const db::Connection& db, LookUpKind kind, int64_t betId,
                               Clock::TimePoint now);
// Forgets the noted entries of `kind` whose bet is not in `keep` (sorted).
void KeepLookUpFailures(const db::Connection& db, LookUpKind kind, const std::vector<int64_t>& keep);
// The wait after `failures` failures: none for 0, then `first`, doubling, to at most `most`.
Clock::TimePoint::duration LookUpBackOff(int failures, std::chrono::seconds first, std::chrono::seconds most);

// A look-up of exchange bet `exchangeBetId` alone in the current orders (listCurrentOrders with
// its id), queued at once and tried again 3 s after each failure, three attempts in all. It is queued
// when an answer about the order was lost or refused, so the order is marked as needing a read from
// now on (NoteOrderReadNeeded): none is queued while a look-up asking for the bet waits to be sent,
// but one already sent may have asked before that answer and cannot tell (the clock's asks of the
// open bets then follow, flagged bets first).
void QueueBetLookUp(db::Connection& db, int64_t exchangeBetId);
// The look-up of exchange order `exchangeBetId` after a move of it lost its answer (listCurrentOrders
// with its id and kMoveLookUp in parameters2), queued at once whatever other look-up names the order:
// one that waits or runs may have asked before the exchange moved it. It is tried again every 3 s
// (kMoveLookUpAttempts in all) while a live bet still holds the old order flagged for a recheck: the
// order the move put in its place not listed yet, or an ask that failed. Only then does the bet wait
// for the clock's asks of the flagged bets. None is queued while one for the order is open.
inline constexpr const char* kMoveLookUp = "lost move";
inline constexpr int kMoveLookUpAttempts = 6;
void QueueMoveLookUp(db::Connection& db, int64_t exchangeBetId);
// The result text of a lost move's look-up that left the bet holding the old order, flagged.
inline constexpr const char* kMoveNotRecorded = "MOVED ORDER NOT RECORDED YET";
// The exchange bet ids named by the listCurrentOrders jobs not yet done, whatever their age:
// waiting, or running however long the exchange holds their answers (with `unsentOnly`, only those
// not started yet and due now). `jobs`, when given, receives how many of them are the clock's asks of
// the open bets (priority 0): the look-ups of single orders (a held order's read among them) do not
// count against the clock's bound, so that a slow exchange holding them up never stops its asks.
std::vector<int64_t> BetLookUpsWaiting(db::Connection& db, int* jobs = nullptr, bool unsentOnly = false);

// The look-up of one undecided placement, of one given-up bet, and the sweep, as jobs.
JobOutcome PlacementCheck(JobContext& job, int64_t betId);
JobOutcome LateOrderCheck(JobContext& job, int64_t betId, const std::string& givenUpAt);
JobOutcome OrderSweep(JobContext& job);

// At start-up, after the login and before the service starts: every undecided
// placement is looked up (one sweep of the account's orders) and decided, or its
// look-ups are queued when the exchange may still place it; then every bet below the
// minimum stake whose procedure was left half done goes on with it (resumeBelowMinimum).
// Returns a summary for the log; an exchange that cannot be reached leaves the bets to the
// later look-ups.
std::string CheckOrdersAtStartup(db::Connection& db, const Clock& clock);

// A new bet whose placement never left ends as not placed (deleted and cancelled, with a
// note; its trade too when no live bet is left), so that none stays new with nothing
// behind it. placeOrders does so when it cannot send (no exchange session: not logged in
// yet, or logged out at the shut-down) or may not (decided on old prices). After a login,
// EndUnsentPlacements does so for the bets whose placement the exchange refused for want
// of a session and that the login does not send again (decided on old prices by now).
// A claimed bet (ReCheckRequired 2) is never ended here: its request may have reached the
// exchange, and its look-ups decide it. Returns the number of bets ended.
int EndUnsentPlacements(db::Connection& db, const Clock& clock);

// A test seam: called at the points of a placement where a crash leaves its outcome
// open (the request about to be sent, the answer received and not yet stored).
enum class PlacementPoint { BeforeRequest, AnswerReceived };
void SetPlacementProbe(std::function<void(PlacementPoint, int64_t betId)> probe);
// A test seam: called as the sweep of the account's orders turns to a listed order that no bet held
// when it was looked at, before the sweep takes it up (an answer of its bet may land just then).
void SetSweepProbe(std::function<void(const std::string& exchangeId)> probe);

// Registers placeOrders, cancelOrders, replaceOrders, updateOrders,
// listCurrentOrders and listClearedOrders with the job processor.
void RegisterOrderJobHandlers();

// The handlers one by one.
JobOutcome placeOrders(JobContext& job);
JobOutcome cancelOrders(JobContext& job);
JobOutcome replaceOrders(JobContext& job);
JobOutcome updateOrders(JobContext& job);
JobOutcome listCurrentOrders(JobContext& job);
JobOutcome listClearedOrders(JobContext& job);

// The pivot price of the below-minimum procedure for a lay stake.
double fun_GetPivotPrice(double stake);

}  // namespace tarvolen::core::processor::orders
