#pragma once
// What the runners grid and the market strip above it decide without a window:
// which market is focused, the focus row of the configuration store, the market
// texts of a full load, the grid split after a full load (a pure function of
// twips), the status part of the strip by the market's status code, and the
// strip's figures read from the database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/gui/grid_fields.h"
#include "core/gui/number_format.h"
#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The market the runners and trades grids show: the markets grid's current row key, or the market
// picked in the market-type drop-down when its tag reads a number other than 0. nullopt when the
// markets grid has no current row. A key or tag that is no number throws std::invalid_argument.
std::optional<int64_t> FocusTarget(const std::optional<std::string>& currentRowKey, std::string_view pickTag);

// Writes `id_race_focus` when it differs from `raceId`; true when the row changed.
bool WriteRaceFocus(db::Connection& db, int64_t raceId);

// The default market types of the market's sport ("WIN", "MATCH_ODDS,WINNER"); "" when unknown.
std::string ReadDefaultMarketTypes(db::Connection& db, int64_t raceId);

// The moment from which a focused market's hold on the focus counts after its status changed:
// now plus (60 - closed_market_focus) seconds.
std::chrono::system_clock::time_point FocusTimeAfterStatusChange(std::chrono::system_clock::time_point now,
                                                                 int64_t closedMarketFocusSeconds);

// Market texts of a full load, from the first runner row.
// The title (venue " - " race type) when the market type is among the sport's default types
// (`defaultMarketTypes` holds it as a substring, letter case counting), else `current`.
std::string MarketTitleText(const ReadResult& runners, std::string_view defaultMarketTypes,
                            const std::string& current);
// The market's name, followed by "(n" "x)" when it has n winners other than 1.
std::string MarketTypeText(const ReadResult& runners);

// The split of the right-hand column after a full load of the runners grid.
struct RunnersSplitInput {
    int innerHeight = 0;   // the window's inner height
    int runnersTop = 0;    // top of the runners grid
    int footerHeight = 0;  // height of the footer strip
    bool footerVisible = false;
    bool footerTagShown = false;  // the footer strip's Tag reads "1"
    int rows = 0;                 // runners in the grid
    double userPct = 75;          // the share last chosen by dragging the splitter
};
struct RunnersSplit {
    double pct = 0;  // the runners grid's share (HorizontalSplitPct)
    int runnersHeight = 0;
    int tradesTop = 0;
    int tradesHeight = 0;
    int dividerTop = 0;  // the splitter's top
};
inline constexpr int kRunnerRowTwips = 555;
RunnersSplit ComputeRunnersSplit(const RunnersSplitInput& in);

// The status part of the strip by the market's status code (`icon`).
struct StripStatus {
    std::string_view word;  // "Open", "Suspended", "In-Play", "Closed"
    gui::Rgb colour;
    bool hedgeEnabled = false;         // the hedge-all button
    std::string_view tradesPnlHeader;  // header of the trades grid's column "P&L"
    bool closed = false;               // closed-market figures (Net P&L and Fees)
};
StripStatus StripStatusFor(const Cell& icon);

// Colour of a figure: grey for zero, green above, red below (compared at cent precision).
gui::Rgb FigureColour(double value);

// The strategy's figures of the market: liability (a positive stored value reads 0), profit and
// loss, commission and net profit and loss; nullopt when the market has no row for the strategy.
struct StripFigures {
    double liability = 0, profitAndLoss = 0, fees = 0, netProfitAndLoss = 0;
};
std::optional<StripFigures> ReadStripFigures(db::Connection& db, int64_t raceId, int64_t strategyId);

// The market's overrounds (pre-race ones once it is closed; texts with 2 decimals), traded amount
// and age conditions or result.
struct MarketFigures {
    std::string backOverround, layOverround;
    double tradedAmount = 0;
    std::string years;
};
std::optional<MarketFigures> ReadMarketFigures(db::Connection& db, int64_t raceId);

// "(4.9%)": the market's commission rate after the account's discount (base rate 5 when the market
// has none), with the decimal separator.
std::string ReadFeeRateText(db::Connection& db, int64_t raceId, std::string_view decimalSeparator);

// Whether a trade of the market still waits for the hedge asked for it (of the strategy; of any
// strategy when nullopt): the hedge-all button stays disabled meanwhile.
bool HedgeRequestPending(db::Connection& db, int64_t raceId, std::optional<int64_t> strategyId);

// A money figure of the strip: two decimals, digit groups, then the symbol ("-12.50€").
std::string StripMoneyText(double value, const gui::FormatSettings& format);
// The traded amount: no decimals, digit groups, then the symbol ("1,234,567€").
std::string TradedAmountText(double value, const gui::FormatSettings& format);

}  // namespace tarvolen::core::mainwindow
