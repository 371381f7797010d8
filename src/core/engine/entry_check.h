#pragma once
// Why the engine would not place an entry bet, said before the bet is left to it: a manual bet
// that one of the program's own limits stops would otherwise wait unseen in the runner's row (and
// go out later, when the limit has passed, without the user knowing). The answer comes from the
// engine's own pieces: the hour's cap as the entry section tests it, the step the entry section
// would take, and the stake computation with the limit that held the stake back.

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/pricing.h"
#include "core/engine/throttle.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

struct EntryCheck {
    enum class Refusal {
        None,     // the engine would go on to the bet (or stops for a reason of the strategy's own)
        HourCap,  // the hour's transaction cap is reached: no entry bet until the next whole hour
        NoStake,  // the stake comes out as none or 0
    };
    Refusal refusal = Refusal::None;
    HourCapState hourCap;
    StakeOutcome stake;  // for NoStake: the limit (None when the stake rule itself gave none)
    // The settings the global limits compare with, as the engine read them.
    std::optional<double> maxTotalLiability, dailyNetPl, maxDailyLoss, maxDailyWin;
};

// The check for strategy `strategyId`'s entry bet on runner `horseId` of market `raceId`, on the
// rows as `db` sees them (a caller that has written the bet's inputs in its open transaction is
// answered for those). The stake is that of the first active step (in step order) that may open a
// trade on the runner now: its window and its place condition hold. No such step, no price, or a
// rule that fails: no refusal here; the engine's run says the rest.
EntryCheck CheckEntryBet(db::Connection& db, const Clock& clock, int64_t raceId, int64_t horseId,
                         int64_t strategyId);

// The hour's cap as an entry section would meet it now (the settings and the count read afresh).
HourCapState CurrentHourCap(db::Connection& db, const Clock& clock);

// Why the stake computation gave `args` no stake, in a few words for a strategy's error line.
std::string NoStakeReason(const StakeOutcome& stake, const StakeArgs& args);

// The next whole hour of local time ("15:00"), when the hour's counter starts afresh.
std::string NextWholeHour(const Clock& clock);

}  // namespace tarvolen::core::engine
