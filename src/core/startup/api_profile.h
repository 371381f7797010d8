#pragma once
// API timing profiles: one text of 43 comma-separated whole numbers under its
// own key of tbl_SysCfg (api_standard, api_vps, ...). Applying one turns it into
// the individual keys the clock procedure, the job processor, the betting loop
// and the windows read: requests per minute become main-clock ticks between
// requests, seconds become milliseconds, the rest is copied.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::startup {

inline constexpr int kApiProfileFields = 43;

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

// Checks a profile text and computes what applying it writes. Every field must be
// a whole number of at least 0 in decimal digits; the main clock (field 23) lies
// between 200 and 5000 ms; the rates without an off value (19, 24 to 29) are at
// least 1; the refresh intervals (30 to 36, 41) are at least 1; the request rates are at most the clock's
// ticks per minute (fields 26 and 27 instead within 1 to 120 and 1 to 9). On a fault, `error` says which
// field and why and no plan is returned.
std::optional<ApiProfilePlan> PlanApiProfile(std::string_view profile, std::string* error = nullptr);

// Applies the profile stored under `codice`. All fields are checked before
// anything is written, and every key is written in one transaction: a missing
// or bad profile changes nothing and logs one "ERROR:" line. On success the
// refresh intervals of the global settings and the open windows' timers
// (through the refresh hook) take the new values. Returns true when applied.
bool ApplyApiProfile(db::Connection& conn, std::string_view codice);

}  // namespace tarvolen::core::startup
