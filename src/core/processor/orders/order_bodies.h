#pragma once
// The request bodies of the order calls, each built by the JSON writer: bet ids,
// market ids, selection ids and references from the database or the exchange are
// escaped values, never pieces of the body's text. Members keep the order the
// calls have always been sent in; sizes and prices carry two decimals with a
// decimal point whatever the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::processor::orders {

struct PlaceOrder {
    std::string_view marketId;
    std::string_view selectionId;
    std::string_view side;         // "BACK" or "LAY"
    std::string_view orderType;    // "LIMIT", "LIMIT_ON_CLOSE" or "MARKET_ON_CLOSE"
    std::string_view persistence;  // LIMIT only: the persistence sent
    double stake = 0;              // size, or liability of the on-close orders
    double price = 0;
    std::string_view customerRef;  // the request's and the order's reference
};
std::string PlaceOrdersBody(const PlaceOrder& order);
// The money the order of PlaceOrdersBody(order) takes from the account's funds to bet, as the body
// sends its amounts (two decimals): a back its size, a lay its liability, size x (price - 1); an
// on-close order the liability it sends.
double FundsAskedBy(const PlaceOrder& order);

// `sizeReduction`: cancel only that much of the bet (a bet raised to the minimum).
std::string CancelOrdersBody(std::string_view marketId, int64_t betId, std::optional<double> sizeReduction);
std::string ReplaceOrdersBody(std::string_view marketId, int64_t betId, double newPrice);
std::string UpdateOrdersBody(std::string_view marketId, int64_t betId, std::string_view newPersistence);

// listCurrentOrders of the bet ids of a job (a comma-separated list, quoted or bare).
std::string CurrentOrdersOfBetsBody(std::string_view storedBetIds);
// One page of all current orders.
std::string CurrentOrdersPageBody(int64_t fromRecord, int64_t recordCount);
// The orders of one customer reference, on one market when `marketId` is not empty.
std::string CurrentOrdersOfReferenceBody(std::string_view marketId, std::string_view customerOrderRef);

// listClearedOrders of one bet in one status ("SETTLED", "VOIDED", "LAPSED", "CANCELLED").
std::string ClearedOrdersBody(std::string_view betStatus, std::string_view betId);
// listClearedOrders of several bets in one status.
std::string ClearedOrdersBody(std::string_view betStatus, const std::vector<std::string>& betIds);
// listClearedOrders of one customer reference in one status.
std::string ClearedOrdersOfReferenceBody(std::string_view betStatus, std::string_view customerOrderRef);
// One page of the orders of one market in one status.
std::string ClearedOrdersOfMarketBody(std::string_view betStatus, std::string_view marketId,
                                      int64_t fromRecord, int64_t recordCount);

}  // namespace tarvolen::core::processor::orders
