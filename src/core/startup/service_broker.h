#pragma once
// CreateServiceBroker: the start-up proof that a job travels through the
// broker (the ping self-test), and the broker installation when the proof
// fails, was skipped on a new database, or the installation settings force it.
// The installation gives the broker a new identity (running jobs finish within
// a bound, waiting ones are discarded and marked "ERROR aborted") and installs
// the routing triggers of the database file again (the blocks of the upgrade
// step that gave them their present form); the broker's queues and readers keep
// running.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::core::processor {
class Broker;
}

namespace tarvolen::core::startup {

struct ServiceBrokerSettings {
    // INI force_service_broker_creation as written (missing: no force).
    std::optional<std::string> forceCreation;
    bool databaseCreated = false;  // this start created the database
    bool cancelled = false;        // data_source is "[cancel]"
    // The self-test looks for its echo every `pollInterval` (a real wait for the
    // job's run), at most limit / pollInterval times.
    std::chrono::milliseconds pollInterval{5};
    std::chrono::milliseconds limit{10000};
    // How long running jobs may take to finish at the new broker identity.
    std::chrono::milliseconds drainBound{3000};
};
// The settings from the INI and the start-up state.
ServiceBrokerSettings ServiceBrokerSettingsFromIni();

// 1 when the self-test passed or the installation ran to its end, else 0.
// `connect` opens the application connection silently (it throws on failure).
int CreateServiceBroker(processor::Broker& broker,
                        const std::function<std::unique_ptr<db::Connection>()>& connect,
                        const ServiceBrokerSettings& settings);

}  // namespace tarvolen::core::startup
