#include "core/startup/api_profile.h"

#include <cmath>
#include <exception>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/startup/settings_load.h"

namespace tarvolen::core::startup {
namespace {

enum class Rule { Copy, Seconds, Rate, RateOrOff };

struct KeyField {
    const char* key;
    int field;
    Rule rule;
};

// The keys in the order they are written, with the field each takes.
constexpr KeyField kWrites[] = {
    {"clock_main", 23, Rule::Copy},
    {"clock_trig", 22, Rule::Copy},
    {"next_loop_range", 12, Rule::Copy},
    {"full_loop_range", 13, Rule::Copy},
    {"cycles_best5_focus_reqs", 0, Rule::RateOrOff},
    {"best5_focus_mtks", 1, Rule::Copy},
    {"cycles_best5_next_reqs", 2, Rule::RateOrOff},
    {"best5_next_mtks", 3, Rule::Copy},
    {"cycles_best5_full_reqs", 4, Rule::RateOrOff},
    {"best5_full_mtks", 5, Rule::Copy},
    {"cycles_best5_inplay_reqs", 37, Rule::RateOrOff},
    {"best5_inplay_mtks", 38, Rule::Copy},
    {"cycles_full_focus_reqs", 6, Rule::RateOrOff},
    {"full_focus_mtks", 7, Rule::Copy},
    {"cycles_full_next_reqs", 8, Rule::RateOrOff},
    {"full_next_mtks", 9, Rule::Copy},
    {"cycles_full_full_reqs", 10, Rule::RateOrOff},
    {"full_full_mtks", 11, Rule::Copy},
    {"cycles_full_inplay_reqs", 39, Rule::RateOrOff},
    {"full_inplay_mtks", 40, Rule::Copy},
    {"cycles_checkbetmu", 19, Rule::Rate},
    {"checkbetmu_orders", 21, Rule::Copy},
    {"max_checkbet_min", 18, Rule::Copy},
    {"max_placebet_min", 20, Rule::Copy},
    {"cycles_getparentevents", 25, Rule::Rate},
    {"cycles_getmarket", 24, Rule::Rate},
    {"cycles_gettfprogram", 27, Rule::Rate},
    {"cycles_gettfrace", 26, Rule::Rate},
    {"cycles_getaccountfunds", 29, Rule::Rate},
    {"cycles_getaccountdetails", 28, Rule::Rate},
    {"request_timeout", 15, Rule::Seconds},
    {"response_timeout", 14, Rule::Seconds},
    {"max_checked_markets", 17, Rule::Copy},
    {"servicepoint_groups", 16, Rule::Copy},
    {"refresh_main_races", 30, Rule::Copy},
    {"refresh_main_runners", 31, Rule::Copy},
    {"refresh_main_trades", 32, Rule::Copy},
    {"refresh_trades", 33, Rule::Copy},
    {"refresh_statistics", 34, Rule::Copy},
    {"refresh_strategies", 36, Rule::Copy},
    {"refresh_sysmonitor", 35, Rule::Copy},
    {"refresh_exprwatcher", 41, Rule::Copy},
    {"inplay_exclusive_focus", 42, Rule::Copy},
};

// Request rates that must fit into the clock's ticks per minute.
constexpr int kBoundedRates[] = {0, 2, 4, 6, 8, 10, 19, 24, 25, 28, 29, 37, 39};
// The windows' refresh intervals (ms).
constexpr int kRefreshFields[] = {30, 31, 32, 33, 34, 35, 36, 41};
// Rates without an off value.
constexpr int kRatesWithoutOff[] = {19, 24, 25, 26, 27, 28, 29};

bool parseWhole(std::string_view text, long long& out) {
    if (text.empty() || text.size() > 9) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<ApiProfilePlan> PlanApiProfile(std::string_view profile, std::string* error) {
    auto fail = [error](std::string why) -> std::optional<ApiProfilePlan> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::vector<std::string_view> texts;
    for (size_t start = 0;;) {
        const size_t comma = profile.find(',', start);
        texts.push_back(
            profile.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (texts.size() != kApiProfileFields)
        return fail("the profile has " + std::to_string(texts.size()) + " fields instead of " +
                    std::to_string(kApiProfileFields));
    std::array<long long, kApiProfileFields> n{};
    for (int i = 0; i < kApiProfileFields; ++i) {
        if (!parseWhole(texts[i], n[i]))
            return fail("field " + std::to_string(i) + " (\"" + std::string(texts[i]) +
                        "\") is not a whole number");
    }
    const long long clock = n[23];
    if (clock < 200 || clock > 5000)
        return fail("field 23 (main clock " + std::to_string(clock) + " ms) is outside 200 to 5000");
    const long long ticksPerMinute = 60000 / clock;
    for (int f : kRatesWithoutOff)
        if (n[f] < 1) return fail("field " + std::to_string(f) + " must be at least 1");
    for (int f : kBoundedRates)
        if (n[f] > ticksPerMinute)
            return fail("field " + std::to_string(f) + " (" + std::to_string(n[f]) +
                        " a minute) is above the clock's " + std::to_string(ticksPerMinute) +
                        " ticks a minute");
    // A window timer at 0 would be stopped: the refresh intervals are never 0.
    for (int f : kRefreshFields)
        if (n[f] < 1)
            return fail("field " + std::to_string(f) + " (a refresh interval) must be at least 1 ms");
    if (n[26] > 120) return fail("field 26 must lie within 1 to 120");
    if (n[27] > 9) return fail("field 27 must lie within 1 to 9");

    ApiProfilePlan plan;
    for (const auto& w : kWrites) {
        const long long v = n[w.field];
        long long value = v;
        switch (w.rule) {
            case Rule::Copy:
                break;
            case Rule::Seconds:
                value = v * 1000;
                break;
            case Rule::RateOrOff:
                if (v == 0) {
                    value = -1;
                    break;
                }
                [[fallthrough]];
            case Rule::Rate:
                value = static_cast<long long>(
                    std::floor((60000.0 / static_cast<double>(v)) / static_cast<double>(clock)));
                break;
        }
        plan.writes.push_back({w.key, value});
    }
    plan.refreshMainRaces = n[30];
    plan.refreshMainRunners = n[31];
    plan.refreshMainTrades = n[32];
    plan.refreshTrades = n[33];
    plan.refreshStatistics = n[34];
    plan.refreshStrategies = n[36];
    plan.refreshSysMonitor = n[35];
    plan.refreshExprWatcher = n[41];
    return plan;
}

bool ApplyApiProfile(db::Connection& conn, std::string_view codice) {
    const std::string key(codice);
    try {
        const auto text = conn.queryText("select value from tbl_SysCfg where Codice=?", key);
        if (!text) {
            WriteLog("ERROR: ApplyApiProfile: no API profile \"" + key + "\"");
            return false;
        }
        std::string why;
        const auto plan = PlanApiProfile(*text, &why);
        if (!plan) {
            WriteLog("ERROR: ApplyApiProfile: " + key + " not applied, " + why);
            return false;
        }
        {
            db::Transaction tx(conn);
            for (const auto& w : plan->writes) {
                db::SetCfgNum(conn, w.key, static_cast<double>(static_cast<int64_t>(w.value)));
            }
            tx.commit();
        }
        auto& g = Global();
        g.RefreshMainRacesInterval = plan->refreshMainRaces;
        g.RefreshMainRunnersInterval = plan->refreshMainRunners;
        g.RefreshMainTradesInterval = plan->refreshMainTrades;
        g.RefreshTradesInterval = plan->refreshTrades;
        g.RefreshStatisticsInterval = plan->refreshStatistics;
        g.RefreshStrategiesInterval = plan->refreshStrategies;
        g.RefreshSysMonitorInterval = plan->refreshSysMonitor;
        g.RefreshExprWatcherInterval = plan->refreshExprWatcher;
        if (settingsHooks().applyRefreshTimers) settingsHooks().applyRefreshTimers();
        return true;
    } catch (const std::exception& e) {
        if (!manageErrors()) throw;
        WriteLog("ERROR: ApplyApiProfile: " + key + " not applied, " + e.what());
        return false;
    }
}

}  // namespace tarvolen::core::startup
