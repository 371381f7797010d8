/*
 * Loads the program-wide settings at start-up from the settings table and the INI into the single
 * GlobalSettings object. LoadGlobal wraps loadSteps, which reads display flags, timer intervals,
 * search filters and the account currency, and copies selected INI values into the table. On the
 * first run, which the session_token marker "-1" signals, it also stores the time zone and the API
 * profile and imports the delivered strategies. The import sets the marker to "0", so later starts
 * skip that work. Hooks set through setSettingsHooks let the caller supply the caption, the screen
 * size and the strategy compiler. Errors either propagate or are logged, depending on
 * manageErrors.
 */
#include "core/startup/settings_load.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/gui/layout_store.h"
#include "core/startup/api_profile.h"
#include "core/startup/ini.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/files.h"
#include "core/strategy/parser.h"

namespace tarvolen::core::startup {
namespace {

// One hook set for the process: setSettingsHooks replaces all of it at once, and any hook left
// empty falls back to the built-in behaviour at each use.
SettingsHooks& hooksRef() {
    static SettingsHooks hooks;
    return hooks;
}

// At most this many delivered files are imported besides the manual strategy's.
constexpr size_t kMaxDeliveredImports = 100;

std::string iniValue(std::string_view key) {
    return ReadIni(key).value_or(std::string());
}

// A whole number above 0 of the installation settings; absent or anything else: `fallback`.
int64_t positiveIni(std::string_view key, int64_t fallback) {
    // The whole text must be a number from 1 to 1,000,000. Empty text falls back silently, while
    // anything else is logged first: "250" gives 250, but "0", "2e3" or "abc" give the fallback.
    const std::string text = iniValue(key);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v <= 0 || v > 1'000'000) {
        if (!text.empty())
            WriteLog("Setting " + std::string(key) + "=" + text +
                     " is not a whole number above 0: " + std::to_string(fallback) + " is used");
        return fallback;
    }
    return v;
}

// A value read with a select of `value`: a missing row fails the load.
std::string requiredText(db::Connection& conn, std::string_view key, bool nullAsEmpty) {
    // The cached statement is reset on both paths so its next use starts clean. A missing row
    // throws, and a NULL value comes back as "".
    auto& st = conn.cached("select value from tbl_SysCfg where Codice=?");
    st.bind(1, key);
    if (!st.step()) {
        st.reset();
        throw std::runtime_error("the setting " + std::string(key) + " is missing from tbl_SysCfg");
    }
    std::optional<std::string> v = st.getOptText(0);
    st.reset();
    if (!v && !nullAsEmpty) return {};
    return v.value_or(std::string());
}

int64_t cfgInt(db::Connection& conn, std::string_view key) {
    // A missing or non-numeric value reads as 0.
    return db::fun_GetCfgInt(conn, key).value_or(0);
}

// A whole-number value that must exist (it goes into a plain integer).
int64_t requiredCfgInt(db::Connection& conn, std::string_view key) {
    auto v = db::fun_GetCfgInt(conn, key);
    if (!v) throw std::runtime_error("the setting " + std::string(key) + " has no value");
    return *v;
}

// A timer interval or clock base: never 0 or less, so a timer is never stopped by
// a missing value; the key's installed default, else `fallback`, stands in.
int64_t intervalOf(db::Connection& conn, std::string_view key, int64_t fallback) {
    // Takes the stored value when above 0, else the installed default when at least 1, truncated
    // to a whole number. For example, a stored 0 with a default of 250.0 gives 250, and with
    // neither, clock_main gets 500 and a log line.
    if (auto v = db::fun_GetCfgInt(conn, key); v && *v > 0) return *v;
    if (auto d = conn.queryDouble("select DefaultValueNum from tbl_SysCfg where Codice=?", key); d && *d >= 1)
        return static_cast<int64_t>(*d);
    WriteLog("Setting " + std::string(key) + " has no usable value: " + std::to_string(fallback) +
             " ms is used");
    return fallback;
}

bool tableExists(db::Connection& conn, std::string_view name) {
    // The name is matched without regard to case.
    return conn.queryInt("select count(*) from sqlite_master where type='table' and name=? collate nocase",
                         name)
               .value_or(0) > 0;
}

void setCaption(std::string_view text) {
    // Without a caption hook the text is dropped.
    if (hooksRef().setCaption) hooksRef().setCaption(text);
}

void importStrategies(db::Connection& conn) {
    setCaption("Importing strategies...");
    WriteLog("Importing strategies");
    const auto folder = strategy::DeliveredStrategiesFolder(ProgramFolder());
    // The manual strategy file is always first in the list. The other files join only when
    // import_strategies is "1".
    std::vector<std::filesystem::path> list{folder / std::string(strategy::kManualStrategyFile)};
    if (ReadIni("import_strategies").value_or(std::string()) == "1") {
        std::vector<std::filesystem::path> others;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            if (it->path().filename() == std::string(strategy::kManualStrategyFile)) continue;
            others.push_back(it->path());
        }
        // Name order, so the ids the strategies get do not depend on the file system.
        std::sort(others.begin(), others.end());
        // For example, 130 files log that 30 are not imported, and the first 100 by name are kept.
        if (others.size() > kMaxDeliveredImports) {
            WriteLog("Importing strategies: " + std::to_string(others.size() - kMaxDeliveredImports) +
                     " files beyond the first " + std::to_string(kMaxDeliveredImports) + " are not imported");
            others.resize(kMaxDeliveredImports);
        }
        list.insert(list.end(), others.begin(), others.end());
    }
    const auto& compile = hooksRef().compileStrategy;
    for (const auto& path : list) {
        const std::string text = strategy::LoadTextSource(path.string());
        const std::string name = strategy::GetStrategyAttr(text, "name");
        // A file without a name is logged and skipped. A name already in tbl_Strategies, or an
        // unsupported version, is skipped without a log line.
        if (name.empty()) {
            WriteLog("Importing strategies: " + path.filename().string() +
                     " is no strategy file: not imported");
            continue;
        }
        if (conn.queryInt("select count(*) from tbl_Strategies where Descr=?", name).value_or(0) != 0)
            continue;
        // Compared as a version number: "10.0" is newer than "3.0".
        if (!strategy::IsSupportedVersion(strategy::GetStrategyAttr(text, "guiversion"))) continue;
        conn.execute("insert into tbl_Strategies (Descr) values (?)", name);
        // The new row's id is passed to the compiler, which is the hook when one is set, else the
        // built-in one.
        const int64_t id = conn.lastInsertRowId();
        const std::string result =
            compile ? compile(conn, text, id) : strategy::CompileStrategy(conn, text, id);
        WriteLog(name + "[" + result + "]");
        // Kept, inactive, with the compiler's error where the strategies window shows it.
        if (result != "ok")
            conn.execute("update tbl_Strategies set Active=0, PlaceError=? where ID=?", result, id);
    }
    // Strategy 1 is activated only when it has no placement error, whether it was imported now or
    // earlier.
    conn.exec("update tbl_Strategies set Active=1 where ID=1 and ifnull(PlaceError,'')=''");
    // The bet steps' table comes with the strategy compiler.
    if (tableExists(conn, "tbl_Strategies_defs"))
        conn.exec("update tbl_Strategies_defs set Active=1 where id_strategy=1");
    // Leaves the first-run marker at "0", so the next start does not import again.
    db::SetCfgStr(conn, "session_token", "0");
}

void loadAccountCurrency(db::Connection& conn) {
    auto& g = Global();
    // Both reads throw when the row is missing, which stops the whole load.
    g.CurrencySymbol = requiredText(conn, "user_currency_symbol", true);

    // An account currency the table does not hold keeps the fallbacks, so the
    // bet panel still has a minimum stake.
    const std::string currency = requiredText(conn, "user_currency", true);
    auto& st = conn.cached("select minimumStake, minimumBSPLayLiability from tbl_Currencies where Code=?");
    st.bind(1, currency);
    std::optional<double> minStake, minBsp;
    // Both columns must be non-NULL for the currency's minimums to be used.
    if (st.step()) {
        minStake = st.getOptDouble(0);
        minBsp = st.getOptDouble(1);
    }
    st.reset();
    if (minStake && minBsp) {
        g.MinimumStake = static_cast<int>(std::nearbyint(*minStake));
        g.MinimumBspLayLiability = *minBsp;
    } else {
        const auto fallback = db::fun_GetCfgDbl(conn, "min_currency_stake");
        // The fallback stake is min_currency_stake when above 0, else 2. It is rounded to a whole
        // number in the current rounding mode.
        g.MinimumStake = static_cast<int>(std::nearbyint(fallback && *fallback > 0 ? *fallback : 2.0));
        g.MinimumBspLayLiability = 10;
        WriteLog("Currency \"" + currency + "\" not found in tbl_Currencies: minimum stake " +
                 std::to_string(g.MinimumStake) + ", minimum BSP lay liability 10");
    }
}

void loadSteps(db::Connection& conn) {
    auto& g = Global();
    WriteLog("Loading cfg variables");
    // The settings are read in a fixed order, so a throw leaves every later field of Global at its
    // earlier value.
    g.ServiceSuspended = 0;
    g.ActiveSilk = cfgInt(conn, "active_silk");

    if (cfgInt(conn, "reset_window_positions") != 0) {
        WriteLog("Resizing gui positions");
        // Without a screen-size hook, a fixed size is used. The flag is then set to 0, so the
        // reset happens once.
        auto [w, h] = hooksRef().screenTwips ? hooksRef().screenTwips() : std::pair<int, int>{28800, 16200};
        gui::sp_Reset_GuiPositions(conn, w, h);
        db::SetCfgNum(conn, "reset_window_positions", 0);
    }

    g.MainClockBase = intervalOf(conn, "clock_main", 500);
    g.TriggerClockBase = intervalOf(conn, "clock_trig", 500);
    loadAccountCurrency(conn);

    g.FirstRunMarker = requiredText(conn, "session_token", true);
    g.RunnersOrder = cfgInt(conn, "runners_order");
    g.RetiredVisible = cfgInt(conn, "retired_visible");
    // Unlike the cfgInt reads, these two fields fail the load when the value is missing.
    g.ShowBestPrices = static_cast<int>(requiredCfgInt(conn, "show_best_prices"));
    g.ShowCancelledTrades = cfgInt(conn, "show_cancelled_trades");
    g.DistinctTrade = cfgInt(conn, "distinct_trade");
    g.InvertBackLayFrame = cfgInt(conn, "invert_backlay_frame");
    g.RefreshMainRacesInterval = intervalOf(conn, "refresh_main_races", 1000);
    g.RefreshMainRunnersInterval = intervalOf(conn, "refresh_main_runners", 200);
    g.RefreshMainTradesInterval = intervalOf(conn, "refresh_main_trades", 500);
    g.RefreshTradesInterval = intervalOf(conn, "refresh_trades", 1000);
    g.RefreshStatisticsInterval = intervalOf(conn, "refresh_statistics", 2000);
    g.RefreshStrategiesInterval = intervalOf(conn, "refresh_strategies", 2000);
    g.RefreshExprWatcherInterval = intervalOf(conn, "refresh_exprwatcher", 1000);
    g.RefreshSysMonitorInterval = intervalOf(conn, "refresh_sysmonitor", 1000);
    g.WeightInKilograms = cfgInt(conn, "weight_in_kilograms");
    const auto betSize = db::fun_GetCfgDbl(conn, "default_bet_size");
    if (!betSize) throw std::runtime_error("the setting default_bet_size has no value");
    g.DefaultBetSize = *betSize;

    g.SearchSports = requiredText(conn, "search_sports", false);
    g.SearchCountries = requiredText(conn, "search_countries", false);
    g.SearchMarkets = requiredText(conn, "search_markets", false);
    g.SearchStatuses = requiredText(conn, "search_statuses", false);

    g.StrategyDistinctEnable = cfgInt(conn, "strategy_distinct_enable");
    g.ClosedMarketFocus = static_cast<int>(requiredCfgInt(conn, "closed_market_focus"));
    g.HideInfo01 = cfgInt(conn, "hide_info_01") == 1;

    // The sound files and the common data path are copied from the INI on every start, so the INI
    // wins over the table.
    for (const char* key : {"wav_bet", "wav_win", "wav_inplay"}) db::SetCfgStr(conn, key, iniValue(key));
    db::SetCfgStr(conn, "commonappdata_path", iniValue("commonappdata_path"));

    // Only the marker "-1" counts as a first run. The time zone and the API profile are written
    // only then.
    const bool firstRun = g.FirstRunMarker == "-1";
    if (firstRun) {
        WriteLog("Retrieve Timezone...");
        db::SetCfgStr(conn, "time_zone", HostWindowsTimeZone());
        WriteLog("Applying API configuration...");
        const std::string startApi = iniValue("start_api");
        db::SetCfgStr(conn, "active_api_config", startApi);
        if (!startApi.empty())
            ApplyApiProfile(conn, startApi);
        else
            WriteLog("ERROR: ApplyApiProfile: no API profile named by start_api");
    }
    // Throws when the time_zone row is missing, even on a later run.
    WriteLog("Local Timezone:" + requiredText(conn, "time_zone", true));

    for (const char* key : {"ProxyServer", "ProxyServerUsername"}) db::SetCfgStr(conn, key, iniValue(key));
    // The proxy password stays in memory for the jobs; the settings table never holds it.
    exchange::RegisterProxyPassword(iniValue("ProxyServerPassword"));
    // The stored password is overwritten with "" on every start.
    db::SetCfgStr(conn, "ProxyServerPassword", "");
    // An exchange endpoint named in the installation settings (a practice run on
    // the local exchange) wins over the stored one; absent, the stored one stays.
    if (const std::string endpoint = iniValue("DefaultEndPoint"); !endpoint.empty())
        db::SetCfgStr(conn, "DefaultEndPoint", endpoint);
    // Limits of the installation: the time one evaluation of a strategy rule may take
    // and the largest exchange answer taken.
    strategy::compiler::SetEvaluationTimeBudget(std::chrono::milliseconds(
        positiveIni("rule_time_budget_ms", strategy::compiler::kDefaultTimeBudget.count())));
    // The answer limit is set in megabytes, so the default 32 becomes 33554432 bytes.
    exchange::SetMaxAnswerBytes(static_cast<size_t>(positiveIni("max_answer_mb", 32)) * 1024 * 1024);

    // The import runs last, after every setting it might rely on is in place.
    if (firstRun) importStrategies(conn);
    // Reached only when every step above succeeded.
    g.GuiRefreshPaused = false;
}

}  // namespace

GlobalSettings& Global() {
    // Built on first use and shared by every caller for the life of the process.
    static GlobalSettings settings;
    return settings;
}

void setSettingsHooks(SettingsHooks hooks) {
    hooksRef() = std::move(hooks);
}

const SettingsHooks& settingsHooks() {
    return hooksRef();
}

std::string StoreStrategyDocument(db::Connection& conn, std::string_view document, int64_t strategyId) {
    try {
        // Storing a document also clears both error columns. The result is "ok", or on failure the
        // error text, which is logged too.
        conn.execute("update tbl_Strategies set Xml=?, PlaceError='', UpdateError='' where ID=?", document,
                     strategyId);
        return "ok";
    } catch (const std::exception& e) {
        WriteLog(std::string("ERR=") + e.what());
        return e.what();
    }
}

std::string HostWindowsTimeZone() {
    // Prefers the Windows name of the host's zone. Without one, the ICU id is used unless it is
    // ICU's unknown zone, and an empty text is returned when neither is available.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone) return {};
    icu::UnicodeString id;
    zone->getID(id);
    icu::UnicodeString windowsId;
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone::getWindowsID(id, windowsId, status);
    std::string out;
    if (U_SUCCESS(status) && !windowsId.isEmpty())
        windowsId.toUTF8String(out);
    else if (id != icu::UnicodeString("Etc/Unknown"))
        id.toUTF8String(out);
    return out;
}

void LoadGlobal(db::Connection& conn) {
    try {
        loadSteps(conn);
    } catch (const std::exception& e) {
        // With error management off the exception propagates. Otherwise it is logged with the
        // database code, or 0, and the load simply stops at the failing setting.
        if (!manageErrors()) throw;
        const auto* dbe = dynamic_cast<const db::DbError*>(&e);
        WriteLog("ERROR: LoadGlobal " + std::to_string(dbe ? dbe->code() : 0) + " " + e.what());
    }
}

void LoadAccountCurrency(db::Connection& conn) {
    try {
        loadAccountCurrency(conn);
    } catch (const std::exception& e) {
        // The same error handling as LoadGlobal, for the currency read alone.
        if (!manageErrors()) throw;
        const auto* dbe = dynamic_cast<const db::DbError*>(&e);
        WriteLog("ERROR: LoadAccountCurrency " + std::to_string(dbe ? dbe->code() : 0) + " " + e.what());
    }
}

}  // namespace tarvolen::core::startup
