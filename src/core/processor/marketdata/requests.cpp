// The request bodies of the market-data jobs and the getMeetings fan-out.
//
// Bodies are composed as text, exactly in the member order the exchange calls
// have always been sent in. Job parameters go inside the JSON arrays as the
// queuer stored them (quoted lists, or bare numbers for sport codes).

#include <charconv>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/db/sql_function_library.h"
#include "core/processor/marketdata/market_data.h"

namespace tarvolen::core::processor {

namespace {

constexpr std::string_view kSportsApi = R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/)";

std::string body(std::string_view method, std::string_view params) {
    std::string b;
    b.reserve(kSportsApi.size() + method.size() + params.size() + 16);
    b.append(kSportsApi).append(method).append(R"(","params":)").append(params).append("}");
    return b;
}

// Six decimals with a decimal point whatever the locale (half away from zero).
std::string sixDecimals(double v) {
    const double r = std::round(v * 1e6) / 1e6;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, r == 0 ? 0.0 : r, std::chars_format::fixed, 6);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string QuotedList(std::string_view commaSeparated) {
    std::string out;
    for (const auto& [id, item] : db::splitText(commaSeparated, ",")) {
        const std::string_view t = trim(item, kSpaceTab);
        if (t.empty()) continue;
        if (!out.empty()) out += ',';
        out.append("\"").append(t).append("\"");
    }
    return out;
}

std::string RequestListEventTypes() {
    return R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{"maxResults":"150"}},"id":7})";
}

std::string RequestListMarketTypes(const MarketDataJob& job) {
    return body("listMarketTypes",
                R"({"filter":{"eventTypeIds":[)" + job.parameters + R"(]},"maxResults":"100"})");
}

std::string RequestListCompetitions(const MarketDataJob& job) {
    return body("listCompetitions",
                R"({"filter":{"eventTypeIds":[)" + job.parameters + R"(]},"maxResults":"2000"})");
}

std::string RequestListEvents(const MarketDataJob& job, bool hasCompetitions) {
    std::string params = R"({"filter":{"eventTypeIds":[)" + job.parameters + R"(],"maxResults":"200",)";
    if (hasCompetitions) {
        params += R"("competitionIds":[)" + job.parameters2 + "],";
    } else {
        bool worldwide = false;
        for (const auto& [id, item] : db::splitText(job.parameters2, ",")) {
            if (trim(item, kSpaceTab) == "\"WW\"") worldwide = true;
        }
        params += R"("marketCountries":[)" + (worldwide ? std::string() : job.parameters2) + "],";
    }
    params += R"("marketTypeCodes":[)" + job.parameters3 + "]}}";
    return body("listEvents", params);
}

std::string RequestListMarketCatalogue(const MarketDataJob& job) {
    return body(
        "listMarketCatalogue",
        R"({"filter":{"eventIds":[)" + job.parameters + R"(],"marketTypeCodes":[)" + job.parameters3 +
            R"(]},"maxResults":"200","marketProjection":["MARKET_START_TIME","EVENT","MARKET_DESCRIPTION","COMPETITION"]})");
}

std::string RequestListMarketCatalogueRunners(const MarketDataJob& job) {
    return body(
        "listMarketCatalogue",
        R"({"filter":{"marketIds":[")" + job.parameters +
            R"("]},"maxResults":"100","marketProjection":["EVENT","EVENT_TYPE","MARKET_START_TIME","MARKET_DESCRIPTION","RUNNER_METADATA"]})");
}

std::string RequestListMarketBook(const MarketDataJob& job, double availableStakesOffset) {
    return body(
        "listMarketBook",
        R"({"marketIds":[)" + job.parameters +
            R"(],"priceProjection":{"priceData":["EX_BEST_OFFERS"],"exBestOffersOverrides":{"bestPricesDepth":"5","rollupModel":"STAKE","rollupLimit":)" +
            sixDecimals(availableStakesOffset) + "}}}");
}

std::string RequestListMarketBookFull(const MarketDataJob& job) {
    return body("listMarketBook", R"({"marketIds":[)" + job.parameters +
                                      R"(],"priceProjection":{"priceData":["EX_ALL_OFFERS","EX_TRADED"]}})");
}

std::optional<std::string> ExchangeErrorCode(std::string_view response) {
    constexpr std::string_view marker = R"("errorCode":")";
    const auto at = response.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + marker.size();
    const auto end = response.find('"', start);
    return std::string(
        response.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int getMeetings(db::Connection& db, const ParseContext& ctx) {
    const Clock& clock = ctx.clock ? *ctx.clock : Clock::system();
    db::Transaction tx(db);
    struct Sport {
        std::string code, countries, marketTypes;
    };
    std::vector<Sport> sports;
    {
        auto& st = db.cached(
            "SELECT Code, Countries, MarketTypes FROM tbl_EventTypes "
            "WHERE Countries IS NOT NULL AND trim(Countries) <> '' ORDER BY ID");
        while (st.step()) sports.push_back({st.getText(0), st.getText(1), st.getText(2)});
        st.reset();
    }
    const std::string now = db::nowLocalText(clock);
    for (const auto& s : sports) {
        db::QueueJob(db, {.process = "listEvents",
                          .parameters = s.code,
                          .parameters2 = QuotedList(s.countries),
                          .parameters3 = QuotedList(s.marketTypes),
                          .datestamp = now});
    }
    tx.commit();
    return static_cast<int>(sports.size());
}

}  // namespace tarvolen::core::processor
