#include "core/processor/orders/order_json.h"

#include <stdexcept>

namespace tarvolen::core::processor::orders {

std::string OrderObject::text(const char* key) const {
    std::string_view v;
    if (o[key].get_string().get(v) == simdjson::SUCCESS) return std::string(v);
    return {};
}

double OrderObject::number(const char* key) const {
    simdjson::dom::element e;
    if (o[key].get(e) != simdjson::SUCCESS) return 0;
    double d = 0;
    if (e.get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i = 0;
    if (e.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    return 0;
}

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
        if (x.betId.empty() || x.betId.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error(std::string("one of the ") + what + " has no bet id");
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace tarvolen::core::processor::orders
