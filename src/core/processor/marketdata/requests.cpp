// The request bodies of the market-data jobs and the getMeetings fan-out.
//
// Bodies keep the member order the exchange calls have always been sent in. Job
// parameters are lists as the queuer stored them (quoted items, or bare numbers for
// sport codes); each item is written as a JSON value of its own, so no stored text
// can change the shape of a request.

#include <cmath>
#include <initializer_list>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/db/sql_function_library.h"
#include "core/processor/marketdata/market_data.h"

namespace tarvolen::core::processor {

namespace {

// A betting call up to its "params" member; the caller writes the parameters and
// closes the call with done().
JsonWriter sportsCall(std::string_view method) {
    // Opens the call object with "jsonrpc" and "method", then writes the "params" key and hands
    // the writer back positioned there, so the caller's next value becomes the parameters. Members
    // the caller adds after that value (the "id" of listEventTypes) stay inside the same call
    // object, which done() closes.
    JsonWriter w;
    w.beginObject().key("jsonrpc").string("2.0").key("method").string("SportsAPING/v1.0/" +
                                                                      std::string(method));
    w.key("params");
    return w;
}

// Closes the call object opened by sportsCall and returns the finished text. The caller must
// already have closed every object it opened inside "params".
std::string done(JsonWriter& w) {
    w.endObject();
    return w.take();
}

// Writes `key` with an array built from the stored list text by listItems. The writer is returned
// so callers can chain the closing of their own objects after it.
JsonWriter& list(JsonWriter& w, std::string_view key, std::string_view stored) {
    return w.key(key).beginArray().listItems(stored).endArray();
}

// Writes fixed projection names, each as a JSON string.
JsonWriter& names(JsonWriter& w, std::string_view key, std::initializer_list<std::string_view> items) {
    w.key(key).beginArray();
    for (std::string_view item : items) w.string(item);
    return w.endArray();
}

}  // namespace

// Turns "a, b" text into the quoted list form the job parameters use. It splits on commas, trims
// spaces and tabs, and drops empty items. For example, " GB, IE ,," gives "GB","IE" with no spaces
// between items. Empty or blank input gives an empty string.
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
    JsonWriter w = sportsCall("listEventTypes");
    // The parameters are {"filter":{"maxResults":"150"}}. The "id" member follows at call level.
    w.beginObject().key("filter").beginObject().key("maxResults").string("150").endObject().endObject();
    w.key("id").integer(7);
    return done(w);
}

std::string RequestListMarketTypes(const MarketDataJob& job) {
    JsonWriter w = sportsCall("listMarketTypes");
    w.beginObject().key("filter").beginObject();
    // Closes the filter, so maxResults sits beside the filter rather than inside it.
    list(w, "eventTypeIds", job.parameters).endObject();
    w.key("maxResults").string("100").endObject();
    return done(w);
}

std::string RequestListCompetitions(const MarketDataJob& job) {
    JsonWriter w = sportsCall("listCompetitions");
    w.beginObject().key("filter").beginObject();
    list(w, "eventTypeIds", job.parameters).endObject();
    w.key("maxResults").string("2000").endObject();
    return done(w);
}

// parameters holds the event type ids and parameters3 holds the market type codes. parameters2
// holds competition ids when `hasCompetitions` is set, and quoted country codes otherwise. Unlike
// the other calls, maxResults is written inside the filter here.
std::string RequestListEvents(const MarketDataJob& job, bool hasCompetitions) {
    JsonWriter w = sportsCall("listEvents");
    w.beginObject().key("filter").beginObject();
    list(w, "eventTypeIds", job.parameters).key("maxResults").string("200");
    if (hasCompetitions) {
        list(w, "competitionIds", job.parameters2);
    } else {
        bool worldwide = false;
        // The comparison is against the quoted form "WW", as QuotedList stores it, so a bare WW
        // item does not count. For example, "GB","WW" sets worldwide.
        for (const auto& [id, item] : db::splitText(job.parameters2, ",")) {
            if (trim(item, kSpaceTab) == "\"WW\"") worldwide = true;
        }
        // Worldwide sends marketCountries built from empty text instead of the stored countries.
        list(w, "marketCountries", worldwide ? std::string_view() : std::string_view(job.parameters2));
    }
    // Closes the filter first, then the params object.
    list(w, "marketTypeCodes", job.parameters3).endObject().endObject();
    return done(w);
}

std::string RequestListMarketCatalogue(const MarketDataJob& job) {
    JsonWriter w = sportsCall("listMarketCatalogue");
    w.beginObject().key("filter").beginObject();
    // Event ids come from parameters and market types from parameters3. maxResults and the
    // projection sit outside the filter.
    list(w, "eventIds", job.parameters);
    list(w, "marketTypeCodes", job.parameters3).endObject();
    w.key("maxResults").string("200");
    names(w, "marketProjection", {"MARKET_START_TIME", "EVENT", "MARKET_DESCRIPTION", "COMPETITION"})
        .endObject();
    return done(w);
}

std::string RequestListMarketCatalogueRunners(const MarketDataJob& job) {
    JsonWriter w = sportsCall("listMarketCatalogue");
    // One market id, stored bare (quotes around it are not part of the id).
    std::string_view id = trim(job.parameters, kSpaceTab);
    // Drops one surrounding pair of quotes, so that "1.23" is written as the single JSON string
    // 1.23. The text is not split on commas.
    if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
    w.beginObject().key("filter").beginObject().key("marketIds").beginArray().string(id);
    w.endArray().endObject().key("maxResults").string("100");
    names(w, "marketProjection",
          {"EVENT", "EVENT_TYPE", "MARKET_START_TIME", "MARKET_DESCRIPTION", "RUNNER_METADATA"});
    w.endObject();
    return done(w);
}

std::string RequestListMarketBook(const MarketDataJob& job, double availableStakesOffset) {
    JsonWriter w = sportsCall("listMarketBook");
    w.beginObject();
    // Market ids come from parameters. The best offers are limited to depth 5 and rolled up by
    // stake, with the offset below as the limit.
    list(w, "marketIds", job.parameters).key("priceProjection").beginObject();
    names(w, "priceData", {"EX_BEST_OFFERS"});
    w.key("exBestOffersOverrides").beginObject().key("bestPricesDepth").string("5");
    w.key("rollupModel").string("STAKE");
    // Six decimals, half away from zero.
    w.key("rollupLimit").fixed(std::round(availableStakesOffset * 1e6) / 1e6, 6);
    w.endObject().endObject().endObject();
    return done(w);
}

std::string RequestListMarketBookFull(const MarketDataJob& job) {
    JsonWriter w = sportsCall("listMarketBook");
    w.beginObject();
    list(w, "marketIds", job.parameters).key("priceProjection").beginObject();
    // All offers plus traded volume, with no depth or rollup limit.
    names(w, "priceData", {"EX_ALL_OFFERS", "EX_TRADED"}).endObject().endObject();
    return done(w);
}

// A plain text scan for the first `"errorCode":"`. It returns the text up to the next quote, or
// the rest of the answer when no quote closes it. {"errorCode":"TOO_MUCH_DATA"} gives
// TOO_MUCH_DATA. A space after the colon means no match, so the result is nullopt.
std::optional<std::string> ExchangeErrorCode(std::string_view response) {
    constexpr std::string_view marker = R"("errorCode":")";
    const auto at = response.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + marker.size();
    const auto end = response.find('"', start);
    return std::string(
        response.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// Queues one listEvents job for each tbl_EventTypes row with non-blank Countries, in ID order,
// inside one transaction. It returns how many jobs were queued. The clock in `ctx` is used when
// one is given, else the program clock.
int getMeetings(db::Connection& db, const ParseContext& ctx) {
    const Clock& clock = ctx.clock ? *ctx.clock : Clock::program();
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
        // The rows are copied out first. The cached statement is then reset before any job is
        // queued, so it can be stepped again on the next call.
        st.reset();
    }
    // Every job of this fan-out carries the same datestamp.
    const std::string now = db::nowLocalText(clock);
    for (const auto& s : sports) {
        // The sport code goes in bare. Countries and market types are quoted, so RequestListEvents
        // can spot "WW" among the countries.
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
