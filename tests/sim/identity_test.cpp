// Identity service and the API's key and session checks, through plain HTTP.
#include "sim_client.h"

namespace {

// Empty fixture: each test uses the running exchange, the client, the session token and the
// request helpers it inherits from SimTest.
class IdentityTest : public SimTest {};

// Posts a form-encoded body and parses the answer. A missing response is recorded as a non-fatal
// failure, and a null Json is returned so the caller's checks fail instead of reading a response
// that does not exist.
Json post(httplib::Client& cli, const std::string& path, const httplib::Headers& h,
          const std::string& body = "") {
    auto res = cli.Post(path, h, body, "application/x-www-form-urlencoded");
    EXPECT_TRUE(res);
    if (!res) return Json();
    return Json::parse(res->body);
}

// The body is checked as raw text as well as parsed, because the order of the members is part of
// the answer.
TEST_F(IdentityTest, LoginAnswersTokenProductStatusAndErrorInThatOrder) {
    auto res = cli->Post("/api/login", {{"Accept", "application/json"}, {"X-Application", sim.appKey()}},
                         "username=demo&password=demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string& body = res->body;
    // rfind with position 0 is a starts-with test: the body must open with the token member.
    EXPECT_EQ(body.rfind("{\"token\":\"", 0), 0u) << body;
    const Json j = Json::parse(body);
    const std::string tok = j["token"];
    // The token must be 44 characters long, and the next check allows only the base64 alphabet
    // with its padding sign.
    ASSERT_EQ(tok.size(), 44u);
    EXPECT_EQ(tok.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The tail is searched as exact text. That pins the order product, status, error, the app key
    // echoed as product, and an empty error string on success. A parsed comparison could not check
    // either the order or the empty string.
    EXPECT_NE(body.find("\"product\":\"" + sim.appKey() + "\",\"status\":\"SUCCESS\",\"error\":\"\"}"),
              std::string::npos)
        << body;
}

// A wrong password and an unknown user give the same error. A missing password and a missing app
// key are both input errors, not credential errors.
TEST_F(IdentityTest, LoginFailures) {
    struct Case {
        std::string form;
        httplib::Headers headers;
        std::string error;
    } cases[] = {
        {"username=demo&password=wrong",
         {{"Accept", "application/json"}, {"X-Application", sim.appKey()}},
         "INVALID_USERNAME_OR_PASSWORD"},
        {"username=nobody&password=demo",
         {{"Accept", "application/json"}, {"X-Application", sim.appKey()}},
         "INVALID_USERNAME_OR_PASSWORD"},
        {"username=demo",
         {{"Accept", "application/json"}, {"X-Application", sim.appKey()}},
         "INPUT_VALIDATION_ERROR"},
        {"username=demo&password=demo", {{"Accept", "application/json"}}, "INPUT_VALIDATION_ERROR"},
    };
    for (const Case& c : cases) {
        const Json j = post(*cli, "/api/login", c.headers, c.form);
        EXPECT_EQ(j["status"], "FAIL") << c.form;
        EXPECT_EQ(j["error"], c.error) << c.form;
        // Even on failure the token member is present, with an empty string.
        EXPECT_EQ(j["token"], "") << c.form;
    }
    // Without the JSON accept header the service answers with a web page.
    auto res = cli->Post("/api/login", {{"X-Application", sim.appKey()}}, "username=demo&password=demo",
                         "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    // Starts-with test on the content type, because it may carry a charset after text/html.
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/html", 0), 0u);
}

TEST_F(IdentityTest, KeepAliveAndLogoutWithGoodAndBadTokens) {
    const httplib::Headers good = {{"Accept", "application/json"}, {"X-Authentication", token}};
    // The bad token has the real token's shape (43 letters plus "=", 44 in all), so the exchange
    // refuses it as an unknown session. A request with no token at all is an input error instead.
    const httplib::Headers bad = {{"Accept", "application/json"},
                                  {"X-Authentication", std::string(43, 'A') + "="}};
    const httplib::Headers none = {{"Accept", "application/json"}};

    EXPECT_EQ(post(*cli, "/api/keepAlive", good)["status"], "SUCCESS");
    Json j = post(*cli, "/api/keepAlive", bad);
    EXPECT_EQ(j["status"], "FAIL");
    EXPECT_EQ(j["error"], "NO_SESSION");
    j = post(*cli, "/api/keepAlive", none);
    EXPECT_EQ(j["status"], "FAIL");
    EXPECT_EQ(j["error"], "INPUT_VALIDATION_ERROR");

    j = post(*cli, "/api/logout", bad);
    EXPECT_EQ(j["error"], "NO_SESSION");
    // Posted directly so that the body can be searched as text rather than parsed.
    auto res = cli->Post("/api/logout", good, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("status\":\"SUCCESS"), std::string::npos);
    // The token is gone: keep-alive fails, the API refuses it, a second logout is not confirmed.
    EXPECT_EQ(post(*cli, "/api/keepAlive", good)["error"], "NO_SESSION");
    EXPECT_EQ(errorCode(call("listEventTypes", {{"filter", Json::object()}})), "INVALID_SESSION_INFORMATION");
    // After the logout the token no longer names a session, so a second logout gets FAIL.
    EXPECT_EQ(post(*cli, "/api/logout", good)["status"], "FAIL");
}

TEST_F(IdentityTest, ApiChecksApplicationKeyAndSession) {
    const std::string body =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{}},"id":1})";
    // The cases follow the order of the checks. The app key is checked before the session, so a
    // valid token with no key or a wrong key still gives a key error, and a well-formed but
    // unknown token gives INVALID_SESSION_INFORMATION.
    struct Case {
        httplib::Headers headers;
        std::string code;
        std::string message;
    } cases[] = {
        {{{"X-Authentication", token}}, "NO_APP_KEY", "ANGX-0004"},
        {{{"X-Application", "WrongKey12345678"}, {"X-Authentication", token}},
         "INVALID_APP_KEY",
         "ANGX-0007"},
        {{{"X-Application", sim.appKey()}}, "NO_SESSION", "ANGX-0005"},
        {{{"X-Application", sim.appKey()},
          {"X-Authentication", "Zq7WmC2pXv9LtR4sNb6HjK8dYf3GuE1oAc5VwQ0iTxM="}},
         "INVALID_SESSION_INFORMATION",
         "ANGX-0003"},
    };
    for (const Case& c : cases) {
        // raw returns the answer text unparsed, so it can be both parsed and searched below.
        const std::string text = raw(body, false, &c.headers);
        const Json j = Json::parse(text);
        // Every one of these refusals uses the same JSON-RPC error code, -32099. The message
        // (ANGX-000n) and errorCode together tell the cases apart.
        EXPECT_EQ(j["error"]["code"], -32099) << text;
        EXPECT_EQ(j["error"]["message"], c.message) << text;
        EXPECT_EQ(errorCode(j), c.code) << text;
        // The job processor finds the code by searching for "errorCode":" in the text.
        EXPECT_NE(text.find("\"errorCode\":\"" + c.code + "\""), std::string::npos) << text;
    }
    // The account service names its own exception.
    const httplib::Headers noKey = {{"X-Authentication", token}};
    // Sent without an app key to the account service, which uses the account exception name and
    // the AANGX message prefix. The errorCode is still NO_APP_KEY.
    const Json a =
        Json::parse(raw(R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountFunds"})", true, &noKey));
    EXPECT_EQ(a["error"]["data"]["exceptionname"], "AccountAPINGException");
    EXPECT_EQ(a["error"]["message"], "AANGX-0011");
    EXPECT_EQ(errorCode(a), "NO_APP_KEY");
}

TEST_F(IdentityTest, RequestsWithoutIdAreAnsweredAndProtocolErrorsHaveNoData) {
    const std::string text = raw(R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountFunds"})", true);
    // The prefix pins the member order (jsonrpc, then result) and shows that the balance is
    // written as 1000.0, not 1000.
    EXPECT_EQ(text.rfind("{\"jsonrpc\":\"2.0\",\"result\":{\"availableToBetBalance\":1000.0,", 0), 0u)
        << text;
    // The request carried no id, so the answer has no id member either.
    EXPECT_EQ(text.find("\"id\""), std::string::npos);

    Json j =
        Json::parse(raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/noSuchMethod","params":{},"id":3})"));
    // -32601 is JSON-RPC's method-not-found code. Such protocol errors carry no data member,
    // unlike the -32099 refusals, yet they still echo the request's id.
    EXPECT_EQ(j["error"]["code"], -32601);
    EXPECT_FALSE(j["error"].contains("data"));
    EXPECT_EQ(j["id"], 3);
    j = Json::parse(raw("{not json"));
    // -32700 is JSON-RPC's parse error, given for a body that is not JSON.
    EXPECT_EQ(j["error"]["code"], -32700);
}

TEST_F(IdentityTest, ReceivedRequestsAreListedWithTheirHeaders) {
    // Clearing first ensures that the single raw call below is the only request listed.
    sim->clearRequests();
    raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{"maxResults":"150"}},"id":7})");
    const auto reqs = sim->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/exchange/betting/json-rpc/v1");
    // The header lookup ignores letter case: asking for "x-application" finds the X-Application
    // header.
    EXPECT_EQ(reqs[0].header("x-application"), sim.appKey());
    EXPECT_EQ(reqs[0].header("X-Authentication"), token);
    EXPECT_NE(reqs[0].body.find("listEventTypes"), std::string::npos);
    // The same list over the control interface.
    auto res = cli->Post("/control/requests", "", "application/json");
    ASSERT_TRUE(res);
    const Json list = Json::parse(res->body)["requests"];
    ASSERT_EQ(list.size(), 1u);
    // Over the control interface the headers are keyed with the names as they were sent.
    EXPECT_EQ(list[0]["headers"]["X-Application"], sim.appKey());
}

// An exchange left running all day keeps only the newest requests for the control.
class KeptRequestsTest : public SimTest {
  protected:
    // Passes the custom config to SimTest, so the exchange starts with a limit on the requests it
    // keeps.
    KeptRequestsTest() : SimTest(config()) {}
    // A manual-clock config that keeps only three requests.
    static tarvolen::sim::Config config() {
        tarvolen::sim::Config c = tarvolen::test::SimExchange::manualClockConfig();
        c.keptRequests = 3;
        return c;
    }
};

// Five requests with ids 1 to 5 are sent. Only the newest three (ids 3, 4, 5) are kept, listed
// oldest first.
TEST_F(KeptRequestsTest, OnlyTheNewestRequestsAreKept) {
    sim->clearRequests();
    for (int id = 1; id <= 5; ++id)
        raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{}},"id":)" +
            std::to_string(id) + "}");
    const auto reqs = sim->requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The list is oldest first: entry 0 holds id 3, entry 2 holds id 5.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(reqs[i].body.find("\"id\":" + std::to_string(i + 3)), std::string::npos) << reqs[i].body;
    auto res = cli->Post("/control/requests", "", "application/json");
    ASSERT_TRUE(res);
    const Json list = Json::parse(res->body)["requests"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NE(list[0]["body"].get<std::string>().find("\"id\":3"), std::string::npos);
    // Only those after a given one: a watcher reads each request once.
    res = cli->Post("/control/requests", Json{{"after", list[1]["seq"]}}.dump(), "application/json");
    ASSERT_TRUE(res);
    const Json later = Json::parse(res->body)["requests"];
    ASSERT_EQ(later.size(), 1u) << res->body;
    EXPECT_EQ(later[0]["seq"], list[2]["seq"]);
    EXPECT_NE(later[0]["body"].get<std::string>().find("\"id\":5"), std::string::npos);
}

TEST_F(IdentityTest, InjectedFailuresApplyToTheNextMatchingCall) {
    tarvolen::sim::InjectedFailure f;
    // The method is named without the "SportsAPING/v1.0/" prefix that the request carries.
    f.rpcMethod = "listMarketBook";
    f.errorCode = "TOO_MANY_REQUESTS";
    sim->injectFailure(f);
    // Another method is untouched; the matching one fails once.
    EXPECT_TRUE(call("listEventTypes", {{"filter", Json::object()}}).contains("result"));
    // The injected failure is used up by the first matching call, so the call on the next line
    // succeeds again.
    EXPECT_EQ(errorCode(call("listMarketBook", {{"marketIds", {"1.1"}}})), "TOO_MANY_REQUESTS");
    EXPECT_TRUE(call("listMarketBook", {{"marketIds", {"1.1"}}}).contains("result"));

    // A failure injected by path. The account endpoint's URL begins with this path, and the
    // exchange answers it with the HTTP status given instead of a JSON-RPC body.
    control("fail", {{"path", "/exchange/account"}, {"httpStatus", 503}});
    auto res = cli->Post(
        "/exchange/account/json-rpc/v1", {{"X-Application", sim.appKey()}, {"X-Authentication", token}},
        R"({"jsonrpc":"2.0","method":"AccountAPING/v1.0/getAccountFunds"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
}

}  // namespace

namespace {

// Empty fixture for session lifetime and login-rate limits.
class SessionLimitsTest : public SimTest {};

// Traced in milliseconds: "other" logs in at 0 and the fixture's token is kept alive at 23 h. At
// 25 h the fixture's token still works, because its day counts from 23 h. "other" has passed 24 h
// without a keep-alive and is refused.
TEST_F(SessionLimitsTest, SessionsLastADayUnlessKeptAlive) {
    const std::string other = sim.login();
    sim->advanceClock(23LL * 3'600'000);
    auto res = cli->Post("/api/keepAlive", {{"Accept", "application/json"}, {"X-Authentication", token}}, "",
                         "text/plain");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("SUCCESS"), std::string::npos);
    sim->advanceClock(2LL * 3'600'000);
    EXPECT_TRUE(call("listEventTypes", {{"filter", Json::object()}}).contains("result"));
    const httplib::Headers stale = {{"X-Application", sim.appKey()}, {"X-Authentication", other}};
    EXPECT_EQ(errorCode(Json::parse(raw(
                  R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{}}})",
                  false, &stale))),
              "INVALID_SESSION_INFORMATION");
}

TEST_F(SessionLimitsTest, MoreThan100LoginsAMinuteAreBanned) {
    // The fixture's login counts as one of the hundred allowed.
    int ok = 1;  // the fixture's own login
    // login() gives an empty string when refused, so only the logins that succeed are counted.
    for (int i = 0; i < 99; ++i) ok += sim.login().empty() ? 0 : 1;
    EXPECT_EQ(ok, 100);
    // Login number 101 is refused with a ban, while sessions that already exist keep working.
    auto res = cli->Post("/api/login", {{"Accept", "application/json"}, {"X-Application", sim.appKey()}},
                         "username=demo&password=demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["error"], "TEMPORARY_BAN_TOO_MANY_REQUESTS");
    // Tokens already issued stay valid.
    EXPECT_TRUE(call("listEventTypes", {{"filter", Json::object()}}).contains("result"));
}

TEST(SimServer, APortInUseIsReportedWhenStarting) {
    tarvolen::test::SimExchange first;
    auto config = tarvolen::test::SimExchange::manualClockConfig();
    config.port = first.port();
    // Constructing the second exchange must not throw. The clash with the port the first exchange
    // holds is expected only from start().
    tarvolen::sim::Exchange second(config);
    EXPECT_THROW(second.start(), std::runtime_error);
}

}  // namespace
