#pragma once
// The asks of the exchange's order lists that a bet's decision makes, with the answers kept for a
// retry.
//
// A look-up may need several calls (the cleared statuses one by one, the orders of a reference). An
// answer read whole is kept for half a minute from when the exchange gave it (serving it keeps it no
// longer), so that the retry of a look-up that failed on another of its calls, seconds later, asks
// only what it did not learn: one spoiled answer costs one call, not the attempt. A settled record
// found is final; an empty answer is used only to walk on. An ask that ends something for want of
// an order (a lost move's rest never found) asks afresh, and the answers that missed a lost move's
// rest are not kept: the rest is looked for again in newer ones. Kept answers live in memory only: a start
// asks everything again.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

inline constexpr auto kKeepAnswersFor = std::chrono::seconds(30);

// The orders a listClearedOrders ask (`body`) lists for `status`, all of them, whole or not: a kept
// answer when `reuse` and one is kept for `scope`, else the exchange's, kept when every order of it
// is whole. `scope` names the look-up the answer serves, for an ask whose body other look-ups share.
// nullopt with `failure` (the transport's result text, the exchange's code, or kUnreadableAnswer)
// when no answer could be had or read; `response` receives the answer read.
std::optional<std::vector<ClearedOrder>> AskCleared(JobContext& job, const std::string& body,
                                                    std::string_view status, bool reuse, std::string& failure,
                                                    std::string* response = nullptr,
                                                    const std::string& scope = {});

// The orders a listCurrentOrders ask (`body`) lists, as AskCleared.
std::optional<std::vector<ExchangeOrder>> AskCurrent(JobContext& job, const std::string& body, bool reuse,
                                                     std::string& failure, const std::string& scope = {});

// Forgets the answers kept for `scope`: a look-up that found what it looked for missing asks afresh
// the next time, since only a newer answer can show it.
void ForgetKeptAnswers(JobContext& job, const std::string& scope);

// Exchange order `exchangeBetId` as the current orders list it now, asked for alone; nullopt when
// they do not list it, or, with `failure` set, when the ask failed.
std::optional<ExchangeOrder> AskCurrentOrder(JobContext& job, const std::string& exchangeBetId,
                                             std::string& failure);

// The cleared orders of customer reference `ref`, asked status by status in the order of
// kClearedStatuses, each status's orders (whole or not) handed with the answer they came in to `visit`
// until it returns true. `reuse` and `scope` as AskCleared. Returns the failure text of an ask that
// failed ("" otherwise).
using ClearedVisit =
    std::function<bool(const char* status, std::vector<ClearedOrder>& orders, const std::string& response)>;
std::string AskClearedOfReference(JobContext& job, const std::string& ref, bool reuse,
                                  const std::string& scope, const ClearedVisit& visit);

}  // namespace tarvolen::core::processor::orders
