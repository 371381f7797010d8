// Reading the order lists of the exchange's answers (current and cleared orders).
// Only the order jobs include this: it brings in the JSON parser's header.

#pragma once

#include <simdjson.h>

#include <string>
#include <vector>

namespace tarvolen::core::processor::orders {

// One order object of a list, with its bet id checked to be digits.
struct OrderObject {
    simdjson::dom::object o;
    std::string betId;
    std::string text(const char* key) const;  // "" when absent or not a string
    double number(const char* key) const;     // 0 when absent or not a number
};

// Parses `response` into `parser` and reads every object of result.<listKey>; the
// objects live as long as the parser. An answer without the list, an item that is no
// object or has no numeric bet id throws, naming `what` ("current orders"): nothing is
// decided on half a list. `result`, when given, receives the answer's result object.
std::vector<OrderObject> ReadOrderList(simdjson::dom::parser& parser, const std::string& response,
                                       const char* listKey, const char* what,
                                       simdjson::dom::element* result = nullptr);

}  // namespace tarvolen::core::processor::orders
