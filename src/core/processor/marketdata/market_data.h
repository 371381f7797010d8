#pragma once
// Market data: the requests that fetch sports, market types, competitions,
// events, markets, runners and prices from the exchange, and the parsers that
// write the answers into the market, runner and price tables.
//
// The request composers are pure functions of the job's fields. Each parser
// takes the job's fields and the answer text, reads the whole answer first (a
// malformed or truncated answer changes nothing) and then writes it in one
// transaction. A database failure propagates as db::DbError.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::processor {

// The fields of the job row a market-data handler and its parser read.
struct MarketDataJob {
    int64_t id = 0;
    std::string process;
    std::string parameters;   // absent as ""
    std::string parameters2;  // absent as ""
    std::string parameters3;  // absent as ""
};

// How a parser ended. A failure carries the text the job is closed with.
struct ParseOutcome {
    bool ok = true;
    std::string error;  // set when !ok: begins with "ERROR"
    static ParseOutcome success() { return {}; }
    static ParseOutcome failure(std::string text) { return {false, std::move(text)}; }
};

// Receives the duration of each named stage of a parser (the timing tags the
// System Monitor shows). Empty: nothing is measured.
using StageTimer = std::function<void(std::string_view tag, std::chrono::steady_clock::duration elapsed)>;

class PriceStore;

struct ParseContext {
    const Clock* clock = nullptr;  // nullptr: the system clock
    StageTimer timer;
    // Where the book parser keeps each market's last written state; nullptr:
    // the store of the connection's database.
    PriceStore* priceStore = nullptr;
};

// ---- Requests ---------------------------------------------------------------

// A quoted list from a comma-separated text: "GB,IE" gives "GB","IE" (each
// item trimmed, empty items dropped). Empty or absent text gives "".
std::string QuotedList(std::string_view commaSeparated);

// The JSON-RPC bodies of the market-data jobs, from the job's parameters.
std::string RequestListEventTypes();
std::string RequestListMarketTypes(const MarketDataJob& job);
std::string RequestListCompetitions(const MarketDataJob& job);
// `hasCompetitions`: HasCompetitions of the sport whose Code is the job's parameters.
std::string RequestListEvents(const MarketDataJob& job, bool hasCompetitions);
std::string RequestListMarketCatalogue(const MarketDataJob& job);
std::string RequestListMarketCatalogueRunners(const MarketDataJob& job);
// `availableStakesOffset`: the setting available_stakes_offset (rollupLimit, six decimals).
std::string RequestListMarketBook(const MarketDataJob& job, double availableStakesOffset);
std::string RequestListMarketBookFull(const MarketDataJob& job);

// The exchange error code an answer carries ("errorCode":"<code>"), if any.
std::optional<std::string> ExchangeErrorCode(std::string_view response);

// getMeetings: queues one listEvents job per sport with a download scope, in
// the table's order. Returns the number of jobs queued.
int getMeetings(db::Connection& db, const ParseContext& ctx = {});

// ---- Parsers ----------------------------------------------------------------

ParseOutcome sp_parse_listMarketTypes(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                      const ParseContext& ctx = {});
ParseOutcome sp_parse_Competitions(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                   const ParseContext& ctx = {});
ParseOutcome sp_parse_listEvents(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                 const ParseContext& ctx = {});
ParseOutcome sp_parse_listMarketCatalogue(db::Connection& db, const MarketDataJob& job,
                                          std::string_view response, const ParseContext& ctx = {});
ParseOutcome sp_parse_listMarketCatalogue_Runners(db::Connection& db, const MarketDataJob& job,
                                                  std::string_view response, const ParseContext& ctx = {});
// Serves listMarketBook and listMarketBookFull (job.process tells which).
ParseOutcome sp_parse_listMarketBook(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                     const ParseContext& ctx = {});

// Metres of a racing distance text ("2m4f" 4022.68, "6f" 1207.02, "1200m"
// 1200), two decimals; nullopt for an empty text. Throws std::invalid_argument
// when a part is not a number.
std::optional<double> fun_CDst2(std::string_view distance);

// The overround of a market's active runners on side "B" or "L", two decimals.
double fun_BFRollover(db::Connection& db, int64_t raceId, std::string_view side);

// ---- Strategy rows ------------------------------------------------------------

// Creates the missing per-market and per-runner rows of strategy 0 and of the
// strategies chosen: every active one when idStrategy is 0, else idStrategy.
// Markets: every market when idRace is 0, else that one. One transaction per
// market (a savepoint when the caller already holds a transaction).
void sp_Fill_Strategy(db::Connection& db, int64_t idStrategy, int64_t idRace);

}  // namespace tarvolen::core::processor
