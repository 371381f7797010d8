/*
 * Places entry bets on a market. PlaceEntryBets picks the active strategies, reads the runners
 * once, and runs each strategy's entry loop. Each pass of the loop reads inside a deferred
 * transaction. It sorts every allowed (step, runner) pair in runner order, takes the first pair
 * whose time window and compiled condition hold, and prices and stakes it through the installed
 * money rules. It then writes the trade and its bet in one write transaction. The loop stops when
 * no pair qualifies, the hourly limit is reached or an error is thrown. Runners whose bet cannot
 * be placed (`refused`) and the triples already opened in `m.opened` keep a pair from being chosen
 * twice.
 */
#include "core/engine/entry_bets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/entry_check.h"
#include "core/engine/price_ladder.h"
#include "core/engine/throttle.h"
#include "core/strategy/compiler/rules.h"

namespace tarvolen::core::engine {

namespace {

// Gives the time of day as hh:mi:ss:mmm, with the dot before the milliseconds turned into a colon:
// a time part 14:05:09.250 becomes 14:05:09:250. Gives empty text when the stamp is absent or
// cannot be parsed.
std::string timeOfDay(const std::optional<std::string>& text) {
    if (!text) return {};
    auto t = db::parseDateTime(*text);
    if (!t) return {};
    std::string s = db::formatDateTime(*t).substr(11, 12);
    // Only when the formatted time carries milliseconds does position 8 hold the separator to
    // replace.
    if (s.size() == 12) s[8] = ':';
    return s;
}

// Seconds of a window bound; `unbounded` when the text is empty.
int64_t windowBound(const std::string& text, int64_t unbounded) {
    // Dashes and spaces are dropped before parsing; the sign is read apart from the digits, from
    // the original text.
    std::string t;
    for (char c : text)
        if (c != '-' && c != ' ') t += c;
    if (t.empty()) return unbounded;
    // Reads up to three colon-separated fields h[:m[:s]]. For example "-0:05" gives fields {0, 5,
    // 0}, so 300 seconds, which the leading dash makes -300.
    int parts[3] = {0, 0, 0};
    int n = 0;
    size_t i = 0;
    while (i < t.size() && n < 3) {
        if (!std::isdigit(static_cast<unsigned char>(t[i])))
            throw std::runtime_error("bad time range '" + text + "'");
        int v = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) v = v * 10 + (t[i++] - '0');
        parts[n++] = v;
        if (i < t.size() && t[i] == ':')
            ++i;
        else
            break;
    }
    // After the fields only a fraction may follow; it is ignored, so "1:02:03.5" gives 3723.
    if (i < t.size() && t[i] != '.') throw std::runtime_error("bad time range '" + text + "'");
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        throw std::runtime_error("bad time range '" + text + "'");
    const int64_t s = parts[0] * 3600 + parts[1] * 60 + parts[2];
    // Negative only when the first non-space character of the original text is a dash.
    const bool negative =
        text.find_first_not_of(' ') != std::string::npos && text[text.find_first_not_of(' ')] == '-';
    return negative ? -s : s;
}

std::optional<double> optD(const db::Statement& st, int i) {
    return st.getOptDouble(i);
}

// A null column gives the default `d` rather than 0.
double orDefault(const db::Statement& st, int i, double d) {
    return st.isNull(i) ? d : st.getDouble(i);
}

}  // namespace

// Reads the strategy's active step definitions in nBet order. A null column in the defs row reads
// as empty text, except for the defaults given below.
std::vector<BetStep> LoadActiveSteps(MarketRun& m, int64_t strategyId) {
    std::vector<BetStep> steps;
    auto& st = m.db().cached(
        "SELECT nBet, only_first_bet_trigs_trade, market_status, betting_time_range_lower, "
        "betting_time_range_upper, runner_order_criteria, place_min_back_price, place_max_back_price, "
        "place_min_lay_price, place_max_lay_price, OrderType, bidtype, place_persistence, price_criteria, "
        "epure_prices, price_adjust, price_bet_ref, bet_size_is_target_amount, use_lacking_capital, "
        "place_closetrade_oncreate, place_remove_check_oncreate, clear_input_oncreate, place_price, "
        "update_option "
        "FROM tbl_Strategies_defs WHERE ID_Strategy = ? AND Active = 1 ORDER BY nBet");
    st.bind(1, strategyId);
    while (st.step()) {
        BetStep s;
        s.strategyId = strategyId;
        s.nBet = st.getInt(0);
        s.onlyFirstBetTrigsTrade = st.getText(1);
        s.marketStatus = st.getText(2);
        s.timeLower = st.getText(3);
        s.timeUpper = st.getText(4);
        s.runnerOrder = st.getText(5);
        // A null price bound reads as the widest range, 1.01 to 1000, which also admits runners
        // with no price (see MayOpenTrade).
        s.minBack = orDefault(st, 6, 1.01);
        s.maxBack = orDefault(st, 7, 1000);
        s.minLay = orDefault(st, 8, 1.01);
        s.maxLay = orDefault(st, 9, 1000);
        s.orderType = st.getText(10);
        // Lowercased here, so the later tests against "b", "l", "*" and "h" ignore case.
        s.bidType = toLower(st.getText(11));
        s.persistence = st.getText(12);
        s.priceCriteria = st.getText(13);
        s.epurePrices = st.getText(14);
        s.priceAdjust = orDefault(st, 15, 0);
        // A null reference step reads as 0.
        s.priceBetRef = st.isNull(16) ? 0 : st.getInt(16);
        s.targetAmount = st.getText(17);
        s.useLackingCapital = st.getText(18);
        s.closeTradeOnCreate = st.getText(19);
        s.removeCheckOnCreate = st.getText(20);
        s.clearInputOnCreate = st.getText(21);
        s.placePrice = st.getText(22);
        s.updateOption = st.getText(23);
        steps.push_back(std::move(s));
    }
    st.reset();
    return steps;
}

// Reads every runner of the market in row-ID order; this order is the tie-breaker of every later
// stable sort.
std::vector<Runner> LoadRunners(MarketRun& m) {
    std::vector<Runner> runners;
    auto& st = m.db().cached(
        "SELECT ID, ID_Horse, BFSelectionID, RaceDateTime, in_play_datestamp, B1_Price, L1_Price, Status, "
        "number_index, Draw, order_index, Weight, Total_Amount_Matched, Rating FROM tbl_Races_Horses "
        "WHERE ID_Race = ? ORDER BY ID");
    st.bind(1, m.raceId);
    while (st.step()) {
        Runner r;
        r.rowId = st.getInt64(0);
        r.horseId = st.getInt64(1);
        r.selectionId = st.getText(2);
        r.raceDateTime = st.getOptText(3);
        r.inPlayDatestamp = st.getOptText(4);
        r.b1 = optD(st, 5);
        r.l1 = optD(st, 6);
        r.status = st.getText(7);
        r.numberIndex = optD(st, 8);
        r.draw = optD(st, 9);
        r.orderIndex = optD(st, 10);
        r.weight = optD(st, 11);
        r.tam = optD(st, 12);
        r.rating = st.getOptText(13);
        runners.push_back(std::move(r));
    }
    st.reset();
    return runners;
}

// Linear search that returns the first runner with that horse id, or nullptr when there is none.
const Runner* FindRunner(const std::vector<Runner>& runners, int64_t horseId) {
    for (const auto& r : runners)
        if (r.horseId == horseId) return &r;
    return nullptr;
}

namespace {

// The runner orders, each followed by its descending form, as one ORDER BY with
// a term per order would list them.
constexpr std::string_view kRunnerOrders[] = {
    "order by number", "order by number desc", "order by stall",   "order by stall desc",
    "order by price",  "order by price desc",  "order by betfair", "order by betfair desc",
    "order by rating", "order by rating desc", "order by weight",  "order by weight desc",
    "order by tam",    "order by tam desc"};
// Index i stands for term i / 2, descending when i is odd; 14 entries make 7 terms.
constexpr int kRunnerOrderCount = static_cast<int>(std::size(kRunnerOrders));

// The position of a runner order in kRunnerOrders; -1 for one that imposes no order.
int runnerOrderIndex(const std::string& criteria) {
    // Matching ignores case but is otherwise exact, so extra spaces give -1 and leave the order
    // unchanged.
    const std::string c = toLower(criteria);
    for (int i = 0; i < kRunnerOrderCount; ++i)
        if (c == kRunnerOrders[i]) return i;
    return -1;
}

// A runner's value in the term of order `kind`; absent when the runner has none.
struct OrderKey {
    bool present = false;
    double number = 0;
    std::string_view text;  // rating only
};
OrderKey keyOf(int kind, const Runner& r) {
    // Indices 8 and 9 are the rating terms; the rating is text and is compared as text.
    if (kind / 2 == 4) {  // rating, compared as text
        if (!r.rating) return {};
        return {true, 0, *r.rating};
    }
    // Indexed by term: number, stall, price (best back), betfair, the rating slot (handled above,
    // so null here), weight, tam.
    static constexpr std::optional<double> Runner::*kNumbers[] = {
        &Runner::numberIndex, &Runner::draw, &Runner::b1, &Runner::orderIndex, nullptr,
        &Runner::weight,      &Runner::tam};
    const auto& v = r.*kNumbers[kind / 2];
    if (!v) return {};
    return {true, *v, {}};
}
// -1, 0 or 1; an absent value is below every value.
int compareKeys(const OrderKey& x, const OrderKey& y) {
    // An absent value ranks below a present one, and two absent values are equal.
    if (!x.present || !y.present) return x.present ? 1 : y.present ? -1 : 0;
    // Text is compared when either side holds text; otherwise the numbers are compared.
    if (!x.text.empty() || !y.text.empty()) return x.text < y.text ? -1 : x.text > y.text ? 1 : 0;
    return x.number < y.number ? -1 : x.number > y.number ? 1 : 0;
}

// Whether runner `a` under order `ka` comes before runner `b` under order `kb`:
// the terms of every order in turn, each pair holding a value only in its own
// order's term; empty values come first in an ascending term and last in a
// descending one. Pairs under one order compare by that order alone.
bool before(const Runner& a, int ka, const Runner& b, int kb) {
    // Only the terms of the two runners' own orders matter; with both orders -1 nothing matches
    // and the result is false.
    for (int i = 0; i < kRunnerOrderCount; ++i) {
        if (ka != i && kb != i) continue;
        // Under different orders, the side without the current term counts as absent. For example,
        // with `ka` = 0 and a numbered, b is absent at i = 0, so c = 1 and, the term being
        // ascending, a is not before b.
        const int c = compareKeys(ka == i ? keyOf(i, a) : OrderKey{}, kb == i ? keyOf(i, b) : OrderKey{});
        // An odd index is a descending term, so the comparison is flipped.
        if (c != 0) return i % 2 == 1 ? c > 0 : c < 0;
    }
    return false;
}

}  // namespace

// Stable sort by one order: runners with equal keys keep their incoming order. Criteria that match
// no order leave the list untouched.
void OrderRunners(std::vector<const Runner*>& runners, const std::string& criteria) {
    const int kind = runnerOrderIndex(criteria);
    if (kind < 0) return;
    std::stable_sort(runners.begin(), runners.end(),
                     [kind](const Runner* a, const Runner* b) { return before(*a, kind, *b, kind); });
}

bool MayOpenTrade(const BetStep& step, const Runner& runner) {
    // When only_first_bet_trigs_trade is 'y', only step 1 may open a trade.
    if (equalsNoCase(step.onlyFirstBetTrigsTrade, "y") && step.nBet != 1) return false;
    if (equalsNoCase(runner.status, "REMOVED")) return false;
    // A missing back price reads as 1000 and a missing lay price as 1.01. Such a runner passes
    // only if the bounds reach those extremes, as the defaults do.
    const double b = runner.b1.value_or(1000), l = runner.l1.value_or(1.01);
    return b >= step.minBack && b <= step.maxBack && l >= step.minLay && l <= step.maxLay;
}

// Whole seconds from the reference to now. Both instants are floored to whole seconds before
// subtracting, so 999 ms and 1500 ms give 1, not 0. Gives 0 when the reference is absent or cannot
// be parsed.
int64_t SecondsFromReference(const std::optional<std::string>& referenceUtc, int64_t nowUtcMs) {
    if (!referenceUtc) return 0;
    const auto t = db::parseDateTime(*referenceUtc);
    if (!t) return 0;
    // The parsed time's tick count is taken as milliseconds, on the same scale as `nowUtcMs`.
    const int64_t refMs = t->time_since_epoch().count();
    auto floorDiv = [](int64_t v) { return v >= 0 ? v / 1000 : -((-v + 999) / 1000); };
    return floorDiv(nowUtcMs) - floorDiv(refMs);
}

int64_t TimeWindowBound(const std::string& text, int64_t unbounded) {
    return windowBound(text, unbounded);
}

// A follow-up step stakes on its own nBet; an entry stakes on the step named by priceBetRef.
int StakeStep(StakeSection section, int nBet, int priceBetRef) {
    return section == StakeSection::FollowUp ? nBet : priceBetRef;
}

// Combines the step's bid type, capital and target-amount options with the market's liability and
// daily profit and loss limits for the stake rule. `excludeBet` is passed through as a bet id to
// leave out.
StakeArgs StepStakeArgs(const MarketRun& m, const BetStep& step, int64_t horse, int nbet,
                        std::optional<double> price, int64_t trade, int64_t excludeBet) {
    StakeArgs a;
    a.strategyId = step.strategyId;
    a.raceId = m.raceId;
    a.horseId = horse;
    a.tradeId = trade;
    a.nbet = nbet;
    a.bidType = step.bidType;
    a.useLackingCapital = step.useLackingCapital;
    a.placePrice = price;
    a.betSizeIsTargetAmount = step.targetAmount;
    a.maxTotalLiability = m.maxTotalLiability;
    a.dailyNetPl = m.dailyNetPl;
    a.maxDailyLoss = m.maxDailyLoss;
    a.maxDailyWin = m.maxDailyWin;
    a.excludeBetId = excludeBet;
    return a;
}

StakeArgs EntryStakeArgs(const MarketRun& m, int64_t strategyId, const BetStep& step, const Runner& runner,
                         std::optional<double> price) {
    // For an entry the stake step is priceBetRef (0 when unset), not nBet.
    StakeArgs a = StepStakeArgs(m, step, runner.horseId,
                                StakeStep(StakeSection::Entry, step.nBet, step.priceBetRef), price);
    // The strategy given by the caller overrides the step's own id.
    a.strategyId = strategyId;
    return a;
}

// For an in-play step the reference is the in-play stamp; otherwise it is the race start. Both
// bounds are inclusive, and an empty bound is open. With lower "-0:10" and upper empty, the window
// opens 600 seconds before the reference.
bool InTimeWindow(const BetStep& step, const Runner& runner, int64_t nowUtcMs) {
    const auto& ref =
        equalsNoCase(step.marketStatus, "Inplay") ? runner.inPlayDatestamp : runner.raceDateTime;
    const int64_t s = SecondsFromReference(ref, nowUtcMs);
    const int64_t lo = windowBound(step.timeLower, -999999999);
    const int64_t hi = windowBound(step.timeUpper, 999999999);
    return lo <= s && s <= hi;
}

// Turns a price and a signed stake into a bet. The runner's per-strategy custom values are read
// first; when that row is missing they stay absent or empty.
ResolvedBet ResolveBet(MarketRun& m, const BetStep& step, const Runner& runner, std::optional<double> price,
                       std::optional<double> stake) {
    ResolvedBet b;
    b.price = price;
    std::optional<double> cv2, cv2b;
    std::string cv1c;
    {
        auto& st = m.db().cached(
            "SELECT CustomValue2, CustomValue2b, CustomValue1c, CustomValue1b FROM "
            "tbl_Races_Horses_Strategies "
            "WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?");
        st.bindAll(m.raceId, runner.horseId, step.strategyId);
        if (st.step()) {
            cv2 = st.getOptDouble(0);
            cv2b = st.getOptDouble(1);
            cv1c = st.getText(2);
            b.manualStake = st.getOptDouble(3);
        }
        st.reset();
    }
    // A "Manual Input" order type is taken from the custom values: both non-zero gives
    // LIMIT_ON_CLOSE, only CustomValue2 gives MARKET_ON_CLOSE, and otherwise LIMIT.
    if (equalsNoCase(step.orderType, "Manual Input")) {
        const bool a = cv2.value_or(0) != 0, c = cv2b.value_or(0) != 0;
        b.orderType = a && c ? "LIMIT_ON_CLOSE" : a ? "MARKET_ON_CLOSE" : "LIMIT";
    } else {
        b.orderType = step.orderType.empty() ? "LIMIT" : step.orderType;
    }
    // The stake is rounded to cents first. For bid types "*" and "h" its sign picks the side: -3
    // becomes a lay of 3, and a positive stake becomes a back.
    double k = round2(stake.value_or(0));
    if (step.bidType == "*" || step.bidType == "h") {
        b.side = k < 0 ? "l" : "b";
        k = std::abs(k);
    } else {
        b.side = step.bidType;
    }
    b.stake = k;
    // A manual persistence comes from CustomValue1c, or "lapse" when that is empty.
    if (equalsNoCase(step.persistence, "Manual Input"))
        b.persistence = cv1c.empty() ? "lapse" : cv1c;
    else
        b.persistence = step.persistence;
    return b;
}

bool Placeable(const ResolvedBet& bet) {
    // Any side other than "b" or "l" (a step bid type left as it is) is never placeable.
    return bet.price && *bet.price > 0 && bet.stake > 0 && (bet.side == "b" || bet.side == "l");
}

std::string PlacementNote(MarketRun& m, const BetStep& step, const Runner& runner, const ResolvedBet& bet,
                          bool entry) {
    // One note line ending in '\r'; the entry variant is marked "PlaceBet(1)".
    return NoteTime(m.run.clock) + " " + std::to_string(step.nBet) +
           (entry ? " Throttl PlaceBet(1) BFMrktID=" : " Throttl PlaceBet BFMrktID=") + m.marketId +
           " BFSelID=" + runner.selectionId + " EventDT=" + timeOfDay(runner.raceDateTime) +
           " InplayDT=" + timeOfDay(runner.inPlayDatestamp) + " Pers=" + bet.persistence +
           " BidType=" + bet.side + " (" + step.bidType + ") Size=" + Money2(bet.stake) +
           " Price=" + Money2(bet.price) + " best_back_price=" + Money2(runner.b1) + "\r";
}

// Runs the step's on-create actions, each adding a note line, and inserts the bet. Returns those
// note lines and gives the new bet's row id through `betId`. Requires `bet.price` to be set, as
// Placeable ensures.
std::string WriteStepBet(MarketRun& m, const BetStep& step, const Runner& runner, int64_t tradeId,
                         const ResolvedBet& bet, int64_t* betId) {
    auto& db = m.db();
    const std::string t = NoteTime(m.run.clock) + " " + std::to_string(step.nBet);
    std::string lines;
    if (equalsNoCase(step.closeTradeOnCreate, "y")) {
        db.execute("UPDATE tbl_Trades SET Status = 'F' WHERE ID = ?", tradeId);
        lines += t + " Throttl PlaceBet closetrade_oncreate\r";
    }
    const char* where = " WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?";
    if (equalsNoCase(step.removeCheckOnCreate, "y")) {
        db.execute(std::string("UPDATE tbl_Races_Horses_Strategies SET Selected = 0") + where, m.raceId,
                   runner.horseId, step.strategyId);
        lines += t + " Throttl PlaceBet place_remove_check_oncreate\r";
    }
    if (equalsNoCase(step.clearInputOnCreate, "y")) {
        db.execute(std::string("UPDATE tbl_Races_Horses_Strategies SET CustomValue3 = NULL") + where,
                   m.raceId, runner.horseId, step.strategyId);
        lines += t + " Throttl PlaceBet clear_input_oncreate\r";
    }
    // The runner's manual inputs CustomValue1, 1b and 1c are cleared on every bet, so a manual
    // stake or persistence is used once.
    db.execute(
        std::string("UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = NULL, CustomValue1b = NULL, "
                    "CustomValue1c = NULL") +
            where,
        m.raceId, runner.horseId, step.strategyId);
    const std::string now = db::nowLocalText(m.run.clock);
    auto& st = db.cached(
        "INSERT INTO tbl_Bets (Data, LastUpdate, ID_Race, MarketID, ID_Horse, BFSelectionID, nBet, ID_Trade, "
        "Status, RequiredSize, RequiredPrice, OriginalSize, OriginalPrice, OrderType, BidType, noTrig, "
        "ID_Strategy, Persistence, CheckMode, SkipThrottle) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, 'N', ?8, "
        "?9, "
        "?8, ?10, ?11, ?12, 0, ?13, ?14, NULL, 1)");
    st.bind(1, now).bind(2, m.raceId).bind(3, m.marketId).bind(4, runner.horseId).bind(5, runner.selectionId);
    // The stake fills both RequiredSize and OriginalSize. RequiredPrice goes through fn_TickAdd
    // with 0 ticks, while OriginalPrice keeps the price rounded to cents.
    st.bind(6, step.nBet).bind(7, tradeId).bind(8, bet.stake).bind(9, fn_TickAdd(bet.price, 0));
    st.bind(10, round2(*bet.price)).bind(11, bet.orderType).bind(12, bet.side).bind(13, step.strategyId);
    st.bind(14, bet.persistence);
    st.run();
    *betId = db.lastInsertRowId();
    if (m.wavBetActive) {
        const std::string now = db::nowLocalText(m.run.clock);
        db::QueueJob(db, {.process = "PlayWav", .parameters = "bet", .dateStart = now, .datestamp = now});
    }
    return lines;
}

namespace {

// Why the system's own stake computation gives `args` no stake.
std::string noStakeReason(db::Connection& db, const StakeArgs& args) {
    try {
        return NoStakeReason(SystemStake(db, args), args);
    } catch (const std::exception&) {
        return "no stake";
    }
}

// The chosen pair with its price and stake, and the stake arguments kept so a missing stake can be
// explained.
struct Candidate {
    const BetStep* step = nullptr;
    const Runner* runner = nullptr;
    std::optional<double> price, stake;
    StakeArgs stakeArgs;
};

// Runs one strategy's entry loop. Returns the error text ("" when none).
std::string strategyEntries(MarketRun& m, int64_t strategyId, const std::vector<Runner>& runners) {
    auto& db = m.db();
    const auto& rules = CurrentMoneyRules();
    const std::vector<BetStep> steps = LoadActiveSteps(m, strategyId);
    // Runners whose resolved bet was not placeable; skipped for every step for the rest of this
    // call.
    std::set<int64_t> refused;
    // Only the first such note is kept.
    std::string skipped;  // a manual bet given no stake
    // The step reported in the error text; it is set before each pair's checks, so an error raised
    // while testing a pair names that pair's step.
    int currentStep = 0;
    try {
        while (m.belowHourLimit()) {
            Candidate c;
            {
                // Choice, price and stake are all read under one deferred transaction, which is
                // committed before any write.
                db::Transaction snapshot(db, db::Transaction::Mode::Deferred);
                // One instant serves every pair of this pass.
                const int64_t nowMs = db::nowUtc(m.run.clock).time_since_epoch().count();
                // Every (step, runner) pair that may open a trade, in the steps' runner
                // orders taken together; the first whose window and condition hold wins.
                struct Pair {
                    const BetStep* step;
                    const Runner* runner;
                    int order;
                };
                std::vector<Pair> pairs;
                for (const auto& step : steps) {
                    const int order = runnerOrderIndex(step.runnerOrder);
                    for (const auto& r : runners) {
                        if (refused.count(r.horseId)) continue;
                        if (m.opened.count({strategyId, r.horseId, step.nBet})) continue;
                        if (!MayOpenTrade(step, r)) continue;
                        pairs.push_back({&step, &r, order});
                    }
                }
                // Equal pairs keep step order, then runner row order.
                std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
                    return before(*a.runner, a.order, *b.runner, b.order);
                });
                for (const Pair& p : pairs) {
                    currentStep = p.step->nBet;
                    if (!InTimeWindow(*p.step, *p.runner, nowMs)) continue;
                    if (!strategy::compiler::fun_SqlCond(db, strategyId, m.raceId, p.runner->horseId, 0,
                                                         p.step->nBet, "p"))
                        continue;
                    c.step = p.step;
                    c.runner = p.runner;
                    break;
                }
                // No qualifying pair ends the loop; the result is then the skipped note or "".
                if (!c.step) break;
                // Missing rules throw, which ends this strategy's loop with an error text.
                if (!rules.price || !rules.size)
                    throw std::runtime_error("price and stake rules are not installed");
                c.price = rules.price(db, strategyId, m.raceId, c.runner->horseId, 0, c.step->nBet,
                                      c.step->priceBetRef, c.step->priceCriteria, c.step->priceAdjust);
                c.stakeArgs = EntryStakeArgs(m, strategyId, *c.step, *c.runner, c.price);
                c.stake = rules.size(db, c.stakeArgs);
                snapshot.commit();
            }
            const BetStep& step = *c.step;
            const Runner& runner = *c.runner;
            ResolvedBet bet = ResolveBet(m, step, runner, c.price, c.stake);
            // The runner is refused and the loop looks again, so the next qualifying pair can win.
            if (!Placeable(bet)) {
                refused.insert(runner.horseId);
                // A bet the user asked for by hand that the strategy's money or a limit turns to
                // nothing must not vanish without a word.
                if (skipped.empty() && bet.price && *bet.price > 0 && bet.stake <= 0 &&
                    bet.manualStake.value_or(0) != 0)
                    skipped = NoteTime(m.run.clock) + " PLACE_ENTRY nbet=" + std::to_string(step.nBet) +
                              " id_race=" + std::to_string(m.raceId) + " manual stake " +
                              Money2(std::abs(*bet.manualStake)) + " on BFSelID=" + runner.selectionId +
                              " not placed: " + noStakeReason(db, c.stakeArgs);
                continue;
            }
            const std::string note = PlacementNote(m, step, runner, bet, true);
            {
                db::Transaction tx(db);
                // Tested again under the write lock: a bet queued since the loop's test (a move,
                // a placement of the order jobs) counts before this one.
                if (!m.takeHourTransaction()) break;
                auto& ins = db.cached(
                    "INSERT INTO tbl_Trades (Datestamp, ID_Race, ID_Horse, Racedate, id_race_horse, "
                    "ID_Strategy, "
                    "Status, market_type, event_type, competition, market_name) VALUES (?, ?, ?, ?, ?, ?, "
                    "'O', ?, ?, "
                    "?, ?)");
                ins.bind(1, db::nowLocalText(m.run.clock)).bind(2, m.raceId).bind(3, runner.horseId);
                ins.bind(4, runner.raceDateTime)
                    .bind(5, runner.rowId)
                    .bind(6, strategyId)
                    .bind(7, m.marketType);
                ins.bind(8, m.eventType).bind(9, m.competition).bind(10, m.eventName);
                ins.run();
                const int64_t tradeId = db.lastInsertRowId();
                int64_t betId = 0;
                const std::string lines = WriteStepBet(m, step, runner, tradeId, bet, &betId);
                if (!rules.tradeLiability)
                    throw std::runtime_error("the trade liability rule is not installed");
                // Keeps the lower of the rule's liability and the stored one, a null counting as
                // 0.
                const double liability = rules.tradeLiability(db, tradeId);
                // The persistence goes into the column of the bet's side and the other column is
                // set to null. The note joins the placement line and the on-create lines.
                db.execute(
                    "UPDATE tbl_Trades SET Liability = min(?, ifnull(Liability, 0)), Persistence_Back = ?, "
                    "Persistence_lay = ?, note = ? WHERE ID = ?",
                    liability, bet.side == "b" ? std::optional<std::string>(bet.persistence) : std::nullopt,
                    bet.side == "l" ? std::optional<std::string>(bet.persistence) : std::nullopt,
                    note + lines, tradeId);
                // Ct_Req counts every trade requested, while Open_Trades is recounted over trades
                // with status 'O' or 'F'.
                db.execute(
                    "UPDATE tbl_Strategies SET Ct_Req = ifnull(Ct_Req, 0) + 1, Last_Trade_Datestamp = ?1, "
                    "Open_Trades = (SELECT count(*) FROM tbl_Trades WHERE ID_Strategy = ?2 AND "
                    "ifnull(Deleted, 0) = "
                    "0 AND Status IN ('O', 'F')) WHERE ID = ?2",
                    db::nowLocalText(m.run.clock), strategyId);
                tx.commit();
            }
            // Recorded only after the commit, so a pair that failed to write can be chosen again.
            m.opened.insert({strategyId, runner.horseId, step.nBet});
            // The returns rule is optional and runs after the write transaction.
            if (rules.calcReturns) rules.calcReturns(db, m.raceId, strategyId);
        }
    } catch (const std::exception& e) {
        // Any exception ends this strategy's loop; the trades already committed stay.
        return NoteTime(m.run.clock) + " PLACE_ENTRY nbet=" + std::to_string(currentStep) +
               " id_race=" + std::to_string(m.raceId) + " " + e.what();
    }
    return skipped;
}

}  // namespace

void PlaceEntryBets(MarketRun& m) {
    // The market must have an exchange id.
    if (m.marketId.empty()) return;  // a market the exchange does not know takes no bet
    std::vector<int64_t> strategies;
    {
        // Active strategies not in reset status 2. A strategy with a manual trigger is taken only
        // while the market's trigger is active.
        auto& st = m.db().cached(
            "SELECT ID FROM tbl_Strategies WHERE Active = 1 AND ifnull(ResetStatus, 0) <> 2 AND "
            "(manual_trigger = 'n' OR (manual_trigger = 'y' AND ?1 = 1)) ORDER BY ID");
        st.bind(1, m.triggerActive ? 1 : 0);
        while (st.step()) strategies.push_back(st.getInt64(0));
        st.reset();
    }
    if (strategies.empty()) return;
    // Runners and their prices are read once and shared by every strategy's loop.
    const std::vector<Runner> runners = LoadRunners(m);
    // Each strategy's result text, empty included, goes to RecordStrategyError under "PlaceError".
    for (int64_t s : strategies) RecordStrategyError(m, s, "PlaceError", strategyEntries(m, s, runners));
}

}  // namespace tarvolen::core::engine
