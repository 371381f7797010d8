/*
 * Builds the expression watcher's checklist and adds and removes watched expressions.
 * fun_ExpressionWatch opens one deferred transaction and runs a Checklist. The Checklist reads the
 * settings, the strategy row, the trade status and the strategy's steps once, then appends rows in
 * a fixed order: the watched expressions, the market rows, then the bet-1 checks, then the later
 * steps' place and update groups. Every row ends with tabs stripped and "&lt;" turned back into
 * "<". Adding a watch checks that it compiles, inserts it in its own transaction, then publishes
 * it, and deletes the row again if publishing fails.
 */
#include "core/records/expression_watch.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <map>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/engine/entry_bets.h"
#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/strategy/compiler/rules.h"

namespace tarvolen::core::records {

namespace {

using Row = ExpressionWatchRow;
using OptD = std::optional<double>;
using OptI = std::optional<int64_t>;
using OptS = std::optional<std::string>;
namespace compiler = strategy::compiler;

// ---- numbers as text, whatever the locale ------------------------------------------------

std::string fixed(double v, int places) {
    // Rounds before formatting, so the text and the rounding agree. std::to_chars ignores the
    // locale, so the decimal point is always ".". Example: fixed(2.345, 2) gives "2.35" if roundTo
    // rounds half away from zero.
    v = roundTo(v, places);
    if (v == 0) v = 0;  // no "-0.00"
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, places);
    return std::string(b, r.ptr);
}
// A missing number stays missing, so the row shows no value rather than "0.00". Example:
// num2(3.456) gives "3.46"; num6 gives six places.
OptS num2(OptD v) {
    return v ? OptS(fixed(*v, 2)) : std::nullopt;
}
OptS num6(OptD v) {
    return v ? OptS(fixed(*v, 6)) : std::nullopt;
}
OptS numI(OptI v) {
    return v ? OptS(std::to_string(*v)) : std::nullopt;
}
// In a label a missing number reads as nothing.
std::string label(const OptS& s) {
    return s.value_or("");
}
// Rounds to two decimals but keeps a missing setting missing, so later checks can still tell "not
// set" from 0.
OptD round2opt(OptD v) {
    return v ? OptD(round2(*v)) : std::nullopt;
}

// The search resumes after the inserted text, so a `to` that contains `from` is never scanned
// again and the loop ends. Example: "a&lt;b&lt;c" with "&lt;" and "<" gives "a<b<c".
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// ---- what a rule gives, or why it failed ----------------------------------------------------

template <class T>
struct Got {
    // Holds either a value or the message of the exception thrown while computing it. Both are
    // empty when the rule returned no value without throwing, and callers treat that as a failing
    // row without an error text.
    std::optional<T> value;
    std::string error;
};
// Only std::exception and its subclasses are caught and turned into an error; any other throw
// leaves the checklist.
template <class T, class F>
Got<T> attempt(F&& f) {
    try {
        return {f(), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// ---- the rows read ---------------------------------------------------------------------------

struct Step {
    // One row of tbl_Strategies_defs, that is, one numbered bet of the strategy. Text fields are
    // kept as read and compared later ignoring case.
    int nBet = 0;
    OptS placeCondition, updateCondition, deleteCondition, updateOption;
    int priceBetRef = 0;
    std::string priceCriteria;
    double priceAdjust = 0;
    std::string useLackingCapital, targetAmount, bidType, persistence;
    OptD minBack, maxBack, minLay, maxLay;
    std::string timeLower, timeUpper, marketStatus, onlyFirst;
};

// Returns the steps in nBet order. A null price_bet_ref or price_adjust becomes 0, and bidtype is
// lower-cased so the exact comparisons with "l", "h" and "*" in money() hold whatever case was
// stored.
std::vector<Step> loadSteps(db::Connection& db, int64_t strategyId) {
    std::vector<Step> out;
    auto& st = db.cached(
        "SELECT nBet, place_condition, update_condition, delete_condition, update_option, price_bet_ref, "
        "price_criteria, price_adjust, use_lacking_capital, bet_size_is_target_amount, bidtype, "
        "place_persistence, place_min_back_price, place_max_back_price, place_min_lay_price, "
        "place_max_lay_price, betting_time_range_lower, betting_time_range_upper, market_status, "
        "only_first_bet_trigs_trade FROM tbl_Strategies_defs WHERE ID_Strategy = ? ORDER BY nBet");
    st.bindAll(strategyId);
    while (st.step()) {
        Step s;
        s.nBet = st.getInt(0);
        s.placeCondition = st.getOptText(1);
        s.updateCondition = st.getOptText(2);
        s.deleteCondition = st.getOptText(3);
        s.updateOption = st.getOptText(4);
        s.priceBetRef = st.isNull(5) ? 0 : st.getInt(5);
        s.priceCriteria = st.getText(6);
        s.priceAdjust = st.isNull(7) ? 0 : st.getDouble(7);
        s.useLackingCapital = st.getText(8);
        s.targetAmount = st.getText(9);
        s.bidType = toLower(st.getText(10));
        s.persistence = st.getText(11);
        s.minBack = st.getOptDouble(12);
        s.maxBack = st.getOptDouble(13);
        s.minLay = st.getOptDouble(14);
        s.maxLay = st.getOptDouble(15);
        s.timeLower = st.getText(16);
        s.timeUpper = st.getText(17);
        s.marketStatus = st.getText(18);
        s.onlyFirst = st.getText(19);
        out.push_back(std::move(s));
    }
    // The statement comes from the connection's cache, so it is reset before it can be bound
    // again.
    st.reset();
    return out;
}

// The strategy's tbl_Strategies row. It stays empty when no such strategy exists, and then the
// capital rows are left out.
struct StrategyRow {
    OptI active;
    OptS resetCondition;
    OptI numReset, maxReset;
    OptD netPl, liability;
};

// Read once at the start of run(), so every row of one checklist sees the same settings.
struct Settings {
    OptI maxTransactions, transactions, excludeOpenTrades, maxPlaceBetMin;
    // As the engine's stake computation receives them, two decimals.
    OptD maxTotalLiability, dailyNetPl, maxDailyLoss, maxDailyWin;
};

// ---- the checklist -------------------------------------------------------------------------

class Checklist {
  public:
    // Meant for one run(): run() moves its rows out and leaves rows_ empty.
    Checklist(db::Connection& db, int64_t r, int64_t h, int64_t s, int64_t t, const Clock& clock)
        : db_(db), race_(r), horse_(h), strategy_(s), trade_(t), clock_(clock) {}

    std::vector<Row> run();

  private:
    // Result 1 passes and 2 fails. idExpression is 0 because only watched-expression rows carry an
    // ID.
    void add(std::string description, OptS value, bool pass) {
        rows_.push_back({std::move(description), std::move(value), pass ? 1 : 2, 0});
    }
    // An error row shows the exception text as its value and always fails.
    void addError(std::string description, const std::string& error) {
        rows_.push_back({std::move(description), error, 2, 0});
    }

    void watchedExpressions();
    void marketRows();
    void entryChecks(const Step* first);
    void transactionsRow();
    std::string transactionsLabel() const {
        return "GLOBAL Transactions in this hour (max " + label(numI(cfg_.maxTransactions)) + ")";
    }
    // One placement (`update` false) or replacement of step n.
    struct Money {
        // `requested` is the stake without capital protection and `approved` the stake with it.
        // Each holds either a value or the error of its own rule.
        Got<double> price, requested, approved;
        std::string side;  // "b" or "l"
    };
    Money money(const Step& step, int64_t trade, engine::StakeSection section, int64_t excludeBet);
    OptS persistence(const Step& step);
    void capitalRows(int n, const Money& m, int64_t excludeBet);
    void placeGroup(const Step& step, int64_t trade);
    void updateGroup(const Step& step);
    void deleteRow(const Step* first);
    bool conditionRow(const std::string& description, const std::string& shown, int64_t trade, int n,
                      const char* action);

    // Every SQL helper below runs on this connection inside fun_ExpressionWatch's snapshot.
    db::Connection& db_;
    const int64_t race_, horse_, strategy_, trade_;
    const Clock& clock_;
    Settings cfg_;
    std::optional<StrategyRow> strategyRow_;
    // Read only when the checklist is for a trade (trade_ > 0), and left empty otherwise.
    OptS tradeStatus_;
    std::vector<Row> rows_;
};

std::vector<Row> Checklist::run() {
    // The transaction count comes from the engine's own hourly count, not from a setting. The four
    // money settings are rounded to cents here, as the stake rules receive them.
    cfg_.maxTransactions = db::fun_GetCfgInt(db_, "max_transactions_hour");
    cfg_.transactions = engine::HourTransactions(db_, clock_);  // as the engine tests the cap
    cfg_.excludeOpenTrades = db::fun_GetCfgInt(db_, "exclude_open_trades");
    cfg_.maxPlaceBetMin = db::fun_GetCfgInt(db_, "max_placebet_min");
    cfg_.maxTotalLiability = round2opt(db::fun_GetCfgDbl(db_, "max_total_liability"));
    cfg_.dailyNetPl = round2opt(db::fun_GetCfgDbl(db_, "daily_net_pl"));
    cfg_.maxDailyLoss = round2opt(db::fun_GetCfgDbl(db_, "max_daily_loss"));
    cfg_.maxDailyWin = round2opt(db::fun_GetCfgDbl(db_, "max_daily_win"));
    {
        auto& st = db_.cached(
            "SELECT Active, ResetCondition, NumReset, MaxReset, NetPL, liability FROM tbl_Strategies WHERE "
            "ID = ?");
        st.bindAll(strategy_);
        if (st.step())
            strategyRow_ = StrategyRow{st.getOptInt64(0), st.getOptText(1),   st.getOptInt64(2),
                                       st.getOptInt64(3), st.getOptDouble(4), st.getOptDouble(5)};
        st.reset();
    }
    // An unknown trade leaves the status empty, which fails every "trade is open" row.
    if (trade_ > 0) tradeStatus_ = db_.queryText("SELECT Status FROM tbl_Trades WHERE ID = ?", trade_);
    const std::vector<Step> steps = loadSteps(db_, strategy_);
    const Step* first = nullptr;
    // `first` points into `steps`, which lives until run() returns. If several rows have nBet 1,
    // the last one read wins.
    for (const auto& s : steps)
        if (s.nBet == 1) first = &s;
    // Used when the strategy has no step 1, so bet 1's place or update rows still appear, with
    // empty conditions and settings.
    const Step noStep{.nBet = 1};

    watchedExpressions();
    marketRows();
    // With no trade, the entry checks and bet 1's placement are shown. With a trade, bet 1's
    // update and delete checks are shown instead.
    if (trade_ == 0) {
        entryChecks(first);
        placeGroup(first ? *first : noStep, 0);
    } else {
        updateGroup(first ? *first : noStep);
        deleteRow(first);
    }
    // Later steps' placements are shown on entry only when step 1 exists and its
    // only_first_bet_trigs_trade is not "y". Example: "Y" with trade 0 shows bet 1's place group
    // alone.
    const bool everyStepOpens = first && !equalsNoCase(first->onlyFirst, "y");
    if (trade_ > 0 || everyStepOpens)
        for (const auto& s : steps)
            if (s.nBet > 1) placeGroup(s, trade_);
    if (trade_ > 0)
        for (const auto& s : steps)
            if (s.nBet > 1) updateGroup(s);

    // Tabs are dropped and "&lt;" restored in every value, including watched-expression results
    // and error messages.
    for (Row& r : rows_) {
        if (!r.value) continue;
        std::string v;
        for (char c : *r.value)
            if (c != '\t') v += c;
        r.value = replaceAll(std::move(v), "&lt;", "<");
    }
    return std::move(rows_);
}

// All watches are read and the statement reset before any is evaluated, so the evaluations' own
// queries never run while this query is still stepping.
void Checklist::watchedExpressions() {
    std::vector<std::pair<int64_t, std::string>> watches;
    {
        auto& st = db_.cached("SELECT ID, sql_string FROM tbl_ExpressionWatch ORDER BY ID");
        while (st.step()) watches.emplace_back(st.getInt64(0), st.getText(1));
        st.reset();
    }
    for (const auto& [id, text] : watches) {
        // The value starts as "", not empty, so an expression that yields no value shows a blank
        // value and still passes.
        Row r{text, std::string(), 1, id};
        try {
            const OptD v =
                compiler::fun_SqlExpr(db_, strategy_, race_, horse_, trade_, 1, "ExpressionWatch", id);
            // Six decimals, cut to 30 characters. Example: 12.5 becomes "12.500000".
            if (v) r.value = fixed(*v, 6).substr(0, 30);
        } catch (const std::exception& e) {
            // A failing expression shows its error and fails only its own row; the loop goes on
            // with the next watch.
            r.value = e.what();
            r.result = 2;
        }
        rows_.push_back(std::move(r));
    }
}

void Checklist::marketRows() {
    OptS status;
    OptI excluded, abandoned;
    auto& st = db_.cached("SELECT MarketStatus, Excluded, Abandoned FROM tbl_Races WHERE ID = ?");
    st.bindAll(race_);
    if (st.step()) {
        status = st.getOptText(0);
        excluded = st.getOptInt64(1);
        abandoned = st.getOptInt64(2);
    }
    st.reset();
    // The engine evaluates a market only when it is open and both flags are 0.
    add("GLOBAL Market status", status, status && equalsNoCase(*status, "OPEN"));
    // A missing race row or a null flag fails, just like a non-zero flag.
    add("GLOBAL Excluded Market", numI(excluded), excluded && *excluded == 0);
    add("GLOBAL Abandoned Market", numI(abandoned), abandoned && *abandoned == 0);
}

// Used before follow-up placements and updates. It passes below the hourly cap or whenever
// exclude_open_trades is 1. Example: 5 transactions with a cap of 5 pass only through that
// setting.
void Checklist::transactionsRow() {
    const bool below =
        cfg_.transactions && cfg_.maxTransactions && *cfg_.transactions < *cfg_.maxTransactions;
    add(transactionsLabel(), numI(cfg_.transactions), below || cfg_.excludeOpenTrades == 1);
}

void Checklist::entryChecks(const Step* first) {
    // For entry, exclude_open_trades does not waive the cap, and a missing cap or count fails.
    add(transactionsLabel(), numI(cfg_.transactions),
        cfg_.transactions && cfg_.maxTransactions && *cfg_.transactions < *cfg_.maxTransactions);

    // The placements asked for in the last minute, by their jobs' local time stamps.
    const db::DateTimeMs now = db::nowLocal(clock_);
    // Counts placeOrders jobs stamped within the last 60 seconds of local time, both ends
    // included. The time stamps are compared as formatted text.
    const int64_t placed =
        db_.queryInt(
               "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND Datestamp >= ? AND "
               "Datestamp <= ?",
               db::formatDateTime(now - std::chrono::seconds(60)), db::formatDateTime(now))
            .value_or(0);
    // Passes while the count is at most the limit. Example: a limit of 3 with 3 placements passes.
    // A missing limit fails.
    add("GLOBAL Bet placed in the last minute (max " + label(numI(cfg_.maxPlaceBetMin)) + ")",
        std::to_string(placed), cfg_.maxPlaceBetMin && placed <= *cfg_.maxPlaceBetMin);

    // These are read again unrounded, unlike cfg_, and shown with six decimals.
    const OptD loss = db::fun_GetCfgDbl(db_, "max_daily_loss"), win = db::fun_GetCfgDbl(db_, "max_daily_win"),
               daily = db::fun_GetCfgDbl(db_, "daily_net_pl");
    // Example: with a stop loss of -100, a daily result of -120 fails. A missing setting or daily
    // figure fails.
    add("GLOBAL Daily Stop loss (>= " + label(num6(loss)) + ")", num6(daily),
        daily && loss && *daily >= *loss);
    add("GLOBAL Daily Stop Win (<= " + label(num6(win)) + ")", num6(daily), daily && win && *daily <= *win);

    const OptI active = strategyRow_ ? strategyRow_->active : std::nullopt;
    // A missing strategy or a null Active compares unequal to 1 and fails.
    add("STRATEGY Active", numI(active), active == 1);

    OptD b1, l1;
    OptS raceDateTime, inPlay;
    {
        auto& st = db_.cached(
            "SELECT B1_Price, L1_Price, RaceDateTime, in_play_datestamp FROM tbl_Races_Horses WHERE ID_Race "
            "= ? AND "
            "ID_Horse = ?");
        st.bindAll(race_, horse_);
        if (st.step()) {
            b1 = st.getOptDouble(0);
            l1 = st.getOptDouble(1);
            raceDateTime = st.getOptText(2);
            inPlay = st.getOptText(3);
        }
        st.reset();
    }
    // Without step 1, all bounds and window texts are empty, and each pre-filter row fails because
    // `first` is null.
    const Step s = first ? *first : Step{};
    // The engine's range test: a runner without a best back price counts as 1000, one without a
    // best lay price as 1.01.
    const double b = b1.value_or(1000), l = l1.value_or(1.01);
    // Missing bounds default to 1.01 and 1000. Example: bounds 2 to 5 with a best back price of
    // 3.4 pass. With no bounds and no price, b is 1000 and the test holds, but the row still shows
    // no value.
    add("BET 1 Pre-Filter Back price (" + label(num2(s.minBack)) + " -> " + label(num2(s.maxBack)) + ")",
        num2(b1), first && b >= s.minBack.value_or(1.01) && b <= s.maxBack.value_or(1000));
    add("BET 1 Pre-Filter Lay price (" + label(num2(s.minLay)) + " -> " + label(num2(s.maxLay)) + ")",
        num2(l1), first && l >= s.minLay.value_or(1.01) && l <= s.maxLay.value_or(1000));

    const std::string windowLabel =
        "BET 1 Pre-Filter Seconds at the start (" + s.timeLower + " -> " + s.timeUpper + ")";
    const int64_t nowMs = db::nowUtc(clock_).time_since_epoch().count();
    // The seconds are counted from the in-play time stamp when the step's market_status is
    // "Inplay", and from the race start otherwise.
    const int64_t seconds =
        engine::SecondsFromReference(equalsNoCase(s.marketStatus, "Inplay") ? inPlay : raceDateTime, nowMs);
    // If either bound's text cannot be read, TimeWindowBound throws and the row shows that error
    // instead of the seconds.
    const auto bounds = attempt<std::pair<int64_t, int64_t>>([&] {
        return std::make_pair(engine::TimeWindowBound(s.timeLower, -999999999),
                              engine::TimeWindowBound(s.timeUpper, 999999999));
    });
    if (!bounds.value)
        addError(windowLabel, bounds.error);
    else
        add(windowLabel, std::to_string(seconds),
            first && bounds.value->first <= seconds && seconds <= bounds.value->second);

    // The max-reset row appears only when the strategy has a reset condition that is not blank.
    if (strategyRow_ && strategyRow_->resetCondition && !trim(*strategyRow_->resetCondition).empty()) {
        const std::string shown =
            label(numI(strategyRow_->numReset)) + "/" + label(numI(strategyRow_->maxReset));
        const auto holds =
            attempt<bool>([&] { return compiler::fun_SqlCond(db_, strategy_, race_, horse_, 0, 0, "r"); });
        if (!holds.value) {
            addError("STRATEGY max reset", holds.error);
        } else {
            // Null counts read as 0, so with both counts null the resets count as used up.
            const bool exhausted = strategyRow_->numReset.value_or(0) >= strategyRow_->maxReset.value_or(0);
            // Fails only when the reset condition holds and the resets are used up. Example: 3/3
            // with the condition true fails; 2/3 passes.
            add("STRATEGY max reset", shown, !(*holds.value && exhausted));
        }
    }
}

// The row shows `shown` rather than the condition's value. It returns true only when the condition
// was evaluated and held; an evaluation error adds an error row and returns false.
bool Checklist::conditionRow(const std::string& description, const std::string& shown, int64_t trade, int n,
                             const char* action) {
    const auto holds =
        attempt<bool>([&] { return compiler::fun_SqlCond(db_, strategy_, race_, horse_, trade, n, action); });
    if (!holds.value) {
        addError(description, holds.error);
        return false;
    }
    add(description, shown, *holds.value);
    return *holds.value;
}

Checklist::Money Checklist::money(const Step& step, int64_t trade, engine::StakeSection section,
                                  int64_t excludeBet) {
    // The price and stake rules are installed in the engine. Without them, each money row reports
    // the error text below rather than throwing.
    const auto& rules = engine::CurrentMoneyRules();
    Money m;
    // The price is computed first because the stake arguments take it as placePrice. A failed
    // price reaches the stake rules as no price.
    m.price = attempt<double>([&]() -> OptD {
        if (!rules.price) throw std::runtime_error("price and stake rules are not installed");
        const OptD p = rules.price(db_, strategy_, race_, horse_, trade, step.nBet, step.priceBetRef,
                                   step.priceCriteria, step.priceAdjust);
        return round2opt(p);
    });
    engine::StakeArgs a;
    a.strategyId = strategy_;
    a.raceId = race_;
    a.horseId = horse_;
    a.tradeId = trade;
    // The step number the stake rule sees depends on the section (entry, follow-up or update) as
    // well as on the step and its price reference.
    a.nbet = engine::StakeStep(section, step.nBet, step.priceBetRef);
    a.bidType = step.bidType;
    a.useLackingCapital = step.useLackingCapital;
    a.placePrice = m.price.value;
    a.betSizeIsTargetAmount = step.targetAmount;
    a.maxTotalLiability = cfg_.maxTotalLiability;
    a.dailyNetPl = cfg_.dailyNetPl;
    a.maxDailyLoss = cfg_.maxDailyLoss;
    a.maxDailyWin = cfg_.maxDailyWin;
    a.excludeBetId = excludeBet;
    // Both stakes use the same arguments and differ only in capital protection: requested is
    // without it, approved with it.
    const auto stake = [&](bool protect) {
        return attempt<double>([&]() -> OptD {
            if (!rules.size) throw std::runtime_error("price and stake rules are not installed");
            engine::StakeArgs b = a;
            b.capitalProtection = protect;
            return round2opt(rules.size(db_, b));
        });
    };
    m.requested = stake(false);
    m.approved = stake(true);
    // The side the engine places: a "*" or hedge step takes it from the stake's sign.
    if (step.bidType == "*" || step.bidType == "h")
        m.side = m.approved.value.value_or(0) < 0 ? "l" : "b";
    else
        m.side = step.bidType == "l" ? "l" : "b";
    return m;
}

// Returns the step's own persistence unless it is "Manual Input", compared ignoring case.
OptS Checklist::persistence(const Step& step) {
    if (!equalsNoCase(step.persistence, "Manual Input")) return step.persistence;
    // As the engine resolves it: the runner's manual persistence, "lapse" when there is none.
    const OptS manual = db_.queryText(
        "SELECT CustomValue1c FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? AND ID_Horse = ? AND "
        "ID_Strategy = ?",
        race_, horse_, strategy_);
    return manual && !manual->empty() ? *manual : std::string("lapse");
}

void Checklist::capitalRows(int n, const Money& m, int64_t excludeBet) {
    // Without a strategy row there is no net P&L or stored liability to work from, so the capital
    // rows are omitted.
    if (!strategyRow_) return;
    const std::string sn = std::to_string(n);
    const std::string capitalLabel = "STRATEGY Available capital after bet " + sn + " (>=0)";
    // A null maxliability becomes 999999999. The absolute value is used, so the limit is compared
    // as a negative bound.
    const auto maxLiability = attempt<double>([&] {
        return OptD(round2(std::abs(
            compiler::fun_SqlExpr(db_, strategy_, 0, 0, 0, 0, "maxliability", 0).value_or(999999999))));
    });
    const std::string liabilityLabel =
        "STRATEGY Liability with bet " + sn +
        " (>= " + (maxLiability.value ? fixed(-*maxLiability.value, 2) : std::string()) + ")";
    const std::string totalLabel =
        "GLOBAL total liability with bet " + sn + " (>=" + label(num2(cfg_.maxTotalLiability)) + ")";
    // An error in the requested stake is rethrown here, so all three rows show it.
    const auto figures = attempt<std::pair<double, double>>([&] {
        // The strategy's worst outcome in this market with the new bet (and without the bet it
        // would replace), over its runners here.
        if (!m.requested.error.empty()) throw std::runtime_error(m.requested.error);
        // The stake's size without its sign; the side was already taken from the sign in money().
        const double size = std::abs(m.requested.value.value_or(0));
        std::vector<int64_t> runners;
        {
            auto& st = db_.cached(
                "SELECT ID_Horse FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? AND ID_Strategy = ? "
                "ORDER BY "
                "ID_Horse");
            st.bindAll(race_, strategy_);
            while (st.step()) runners.push_back(st.getInt64(0));
            st.reset();
        }
        OptD market;
        // The worst return over the strategy's runners in this market, the new bet included. With
        // no runners it counts as 0.
        for (int64_t h : runners) {
            const double v = engine::fun_BFReturnPlusBet(db_, race_, h, strategy_, horse_, m.side,
                                                         m.price.value, size, excludeBet);
            market = market ? std::min(*market, v) : v;
        }
        // The strategy's liabilities in other markets, counting only non-zero ones.
        const double others =
            db_.queryDouble(
                   "SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies WHERE ID_Strategy = ? AND "
                   "ID_Race <> ? AND Liability <> 0",
                   strategy_, race_)
                .value_or(0);
        return std::make_pair(round2(market.value_or(0)), round2(others));
    });
    const auto capital = attempt<double>([&] {
        return OptD(round2(compiler::fun_SqlExpr(db_, strategy_, 0, 0, 0, 0, "capital", 0).value_or(0)));
    });
    if (!figures.value) {
        addError(capitalLabel, figures.error);
        addError(liabilityLabel, figures.error);
        addError(totalLabel, figures.error);
        return;
    }
    // Summed as decimals: the capital check tolerates less than a cent short, no binary residue.
    const auto [market, others] = *figures.value;
    const Decimal withBet = Decimal::fromDouble(market) + Decimal::fromDouble(others);
    if (!capital.value) {
        addError(capitalLabel, capital.error);
    } else {
        // Example: capital 100, net P&L -20, market -75 and others -5 give 0.00, which passes;
        // -0.01 would fail.
        const Decimal available = Decimal::fromDouble(*capital.value) +
                                  Decimal::fromDouble(strategyRow_->netPl.value_or(0)) + withBet;
        add(capitalLabel, num2(available.toDouble()), available >= Decimal::fromDouble(-0.009));
    }
    if (!maxLiability.value)
        addError(liabilityLabel, maxLiability.error);
    else
        add(liabilityLabel, num2(withBet.toDouble()), withBet >= -Decimal::fromDouble(*maxLiability.value));
    // The total stored on the ID_Strategy = 0 rows, less this strategy's stored liability, so the
    // figure with the bet takes the stored figure's place rather than adding to it.
    const Decimal allStrategies =
        Decimal::fromDouble(
            db_.queryDouble("SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies WHERE ID_Strategy = 0 "
                            "AND Liability <> 0")
                .value_or(0)) -
        Decimal::fromDouble(strategyRow_->liability.value_or(0));
    const Decimal total = allStrategies + withBet;
    // A missing max_total_liability setting fails this row.
    add(totalLabel, num2(total.toDouble()),
        cfg_.maxTotalLiability && total >= Decimal::fromDouble(*cfg_.maxTotalLiability));
}

void Checklist::placeGroup(const Step& step, int64_t trade) {
    const std::string bn = "BET " + std::to_string(step.nBet);
    // Bet 1's transactions row already came from entryChecks, so only later steps add one here.
    if (step.nBet > 1) transactionsRow();
    // The condition's row is added whatever its result, and the money rows follow regardless.
    // "&gt;" is shown as ">".
    conditionRow(bn + " Place condition", replaceAll(step.placeCondition.value_or(""), "&gt;", ">"), trade,
                 step.nBet, "p");
    const auto section = trade == 0 ? engine::StakeSection::Entry : engine::StakeSection::FollowUp;
    const Money m = money(step, trade, section, 0);
    // An error row appears only when a value is missing and an error exists. A missing value
    // without an error, or a zero, is a plain failing row.
    const auto moneyRow = [&](const std::string& d, const Got<double>& g) {
        if (!g.value && !g.error.empty())
            addError(d, g.error);
        else
            add(d, num2(g.value), g.value && *g.value != 0);
    };
    moneyRow(bn + " Place Price", m.price);
    moneyRow(bn + " Place Requested Size", m.requested);
    moneyRow(bn + " Place Approved Size", m.approved);
    // Side and persistence only inform, so these rows always pass.
    add(bn + " Place BidType", std::string(m.side == "l" ? "LAY" : "BACK"), true);
    add(bn + " Place Persistence", persistence(step), true);
    capitalRows(step.nBet, m, 0);
}

void Checklist::updateGroup(const Step& step) {
    const std::string bn = "BET " + std::to_string(step.nBet);
    // A step whose update option is not "y" gets a single failing row and nothing else.
    if (!equalsNoCase(step.updateOption.value_or(""), "y")) {
        add(bn + " Update Option Active", std::string("0"), false);
        return;
    }
    transactionsRow();
    add(bn + " Update trade is open", tradeStatus_, tradeStatus_ && equalsNoCase(*tradeStatus_, "O"));
    // The step's latest bet that is not deleted.
    int64_t betId = 0;
    OptS betStatus;
    {
        auto& st = db_.cached(
            "SELECT ID, Status FROM tbl_Bets WHERE ID_Trade = ? AND nBet = ? AND ifnull(Deleted, 0) = 0 "
            "ORDER BY ID "
            "DESC LIMIT 1");
        // Bound to the checklist's trade. The newest bet of the step that is not deleted is the
        // one an update would replace.
        st.bindAll(trade_, step.nBet);
        if (st.step()) {
            betId = st.getInt64(0);
            betStatus = st.getOptText(1);
        }
        st.reset();
    }
    // Only statuses "P" and "U" count as unmatched.
    const bool unmatched = betStatus && (equalsNoCase(*betStatus, "P") || equalsNoCase(*betStatus, "U"));
    // A later step with no bet shows "N". Bet 1 without a bet shows the status row with no value,
    // which fails.
    if (step.nBet > 1 && betId == 0)
        add(bn + " Update bet exists", std::string("N"), false);
    else
        add(bn + " Update bet is unmatched", betStatus, unmatched);
    // The condition, price, size and capital rows follow only when the trade is open and the bet
    // unmatched.
    if (!(tradeStatus_ && equalsNoCase(*tradeStatus_, "O") && unmatched)) return;

    conditionRow(bn + " Update condition", "(" + step.updateCondition.value_or("") + ")", trade_, step.nBet,
                 "u");
    // The bet being replaced is excluded, so its stake is not counted against the capital twice.
    const Money m = money(step, trade_, engine::StakeSection::Update, betId);
    if (!m.price.value && !m.price.error.empty())
        addError(bn + " Update Price", m.price.error);
    else
        add(bn + " Update Price", num2(m.price.value), m.price.value && *m.price.value != 0);
    // The update shows only the approved stake, not the requested one.
    if (!m.approved.value && !m.approved.error.empty())
        addError(bn + " Update Size", m.approved.error);
    else
        add(bn + " Update Size", num2(m.approved.value), m.approved.value && *m.approved.value != 0);
    add(bn + " Update BidType", std::string(m.side == "l" ? "LAY" : "BACK"), true);
    add(bn + " Update Persistence", persistence(step), true);
    capitalRows(step.nBet, m, betId);
}

void Checklist::deleteRow(const Step* first) {
    const std::string text = first ? first->deleteCondition.value_or("") : std::string();
    // Evaluated even without step 1, with "()" as the shown text.
    conditionRow("BET 1 Delete condition", "(" + text + ")", trade_, 1, "d");
}

}  // namespace

const std::vector<std::string>& ExpressionWatchColumns() {
    // Built once and returned by reference for the life of the program.
    static const std::vector<std::string> columns = {"Description", "Value", "Result", "Remove",
                                                     "id_expression"};
    return columns;
}

std::vector<ExpressionWatchRow> fun_ExpressionWatch(db::Connection& db, int64_t raceId, int64_t horseId,
                                                    int64_t strategyId, int64_t tradeId, const Clock& clock) {
    // One read snapshot: the rows describe one moment.
    db::Transaction snapshot(db, db::Transaction::Mode::Deferred);
    // The rows are built inside the snapshot, and it is committed only after the last row.
    auto rows = Checklist(db, raceId, horseId, strategyId, tradeId, clock).run();
    snapshot.commit();
    return rows;
}

AddWatchOutcome AddExpressionWatch(db::Connection& db, const std::string& text) {
    AddWatchOutcome out;
    // A blank text returns added false with no error and no ID.
    if (trim(text).empty()) return out;
    // A text already stored returns the same empty outcome. The match uses the database's own
    // comparison of sql_string.
    if (db.queryInt("SELECT ID FROM tbl_ExpressionWatch WHERE sql_string = ?", text)) return out;
    // Compiled before it is stored, and published once stored: never while holding the write
    // lock, which a strategy compile waits for while it holds the compiler.
    try {
        compiler::CheckWatchRule(db, text);
    } catch (const compiler::RuleError& e) {
        out.error = e.what();
        return out;
    }
    {
        // The insert is committed before publishing, so the write lock is not held during the
        // compiler call.
        db::Transaction tx(db);
        db.execute("INSERT INTO tbl_ExpressionWatch (sql_string) VALUES (?)", text);
        out.id = db.lastInsertRowId();
        tx.commit();
    }
    try {
        compiler::PublishWatchRule(db, out.id, text);
    } catch (const compiler::RuleError& e) {
        // What was checked a moment ago no longer compiles (the variables changed): not kept.
        db::Transaction tx(db);
        db.execute("DELETE FROM tbl_ExpressionWatch WHERE ID = ?", out.id);
        tx.commit();
        // After the rollback delete, no ID is reported, and the compiler's reason is returned.
        out.id = 0;
        out.error = e.what();
        return out;
    }
    out.added = true;
    return out;
}

void RemoveExpressionWatch(db::Connection& db, int64_t id) {
    // Ids of 0 or less are ignored. The row is deleted and committed before the compiler forgets
    // the rule, so no write lock is held across that call, as in AddExpressionWatch.
    if (id <= 0) return;
    db::Transaction tx(db);
    db.execute("DELETE FROM tbl_ExpressionWatch WHERE ID = ?", id);
    tx.commit();
    compiler::RemoveWatchRule(db, id);
}

}  // namespace tarvolen::core::records
