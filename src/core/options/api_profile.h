#pragma once
// API timing profiles: one text of 43 comma-separated whole numbers under its own
// key of tbl_SysCfg (api_standard, api_vps, ...). Field 23 is the main clock in ms;
// T = 60000 / field 23 (exact, not rounded) is the number of main-clock ticks a
// minute, the bound of every request rate.
//
// One table serves both the profile editor and the application of a profile: the
// editor's rules decide what a profile may hold, and applying a profile checks the
// same rules before it writes anything, so the editor can never store a profile
// that cannot be applied.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::options {

inline constexpr int kApiProfileFields = 43;
// Fields 0 to 41 are edited in text boxes; field 42 (in-play exclusive focus) is a tick box.
inline constexpr int kApiProfileBoxes = 42;
using ApiProfileBoxes = std::array<std::string, kApiProfileBoxes>;

// The eight "Requests x Minute" fields; their sum is the price-request load.
inline constexpr std::array<int, 8> kPriceRequestFields{0, 37, 2, 4, 6, 39, 8, 10};
inline constexpr long long kMaxPriceRequestsPerMinute = 600;

enum class Derivation {
    Copy,       // the field's value
    Seconds,    // the value times 1000
    Rate,       // requests a minute into main-clock ticks between requests
    RateOrOff,  // as Rate; 0 gives -1 (never)
};

// One derived setting: the tbl_SysCfg key a field feeds and how.
struct ApiProfileSetting {
    const char* key;
    int field;
    Derivation derivation;
};
// Every derived setting, in the order they are written.
extern const std::array<ApiProfileSetting, kApiProfileFields> kApiProfileSettings;

// The editor's check of the 42 boxes: "OK", or the message of the rule that decides
// (the first failing range rule, replaced by the load rule when the price requests
// exceed 600 a minute), with every box that failed a rule (they are painted red).
struct ApiProfileCheck {
    std::string message;
    std::vector<int> failingBoxes;
    bool ok() const { return message == "OK"; }
};
// `decimalSeparator` writes T in the user's number format (85,7142857142857).
ApiProfileCheck ValidateApiProfile(const ApiProfileBoxes& boxes, std::string_view decimalSeparator = ".");

// The bound the editor's row labels show: 60000 / main clock rounded to the nearest
// whole number (halves to even). nullopt when the clock box holds no whole number
// above 0.
std::optional<long long> ApiLabelBound(std::string_view mainClockBox);
// The sum of the eight price-request boxes; nullopt when one holds no whole number.
std::optional<long long> PriceRequestTotal(const ApiProfileBoxes& boxes);
// A box's text as a whole number: decimal digits only (very long numbers saturate).
std::optional<long long> ApiBoxValue(std::string_view text);

// The stored form of checked boxes: each value in plain decimal, then 1 or 0.
std::string ApiProfileText(const ApiProfileBoxes& boxes, bool inplayExclusiveFocus);
// The 43 texts of a stored profile, as split at its commas (any count).
std::vector<std::string> SplitApiProfile(std::string_view profile);

// One key the profile writes and the value it gets.
struct ApiProfileWrite {
    std::string key;
    long long value = 0;
};
// The checked profile: every key with its value, in the order they are written,
// and the refresh intervals of the windows (ms).
struct ApiProfilePlan {
    std::vector<ApiProfileWrite> writes;
    long long refreshMainRaces = 0, refreshMainRunners = 0, refreshMainTrades = 0, refreshTrades = 0,
              refreshStatistics = 0, refreshStrategies = 0, refreshSysMonitor = 0, refreshExprWatcher = 0;
};

// Checks a stored profile text and computes what applying it writes: exactly 43
// fields of decimal digits (at most 9), field 42 any whole number, fields 0 to 41
// by the editor's rules. On a fault `error` says why and no plan is returned.
std::optional<ApiProfilePlan> PlanApiProfile(std::string_view profile, std::string* error = nullptr);

// Writes the plan's keys on `conn` (the caller holds the transaction).
void WriteApiProfilePlan(db::Connection& conn, const ApiProfilePlan& plan);

// The editor's statements: the stored text of a profile (nullopt when the key has
// no row), storing an edited text, and restoring the factory text. Storing and
// restoring throw when the key has no row.
std::optional<std::string> ReadApiProfile(db::Connection& conn, std::string_view key);
void StoreApiProfile(db::Connection& conn, std::string_view key, std::string_view text);
void ResetApiProfile(db::Connection& conn, std::string_view key);

// The keys the Options window offers, in its order.
inline constexpr std::array<const char*, 5> kApiProfileKeys{"api_standard", "api_vps", "api_wide",
                                                            "api_inplay", "api_custom"};

}  // namespace tarvolen::core::options
