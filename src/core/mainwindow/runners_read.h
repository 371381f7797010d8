#pragma once
// The runners of one market as the main window's runners grid shows them:
// fun_tbl_Runners (returns and inputs of one strategy) and
// fun_tbl_RunnersNoPLDistinct (returns of one strategy, selection and input of
// another), 99 columns in the same order: 0 to 76 feed the grid columns of the
// same name, 77 to 98 carry the market's data, alike on every row.
// Also fun_tbl_HorseSelection, which ranks a market's runners.
//
// Each call reads with one statement, keeps the rows in memory and composes the
// texts (price cells, sizes, times) in C++, with the currency symbol and the
// decimal separator applied there.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/mainwindow/runners_result.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// Result columns of the runners functions.
enum RunnerColumn : int {
    kRunnerNum,
    kRunnerStall,
    kRunnerName,  // "Runner": the runner's name, " (RETIRED)" after it when removed
    kRunnerWgt,
    kRunnerJockey,
    kRunnerTrainer,
    kRunnerArrive,
    kRunnerDs,
    kRunnerTam,
    kRunnerLp,
    kRunnerBack1,
    kRunnerBack2,
    kRunnerBack3,
    kRunnerBack4,
    kRunnerBack5,
    kRunnerLay1,
    kRunnerLay2,
    kRunnerLay3,
    kRunnerLay4,
    kRunnerLay5,
    kRunnerComment,
    kRunnerPnl,
    kRunnerWorst,
    kRunnerForm,
    kRunnerOrd,
    kRunnerSelected,
    kRunnerNotes,
    kRunnerPriceRange,
    kRunnerMaxPriceW,
    kRunnerMinPriceWIp,
    kRunnerMaxPriceWIp,
    kRunnerBspBack,
    kRunnerBspLay,
    kRunnerBspPrev,
    kRunnerRedFlag,  // the runner's flag, apart from its name
    kRunnerSilk,
    kRunnerInputBack,
    kRunnerInputLay,
    kRunnerInput,
    kRunnerIdHorse,  // the grid's row key
    kRunnerLastBetPrice,
    kRunnerOwner,
    kRunnerStatus,
    kRunnerRating,
    kRunnerWearing,
    kRunnerPedigree,
    kRunnerSex,
    kRunnerBirthYear,
    kRunnerDaysSinceLastRun,
    kRunnerBfMarketId,
    kRunnerBfSelectionId,
    kRunnerPedigreeHidden,
    kRunnerNoteHidden,
    kRunnerIdHorse2,
    kRunnerInputBackPersistence,
    kRunnerInputLayPersistence,
    kRunnerInput3Persistence,
    kRunnerHedgePnl,
    kRunnerBetSize,
    kRunnerPrice180,  // 59 to 73: the price snapshots, 180 seconds to 1 second
    kRunnerPrice1 = kRunnerPrice180 + 14,
    kRunnerB1PriceHidden,
    kRunnerL1PriceHidden,
    kRunnerTamHidden,
    kRunnerDistanza,
    kRunnerTime,
    kRunnerData,
    kRunnerRacecourse,
    kRunnerRaceId,
    kRunnerDeleted,
    kRunnerMarketStatus,
    kRunnerTimeToStart,
    kRunnerIcon,
    kRunnerRaceDescription,
    kRunnerOrd2,
    kRunnerNumberIndex,
    kRunnerMarketType,
    kRunnerBooked,
    kRunnerPersistenceEnabled,
    kRunnerBspMarket,
    kRunnerYears,
    kRunnerMarketBaseRate,
    kRunnerRaceType,
    kRunnerNumberOfWinners,
    kRunnerRunners,
    kRunnerMarketTypeCode,
    kRunnerColumnCount
};
static_assert(kRunnerColumnCount == 99);

std::span<const std::string_view> RunnerColumnNames();

struct RunnersArgs {
    int64_t raceId = 0;
    int64_t strategyId = 0;      // returns and inputs (0 = all strategies together)
    int64_t retiredVisible = 0;  // 1 = removed runners are listed too
    std::string symbol;          // currency symbol after amounts
    int64_t weightInKilograms = 0;
    std::string decimalSeparator = ".";  // put in place of "." in the price and input texts
    int64_t strategyChecks = 0;          // NoPL variant: the strategy of `selected` and `Input`
};

// The clock gives "now" for the market's countdown (`Time to start`); nullptr is the system clock.
// Rows come in the order of the runner rows; SortRunners orders them as the grid wants.
ReadResult fun_tbl_Runners(db::Connection& db, const RunnersArgs& args, const Clock* clock = nullptr);
ReadResult fun_tbl_RunnersNoPLDistinct(db::Connection& db, const RunnersArgs& args,
                                       const Clock* clock = nullptr);

// By `ord` (the number index) or by `ord2` (the exchange's order, removed runners last);
// rows with equal keys keep their order.
void SortRunners(ReadResult& runners, bool byExchangeOrder);

// The runners ranked `indx` to `indx` + `rows` - 1 by the ranking `prop` ("favourite_by_odd",
// "favourite_by_bf_desc", ..., "favourite_by_random"); any other ranking gives nothing.
// `strategyId` is accepted and not used. A runner number that is not a whole number makes the
// number rankings fail (std::runtime_error).
std::vector<int64_t> fun_tbl_HorseSelection(db::Connection& db, int64_t raceId, int64_t strategyId,
                                            std::string_view prop, int64_t indx, int64_t rows);

// Texts of the runners functions, for the grid and its tests.
// [-][d:]hh:mm:ss of a signed number of seconds: 5400 "01:30:00", -75 "-00:01:15", 90061 "1:01:01:01".
std::string TimeToStartText(int64_t seconds);
// A price level: the price, CR, the amount cut to a whole number followed by the symbol when above 0;
// a missing part is left out; every "." becomes the separator. 2.5 and 12.75 with "€" and ",": "2,5\r12€".
std::string PriceCellText(const std::optional<double>& price, const std::optional<double>& amount,
                          std::string_view symbol, std::string_view decimalSeparator);

}  // namespace tarvolen::core::mainwindow
