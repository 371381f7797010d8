/*
 * Assembles the footer status line and the money and icon values beside it. fun_tbl_Main_Footer
 * reads the service flags from configuration, then counts the last minute's web jobs and their
 * average timings in tbl_SysRetrieve2. It adds the hour's transaction count from the throttle,
 * counts recent visible errors, and appends the queue depth the caller passes. ReadBalanceAndIcons
 * reads selected tbl_SysCfg rows and sorts them by category into formatted money labels and icon
 * flags. All times come from the passed Clock and are bound as JobTimestamp text.
 */
#include "core/mainwindow/markets_footer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/engine/throttle.h"

namespace tarvolen::core::mainwindow {

namespace {

using namespace std::chrono_literals;

// Jobs whose calls the footer counts as web requests.
constexpr const char* kWebJobs =
    "('listCurrentOrders', 'cancelOrders', 'getAccountFunds', 'listMarketCatalogue', 'listEvents', "
    "'listMarketBook', 'getTimeFormSilk', 'KeepAlive', 'placeOrders', 'replaceOrders')";

int64_t secondsCrossed(TimePoint from, TimePoint to) {
    // Counts whole-second boundaries crossed rather than the truncated difference: 10.9 s to 11.1
    // s gives 1.
    return std::chrono::floor<std::chrono::seconds>(to).time_since_epoch().count() -
           std::chrono::floor<std::chrono::seconds>(from).time_since_epoch().count();
}

}  // namespace

std::string FooterRunningTime(int64_t s) {
    std::string out;
    // 90061 s gives "1d 1h 1m ", with no seconds because the total is at least ten minutes.
    if (s / 86400 > 0) out += std::to_string(s / 86400) + "d ";
    // Hours show whenever the total reaches an hour, even at zero after whole days: 86400 s gives
    // "1d 0h 0m ".
    if (s / 3600 > 0) out += std::to_string((s % 86400) / 3600) + "h ";
    out += std::to_string((s / 60) % 60) + "m ";
    // Seconds appear only below ten minutes: 125 s gives "2m 5s ".
    if (s < 600) out += std::to_string(s % 60) + "s ";
    return out;
}

std::string fun_tbl_Main_Footer(db::Connection& db, std::optional<int64_t> queueDepth, const Clock& clock) {
    const auto now = clock.now();
    std::string out = "  Service ";
    const auto stop = db::fun_GetCfgInt(db, "service_stop_request");
    // A missing setting or any nonzero value shows "stopped".
    if (stop && *stop == 0) {
        out += "Running:";
        const auto since = db::fun_GetCfgStr(db, "service_lastrun_date");
        if (since) {
            // The absolute value keeps a last-run time ahead of the clock positive. A date that
            // does not parse leaves "Running:" with no time.
            if (auto t = ParseJobTimestamp(*since))
                out += FooterRunningTime(std::llabs(secondsCrossed(*t, now)));
        }
    } else {
        out += "stopped";
    }
    out += "    ";

    // Created 0 to 59,999 ms ago; a skipped call is no request.
    auto& st =
        db.cached(std::string("SELECT count(*), ifnull(sum(ms_net), 0), count(ms_net), ifnull(sum(ms), 0), "
                              "count(ms) FROM tbl_SysRetrieve2 WHERE Datestamp > ? AND Datestamp <= ? "
                              "AND ifnull(result_txt, '') <> 'SKIP' AND process IN ") +
                  kWebJobs);
    // The window is (now minus 60 s, now], excluding its lower end.
    st.bindAll(JobTimestamp(now - 60000ms), JobTimestamp(now));
    int64_t requests = 0, latency = 0, cpu = 0;
    if (st.step()) {
        requests = st.getInt64(0);
        // Each average divides by the count of non-NULL timings, so untimed rows do not pull it
        // down. The division is integer, and the result is 0 when no row is timed.
        latency = st.getInt64(2) > 0 ? st.getInt64(1) / st.getInt64(2) : 0;
        cpu = st.getInt64(4) > 0 ? st.getInt64(3) / st.getInt64(4) : 0;
    }
    st.reset();
    out += "Web Requests Last Min:" + std::to_string(requests) +
           "     Latency Avg Ms:" + std::to_string(latency) + "     CPU Avg Ms:" + std::to_string(cpu);

    // The count the hour's cap is tested with, so the footer never shows less than the cap refuses at.
    out += "     Transactions This Hour:" + std::to_string(engine::HourTransactions(db, clock));

    // Fewer than 5 minute boundaries crossed since the job was created.
    const std::string fiveMinutes = JobTimestamp(now - 4min).substr(0, 16) + ":00.000";
    // Only visible rows are counted. A NULL result_txt reads as OK and is not an error.
    const auto errors = db.queryInt(
        "SELECT count(*) FROM tbl_SysRetrieve2 WHERE Datestamp >= ? AND visible = 1 AND "
        "ifnull(result_txt, 'OK') NOT IN ('OK', 'SKIP', 'REMAINING_CANCELLED', "
        "'NEW_BET_SUBMITTED_SUCCESSFULLY', 'EVENT_SUSPENDED', 'TAKEN_OR_LAPSED')",
        fiveMinutes);
    // A count that cannot be read shows 0.
    out += "     Errors Last 5 Mins:" + std::to_string(errors.value_or(0));
    out += "     Unprocessed Queue:" + std::to_string(queueDepth.value_or(0));
    return out;
}

std::string MoneyText(double value, const gui::FormatSettings& format, const std::string& symbol) {
    return gui::FormatNumber(value, "#,##0.00", format) + symbol;
}

gui::Rgb MoneyColour(int sign) {
    if (sign > 0) return {0, 96, 0};
    if (sign < 0) return {192, 0, 0};
    return {96, 96, 96};
}

BalanceAndIcons ReadBalanceAndIcons(db::Connection& db, const gui::FormatSettings& format,
                                    const std::string& symbol) {
    BalanceAndIcons out;
    auto& st = db.cached(
        "SELECT ifnull(ValueNum, 0), ifnull(Ord, 0), CASE WHEN Category = 'BALANCE_LABELS' THEN 1 "
        "WHEN Category = 'FOOTER_ICONS' THEN 2 ELSE 0 END AS kind FROM tbl_SysCfg WHERE Codice IN "
        "('bf_balance_available', "
        "'bf_liability', 'daily_fees', 'daily_net_pl', 'sy_db', 'sy_sb', 'sy_net', 'sy_mon', 'new_updates') "
        "ORDER BY kind, Ord");
    while (st.step()) {
        const double value = st.getDouble(0);
        const int ord = st.getInt(1);
        const int kind = st.getInt(2);
        // The sign is taken from the value itself, so a formatted "0.00" from a tiny value still
        // carries that value's sign.
        const int sign = value == 0 ? 0 : value > 0 ? 1 : -1;
        if (kind == 1) {
            out.money.push_back({ord, value, MoneyText(value, format, symbol), sign});
        } else if (kind == 2) {
            // The alert icon shows for any nonzero value.
            out.icons.push_back({ord, value != 0});
        }
    }
    st.reset();
    return out;
}

}  // namespace tarvolen::core::mainwindow
