// The life of a market: prices that move on the ladder, liquidity, traded volume, the off,
// in-play, suspension, runner removals, closing and settlement.
#include <algorithm>
#include <cmath>

#include "sim/world.h"

namespace tarvolen::sim {
namespace {

// Runs each market's simulated life lazily: advanceMarket walks a market from its own clock simMs
// up to a requested time, stopping at every 5-second price step and at each scheduled removal,
// off, end and close, in that order when they share a moment. A price step moves runner
// probabilities, rebuilds the generated ladder from them, lets random takers hit the best prices
// and matches customers' resting bets against the new offers. The off, removals and the close
// lapse, void, reprice, fill at starting price and settle the bets whose positions in orders_ the
// market keeps in m.orders. The public queries and controls at the end first bring the market up
// to now_ and then read or change it. Each market draws from its own rng, so the number of draws
// per step matters.
constexpr std::int64_t kStepMs = 5000;
// Price steps only start this long (two hours) before the market's start time; earlier boundaries
// are skipped by jumping straight to the first step boundary inside the window.
constexpr std::int64_t kActiveWindowMs = 2 * 60 * 60 * 1000;
// Cap on each runner's price history; at one point per 5-second step this holds 25 minutes of
// chart.
constexpr std::size_t kHistoryPoints = 300;

double round2(double x) {
    return std::round(x * 100.0) / 100.0;
}

}  // namespace

// Looks a market up by its exchange id in marketIndex_ and gives its position in markets_, or -1
// when it is unknown.
int World::findMarket(const std::string& marketId) const {
    auto it = marketIndex_.find(marketId);
    return it == marketIndex_.end() ? -1 : it->second;
}

// Turns a runner's probability into decimal odds kept on the 1.01 to 1000 range: 0.25 gives 4.0,
// 0.995 would give about 1.005 and is lifted to 1.01, and anything at or below 0.001 is the 1000
// maximum.
double World::fairPrice(const Market&, const Runner& r) const {
    if (r.prob <= 0.001) return 1000.0;
    return std::clamp(1.0 / r.prob, 1.01, 1000.0);
}

// Rescales the active runners' probabilities so they add up to the market's probSum, then clamps
// each to 0.001..0.99, so the sum is exact only when no clamp bites. With probSum 1.0 and active
// runners at 0.3 and 0.5 the factor is 1.25 and they become 0.375 and 0.625. Runners that are not
// active keep their values, and a market whose active probabilities sum to zero or less is not
// touched.
void World::normalise(Market& m) {
    double sum = 0;
    for (const Runner& r : m.runners)
        if (r.status == "ACTIVE") sum += r.prob;
    if (sum <= 0) return;
    for (Runner& r : m.runners) {
        if (r.status != "ACTIVE") continue;
        r.prob = std::clamp(r.prob * m.probSum / sum, 0.001, 0.99);
    }
}

// Moves the market clock forward in hops until it reaches t or the market settles. Each hop ends
// at the earliest of t, the next 5-second step boundary and, unless a control has forced the
// market's state, the next pending removal, off, end or close; events due at the new time are
// applied and a price step runs if the hop ended on a step boundary. A time already reached does
// nothing.
void World::advanceMarket(Market& m, std::int64_t t) {
    while (!m.settled && m.simMs < t) {
        const std::int64_t windowStart = m.startMs - kActiveWindowMs;
        std::int64_t next = t;
        // Next multiple of kStepMs after simMs: simMs 12300 gives 15000. Before the active window
        // the boundary after windowStart is used instead, e.g. windowStart 100002 gives 105000.
        std::int64_t stepAt = (m.simMs / kStepMs + 1) * kStepMs;
        if (stepAt < windowStart) stepAt = (windowStart / kStepMs + 1) * kStepMs;
        next = std::min(next, stepAt);
        // A forced market ignores its schedule entirely, so only price steps happen until a
        // control closes or settles it.
        if (!m.forced) {
            if (m.plannedRemoval >= 0 && m.removalAtMs > m.simMs) next = std::min(next, m.removalAtMs);
            if (!m.offDone && m.offMs > m.simMs) next = std::min(next, m.offMs);
            if (!m.endDone && m.endMs > m.simMs) next = std::min(next, m.endMs);
            if (m.closeMs > m.simMs) next = std::min(next, m.closeMs);
        }
        m.simMs = next;
        if (!m.forced) {
            // Events due at the same moment apply in this order: removal, off, end, close. A
            // removal timed with the off is therefore done before starting prices are worked out.
            if (m.plannedRemoval >= 0 && next >= m.removalAtMs) {
                const int idx = m.plannedRemoval;
                m.plannedRemoval = -1;
                Runner& r = m.runners[static_cast<std::size_t>(idx)];
                // The reduction factor is the runner's share of probSum as a percentage, scaled by
                // 1.6 in markets with more than one winner, capped at 99 and rounded to one
                // decimal: probability 0.2 of 1.0 gives 20.0 with one winner and 32.0 with
                // several.
                const double rf = std::round(std::min(99.0, r.prob / m.probSum * 100.0 *
                                                                (m.numberOfWinners > 1 ? 1.6 : 1.0)) *
                                             10.0) /
                                  10.0;
                applyRemoval(m, idx, rf, next);
            }
            // The off runs once: markets that turn in play stay open with the in-play delay, the
            // others are suspended; both work out starting prices on BSP markets and lapse bets.
            if (!m.offDone && next >= m.offMs) {
                m.offDone = true;
                if (m.turnInPlayEnabled)
                    turnInPlay(m, next);
                else
                    suspendAtOff(m, next);
            }
            // The end only suspends the market; the version goes up only when the status actually
            // changes.
            if (!m.endDone && next >= m.endMs) {
                m.endDone = true;
                if (m.status != "SUSPENDED") {
                    m.status = "SUSPENDED";
                    ++m.version;
                }
            }
            // The close settles the market and ends the walk even if t lies later.
            if (next >= m.closeMs) {
                closeAndSettle(m, next);
                return;
            }
        }
        // Prices move only on step boundaries inside the active window and only while the market
        // is OPEN, so a suspended market keeps its last book.
        if (next == stepAt && next > windowStart && m.status == "OPEN") priceStep(m, next);
    }
}

// One price step at time t: a random walk on each runner's probability, a pull toward the known
// result when in play, then per runner a rebuilt book, random trading against it, matching of
// customers' resting bets and a new chart point.
void World::priceStep(Market& m, std::int64_t t) {
    const bool racingInPlay = m.inplay;
    const double toOff = static_cast<double>(m.startMs - t) / 3'600'000.0;
    // Volatility per step: 0.03 in play, 0.02 within a quarter hour of the start (this includes a
    // start that has passed without the market going in play), 0.01 earlier.
    const double sigma = m.inplay ? 0.03 : (toOff < 0.25 ? 0.02 : 0.01);
    for (Runner& r : m.runners) {
        // A normal draw is taken for every runner, active or not, before the status check, so the
        // random sequence does not depend on which runners are still running. The walk is
        // multiplicative: z = 1 with sigma 0.01 multiplies the probability by about 1.01.
        const double z = m.rng.normal();
        if (r.status != "ACTIVE") continue;
        r.prob *= std::exp(z * sigma);
    }
    // In play, each probability is blended toward 0.99 for runners in the result and 0.001 for the
    // others. The blend weight grows with the square of race progress, from 0.02 at the off to
    // 0.27 at the end: halfway it is 0.0825, taking a winner at 0.3 to about 0.357 before
    // normalising.
    if (racingInPlay) {
        // At least 1 ms, so an end at or before the off cannot divide by zero.
        const double total = static_cast<double>(std::max<std::int64_t>(1, m.endMs - m.offMs));
        const double progress = std::clamp(static_cast<double>(t - m.offMs) / total, 0.0, 1.0);
        const double a = 0.02 + 0.25 * progress * progress;
        for (std::size_t i = 0; i < m.runners.size(); ++i) {
            Runner& r = m.runners[i];
            if (r.status != "ACTIVE") continue;
            const bool wins =
                std::find(m.result.begin(), m.result.end(), static_cast<int>(i)) != m.result.end();
            r.prob = r.prob * (1 - a) + (wins ? 0.99 : 0.001) * a;
        }
    }
    // Normalising after both moves brings the probabilities back to probSum before the books are
    // rebuilt from them.
    normalise(m);
    // The book is rebuilt first so random takers and resting bets meet this step's prices;
    // regenerateBook and randomFlow run for every runner so their random draws are always taken.
    for (std::size_t i = 0; i < m.runners.size(); ++i) {
        Runner& r = m.runners[i];
        regenerateBook(m, r);
        randomFlow(m, static_cast<int>(i), t);
        matchResting(m, static_cast<int>(i), t);
        // Only active runners that have traded get a chart point; once the history passes
        // kHistoryPoints the oldest point is dropped.
        if (r.status == "ACTIVE" && r.lastTradedTick >= 0) {
            r.history.emplace_back(t, tickPrice(r.lastTradedTick));
            if (r.history.size() > kHistoryPoints) r.history.pop_front();
        }
    }
}

// Rebuilds a runner's generated offers around its fair price: best back at the ladder tick at or
// below 99.5 % of fair, best lay one tick above (two ticks when the spread draw is below 0.15),
// then up to eight levels on each side moving away from the best, each level shrinking by a factor
// of 0.8.
void World::regenerateBook(Market& m, Runner& r) {
    // A fixed number of draws per runner keeps the market's random sequence independent of its state.
    const double uSpread = m.rng.uniform();
    // Sixteen size draws: the first eight for back levels, the last eight for lay levels.
    double sizes[16];
    for (double& s : sizes) s = m.rng.uniform();
    r.genBack.clear();
    r.genLay.clear();
    // A runner that is not active ends with an empty book.
    if (r.status != "ACTIVE") return;
    const double fair = fairPrice(m, r);
    int backTick = tickAtOrBelow(fair * 0.995);
    // Keeps the best back below the top tick so the lay side always has a tick above it.
    if (backTick >= kTickCount - 1) backTick = kTickCount - 2;
    const int layTick = std::min(kTickCount - 1, backTick + (uSpread < 0.15 ? 2 : 1));
    const double toOffH = static_cast<double>(m.startMs - m.simMs) / 3'600'000.0;
    // Depth grows as the start nears: 0.3 of full two or more hours out, 0.65 one hour out, full
    // from the start on, and halved in play.
    double scale = 0.3 + 0.7 * std::clamp(1.0 - toOffH / 2.0, 0.0, 1.0);
    if (m.inplay) scale *= 0.5;
    for (int k = 0; k < 8; ++k) {
        const double decay = std::pow(0.8, k);
        const int bt = backTick - k;
        const int lt = layTick + k;
        // Levels that would fall off either end of the ladder are skipped. Each size is liquidity
        // times scale times a factor between 0.3 and 1.3 times the decay, never under 100 cents;
        // back levels are stored highest tick first, lay levels lowest tick first, so front() is
        // the best price.
        if (bt >= 0)
            r.genBack.push_back(
                {bt, std::max<Cents>(100, toCents(m.liquidity * scale * (0.3 + sizes[k]) * decay))});
        if (lt < kTickCount)
            r.genLay.push_back(
                {lt, std::max<Cents>(100, toCents(m.liquidity * scale * (0.3 + sizes[8 + k]) * decay))});
    }
}

// Books a trade on the runner's per-tick traded amounts, on runner and market totals and as the
// last traded price that feeds the chart; zero or negative sizes are ignored.
void World::recordTrade(Market& m, Runner& r, int tick, Cents size, std::int64_t t) {
    if (size <= 0) return;
    r.traded[tick] += size;
    r.totalMatched += size;
    r.lastTradedTick = tick;
    m.totalMatched += size;
    m.lastMatchMs = t;
}

// Simulates outside punters: on each side, with even odds, one taker arrives with an amount up to
// 0.3 times the market liquidity and hits only the single best price shown; whatever that price
// cannot absorb is dropped. The four draws come before the status check so each runner always uses
// four.
void World::randomFlow(Market& m, int runnerIdx, std::int64_t t) {
    const double u1 = m.rng.uniform(), a1 = m.rng.uniform(), u2 = m.rng.uniform(), a2 = m.rng.uniform();
    Runner& r = m.runners[static_cast<std::size_t>(runnerIdx)];
    if (r.status != "ACTIVE") return;
    // A backer takes the best offer shown in availableToBack, a layer the best in availableToLay.
    for (int side = 0; side < 2; ++side) {
        const double u = side == 0 ? u1 : u2;
        if (u >= 0.5) continue;
        Cents amount = toCents(m.liquidity * 0.3 * (side == 0 ? a1 : a2));
        const std::vector<Level> shown = side == 0 ? displayBack(m, runnerIdx) : displayLay(m, runnerIdx);
        if (shown.empty() || amount <= 0) continue;
        const int tick = shown.front().tick;
        // Resting customer offers at that price were there first.
        for (int oi : m.orders) {
            if (amount <= 0) break;
            Order& o = orders_[static_cast<std::size_t>(oi)];
            // A backer is matched with customer lay bets at that tick and a layer with customer
            // back bets, in the order the bets sit in m.orders.
            if (o.runnerIdx != runnerIdx || !o.executable() || o.tick != tick) continue;
            if ((side == 0 && o.side != Side::Lay) || (side == 1 && o.side != Side::Back)) continue;
            const Cents take = std::min(amount, o.remaining());
            addFill(m, o, tickPrice(tick), take, t);
            recordTrade(m, r, tick, take, t);
            amount -= take;
        }
        std::vector<Level>& gen = side == 0 ? r.genBack : r.genLay;
        // The rest comes out of the generated level at the same tick; emptied levels are then
        // removed.
        for (Level& l : gen) {
            if (l.tick != tick || amount <= 0) continue;
            const Cents take = std::min(amount, l.size);
            l.size -= take;
            recordTrade(m, r, tick, take, t);
            amount -= take;
        }
        gen.erase(std::remove_if(gen.begin(), gen.end(), [](const Level& l) { return l.size <= 0; }),
                  gen.end());
    }
}

// Lets the freshly generated offers take customers' unmatched bets: a back bet is crossed by
// generated back money at its price or higher, a lay bet by generated lay money at its price or
// lower, and every fill is at the customer's own price. Bets are served in m.orders order, each
// eating into the levels until filled.
void World::matchResting(Market& m, int runnerIdx, std::int64_t t) {
    Runner& r = m.runners[static_cast<std::size_t>(runnerIdx)];
    for (int oi : m.orders) {
        Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.runnerIdx != runnerIdx || !o.executable()) continue;
        // New offers that cross a resting bet are matched at the resting bet's price.
        std::vector<Level>& gen = o.side == Side::Back ? r.genBack : r.genLay;
        for (Level& l : gen) {
            if (o.remaining() <= 0) break;
            const bool crosses = o.side == Side::Back ? l.tick >= o.tick : l.tick <= o.tick;
            if (!crosses || l.size <= 0) continue;
            const Cents take = std::min(o.remaining(), l.size);
            l.size -= take;
            addFill(m, o, tickPrice(o.tick), take, t);
            recordTrade(m, r, o.tick, take, t);
        }
        gen.erase(std::remove_if(gen.begin(), gen.end(), [](const Level& l) { return l.size <= 0; }),
                  gen.end());
    }
}

// What a punter can back at: generated back levels plus the unmatched remainder of customers' lay
// bets, summed per tick and listed from the highest price down. With no orders on the market at
// all, the generated levels are returned as they are.
std::vector<Level> World::displayBack(const Market& m, int runnerIdx) const {
    const Runner& r = m.runners[static_cast<std::size_t>(runnerIdx)];
    if (m.orders.empty()) return r.genBack;
    std::map<int, Cents> levels;
    for (const Level& l : r.genBack) levels[l.tick] += l.size;
    for (int oi : m.orders) {
        const Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.runnerIdx == runnerIdx && o.side == Side::Lay && o.executable())
            levels[o.tick] += o.remaining();
    }
    std::vector<Level> out;
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) out.push_back({it->first, it->second});
    return out;
}

// The lay-side counterpart: generated lay levels plus unmatched customer back bets, lowest price
// first.
std::vector<Level> World::displayLay(const Market& m, int runnerIdx) const {
    const Runner& r = m.runners[static_cast<std::size_t>(runnerIdx)];
    if (m.orders.empty()) return r.genLay;
    std::map<int, Cents> levels;
    for (const Level& l : r.genLay) levels[l.tick] += l.size;
    for (int oi : m.orders) {
        const Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.runnerIdx == runnerIdx && o.side == Side::Back && o.executable())
            levels[o.tick] += o.remaining();
    }
    std::vector<Level> out;
    for (const auto& [tick, size] : levels) out.push_back({tick, size});
    return out;
}

// Ends executable bets on the market by moving their unmatched remainder to lapsed. With onlyLapse
// set, only bets with LAPSE persistence are ended, which leaves PERSIST and MARKET_ON_CLOSE bets
// working.
void World::lapseRemaining(Market& m, std::int64_t t, bool onlyLapse) {
    for (int oi : m.orders) {
        Order& o = orders_[static_cast<std::size_t>(oi)];
        if (!o.executable()) continue;
        if (onlyLapse && o.persistence != Persistence::Lapse) continue;
        o.lapsed += o.remaining();
        complete(o, t);
    }
}

// Fixes each active runner's starting price at the ladder price at or below its fair price, then
// settles the starting-price side of the book; pending SP bets on runners that are no longer
// active lapse whole.
void World::reconcileStartingPrices(Market& m, std::int64_t t) {
    for (Runner& r : m.runners) {
        if (r.status != "ACTIVE") continue;
        r.actualSp = tickPrice(tickAtOrBelow(fairPrice(m, r)));
    }
    for (int oi : m.orders) {
        Order& o = orders_[static_cast<std::size_t>(oi)];
        Runner& r = m.runners[static_cast<std::size_t>(o.runnerIdx)];
        const double sp = r.actualSp;
        if (o.spPending) {
            o.spPending = false;
            if (r.status != "ACTIVE" || sp <= 1.0) {
                o.size = o.bspLiability;
                o.lapsed = o.size;
                complete(o, t);
                continue;
            }
            bool takes = true;
            // A limit-on-close bet only takes the SP when it is no worse than its limit: a back
            // needs SP at or above the limit, a lay SP at or below it; otherwise the whole stake
            // lapses.
            if (o.orderType == "LIMIT_ON_CLOSE" && o.tick >= 0)
                takes = o.side == Side::Back ? sp >= tickPrice(o.tick) : sp <= tickPrice(o.tick);
            // A back SP bet stakes its liability; a lay SP bet stakes liability / (SP − 1), so a
            // 10.00 lay liability at SP 5.0 becomes a 2.50 stake.
            const Cents size =
                o.side == Side::Back ? o.bspLiability : toCents(money(o.bspLiability) / (sp - 1.0));
            o.size = size;
            if (takes && size > 0) {
                addFill(m, o, sp, size, t);
                recordTrade(m, r, tickAtOrBelow(sp), size, t);
            } else {
                o.lapsed = o.size;
                complete(o, t);
            }
        } else if (o.executable() && o.persistence == Persistence::MarketOnClose) {
            if (r.status != "ACTIVE") continue;
            const Cents rem = o.remaining();
            addFill(m, o, sp, rem, t);
            recordTrade(m, r, tickAtOrBelow(sp), rem, t);
        }
    }
}

// Turns the market in play: it stays OPEN with the in-play bet delay, starting prices are settled
// before lapsing so SP bets are filled first, LAPSE bets lapse, and every book is rebuilt at
// in-play depth.
void World::turnInPlay(Market& m, std::int64_t t) {
    m.status = "OPEN";
    m.inplay = true;
    m.betDelay = m.inplayDelay;
    ++m.version;
    if (m.bspMarket) reconcileStartingPrices(m, t);
    lapseRemaining(m, t, true);
    for (Runner& r : m.runners) regenerateBook(m, r);
}

// At an off without in-play the market suspends, SP is settled on BSP markets and every unmatched
// bet lapses whatever its persistence.
void World::suspendAtOff(Market& m, std::int64_t t) {
    m.status = "SUSPENDED";
    ++m.version;
    if (m.bspMarket) reconcileStartingPrices(m, t);
    lapseRemaining(m, t, false);
}

// Withdraws a runner with reduction factor rf, a percentage. Bets on it are voided; on other
// runners, when rf reaches the threshold, matched prices are cut by rf % and unmatched lay bets
// are repriced or lapsed. A runner that is not active is left as is.
void World::applyRemoval(Market& m, int runnerIdx, double rf, std::int64_t t) {
    Runner& removed = m.runners[static_cast<std::size_t>(runnerIdx)];
    if (removed.status != "ACTIVE") return;
    removed.status = "REMOVED";
    removed.removalMs = t;
    removed.adjustmentFactor = rf;
    removed.prob = 0;
    removed.genBack.clear();
    removed.genLay.clear();
    ++m.version;
    // Prices are only reduced when rf is at least 2.5 in WIN markets or 4.0 in others.
    const double threshold = m.marketType == "WIN" ? 2.5 : 4.0;
    const bool reduce = rf >= threshold;
    for (int oi : m.orders) {
        Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.runnerIdx == runnerIdx) {
            // Bets on the withdrawn runner are void; what was unmatched is taken off.
            o.voided += o.matched;
            o.matched = 0;
            o.fills.clear();
            // A pending SP bet on the withdrawn runner is voided at its full liability.
            if (o.spPending) {
                o.spPending = false;
                o.size = o.bspLiability;
                o.voided = o.size;
            }
            if (o.remaining() > 0) o.cancelled += o.remaining();
            complete(o, t);
            continue;
        }
        if (!reduce) continue;
        // Fills made up to the removal time are cut by rf %, rounded to cents, never below 1.01: a
        // 4.0 fill with rf 20 becomes 3.2.
        for (Fill& f : o.fills) {
            if (f.timeMs > t) continue;
            f.price = std::max(1.01, round2(f.price * (1.0 - rf / 100.0)));
            o.priceReduced = true;
        }
        // Unmatched lay bets on other runners: PERSIST ones move to the ladder tick at or below
        // the reduced price, the others lapse. Unmatched back bets are untouched.
        if (o.executable() && o.side == Side::Lay) {
            if (o.persistence == Persistence::Persist) {
                o.tick = tickAtOrBelow(tickPrice(o.tick) * (1.0 - rf / 100.0));
                o.priceReduced = true;
            } else {
                o.lapsed += o.remaining();
                complete(o, t);
            }
        }
    }
    // If the withdrawn runner was in the preset result, its place goes to the active runner with
    // the highest probability that is not already in the result, so the number of winners is kept
    // while one is left.
    auto it = std::find(m.result.begin(), m.result.end(), runnerIdx);
    if (it != m.result.end()) {
        m.result.erase(it);
        int best = -1;
        for (std::size_t i = 0; i < m.runners.size(); ++i) {
            if (m.runners[i].status != "ACTIVE") continue;
            if (std::find(m.result.begin(), m.result.end(), static_cast<int>(i)) != m.result.end()) continue;
            if (best < 0 || m.runners[i].prob > m.runners[static_cast<std::size_t>(best)].prob)
                best = static_cast<int>(i);
        }
        if (best >= 0) m.result.push_back(best);
    }
    // The withdrawn runner's probability drops out of the total, the others are rescaled and every
    // book is rebuilt.
    normalise(m);
    for (Runner& r : m.runners) regenerateBook(m, r);
}

// Closes and settles a market once; later calls return at once. It works out SP if the off never
// came, lapses unmatched and pending SP bets, marks each runner not removed as WINNER or LOSER
// from m.result, then settles every matched bet and pays the accounts.
void World::closeAndSettle(Market& m, std::int64_t t) {
    if (m.settled) return;
    m.simMs = std::max(m.simMs, t);
    if (!m.offDone && m.bspMarket) reconcileStartingPrices(m, t);
    m.offDone = m.endDone = true;
    lapseRemaining(m, t, false);
    for (int oi : m.orders) {
        Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.spPending) {
            o.spPending = false;
            o.size = o.bspLiability;
            o.lapsed = o.size;
            complete(o, t);
        }
    }
    m.status = "CLOSED";
    ++m.version;
    for (std::size_t i = 0; i < m.runners.size(); ++i) {
        Runner& r = m.runners[i];
        r.genBack.clear();
        r.genLay.clear();
        if (r.status == "REMOVED") continue;
        const bool wins = std::find(m.result.begin(), m.result.end(), static_cast<int>(i)) != m.result.end();
        r.status = wins ? "WINNER" : "LOSER";
    }
    m.settled = true;
    // Settle every matched bet; commission is charged per account on its net market winnings.
    std::map<int, Cents> net;
    for (int oi : m.orders) {
        Order& o = orders_[static_cast<std::size_t>(oi)];
        if (o.matched <= 0) continue;
        const bool runnerWins = m.runners[static_cast<std::size_t>(o.runnerIdx)].status == "WINNER";
        double profit = 0;
        // Profit per fill: a back of 10.00 at 3.0 wins 20.00 or loses 10.00; a lay is the mirror
        // image. Bets with nothing matched, voided ones included, are not settled.
        for (const Fill& f : o.fills) {
            const double stake = money(f.size);
            const double winAmount = stake * (f.price - 1.0);
            if (o.side == Side::Back)
                profit += runnerWins ? winAmount : -stake;
            else
                profit += runnerWins ? -winAmount : stake;
        }
        o.profit = toCents(profit);
        o.won = o.profit > 0;
        o.settled = true;
        o.settledMs = t;
        net[o.accountIdx] += o.profit;
    }
    // Commission is taken only from a positive net result on the market, at baseRate % times (1 −
    // discount %): net 100.00 with baseRate 5 and discount 20 pays 4.00. Accounts that did not win
    // get 0 recorded; the market's position in markets_ comes from m's address, so m must be an
    // element of markets_.
    for (const auto& [acc, amount] : net) {
        AccountState& a = accounts_[static_cast<std::size_t>(acc)];
        Cents commission = 0;
        if (amount > 0)
            commission = toCents(money(amount) * m.baseRate / 100.0 * (1.0 - a.cfg.discountRate / 100.0));
        a.balance += amount - commission;
        a.commissionPaid += commission;
        a.marketCommission[static_cast<int>(&m - markets_.data())] = commission;
    }
}

// Appends a runner's chart to prices: its history points, else its last traded price, else its
// fair price. Returns false when the market or selection is unknown.
bool World::chartPoints(const std::string& marketId, std::int64_t selectionId, std::vector<double>& prices) {
    // The content pages know a market by its number alone ("230001234"), as the program asks them,
    // as well as by its exchange id ("1.230001234").
    int mi = findMarket(marketId);
    // A bare number is retried with the "1." prefix; an id that already has a dot is not.
    if (mi < 0 && marketId.find('.') == std::string::npos) mi = findMarket("1." + marketId);
    if (mi < 0) return false;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    for (const Runner& r : m.runners) {
        if (r.selectionId != selectionId) continue;
        for (const auto& p : r.history) prices.push_back(p.second);
        if (prices.empty() && r.lastTradedTick >= 0) prices.push_back(tickPrice(r.lastTradedTick));
        if (prices.empty()) prices.push_back(fairPrice(m, r));
        return true;
    }
    return false;
}

// Bet delay in force for a market: the in-play delay while it is in play and OPEN, otherwise 0,
// also for unknown markets.
int World::betDelayOf(const std::string& marketId) {
    const int mi = findMarket(marketId);
    if (mi < 0) return 0;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    return m.inplay && m.status == "OPEN" ? m.betDelay : 0;
}

// --- control ---------------------------------------------------------------------------------

bool World::forceMarketState(const std::string& marketId, const std::string& state) {
    // Forces the market into OPEN, SUSPENDED, INPLAY or CLOSED. The first three set forced, after
    // which advanceMarket no longer applies the schedule, so the market stays as set (prices still
    // step while OPEN) until it is closed here or settled. On a settled market only CLOSED reports
    // success; unknown states return false.
    const int mi = findMarket(marketId);
    if (mi < 0) return false;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    if (m.settled) return state == "CLOSED";
    if (state == "OPEN") {
        m.forced = true;
        if (m.status != "OPEN") ++m.version;
        m.status = "OPEN";
    } else if (state == "SUSPENDED") {
        m.forced = true;
        if (m.status != "SUSPENDED") ++m.version;
        m.status = "SUSPENDED";
    } else if (state == "INPLAY") {
        // INPLAY runs the off now if the market is not in play yet; without in-play turning
        // enabled that means suspending it.
        m.forced = true;
        if (!m.inplay) {
            m.offDone = true;
            if (m.turnInPlayEnabled)
                turnInPlay(m, now_);
            else
                suspendAtOff(m, now_);
        }
    } else if (state == "CLOSED") {
        closeAndSettle(m, now_);
    } else {
        return false;
    }
    return true;
}

// Settles with a given result: runners are found by selection id, ids with no runner are skipped,
// and an empty list makes every runner a loser. Settled or unknown markets return false.
bool World::settleMarket(const std::string& marketId, const std::vector<std::int64_t>& winners) {
    const int mi = findMarket(marketId);
    if (mi < 0) return false;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    if (m.settled) return false;
    m.result.clear();
    for (std::int64_t w : winners)
        for (std::size_t i = 0; i < m.runners.size(); ++i)
            if (m.runners[i].selectionId == w) m.result.push_back(static_cast<int>(i));
    closeAndSettle(m, now_);
    return true;
}

bool World::removeRunner(const std::string& marketId, std::int64_t selectionId, double rf) {
    const int mi = findMarket(marketId);
    if (mi < 0) return false;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    if (m.settled) return false;
    for (std::size_t i = 0; i < m.runners.size(); ++i) {
        if (m.runners[i].selectionId != selectionId || m.runners[i].status != "ACTIVE") continue;
        // Drops a planned removal of the same runner so the schedule does not try it again.
        if (m.plannedRemoval == static_cast<int>(i)) m.plannedRemoval = -1;
        applyRemoval(m, static_cast<int>(i), rf, now_);
        return true;
    }
    return false;
}

// Moves an active runner so that price becomes its best price to back; price must be a ladder
// price.
bool World::setRunnerPrice(const std::string& marketId, std::int64_t selectionId, double price) {
    const int mi = findMarket(marketId);
    if (mi < 0 || priceTick(price) < 0) return false;
    Market& m = markets_[static_cast<std::size_t>(mi)];
    advanceMarket(m, now_);
    if (m.settled) return false;
    for (std::size_t i = 0; i < m.runners.size(); ++i) {
        Runner& r = m.runners[i];
        if (r.selectionId != selectionId || r.status != "ACTIVE") continue;
        // The book is rebuilt so that `price` is the best price to back.
        r.prob = 0.995 / (price + 0.001);
        regenerateBook(m, r);
        // When fairPrice's limits put the best back elsewhere (near 1000 the probability hits the
        // 0.001 floor, fair becomes 1000 and its 99.5 % is 995), both sides are shifted by the
        // same number of ticks, clamped to the ladder.
        if (r.genBack.empty() || r.genBack.front().tick != priceTick(price)) {
            const int want = priceTick(price);
            const int shift = want - (r.genBack.empty() ? want : r.genBack.front().tick);
            for (Level& l : r.genBack) l.tick = std::clamp(l.tick + shift, 0, kTickCount - 1);
            for (Level& l : r.genLay) l.tick = std::clamp(l.tick + shift, 0, kTickCount - 1);
        }
        // Resting bets are then matched against the moved book.
        matchResting(m, static_cast<int>(i), now_);
        return true;
    }
    return false;
}

// Summaries of the markets filterMarkets picks, given an empty object when the filter is not one;
// the status and inplay filters are checked after advancing, so they see each market's current
// state.
Json World::marketSummaries(const Json& filter) {
    Json out = Json::array();
    const std::vector<int> ids = filterMarkets(filter.is_object() ? filter : Json::object(), true);
    for (int mi : ids) {
        Market& m = markets_[static_cast<std::size_t>(mi)];
        advanceMarket(m, now_);
        if (filter.contains("status") && filter["status"].is_string() &&
            filter["status"].get<std::string>() != m.status)
            continue;
        if (filter.contains("inplay") && filter["inplay"].is_boolean() &&
            filter["inplay"].get<bool>() != m.inplay)
            continue;
        const Event& e = events_[static_cast<std::size_t>(m.eventIdx)];
        Json j;
        j["marketId"] = m.marketId;
        j["marketType"] = m.marketType;
        j["marketName"] = m.marketName;
        j["eventName"] = e.name;
        j["eventTypeId"] = e.eventTypeId;
        j["countryCode"] = e.countryCode;
        j["status"] = m.status;
        j["inplay"] = m.inplay;
        j["marketStartTime"] = isoTime(m.startMs);
        j["offTime"] = isoTime(m.offMs);
        j["closeTime"] = isoTime(m.closeMs);
        j["bspMarket"] = m.bspMarket;
        j["turnInPlayEnabled"] = m.turnInPlayEnabled;
        Json runners = Json::array();
        for (const Runner& r : m.runners)
            runners.push_back({{"selectionId", r.selectionId}, {"status", r.status}});
        j["runners"] = runners;
        out.push_back(j);
    }
    return out;
}

}  // namespace tarvolen::sim
