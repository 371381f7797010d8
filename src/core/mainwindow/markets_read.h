#pragma once
// fun_tbl_Markets: the main window's market list. One row per downloaded market whose local start
// lies in a range and that passes the keyword and the sport, country, market-type and status
// filters, with the texts the markets grid shows already composed (dates, countdown, status
// words, icon numbers, money) and the typed values beside them for sorting and painting.
//
// The database is asked only for the markets whose UTC start lies in the range (the local bounds
// turned into UTC with the real offset of each instant); the filters and the texts are C++, so
// no filter text ever reaches a statement.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// One cell: NULL, a whole number, a number or a text.
using MarketCell = std::variant<std::monostate, int64_t, double, std::string>;

// The result columns, in their order (the grid's RstID).
enum MarketColumn : int {
    kMcIdRace,
    kMcDate,
    kMcStart,
    kMcTimer,
    kMcDatetime,
    kMcCountry,
    kMcMarket,
    kMcCategory,
    kMcPurse,
    kMcYears,
    kMcMarketDescription,
    kMcRunners,
    kMcGoing,
    kMcDescription,
    kMcSelected,
    kMcIcon,
    kMcIP,
    kMcTam,
    kMcRedFlag,
    kMcLiability,
    kMcPL,
    kMcFees,
    kMcBackOverround,
    kMcLayOverround,
    kMcUpdated,
    kMcMarketType,
    kMcEventType,
    kMcMarketName,
    kMcScore,
    kMcCompetition,
    kMcEventName,
    kMcMarketTypeOrd,
    kMcBaseRate,
    kMcMarketId,
    kMcRaceType,
    kMcWinnerName,
    kMcDatetimeOrd,
    kMcEventId,
    kMcIsParent,
    kMcWinnerNumber,
    kMcWinnerPrice,
    kMcMarketStatus,
    kMcScaricataCT,
    kMcAbandoned,
    kMcDfsec,
    kMarketColumnCount
};

// "ID Race", "Date", ... "dfsec".
const std::array<std::string_view, kMarketColumnCount>& MarketColumnNames();

struct MarketRow {
    std::array<MarketCell, kMarketColumnCount> cells;

    int64_t id() const;
    // The cell as text ("" for NULL; numbers as the database writes them).
    std::string text(int column) const;
    // The cell as a number (nullopt for NULL and texts).
    std::optional<double> number(int column) const;
};

// The filters of the list. Lists are comma lists of whole entries, compared without regard to
// case; the words that mean "no filter" are those the chips and the settings use.
struct MarketsFilter {
    std::string lower = "2000-01-01";  // first local start, "yyyy-mm-dd[ hh:mm:ss]"
    std::string upper = "2099-01-01";  // last local start (included)
    std::string searchText;            // keyword; "r:", "j:", "t:", "o:" search the name lists
    bool onlyWithBets = false;         // only markets with a liability or a profit or loss
    std::string sports = "nosport";    // "nosport" or "all": every sport
    std::string countries;             // "" or "all": every country; "WW" stands for international
    std::string markets = "nomarket";  // "nomarket" or "all": every market type
    std::string statuses = "all";      // "all", "nostatus", "With bets": every status
};

// The rows in no particular order. Throws db::DbError, and std::invalid_argument for a bound
// that is no date.
std::vector<MarketRow> fun_tbl_Markets(db::Connection& db, const MarketsFilter& filter, const Clock& clock);

// What the markets grid lists: the rows of fun_tbl_Markets whose MarketStatus is open,
// suspended or closed, ordered by start minute, event name and market-type order (ties by id).
// The only-with-bets flag follows the status list (on whenever it holds "With bets").
std::vector<MarketRow> ReadMarketsList(db::Connection& db, MarketsFilter filter, const Clock& clock);

// The same list into `rows`, whose memory (and that of `spare`, used while ordering) is kept from
// one call to the next: a list read every second does not fetch fresh memory from the system each
// time.
void ReadMarketsList(db::Connection& db, MarketsFilter filter, const Clock& clock,
                     std::vector<MarketRow>& rows, std::vector<MarketRow>& spare);

// The market the window focuses when asked for the first active one: from the filter's lower
// bound onwards, the first open before the off, else in play, else any other listed market;
// earliest start first, ties by the market type's display order.
struct FirstActiveMarket {
    int64_t id = 0;
    std::string marketType;
    std::string datetime;  // local start "yyyy-mm-dd hh:mm"
};
std::optional<FirstActiveMarket> FindFirstActiveMarket(db::Connection& db, MarketsFilter filter,
                                                       const Clock& clock);

// ---- the rules, for the grid and the tests ----

// The countdown text of a number of seconds ("1h 2m", "1m 30s", "-30s", "1d 0h").
std::string CountdownText(int64_t seconds);
// True when the whole-entry comma list holds `entry` (case ignored, blanks around entries kept).
bool ListHoldsEntry(std::string_view list, std::string_view entry);
// True when the status list asks for markets with bets only.
bool StatusesAskWithBets(std::string_view statuses);
// A country code as the filters take it: exactly two ASCII letters, upper-cased; nullopt else.
std::optional<std::string> CountryCode(std::string_view text);

}  // namespace tarvolen::core::mainwindow
