/*
 * Computes the price and stake of a strategy's bet step. fun_GetBFrice reads the runner's price
 * levels from tbl_BFPrices, takes out the system's own unmatched stakes, and finds either the n-th
 * usable level or the level whose cumulative money reaches an amount. fun_StrategyPrice picks a
 * price by the step's rule in rawPrice, then clamps it to the step's min and max expressions.
 * StrategyStake builds the raw stake, its side and its bounds, then checks the capital and money
 * limits against the market's worst case, keeping the first limit that refuses. Per-step numbers
 * come from the SQL function fun_SqlExpr through expr.
 */
#include "core/engine/pricing.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/engine/money_math.h"
#include "core/engine/price_ladder.h"
#include "core/engine/returns.h"

namespace tarvolen::core::engine {

namespace {

using db::Connection;

const Decimal kZero;
const Decimal kOne = Decimal::fromInt(1);

// Rounds to cents; an empty input stays empty.
std::optional<Decimal> optDec(std::optional<double> v) {
    return v ? std::optional<Decimal>(Decimal::fromDouble(*v).round(2)) : std::nullopt;
}

// The step's expression `name`, by the compiled rule function; empty when it has none.
std::optional<Decimal> expr(Connection& db, int64_t s, int64_t r, int64_t h, int64_t t, int64_t n,
                            const char* name) {
    // A NULL from the expression becomes empty, so callers choose their own default with value_or.
    return optDec(db.queryDouble("SELECT fun_SqlExpr(?, ?, ?, ?, ?, ?, 0)", s, r, h, t, n, name));
}

// Only rounds to cents; callers pass prices the ladder functions already produced.
std::optional<Decimal> ladder(double price) {
    return Decimal::fromDouble(price).round(2);
}

// One price level of tbl_BFPrices with the back and lay money available there.
struct Level {
    Decimal price, back, lay;
};

// The system's own unmatched stake per required price on the runner, all strategies.
std::map<int64_t, Decimal> ownStakes(Connection& db, int64_t raceId, int64_t horseId) {
    std::map<int64_t, Decimal> out;
    auto& st = db.cached(
        "SELECT RequiredPrice, sum(ifnull(RequiredSize, 0) - ifnull(Size, 0)) FROM tbl_Bets "
        "WHERE ID_Race = ? AND ID_Horse = ? AND Status IN ('P', 'U') AND ifnull(Deleted, 0) = 0 "
        "AND RequiredPrice IS NOT NULL GROUP BY RequiredPrice");
    st.bindAll(raceId, horseId);
    while (st.step()) out[Dec(st.getDouble(0)).round(2).micros()] = Dec(st.getOptDouble(1));
    st.reset();
    return out;
}

// The step's bets on the trade: side, size-weighted average price and matched size.
struct StepBets {
    bool exists = false;
    bool back = false;
    Decimal avgPrice, matched;
};

// Trade 0 has no bets, so exists stays false. Example: 10 at 2.0 and 30 at 3.0 give matched 40 and
// avgPrice 110 / 40 = 2.75.
StepBets stepBets(Connection& db, int64_t tradeId, int nbet) {
    StepBets out;
    if (tradeId == 0) return out;
    auto& st = db.cached(
        "SELECT upper(trim(ifnull(BidType, ''))), ifnull(Size, 0), ifnull(Price, 0) FROM tbl_Bets "
        "WHERE ID_Trade = ? AND nBet = ? AND ifnull(Deleted, 0) = 0 ORDER BY ID");
    st.bindAll(tradeId, nbet);
    Decimal weighted;
    while (st.step()) {
        // The side comes from the first row by ID; later rows only add to the sums.
        if (!out.exists) out.back = st.getText(0) == "B";
        out.exists = true;
        const Decimal size = Dec(st.getDouble(1));
        out.matched = out.matched + size;
        weighted = weighted + size * Dec(st.getDouble(2));
    }
    st.reset();
    if (out.matched != kZero) out.avgPrice = (weighted / out.matched).round(2);
    return out;
}

std::optional<double> runnerPrice(Connection& db, const char* column, int64_t raceId, int64_t horseId) {
    // The column name is pasted into the SQL text; the only callers in this file pass the literals
    // B1_Price and L1_Price.
    return db.queryDouble(
        std::string("SELECT ") + column + " FROM tbl_Races_Horses WHERE ID_Race = ? AND ID_Horse = ?", raceId,
        horseId);
}

// The rule arrives lowercased and trimmed, and adjust arrives rounded to cents.
std::optional<Decimal> rawPrice(Connection& db, int64_t s, int64_t r, int64_t h, int64_t t, int nbet,
                                int betRef, const std::string& rule, Decimal adjust) {
    // A number of ticks: the fraction is dropped.
    const int ticks = static_cast<int>(adjust.micros() / Decimal::kScale);
    if (rule == "best back price +/- ticks" || rule == "best lay price +/- ticks") {
        // Index 5 is the letter after "best ": 'b' for back, 'l' for lay.
        const auto best = runnerPrice(db, rule[5] == 'b' ? "B1_Price" : "L1_Price", r, h);
        if (!best) return std::nullopt;  // no best price: no price, never a ladder end
        return ladder(fn_TickAdd(best, ticks));
    }
    if (rule == "best back price +/- %" || rule == "best lay price +/- %") {
        const auto best = runnerPrice(db, rule[5] == 'b' ? "B1_Price" : "L1_Price", r, h);
        // No best price makes fn_PercAdd return empty, and so no price.
        const auto p = fn_PercAdd(best, adjust.toDouble());
        return p ? ladder(*p) : std::nullopt;
    }
    if (rule == "back stake amount" || rule == "lay stake amount") {
        const bool back = rule[0] == 'b';
        // The epure setting comes from the referenced step's row, with "n" when the query gives
        // nothing.
        const std::string epure =
            db.queryText("SELECT epure_prices FROM tbl_Strategies_defs WHERE ID_Strategy = ? AND nBet = ?", s,
                         betRef)
                .value_or("n");
        // No level offering the money: no price (not the side's default).
        const auto p = fun_GetBFrice(db, r, h, back ? "B" : "L", 0, epure, 0, adjust.toDouble(), true);
        if (!p) return std::nullopt;
        return ladder(fn_TickAdd(*p, back ? 1 : -1));
    }
    // The fixed price is adjust itself, rounded to cents but not moved onto the ladder.
    if (rule == "fixed price") return adjust;
    if (rule == "manual input") {
        return optDec(
            db.queryDouble("SELECT CustomValue1 FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? AND "
                           "ID_Horse = ? AND ID_Strategy = ?",
                           r, h, s));
    }
    if (rule == "bet avg price + ticks of gain") {
        const StepBets ref = stepBets(db, t, betRef);
        if (!ref.exists || ref.avgPrice <= kZero) return std::nullopt;  // nothing matched to gain on
        // A back reference moves down by the ticks and a lay reference moves up. Example: lay
        // average 2.75 with 2 ticks rounds up to 2.76, then becomes 2.80.
        return ladder(fn_TickAdd(ref.avgPrice.toDouble(), ref.back ? -ticks : ticks));
    }
    if (rule == "bet size % of gain") {
        const StepBets ref = stepBets(db, t, betRef);
        const Decimal hundred = Decimal::fromInt(100);
        const Decimal share =
            ref.back ? kOne + adjust / hundred : kOne - Dmin(adjust, Decimal::fromDouble(99.99)) / hundred;
        const Decimal divisor = ref.matched * share;
        if (!ref.exists || divisor == kZero) return std::nullopt;  // would divide by zero: no bet
        // matched cancels out, leaving avgPrice / share; it only makes a zero divisor when nothing
        // is matched. fn_TickAdd with 0 then rounds x up onto the ladder.
        const Decimal x = (ref.matched * ref.avgPrice) / divisor;
        return ladder(fn_TickAdd(x.toDouble(), 0));
    }
    // The expression is read for this step (nbet), not for the referenced step.
    if (rule == "sql expression") return expr(db, s, r, h, t, nbet, "PlacePrice");
    return std::nullopt;
}

}  // namespace

std::optional<double> fun_GetBFrice(Connection& db, int64_t raceId, int64_t horseId,
                                    const std::string& bidType, int pos, const std::string& epurePrices,
                                    double stakesOffset, std::optional<double> stakeRequired,
                                    bool returnNullIfEmpty) {
    // Only "B" or "b" means back; every other bid type reads the lay side.
    const bool back = bidType == "B" || bidType == "b";
    std::vector<Level> levels;
    {
        auto& st = db.cached(
            "SELECT Price, ifnull(Back_Amount_Available, 0), ifnull(Lay_Amount_Available, 0) FROM "
            "tbl_BFPrices "
            "WHERE ID_Race = ? AND ID_Horse = ?");
        st.bindAll(raceId, horseId);
        while (st.step())
            levels.push_back({Dec(st.getDouble(0)).round(2), Dec(st.getDouble(1)), Dec(st.getDouble(2))});
        st.reset();
    }
    // Best first: highest for back, lowest for lay.
    std::sort(levels.begin(), levels.end(), [back](const Level& a, const Level& b) {
        return back ? a.price > b.price : a.price < b.price;
    });
    const auto own = ownStakes(db, raceId, horseId);
    const auto ownAt = [&](Decimal price) {
        auto it = own.find(price.micros());
        return it == own.end() ? kZero : it->second;
    };
    const Decimal required = stakeRequired ? Dec(*stakeRequired).round(2) : kZero;
    // With no positive amount, pos counts from 1 over the levels whose available money exceeds the
    // offset. In epure mode, levels with nothing available are skipped and the own stake is taken
    // out first. epurePrices is on for anything but "n" or "N".
    if (required <= kZero) {
        const bool epure = !(epurePrices == "n" || epurePrices == "N");
        const Decimal offset = Dec(stakesOffset).round(2);
        int wanted = pos;  // from 1; the engine's 0 finds nothing
        for (const auto& l : levels) {
            Decimal avail = back ? l.back : l.lay;
            if (epure) {
                if (avail <= kZero) continue;
                avail = avail - ownAt(l.price);
            }
            // --wanted runs only for qualifying levels, so pos 2 returns the second qualifying
            // level.
            if (wanted > 0 && avail > offset && --wanted == 0) return l.price.toDouble();
        }
        if (returnNullIfEmpty) return std::nullopt;
        // With nothing found, back falls back to 1.01 and lay to 1000, unless an empty result was
        // asked for.
        return back ? 1.01 : 1000.0;
    }
    // In amount mode, own stakes are always subtracted, whatever epurePrices says. Example: back
    // 3.0 with 20 available and 5 own, then 2.9 with 30, and required 40. The total is 15 after
    // 3.0 and 45 after 2.9, so the result is 2.9.
    Decimal total;
    for (const auto& l : levels) {
        const Decimal avail = back ? l.back : l.lay;
        if (avail <= kZero) continue;
        total = total + avail - ownAt(l.price);
        if (total >= required) return l.price.toDouble();
    }
    if (returnNullIfEmpty) return std::nullopt;
    // The fallback here is 1.01 for either side.
    return 1.01;
}

std::optional<double> fun_StrategyPrice(Connection& db, int64_t strategyId, int64_t raceId, int64_t horseId,
                                        int64_t tradeId, int nbet, int betRef, const std::string& criteria,
                                        double adjust) {
    // With neither race nor horse set, the price is a constant 2.0 and no rule is evaluated.
    if (raceId == 0 && horseId == 0) return 2.0;
    auto price = rawPrice(db, strategyId, raceId, horseId, tradeId, nbet, betRef,
                          toLower(trim(criteria, " ")), Dec(adjust).round(2));
    // A price of 0 or below is no price: placed, it would become the ladder's lowest.
    if (!price || *price <= kZero) return std::nullopt;
    const Decimal minPrice = expr(db, strategyId, raceId, horseId, tradeId, nbet, "PlaceMinPrice")
                                 .value_or(Decimal::fromDouble(1.01));
    Decimal maxPrice = expr(db, strategyId, raceId, horseId, tradeId, nbet, "PlaceMaxPrice").value_or(kZero);
    // A max of 0, a negative max, a missing max or one above 1000 becomes 1000.
    if (maxPrice <= kZero || maxPrice > Decimal::fromInt(1000)) maxPrice = Decimal::fromInt(1000);
    if (*price < minPrice) price = minPrice;
    // The max is applied after the min, so a min of 5 with a max of 4 gives 4.
    if (*price > maxPrice) price = maxPrice;
    return price->round(2).toDouble();
}

std::optional<double> fun_StrategySize(Connection& db, const StakeRequest& r) {
    // Only the stake is returned; the limit and capital details of the outcome are dropped.
    return StrategyStake(db, r).stake;
}

StakeOutcome StrategyStake(Connection& db, const StakeRequest& r) {
    StakeOutcome out;
    const std::string bidType = toLower(trim(r.bidType, " "));
    // For "*" and "h", the raw stake's sign picks the side (negative means lay), and the side is
    // reapplied at the end.
    const bool signChooses = bidType == "*" || bidType == "h";
    const std::optional<Decimal> price = optDec(r.placePrice);

    // The raw stake.
    Decimal stake;
    if (bidType == "h")
        stake = Dec(fun_HedgeSize(db, r.tradeId, r.placePrice)).round(2);
    else
        stake = expr(db, r.strategyId, r.raceId, r.horseId, r.tradeId, r.nbet, "PlaceSize").value_or(kZero);

    // The side.
    bool lay = bidType == "l";
    if (signChooses) {
        lay = stake < kZero;
        stake = Dabs(stake);
    }

    // An amount to win (or a liability) becomes a stake.
    if (toLower(trim(r.betSizeIsTargetAmount, " ")) == "y") {
        if (!price || *price == kOne) return out;  // would divide by zero: no bet
        // An amount to win becomes a stake: 10 to win at 3.00 gives 5.00.
        stake = (stake / (*price - kOne)).round(2);
    }

    // The stake bounds.
    const Decimal minSize =
        expr(db, r.strategyId, r.raceId, r.horseId, r.tradeId, r.nbet, "PlaceMinSize").value_or(kZero);
    const Decimal maxSize = expr(db, r.strategyId, r.raceId, r.horseId, r.tradeId, r.nbet, "PlaceMaxSize")
                                .value_or(Decimal::fromInt(99999999));
    // The minimum only raises a nonzero stake, so a stake of 0 still means no bet.
    if (stake != kZero && stake < minSize) stake = minSize;
    if (stake > maxSize) stake = maxSize;

    // The strategy's money and what the market would hold with this bet.
    const Decimal capital = expr(db, r.strategyId, 0, 0, 0, 0, "capital").value_or(kZero);
    const Decimal maxLiability =
        Dabs(expr(db, r.strategyId, 0, 0, 0, 0, "maxliability").value_or(Decimal::fromInt(999999999)));
    Decimal netPl, liability;
    {
        auto& st =
            db.cached("SELECT ifnull(NetPL, 0), ifnull(liability, 0) FROM tbl_Strategies WHERE ID = ?");
        st.bindAll(r.strategyId);
        // With no strategy row, net P/L and liability stay 0.
        if (st.step()) {
            netPl = Dec(st.getDouble(0));
            liability = Dec(st.getDouble(1));
        }
        st.reset();
    }
    std::vector<int64_t> runners;
    {
        auto& st = db.cached(
            "SELECT ID_Horse FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? AND ID_Strategy = ? ORDER BY "
            "ID_Horse");
        st.bindAll(r.raceId, r.strategyId);
        while (st.step()) runners.push_back(st.getInt64(0));
        st.reset();
    }
    // The market's worst case over the strategy's runners, with a bet of `plusStake` at `plusPrice`.
    const auto worstCase = [&](std::optional<double> plusPrice, Decimal plusStake) {
        std::optional<Decimal> worst;
        for (int64_t h : runners) {
            const Decimal v =
                Dec(fun_BFReturnPlusBet(db, r.raceId, h, r.strategyId, r.horseId, lay ? "l" : "b", plusPrice,
                                        plusStake.toDouble(), r.excludeBetId));
            worst = worst ? Dmin(*worst, v) : v;
        }
        return worst.value_or(kZero);
    };
    const Decimal exposure =
        worstCase(price ? std::optional<double>(price->toDouble()) : std::nullopt, stake);
    // Only the markets still open hold a liability (the rows kept for ever of settled ones hold 0).
    const Decimal otherMarkets = Dec(db.queryDouble(
        "SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies WHERE ID_Strategy = ? AND ID_Race <> ? "
        "AND Liability <> 0",
        r.strategyId, r.raceId));
    // The summed liability of the rows with ID_Strategy 0, less this strategy's own liability from
    // tbl_Strategies.
    const Decimal otherStrategies =
        Dec(db.queryDouble("SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies WHERE ID_Strategy = 0 "
                           "AND Liability <> 0")) -
        liability;

    out.capital = capital.toDouble();
    out.maxLiability = maxLiability.toDouble();
    // The first limit that holds refuses the stake.
    const auto refuse = [&out](StakeLimit limit) {
        if (out.limit == StakeLimit::None) out.limit = limit;
    };

    // The capital rule.
    const Decimal available = capital + netPl + exposure + otherMarkets;
    if (available < kZero) {
        const Decimal free = capital + netPl + liability;
        if (toLower(trim(r.useLackingCapital, " ")) == "n" || free <= kZero) {
            refuse(StakeLimit::Capital);
            // Said to whoever asked for the bet: the capital looks free until the open bets are
            // counted.
            if (out.limit == StakeLimit::Capital) {
                // The money the existing bets hold: the worst case with no new bet plus other
                // markets, negated and floored at 0.
                out.heldByOpenBets = Money(Dmax(kZero, -(worstCase(std::nullopt, kZero) + otherMarkets)));
                out.netPl = Money(netPl);
            }
        } else {
            // Stake what the capital still has free.
            stake = free;
            // For a lay, the free money is a liability, so the stake is free / (price - 1): 20
            // free at 5.0 gives 5.00. Without a usable price it returns before out.stake is set.
            if (lay) {
                if (!price || *price == kOne) return out;
                stake = stake / (*price - kOne);
            }
            stake = stake.round(2);
            if (stake > kZero && stake < minSize) stake = minSize;
            if (stake > maxSize) stake = maxSize;
        }
    }

    // The money limits.
    const auto below = [](Decimal v, const std::optional<double>& limit) {
        return limit && v < Dec(*limit).round(2);
    };
    // Example: max liability 100, exposure -70 and other markets -30 reach -100, so the bet is
    // refused.
    if (exposure + otherMarkets <= -maxLiability) refuse(StakeLimit::StrategyMaxLiability);
    // An empty limit never refuses; below() compares at cents.
    if (below(otherStrategies + exposure + otherMarkets, r.maxTotalLiability))
        refuse(StakeLimit::MaxTotalLiability);
    if (r.dailyNetPl && below(Dec(*r.dailyNetPl).round(2), r.maxDailyLoss)) refuse(StakeLimit::DailyLoss);
    if (r.dailyNetPl && r.maxDailyWin && Dec(*r.dailyNetPl).round(2) > Dec(*r.maxDailyWin).round(2))
        refuse(StakeLimit::DailyWin);

    // Only the capital protection turns a refusal into no stake.
    if (!r.capitalProtection) out.limit = StakeLimit::None;
    if (out.limit != StakeLimit::None) stake = kZero;

    // The sign tells the caller the side the stake's sign chose.
    if (signChooses && lay && stake != kZero) stake = -stake;
    out.stake = stake.round(2).toDouble();
    return out;
}

}  // namespace tarvolen::core::engine
