// listCurrentOrders: the matching state of up to five open bets (decided by what the exchange
// reports of their orders, bet_decision.cpp). The same job, without bet ids, looks up an undecided
// placement or sweeps the account's orders.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

namespace {
// The longest an ask of bets waits for the exchange's answer, in ms: many times the usual answer
// (well under a second), and short enough that a held answer and the ask after it still record a
// match well within the minute.
constexpr int64_t kBetAskTimeLimitMs = 10000;
}  // namespace

JobOutcome listCurrentOrders(JobContext& job) {
    if (IsOrderSweep(job)) return OrderSweep(job);
    if (job.parameters.empty() && !job.parameters3.empty()) {
        char* end = nullptr;
        const int64_t betId = std::strtoll(job.parameters3.c_str(), &end, 10);
        if (*end != '\0') return JobOutcome::success("SKIP");
        if (job.parameters2.rfind(kLateLookUp, 0) == 0)
            return LateOrderCheck(job, betId, job.parameters2.substr(std::string_view(kLateLookUp).size()));
        return PlacementCheck(job, betId);
    }
    // The asked ids, quotes removed.
    std::vector<std::string> asked;
    {
        std::string id;
        for (char c : job.parameters + ",") {
            if (c == ',') {
                if (!id.empty()) asked.push_back(id);
                id.clear();
            } else if (c != '"' && c != ' ') {
                id += c;
            }
        }
    }
    // No other look-up asks for these bets while this one runs: an answer the exchange holds
    // would keep a match of theirs unrecorded for as long as the settings let a call wait (a
    // minute by default). The ask only reads, so it gives up sooner and its bets are asked for
    // again at once.
    for (int64_t* timeout : {&job.settings.requestTimeout, &job.settings.responseTimeout})
        if (*timeout <= 0 || *timeout > kBetAskTimeLimitMs) *timeout = kBetAskTimeLimitMs;
    const std::string failure = ReconcileOrders(job, asked);
    if (!failure.empty()) return JobOutcome::failure(failure);
    return JobOutcome::success();
}

}  // namespace tarvolen::core::processor::orders
