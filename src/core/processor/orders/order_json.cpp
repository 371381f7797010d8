/*
 * Reads the exchange's JSON answers through the simdjson DOM. ReadOrderList turns a result's named
 * list into OrderObjects, each with a digit-only betId. ReadOrderReport sorts one answer into an
 * RPC error or a report, keeping the first instruction report. ReadCancelAnswer builds on
 * ReadOrderReport to decide whether a cancel of one bet took effect. Field readers return a
 * default or nullopt on a missing or mistyped field rather than throw; elements kept in a report
 * belong to the parser and last only until its next parse.
 */
#include "core/processor/orders/order_json.h"

#include <stdexcept>

namespace tarvolen::core::processor::orders {

// A missing or non-string field gives an empty string, so a caller cannot tell it from an empty
// value.
std::string OrderObject::text(const char* key) const {
    std::string_view v;
    if (o[key].get_string().get(v) == simdjson::SUCCESS) return std::string(v);
    return {};
}

// A double is tried first, then an integer: 2.5 gives 2.5, 7 gives 7.0, and a missing field or any
// other type gives 0.
double OrderObject::number(const char* key) const {
    simdjson::dom::element e;
    if (o[key].get(e) != simdjson::SUCCESS) return 0;
    double d = 0;
    if (e.get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i = 0;
    if (e.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    return 0;
}

// Throws runtime_error when the text does not parse, has no "result", or the list under listKey is
// no array. When `result` is given, it receives the "result" element.
std::vector<OrderObject> ReadOrderList(simdjson::dom::parser& parser, const std::string& response,
                                       const char* listKey, const char* what,
                                       simdjson::dom::element* result) {
    simdjson::dom::element doc, res;
    simdjson::dom::array list;
    if (parser.parse(response).get(doc) != simdjson::SUCCESS || doc["result"].get(res) != simdjson::SUCCESS ||
        res[listKey].get_array().get(list) != simdjson::SUCCESS)
        throw std::runtime_error(std::string("the exchange's answer holds no list of ") + what);
    if (result) *result = res;
    std::vector<OrderObject> out;
    for (simdjson::dom::element e : list) {
        OrderObject x;
        if (e.get_object().get(x.o) != simdjson::SUCCESS)
            throw std::runtime_error(std::string("one of the ") + what + " is no object");
        x.betId = x.text("betId");
        // The id must be all decimal digits: "123" passes, while "12a" or an empty or missing id
        // throws and drops the whole list.
        if (x.betId.empty() || x.betId.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error(std::string("one of the ") + what + " has no bet id");
        out.push_back(std::move(x));
    }
    return out;
}

std::optional<double> JsonNumber(simdjson::dom::element e) {
    double d = 0;
    if (e.get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i = 0;
    if (e.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    // Tried last, for whole numbers above the int64 range.
    uint64_t u = 0;
    if (e.get_uint64().get(u) == simdjson::SUCCESS) return static_cast<double>(u);
    return std::nullopt;
}

std::optional<std::string> JsonText(simdjson::dom::object o, const char* key) {
    std::string_view v;
    if (o[key].get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
    return std::string(v);
}

// The first non-empty errorCode in any object-valued field of error.data wins, then a non-empty
// message, else "ERROR".
std::string RpcErrorOf(simdjson::dom::element error) {
    simdjson::dom::object e, data;
    if (error.get_object().get(e) != simdjson::SUCCESS) return "ERROR";
    if (e["data"].get_object().get(data) == simdjson::SUCCESS) {
        for (auto field : data) {
            simdjson::dom::object exception;
            if (field.value.get_object().get(exception) != simdjson::SUCCESS) continue;
            if (auto code = JsonText(exception, "errorCode"); code && !code->empty()) return *code;
        }
    }
    if (auto message = JsonText(e, "message"); message && !message->empty()) return *message;
    return "ERROR";
}

// The first instruction report's errorCode comes before the answer's top-level one.
std::string OrderReport::firstErrorCode() const {
    if (instruction) {
        if (auto code = JsonText(*instruction, "errorCode"); code && !code->empty()) return *code;
    }
    return errorCode;
}

OrderReport ReadOrderReport(simdjson::dom::parser& parser, const std::string& response) {
    OrderReport r;
    simdjson::dom::object doc;
    // Text that does not parse to an object returns the report as constructed.
    if (parser.parse(response).get_object().get(doc) != simdjson::SUCCESS) return r;
    simdjson::dom::element result;
    // With no "result", only an object-valued "error" makes an RPC error; anything else returns
    // the report as constructed.
    if (doc["result"].get(result) != simdjson::SUCCESS) {
        simdjson::dom::element error;
        if (doc["error"].get(error) != simdjson::SUCCESS || !error.is_object()) return r;
        r.kind = OrderReport::Kind::RpcError;
        r.errorCode = RpcErrorOf(error);
        return r;
    }
    if (result.get_object().get(r.result) != simdjson::SUCCESS) return r;
    auto status = JsonText(r.result, "status");
    if (!status || status->empty()) return r;
    r.status = *status;
    r.errorCode = JsonText(r.result, "errorCode").value_or("");
    simdjson::dom::array reports;
    simdjson::dom::object first;
    // Only the first instruction report is kept; an empty or absent array leaves `instruction`
    // unset.
    if (r.result["instructionReports"].get_array().get(reports) == simdjson::SUCCESS &&
        reports.at(0).get_object().get(first) == simdjson::SUCCESS)
        r.instruction = first;
    r.kind = OrderReport::Kind::Report;
    return r;
}

CancelAnswer ReadCancelAnswer(const std::string& response, std::string_view betId) {
    CancelAnswer a;
    simdjson::dom::parser parser;
    const OrderReport report = ReadOrderReport(parser, response);
    if (report.kind == OrderReport::Kind::Unreadable) return a;
    if (report.kind == OrderReport::Kind::RpcError) {
        a.kind = CancelAnswer::Kind::RpcError;
        a.code = report.errorCode;
        return a;
    }
    a.status = report.status;
    if (report.status != "SUCCESS") {
        a.kind = CancelAnswer::Kind::Refused;
        a.code = report.firstErrorCode();
        return a;
    }
    // The answer counts as Cancelled only if both statuses are SUCCESS and sizeCancelled is a
    // number of 0 or more; otherwise `a` keeps the status with its default kind.
    if (!report.instruction || JsonText(*report.instruction, "status").value_or("") != "SUCCESS") return a;
    simdjson::dom::element size;
    if ((*report.instruction)["sizeCancelled"].get(size) != simdjson::SUCCESS) return a;
    const auto cancelled = JsonNumber(size);
    if (!cancelled || *cancelled < 0) return a;
    simdjson::dom::object echo;
    // An echoed betId naming another bet rejects the answer; an absent echo is accepted.
    if ((*report.instruction)["instruction"].get_object().get(echo) == simdjson::SUCCESS) {
        std::string_view named;
        if (echo["betId"].get_string().get(named) == simdjson::SUCCESS && named != betId) return a;
    }
    a.kind = CancelAnswer::Kind::Cancelled;
    a.sizeCancelled = *cancelled;
    return a;
}

}  // namespace tarvolen::core::processor::orders
