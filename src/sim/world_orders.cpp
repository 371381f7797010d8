// Orders: validation, best-execution matching, cancels, replaces, persistence updates,
// current and cleared orders, exposure and funds.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/json_util.h"
#include "sim/world.h"

namespace tarvolen::sim {
namespace {

// Serves the account-facing order calls against a shared order store: orders_ holds every bet
// placed, orderIndex_ maps bet ids to positions in it and each market lists its bets' positions in
// m.orders. Placement validates all instructions, checks the account's worst-case exposure through
// fundsAllow, then stores each bet and matches it at once against the generated ladder and other
// customers' opposite bets. Cancels, replaces and persistence updates change stored bets in place;
// a bet's life is kept in counters for matched, lapsed, cancelled and voided money plus a
// completion time set once. Most calls first advance the markets they touch to now_, so lapses and
// settlements due by then are visible, and answer in the exchange's report layout.
struct CurrencyRule {
    // Currency code the rule applies to, compared with the account's configured currency.
    const char* code;
    // Smallest limit stake and smallest back SP liability, in currency units.
    double minStake;
    // A limit stake below minStake is still accepted when stake × price reaches this.
    double minPayout;
    // Smallest lay SP liability.
    double minBspLiability;
};

// Betting minimums per currency; the first entry doubles as the default.
constexpr CurrencyRule kCurrencies[] = {
    {"GBP", 1, 10, 10}, {"EUR", 1, 20, 10},    {"USD", 1, 20, 20},    {"AUD", 5, 30, 30},
    {"CAD", 2, 30, 30}, {"DKK", 15, 150, 150}, {"NOK", 10, 150, 150}, {"SEK", 15, 150, 150},
    {"SGD", 2, 30, 30}, {"NZD", 2, 10, 10},    {"HKD", 10, 125, 125},
};

// Rule for a currency code; unknown codes get the first entry.
CurrencyRule currencyRule(const std::string& code) {
    for (const CurrencyRule& c : kCurrencies)
        if (code == c.code) return c;
    return kCurrencies[0];
}

const char* sideText(Side s) {
    return s == Side::Back ? "BACK" : "LAY";
}

// Text of a persistence type; the return after the switch covers values outside the enumeration.
const char* persistenceText(Persistence p) {
    switch (p) {
        case Persistence::Lapse:
            return "LAPSE";
        case Persistence::Persist:
            return "PERSIST";
        case Persistence::MarketOnClose:
            return "MARKET_ON_CLOSE";
    }
    return "LAPSE";
}

// Reads a persistence name into out and reports whether it was known; out is unchanged on failure.
bool parsePersistence(const std::string& s, Persistence& out) {
    if (s == "LAPSE")
        out = Persistence::Lapse;
    else if (s == "PERSIST")
        out = Persistence::Persist;
    else if (s == "MARKET_ON_CLOSE")
        out = Persistence::MarketOnClose;
    else
        return false;
    return true;
}

// Builds a whole-call failure with one FAILURE entry per instruction, in the same order, so a
// caller can overwrite single entries by index. A non-array instructions value gives an empty
// list, and customerRef is only included when set.
Json failureReport(const std::string& customerRef, const std::string& errorCode, const std::string& marketId,
                   const Json& instructions, const char* instructionCode) {
    Json report;
    if (!customerRef.empty()) report["customerRef"] = customerRef;
    report["status"] = "FAILURE";
    report["errorCode"] = errorCode;
    report["marketId"] = marketId;
    Json reports = Json::array();
    if (instructions.is_array()) {
        for (const Json& ins : instructions) {
            Json r;
            r["status"] = "FAILURE";
            r["errorCode"] = instructionCode;
            r["instruction"] = ins;
            reports.push_back(r);
        }
    }
    report["instructionReports"] = reports;
    return report;
}

double liabilityOf(Side side, double price, double size) {
    return side == Side::Back ? size : size * (price - 1.0);
}

// The exchange refuses a bet whose winnings (for a lay, its liability) rounded to the penny are
// more than 25 % above or 20 % below the exact amount.
bool profitRatioOk(Cents size, double price) {
    const double exact = money(size) * (price - 1.0);
    if (exact <= 0) return true;
    // A 0.01 stake at 1.3 has exact winnings 0.003, which round to 0.00 and fail the 80 % floor; a
    // 2.00 stake at 1.01 wins exactly 0.02 and passes. The 1e-9 margins absorb floating-point
    // error, and a price at or below 1 always passes.
    const double rounded = std::round(exact * 100.0) / 100.0;
    return rounded <= exact * 1.25 + 1e-9 && rounded >= exact * 0.8 - 1e-9;
}

}  // namespace

// Adds a fill to a bet at the given price and time, updates the matched amount and timestamps on
// bet and market, and completes the bet once nothing is left unmatched. A zero or negative size
// adds nothing.
void World::addFill(Market& m, Order& o, double price, Cents size, std::int64_t t) {
    if (size <= 0) return;
    o.fills.push_back({price, size, t});
    o.matched += size;
    o.matchedMs = t;
    m.lastMatchMs = t;
    if (o.remaining() == 0) complete(o, t);
}

// Stamps the completion time once; later calls keep the first time, and 0 stands for not
// completed.
void World::complete(Order& o, std::int64_t t) {
    if (o.completedMs == 0) o.completedMs = t;
}

// Worst-case result, in cents and never above 0, of an account's bets on one market, optionally
// with bets not yet placed. A settled market, or no bets at all, gives 0.
Cents World::marketExposure(int accountIdx, int marketIdx, const std::vector<Order>& placing) const {
    const Market& m = markets_[static_cast<std::size_t>(marketIdx)];
    if (m.settled) return 0;
    // The account's result on each runner if it wins (places) and if it does not: matched bets
    // count both ways, an unmatched bet only for what it would lose, never for what it would win.
    const std::size_t n = m.runners.size();
    // Per runner: the account's result if it wins or places, and if it does not.
    std::vector<double> ifWins(n, 0.0), ifLoses(n, 0.0);
    bool any = false;
    auto count = [&](const Order& o) {
        any = true;
        const std::size_t r = static_cast<std::size_t>(o.runnerIdx);
        for (const Fill& f : o.fills) {
            const double stake = money(f.size);
            if (o.side == Side::Back) {
                ifWins[r] += stake * (f.price - 1.0);
                ifLoses[r] -= stake;
            } else {
                ifWins[r] -= stake * (f.price - 1.0);
                ifLoses[r] += stake;
            }
        }
        // Unmatched money only counts against the account: a pending SP bet by its liability, an
        // unmatched limit bet by liabilityOf at its price. A back loses it if the runner loses, a
        // lay if it wins.
        const double unmatched = o.spPending ? money(o.bspLiability)
                                 : o.remaining() > 0
                                     ? liabilityOf(o.side, tickPrice(o.tick), money(o.remaining()))
                                     : 0.0;
        (o.side == Side::Back ? ifLoses[r] : ifWins[r]) -= unmatched;
    };
    for (int oi : m.orders) {
        const Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.accountIdx == accountIdx) count(o);
    }
    for (const Order& o : placing) count(o);
    if (!any) return 0;
    double worst = 0;
    // In a single-winner market each runner is tried as the winner: its ifWins plus every other
    // runner's ifLoses. With a 10.00 back at 3.0 on A and runners A and B, A winning gives +20.00
    // and B winning −10.00, so the exposure is −1000 cents. Removed runners cannot win.
    if (m.numberOfWinners == 1) {
        // One runner wins and every other loses; a forecast market can also end with none of them.
        double allLose = 0;
        for (double x : ifLoses) allLose += x;
        worst = std::numeric_limits<double>::max();
        for (std::size_t r = 0; r < n; ++r) {
            if (m.runners[r].status == "REMOVED") continue;
            worst = std::min(worst, allLose - ifLoses[r] + ifWins[r]);
        }
        // A forecast market may also end with none of them winning, and a market whose runners are
        // all removed only has that outcome.
        if (m.marketType == "FORECAST" || worst == std::numeric_limits<double>::max())
            worst = std::min(worst, allLose);
    } else {
        // Each runner places or not on its own.
        for (std::size_t r = 0; r < n; ++r) worst += std::min(ifWins[r], ifLoses[r]);
    }
    return toCents(std::min(0.0, worst));
}

// Decides whether an account can afford bets on a market by comparing the market's worst case with
// and without them. When the worst case gets worse, the account's total exposure with this
// market's new figure must be covered by the balance and must not go below exposureLimit;
// exposures are never positive, so the limit works as a floor.
bool World::fundsAllow(int accountIdx, int marketIdx, const std::vector<Order>& placing) const {
    const Cents before = marketExposure(accountIdx, marketIdx);
    const Cents after = marketExposure(accountIdx, marketIdx, placing);
    // A bet that leaves the market's worst case where it was or lowers it (a hedge) needs no funds.
    if (after >= before) return true;
    const AccountState& account = accounts_[static_cast<std::size_t>(accountIdx)];
    // Example: a balance of 50.00 with a new total of −60.00 fails, as 5000 − 6000 is below zero.
    const Cents total = totalExposure(accountIdx) - before + after;
    return account.balance + total >= 0 && total >= account.exposureLimit;
}

// Sum of the account's worst cases over every market it has bets on, each market counted once;
// settled markets add nothing.
Cents World::totalExposure(int accountIdx) const {
    Cents total = 0;
    std::set<int> seen;
    for (const Order& o : orders_) {
        if (o.accountIdx != accountIdx || !seen.insert(o.marketIdx).second) continue;
        total += marketExposure(accountIdx, o.marketIdx);
    }
    return total;
}

// Refuses a customerRef the account already used in the last 60 seconds. Older refs are purged
// first, then the ref is stored with now_ before anything else about the call is checked, so any
// repeat within a minute is a duplicate even if the first call failed; an empty ref is never
// checked.
bool World::duplicateRef(int accountIdx, const Json& params) {
    const std::string ref = textOr(params, "customerRef");
    if (ref.empty()) return false;
    auto& refs = accounts_[static_cast<std::size_t>(accountIdx)].customerRefs;
    for (auto it = refs.begin(); it != refs.end();) {
        if (now_ - it->second >= 60'000)
            it = refs.erase(it);
        else
            ++it;
    }
    if (refs.count(ref)) return true;
    refs[ref] = now_;
    return false;
}

// Matches a new bet at once and returns the amount matched now. Candidates are generated levels on
// the side it takes from and other executable opposite bets on the same runner, all at its price
// or better. They are taken best price first for the bet (highest tick for a back, lowest for a
// lay), generated money before customers at the same tick, then older bets first, and each fill is
// at the candidate's price, so the bet can do better than it asked.
Cents World::matchIncoming(Market& m, Order& o, std::int64_t t, bool fillOrKill, Cents minFill) {
    Runner& r = m.runners[static_cast<std::size_t>(o.runnerIdx)];
    // Offers the bet can take: generated money and other customers' resting bets on the other side.
    struct Candidate {
        int tick;
        int kind;  // 0 generated, 1 resting order
        // Placement sequence of a resting bet, 0 for generated money.
        std::int64_t seq;
        // Position of the resting bet in orders_, -1 for generated money.
        int orderIdx;
        // Amount on offer when the candidates were collected.
        Cents size;
    };
    std::vector<Candidate> cands;
    const std::vector<Level>& gen = o.side == Side::Back ? r.genBack : r.genLay;
    for (const Level& l : gen) {
        const bool ok = o.side == Side::Back ? l.tick >= o.tick : l.tick <= o.tick;
        if (ok && l.size > 0) cands.push_back({l.tick, 0, 0, -1, l.size});
    }
    for (int oi : m.orders) {
        const Order& other = orders_[static_cast<std::size_t>(oi)];
        if (&other == &o || other.runnerIdx != o.runnerIdx || !other.executable() || other.side == o.side)
            continue;
        const bool ok = o.side == Side::Back ? other.tick >= o.tick : other.tick <= o.tick;
        if (ok) cands.push_back({other.tick, 1, other.seq, oi, other.remaining()});
    }
    std::sort(cands.begin(), cands.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.tick != b.tick) return o.side == Side::Back ? a.tick > b.tick : a.tick < b.tick;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.seq < b.seq;
    });
    // Fill-or-kill: when everything on offer at acceptable prices is less than minFill (or the
    // whole bet, when minFill is 0 or larger than the bet), nothing matches. Otherwise matching
    // goes on past minFill as far as it can.
    if (fillOrKill) {
        Cents total = 0;
        for (const Candidate& c : cands) total += c.size;
        const Cents need = minFill > 0 ? std::min(minFill, o.remaining()) : o.remaining();
        if (total < need) return 0;
    }
    Cents matchedNow = 0;
    for (const Candidate& c : cands) {
        const Cents want = o.remaining();
        if (want <= 0) break;
        const Cents take = std::min(want, c.size);
        const double price = tickPrice(c.tick);
        // Generated money is taken off its level; a resting bet instead gets a matching fill at
        // the same price.
        if (c.kind == 0) {
            std::vector<Level>& g = o.side == Side::Back ? r.genBack : r.genLay;
            for (Level& l : g)
                if (l.tick == c.tick) l.size -= take;
        } else {
            addFill(m, orders_[static_cast<std::size_t>(c.orderIdx)], price, take, t);
        }
        addFill(m, o, price, take, t);
        recordTrade(m, r, c.tick, take, t);
        matchedNow += take;
    }
    // Levels emptied by this bet are removed from both sides.
    for (std::vector<Level>* g : {&r.genBack, &r.genLay})
        g->erase(std::remove_if(g->begin(), g->end(), [](const Level& l) { return l.size <= 0; }), g->end());
    return matchedNow;
}

// Rebuilds the instruction as the exchange echoes it from a stored bet: size, price and
// persistence for a limit bet, liability and price for limit-on-close, liability alone otherwise;
// handicap is always 0.
Json World::placeInstructionEcho(const Order& o) const {
    Json ins;
    ins["selectionId"] = markets_[static_cast<std::size_t>(o.marketIdx)]
                             .runners[static_cast<std::size_t>(o.runnerIdx)]
                             .selectionId;
    ins["handicap"] = 0.0;
    if (o.orderType == "LIMIT") {
        ins["limitOrder"] = {{"size", money(o.size)},
                             {"price", tickPrice(o.tick)},
                             {"persistenceType", persistenceText(o.persistence)}};
    } else if (o.orderType == "LIMIT_ON_CLOSE") {
        ins["limitOnCloseOrder"] = {{"liability", money(o.bspLiability)}, {"price", tickPrice(o.tick)}};
    } else {
        ins["marketOnCloseOrder"] = {{"liability", money(o.bspLiability)}};
    }
    ins["orderType"] = o.orderType;
    ins["side"] = sideText(o.side);
    return ins;
}

// Places a batch of up to 200 bets on one market, all or none. Malformed parameters throw; a
// duplicate customerRef, unknown, suspended or closed market, stale marketVersion, any invalid
// instruction or a shortfall of funds returns a failure report with nothing placed. Otherwise each
// bet is stored and, if it is a limit bet, matched at once.
Json World::placeOrders(const Json& p, int acc) {
    if (!hasKey(p, "marketId") || !p.contains("instructions") || !p["instructions"].is_array())
        throw RpcError{-32602, "DSC-0018"};
    const Json& instructions = p["instructions"];
    if (instructions.size() > 200) throw ApiError{"INVALID_INPUT_DATA", "more than 200 instructions"};
    const std::string marketId = textOr(p, "marketId");
    const std::string customerRef = textOr(p, "customerRef");
    const bool async = textOr(p, "async") == "true";
    // The ref is checked and stored before the market is even looked up.
    if (duplicateRef(acc, p))
        return failureReport(customerRef, "DUPLICATE_TRANSACTION", marketId, instructions, "ERROR_IN_ORDER");
    const int mi = findMarket(marketId);
    if (mi < 0)
        return failureReport(customerRef, "INVALID_MARKET_ID", marketId, instructions, "ERROR_IN_ORDER");
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    if (m.status == "SUSPENDED")
        return failureReport(customerRef, "MARKET_SUSPENDED", marketId, instructions, "ERROR_IN_ORDER");
    if (m.status != "OPEN")
        return failureReport(customerRef, "MARKET_NOT_OPEN_FOR_BETTING", marketId, instructions,
                             "ERROR_IN_ORDER");
    // A marketVersion below the market's current version means the caller saw the market before a
    // change such as a removal or status change, and the call fails. The number is read from the
    // value's version member and defaults to the current version when there is none.
    if (p.contains("marketVersion")) {
        const double v = numberOr(p["marketVersion"], "version", static_cast<double>(m.version));
        if (v < static_cast<double>(m.version))
            return failureReport(customerRef, "BET_ACTION_ERROR", marketId, instructions,
                                 "BET_TAKEN_OR_LAPSED");
    }
    const AccountState& account = accounts_[static_cast<std::size_t>(acc)];
    const CurrencyRule rule = currencyRule(account.cfg.currency);

    // Validate every instruction first: a placement is all or nothing.
    std::vector<Order> pending;
    std::vector<std::string> codes;
    std::vector<std::pair<bool, Cents>> fok;  // fill-or-kill, min fill
    for (const Json& ins : instructions) {
        Order o;
        o.marketIdx = mi;
        o.accountIdx = acc;
        std::string code;
        const std::int64_t sel = static_cast<std::int64_t>(numberOr(ins, "selectionId", -1));
        int ri = -1;
        // The last runner with the selection id wins; no match leaves ri at -1.
        for (std::size_t i = 0; i < m.runners.size(); ++i)
            if (m.runners[i].selectionId == sel) ri = static_cast<int>(i);
        const std::string side = textOr(ins, "side");
        const std::string orderType = textOr(ins, "orderType", "LIMIT");
        o.orderType = orderType;
        o.customerOrderRef = textOr(ins, "customerOrderRef");
        o.customerStrategyRef = textOr(p, "customerStrategyRef");
        bool isFok = false;
        Cents minFill = 0;
        if (ri < 0)
            code = "INVALID_RUNNER";
        else if (m.runners[static_cast<std::size_t>(ri)].status == "REMOVED")
            code = "RUNNER_REMOVED";
        else if (side != "BACK" && side != "LAY")
            code = "INVALID_BID_TYPE";
        else if (o.customerOrderRef.size() > 32)
            code = "INVALID_CUSTOMER_ORDER_REF";
        // A bad runner still leaves a usable index, since a failed instruction is never stored.
        o.runnerIdx = std::max(ri, 0);
        o.side = side == "LAY" ? Side::Lay : Side::Back;
        // Limit checks in order: persistence name, ladder price, stake, profit ratio, then whether
        // the market allows PERSIST or MARKET_ON_CLOSE.
        if (code.empty() && orderType == "LIMIT") {
            const Json lo = ins.contains("limitOrder") ? ins["limitOrder"] : Json::object();
            const double price = numberOr(lo, "price", -1);
            const double size = numberOr(lo, "size", -1);
            o.tick = priceTick(price);
            if (!parsePersistence(textOr(lo, "persistenceType", "LAPSE"), o.persistence))
                code = "INVALID_PERSISTENCE_TYPE";
            else if (o.tick < 0)
                code = "INVALID_ODDS";
            else if (!isMoney(size) || (size < rule.minStake && size * price < rule.minPayout))
                code = "INVALID_BET_SIZE";
            else if (!profitRatioOk(toCents(size), price))
                code = "INVALID_PROFIT_RATIO";
            else if (o.persistence == Persistence::Persist && !m.persistenceEnabled)
                code = "INVALID_PERSISTENCE_TYPE";
            else if (o.persistence == Persistence::MarketOnClose && (!m.bspMarket || m.inplay))
                code = "INVALID_PERSISTENCE_TYPE";
            if (code.empty()) {
                o.size = toCents(size);
                if (textOr(lo, "timeInForce") == "FILL_OR_KILL") {
                    // A fill-or-kill bet may give minFillSize to accept a partial match; 0 means
                    // all or nothing.
                    isFok = true;
                    minFill = toCents(numberOr(lo, "minFillSize", 0));
                }
            }
        } else if (code.empty() && (orderType == "LIMIT_ON_CLOSE" || orderType == "MARKET_ON_CLOSE")) {
            const Json body =
                orderType == "LIMIT_ON_CLOSE"
                    ? (ins.contains("limitOnCloseOrder") ? ins["limitOnCloseOrder"] : Json::object())
                    : (ins.contains("marketOnCloseOrder") ? ins["marketOnCloseOrder"] : Json::object());
            const double liab = numberOr(body, "liability", -1);
            if (!m.bspMarket || m.inplay)
                code = "MARKET_NOT_OPEN_FOR_BSP_BETTING";
            else if (orderType == "LIMIT_ON_CLOSE" && (o.tick = priceTick(numberOr(body, "price", -1))) < 0)
                code = "INVALID_ODDS";
            else if (!isMoney(liab) || liab < (o.side == Side::Back ? rule.minStake : rule.minBspLiability))
                code = "INVALID_BET_SIZE";
            if (code.empty()) {
                o.bspLiability = toCents(liab);
                o.spPending = true;
            }
        } else if (code.empty()) {
            code = "INVALID_ORDER_TYPE";
        }
        codes.push_back(code);
        fok.emplace_back(isFok, minFill);
        pending.push_back(std::move(o));
    }
    // With any invalid instruction nothing is placed: the report carries each failing
    // instruction's own code and ERROR_IN_ORDER on the valid ones.
    const bool anyFailed =
        std::any_of(codes.begin(), codes.end(), [](const std::string& c) { return !c.empty(); });
    if (anyFailed) {
        Json report =
            failureReport(customerRef, "BET_ACTION_ERROR", marketId, instructions, "ERROR_IN_ORDER");
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (!codes[i].empty()) report["instructionReports"][i]["errorCode"] = codes[i];
        return report;
    }
    // Funds are checked once for the whole batch, before any matching.
    if (!fundsAllow(acc, mi, pending))
        return failureReport(customerRef, "INSUFFICIENT_FUNDS", marketId, instructions, "ERROR_IN_ORDER");

    Json report;
    if (!customerRef.empty()) report["customerRef"] = customerRef;
    report["status"] = "SUCCESS";
    report["marketId"] = marketId;
    Json reports = Json::array();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Order o = std::move(pending[i]);
        o.betId = std::to_string(nextBetId_++);
        o.seq = nextSeq_++;
        o.placedMs = now_;
        // orders_ may reallocate on push_back, so the new bet is reached through its index from
        // here on.
        orders_.push_back(o);
        const int oi = static_cast<int>(orders_.size()) - 1;
        orderIndex_[o.betId] = oi;
        m.orders.push_back(oi);
        Order& placed = orders_.back();
        std::string orderStatus = "EXECUTABLE";
        // Limit bets match at once; SP bets stay executable until starting prices are settled. A
        // fill-or-kill bet's unmatched remainder lapses: EXPIRED when nothing matched,
        // EXECUTION_COMPLETE otherwise.
        if (placed.orderType == "LIMIT") {
            matchIncoming(m, orders_[static_cast<std::size_t>(oi)], now_, fok[i].first, fok[i].second);
            Order& po = orders_[static_cast<std::size_t>(oi)];
            if (fok[i].first && po.remaining() > 0) {
                po.lapsed += po.remaining();
                complete(po, now_);
                orderStatus = po.matched == 0 ? "EXPIRED" : "EXECUTION_COMPLETE";
            } else {
                orderStatus = po.remaining() > 0 ? "EXECUTABLE" : "EXECUTION_COMPLETE";
            }
        }
        const Order& po = orders_[static_cast<std::size_t>(oi)];
        Json r;
        r["status"] = "SUCCESS";
        // The asynchronous report leaves out bet id, placed date and matched figures.
        if (async) {
            // Processed at once here, but an asynchronous caller learns the bet id from the current orders.
            r["orderStatus"] = "PENDING";
            r["instruction"] = placeInstructionEcho(po);
        } else {
            r["orderStatus"] = orderStatus;
            r["instruction"] = placeInstructionEcho(po);
            r["betId"] = po.betId;
            r["placedDate"] = isoTime(po.placedMs);
            r["averagePriceMatched"] = po.avgPrice();
            r["sizeMatched"] = money(po.matched);
        }
        reports.push_back(r);
    }
    report["instructionReports"] = reports;
    return report;
}

// Cancels bets, fully or by a sizeReduction, one report per bet. With no instructions it cancels
// every executable bet of the account, on all markets or on marketId when given; with
// instructions, marketId must be a known market and each bet must belong to the account and that
// market. Bets on suspended markets can be cancelled; only closed markets and bets no longer
// executable refuse.
Json World::cancelOrders(const Json& p, int acc) {
    const std::string customerRef = textOr(p, "customerRef");
    const std::string marketId = textOr(p, "marketId");
    const Json instructions =
        p.contains("instructions") && p["instructions"].is_array() ? p["instructions"] : Json::array();
    if (instructions.size() > 60) throw ApiError{"INVALID_INPUT_DATA", "more than 60 instructions"};
    if (duplicateRef(acc, p))
        return failureReport(customerRef, "DUPLICATE_TRANSACTION", marketId, instructions, "ERROR_IN_ORDER");
    Json report;
    if (!customerRef.empty()) report["customerRef"] = customerRef;
    report["status"] = "SUCCESS";
    if (!marketId.empty()) report["marketId"] = marketId;
    Json reports = Json::array();
    int ok = 0, failed = 0;
    // The bet's market is advanced first, so a bet that has lapsed by now, or whose market has
    // closed, is refused. A partial reduction must leave a remainder that passes the profit-ratio
    // rule; a reduction of 0 or of at least the remainder cancels everything left, while remaining
    // 10.00 with reduction 4.00 leaves 6.00 working.
    auto cancelOne = [&](Order& o, Cents reduction, const Json& echo) {
        Json r;
        Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
        advanceMarket(m, now_);
        if (!o.executable() || m.status == "CLOSED") {
            r["status"] = "FAILURE";
            r["errorCode"] = "BET_TAKEN_OR_LAPSED";
            r["instruction"] = echo;
            r["sizeCancelled"] = 0.0;
            ++failed;
        } else if (reduction > 0 && reduction < o.remaining() &&
                   !profitRatioOk(o.remaining() - reduction, tickPrice(o.tick))) {
            r["status"] = "FAILURE";
            r["errorCode"] = "INVALID_PROFIT_RATIO";
            r["instruction"] = echo;
            r["sizeCancelled"] = 0.0;
            ++failed;
        } else {
            const Cents take = reduction > 0 ? std::min(reduction, o.remaining()) : o.remaining();
            o.cancelled += take;
            if (o.remaining() == 0) complete(o, now_);
            r["status"] = "SUCCESS";
            r["instruction"] = echo;
            r["sizeCancelled"] = money(take);
            r["cancelledDate"] = isoTime(now_);
            ++ok;
        }
        reports.push_back(r);
    };
    // With no executable bets this answers SUCCESS with an empty report list.
    if (instructions.empty()) {
        // Every unmatched bet of the account, or of the account on one market.
        const int mi = marketId.empty() ? -1 : findMarket(marketId);
        if (!marketId.empty() && mi < 0)
            return failureReport(customerRef, "INVALID_MARKET_ID", marketId, instructions, "ERROR_IN_ORDER");
        for (Order& o : orders_) {
            if (o.accountIdx != acc || (mi >= 0 && o.marketIdx != mi)) continue;
            advanceMarket(markets_[static_cast<std::size_t>(o.marketIdx)], now_);
            if (!o.executable()) continue;
            cancelOne(o, 0, Json{{"betId", o.betId}});
        }
    } else {
        const int mi = findMarket(marketId);
        if (mi < 0)
            return failureReport(customerRef, "INVALID_MARKET_ID", marketId, instructions, "ERROR_IN_ORDER");
        for (const Json& ins : instructions) {
            const std::string betId = textOr(ins, "betId");
            auto it = orderIndex_.find(betId);
            Json echo;
            echo["betId"] = betId;
            Cents reduction = 0;
            if (hasKey(ins, "sizeReduction")) {
                reduction = toCents(numberOr(ins, "sizeReduction", 0));
                echo["sizeReduction"] = money(reduction);
            }
            // Bets of other accounts or markets are reported as unknown, like bets that do not
            // exist.
            if (it == orderIndex_.end() || orders_[static_cast<std::size_t>(it->second)].accountIdx != acc ||
                orders_[static_cast<std::size_t>(it->second)].marketIdx != mi) {
                Json r;
                r["status"] = "FAILURE";
                r["errorCode"] = "INVALID_BET_ID";
                r["instruction"] = echo;
                r["sizeCancelled"] = 0.0;
                reports.push_back(r);
                ++failed;
                continue;
            }
            cancelOne(orders_[static_cast<std::size_t>(it->second)], reduction, echo);
        }
    }
    // All failed gives FAILURE with BET_ACTION_ERROR, a mix gives PROCESSED_WITH_ERRORS, no
    // failure leaves SUCCESS.
    if (failed > 0 && ok == 0) {
        report["status"] = "FAILURE";
        report["errorCode"] = "BET_ACTION_ERROR";
    } else if (failed > 0) {
        report["status"] = "PROCESSED_WITH_ERRORS";
        report["errorCode"] = "PROCESSED_WITH_ERRORS";
    }
    if (!report.contains("marketId")) report["marketId"] = marketId;
    // Keep the member order of the exchange: status, errorCode, marketId, instructionReports.
    Json ordered;
    if (!customerRef.empty()) ordered["customerRef"] = customerRef;
    ordered["status"] = report["status"];
    if (report.contains("errorCode")) ordered["errorCode"] = report["errorCode"];
    if (!marketId.empty()) ordered["marketId"] = marketId;
    ordered["instructionReports"] = reports;
    return ordered;
}

// Moves unmatched bets to new prices: for each instruction the bet's remainder is cancelled and a
// new limit bet of that size is placed at newPrice with the same side, persistence and refs, then
// matched at once. Instructions are handled one by one, so some can succeed while others fail; the
// market must be OPEN.
Json World::replaceOrders(const Json& p, int acc) {
    if (!hasKey(p, "marketId") || !p.contains("instructions") || !p["instructions"].is_array())
        throw RpcError{-32602, "DSC-0018"};
    const Json& instructions = p["instructions"];
    if (instructions.size() > 60) throw ApiError{"INVALID_INPUT_DATA", "more than 60 instructions"};
    const std::string marketId = textOr(p, "marketId");
    const std::string customerRef = textOr(p, "customerRef");
    if (duplicateRef(acc, p))
        return failureReport(customerRef, "DUPLICATE_TRANSACTION", marketId, instructions, "ERROR_IN_ORDER");
    const int mi = findMarket(marketId);
    if (mi < 0)
        return failureReport(customerRef, "INVALID_MARKET_ID", marketId, instructions, "ERROR_IN_ORDER");
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    if (m.status == "SUSPENDED")
        return failureReport(customerRef, "MARKET_SUSPENDED", marketId, instructions, "ERROR_IN_ORDER");
    if (m.status != "OPEN")
        return failureReport(customerRef, "MARKET_NOT_OPEN_FOR_BETTING", marketId, instructions,
                             "ERROR_IN_ORDER");

    Json reports = Json::array();
    int ok = 0, failed = 0;
    for (const Json& ins : instructions) {
        const std::string betId = textOr(ins, "betId");
        const double newPrice = numberOr(ins, "newPrice", -1);
        Json cancelEcho{{"betId", betId}};
        Json r;
        auto it = orderIndex_.find(betId);
        std::string code;
        // Checks: the bet is the account's on this market, still executable, the new price is on
        // the ladder and the remainder passes the profit-ratio rule at it.
        if (it == orderIndex_.end() || orders_[static_cast<std::size_t>(it->second)].accountIdx != acc ||
            orders_[static_cast<std::size_t>(it->second)].marketIdx != mi)
            code = "INVALID_BET_ID";
        else if (!orders_[static_cast<std::size_t>(it->second)].executable())
            code = "BET_TAKEN_OR_LAPSED";
        else if (priceTick(newPrice) < 0)
            code = "INVALID_ODDS";
        else if (!profitRatioOk(orders_[static_cast<std::size_t>(it->second)].remaining(), newPrice))
            code = "INVALID_PROFIT_RATIO";
        if (!code.empty()) {
            r["status"] = "FAILURE";
            r["errorCode"] = code;
            Json c;
            c["status"] = "FAILURE";
            // In the cancel part, price and ratio errors show as ERROR_IN_ORDER while bet errors
            // repeat their own code.
            c["errorCode"] =
                code == "INVALID_ODDS" || code == "INVALID_PROFIT_RATIO" ? "ERROR_IN_ORDER" : code;
            c["instruction"] = cancelEcho;
            c["sizeCancelled"] = 0.0;
            r["cancelInstructionReport"] = c;
            reports.push_back(r);
            ++failed;
            continue;
        }
        // Since the old bet's remainder is cancelled before the funds check, the check sees the
        // market without it; when funds then fail, the answer is CANCELLED_NOT_PLACED.
        const int oldIdx = it->second;
        // The cancel comes first and is never rolled back.
        const Cents moved = orders_[static_cast<std::size_t>(oldIdx)].remaining();
        orders_[static_cast<std::size_t>(oldIdx)].cancelled += moved;
        complete(orders_[static_cast<std::size_t>(oldIdx)], now_);
        Json c;
        c["status"] = "SUCCESS";
        c["instruction"] = cancelEcho;
        c["sizeCancelled"] = money(moved);
        c["cancelledDate"] = isoTime(now_);

        // The new bet is always a LIMIT bet.
        Order o;
        {
            const Order& old = orders_[static_cast<std::size_t>(oldIdx)];
            o.marketIdx = mi;
            o.runnerIdx = old.runnerIdx;
            o.accountIdx = acc;
            o.side = old.side;
            o.orderType = "LIMIT";
            o.persistence = old.persistence;
            o.customerOrderRef = old.customerOrderRef;
            o.customerStrategyRef = old.customerStrategyRef;
        }
        o.tick = priceTick(newPrice);
        o.size = moved;
        // The refused bet's echo carries no bet id.
        if (!fundsAllow(acc, mi, {o})) {
            r["status"] = "FAILURE";
            r["errorCode"] = "CANCELLED_NOT_PLACED";
            r["cancelInstructionReport"] = c;
            Json pr;
            pr["status"] = "FAILURE";
            pr["errorCode"] = "INSUFFICIENT_FUNDS";
            o.betId = "";
            pr["instruction"] = placeInstructionEcho(o);
            r["placeInstructionReport"] = pr;
            reports.push_back(r);
            ++failed;
            continue;
        }
        o.betId = std::to_string(nextBetId_++);
        o.seq = nextSeq_++;
        o.placedMs = now_;
        orders_.push_back(o);
        const int ni = static_cast<int>(orders_.size()) - 1;
        orderIndex_[o.betId] = ni;
        m.orders.push_back(ni);
        // Replacements never use fill-or-kill.
        matchIncoming(m, orders_[static_cast<std::size_t>(ni)], now_, false, 0);
        const Order& po = orders_[static_cast<std::size_t>(ni)];
        Json pr;
        pr["status"] = "SUCCESS";
        pr["orderStatus"] = po.remaining() > 0 ? "EXECUTABLE" : "EXECUTION_COMPLETE";
        pr["instruction"] = placeInstructionEcho(po);
        pr["betId"] = po.betId;
        pr["placedDate"] = isoTime(po.placedMs);
        pr["averagePriceMatched"] = po.avgPrice();
        pr["sizeMatched"] = money(po.matched);
        r["status"] = "SUCCESS";
        r["cancelInstructionReport"] = c;
        r["placeInstructionReport"] = pr;
        reports.push_back(r);
        ++ok;
    }
    Json report;
    if (!customerRef.empty()) report["customerRef"] = customerRef;
    if (failed == 0) {
        report["status"] = "SUCCESS";
    } else if (ok == 0) {
        report["status"] = "FAILURE";
        report["errorCode"] = "BET_ACTION_ERROR";
    } else {
        report["status"] = "PROCESSED_WITH_ERRORS";
        report["errorCode"] = "PROCESSED_WITH_ERRORS";
    }
    report["marketId"] = marketId;
    report["instructionReports"] = reports;
    return report;
}

// Changes the persistence of executable bets one by one. The new type must be known, differ from
// the current one (the same type answers NO_ACTION_REQUIRED, counted as a failure) and be allowed
// on the market under the placement rules. The market's status is not checked.
Json World::updateOrders(const Json& p, int acc) {
    if (!hasKey(p, "marketId") || !p.contains("instructions") || !p["instructions"].is_array())
        throw RpcError{-32602, "DSC-0018"};
    const Json& instructions = p["instructions"];
    if (instructions.size() > 60) throw ApiError{"INVALID_INPUT_DATA", "more than 60 instructions"};
    const std::string marketId = textOr(p, "marketId");
    const std::string customerRef = textOr(p, "customerRef");
    if (duplicateRef(acc, p))
        return failureReport(customerRef, "DUPLICATE_TRANSACTION", marketId, instructions, "ERROR_IN_ORDER");
    const int mi = findMarket(marketId);
    if (mi < 0)
        return failureReport(customerRef, "INVALID_MARKET_ID", marketId, instructions, "ERROR_IN_ORDER");
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    Json reports = Json::array();
    int ok = 0, failed = 0;
    for (const Json& ins : instructions) {
        const std::string betId = textOr(ins, "betId");
        const std::string wanted = textOr(ins, "newPersistenceType");
        Json echo{{"betId", betId}, {"newPersistenceType", wanted}};
        auto it = orderIndex_.find(betId);
        Persistence np = Persistence::Lapse;
        std::string code;
        if (it == orderIndex_.end() || orders_[static_cast<std::size_t>(it->second)].accountIdx != acc ||
            orders_[static_cast<std::size_t>(it->second)].marketIdx != mi)
            code = "INVALID_BET_ID";
        else if (!parsePersistence(wanted, np))
            code = "INVALID_PERSISTENCE_TYPE";
        else if (!orders_[static_cast<std::size_t>(it->second)].executable())
            code = "BET_TAKEN_OR_LAPSED";
        else if (orders_[static_cast<std::size_t>(it->second)].persistence == np)
            code = "NO_ACTION_REQUIRED";
        else if ((np == Persistence::Persist && !m.persistenceEnabled) ||
                 (np == Persistence::MarketOnClose && (!m.bspMarket || m.inplay)))
            code = "INVALID_PERSISTENCE_TYPE";
        Json r;
        if (code.empty()) {
            orders_[static_cast<std::size_t>(it->second)].persistence = np;
            r["status"] = "SUCCESS";
            ++ok;
        } else {
            r["status"] = "FAILURE";
            r["errorCode"] = code;
            ++failed;
        }
        r["instruction"] = echo;
        reports.push_back(r);
    }
    Json report;
    if (!customerRef.empty()) report["customerRef"] = customerRef;
    if (failed == 0) {
        report["status"] = "SUCCESS";
    } else if (ok == 0) {
        report["status"] = "FAILURE";
        report["errorCode"] = "BET_ACTION_ERROR";
    } else {
        report["status"] = "PROCESSED_WITH_ERRORS";
        report["errorCode"] = "PROCESSED_WITH_ERRORS";
    }
    report["marketId"] = marketId;
    report["instructionReports"] = reports;
    return report;
}

// One bet as a current-order record. The size is the stake for a limit bet and the liability for
// SP bets; the bet counts as EXECUTABLE while it waits for SP or has money unmatched, and a bet
// without a price tick shows price 0.
Json World::orderJson(const Order& o) const {
    const Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
    Json j;
    j["betId"] = o.betId;
    j["marketId"] = m.marketId;
    j["selectionId"] = m.runners[static_cast<std::size_t>(o.runnerIdx)].selectionId;
    j["handicap"] = 0.0;
    j["priceSize"] = {{"price", o.tick >= 0 ? tickPrice(o.tick) : 0.0},
                      {"size", money(o.orderType == "LIMIT" ? o.size : o.bspLiability)}};
    j["bspLiability"] = money(o.orderType == "LIMIT" ? 0 : o.bspLiability);
    j["side"] = sideText(o.side);
    j["status"] = (o.spPending || o.remaining() > 0) ? "EXECUTABLE" : "EXECUTION_COMPLETE";
    j["persistenceType"] = persistenceText(o.persistence);
    j["orderType"] = o.orderType;
    j["placedDate"] = isoTime(o.placedMs);
    if (o.matchedMs) j["matchedDate"] = isoTime(o.matchedMs);
    j["averagePriceMatched"] = o.avgPrice();
    j["sizeMatched"] = money(o.matched);
    j["sizeRemaining"] = money(o.remaining());
    j["sizeLapsed"] = money(o.lapsed);
    j["sizeCancelled"] = money(o.cancelled);
    j["sizeVoided"] = money(o.voided);
    j["regulatorCode"] = "GIBRALTAR REGULATOR";
    if (!o.customerOrderRef.empty()) j["customerOrderRef"] = o.customerOrderRef;
    if (!o.customerStrategyRef.empty()) j["customerStrategyRef"] = o.customerStrategyRef;
    return j;
}

// Lists the account's bets on unsettled markets with optional filters on bet ids, market ids and
// refs, an order projection, a date range, an ordering and paging; at most 250 bet and market ids
// together.
Json World::listCurrentOrders(const Json& p, int acc) {
    const std::vector<std::string> betIds = textList(p, "betIds");
    const std::vector<std::string> marketIds = textList(p, "marketIds");
    if (betIds.size() + marketIds.size() > 250) throw ApiError{"REQUEST_SIZE_EXCEEDS_LIMIT", ""};
    const std::vector<std::string> refs = textList(p, "customerOrderRefs");
    const std::vector<std::string> strategyRefs = textList(p, "customerStrategyRefs");
    const std::string projection = textOr(p, "orderProjection", "ALL");
    const std::string orderBy = textOr(p, "orderBy", "BY_BET");
    const bool latestFirst = textOr(p, "sortDir") == "LATEST_TO_EARLIEST";
    std::int64_t from = -1, to = -1;
    if (p.is_object() && p.contains("dateRange")) {
        if (hasKey(p["dateRange"], "from")) from = parseIsoTime(textOr(p["dateRange"], "from"));
        if (hasKey(p["dateRange"], "to")) to = parseIsoTime(textOr(p["dateRange"], "to"));
    }
    auto in = [](const std::vector<std::string>& v, const std::string& x) {
        return v.empty() || std::find(v.begin(), v.end(), x) != v.end();
    };
    std::vector<const Order*> chosen;
    // Every market the account has bets on is advanced first, so lapses and settlements due by now
    // are seen before filtering.
    for (const Order& o : orders_) {
        if (o.accountIdx != acc) continue;
        Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
        advanceMarket(m, now_);
    }
    for (const Order& o : orders_) {
        if (o.accountIdx != acc || o.settled) continue;
        const Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
        if (m.settled) continue;
        const bool executable = o.spPending || o.remaining() > 0;
        // Bets that ended with nothing matched (all lapsed, cancelled or voided) are not current.
        if (!executable && o.matched == 0) continue;
        if (!in(betIds, o.betId) || !in(marketIds, m.marketId) || !in(refs, o.customerOrderRef) ||
            !in(strategyRefs, o.customerStrategyRef))
            continue;
        if (projection == "EXECUTABLE" && !executable) continue;
        if (projection == "EXECUTION_COMPLETE" && executable) continue;
        // The date range applies to the placed time, or to the match time with BY_MATCH_TIME,
        // which also leaves out bets never matched.
        std::int64_t key = o.placedMs;
        if (orderBy == "BY_MATCH_TIME") {
            if (o.matchedMs == 0) continue;
            key = o.matchedMs;
        }
        if (from >= 0 && key < from) continue;
        if (to >= 0 && key > to) continue;
        chosen.push_back(&o);
    }
    // BY_MARKET sorts by market id text ascending whatever sortDir says, then by time; ties fall
    // back to placement sequence.
    std::stable_sort(chosen.begin(), chosen.end(), [&](const Order* a, const Order* b) {
        if (orderBy == "BY_MARKET" && a->marketIdx != b->marketIdx)
            return markets_[static_cast<std::size_t>(a->marketIdx)].marketId <
                   markets_[static_cast<std::size_t>(b->marketIdx)].marketId;
        const std::int64_t ka = orderBy == "BY_MATCH_TIME" ? a->matchedMs : a->placedMs;
        const std::int64_t kb = orderBy == "BY_MATCH_TIME" ? b->matchedMs : b->placedMs;
        if (ka != kb) return latestFirst ? ka > kb : ka < kb;
        return latestFirst ? a->seq > b->seq : a->seq < b->seq;
    });
    // Paging: fromRecord skips entries, and a recordCount outside 1..1000 becomes 1000. With 25
    // matches, fromRecord 10 and recordCount 10 give entries 10 to 19 and moreAvailable true.
    const std::size_t fromRecord = static_cast<std::size_t>(std::max(0.0, numberOr(p, "fromRecord", 0)));
    double rc = numberOr(p, "recordCount", 1000);
    if (rc <= 0 || rc > 1000) rc = 1000;
    const std::size_t recordCount = static_cast<std::size_t>(rc);
    Json list = Json::array();
    for (std::size_t i = fromRecord; i < chosen.size() && list.size() < recordCount; ++i)
        list.push_back(orderJson(*chosen[i]));
    Json result;
    result["currentOrders"] = list;
    result["moreAvailable"] = fromRecord + list.size() < chosen.size();
    return result;
}

// Lists the account's finished bets for one betStatus, per bet or summed by event type, event or
// market, with filters and paging as for current orders.
Json World::listClearedOrders(const Json& p, int acc) {
    const std::string betStatus = textOr(p, "betStatus");
    if (betStatus != "SETTLED" && betStatus != "VOIDED" && betStatus != "LAPSED" && betStatus != "CANCELLED")
        throw RpcError{-32602, "DSC-0018"};
    const std::vector<std::string> betIds = textList(p, "betIds");
    const std::vector<std::string> marketIds = textList(p, "marketIds");
    if (betIds.size() + marketIds.size() > 250) throw ApiError{"REQUEST_SIZE_EXCEEDS_LIMIT", ""};
    const std::vector<std::string> eventTypeIds = textList(p, "eventTypeIds");
    const std::vector<std::string> eventIds = textList(p, "eventIds");
    const std::vector<std::string> runnerIds = textList(p, "runnerIds");
    const std::vector<std::string> refs = textList(p, "customerOrderRefs");
    const std::string sideFilter = textOr(p, "side");
    const std::string groupBy = textOr(p, "groupBy", "BET");
    std::int64_t from = -1, to = -1;
    if (p.is_object() && p.contains("settledDateRange")) {
        if (hasKey(p["settledDateRange"], "from")) from = parseIsoTime(textOr(p["settledDateRange"], "from"));
        if (hasKey(p["settledDateRange"], "to")) to = parseIsoTime(textOr(p["settledDateRange"], "to"));
    }
    auto in = [](const std::vector<std::string>& v, const std::string& x) {
        return v.empty() || std::find(v.begin(), v.end(), x) != v.end();
    };
    for (Market& m : markets_)
        if (!m.orders.empty()) advanceMarket(m, now_);

    struct Row {
        const Order* o;
        std::int64_t when;
    };
    std::vector<Row> rows;
    for (const Order& o : orders_) {
        if (o.accountIdx != acc) continue;
        const Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
        const Event& e = events_[static_cast<std::size_t>(m.eventIdx)];
        bool listed = false;
        std::int64_t when = o.completedMs;
        // A settled bet is dated at settlement; a lapsed, cancelled or voided one only once it is
        // complete with nothing remaining, dated at completion. One bet can appear under several
        // statuses, e.g. a partly matched bet under both SETTLED and LAPSED.
        if (betStatus == "SETTLED") {
            listed = o.settled;
            when = o.settledMs;
        } else if (o.completedMs != 0 && o.remaining() == 0) {
            if (betStatus == "LAPSED")
                listed = o.lapsed > 0;
            else if (betStatus == "CANCELLED")
                listed = o.cancelled > 0;
            else
                listed = o.voided > 0;
        }
        if (!listed) continue;
        const std::string sel = std::to_string(m.runners[static_cast<std::size_t>(o.runnerIdx)].selectionId);
        if (!in(betIds, o.betId) || !in(marketIds, m.marketId) || !in(eventTypeIds, e.eventTypeId) ||
            !in(eventIds, e.id) || !in(runnerIds, sel) || !in(refs, o.customerOrderRef))
            continue;
        if (!sideFilter.empty() && sideFilter != sideText(o.side)) continue;
        if (from >= 0 && when < from) continue;
        if (to >= 0 && when > to) continue;
        rows.push_back({&o, when});
    }
    // Oldest first, ties by placement sequence; there is no choice of direction here.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.when != b.when) return a.when < b.when;
        return a.o->seq < b.o->seq;
    });
    Json list = Json::array();
    // BET, SIDE and RUNNER all give one row per bet.
    if (groupBy == "BET" || groupBy == "SIDE" || groupBy == "RUNNER") {
        for (const Row& row : rows) {
            const Order& o = *row.o;
            const Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
            const Event& e = events_[static_cast<std::size_t>(m.eventIdx)];
            Json j;
            j["eventTypeId"] = e.eventTypeId;
            j["eventId"] = e.id;
            j["marketId"] = m.marketId;
            j["selectionId"] = m.runners[static_cast<std::size_t>(o.runnerIdx)].selectionId;
            j["handicap"] = 0.0;
            j["betId"] = o.betId;
            j["placedDate"] = isoTime(o.placedMs);
            j["persistenceType"] = persistenceText(o.persistence);
            j["orderType"] = o.orderType;
            j["side"] = sideText(o.side);
            if (betStatus == "SETTLED") j["betOutcome"] = o.won ? "WIN" : "LOSE";
            // SP bets without a price tick show 0 as the price asked.
            j["priceRequested"] = o.tick >= 0 ? tickPrice(o.tick) : 0.0;
            j["settledDate"] = isoTime(row.when);
            if (o.matchedMs) j["lastMatchedDate"] = isoTime(o.matchedMs);
            j["betCount"] = 1;
            j["priceMatched"] = o.avgPrice();
            j["priceReduced"] = o.priceReduced;
            if (betStatus == "SETTLED") {
                j["sizeSettled"] = money(o.matched);
                j["profit"] = money(o.profit);
            } else if (betStatus == "VOIDED") {
                // Voided rows show the voided amount with zero profit; lapsed and cancelled rows
                // carry the amount lapsed or cancelled instead of a settled size.
                j["sizeSettled"] = money(o.voided);
                j["profit"] = 0.0;
            } else {
                j["sizeCancelled"] = money(betStatus == "LAPSED" ? o.lapsed : o.cancelled);
            }
            if (!o.customerOrderRef.empty()) j["customerOrderRef"] = o.customerOrderRef;
            if (!o.customerStrategyRef.empty()) j["customerStrategyRef"] = o.customerStrategyRef;
            list.push_back(j);
        }
    } else {
        // EVENT_TYPE, EVENT, MARKET: sums, with commission shown at these levels.
        std::map<std::string, Json> groups;
        std::vector<std::string> orderOfKeys;
        std::set<std::pair<std::string, int>> commissionCounted;
        for (const Row& row : rows) {
            const Order& o = *row.o;
            const Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
            const Event& e = events_[static_cast<std::size_t>(m.eventIdx)];
            // Any other groupBy value groups by market.
            const std::string key =
                groupBy == "EVENT_TYPE" ? e.eventTypeId : (groupBy == "EVENT" ? e.id : m.marketId);
            if (!groups.count(key)) {
                Json j;
                j["eventTypeId"] = e.eventTypeId;
                if (groupBy != "EVENT_TYPE") j["eventId"] = e.id;
                if (groupBy == "MARKET") j["marketId"] = m.marketId;
                j["settledDate"] = isoTime(row.when);
                j["betCount"] = 0;
                j["commission"] = 0.0;
                j["sizeSettled"] = 0.0;
                j["profit"] = 0.0;
                groups[key] = j;
                orderOfKeys.push_back(key);
            }
            Json& g = groups[key];
            // Rows are sorted, so the group's settled date ends as its latest row's; sums are
            // rounded to cents on each addition.
            g["settledDate"] = isoTime(row.when);
            g["betCount"] = g["betCount"].get<int>() + 1;
            g["sizeSettled"] =
                std::round((g["sizeSettled"].get<double>() + money(o.matched)) * 100.0) / 100.0;
            g["profit"] = std::round((g["profit"].get<double>() + money(o.profit)) * 100.0) / 100.0;
            const int mi = o.marketIdx;
            // Commission is added once per market in a group, from the amount charged to the
            // account when that market settled.
            if (betStatus == "SETTLED" && commissionCounted.insert({key, mi}).second) {
                const auto& mc = accounts_[static_cast<std::size_t>(acc)].marketCommission;
                auto it = mc.find(mi);
                if (it != mc.end())
                    g["commission"] =
                        std::round((g["commission"].get<double>() + money(it->second)) * 100.0) / 100.0;
            }
        }
        for (const std::string& k : orderOfKeys) list.push_back(groups[k]);
    }
    const std::size_t fromRecord = static_cast<std::size_t>(std::max(0.0, numberOr(p, "fromRecord", 0)));
    double rc = numberOr(p, "recordCount", 1000);
    if (rc <= 0 || rc > 1000) rc = 1000;
    Json page = Json::array();
    for (std::size_t i = fromRecord; i < list.size() && page.size() < static_cast<std::size_t>(rc); ++i)
        page.push_back(list[i]);
    Json result;
    result["clearedOrders"] = page;
    result["moreAvailable"] = fromRecord + page.size() < list.size();
    return result;
}

// Lets another account take an unmatched bet directly: a new opposite bet of size at the resting
// bet's price is stored and both are matched in one trade. Returns the new bet id, or an empty
// string with error set; error must be empty on entry, since any text in it means refusal.
std::string World::crossOrder(const std::string& betId, Cents size, int acc, std::string& error) {
    const auto it = orderIndex_.find(betId);
    if (it == orderIndex_.end()) {
        error = "INVALID_BET_ID";
        return {};
    }
    const int restingIdx = it->second;
    const int mi = orders_[static_cast<std::size_t>(restingIdx)].marketIdx;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);  // the order may have been matched or lapsed meanwhile
    const Order& resting = orders_[static_cast<std::size_t>(restingIdx)];
    // Refused for an unknown account or the bet's own account, a market not OPEN, a bet no longer
    // executable, or a size outside 1 cent to the bet's remainder.
    if (acc < 0 || acc >= static_cast<int>(accounts_.size()) || resting.accountIdx == acc)
        error = "INVALID_ACCOUNT";
    else if (m.status != "OPEN")
        error = "MARKET_NOT_OPEN_FOR_BETTING";
    else if (!resting.executable())
        error = "BET_TAKEN_OR_LAPSED";
    else if (size <= 0 || size > resting.remaining())
        error = "INVALID_BET_SIZE";
    if (!error.empty()) return {};

    Order o;
    o.marketIdx = mi;
    o.runnerIdx = resting.runnerIdx;
    o.accountIdx = acc;
    o.side = resting.side == Side::Back ? Side::Lay : Side::Back;
    o.tick = resting.tick;
    o.size = size;
    // Only the taker's funds are checked.
    if (!fundsAllow(acc, mi, {o})) {
        error = "INSUFFICIENT_FUNDS";
        return {};
    }
    o.betId = std::to_string(nextBetId_++);
    o.seq = nextSeq_++;
    o.placedMs = now_;
    orders_.push_back(o);  // `resting` is not used past here: the push may move it
    const int ni = static_cast<int>(orders_.size()) - 1;
    orderIndex_[o.betId] = ni;
    m.orders.push_back(ni);
    const double price = tickPrice(o.tick);
    addFill(m, orders_[static_cast<std::size_t>(restingIdx)], price, size, now_);
    addFill(m, orders_[static_cast<std::size_t>(ni)], price, size, now_);
    recordTrade(m, m.runners[static_cast<std::size_t>(o.runnerIdx)], o.tick, size, now_);
    return o.betId;
}

// Whether a call's parameters point at a market: through marketId, marketIds, or a bet id whose
// bet is on it. Parameters that are not an object never do.
bool World::callNamesMarket(const Json& params, const std::string& marketId) const {
    if (!params.is_object()) return false;
    if (textOr(params, "marketId") == marketId) return true;
    for (const std::string& id : textList(params, "marketIds"))
        if (id == marketId) return true;
    for (const std::string& id : textList(params, "betIds")) {
        const auto it = orderIndex_.find(id);
        if (it != orderIndex_.end() &&
            markets_[static_cast<std::size_t>(orders_[static_cast<std::size_t>(it->second)].marketIdx)]
                    .marketId == marketId)
            return true;
    }
    return false;
}

// Advances the market and reports whether it is CLOSED; unknown markets give false.
bool World::marketClosed(const std::string& marketId) {
    const int mi = findMarket(marketId);
    if (mi < 0) return false;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    return m.status == "CLOSED";
}

}  // namespace tarvolen::sim
