/*
 * Helpers that run a simulated exchange day in tests. They pick a manual-clock start time, point
 * the program's exchange bridge, session, job handlers and configuration rows at the local
 * exchange, and run the jobs due in tbl_SysRetrieve2 one at a time through usp_Switch. They also
 * send single betting calls straight to the exchange.
 */
#include "support/sim_day.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/activation.h"
#include "core/startup/api_profile.h"
#include "core/startup/job_handlers.h"
#include "support/wait_until.h"

namespace tarvolen::test {

sim::Config NextNoonConfig(std::uint64_t seed) {
    return NextHourConfig(seed, 12);
}

sim::Config NextHourConfig(std::uint64_t seed, int hour) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // Midnight UTC of today plus `hour`, or the same hour tomorrow when that time has passed. At
    // 14:30 UTC with hour 12, today's 12:00 is past, so the day starts tomorrow at 12:00; at 09:00
    // it starts today at 12:00.
    auto at = floor<days>(now) + hours(hour);
    if (at < now) at += days(1);
    auto c = SimExchange::manualClockConfig(seed);
    c.startTimeMs = duration_cast<milliseconds>(at.time_since_epoch()).count();
    return c;
}

void DrainDueJobs(core::db::Connection& db, const core::Clock& clock,
                  const std::function<void(int64_t)>& ran) {
    // IDs already run in this call. A job that is still uncompleted after running is skipped in
    // later rounds instead of being run again.
    std::set<int64_t> tried;
    // At most 5000 rounds of one job each. The query runs again every round because each job can
    // complete, add or reschedule rows.
    for (int i = 0; i < 5000; ++i) {
        auto st = db.prepare(
            "SELECT ID, ifnull(queue, 1) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND "
            "(DateStart IS NULL OR DateStart <= ?) ORDER BY ID");
        // A job is due when its DateStart is no later than the clock's local time as text; a null
        // DateStart is always due.
        st.bind(1, core::db::nowLocalText(clock));
        int64_t id = 0;
        int queue = 1;
        // Takes the first untried row in ID order. id stays 0 when every due row was tried, which
        // ends the drain.
        while (st.step()) {
            if (tried.count(st.getInt64(0))) continue;
            id = st.getInt64(0);
            // ifnull in the query turns a null queue into queue 1.
            queue = static_cast<int>(st.getInt64(1));
            break;
        }
        // Closes the query before the job runs against the same database.
        st.reset();
        if (!id) return;
        tried.insert(id);
        core::processor::ActivationOptions o;
        o.clock = &clock;
        core::processor::usp_Switch(db, core::processor::Delivery{id, queue}, o);
        if (ran) ran(id);
    }
}

bool ConnectToSim(core::db::Connection& db, SimExchange& sim, const std::filesystem::path& silks) {
    core::exchange::ConfigureBridge(
        core::exchange::BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), silks));
    core::exchange::RegisterSessionToken(sim.login());
    core::startup::RegisterProgramJobHandlers();
    // The DefaultEndPoint row also points at the local exchange. The result is whether the
    // standard profile could be applied.
    db.execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = 'DefaultEndPoint'", sim.bettingUrl());
    return core::startup::ApplyApiProfile(db, "api_standard");
}

bool ConnectToSimRacing(core::db::Connection& db, SimExchange& sim, const std::filesystem::path& silks) {
    // Every event type loses its scope first, so the WIN markets of horse racing in 'WW' are the
    // only download scope left.
    db.exec("UPDATE tbl_EventTypes SET Countries = NULL, MarketTypes = NULL");
    db.exec("UPDATE tbl_EventTypes SET Countries = 'WW', MarketTypes = 'WIN' WHERE Name = 'Horse Racing'");
    return ConnectToSim(db, sim, silks);
}

nlohmann::json SimBettingCall(const SimExchange& sim, const std::string& method, const std::string& params) {
    core::exchange::HttpGetCall c;
    c.method = "POST";
    c.url = sim.bettingUrl();
    // method gets the SportsAPING/v1.0/ prefix, and params is spliced in as raw text, so it must
    // already be valid JSON.
    c.request = R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/)" + method + R"(","params":)" + params + "}";
    c.timeout1 = c.timeout2 = kHangGuardMs;
    // No response parses as {}, and operator[] on a missing "result" yields null; a malformed
    // response body makes parse throw.
    return nlohmann::json::parse(core::exchange::HttpGet(c).response.value_or("{}"))["result"];
}

}  // namespace tarvolen::test
