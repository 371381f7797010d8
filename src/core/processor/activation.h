#pragma once
// The queues' activation procedure (usp_Switch_00 to usp_Switch_31): one run
// takes one delivered job, counts the attempt, runs it through usp_Processor
// with its errors trapped, and keeps the books the rest of the system steers
// by: the counters timeouts and nofunds, the session-loss flag login_error,
// throttled and session-less jobs, retries while attempts remain, and the
// job's queue and time.

#include <chrono>
#include <functional>

#include "core/processor/broker.h"

namespace tarvolen::core {
class Clock;
}

namespace tarvolen::core::processor {

struct ActivationOptions {
    // A failed job's retry starts this long after the failure.
    std::chrono::milliseconds retryDelay{3000};
    const Clock* clock = nullptr;  // nullptr: the program's clock
};

// One run of the activation procedure of `job.queue` for `job.id`.
void usp_Switch(db::Connection& db, const Delivery& job, const ActivationOptions& options = {});

// The broker's run function for these options.
std::function<void(db::Connection&, const Delivery&)> MakeActivation(ActivationOptions options = {});

// Called in the write that closes a cancel or a move (cancelOrders, replaceOrders) that an error of
// its own run failed with no try left (the run's writes undone), with the job's bet: what the job's
// answer would have gone on with beyond what the database's trigger does for such a job (the
// procedure of a bet below the minimum stake takes its next step). Set by the orders' registration;
// none by default.
using ChangeFailedHook = std::function<void(db::Connection&, const Clock&, int64_t betId)>;
void SetChangeFailedHook(ChangeFailedHook hook);

}  // namespace tarvolen::core::processor
