#include "core/startup/job_broker.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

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

void EndBroker(processor::Broker& broker, std::chrono::milliseconds bound) {
    bool drained = true;
    {
        db::WaitLimit markWait(kStopMarkWait);
        drained = broker.newBrokerIdentity(bound);
    }
    // What still runs may wait for a lock that never comes free: its writes give up soon.
    if (!drained) db::CapLockWaits(kStopLastWritesWait);
    broker.stop();
    db::CapLockWaits(std::nullopt);
}

void StopJobBroker(std::chrono::milliseconds bound) {
    auto& broker = brokerRef();
    if (broker) {
        EndBroker(*broker, bound);
        broker.reset();
    }
    // Its connections are closed: the checkpointer may go.
    checkpointerRef().reset();
}

}  // namespace tarvolen::core::startup
