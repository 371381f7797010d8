#pragma once
// Cancelling every unmatched bet of the focused market's event from the trades grid's "Cancel"
// header: the bets to cancel (live bets waiting, unmatched or partly matched, on every market of
// the event), then one cancelOrders job per bet and the focused market's RaceTrigger.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

struct EventUnmatchedBets {
    std::vector<int64_t> betIds;  // in id order
    int markets = 0;              // how many markets they stand in
};

// The bets of status N, U or P on every market of the event of `raceId`, of the strategy, or of
// every strategy when `strategyId` is nullopt.
EventUnmatchedBets ReadEventUnmatchedBets(db::Connection& db, int64_t raceId,
                                          std::optional<int64_t> strategyId);

// One cancelOrders job (priority 1, the bet id as parameters) per bet, then the RaceTrigger of
// `raceId`; all or nothing. An SP bet placed or being placed gets no job (it cannot be cancelled):
// returns the text that says so, empty when there is none.
std::string QueueEventCancel(db::Connection& db, int64_t raceId, const std::vector<int64_t>& betIds);

}  // namespace tarvolen::core::mainwindow
