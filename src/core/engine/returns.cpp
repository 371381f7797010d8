/*
 * Computes the money figures of a market's bets and writes them back: per runner and strategy
 * returns and hedges, per strategy profit and liability, market and strategy totals, and per trade
 * profit and hedge. Every reader goes through loadBets, which selects kBetColumns and turns each
 * row into a Bet with readBet. Most figures start from matchedPosition, which sums bets into back
 * winnings and stakes and lay liabilities and stakes; EqualOutcomeHedge then turns those into a
 * hedge stake and result at a price. sp_CalcReturns and sp_TradeProfit_Loop skip markets with no
 * bet row before opening a transaction, write a row only when one of its values moves, and call
 * sp_TimStop after the commit. sp_PrepareRunnerHedge falls back on the hedge price and stake that
 * sp_CalcReturns leaves in tbl_Races_Horses_Strategies, cancels the runner's open bets and files
 * the hedge request.
 */
#include "core/engine/returns.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/db/timing.h"
#include "core/engine/money_math.h"
#include "core/engine/sp_bets.h"
#include "core/engine/throttle.h"

namespace tarvolen::core::engine {

namespace {

using db::Connection;
using db::Statement;
using db::Transaction;

const Decimal kZero;
const Decimal kOne = Decimal::fromInt(1);

// One bet as the money figures see it; empty amounts read as 0.
struct Bet {
    int64_t id = 0;
    int64_t strategy = 0;
    int64_t horse = 0;
    int64_t trade = 0;
    // Sides come from the upper-cased, trimmed BidType: "B" sets back, "L" sets lay, and any other
    // value leaves both false, so such a bet drops out of every sum below.
    bool back = false;
    bool lay = false;
    // size and price are the matched part, while reqSize and reqPrice are what the bet asks;
    // remainder() is the unmatched stake, so 10 asked with 4 matched leaves 6.
    Decimal size, price, reqSize, reqPrice;
    bool settled = false;  // has its ProfitLoss
    Decimal remainder() const { return reqSize - size; }
};

// The columns every bet query selects, in this order.
constexpr const char* kBetColumns =
    "ID, ifnull(ID_Strategy, 0), ID_Horse, ifnull(ID_Trade, 0), upper(trim(ifnull(BidType, ''))), Size, "
    "Price, "
    "RequiredSize, RequiredPrice, ProfitLoss IS NOT NULL";

// Column indexes follow kBetColumns, so the two must change together; ID_Strategy and ID_Trade
// arrive as 0 when NULL.
Bet readBet(const Statement& st) {
    Bet b;
    b.id = st.getInt64(0);
    b.strategy = st.getInt64(1);
    b.horse = st.getInt64(2);
    b.trade = st.getInt64(3);
    const std::string side = st.getText(4);
    b.back = side == "B";
    b.lay = side == "L";
    b.size = Dec(st.getOptDouble(5));
    b.price = Dec(st.getOptDouble(6));
    b.reqSize = Dec(st.getOptDouble(7));
    b.reqPrice = Dec(st.getOptDouble(8));
    b.settled = st.getInt(9) != 0;
    return b;
}

// `where` carries the FROM and WHERE clauses and `args` bind to its placeholders in order; each
// call builds its own Statement rather than a cached one.
template <class... Args>
std::vector<Bet> loadBets(Connection& db, const std::string& where, const Args&... args) {
    Statement st(db, std::string("SELECT ") + kBetColumns + " " + where);
    st.bindAll(args...);
    std::vector<Bet> out;
    while (st.step()) out.push_back(readBet(st));
    return out;
}

// The matched position of a set of bets, every product rounded to `places`.
Position matchedPosition(const std::vector<Bet>& bets, int places) {
    Position p;
    for (const auto& b : bets) {
        // Each bet's win is rounded before it is summed, so totals depend on `places`: 2 for hedge
        // stakes, 6 for trade figures. A back of 10 at 3.0 adds 20 to backWin and 10 to backStake;
        // the same bet as a lay adds 20 to layLiab.
        const Decimal win = (b.size * (b.price - kOne)).round(places);
        if (b.back) {
            p.backWin = p.backWin + win;
            p.backStake = p.backStake + b.size;
        } else if (b.lay) {
            p.layLiab = p.layLiab + win;
            p.layStake = p.layStake + b.size;
        }
    }
    return p;
}

// Deleted bets count too, and both the live and the booked table are searched, so only markets
// with no bet row in either table are skipped.
bool marketHasAnyBet(Connection& db, int64_t raceId) {
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race = ?1) "
                 "OR EXISTS (SELECT 1 FROM tbl_Bets_old WHERE ID_Race = ?1)",
                 raceId)
               .value_or(0) != 0;
}

// b1 and l1 come from B1_Price and L1_Price, empty when NULL, and serve as the hedge prices.
struct Runner {
    int64_t horse = 0;
    std::optional<double> b1, l1;
};

// Per runner of one strategy's bets: what sp_CalcReturns writes.
struct RunnerFigures {
    // bs is the matched back stake, bu the unmatched back stake, w the matched back winnings, ls
    // the matched lay stake, lw the matched lay liability and lu the unmatched lay liability at
    // the asked price.
    Decimal bs, bu, w, ls, lw, lu;
};

// real is the matched return if the runner wins, and worst is the lower of the win and lose
// figures; the hedge fields stay empty when the runner has no price on the side needed.
struct RowResult {
    int64_t horse = 0;
    Decimal real, worst, sumBack, sumLay;
    std::optional<Decimal> hedgePrice, hedgeSize, hedgeReturn;
};

// An empty value stays empty, so the update writes NULL for a runner without a hedge.
std::optional<double> opt(const std::optional<Decimal>& d) {
    return d ? std::optional<double>(Money(*d)) : std::nullopt;
}

// The market totals on the event's parent market, or on the market itself when
// its event has none.
void writeMarketTotals(Connection& db, int64_t raceId, bool settled) {
    // The parent is the lowest-ID market of the same EventId flagged IsParent; a market without an
    // EventId goes straight to its own figures.
    auto eventId = db.queryText("SELECT EventId FROM tbl_Races WHERE ID = ?", raceId);
    std::optional<int64_t> parent;
    if (eventId) {
        parent = db.queryInt(
            "SELECT ID FROM tbl_Races WHERE EventId = ? AND IsParent = 1 ORDER BY ID LIMIT 1", *eventId);
    }
    // With a parent, the parent's Liability and profitAndLoss become the sums of strategy 0's rows
    // over every market of the event, this one included, rounded to 2.
    if (parent) {
        // The event's few markets first, then their rows of all strategies: led by the strategy,
        // the look-up would walk every market row of strategy 0 ever kept.
        db.execute(
            "UPDATE tbl_Races SET "
            "Liability = (SELECT round(sum(rs.Liability), 2) FROM tbl_Races r CROSS JOIN "
            "  tbl_Races_Strategies rs ON rs.ID_Race = r.ID WHERE r.EventId = ?1 AND rs.ID_Strategy = 0), "
            "profitAndLoss = (SELECT round(sum(rs.profitAndLoss), 2) FROM tbl_Races r CROSS JOIN "
            "  tbl_Races_Strategies rs ON rs.ID_Race = r.ID WHERE r.EventId = ?1 AND rs.ID_Strategy = 0) "
            "WHERE ID = ?2",
            *eventId, *parent);
        // This runs after the sum, so when this market is itself the parent, its Liability ends at
        // 0 while its profitAndLoss keeps the event's sum.
        if (settled) db.execute("UPDATE tbl_Races SET Liability = 0 WHERE ID = ?", raceId);
    } else if (settled) {
        db.execute("UPDATE tbl_Races SET Liability = 0 WHERE ID = ?", raceId);
    } else {
        // A scalar subquery that finds no strategy-0 row yields NULL, and that NULL is written.
        db.execute(
            "UPDATE tbl_Races SET "
            "Liability = (SELECT Liability FROM tbl_Races_Strategies WHERE ID_Race = ?1 AND ID_Strategy = "
            "0), "
            "profitAndLoss = (SELECT profitAndLoss FROM tbl_Races_Strategies WHERE ID_Race = ?1 AND "
            "ID_Strategy = 0) "
            "WHERE ID = ?1",
            raceId);
    }
}

}  // namespace

// strategyId 0 asks for every strategy with bets on the market; strategy 0, which sums all bets,
// is computed in either case.
void sp_CalcReturns(Connection& db, int64_t raceId, int64_t strategyId) {
    const auto started = Clock::program().now();
    // Most markets have no bets: found out before taking the writer's lock.
    if (!marketHasAnyBet(db, raceId)) return;
    // All the writes below share this transaction, which is committed only at the end.
    Transaction tx(db);
    // A missing Booked reads as not booked, and a missing numberOfWinners as one winner.
    auto& mk = db.cached("SELECT ifnull(Booked, 0), ifnull(numberOfWinners, 1) FROM tbl_Races WHERE ID = ?");
    mk.bindAll(raceId);
    // An unknown market writes nothing.
    if (!mk.step()) {
        mk.reset();
        return;
    }
    // Booked markets read their bets from tbl_Bets_old and report their real return as IpoReturn.
    const bool booked = mk.getInt(0) == 1;
    const int64_t winners = mk.getInt64(1);
    mk.reset();

    // Deleted bets are left out here, unlike in sp_TradeProfit_Loop.
    const std::vector<Bet> bets = loadBets(db,
                                           std::string("FROM ") + (booked ? "tbl_Bets_old" : "tbl_Bets") +
                                               " WHERE ID_Race = ? AND ifnull(Deleted, 0) = 0",
                                           raceId);

    std::vector<Runner> runners;
    {
        // Every runner of the market gets a row, ordered by ID. A runner without bets still
        // carries the stakes standing on the other runners.
        auto& st = db.cached(
            "SELECT ID_Horse, B1_Price, L1_Price FROM tbl_Races_Horses WHERE ID_Race = ? ORDER BY ID");
        st.bindAll(raceId);
        while (st.step()) runners.push_back({st.getInt64(0), st.getOptDouble(1), st.getOptDouble(2)});
        st.reset();
    }

    // The strategies computed: the one asked for (or every one with bets) and 0.
    std::set<int64_t> withBets;
    for (const auto& b : bets) withBets.insert(b.strategy);
    std::vector<int64_t> computed;
    // With strategyId 0, every strategy with bets except 0 itself is listed; a named strategy is
    // listed only when it has bets here. Strategy 0 comes last in both cases and is never listed
    // twice.
    if (strategyId == 0) {
        for (int64_t s : withBets)
            if (s != 0) computed.push_back(s);
    } else if (withBets.count(strategyId)) {
        computed.push_back(strategyId);
    }
    computed.push_back(0);
    // Strategy 0 counts as having bets whenever any bet exists, so its liability row is not zeroed
    // below.
    if (!bets.empty()) withBets.insert(0);

    std::map<int64_t, std::vector<RowResult>> results;
    for (int64_t s : computed) {
        std::map<int64_t, RunnerFigures> fig;
        RunnerFigures total;
        for (const auto& b : bets) {
            // Strategy 0 takes every bet; any other strategy takes only its own.
            if (s != 0 && b.strategy != s) continue;
            auto& f = fig[b.horse];
            if (b.back) {
                f.bs = f.bs + b.size;
                f.bu = f.bu + b.remainder();
                // Winnings and liabilities are not rounded per bet here, unlike in
                // matchedPosition.
                f.w = f.w + b.size * (b.price - kOne);
            } else if (b.lay) {
                f.ls = f.ls + b.size;
                f.lw = f.lw + b.size * (b.price - kOne);
                // An unmatched lay counts its liability at the asked price, so 6 unmatched at 4.0
                // adds 18 to lu; an unmatched back adds only its stake to bu.
                f.lu = f.lu + b.remainder() * (b.reqPrice - kOne);
            }
        }
        // Totals over the strategy's runners give, for each runner, what stands on the others.
        for (const auto& [h, f] : fig) {
            total.bs = total.bs + f.bs;
            total.bu = total.bu + f.bu;
            total.ls = total.ls + f.ls;
        }
        auto& rows = results[s];
        for (const auto& r : runners) {
            const RunnerFigures f = fig.count(r.horse) ? fig[r.horse] : RunnerFigures{};
            // Other runners' bets do not touch this runner's figures when several win.
            const Decimal bo = winners > 1 ? kZero : total.bs - f.bs;
            const Decimal bou = winners > 1 ? kZero : total.bu - f.bu;
            const Decimal lo = winners > 1 ? kZero : total.ls - f.ls;
            RowResult row;
            row.horse = r.horse;
            // This is the matched return if this runner wins: its back winnings, less its lay
            // liability, less the back stakes lost on the others, plus the lay stakes won on them.
            // Backing A 10 at 3.0 and laying B 5 at 4.0 gives A 20-0-0+5 = 25 and B 0-15-10+0 =
            // -25.
            row.real = (f.w - f.lw - bo + lo).round(2);
            // The same outcome with unmatched parts taken against the strategy: the others'
            // unmatched backs are lost and this runner's unmatched lays are matched at their asked
            // price. Unmatched backs on this runner add nothing.
            const Decimal worstWin = f.w - (bo + bou) - (f.lw + f.lu) + lo;
            const Decimal worstLose = -(f.bs + f.bu) + bo + f.ls;
            // worst is the lower of that figure and the lose formula, rounded to 2.
            row.worst = Dmin(worstWin, worstLose).round(2);
            row.sumBack = f.bs;
            row.sumLay = f.ls;
            // A runner whose back winnings exceed its lay liability takes L1 as hedge price; any
            // other runner, a flat one included, takes B1.
            const std::optional<double> h = f.w > f.lw ? r.l1 : r.b1;
            if (h) {
                // The hedge sees only this runner's own figures, not the stakes standing on the
                // others.
                const Hedge hedge = EqualOutcomeHedge({f.w, f.lw, f.bs, f.ls}, Dec(*h));
                row.hedgePrice = Dec(*h);
                row.hedgeSize = hedge.size.round(2);
                row.hedgeReturn = hedge.result.round(2);
            }
            rows.push_back(row);
        }
        // A row is written when any of its figures moves. The hedge price and stake follow the best
        // prices even where the returns stay the same to the cent (a nearly flat position): the
        // runner hedge takes them as they stand, and a stale price would send it where the market
        // no longer is.
        auto& upd = db.cached(
            "UPDATE tbl_Races_Horses_Strategies SET RealReturn = ?1, IpoReturn = ?2, HedgeReturn = ?3, "
            "SumBack = ?4, "
            "SumLay = ?5, HedgePrice = ?6, HedgeSize = ?7 "
            "WHERE ID_Race = ?8 AND ID_Horse = ?9 AND ID_Strategy = ?10 "
            "AND (RealReturn IS NOT ?1 OR IpoReturn IS NOT ?2 OR HedgeReturn IS NOT ?3 OR SumBack IS NOT ?4 "
            "OR SumLay IS NOT ?5 OR HedgePrice IS NOT ?6 OR HedgeSize IS NOT ?7)");
        // The update adds no rows, so a runner or strategy without a row in
        // tbl_Races_Horses_Strategies gets nothing. IpoReturn holds the worst figure while the
        // market is open and the real one once it is booked.
        for (const auto& row : rows) {
            upd.bindAll(Money(row.real), Money(booked ? row.real : row.worst), opt(row.hedgeReturn),
                        Money(row.sumBack), Money(row.sumLay), opt(row.hedgePrice), opt(row.hedgeSize),
                        raceId, row.horse, s);
            upd.run();
            upd.reset();
            upd.clearBindings();
        }
    }

    // Strategies without bets here carry no liability here.
    {
        // Ids are gathered and the read is reset before any update runs, so the select is not
        // stepped while its table changes.
        std::vector<int64_t> rowsWithout;
        auto& st = db.cached("SELECT ID_Strategy FROM tbl_Races_Strategies WHERE ID_Race = ?");
        st.bindAll(raceId);
        while (st.step()) {
            const int64_t s = st.getInt64(0);
            // Only the strategies this call covers are touched here, and strategy 0 always is.
            const bool asked = strategyId == 0 || s == strategyId || s == 0;
            if (asked && !withBets.count(s)) rowsWithout.push_back(s);
        }
        st.reset();
        for (int64_t s : rowsWithout)
            db.execute("UPDATE tbl_Races_Strategies SET Liability = 0 WHERE ID_Race = ? AND ID_Strategy = ?",
                       raceId, s);
    }

    // A single bet without ProfitLoss keeps the market open; when no bet was loaded at all, the
    // settled branch is taken.
    bool unsettled = false;
    for (const auto& b : bets) unsettled = unsettled || !b.settled;
    if (unsettled) {
        auto& upd = db.cached(
            "UPDATE tbl_Races_Strategies SET profitAndLoss = ?1, Liability = ?2 "
            "WHERE ID_Race = ?3 AND ID_Strategy = ?4 AND (profitAndLoss IS NOT ?1 OR Liability IS NOT ?2)");
        for (int64_t s : computed) {
            const auto& rows = results[s];
            Decimal hedgedSum, lowestReal, lowestWorst, negativeWorst;
            bool first = true;
            for (const auto& row : rows) {
                if (row.hedgeReturn) hedgedSum = hedgedSum + *row.hedgeReturn;
                lowestReal = first ? row.real : Dmin(lowestReal, row.real);
                lowestWorst = first ? row.worst : Dmin(lowestWorst, row.worst);
                if (row.worst < kZero) negativeWorst = negativeWorst + row.worst;
                first = false;
            }
            // With one winner, the profit is the lowest real return when it beats the sum of the
            // hedge returns, and that sum otherwise; with several winners it is always the sum.
            // Real returns of 25 and -25 with hedge returns of 0 and 0 give 0.
            const Decimal pnl = (winners == 1 && !first && lowestReal > hedgedSum) ? lowestReal : hedgedSum;
            // Liability is the lowest worst figure with one winner and the sum of the negative
            // ones with several, and it never goes above 0: worst figures of 5 and 3 give 0.
            Decimal liability = winners == 1 ? lowestWorst : negativeWorst;
            if (liability > kZero) liability = kZero;
            upd.bindAll(Money(pnl), Money(liability), raceId, s);
            upd.run();
            upd.reset();
            upd.clearBindings();
        }
        writeMarketTotals(db, raceId, false);
    } else {
        // With every loaded bet settled, or none loaded, no strategy holds liability on this
        // market.
        db.execute("UPDATE tbl_Races_Strategies SET Liability = 0 WHERE ID_Race = ?", raceId);
        writeMarketTotals(db, raceId, true);
        // Both tables are checked because the bets above came from only one of them. The runners'
        // returns are reset only when no undeleted bet is left anywhere; hedge prices and stakes
        // are left as they are.
        const bool anyLeft =
            db.queryInt(
                  "SELECT EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race = ?1 AND ifnull(Deleted, 0) = 0) "
                  "OR EXISTS (SELECT 1 FROM tbl_Bets_old WHERE ID_Race = ?1 AND ifnull(Deleted, 0) = 0)",
                  raceId)
                .value_or(0) != 0;
        if (!anyLeft)
            db.execute(
                "UPDATE tbl_Races_Horses_Strategies SET RealReturn = 0, IpoReturn = 0, HedgeReturn = 0 "
                "WHERE ID_Race = ?",
                raceId);
    }

    // Each strategy's liability over all its markets (only those still open hold any).
    const char* sumLiability =
        "UPDATE tbl_Strategies SET liability = ifnull((SELECT round(sum(Liability), 2) FROM "
        "tbl_Races_Strategies "
        "WHERE ID_Strategy = tbl_Strategies.ID AND Liability <> 0), 0) ";
    // strategyId 0 refreshes every strategy with a row on this market, and any other value only
    // that strategy. Rows with 0 liability stay out of the sum, and a strategy with no such rows
    // gets 0 through ifnull.
    if (strategyId == 0)
        db.execute(std::string(sumLiability) +
                       "WHERE ID IN (SELECT ID_Strategy FROM tbl_Races_Strategies WHERE ID_Race = ?)",
                   raceId);
    else
        db.execute(std::string(sumLiability) + "WHERE ID = ?", strategyId);
    tx.commit();
    // The time is recorded after the commit, outside the transaction.
    db::sp_TimStop(db, "sp_CalcReturns", started);
}

// A missing or 0 price gives 0 before any bet is read. Otherwise the matched parts of the trade's
// undeleted bets are summed with each win rounded to 2, and the hedge stake at the price, rounded
// to 2, is returned.
double fun_HedgeSize(Connection& db, int64_t tradeId, std::optional<double> price) {
    if (!price || Dec(*price) == kZero) return 0;
    const auto bets = loadBets(db, "FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(Deleted, 0) = 0", tradeId);
    return Money(EqualOutcomeHedge(matchedPosition(bets, 2), Dec(*price).round(2), 2).size);
}

// strategyId 0 takes the runner's bets of every strategy; only tbl_Bets is read.
double fun_HedgeSizeRunner(Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                           std::optional<double> price) {
    if (!price || Dec(*price) == kZero) return 0;
    const auto bets =
        loadBets(db,
                 "FROM tbl_Bets WHERE ID_Race = ?1 AND ID_Horse = ?2 AND ifnull(Deleted, 0) = 0 "
                 "AND (?3 = 0 OR ID_Strategy = ?3)",
                 raceId, horseId, strategyId);
    return Money(EqualOutcomeHedge(matchedPosition(bets, 2), Dec(*price).round(2), 2).size);
}

// Returns the worse of the two outcomes for the trade's undeleted bets, which is negative when
// money is at risk.
double fun_TradeLiability(Connection& db, int64_t tradeId) {
    auto bets = loadBets(db, "FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(Deleted, 0) = 0", tradeId);
    for (auto& b : bets) {
        // A bet not matched at all counts at what it asks; a partly matched one only its matched part.
        if (b.size == kZero) {
            b.size = b.reqSize;
            b.price = b.reqPrice;
        }
    }
    // Position figures are rounded to 6 places. The first term is the runner losing (lay stakes
    // won, back stakes lost), the second the runner winning; a back of 10 at 3.0 gives min(0-10,
    // 20-0) = -10.
    const Position p = matchedPosition(bets, 6);
    return Money(Dmin(p.layStake - p.backStake, p.backWin - p.layLiab));
}

// Returns what `strategyId`'s bets (0 means all) on the market yield if horseId wins, optionally
// with one extra bet and without the bet with id excludeBetId.
double fun_BFReturnPlusBet(Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                           int64_t plusHorseId, const std::string& plusBidType,
                           std::optional<double> plusPrice, double plusSize, int64_t excludeBetId) {
    auto bets = loadBets(
        db,
        "FROM tbl_Bets WHERE ID_Race = ?1 AND ifnull(Deleted, 0) = 0 AND (?2 = 0 OR ID_Strategy = ?2) "
        "AND ID IS NOT ?3",
        raceId, strategyId, excludeBetId);
    // The extra bet is held as wholly unmatched (size 0, reqSize plusSize), so it counts only
    // where unmatched parts count: as a lay on the runner or a back elsewhere. A side other than b
    // or l adds nothing.
    if (plusPrice) {
        Bet extra;
        extra.horse = plusHorseId;
        extra.back = plusBidType == "b" || plusBidType == "B";
        extra.lay = plusBidType == "l" || plusBidType == "L";
        extra.reqSize = Dec(plusSize);
        extra.reqPrice = Dec(*plusPrice);
        bets.push_back(extra);
    }
    Decimal result;
    // Unmatched parts only count against the result: backs elsewhere lose their whole asked stake,
    // and lays on the runner add their liability at the asked price. An extra lay of 10 at 5.0 on
    // the runner takes 40 off.
    for (const auto& b : bets) {
        const bool onRunner = b.horse == horseId;
        if (b.back && onRunner) result = result + b.size * (b.price - kOne);
        if (b.back && !onRunner) result = result - (b.size + b.remainder());
        if (b.lay && onRunner)
            result = result - b.size * (b.price - kOne) - b.remainder() * (b.reqPrice - kOne);
        if (b.lay && !onRunner) result = result + b.size;
    }
    return Money(result);
}

// Cancels each runner's open bets and files its hedge request, all in one transaction; horseId and
// strategyId of 0 mean every runner and every strategy.
PreparedRunnerHedge sp_PrepareRunnerHedge(Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                          const std::string& persistence, double edgePrice, double edgeSize) {
    PreparedRunnerHedge done;
    Transaction tx(db);
    std::vector<int64_t> horses;
    {
        auto& st = db.cached(
            "SELECT DISTINCT ID_Horse FROM tbl_Trades WHERE ID_Race = ?1 AND ifnull(Deleted, 0) = 0 "
            "AND (?2 = 0 OR ID_Horse = ?2) AND (?3 = 0 OR ID_Strategy = ?3) ORDER BY ID_Horse");
        st.bindAll(raceId, horseId, strategyId);
        while (st.step()) horses.push_back(st.getInt64(0));
        st.reset();
    }
    // The caller's price and stake serve only the first runner taken, the lowest ID_Horse, since
    // both are reset at the end of each pass. A 0 in either makes the runner read its computed
    // hedge instead.
    Decimal e = Dec(edgePrice).round(2);
    Decimal z = Dec(edgeSize).round(2);
    for (int64_t horse : horses) {
        if (e == kZero || z == kZero) {
            // This reads the row of `strategyId` itself, so 0 takes strategy 0's figures over all
            // bets. No row, or NULL values, leave 0, and the runner's bets are then only
            // cancelled.
            auto& st = db.cached(
                "SELECT HedgePrice, HedgeSize FROM tbl_Races_Horses_Strategies "
                "WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?");
            st.bindAll(raceId, horse, strategyId);
            if (st.step()) {
                e = Dec(st.getOptDouble(0)).round(2);
                z = Dec(st.getOptDouble(1)).round(2);
            } else {
                e = z = kZero;
            }
            st.reset();
        }
        {
            // A placed SP bet is left on: the exchange would refuse its cancel.
            std::vector<int64_t> open;
            // Bets with status N, U or P are open, except those kPlacedSpBetSql matches; the SQL
            // is built once.
            static const std::string sql = std::string(
                                               "SELECT b.ID FROM tbl_Bets b WHERE b.ID_Race = ?1 AND "
                                               "b.ID_Horse = ?2 AND (?3 = 0 OR b.ID_Strategy = ?3) AND "
                                               "b.Status IN ('N', 'U', 'P') AND NOT ") +
                                           kPlacedSpBetSql + " ORDER BY b.ID";
            auto& st = db.cached(sql);
            st.bindAll(raceId, horse, strategyId);
            while (st.step()) open.push_back(st.getInt64(0));
            st.reset();
            // The runner's hedge is the user's: its cancels are the user's too, and wait for a hold.
            for (int64_t bet : open) QueueUserCancel(db, bet);
            // The count covers the cancels queued on every runner, hedged or not.
            done.cancelled += static_cast<int>(open.size());
        }
        // Nothing to hedge at a price or stake of 0: the pending bets are cancelled, and no request
        // is written that the engine could never carry out (it would also stop the hedge figures of
        // the runner's trades from following the market).
        if (e == kZero || z == kZero) {
            e = z = kZero;
            continue;
        }
        // Status M or P counts as matched, and deleted bets count too.
        const int64_t matched = db.queryInt(
                                      "SELECT count(*) FROM tbl_Bets WHERE ID_Race = ?1 AND ID_Horse = ?2 "
                                      "AND (?3 = 0 OR ID_Strategy = ?3) AND Status IN ('M', 'P')",
                                      raceId, horse, strategyId)
                                    .value_or(0);
        // With more than one matched bet, the runner's trades are closed and the hedge goes on a
        // new trade; with fewer, the existing trades carry it.
        if (matched > 1) {
            int64_t hedgeStrategy = strategyId;
            std::vector<int64_t> unprocessed;
            {
                auto& st = db.cached(
                    "SELECT DISTINCT ID_Strategy FROM tbl_Trades WHERE ID_Race = ?1 AND ID_Horse = ?2 "
                    "AND (?3 = 0 OR ID_Strategy = ?3) AND ifnull(Deleted, 0) = 0 AND ifnull(HedgeProcessed, "
                    "0) = 0");
                st.bindAll(raceId, horse, strategyId);
                while (st.step()) unprocessed.push_back(st.getInt64(0));
                st.reset();
            }
            // When all strategies are asked, the new trade takes the one strategy whose trades are
            // not yet hedge-processed, and 1 when there are none or several.
            if (strategyId == 0) hedgeStrategy = unprocessed.size() == 1 ? unprocessed[0] : 1;
            // Every trade of the runner, deleted ones included, is marked processed and set to F
            // unless it is C; this runs after the unprocessed strategies were read.
            db.execute(
                "UPDATE tbl_Trades SET HedgeProcessed = 1, "
                "Status = CASE WHEN Status = 'C' THEN Status ELSE 'F' END "
                "WHERE ID_Race = ?1 AND ID_Horse = ?2 AND (?3 = 0 OR ID_Strategy = ?3)",
                raceId, horse, strategyId);
            {
                // Named by its event, as the market's entry trades are, so the trades of one market
                // read alike in the trade lists.
                const std::string note =
                    std::string("manual_runner_hedge") + (strategyId == 0 ? "_all_strategies" : "") + "\r";
                // Market fields come from the tbl_Races row, and id_race_horse from the runner's
                // tbl_Races_Horses row, which is NULL when there is none.
                db.execute(
                    "INSERT INTO tbl_Trades (ID_Race, ID_Horse, Racedate, id_race_horse, ID_Strategy, "
                    "Status, note, "
                    "HedgeProcessed, HedgeRequest, Hedge_Persistence, Hedge_Price, Hedge_Size, market_type, "
                    "event_type, competition, market_name) "
                    "SELECT r.ID, ?2, r.Data, (SELECT ID FROM tbl_Races_Horses WHERE ID_Race = r.ID AND "
                    "ID_Horse = ?2), "
                    "?3, 'O', ?4, 1, 1, ?5, ?6, ?7, r.marketType, r.eventType, r.Competition, r.EventName "
                    "FROM tbl_Races r WHERE r.ID = ?1",
                    raceId, horse, hedgeStrategy, note, persistence, Money(e), Money(z));
            }
            ++done.hedged;
        } else {
            // Trades with status C get no request, and the runner counts as hedged only when the
            // update changed a row, as db.changes() reports.
            db.execute(
                "UPDATE tbl_Trades SET HedgeRequest = 1, HedgeProcessed = 1, Hedge_Persistence = ?4, "
                "Hedge_Price = ?5, Hedge_Size = ?6 "
                "WHERE ID_Race = ?1 AND ID_Horse = ?2 AND (?3 = 0 OR ID_Strategy = ?3) AND Status IS NOT 'C'",
                raceId, horse, strategyId, persistence, Money(e), Money(z));
            if (db.changes() > 0) ++done.hedged;
        }
        // The next runner uses its own computed hedge.
        e = z = kZero;
    }
    tx.commit();
    return done;
}

// Recomputes NetProfit and the hedge of each trade on the market whose figures may still move;
// strategyId 0 covers all strategies.
void sp_TradeProfit_Loop(Connection& db, int64_t raceId, int64_t strategyId) {
    const auto started = Clock::program().now();
    // Most markets have no bets: found out before taking the writer's lock.
    if (!marketHasAnyBet(db, raceId)) return;
    Transaction tx(db);
    struct TradeRow {
        int64_t id, horse;
        bool request;
    };
    // The trades with bets whose figures may move: those not deleted, those holding figures other
    // than 0, and those with a matched bet (a deleted one too). The others, cancelled with nothing
    // matched, hold no position: their NetProfit and hedge stake are 0 at any price, as they stand.
    // Read by their own indexes, past the day's cancelled trades of the market.
    std::vector<TradeRow> trades;
    {
        // The UNION drops trades found by both halves, and ORDER BY 1 takes them by ID.
        auto& st = db.cached(
            "SELECT t.ID, t.ID_Horse, ifnull(t.HedgeRequest, 0) = 1 FROM tbl_Trades t WHERE t.ID_Race = ?1 "
            "AND (?2 = 0 OR t.ID_Strategy = ?2) "
            "AND (ifnull(t.Deleted, 0) = 0 OR t.NetProfit IS NOT 0 OR t.Hedge_Size IS NOT 0) "
            "AND EXISTS (SELECT 1 FROM tbl_Bets b WHERE b.ID_Trade = t.ID) "
            "UNION "
            "SELECT t.ID, t.ID_Horse, ifnull(t.HedgeRequest, 0) = 1 FROM tbl_Bets b CROSS JOIN tbl_Trades t "
            "ON t.ID = b.ID_Trade WHERE b.ID_Race = ?1 AND ifnull(b.Size, 0) <> 0 AND t.ID_Race = ?1 "
            "AND (?2 = 0 OR t.ID_Strategy = ?2) "
            "ORDER BY 1");
        st.bindAll(raceId, strategyId);
        while (st.step()) trades.push_back({st.getInt64(0), st.getInt64(1), st.getInt(2) != 0});
        st.reset();
    }
    // This statement is prepared once for all trades and reset after each one, and it has no
    // Deleted filter.
    auto& betsOf = db.cached(std::string("SELECT ") + kBetColumns + " FROM tbl_Bets WHERE ID_Trade = ?");
    // A third parameter of 1 takes L1_Price, and 0 takes B1_Price.
    auto& price = db.cached(
        "SELECT CASE WHEN ?3 THEN L1_Price ELSE B1_Price END FROM tbl_Races_Horses "
        "WHERE ID_Race = ?1 AND ID_Horse = ?2");
    // A trade is written only where a figure moves.
    auto& netProfit = db.cached("UPDATE tbl_Trades SET NetProfit = ?1 WHERE ID = ?2 AND NetProfit IS NOT ?1");
    // COLLATE BINARY makes a persistence that differs only in case count as a change, so it is
    // rewritten as 'lapse'.
    auto& figures = db.cached(
        "UPDATE tbl_Trades SET NetProfit = ?1, Hedge_Price = ?2, Hedge_Size = ?3, Hedge_Persistence = "
        "'lapse' "
        "WHERE ID = ?4 AND (NetProfit IS NOT ?1 OR Hedge_Price IS NOT ?2 OR Hedge_Size IS NOT ?3 "
        "OR Hedge_Persistence IS NOT 'lapse' COLLATE BINARY)");
    for (const auto& t : trades) {
        // Deleted bets count too: a cancelled bet's matched part stays matched.
        std::vector<Bet> bets;
        betsOf.bindAll(t.id);
        while (betsOf.step()) bets.push_back(readBet(betsOf));
        betsOf.reset();
        const Position p = matchedPosition(bets, 6);
        std::optional<double> h;
        // Back winnings above the lay liability look for the L1 price, and any other position for
        // B1. No runner row, or a NULL price, leaves h empty.
        price.bindAll(raceId, t.horse, p.backWin > p.layLiab ? 1 : 0);
        if (price.step()) h = price.getOptDouble(0);
        price.reset();
        // Without a price the trade shows what it holds as it stands.
        const Hedge hedge = EqualOutcomeHedge(p, h ? Dec(*h) : kZero);
        // A trade with a hedge request keeps the hedge price, stake and persistence written with
        // it and gets only its NetProfit.
        auto& upd = t.request ? netProfit : figures;
        if (t.request)
            upd.bindAll(Money(hedge.result), t.id);
        else
            upd.bindAll(Money(hedge.result), h ? std::optional<double>(Money(Dec(*h))) : std::nullopt,
                        Money(hedge.size), t.id);
        upd.run();
        upd.reset();
        upd.clearBindings();
    }
    tx.commit();
    db::sp_TimStop(db, "sp_TradeProfit_Loop", started);
}

}  // namespace tarvolen::core::engine
