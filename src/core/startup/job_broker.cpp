#include "core/startup/job_broker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/checkpointer.h"
#include "core/db/connection.h"
#include "core/db/lock_waits.h"
#include "core/db/master_folder.h"
#include "core/processor/broker.h"
#include "core/startup/connections.h"
#include "core/startup/database_creation.h"
#include "core/startup/ini.h"
#include "core/startup/job_handlers.h"
#include "core/startup/service_broker.h"
#include "core/startup/sql_function_groups.h"

namespace tarvolen::core::startup {
namespace {

std::unique_ptr<processor::Broker>& brokerRef() {
    static std::unique_ptr<processor::Broker> broker;
    return broker;
}

// Copies the write-ahead log back into the database for every connection the
// broker opens, on a connection and thread of its own, so that no job's commit
// (a price poll's above all) waits for a checkpoint. Outlives the broker.
std::unique_ptr<db::Checkpointer>& checkpointerRef() {
    static std::unique_ptr<db::Checkpointer> checkpointer;
    return checkpointer;
}

}  // namespace

bool HeldUntilLogin(std::string_view process) {
    // An earlier run's engine jobs (sp_main, trigbet, the strategy resets) queue orders
    // of their own, so only these few go ahead.
    for (const char* free : {"ping", "PlayWav", "TrackMetric", "TrackEvent", "kill_proc", "record_cleaning_1",
                             "record_cleaning_2", "record_cleaning_3", "record_cleaning_4"})
        if (equalsNoCase(process, free)) return false;
    return true;
}

int ReleaseHeldJobs() {
    auto& broker = brokerRef();
    if (!broker) return 0;
    const auto held = broker->heldJobs();
    if (held.empty()) return 0;
    // Some end without running, as the start made them pointless: the earlier run's logout
    // (its session ended with it; run now, it would end this run's) and its sweeps of the
    // account's orders (the start's look-up has just done one). Every held job is older than
    // any job of this run.
    try {
        auto* conn = AppDbConnection();
        if (!conn) throw std::runtime_error("the application connection is not open");
        db::Transaction tx(*conn);
        conn->execute(
            "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 1, result_txt = 'SKIP', note = ifnull(note, "
            "'') "
            "|| ' not run: made pointless by the start' WHERE ID <= ? AND Started IS NULL AND "
            "ifnull(completed, 0) = 0 AND result IS NULL AND (process = 'LogOut' OR "
            "(process = 'listCurrentOrders' AND parameters3 = 'sweep'))",
            *std::max_element(held.begin(), held.end()));
        tx.commit();
    } catch (const std::exception& e) {
        if (!manageErrors()) throw;
        WriteLog(std::string("ERROR: the jobs the last run left could not be looked through: ") + e.what());
    }
    return broker->releaseHeld();
}

int StartJobBroker(bool databaseCreated) {
    try {
        auto* master = MasterDbConnection();
        if (!master) throw std::runtime_error("the master connection is not open");
        const std::string path = master->databasePath(DatabaseNameFromIni());
        auto& checkpointer = checkpointerRef();
        if (!checkpointer) checkpointer = std::make_unique<db::Checkpointer>(path);
        db::OpenOptions options;
        options.busyTimeoutSeconds = 0;
        options.checkpointer = checkpointer.get();
        options.oneThread = true;  // each of the broker's connections stays on its thread
        auto factory = [path, options] { return db::Connection::open(path, options); };
        RegisterProgramSqlFunctions();
        RegisterProgramJobHandlers();
        auto& broker = brokerRef();
        if (!broker) {
            processor::BrokerOptions bo;
            bo.openConnection = factory;
            // What an earlier run left queued calls the exchange only once this run is logged in.
            bo.holdAtStart = HeldUntilLogin;
            broker = std::make_unique<processor::Broker>(std::move(bo));
        }
        broker->start();
        auto settings = ServiceBrokerSettingsFromIni();
        settings.databaseCreated = databaseCreated;
        return CreateServiceBroker(*broker, factory, settings);
    } catch (const std::exception& e) {
        if (!manageErrors()) throw;
        WriteLog(std::string("ERROR: the job broker cannot start: ") + e.what());
        return 0;
    }
}

processor::Broker* JobBroker() {
    return brokerRef().get();
}

BrokerStopTimes BrokerStopTimes::after(std::chrono::milliseconds drain) {
    const auto now = std::chrono::steady_clock::now();
    return {now + drain, now + drain + kStopMarkWait, now + drain + kStopMarkWait + kStopEndWait};
}

bool EndBroker(processor::Broker& broker, const BrokerStopTimes& times) {
    using std::chrono::steady_clock;
    constexpr auto kLeast = std::chrono::milliseconds(100);
    const auto untilNow = [](steady_clock::time_point at) {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(at - steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    // The shut-down's new broker identity: nothing more is taken (what arrives now is discarded
    // too), running jobs finish meanwhile, and the broker is not resumed.
    broker.hold(untilNow(times.drainUntil));
    {
        db::WaitLimit markWait(kStopMarkWait);
        db::LockWaitsEndBy markEnd(std::max(times.markUntil, steady_clock::now() + kLeast));
        broker.markDiscarded();
    }
    // A job that still runs waits for the exchange's answer or for the write lock (another
    // program's, which may never come free): it is not cut short, which could leave half its
    // writes done; the program ends without it, and nothing of it is written after that.
    if (broker.stop(std::max(times.until, steady_clock::now() + kLeast))) return true;
    const std::vector<int64_t> ids = broker.runningJobIds();
    if (ids.empty()) {
        WriteLog(
            "The job readers were still ending when the shut-down's time was up: the program ends without "
            "them");
    } else {
        std::string list;
        for (std::size_t i = 0; i < ids.size() && i < 20; ++i)
            list += (i ? ", " : "") + std::to_string(ids[i]);
        if (ids.size() > 20) list += ", ...";
        const bool one = ids.size() == 1;
        WriteLog(
            std::to_string(ids.size()) + (one ? " job was" : " jobs were") +
            " still running when the shut-down's time was up, and the program ends without waiting for " +
            (one ? "it" : "them") + " (job " + list + "): the next start marks " + (one ? "it" : "them") +
            " aborted and looks up the exchange's orders");
    }
    return false;
}

bool StopJobBroker(const BrokerStopTimes& times) {
    auto& broker = brokerRef();
    if (broker && !EndBroker(*broker, times)) {
        // Its readers still run on it, and their connections hand their checkpoints over: both
        // stay, unused, until the program ends.
        (void)broker.release();
        (void)checkpointerRef().release();
        return false;
    }
    broker.reset();
    // Its connections are closed: the checkpointer may go.
    checkpointerRef().reset();
    return true;
}

bool StopJobBroker(std::chrono::milliseconds drain) {
    return StopJobBroker(BrokerStopTimes::after(drain));
}

}  // namespace tarvolen::core::startup
