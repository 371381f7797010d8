/*
 * Holds what the order job handlers share. CallBetting sends a body to the betting endpoint and
 * records timing and logs on the job, and RpcErrorCode with IsSessionError reads what an answer
 * says went wrong. Text helpers format money, times and note lines. Database helpers write trade
 * notes and user messages, split a bet for an order no bet held, keep trade persistence and totals
 * in step with the bets, read a step's options and apply a match's follow-ups.
 * RegisterOrderJobHandlers ties the order processes to their handlers.
 */
#include "core/processor/orders/order_common.h"

#include <simdjson.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/db/connection.h"
#include "core/engine/returns.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/activation.h"
#include "core/processor/orders/below_minimum.h"
#include "core/processor/orders/order_hold.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

OrderCall CallBetting(JobContext& job, const std::string& body) {
    const JobSettings& s = job.settings;
    // The request is kept on the job only when response logging is on; the answer and log are kept
    // on any failure as well.
    if (s.responseLog) job.request = body;
    std::optional<std::string> response;
    std::string log;
    const auto t1 = std::chrono::steady_clock::now();
    exchange::clr_HttpGet("POST", s.defaultEndPoint, "Accept-Encoding:gzip, deflate", s.proxyServer,
                          s.proxyServerUsername, exchange::RegisteredProxyPassword(), body, s.responseLog,
                          static_cast<int>(s.requestTimeout), static_cast<int>(s.responseTimeout),
                          static_cast<int>(s.servicepointGroups), response, log);
    job.msNet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count();
    OrderCall out;
    out.response = response.value_or("");
    out.log = log.empty() ? "empty log" : log;
    // Success is read only from a transport log beginning RESULT=OK; an empty log becomes "empty
    // log" and so counts as a failure, whatever the answer holds.
    out.ok = out.log.compare(0, 9, "RESULT=OK") == 0;
    if (!out.ok) {
        job.httpLog = out.log;
        job.response = out.response;
    } else if (s.responseLog) {
        job.httpLog = out.log;
        job.response = out.response;
    }
    return out;
}

std::string RpcErrorCode(std::string_view r) {
    simdjson::dom::parser parser;
    simdjson::dom::object doc;
    // An answer that is not a JSON object, has a result member, or has an error that is missing or
    // not an object yields an empty code; otherwise RpcErrorOf reads the code from the error.
    if (parser.parse(r.data(), r.size()).get_object().get(doc) != simdjson::SUCCESS) return {};
    simdjson::dom::element member;
    if (doc["result"].get(member) == simdjson::SUCCESS) return {};
    if (doc["error"].get(member) != simdjson::SUCCESS || !member.is_object()) return {};
    return RpcErrorOf(member);
}

bool IsSessionError(std::string_view code) {
    return code == "NO_SESSION" || code == "INVALID_SESSION_INFORMATION";
}

std::string NoteAnswer(std::string_view answer) {
    // Escaped first, so that the bound holds for what the note stores.
    std::string kept = PlainText(answer.substr(0, Utf8CutPoint(answer, kNoteAnswerBytes)));
    // An answer within the bound, whose escaped text also fits, is returned whole. Otherwise the
    // escaped text is cut again on a UTF-8 boundary and ends "... (N bytes in all)", N being the
    // answer's full length.
    if (kept.size() <= kNoteAnswerBytes && answer.size() <= kNoteAnswerBytes) return kept;
    kept.resize(Utf8CutPoint(kept, kNoteAnswerBytes));
    return kept + "... (" + std::to_string(answer.size()) + " bytes in all)";
}

std::string Fixed(double value, int decimals) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A failed conversion yields an empty text. A negative value that rounds to zero loses its
    // sign at two or six decimals only: -0.001 with two decimals gives "0.00".
    std::string out(buf, ec == std::errc() ? ptr : buf);
    if (out == "-0.00" || out == "-0.000000") out.erase(0, 1);
    return out;
}
std::string Money(double value) {
    return Fixed(value, 2);
}

namespace {
std::tm localTm(Clock::TimePoint tp) {
    std::time_t t = Clock::TimePoint::clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
int millis(Clock::TimePoint tp) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000);
}
}  // namespace

std::string NoteStamp(const Clock& clock) {
    auto tp = clock.now();
    std::tm tm = localTm(tp);
    char buf[32];
    // Stamps join hours, minutes, seconds and milliseconds with colons, e.g. 09:05:03:042.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millis(tp));
    return buf;
}

std::string LocalDateTime(const Clock& clock) {
    return JobTimestamp(clock.now());
}

std::optional<std::string> ExchangeTimeToLocal(std::string_view iso, const Clock& clock) {
    int y, mo, d, h, mi, s, ms = 0;
    std::string text(iso);
    // Only the fields from year to seconds must parse; the milliseconds are the three characters
    // after the first dot, 0 when there is none.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return std::nullopt;
    if (auto dot = text.find('.'); dot != std::string::npos) ms = std::atoi(text.substr(dot + 1, 3).c_str());
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    std::time_t utc = timegm(&tm);
    // The whole hours between the local clock and UTC now.
    std::time_t now = Clock::TimePoint::clock::to_time_t(clock.now());
    std::tm lt{};
    localtime_r(&now, &lt);
    // The shift is the local zone's offset at the present moment, cut to whole hours, not the
    // offset at the time converted: 10:15:00.250 UTC with the clock two hours ahead now gives
    // 12:15:00.250.
    long hours = lt.tm_gmtoff / 3600;
    std::time_t shifted = utc + hours * 3600;
    std::tm out{};
    gmtime_r(&shifted, &out);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", out.tm_year + 1900, out.tm_mon + 1,
                  out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, ms);
    return std::string(buf);
}

void TradeNote::line(int64_t nBet, std::string_view text) {
    lineAt(NoteStamp(clock_), nBet, text);
}

void TradeNote::lineAt(const std::string& stamp, int64_t nBet, std::string_view text) {
    text_ += stamp;
    text_ += ' ';
    text_ += std::to_string(nBet);
    text_ += " Process ";
    text_ += process_;
    text_ += ' ';
    text_ += text;
    // Each line ends with a carriage return, e.g. "09:05:03:042 2 Process cancelOrders Removing
    // check\r".
    text_ += '\r';
}

void AppendTradeNote(db::Connection& db, int64_t tradeId, const std::string& text, bool archived) {
    // Empty text writes nothing; otherwise the text is appended to the note, a missing note
    // counting as empty, on the archived or the live trades table.
    if (text.empty()) return;
    // A note line may quote a foreign answer: its bytes that are not UTF-8, and its control bytes
    // but the line breaks and tabs, are shown escaped.
    const std::string valid = PlainText(text);
    if (archived)
        db.execute("UPDATE tbl_Trades_old SET note = ifnull(note, '') || ? WHERE ID = ?", valid, tradeId);
    else
        db.execute("UPDATE tbl_Trades SET note = ifnull(note, '') || ? WHERE ID = ?", valid, tradeId);
}

void TellUser(db::Connection& db, const std::string& text) {
    // The text goes both to the log, marked as a warning, and to the system messages at priority
    // 1.
    core::WriteLog("WARNING: " + text);
    db.execute("INSERT INTO tbl_SysMessages (Text, Priority) VALUES (?, 1)", text);
}

int64_t InsertTakerBet(db::Connection& db, const Clock& clock, int64_t from, const TakerBet& taker) {
    // The new bet copies the race, selection, trade, strategy and order fields of bet `from`, and
    // takes its state, sizes, prices and exchange id from `taker`. It starts with noTrig set,
    // IsBelowMin and SkipThrottle cleared, and LastGet at the clock's local time.
    db.execute(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "OriginalSize, OriginalPrice, BidType, ID_Strategy, Persistence, CheckMode, Status, RequiredSize, "
        "RequiredPrice, noTrig, BF_Bet_ID, IsBelowMin, SkipThrottle, Size, Price, Matched_Date, LastGet) "
        "SELECT ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, OriginalSize, "
        "OriginalPrice, BidType, ID_Strategy, Persistence, CheckMode, ?, ?, ?, 1, ?, 0, 0, ?, ?, ?, ? "
        "FROM tbl_Bets WHERE ID = ?",
        taker.status, taker.requiredSize, taker.requiredPrice, taker.exchangeId, taker.size, taker.price,
        taker.matchedDate, LocalDateTime(clock), from);
    // No row for `from` means nothing was copied: 0 is returned and PassUserCancel is not called.
    if (db.changes() == 0) return 0;
    const int64_t id = db.lastInsertRowId();
    PassUserCancel(db, from, id);
    return id;
}

int64_t SplitForOrder(JobContext& job, const OrderNoBetHeld& order, const TakerBet& taker, TradeNote& note,
                      const std::string& detail) {
    const int64_t id = InsertTakerBet(job.db(), job.clock(), order.named, taker);
    if (id == 0) return 0;
    note.line(order.nBet, order.kind + " bf_bet_id=" + order.exchangeId + " by customer reference " +
                              order.reference + " held by no bet (" + order.how + "): taken over by bet " +
                              std::to_string(id) + ", split from bet " + std::to_string(order.named) +
                              detail);
    return id;
}

void TellOrderTakenOver(db::Connection& db, const OrderNoBetHeld& order, const std::string& what,
                        int64_t taker) {
    TellUser(db, what + " that no bet held was taken over by bet " + std::to_string(taker) +
                     (taker == order.named ? "" : ", split from bet " + std::to_string(order.named)) + " (" +
                     order.how + ").");
}

int64_t ToId(std::string_view digits) {
    int64_t id = 0;
    // from_chars reads leading digits only: "12ab" gives 12, while empty, non-numeric or
    // overflowing text leaves 0.
    std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return id;
}

std::string CustomerReference(int64_t betId, std::string_view created) {
    std::string ref = "tv" + std::to_string(betId);
    std::string digits;
    for (char c : created)
        if (c >= '0' && c <= '9') digits += c;
    // Example: bet 4711 created at 10:15:30.250 gives "tv4711-101530250". At most 17 digits are
    // taken, the whole is cut to 32 characters, and with no digits the reference is just "tv4711".
    if (!digits.empty()) ref += "-" + digits.substr(0, 17);
    return ref.substr(0, 32);
}

std::string PersistenceOnMarket(const std::string& asked, bool inPlay, bool turnsInPlay, bool bsp) {
    // PERSIST becomes LAPSE on a market already in play or one that does not turn in play;
    // MARKET_ON_CLOSE becomes LAPSE in play or when bsp is false; anything else is sent as asked.
    if (asked == "PERSIST" && (inPlay || !turnsInPlay)) return "LAPSE";
    if (asked == "MARKET_ON_CLOSE" && (inPlay || !bsp)) return "LAPSE";
    return asked;
}

void ShowPersistenceSent(db::Connection& db, int64_t betId, int64_t tradeId, const std::string& bidType,
                         const std::string& sent) {
    db.execute("UPDATE tbl_Bets SET Persistence = ? WHERE ID = ?", sent, betId);
    // The trade's column for the side changes only when all that side's bets of the trade now hold
    // one persistence, compared without case and with null as empty; any side but "L" is treated
    // as back.
    db.execute(
        std::string("UPDATE tbl_Trades SET ") + (bidType == "L" ? "Persistence_lay" : "Persistence_Back") +
            " = ?1 WHERE ID = ?2 AND (SELECT count(DISTINCT upper(ifnull(Persistence, ''))) FROM tbl_Bets "
            "WHERE ID_Trade = ?2 AND BidType = ?3) = 1",
        sent, tradeId, bidType == "L" ? "L" : "B");
}

void RecomputeTradeTotals(db::Connection& db, int64_t tradeId) {
    // Each side's size sums its undeleted bets, and its average price is size-weighted, 0 when the
    // side has none: backs of 10 at 2.0 and 30 at 3.0 give 40 at (20 + 90) / 40 = 2.75.
    db.execute(
        "UPDATE tbl_Trades SET "
        "Back_Size = (SELECT ifnull(sum(Size), 0) FROM tbl_Bets WHERE ID_Trade = ?1 AND BidType = 'B' AND "
        "ifnull(Deleted, 0) = 0), "
        "Back_AvgPrice = (SELECT ifnull(sum(Size * Price), 0) / CASE WHEN ifnull(sum(Size), 0) = 0 THEN 1 "
        "ELSE sum(Size) END "
        "  FROM tbl_Bets WHERE ID_Trade = ?1 AND BidType = 'B' AND ifnull(Deleted, 0) = 0), "
        "Lay_Size = (SELECT ifnull(sum(Size), 0) FROM tbl_Bets WHERE ID_Trade = ?1 AND BidType = 'L' AND "
        "ifnull(Deleted, 0) = 0), "
        "Lay_AvgPrice = (SELECT ifnull(sum(Size * Price), 0) / CASE WHEN ifnull(sum(Size), 0) = 0 THEN 1 "
        "ELSE sum(Size) END "
        "  FROM tbl_Bets WHERE ID_Trade = ?1 AND BidType = 'L' AND ifnull(Deleted, 0) = 0) "
        "WHERE ID = ?1",
        tradeId);
}

void Recalculate(db::Connection& db, int64_t raceId, int64_t strategyId, bool throttle) {
    // Returns are computed before trade profit and loss, and the throttle row is added only after
    // both.
    engine::sp_CalcReturns(db, raceId, strategyId);
    engine::sp_TradeProfit_Loop(db, raceId, strategyId);
    if (throttle) db.execute("INSERT INTO tbl_SysThrottle (ID_Race) VALUES (?)", raceId);
}

bool TradeHasNoLiveBet(db::Connection& db, int64_t tradeId) {
    // A trade with no bets at all, or none undeleted, counts as having no live bet.
    return db.queryInt("SELECT count(*) FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(Deleted, 0) = 0", tradeId)
               .value_or(0) == 0;
}

StepOptions ReadStepOptions(db::Connection& db, int64_t strategyId, int64_t nBet, int64_t tradeId) {
    StepOptions o;
    auto& st = db.cached(
        "SELECT place_closetrade, place_remove_check, clear_input_onmatch, delete_closetrade, "
        "delete_remove_check, "
        "clear_input_ondelete FROM tbl_Strategies_defs WHERE ID_Strategy = ? AND nBet = ?");
    st.bindAll(strategyId, nBet);
    if (st.step()) {
        // Each flag is set only by "y" or "Y". A missing step row leaves the StepOptions defaults,
        // and a missing trade or a null HedgeRequest reads as 0.
        auto y = [&](int i) {
            std::string v = st.getText(i);
            return v == "y" || v == "Y";
        };
        o.placeCloseTrade = y(0);
        o.placeRemoveCheck = y(1);
        o.clearInputOnMatch = y(2);
        o.deleteCloseTrade = y(3);
        o.deleteRemoveCheck = y(4);
        o.clearInputOnDelete = y(5);
    }
    st.reset();
    o.hedgeRequest =
        db.queryInt("SELECT ifnull(HedgeRequest, 0) FROM tbl_Trades WHERE ID = ?", tradeId).value_or(0);
    return o;
}

void CheckAndInputFollowUps(db::Connection& db, const BetKey& bet, const StepOptions& opt, TradeNote& note,
                            std::string_view clearInputText) {
    const char* where = " WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?";
    // Unchecking the selection and clearing CustomValue3 each happen only when their option is
    // set, each with its own note line.
    if (opt.placeRemoveCheck) {
        db.execute(std::string("UPDATE tbl_Races_Horses_Strategies SET Selected = 0") + where, bet.raceId,
                   bet.horseId, bet.strategyId);
        note.line(bet.nBet, "Removing check");
    }
    if (opt.clearInputOnMatch) {
        db.execute(std::string("UPDATE tbl_Races_Horses_Strategies SET CustomValue3 = NULL") + where,
                   bet.raceId, bet.horseId, bet.strategyId);
        note.line(bet.nBet, clearInputText);
    }
}

bool MatchFollowUps(db::Connection& db, const BetKey& bet, const StepOptions& opt, TradeNote& note,
                    std::string_view clearInputText, bool closeTrade) {
    CheckAndInputFollowUps(db, bet, opt, note, clearInputText);
    const char* where = " WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?";
    // CustomValue1, 1b and 1c are cleared on every call, whatever the options.
    db.execute(
        std::string("UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = NULL, CustomValue1b = NULL, "
                    "CustomValue1c = NULL") +
            where,
        bet.raceId, bet.horseId, bet.strategyId);
    // The trade closes only when the caller asks, no hedge is requested, and either the step
    // closes trades or the bet's nBet is 99; the return tells whether it closed.
    if (closeTrade && opt.hedgeRequest == 0 && (opt.placeCloseTrade || bet.nBet == 99)) {
        note.line(bet.nBet, "Closing trade");
        db.execute("UPDATE tbl_Trades SET Status = 'F' WHERE ID = ?", bet.tradeId);
        return true;
    }
    return false;
}

db::NewJob OrderJob(std::string process, std::string p1, std::string p2, std::string p3) {
    // Order jobs are queued at priority 1, with one attempt and no start time.
    return {.process = std::move(process),
            .parameters = std::move(p1),
            .parameters2 = std::move(p2),
            .parameters3 = std::move(p3),
            .priority = 1,
            .maxAttempts = 1,
            .dateStart = db::JobTime::null()};
}

double fun_GetPivotPrice(double stake) {
    // The stake is taken in whole cents: 0.15 gives 15, which falls in the row from 14 to 15 and
    // returns 1.06.
    const int c = static_cast<int>(std::llround(stake * 100));
    struct Row {
        int from, to;
        double price;
    };
    static constexpr Row rows[] = {
        {1, 1, 1.80},    {2, 2, 1.41},     {3, 3, 1.27},     {4, 4, 1.21},     {5, 5, 1.17},   {6, 6, 1.14},
        {7, 7, 1.12},    {8, 8, 1.10},     {9, 9, 1.09},     {10, 11, 1.08},   {12, 13, 1.07}, {14, 15, 1.06},
        {16, 19, 1.05},  {20, 26, 1.04},   {27, 39, 1.03},   {40, 62, 1.02},   {63, 74, 1.03}, {75, 79, 1.04},
        {80, 124, 1.01}, {125, 126, 1.04}, {127, 174, 1.03}, {175, 179, 1.04},
    };
    // Stakes between two table values (more than two decimals) fall to "any other stake".
    if (std::abs(stake * 100 - c) > 1e-6) return 1.01;
    // Rows are searched in order, and the first range holding the cents wins; cents outside every
    // range, below 1 or from 180 up, return 1.01.
    for (const Row& r : rows)
        if (c >= r.from && c <= r.to) return r.price;
    return 1.01;
}

void RegisterOrderJobHandlers() {
    RegisterJobHandler("placeOrders", placeOrders);
    RegisterJobHandler("cancelOrders", cancelOrders);
    RegisterJobHandler("replaceOrders", replaceOrders);
    RegisterJobHandler("updateOrders", updateOrders);
    RegisterJobHandler("listCurrentOrders", listCurrentOrders);
    RegisterJobHandler("listClearedOrders", listClearedOrders);
    // A try or a move of a bet below the minimum that its own error closed: nothing else would take
    // the procedure's next step, and its order rests at the holding price meanwhile.
    SetChangeFailedHook([](db::Connection& db, const Clock& clock, int64_t betId) {
        JobContext job(db, clock);
        resumeBelowMinimum(job, betId);
    });
}

}  // namespace tarvolen::core::processor::orders
