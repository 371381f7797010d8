#pragma once
// The strategy editor's field validation, run before a strategy is stored and compiled.
// It reads the strategy-wide settings from a snapshot of the editor's fields and the bet
// steps from the editor's working copy of the document, and returns "ok" or the message
// of the rule that decides (shown in a "Fields Validation" box).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/strategy/document.h"

namespace tarvolen::core::strategy {

// What the editor shows when validation is run; list positions count from 0, -1 = nothing chosen.
struct EditorFields {
    std::string name;               // fi_name
    std::string capital;            // fi_capital
    std::string maxReset;           // fi_max_reset
    std::string resetCondition;     // fi_reset_condition
    std::string linkAmount;         // fi_linkAmount
    std::string eventTimeLower;     // fi_event_time_range_lower
    std::string eventTimeUpper;     // fi_event_time_range_upper
    std::string eventTimeTimezone;  // fi_event_time_timezone
    std::string bettingTimeLower;   // fi_betting_time_range_lower
    std::string bettingTimeUpper;   // fi_betting_time_range_upper
    std::string overroundBackMin;   // fi_custom_range_3_lower
    std::string overroundBackMax;   // fi_custom_range_3_upper
    std::string overroundLayMin;    // fi_custom_range_4_lower
    std::string overroundLayMax;    // fi_custom_range_4_upper
    std::string backPriceLower;     // fi_back_odd_range_lower
    std::string backPriceUpper;     // fi_back_odd_range_upper
    std::string layPriceLower;      // fi_lay_odd_range_lower
    std::string layPriceUpper;      // fi_lay_odd_range_upper
    std::string criteriaString;     // fi_txt_Criteria_string

    CheckState useOther = CheckState::Unticked;                // fi_option_use_other
    CheckState manualStrategy = CheckState::Unticked;          // fi_manual_strategy_option
    CheckState marketFilters = CheckState::Unticked;           // fi_option_market_filters
    CheckState runnerFilters = CheckState::Unticked;           // fi_option_runner_filters
    CheckState marketCheckbox = CheckState::Unticked;          // fi_checkbox_market_option
    CheckState runnerCheckbox = CheckState::Unticked;          // fi_checkbox_runner_option
    CheckState selectAll = CheckState::Unticked;               // fi_select_all_option
    CheckState onlyManuallySelected = CheckState::Unticked;    // fi_custom_option_1
    CheckState onlyMarketsGoingInPlay = CheckState::Unticked;  // fi_custom_option_7

    int listStrategies = -1;      // fi_listStrategies
    int linkCriteria = -1;        // fi_linkCriteria
    int listBettingControls = 0;  // fi_listBettingControls (0 = "None")
    int bettingStatus = 0;        // fi_betting_status (0 = "All")
    int ddmCriteria = 0;          // fi_ddm_Criteria (0 = "None", 1 = "SQL Assertion")
    int ddmRunnerOrder = 0;       // fi_ddm_RunnerOrder (0 = "None")
    int ddmTotalBets = 0;         // fi_ddm_total_bets (position + 1 = steps in use)

    std::string eventTypes = "All";   // fi_event_types.Selection
    std::string marketTypes = "All";  // fi_market_types.Selection
    std::string countries = "All";    // fi_countries.Selection
    std::string racecourses = "All";  // fi_Racecourses.Selection
};

// The fields as the editor fills them from a document (the group switches from the
// use_* attributes, the lists from the document's choices).
EditorFields FieldsFromDocument(std::string_view document);

// Whether `name` is taken by a stored strategy other than `idStrategy` (0 = not stored yet).
// May throw; the error's text then becomes the validation's result.
using NameTakenFn = std::function<bool(std::string_view name, int64_t idStrategy)>;

std::string ValidateFields(const EditorFields& fields, std::string_view document, int64_t idStrategy,
                           const NameTakenFn& nameTaken);

// The editor's time test: without its "-" signs, exactly "hh:mm:ss" from 00:00:00 to 23:59:59.
bool IsTime(std::string_view text);
// True when the text holds as many "(" as ")".
bool BracketsBalanced(std::string_view text);

}  // namespace tarvolen::core::strategy
