// listCurrentOrders: the matching state of up to five open bets (decided by what the exchange
// reports of their orders, bet_decision.cpp). The same job, without bet ids, looks up an undecided
// placement or sweeps the account's orders.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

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
    // The ask waits for the exchange as long as the settings let any call wait: an answer that is
    // slow but whole is heard. While the exchange stalls, the clock bounds how many asks are open at
    // once, and no other ask names these bets while this one runs.
    const std::string failure = ReconcileOrders(job, asked);
    if (!failure.empty()) return JobOutcome::failure(failure);
    return JobOutcome::success();
}

}  // namespace tarvolen::core::processor::orders
