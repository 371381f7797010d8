/*
 * Answers ahead of the engine's run whether an entry bet on a runner would be held back by the
 * hour's transaction cap or by a stake of none, using the entry section's own pieces on a
 * MarketRun built over the given connection and clock. Each public function reads the market
 * settings into the run before it takes the cap or the money limits from it. CheckEntryBet walks
 * the strategy's active steps in the order LoadActiveSteps gives and judges only the first step
 * whose own columns, time window and place condition hold. NoStakeReason and NextWholeHour turn
 * the results into text for an error line.
 */
#include "core/engine/entry_check.h"

#include <chrono>
#include <exception>
#include <vector>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/engine/entry_bets.h"
#include "core/strategy/compiler/rules.h"

namespace tarvolen::core::engine {

EntryCheck CheckEntryBet(db::Connection& db, const Clock& clock, int64_t raceId, int64_t horseId,
                         int64_t strategyId) {
    EngineRun run(db, clock);
    MarketRun m{run, raceId};
    ReadMarketSettings(m);
    EntryCheck c;
    c.hourCap = m.hourCap();
    // When the cap is reached the answer returns before the money limits are copied, so they stay
    // empty.
    if (c.hourCap.reached) {
        c.refusal = EntryCheck::Refusal::HourCap;
        return c;
    }
    c.maxTotalLiability = m.maxTotalLiability;
    c.dailyNetPl = m.dailyNetPl;
    c.maxDailyLoss = m.maxDailyLoss;
    c.maxDailyWin = m.maxDailyWin;
    try {
        const std::vector<Runner> runners = LoadRunners(m);
        const Runner* runner = FindRunner(runners, horseId);
        // A runner missing from the market gives no refusal.
        if (!runner) return c;
        const int64_t nowMs = db::nowUtc(clock).time_since_epoch().count();
        // The loop returns on the first step that passes every test, so a later step is never
        // judged.
        for (const BetStep& step : LoadActiveSteps(m, strategyId)) {
            if (!MayOpenTrade(step, *runner) || !InTimeWindow(step, *runner, nowMs)) continue;
            // The place condition is tested with trade 0 and "p", the entry case.
            if (!strategy::compiler::fun_SqlCond(db, strategyId, raceId, horseId, 0, step.nBet, "p"))
                continue;
            const std::optional<double> price =
                fun_StrategyPrice(db, strategyId, raceId, horseId, 0, step.nBet, step.priceBetRef,
                                  step.priceCriteria, step.priceAdjust);
            const StakeArgs args = EntryStakeArgs(m, strategyId, step, *runner, price);
            const StakeOutcome stake = SystemStake(db, args);
            const ResolvedBet bet = ResolveBet(m, step, *runner, price, stake.stake);
            // Without a price, or on no known side, there is no bet whatever the stake.
            if (!bet.price || *bet.price <= 0 || (bet.side != "b" && bet.side != "l")) return c;
            // Only this case gives NoStake; the whole outcome is kept so that NoStakeReason can
            // name the limit that held the stake back.
            if (bet.stake <= 0) {
                c.refusal = EntryCheck::Refusal::NoStake;
                c.stake = stake;
            }
            return c;
        }
    } catch (const std::exception&) {
        // A rule that fails fails at the engine's run too, which records it for the strategy.
        c.refusal = EntryCheck::Refusal::None;
    }
    return c;
}

// Market 0 is enough here: only the settings and the hour's count are read.
HourCapState CurrentHourCap(db::Connection& db, const Clock& clock) {
    EngineRun run(db, clock);
    MarketRun m{run, 0};
    ReadMarketSettings(m);
    return m.hourCap();
}

std::string NoStakeReason(const StakeOutcome& stake, const StakeArgs& args) {
    // The capital and the strategy's max liability come from the outcome; the global limits and
    // today's P&L come from the arguments.
    switch (stake.limit) {
        case StakeLimit::Capital:
            return "over the strategy's capital " + Money2(stake.capital);
        case StakeLimit::StrategyMaxLiability:
            return "over the strategy's max liability " + Money2(stake.maxLiability);
        case StakeLimit::MaxTotalLiability:
            return "over Max Total Liability " + Money2(args.maxTotalLiability);
        case StakeLimit::DailyLoss:
            return "today's P&L " + Money2(args.dailyNetPl) + " below Daily Stop Loss " +
                   Money2(args.maxDailyLoss);
        case StakeLimit::DailyWin:
            return "today's P&L " + Money2(args.dailyNetPl) + " above Daily Stop Win " +
                   Money2(args.maxDailyWin);
        case StakeLimit::None:
            break;
    }
    return "the strategy's stake rule gives no stake";
}

std::string NextWholeHour(const Clock& clock) {
    const auto now = db::nowLocal(clock);
    // At 14:37 local time the floor gives 14:00, and one hour on gives 15:00.
    const auto next = std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1);
    // Keeps five characters from offset 11 of the formatted time, the "HH:MM" part shown in the
    // header's example.
    return db::formatDateTime(next).substr(11, 5);
}

}  // namespace tarvolen::core::engine
