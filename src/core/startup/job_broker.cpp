#include "core/startup/job_broker.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "core/base/log.h"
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
