// The program's own exchange requests: attempts and their log lines, the login
// attempt and the logout, against a loopback server.

#include "core/exchange/session.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/loopback_server.h"

using namespace tarvolen::core::exchange;
using tarvolen::test::LoopbackServer;

namespace {

// The token and key are fixed so the tests can check that headers carry them unchanged and that no
// log line contains the token.
const std::string kToken = "U2Vzc2lvblRva2VuRm9yVGVzdHNPbmx5MDEyMzQ1Njc=";
const std::string kAppKey = "ApjSxlKcfLsfyh24";

// fn() returns a callback that captures this, so the Log must outlive every context holding it.
// The mutex guards appends from whichever thread logs.
struct Log {
    std::mutex m;
    std::vector<std::string> lines;
    LogFn fn() {
        return [this](std::string_view l) {
            std::lock_guard lock(m);
            lines.emplace_back(l);
        };
    }
    // Reads the lines without the mutex; the tests call it after the requests have returned.
    std::string all() {
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }
};

// Builds a context aimed at base: a 3000 ms timeout given as text, account and logout URLs under
// base, the test key and token, and a logger into log.
SessionContext context(const std::string& base, Log& log) {
    SessionContext ctx;
    ctx.http.timeout = "3000";
    ctx.accountUrl = base + "/exchange/account/json-rpc/v1";
    ctx.logoutUrl = base + "/api/logout";
    ctx.applicationKey = kAppKey;
    ctx.sessionToken = kToken;
    ctx.log = log.fn();
    return ctx;
}

// The first attempt meets a closed port. When the first error line arrives, the logger starts the
// server on that port, so the second attempt succeeds and exactly four lines are logged.
TEST(DirectRequests, RefusedFirstConnectionThenSuccess) {
    int port = tarvolen::test::closedPort();
    LoopbackServer server;
    server.server().Post("/api/logout", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        res.set_content(
            R"({"token":")" + kToken + R"(","product":"AppKeyForTests01","status":"SUCCESS","error":""})",
            "application/json");
    });
    Log log;
    SessionContext ctx = context("http://127.0.0.1:" + std::to_string(port), log);
    bool started = false;
    // The replacement logger still forwards to log. started makes sure the server is started once,
    // even if more error lines come.
    ctx.log = [&](std::string_view line) {
        log.fn()(line);
        if (line.starts_with("ERROR: ") && !started) {
            started = true;
            server.start(port);
        }
    };
    EXPECT_EQ(logOutBetfair(ctx), 1) << log.all();
    ASSERT_EQ(log.lines.size(), 4u) << log.all();
    EXPECT_EQ(log.lines[0], "logOutBetfair (1/3)");
    EXPECT_TRUE(log.lines[1].starts_with("ERROR: ")) << log.lines[1];
    EXPECT_EQ(log.lines[2], "logOutBetfair (2/3)");
    EXPECT_EQ(log.lines[3], "logOutBetfair success");
    // Headers are checked on what the server recorded, while the log is checked for any copy of
    // the token.
    auto h = server.lastHeaders();
    EXPECT_EQ(h.find("X-Authentication")->second, kToken);
    EXPECT_EQ(h.find("Accept")->second, "application/json");
    EXPECT_EQ(log.all().find(kToken), std::string::npos);
}

// A reply with status FAIL leaves the logout unconfirmed. All three attempts run, events are
// pumped once per attempt, and the last line logs the reply from "{" without its token.
TEST(DirectRequests, UnconfirmedLogoutTriesThreeTimesAndMasksTheToken) {
    LoopbackServer server;
    server.server().Post("/api/logout", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        res.set_content(R"({"token":")" + kToken + R"(","status":"FAIL","error":"NO_SESSION"})",
                        "application/json");
    });
    server.start();
    Log log;
    int pumped = 0;
    SessionContext ctx = context(server.base(), log);
    ctx.processEvents = [&] { ++pumped; };
    EXPECT_EQ(logOutBetfair(ctx), 0);
    // Two lines per attempt: the attempt counter, then its outcome.
    ASSERT_EQ(log.lines.size(), 6u) << log.all();
    EXPECT_EQ(log.lines[4], "logOutBetfair (3/3)");
    EXPECT_TRUE(log.lines[5].starts_with("ERROR: {")) << log.lines[5];
    EXPECT_EQ(log.all().find(kToken), std::string::npos);
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(pumped, 3);
}

// With nothing listening, the handler is never called and the result is 0. Each of the three
// attempts logs its label with the counter, then an error under the given prefix.
TEST(DirectRequests, ThreeAttemptsWithoutAnAnswer) {
    Log log;
    SessionContext ctx = context("http://127.0.0.1:" + std::to_string(tarvolen::test::closedPort()), log);
    DirectRequest req;
    req.url = ctx.accountUrl;
    req.label = "probe";
    req.errorPrefix = "ERROR: [getVendorClientID] ";
    int handled = 0;
    EXPECT_EQ(RunDirectRequest(ctx, req,
                               [&](const std::string&) {
                                   ++handled;
                                   return ReplyVerdict::Success;
                               }),
              0);
    EXPECT_EQ(handled, 0);
    ASSERT_EQ(log.lines.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        // Even lines hold "probe (n/3)"; odd lines hold that attempt's error.
        EXPECT_EQ(log.lines[2 * i], "probe (" + std::to_string(i + 1) + "/3)");
        EXPECT_TRUE(log.lines[2 * i + 1].starts_with("ERROR: [getVendorClientID] ")) << log.lines[2 * i + 1];
    }
}

// Timeout text that is empty, not numeric or negative falls back to 60000 ms, while " 250" still
// parses to 250.
TEST(DirectRequests, TimeoutSettingText) {
    DirectRequestSettings s;
    for (auto [text, ms] : std::vector<std::pair<std::string, long>>{
             {"5000", 5000}, {"", 60000}, {"abc", 60000}, {"-3", 60000}, {" 250", 250}}) {
        s.timeout = text;
        EXPECT_EQ(s.timeoutMs(), ms) << text;
    }
}

// The login handler answers with whatever status and reply the test set before calling
// LoginAttempt. It records each request for the header and body checks.
class LoginAttemptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server().Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.status = status;
            res.set_content(reply, "application/json");
        });
        server.start();
        form.loginUrl = server.base() + "/api/login";
        form.userName = "john smith";
        form.password = "p+ss&word";
        form.applicationKey = kAppKey;
        // The version numbers end up in the User-Agent as "Tarvolen 3.3".
        form.versionMajor = 3;
        form.versionMinor = 3;
    }
    LoopbackServer server;
    LoginForm form;
    int status = 200;
    std::string reply;
    Log log;
    DirectRequestSettings settings;
};

TEST_F(LoginAttemptTest, SuccessGivesTheToken) {
    reply = R"({"token":")" + kToken + R"(","product":"AppKeyForTests01","status":"SUCCESS","error":""})";
    LoginOutcome out = LoginAttempt(settings, form, log.fn());
    EXPECT_TRUE(out.success);
    EXPECT_EQ(out.loginStatus, "SUCCESS");
    EXPECT_EQ(out.sessionToken, kToken);
    EXPECT_EQ(log.lines.back(), "login_status=SUCCESS");
    EXPECT_EQ(log.lines.size(), 8u);  // seven traces (no proxy) and the status
    // The form is URL-encoded: space becomes '+', '+' becomes %2B and '&' becomes %26, so the
    // password cannot split the body into extra fields.
    EXPECT_EQ(server.lastBody(), "username=john+smith&password=p%2Bss%26word");
    auto h = server.lastHeaders();
    EXPECT_EQ(h.find("User-Agent")->second, "Tarvolen 3.3");
    EXPECT_EQ(h.find("Content-Type")->second, "application/x-www-form-urlencoded");
    EXPECT_EQ(h.find("Accept")->second, "application/json");
    EXPECT_EQ(h.find("X-Application")->second, kAppKey);
    // The login request carries the application key but no session token header.
    EXPECT_EQ(h.count("X-Authentication"), 0u);
    EXPECT_EQ(log.all().find("p+ss&word"), std::string::npos);
    EXPECT_EQ(log.all().find(kToken), std::string::npos);
}

// Refusals come either as a failed status in a 200 reply or as an HTTP error. Each gives an empty
// loginStatus and a red message, and an unknown code such as 306 is named UNDEFINED.
TEST_F(LoginAttemptTest, RefusalsAndTheirMessages) {
    struct Case {
        int status;
        std::string reply, message, lastLog;
    } cases[] = {
        {200,
         R"({"token":"","product":"AppKeyForTests01","status":"FAIL","error":"INVALID_USERNAME_OR_PASSWORD"})",
         "FAIL: INVALID_USERNAME_OR_PASSWORD", "login_status=FAIL: INVALID_USERNAME_OR_PASSWORD"},
        {200, R"({"status":"LOGIN_RESTRICTED","product":"AppKeyForTests01"})",
         "LOGIN_RESTRICTED: ", "login_status=LOGIN_RESTRICTED: "},
        {403, "denied", "403 HTTP_STATUS_FORBIDDEN", ""},
        {306, "x", "306 UNDEFINED", ""},
    };
    // LOGIN_RESTRICTED with no error field still gets ": " with nothing after it. For HTTP errors
    // the last line begins with "frm_LoginJ" instead of a login_status line.
    for (const auto& c : cases) {
        status = c.status;
        reply = c.reply;
        // Clearing the lines makes back() refer to this case's attempt only.
        log.lines.clear();
        LoginOutcome out = LoginAttempt(settings, form, log.fn());
        EXPECT_FALSE(out.success);
        EXPECT_EQ(out.loginStatus, "");
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.colour, LoginOutcome::Colour::Red);
        if (!c.lastLog.empty()) {
            EXPECT_EQ(log.lines.back(), c.lastLog);
        } else {
            EXPECT_EQ(log.lines.back().rfind("frm_LoginJ", 0), 0u) << log.lines.back();
        }
    }
}

// A SUCCESS reply for another product key is refused. The second-to-last line logs the message,
// and the last line logs the reply with its product but without the token.
TEST_F(LoginAttemptTest, ProductMismatchLogsTheReplyWithoutItsToken) {
    reply = R"({"token":")" + kToken + R"(","product":"SomeOtherKey0000","status":"SUCCESS","error":""})";
    LoginOutcome out = LoginAttempt(settings, form, log.fn());
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.message, "The Betfair API returned an unexpected result. Cannot continue.");
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[log.lines.size() - 2],
              "login_status=The Betfair API returned an unexpected result. Cannot continue.");
    EXPECT_NE(log.lines.back().find("SomeOtherKey0000"), std::string::npos);
    EXPECT_EQ(log.all().find(kToken), std::string::npos);
}

TEST(LoginHelpers, ExtractJsonValueAndStatusNames) {
    // The value runs from the first match of the start marker to the next end marker.
    // "loginstatus" contains the marker, so "A" wins; a space after the colon misses it, and an
    // unclosed value gives "".
    EXPECT_EQ(ExtractJsonValue(R"({"status":"SUCCESS"})", "status\":\"", "\""), "SUCCESS");
    EXPECT_EQ(ExtractJsonValue(R"({"loginstatus":"A","status":"B"})", "status\":\"", "\""),
              "A");  // first match wins
    EXPECT_EQ(ExtractJsonValue(R"({"status": "B"})", "status\":\"", "\""), "");
    EXPECT_EQ(ExtractJsonValue(R"({"status":"B)", "status\":\"", "\""), "");
    EXPECT_EQ(HttpStatusName(200), "HTTP_STATUS_OK");
    // Codes outside the HTTP range are named too, as this one shows; unknown numbers such as 999
    // give UNDEFINED.
    EXPECT_EQ(HttpStatusName(0x800C0019), "INET_E_INVALID_CERTIFICATE");
    EXPECT_EQ(HttpStatusName(999), "UNDEFINED");
}

}  // namespace
