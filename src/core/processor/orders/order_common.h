#pragma once
// What the six order jobs share: the exchange call with the frame's bookkeeping,
// the text search the order answers are read with, the trade note lines, the
// trade totals, the match and delete follow-ups and the recalculation of a market.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The error code of a JSON-RPC error answer (session lost, throttled, bad
// request): the answer has an "error" member and no "result". Empty otherwise.
std::string RpcErrorCode(std::string_view response);
bool IsSessionError(std::string_view code);

// First occurrence of "key":"text" (the text), or of "key":number (the number).
std::optional<std::string> FirstText(std::string_view text, std::string_view key, size_t from = 0,
                                     size_t to = std::string_view::npos);
std::optional<double> FirstNumber(std::string_view text, std::string_view key, size_t from = 0);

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
    void raw(std::string_view text) { text_ += text; }
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    const Clock& clock_;
    std::string process_;
    std::string text_;
};
void AppendTradeNote(db::Connection& db, int64_t tradeId, const std::string& text, bool archived = false);

// The bet's exchange references: one key for the request and for the order, made
// of the bet's id and its creation stamp so that a new database's bet 1 never
// meets an older bet 1 on the exchange.
std::string CustomerReference(int64_t betId, std::string_view created);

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

// The check that decides a placement whose answer was lost (a listCurrentOrders job
// with the bet's id in parameters3 and the time it was sent in parameters2):
// queued at once, and again at the end of the placement window while not yet seen.
void QueuePlacementCheck(db::Connection& db, int64_t betId, const std::string& sentAt, const std::string& dateStart = {});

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

// How long a placement whose outcome is unknown may take to show on the exchange:
// only after this long is a placement not found by its reference taken as never made.
inline constexpr int64_t kPlacementWindowMs = 15000;

}  // namespace tarvolen::core::processor::orders
