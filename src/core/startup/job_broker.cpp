#include "core/startup/job_broker.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "core/base/log.h"
#include "core/db/connection.h"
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

}  // namespace

int StartJobBroker(bool databaseCreated) {
    try {
        auto* master = MasterDbConnection();
        if (!master) throw std::runtime_error("the master connection is not open");
        const std::string path = master->databasePath(DatabaseNameFromIni());
        db::OpenOptions options;
        options.busyTimeoutSeconds = 0;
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

void StopJobBroker(std::chrono::milliseconds bound) {
    auto& broker = brokerRef();
    if (!broker) return;
    broker->newBrokerIdentity(bound);
    broker->stop();
    broker.reset();
}

}  // namespace tarvolen::core::startup
