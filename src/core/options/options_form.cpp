/*
 * Loads, checks and saves the Options window: 23 text boxes and 11 tick boxes, each tied by index
 * to a tbl_SysCfg key. LoadOptionValues reads every key in the form its Isnumeric flag selects.
 * ValidateOptions applies staged rules to the boxes and flags, and each later stage may skip, add
 * to or replace the earlier outcome. SaveOptions, inside one transaction, writes the boxes,
 * applies the chosen API profile, commits the staged download scope after removing markets, and
 * queues a getMeetings job. A key without a row throws on load and on save.
 */
#include "core/options/options_form.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/options/api_profile.h"
#include "core/options/download_scope.h"
#include "core/service/maintenance.h"

namespace tarvolen::core::options {

// The index is the box number used by the rules. The globals are not in key order: box 11 holds
// global_08 and box 13 holds global_06.
const std::array<const char*, kOptionTextBoxes> kOptionTextKeys{
    "max_transactions_hour",   // 0
    "max_daily_loss",          // 1
    "max_total_liability",     // 2
    "backup_hour",             // 3
    "alert_db_size",           // 4
    "races_hours_of_storage",  // 5
    "global_01",               // 6
    "global_02",               // 7
    "global_03",               // 8
    "global_04",               // 9
    "global_05",               // 10
    "global_08",               // 11
    "global_07",               // 12
    "global_06",               // 13
    "wav_win_min",             // 14
    "instrumentation_key",     // 15
    "servicea_refresh",        // 16
    "default_bet_size",        // 17
    "servicea_key",            // 18
    "max_daily_win",           // 19
    "closed_market_focus",     // 20
    "serviceb_key",            // 21
    "serviceb_refresh",        // 22
};

// Each tick is stored as ValueNum 1 or 0.
const std::array<const char*, kOptionTickBoxes> kOptionTickKeys{
    "update_lp_inplay",            // 0
    "active_silk",                 // 1
    "weight_in_kilograms",         // 2
    "strategy_distinct_enable",    // 3
    "wav_bet_active",              // 4
    "distinct_trade",              // 5
    "wav_win_active",              // 6
    "invert_backlay_frame",        // 7
    "wav_inplay_active",           // 8
    "balance_includes_liability",  // 9
    "exclude_open_trades",         // 10
};

namespace {

constexpr const char* kNotNumeric = "All values must be numeric.";

// Inclusive bounds, compared against the box's value after rounding to a whole number.
struct BoxRange {
    int box;
    long long lo, hi;
    const char* name;
};
// The range rules of the limits and maintenance boxes, in the order they decide.
constexpr BoxRange kRanges[] = {
    {0, 0, 999999, "Max transactions per hour"},
    {1, -999999999, 0, "Daily stop loss"},
    {19, 0, 999999999, "Daily stop win"},
    {2, -999999999, 0, "Max total liability"},
    {3, -1, 23, "Shrink hour"},
    {4, 2000, 999999, "Size alert"},
    {5, 6, 840, "Data expiration"},
};

// Boxes checked by a rule of their own (globals, winning amount, the two refresh boxes).
bool hasOwnRule(int box) {
    // Boxes 16 and 22 are the two external-service refresh boxes.
    return (box >= kFirstGlobalBox && box <= kLastGlobalBox) || box == kWinningAmountBox || box == 16 ||
           box == 22;
}

// Boxes the numeric check always covers.
bool alwaysNumeric(int box) {
    // Boxes 0 to 5, 17 and 19 must hold numbers whatever their Isnumeric flag says.
    return (box >= 0 && box <= 5) || box == 17 || box == 19;
}

// Rounds in the default rounding mode, so "23.4" counts as 23. The 1e15 cap keeps the conversion
// to long long in range.
std::optional<long long> wholeNumber(std::string_view text, std::string_view sep) {
    const auto v = ParseUserNumber(text, sep);
    if (!v || std::fabs(*v) > 1e15) return std::nullopt;
    return static_cast<long long>(std::nearbyint(*v));
}

std::string quoted(const char* name) {
    return "\"" + std::string(name) + "\"";
}

// A key's Isnumeric; throws when the key has no row.
bool isNumericKey(db::Connection& conn, const char* key) {
    // The cached statement is reset on both paths so the next call's bind starts clean. A null
    // Isnumeric counts as numeric.
    auto& st = conn.cached("select ifnull(Isnumeric, 1) from tbl_SysCfg where Codice=?");
    st.bind(1, key);
    if (!st.step()) {
        st.reset();
        throw std::runtime_error(std::string("the setting ") + key + " is missing from tbl_SysCfg");
    }
    const bool numeric = st.getInt64(0) != 0;
    st.reset();
    return numeric;
}

void requireRow(db::Connection& conn, const char* key) {
    // Reads the change count of the update that ran just before. It must be called right after
    // that update.
    if (conn.changes() == 0)
        throw std::runtime_error(std::string("the setting ") + key + " is missing from tbl_SysCfg");
}

}  // namespace

OptionValues LoadOptionValues(db::Connection& conn, std::string_view decimalSeparator) {
    OptionValues v;
    for (int i = 0; i < kOptionTextBoxes; ++i) {
        v.numeric[i] = isNumericKey(conn, kOptionTextKeys[i]);
        if (v.numeric[i]) {
            const auto n =
                conn.queryDouble("select ValueNum from tbl_SysCfg where Codice=?", kOptionTextKeys[i]);
            // A null ValueNum shows as an empty box. Numbers are formatted with the user's
            // separator.
            v.texts[i] = n ? FormatUserNumber(*n, decimalSeparator) : std::string();
        } else {
            v.texts[i] = conn.queryText("select value from tbl_SysCfg where Codice=?", kOptionTextKeys[i])
                             .value_or("");
        }
    }
    for (int i = 0; i < kOptionTickBoxes; ++i) {
        auto& st = conn.cached("select ValueNum from tbl_SysCfg where Codice=?");
        st.bind(1, kOptionTickKeys[i]);
        if (!st.step()) {
            st.reset();
            throw std::runtime_error(std::string("the setting ") + kOptionTickKeys[i] +
                                     " is missing from tbl_SysCfg");
        }
        const auto n = st.getOptDouble(0);
        st.reset();
        // A tick is on only when ValueNum is present and non-zero.
        v.ticks[i] = n && *n != 0;
    }
    v.activeProfile =
        conn.queryText("select value from tbl_SysCfg where Codice='active_api_config'").value_or("");
    return v;
}

// Only stage 1 and stage 3 (the refresh boxes) can overwrite an earlier message. Stage 6 can also
// overwrite whatever stages 1 to 5 set. The limit rules stop at the first failure, so at most one
// limit box is marked.
OptionsCheck ValidateOptions(const OptionTexts& texts, const OptionNumericFlags& numeric, bool winningEvent,
                             bool profileChosen, std::string_view sep) {
    OptionsCheck check;
    auto fail = [&](int box) { check.failingBoxes.push_back(box); };

    // 1. Numbers where a number is needed.
    for (int box = 0; box < kOptionTextBoxes; ++box) {
        // A box is checked when it always needs a number, or when its flag says numeric and no
        // later stage has its own rule for it.
        if (!alwaysNumeric(box) && !(numeric[box] && !hasOwnRule(box))) continue;
        if (!ParseUserNumber(texts[box], sep)) {
            fail(box);
            check.message = kNotNumeric;
        }
    }
    // 2. The global numbers: at most 500 characters, and numbers.
    if (check.message.empty()) {
        for (int box = kFirstGlobalBox; box <= kLastGlobalBox; ++box) {
            // The length is in bytes and is checked before the number.
            if (texts[box].size() > 500) {
                fail(box);
                if (check.message.empty())
                    check.message = "A global variable can contain a maximum of 500 characters.";
            } else if (numeric[box] && !ParseUserNumber(texts[box], sep)) {
                fail(box);
                if (check.message.empty()) check.message = kNotNumeric;
            }
        }
    }
    // 3, 4. The external services' refresh: -1 (off) or 0 to 600; these replace any earlier message.
    const std::pair<int, const char*> services[] = {{16, "External Service 1"}, {22, "External Service 2"}};
    for (const auto& [box, name] : services) {
        const auto v = wholeNumber(texts[box], sep);
        // "-1" and "600" pass, while "601", "-2" and "abc" fail. This message replaces any earlier
        // one.
        if (!v || *v < -1 || *v > 600) {
            fail(box);
            check.message = quoted(name) + " must be -1 (disabled) or a value between 0 and 600";
        }
    }
    // 5. The limits, while nothing else failed.
    for (const auto& r : kRanges) {
        // The break at the top means a message from an earlier stage skips every limit rule.
        if (!check.message.empty()) break;
        const auto v = wholeNumber(texts[r.box], sep);
        if (!v || *v < r.lo || *v > r.hi) {
            fail(r.box);
            check.message = quoted(r.name) + " must be a value between " + std::to_string(r.lo) + " and " +
                            std::to_string(r.hi);
        }
    }
    // 6. The winning amount, when its sound is on; otherwise it is stored as 0.
    if (winningEvent) {
        const auto v = ParseUserNumber(texts[kWinningAmountBox], sep);
        // A failure here sets the message but marks no box.
        if (!v || *v < 0)
            check.message = quoted("Sound Win Amount") + " must be a value greater or equal to 0";
    } else {
        // Tells the caller to store the winning amount as 0 when its sound is off.
        check.winningAmountToZero = true;
    }
    // Save stores and applies the chosen API configuration: it needs one.
    if (check.message.empty() && !profileChosen) check.message = "Please select an API configuration.";
    if (check.message.empty()) check.message = "OK";
    return check;
}

OptionsSaved SaveOptions(db::Connection& conn, const OptionsSave& save) {
    OptionsSaved saved;
    // Thrown before the transaction opens, so nothing is written.
    if (save.activeProfile.empty()) throw std::runtime_error("no API configuration is chosen");
    db::Transaction tx(conn);
    for (int i = 0; i < kOptionTextBoxes; ++i) {
        const char* key = kOptionTextKeys[i];
        // isNumericKey throws on a missing row before any update runs.
        if (isNumericKey(conn, key)) {
            const auto v = ParseUserNumber(save.texts[i], save.decimalSeparator);
            if (!v) throw std::runtime_error(std::string("the setting ") + key + " needs a number");
            // The store keeps six decimals.
            conn.execute("update tbl_SysCfg set ValueNum=? where Codice=?", std::round(*v * 1e6) / 1e6, key);
        } else {
            conn.execute("update tbl_SysCfg set value=? where Codice=?", save.texts[i], key);
        }
        requireRow(conn, key);
    }
    for (int i = 0; i < kOptionTickBoxes; ++i) {
        conn.execute("update tbl_SysCfg set ValueNum=? where Codice=?", save.ticks[i] ? 1 : 0,
                     kOptionTickKeys[i]);
        requireRow(conn, kOptionTickKeys[i]);
    }

    conn.execute("update tbl_SysCfg set value=? where Codice='active_api_config'", save.activeProfile);
    requireRow(conn, "active_api_config");
    // The profile text is read from the row named by the just-saved choice. A missing row or an
    // unusable plan throws before commit.
    const auto profile = ReadApiProfile(conn, save.activeProfile);
    if (!profile) throw std::runtime_error("the API configuration " + save.activeProfile + " is not stored");
    std::string why;
    const auto plan = PlanApiProfile(*profile, &why);
    if (!plan)
        throw std::runtime_error("the API configuration " + save.activeProfile +
                                 " cannot be applied: " + why);
    WriteApiProfilePlan(conn, *plan);

    // A sport whose committed and staged lists differ (an absent list reads as empty).
    saved.scopeChanged =
        conn.queryInt(
                "select count(*) from tbl_EventTypes where ifnull(Countries, '') <> ifnull(CountriesTmp, '') "
                "or ifnull(MarketTypes, '') <> ifnull(MarketTypesTmp, '')")
            .value_or(0);
    // Runs while the committed lists still differ from the staged ones.
    const auto removed = service::sp_RemoveMarkets(conn);
    saved.marketsRemoved = removed.removed;
    saved.marketsKept = removed.kept;
    // Copies every sport's lists, so a null staged list also makes the committed list null.
    conn.exec("update tbl_EventTypes set Countries=CountriesTmp, MarketTypes=MarketTypesTmp");
    const int64_t committedNow = CommittedSportCount(conn);
    // Adds the absolute change in committed sports since load: 3 at load and 2 now adds 1.
    saved.scopeChanged += committedNow > save.committedSportsAtLoad
                              ? committedNow - save.committedSportsAtLoad
                              : save.committedSportsAtLoad - committedNow;
    // Any change in scope clears the saved search filters.
    if (saved.scopeChanged != 0) {
        db::SetCfgStr(conn, "search_countries", "");
        db::SetCfgStr(conn, "search_sports", "nosport");
    }

    // The new scope is fetched at once; a discovery job already running finishes undisturbed.
    conn.exec(
        "delete from tbl_SysRetrieve2 where process in ('getMeetings', 'listEvents', 'listMarketCatalogue') "
        "and Started is null and ifnull(completed, 0) = 0 and result is null");
    db::NewJob job;
    job.process = "getMeetings";
    job.parameters = "";
    job.priority = int64_t{0};
    db::QueueJob(conn, job);
    tx.commit();
    return saved;
}

}  // namespace tarvolen::core::options
