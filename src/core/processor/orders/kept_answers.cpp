#include "core/processor/orders/kept_answers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/db/connection.h"
#include "core/processor/orders/order_bodies.h"

namespace tarvolen::core::processor::orders {

namespace {

struct KeptAnswer {
    Clock::TimePoint at;  // when the exchange gave it
    std::string response;
};
std::mutex& keptMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, KeptAnswer>& keptAnswers() {
    static std::map<std::string, KeptAnswer> m;
    return m;
}

// The key an answer is kept under: the database, the look-up it serves and the request.
std::string keptKey(JobContext& job, const std::string& body, const std::string& scope) {
    return job.db().fileName() + "\n" + scope + "\n" + body;
}

// An answer to an ask: the exchange's own, or one kept from an earlier call.
struct Answer {
    std::string response;
    bool kept = false;
};

// The answer to `body`: a kept one when `reuse` and one is kept (for `scope`), else the
// exchange's. `failure` receives the text of an answer that could not be had or is a refusal.
std::optional<Answer> ask(JobContext& job, const std::string& body, bool reuse, std::string& failure,
                          const std::string& scope) {
    const std::string key = keptKey(job, body, scope);
    if (reuse) {
        const auto now = job.clock().now();
        std::lock_guard lock(keptMutex());
        auto& kept = keptAnswers();
        for (auto it = kept.begin(); it != kept.end();)
            it = now - it->second.at > kKeepAnswersFor ? kept.erase(it) : std::next(it);
        if (auto it = kept.find(key); it != kept.end()) return Answer{it->second.response, true};
    }
    OrderCall call = CallBetting(job, body);
    if (!call.ok) {
        failure = fun_HttpGetErr(call.log);
        return std::nullopt;
    }
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
        failure = rpc;
        return std::nullopt;
    }
    return Answer{std::move(call.response), false};
}

// Keeps the exchange's answer `a` from now, when it was given; an answer served from the keep is
// kept no longer for having been served.
void keep(JobContext& job, const std::string& body, const Answer& a, const std::string& scope) {
    if (a.kept) return;
    std::lock_guard lock(keptMutex());
    keptAnswers()[keptKey(job, body, scope)] = {job.clock().now(), a.response};
}

}  // namespace

std::optional<std::vector<ClearedOrder>> AskCleared(JobContext& job, const std::string& body,
                                                    std::string_view status, bool reuse, std::string& failure,
                                                    std::string* response, const std::string& scope) {
    auto answer = ask(job, body, reuse, failure, scope);
    if (!answer) return std::nullopt;
    try {
        auto orders = ReadClearedOrderList(answer->response, status);
        // One that lacks a figure is asked again: the next answer may carry it.
        if (std::all_of(orders.begin(), orders.end(), [](const ClearedOrder& o) { return o.complete; }))
            keep(job, body, *answer, scope);
        if (response) *response = std::move(answer->response);
        return orders;
    } catch (const std::exception&) {
        failure = kUnreadableAnswer;
        return std::nullopt;
    }
}

std::optional<std::vector<ExchangeOrder>> AskCurrent(JobContext& job, const std::string& body, bool reuse,
                                                     std::string& failure, const std::string& scope) {
    auto answer = ask(job, body, reuse, failure, scope);
    if (!answer) return std::nullopt;
    try {
        auto orders = ReadCurrentOrders(answer->response);
        keep(job, body, *answer, scope);
        return orders;
    } catch (const std::exception&) {
        failure = kUnreadableAnswer;
        return std::nullopt;
    }
}

void ForgetKeptAnswers(JobContext& job, const std::string& scope) {
    const std::string prefix = keptKey(job, "", scope);
    std::lock_guard lock(keptMutex());
    auto& kept = keptAnswers();
    for (auto it = kept.lower_bound(prefix);
         it != kept.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = kept.erase(it);
}

std::optional<ExchangeOrder> AskCurrentOrder(JobContext& job, const std::string& exchangeBetId,
                                             std::string& failure) {
    auto listed = AskCurrent(job, CurrentOrdersOfBetsBody("\"" + exchangeBetId + "\""), false, failure);
    if (!listed) return std::nullopt;
    for (ExchangeOrder& o : *listed)
        if (o.betId == exchangeBetId) return std::move(o);
    return std::nullopt;
}

std::string AskClearedOfReference(JobContext& job, const std::string& ref, bool reuse,
                                  const std::string& scope, const ClearedVisit& visit) {
    for (const char* status : kClearedStatuses) {
        std::string failure, response;
        auto orders = AskCleared(job, ClearedOrdersOfReferenceBody(status, ref), status, reuse, failure,
                                 &response, scope);
        if (!orders) return failure;
        if (visit(status, *orders, response)) break;
    }
    return {};
}

}  // namespace tarvolen::core::processor::orders
