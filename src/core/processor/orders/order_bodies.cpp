/*
 * Builds the JSON-RPC bodies of the betting calls. Each one starts with bettingCall, which opens
 * the call and its params object, then adds its members in a fixed order. It ends with done, which
 * closes both and hands back the text. Amounts pass through money() as two-decimal texts, and
 * FundsAskedBy counts the funds a placement takes from those same texts, so the count and the body
 * agree to the cent.
 */
#include "core/processor/orders/order_bodies.h"

#include <charconv>
#include <string>

#include "core/base/decimal.h"
#include "core/base/json.h"

namespace tarvolen::core::processor::orders {

namespace {

// A betting call up to the opening of its "params" object.
JsonWriter bettingCall(std::string_view method) {
    // The writer comes back open inside params; every builder must finish it with done(), or the
    // body is left unclosed.
    JsonWriter w;
    w.beginObject().key("jsonrpc").string("2.0").key("method").string("SportsAPING/v1.0/" +
                                                                      std::string(method));
    w.key("params").beginObject();
    return w;
}

// Closes "params" and the call.
std::string done(JsonWriter& w) {
    w.endObject().endObject();
    return w.take();
}

// Sizes and prices go out as texts of two decimals ("2.50").
JsonWriter& money(JsonWriter& w, std::string_view key, double value) {
    // A separate writer formats the number, so that its text can be sent as a JSON string rather
    // than a bare number.
    JsonWriter amount;
    amount.fixed(value, 2);
    return w.key(key).string(amount.text());
}

// An amount as money() sends it: its two-decimal text read back.
Decimal sentAmount(double value) {
    // Formatting and reading back the same two-decimal text makes the amounts counted equal the
    // ones sent; a text that does not parse leaves 0.
    JsonWriter amount;
    amount.fixed(value, 2);
    const std::string& text = amount.text();
    double sent = 0;
    std::from_chars(text.data(), text.data() + text.size(), sent);
    return Decimal::fromDouble(sent);
}

}  // namespace

std::string PlaceOrdersBody(const PlaceOrder& o) {
    JsonWriter w = bettingCall("placeOrders");
    w.key("marketId").string(o.marketId).key("instructions").beginArray().beginObject();
    w.key("selectionId").string(o.selectionId).key("side").string(o.side);
    // Any orderType but the two on-close kinds, an unknown one included, is sent as a LIMIT order,
    // the only kind that carries a persistence.
    if (o.orderType == "LIMIT_ON_CLOSE") {
        w.key("orderType").string("LIMIT_ON_CLOSE").key("limitOnCloseOrder").beginObject();
        money(w, "liability", o.stake);
        money(w, "price", o.price).endObject();
    } else if (o.orderType == "MARKET_ON_CLOSE") {
        w.key("orderType").string("MARKET_ON_CLOSE").key("marketOnCloseOrder").beginObject();
        money(w, "liability", o.stake).endObject();
    } else {
        w.key("orderType").string("LIMIT").key("limitOrder").beginObject();
        money(w, "size", o.stake);
        money(w, "price", o.price).key("persistenceType").string(o.persistence).endObject();
    }
    // The same reference goes out twice: on the instruction as customerOrderRef and on the request
    // as customerRef.
    w.key("customerOrderRef").string(o.customerRef).endObject().endArray();
    w.key("customerRef").string(o.customerRef);
    return done(w);
}

double FundsAskedBy(const PlaceOrder& o) {
    const Decimal stake = sentAmount(o.stake);
    // Example: a LAY of 10.00 at 3.50 asks 10 × (3.50 − 1) = 25.00, while a BACK of 10.00, or any
    // on-close order, asks its sent stake, 10.00.
    if (o.orderType == "LIMIT_ON_CLOSE" || o.orderType == "MARKET_ON_CLOSE" || o.side != "LAY")
        return stake.toDouble();
    return (stake * (sentAmount(o.price) - Decimal::fromInt(1))).round(2).toDouble();
}

std::string CancelOrdersBody(std::string_view marketId, int64_t betId, std::optional<double> sizeReduction) {
    JsonWriter w = bettingCall("cancelOrders");
    w.key("marketId").string(marketId).key("instructions").beginArray().beginObject();
    w.key("betId").string(std::to_string(betId));
    // sizeReduction is written through the writer's fixed() directly, not as a quoted text as
    // money() sends; when absent, the instruction carries only the bet id.
    if (sizeReduction) w.key("sizeReduction").fixed(*sizeReduction, 2);
    w.endObject().endArray();
    return done(w);
}

std::string ReplaceOrdersBody(std::string_view marketId, int64_t betId, double newPrice) {
    JsonWriter w = bettingCall("replaceOrders");
    w.key("marketId").string(marketId).key("instructions").beginArray().beginObject();
    w.key("betId").string(std::to_string(betId)).key("newPrice").fixed(newPrice, 2).endObject().endArray();
    return done(w);
}

std::string UpdateOrdersBody(std::string_view marketId, int64_t betId, std::string_view newPersistence) {
    JsonWriter w = bettingCall("updateOrders");
    w.key("marketId").string(marketId).key("instructions").beginArray().beginObject();
    w.key("betId").string(std::to_string(betId)).key("newPersistenceType").string(newPersistence);
    w.endObject().endArray();
    return done(w);
}

std::string CurrentOrdersOfBetsBody(std::string_view storedBetIds) {
    JsonWriter w = bettingCall("listCurrentOrders");
    w.key("betIds").beginArray().listItems(storedBetIds).endArray();
    return done(w);
}

std::string CurrentOrdersPageBody(int64_t fromRecord, int64_t recordCount) {
    JsonWriter w = bettingCall("listCurrentOrders");
    w.key("fromRecord").integer(fromRecord).key("recordCount").integer(recordCount);
    return done(w);
}

std::string CurrentOrdersOfReferenceBody(std::string_view marketId, std::string_view customerOrderRef) {
    JsonWriter w = bettingCall("listCurrentOrders");
    // An empty marketId leaves the marketIds member out, so the ask is bounded by the reference
    // alone.
    if (!marketId.empty()) w.key("marketIds").beginArray().string(marketId).endArray();
    w.key("customerOrderRefs").beginArray().string(customerOrderRef).endArray();
    return done(w);
}

std::string ClearedOrdersBody(std::string_view betStatus, std::string_view betId) {
    // The single-bet form is the list form with one id, so both build the same body for one bet.
    return ClearedOrdersBody(betStatus, std::vector<std::string>{std::string(betId)});
}

std::string ClearedOrdersBody(std::string_view betStatus, const std::vector<std::string>& betIds) {
    JsonWriter w = bettingCall("listClearedOrders");
    w.key("betStatus").string(betStatus).key("betIds").beginArray();
    // An empty list still writes an empty betIds array.
    for (const std::string& id : betIds) w.string(id);
    w.endArray();
    return done(w);
}

std::string ClearedOrdersOfReferenceBody(std::string_view betStatus, std::string_view customerOrderRef) {
    JsonWriter w = bettingCall("listClearedOrders");
    w.key("betStatus").string(betStatus);
    w.key("customerOrderRefs").beginArray().string(customerOrderRef).endArray();
    return done(w);
}

std::string ClearedOrdersOfMarketBody(std::string_view betStatus, std::string_view marketId,
                                      int64_t fromRecord, int64_t recordCount) {
    JsonWriter w = bettingCall("listClearedOrders");
    w.key("betStatus").string(betStatus);
    w.key("marketIds").beginArray().string(marketId).endArray();
    w.key("fromRecord").integer(fromRecord).key("recordCount").integer(recordCount);
    return done(w);
}

}  // namespace tarvolen::core::processor::orders
