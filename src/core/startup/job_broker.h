#pragma once
// The running program's job broker: started at start-up before its self-test,
// running while the program runs (stopping the service stops the clocks, not the
// broker), and stopped at shut-down with a bounded drain.

#include <chrono>
#include <string_view>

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

// Whether a job an earlier run left waiting must wait at start until the login and the
// look-up of the orders on the exchange are done: every job but those that need no
// exchange session and queue nothing that does (the self-test, sounds, telemetry, the
// record cleaning).
bool HeldUntilLogin(std::string_view process);
// Lets the jobs held at start go to their queues (once the login and the look-up of the
// orders are done); returns how many there were (0 without a broker).
int ReleaseHeldJobs();

// How long the marking of the discarded jobs waits for the database's write lock at the end;
// what it cannot mark is left to the next start, which marks it before it takes any job.
inline constexpr std::chrono::milliseconds kStopMarkWait{1000};
// Once running jobs outlived the bound, how long any write of theirs still waits for the write
// lock: one that another program holds no longer keeps the program from ending (the job is then
// left half done, which the next start marks as failed).
inline constexpr std::chrono::milliseconds kStopLastWritesWait{250};

// Stops taking work, lets running jobs finish within `bound`, marks each job
// that never ran as failed (or leaves it to the next start), and stops the readers.
void StopJobBroker(std::chrono::milliseconds bound = std::chrono::seconds(3));
// The same for a given broker (StopJobBroker's work on the program's own).
void EndBroker(processor::Broker& broker, std::chrono::milliseconds bound);

}  // namespace tarvolen::core::startup
