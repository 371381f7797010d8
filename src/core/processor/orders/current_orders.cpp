// listCurrentOrders: the matching state of up to five open bets (decided by what the exchange
// reports of their orders, bet_decision.cpp). The same job, without bet ids, looks up an undecided
// placement or sweeps the account's orders.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

void QueueBetLookUp(db::Connection& db, int64_t exchangeBetId) {
    NoteOrderReadNeeded(db, exchangeBetId);
    const std::string ids = "\"" + std::to_string(exchangeBetId) + "\"";
    for (int64_t waiting : BetLookUpsWaiting(db, nullptr, true))
        if (waiting == exchangeBetId) return;
    db::NewJob job = OrderJob("listCurrentOrders", ids);
    job.maxAttempts = 3;  // the frame tries a failed one again 3 s later
    db::QueueJob(db, job);
}

void QueueMoveLookUp(db::Connection& db, int64_t exchangeBetId) {
    const std::string ids = "\"" + std::to_string(exchangeBetId) + "\"";
    if (db.queryInt(
            "SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters = ? AND "
            "parameters2 = ? AND ifnull(completed, 0) = 0",
            ids, kMoveLookUp))
        return;
    db::NewJob job = OrderJob("listCurrentOrders", ids, kMoveLookUp);
    job.maxAttempts = kMoveLookUpAttempts;
    db::QueueJob(db, job);
}

std::vector<int64_t> BetLookUpsWaiting(db::Connection& db, int* jobs, bool unsentOnly) {
    // A look-up whose answer the exchange holds up still asks for its bets, however long it has been
    // open (its attempts, each up to the settings' time-outs, may run for minutes through a stall):
    // asking for them again meanwhile would only pile up calls that a stalled exchange holds as
    // well. No row stays open for ever: the broker's start closes those an earlier run left. One not
    // started yet (each attempt stamps Started as it starts) asks only from now on; one due later
    // (a second read after a lost answer) does not stand for a read now.
    auto& st =
        db.cached(unsentOnly ? "SELECT parameters, ifnull(priority, 0) FROM tbl_SysRetrieve2 WHERE process = "
                               "'listCurrentOrders' "
                               "AND ifnull(completed, 0) = 0 AND ifnull(parameters, '') <> '' AND "
                               "Started IS NULL AND (DateStart IS NULL OR DateStart <= strftime('%Y-%m-%d "
                               "%H:%M:%f', 'now', 'localtime'))"
                             : "SELECT parameters, ifnull(priority, 0) FROM tbl_SysRetrieve2 WHERE process = "
                               "'listCurrentOrders' "
                               "AND ifnull(completed, 0) = 0 AND ifnull(parameters, '') <> ''");
    std::vector<int64_t> out;
    if (jobs) *jobs = 0;
    while (st.step()) {
        if (jobs && st.getInt64(1) == 0) ++*jobs;
        const std::string list = st.getText(0) + ",";
        std::string id;
        for (char c : list) {
            if (c >= '0' && c <= '9') {
                id += c;
            } else if (c == ',') {
                if (!id.empty() && id.size() < 19) out.push_back(std::strtoll(id.c_str(), nullptr, 10));
                id.clear();
            }
        }
    }
    st.reset();
    std::sort(out.begin(), out.end());
    return out;
}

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
    // A lost move's look-up goes on until the bet holds what the exchange holds in the old order's
    // place (or the old order itself, unmoved).
    if (job.parameters2 == kMoveLookUp && asked.size() == 1 &&
        job.db().queryInt("SELECT 1 FROM tbl_Bets WHERE BF_Bet_ID = ? AND ifnull(Deleted, 0) = 0 AND "
                          "ReCheckRequired = 1",
                          ToId(asked.front())))
        return JobOutcome::failure(kMoveNotRecorded);
    return JobOutcome::success();
}

}  // namespace tarvolen::core::processor::orders
