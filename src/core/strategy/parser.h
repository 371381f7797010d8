#pragma once
// The strategy parser: turns a stored strategy document into the columns of its
// tbl_Strategies row and one tbl_Strategies_defs row per bet step in use, with the
// place, update and delete conditions composed as SQL text (the strategy-level
// filters folded into the place condition), and then compiles the strategy's rules.
//
// Attribute values are taken as written in the document (`&lt;` stays `&lt;`); an
// absent attribute is stored as NULL, an empty one as the empty text, and the
// defaults for empty values apply to empty values only. Inside the composed
// conditions an absent attribute counts as empty, so that no condition is left with
// a hole in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::strategy {

using OptText = std::optional<std::string>;

// The columns of the strategy's tbl_Strategies row the parser writes.
struct ParsedStrategyRow {
    OptText descr, groupNm, capital, maxLiability, resetCondition;
    std::optional<int64_t> maxReset;
    OptText repeatLayedBet, manualTrigger, showInputChecks, selectAll, marketCheckPresence;
    std::string showInputBack = "n", showInputLay = "n";
    std::string showBettingFrameBack, showBettingFrameLay, showInput3, showBettingFrame3;
    std::string priceDirectSave, priceDirectSaveRightClick;
};

// One tbl_Strategies_defs row.
struct ParsedStep {
    int64_t nBet = 0;
    std::string orderType;
    std::string bidType;
    OptText epurePrices;
    std::string placeCondition;
    OptText placePrice, priceCriteria;
    std::optional<double> priceAdjust;
    std::optional<int64_t> priceBetRef;
    OptText placeMinPrice, placeMaxPrice, runnerOrderCriteria;
    std::optional<double> placeMinBackPrice, placeMaxBackPrice, placeMinLayPrice, placeMaxLayPrice;
    OptText placeSize, bettingTimeRangeLower, bettingTimeRangeUpper, placeMinSize, placeMaxSize;
    OptText betSizeIsTargetAmount;
    std::string placePersistence;
    OptText placeClosetradeOncreate, placeClosetrade, placeRemoveCheck, placeRemoveCheckOncreate;
    std::string updateCondition;
    OptText updateOption, updateInterval;
    std::string deleteCondition;
    OptText deleteClosetrade, deleteRemoveCheck, useLackingCapital, onlyFirstBetTrigsTrade;
    OptText clearInputOncreate, clearInputOnmatch, clearInputOndelete, marketStatus;
};

struct ParsedStrategy {
    ParsedStrategyRow row;
    std::string overroundGuard;  // "(1=1)" when no overround limit is set
    std::string strategyGuard;   // the filters every first step must pass
    std::vector<ParsedStep> steps;
};

// The composition alone (no database). Throws std::runtime_error with a message for
// the user when a value that is stored as a number is not one.
ParsedStrategy ParseStrategyDocument(std::string_view xml);

// sp_parse_Strategy: parses the document stored in the strategy's row, writes the row
// and its step rows, and compiles the strategy's rules, all or nothing: when the
// rules do not compile, nothing is written, the strategy keeps its previous rules and
// the error is thrown (db::DbError or std::runtime_error).
void sp_parse_Strategy(db::Connection& db, int64_t strategyId);

// CompileStrategy: stores the document in the strategy's row (clearing PlaceError and
// UpdateError), then runs sp_parse_Strategy. "ok", or the error's description, which
// is also logged as "ERR=" + description. The document stays stored when only the
// compile failed. Never throws.
std::string CompileStrategy(db::Connection& db, std::string_view strategyText, int64_t strategyId);

}  // namespace tarvolen::core::strategy
