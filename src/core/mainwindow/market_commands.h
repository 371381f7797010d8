#pragma once
// Commands of the main window's markets grid on a market and the markets around
// it: abandon its event, abandon its whole meeting, exclude its event from
// betting, recalculate its event's returns and refresh its event's market data.
// None calls the exchange or raises a RaceTrigger: they write flags, run the
// settlement procedures or queue jobs.
//
// Abandon, Abandon Whole Meeting and Exclude set every market they touch to the
// opposite of the clicked market's flag (0 or 1), all in one transaction, so that
// a second use undoes the first and the markets never disagree.

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The markets of the market's event, the market itself included (also when it has no event), by id.
std::vector<int64_t> EventMarkets(db::Connection& db, int64_t raceId);
// The markets at the market's racecourse whose start falls on the same local calendar day, the market
// itself included.
std::vector<int64_t> MeetingMarkets(db::Connection& db, int64_t raceId);

// Returns the flag written (0 or 1); nullopt when the market does not exist (nothing written).
std::optional<int> AbandonEvent(db::Connection& db, int64_t raceId);
std::optional<int> AbandonMeeting(db::Connection& db, int64_t raceId);
// Also clears the user's check and the bet inputs (price, signed stake, SP Order, SP Limit) of every
// runner and strategy of those markets, whichever way the flag went.
std::optional<int> ExcludeEvent(db::Connection& db, int64_t raceId);

// For each market of the event, in one transaction per market: liability and profit zeroed, returns
// recomputed for all strategies, the market and its event booked where they can be. Returns the
// markets done.
int RecalcReturns(db::Connection& db, int64_t raceId);

// For each market of the event with an exchange id: a listMarketBookFull job (the id in double
// quotes) and a listMarketCatalogueRunners job (the bare id). Returns the jobs queued.
int RefreshMarket(db::Connection& db, int64_t raceId);

}  // namespace tarvolen::core::mainwindow
