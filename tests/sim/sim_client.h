// Plain HTTP access to the local exchange for its tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/ladder.h"
#include "support/sim_fixture.h"
#include "support/wait_until.h"

using Json = nlohmann::ordered_json;

// Each test gets its own SimExchange built from the constructor's config. SetUp then opens an HTTP
// client on its port and logs in, so every helper below needs SetUp to have run. The helpers build
// on each other: raw posts text, call wraps it as JSON-RPC, and result takes out the result
// member.
class SimTest : public ::testing::Test {
  protected:
    explicit SimTest(tarvolen::sim::Config config = tarvolen::test::SimExchange::manualClockConfig())
        : sim(std::move(config)) {}

    void SetUp() override {
        cli = std::make_unique<httplib::Client>("127.0.0.1", sim.port());
        // kHangGuard caps each read, so a stalled exchange fails the test instead of hanging it.
        cli->set_read_timeout(tarvolen::test::kHangGuard);
        token = sim.login();
        // A login that does not give a 44-character token is a fatal failure in SetUp, so gtest
        // does not run the test body.
        ASSERT_EQ(token.size(), 44u);
    }

    // Posts a JSON-RPC body and returns the raw answer text.
    std::string raw(const std::string& body, bool account = false,
                    const httplib::Headers* headers = nullptr) {
        // Headers passed in replace the defaults wholesale, so a test can send no key, a wrong
        // token or other Accept values.
        httplib::Headers h = headers ? *headers
                                     : httplib::Headers{{"X-Application", sim.appKey()},
                                                        {"X-Authentication", token},
                                                        {"Accept", "application/json"}};
        auto res = cli->Post(account ? "/exchange/account/json-rpc/v1" : "/exchange/betting/json-rpc/v1", h,
                             body, "application/json");
        // With no response at all the marker text is returned, and call() then throws while
        // parsing it because it is not JSON.
        if (!res) return "<no answer>";
        // A non-200 status is recorded as a failure, but the body is still returned for the caller
        // to inspect.
        EXPECT_EQ(res->status, 200);
        return res->body;
    }

    Json call(const std::string& method, const Json& params, bool account = false) {
        Json body;
        body["jsonrpc"] = "2.0";
        // The account flag picks both the method prefix here and the endpoint in raw. For example,
        // call("getAccountFunds", {}, true) goes to the account path with the AccountAPING prefix.
        body["method"] = std::string(account ? "AccountAPING/v1.0/" : "SportsAPING/v1.0/") + method;
        body["params"] = params;
        body["id"] = 1;
        return Json::parse(raw(body.dump(), account));
    }

    Json result(const std::string& method, const Json& params, bool account = false) {
        Json j = call(method, params, account);
        EXPECT_TRUE(j.contains("result")) << j.dump();
        // A missing result gives a null Json, so callers get an empty value after the recorded
        // failure.
        return j.contains("result") ? j["result"] : Json();
    }

    // Returns empty text when there is no error.data. Otherwise data names its exception in
    // exceptionname and holds it under that key: {"exceptionname":"X","X":{"errorCode":"E"}} gives
    // "E".
    std::string errorCode(const Json& answer) {
        if (!answer.contains("error") || !answer["error"].contains("data")) return {};
        const Json& d = answer["error"]["data"];
        return d[d["exceptionname"].get<std::string>()]["errorCode"];
    }

    Json control(const std::string& action, const Json& body = Json::object()) {
        return Json::parse(sim->control(action, body.dump()));
    }

    // An open horse-racing WIN market, not in play, starting at least `minutesAhead` from now.
    Json openWinMarket(int minutesAhead = 60, bool needBsp = true) {
        // The filter keeps open, not-in-play WIN markets of event type 7. The loop below adds the
        // start-time, BSP, turn-in-play and runner checks.
        Json list = control("markets", {{"eventTypeIds", {"7"}},
                                        {"marketTypeCodes", {"WIN"}},
                                        {"status", "OPEN"},
                                        {"inplay", false}})["markets"];
        const std::int64_t now = sim->nowMs();
        for (const Json& m : list) {
            const std::string start = m["marketStartTime"];
            // The comparison uses the exchange's own clock: with minutesAhead 60, a market must
            // start at least 3,600,000 ms after nowMs().
            if (parseTime(start) < now + minutesAhead * 60000LL) continue;
            if (needBsp && !m["bspMarket"].get<bool>()) continue;
            if (!m["turnInPlayEnabled"].get<bool>()) continue;
            bool allActive = true;
            // Every runner must be ACTIVE, and the first market that passes all checks is
            // returned.
            for (const Json& r : m["runners"]) allActive = allActive && r["status"] == "ACTIVE";
            if (allActive) return m;
        }
        ADD_FAILURE() << "no open WIN market";
        return Json();
    }

    static std::int64_t parseTime(const std::string& iso) {
        std::tm tm{};
        int ms = 0;
        std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        // timegm reads the fields as UTC. The fraction is read as a plain integer, so ".250Z" adds
        // 250 ms while ".5Z" adds only 5.
        return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
    }

    Json book(const std::string& marketId, const Json& priceData = {"EX_ALL_OFFERS", "EX_TRADED"}) {
        Json r = result("listMarketBook",
                        {{"marketIds", {marketId}}, {"priceProjection", {{"priceData", priceData}}}});
        // listMarketBook answers with a list; the first entry is this market's book, or null when
        // nothing came back.
        return r.empty() ? Json() : r[0];
    }

    Json placeLimit(const std::string& marketId, std::int64_t selectionId, const std::string& side,
                    double price, double size, const std::string& persistence = "LAPSE",
                    const std::string& customerRef = "") {
        Json p;
        p["marketId"] = marketId;
        p["instructions"] = Json::array(
            {{{"selectionId", selectionId},
              {"side", side},
              {"orderType", "LIMIT"},
              {"limitOrder", {{"size", size}, {"price", price}, {"persistenceType", persistence}}}}});
        // customerRef is left out of the request when it is empty.
        if (!customerRef.empty()) p["customerRef"] = customerRef;
        return result("placeOrders", p);
    }

    static double nextPrice(double price, int ticks = 1) {
        // Steps along the price ladder by index rather than by amount: priceTick gives the price's
        // index, ticks is added, and tickPrice maps the result back to a price. Negative ticks
        // move down.
        return tarvolen::sim::tickPrice(tarvolen::sim::priceTick(price) + ticks);
    }

    // sim is declared before cli and token, so it is built before them and destroyed after them.
    tarvolen::test::SimExchange sim;
    std::unique_ptr<httplib::Client> cli;
    std::string token;
};
