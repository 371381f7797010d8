// Reading the exchange's answers to the order calls: the order lists (current and
// cleared orders) and the reports of placing, cancelling, moving and updating.
// Only the order jobs include this: it brings in the JSON parser's header.

#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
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

// ---- The answers of the order calls (placeOrders, cancelOrders, replaceOrders, updateOrders) ----
//
// An answer is read whole, as JSON, before anything is decided on it. One that is cut, is
// not JSON (a garbage body, an HTML page) or lacks what the decision needs decides nothing:
// the bet keeps its state and the exchange's own orders are asked for it.

// A number that may come as a JSON integer or double.
std::optional<double> JsonNumber(simdjson::dom::element e);
// The text of `key` in `o`; nullopt when absent or not a text.
std::optional<std::string> JsonText(simdjson::dom::object o, const char* key);

// The code of a JSON-RPC error object: the errorCode of the exception under "data"
// (APINGException and its kin), else its message, else "ERROR".
std::string RpcErrorOf(simdjson::dom::element error);

// An order call's answer with its report: the result's status, its own error code and its
// first instruction report (the order jobs send one instruction).
struct OrderReport {
    enum class Kind {
        Report,      // a result object with a status text
        RpcError,    // the request was refused as a whole: no result, an error object
        Unreadable,  // anything else
    };
    Kind kind = Kind::Unreadable;
    std::string status;     // Report: the result's status
    std::string errorCode;  // Report: the result's errorCode ("" when absent); RpcError: the code
    simdjson::dom::object result;
    std::optional<simdjson::dom::object> instruction;  // the first instruction report, when there is one
    // The first instruction report's errorCode, else the result's own ("" when neither).
    std::string firstErrorCode() const;
};
// Parses `response` into `parser` (the objects live as long as it).
OrderReport ReadOrderReport(simdjson::dom::parser& parser, const std::string& response);

// What a cancelOrders answer says of the one bet it was asked to cancel.
struct CancelAnswer {
    enum class Kind {
        Cancelled,   // SUCCESS: `sizeCancelled` of it was cancelled
        Refused,     // a readable report other than SUCCESS: `code` says why
        RpcError,    // the request was refused as a whole: `code`
        Unreadable,  // decides nothing
    };
    Kind kind = Kind::Unreadable;
    std::string status, code;
    double sizeCancelled = 0;
};
// A SUCCESS decides only with an instruction report of SUCCESS that gives the size
// cancelled and, when it echoes the instruction, names bet `betId`.
CancelAnswer ReadCancelAnswer(const std::string& response, std::string_view betId);

}  // namespace tarvolen::core::processor::orders
