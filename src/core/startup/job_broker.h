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
// How long the readers are waited for once the marking is done, by default.
inline constexpr std::chrono::milliseconds kStopEndWait{500};

// When each part of the broker's stop ends (real time): the running jobs may finish until
// `drainUntil`; the marking of the discarded jobs waits for the write lock until `markUntil` (and
// at most kStopMarkWait of another program's lock); the readers and the jobs' closing writes are
// waited for until `until`. A part reached late still gets a moment (a tenth of a second), so a
// stop that nothing holds up ends in order.
struct BrokerStopTimes {
    std::chrono::steady_clock::time_point drainUntil;
    std::chrono::steady_clock::time_point markUntil;
    std::chrono::steady_clock::time_point until;
    // From now: `drain` for the running jobs, then kStopMarkWait and kStopEndWait.
    static BrokerStopTimes after(std::chrono::milliseconds drain);
};

// Stops taking work, lets running jobs finish until the drain's end, marks each job that never
// ran as failed (or leaves it to the next start), and stops the readers. True when everything
// ended; false when jobs still ran at the end (logged with their ids): the broker is then left
// to them, and the program ends without waiting for them, as a killed one would; the next start
// marks them aborted and looks up on the exchange what their bets became.
bool StopJobBroker(const BrokerStopTimes& times);
bool StopJobBroker(std::chrono::milliseconds drain = std::chrono::seconds(3));
// The same for a given broker (StopJobBroker's work on the program's own); on false the broker
// must outlive the jobs it still runs.
bool EndBroker(processor::Broker& broker, const BrokerStopTimes& times);

}  // namespace tarvolen::core::startup
