#pragma once
// The running program's job broker: started at start-up before its self-test,
// running while the program runs (stopping the service stops the clocks, not the
// broker), and stopped at shut-down with a bounded drain.

#include <chrono>

namespace tarvolen::core::processor {
class Broker;
}

namespace tarvolen::core::startup {

// Starts the broker on the application database of the master connection and
// runs the self-test / installation (CreateServiceBroker). 1 = the broker works,
// 0 = failure (logged).
int StartJobBroker(bool databaseCreated);

// The broker of this run (nullptr before StartJobBroker).
processor::Broker* JobBroker();

// Stops taking work, lets running jobs finish within `bound`, marks each job
// that never ran as failed, and stops the readers.
void StopJobBroker(std::chrono::milliseconds bound = std::chrono::seconds(3));

}  // namespace tarvolen::core::startup
