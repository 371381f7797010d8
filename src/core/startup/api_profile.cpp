/*
 * Reads the profile text stored under the key in tbl_SysCfg, has PlanApiProfile check it and
 * derive the values, then writes the plan inside a transaction. Only once that transaction commits
 * does a callback copy the eight refresh intervals into the global settings and call the
 * refresh-timer hook, when one is installed. A missing row, a rejected plan or a trapped exception
 * each log one "ERROR:" line and return false.
 */
#include "core/startup/api_profile.h"

#include <exception>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/settings_load.h"

namespace tarvolen::core::startup {

bool ApplyApiProfile(db::Connection& conn, std::string_view codice) {
    const std::string key(codice);
    try {
        const auto text = conn.queryText("select value from tbl_SysCfg where Codice=?", key);
        // A missing row is reported before any transaction is opened.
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
        db::Transaction tx(conn);
        options::WriteApiProfilePlan(conn, *plan);
        // The program-wide intervals and the windows' timers follow only what was committed.
        conn.afterCommit([p = *plan] {
            auto& g = Global();
            g.RefreshMainRacesInterval = p.refreshMainRaces;
            g.RefreshMainRunnersInterval = p.refreshMainRunners;
            g.RefreshMainTradesInterval = p.refreshMainTrades;
            g.RefreshTradesInterval = p.refreshTrades;
            g.RefreshStatisticsInterval = p.refreshStatistics;
            g.RefreshStrategiesInterval = p.refreshStrategies;
            g.RefreshSysMonitorInterval = p.refreshSysMonitor;
            g.RefreshExprWatcherInterval = p.refreshExprWatcher;
            if (settingsHooks().applyRefreshTimers) settingsHooks().applyRefreshTimers();
        });
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        // With error trapping off, the exception reaches the caller unchanged.
        if (!manageErrors()) throw;
        WriteLog("ERROR: ApplyApiProfile: " + key + " not applied, " + e.what());
        return false;
    }
}

}  // namespace tarvolen::core::startup
