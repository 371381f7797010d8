// The exchange session and the session jobs against the local exchange.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "core/exchange/session.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "core/processor/session_jobs.h"
#include "support/installed_db.h"
#include "support/sim_day.h"
#include "support/sim_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::core;
using namespace tarvolen::core::exchange;

namespace {

// A host with no tray and no other windows, whose login window returns the preset result, so
// ExchangeLogin runs without any user interface.
class WindowlessHost : public LoginHost {
  public:
    LoginWindowResult window;
    bool trayLoaded() override { return false; }
    void hideTrayMenus() override {}
    void showTrayMenus() override {}
    std::vector<std::string> closeOtherWindows() override { return {}; }
    LoginWindowResult showLoginWindow() override { return window; }
    void reopenWindow(const std::string&) override {}
};

class SimSessionTest : public ::testing::Test {
  protected:
    // Installs a fresh database in a temp dir and points the bridge and the default endpoint at
    // the local exchange. It sets request and response timeouts to 5000 ms, registers the session
    // job handlers and fills a context whose log collects lines.
    void SetUp() override {
        conn = tarvolen::test::installedDatabase(dir);
        std::filesystem::create_directories(dir.path() / "silks");
        BridgeSettings bridge =
            BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), dir.path() / "silks");
        // Both bases are overwritten so that silk and chart downloads also go to the local
        // exchange.
        bridge.silksBase = sim.baseUrl();
        bridge.chartBase = sim.baseUrl();
        ConfigureBridge(bridge);
        conn->execute("update tbl_SysCfg set value=? where Codice='DefaultEndPoint'", sim.bettingUrl());
        conn->exec(
            "update tbl_SysCfg set ValueNum=5000 where Codice in ('request_timeout','response_timeout')");
        processor::RegisterSessionJobHandlers();
        ctx.http.timeout = "5000";
        ctx.accountUrl = sim.accountUrl();
        ctx.logoutUrl = sim.logoutUrl();
        ctx.applicationKey = sim.appKey();
        ctx.log = [this](std::string_view l) { lines.emplace_back(l); };
    }
    void TearDown() override {
        // Registering an empty handler for each process clears what SetUp registered, so later
        // tests do not run these handlers.
        for (const auto& [process, handler] : processor::SessionJobHandlers())
            processor::RegisterJobHandler(process, {});
        // Lets the local exchange stop without waiting for this thread's idle connections.
        CloseThreadConnections();
    }
    // The login window's attempt, then the procedure around it.
    std::string logIn() {
        LoginForm form;
        form.loginUrl = sim.loginUrl();
        form.userName = "demo";
        form.password = "demo";
        form.applicationKey = sim.appKey();
        // LoginAttempt yields the status and token. ExchangeLogin takes them through the host's
        // window result and returns the token, which is also stored in ctx for the direct calls.
        LoginOutcome out = LoginAttempt(ctx.http, form, ctx.log);
        EXPECT_TRUE(out.success) << out.message;
        WindowlessHost host;
        host.window = {out.loginStatus, out.sessionToken};
        std::string token;
        EXPECT_EQ(ExchangeLogin(host, *conn, ctx.log, token), 1);
        ctx.sessionToken = token;
        return token;
    }
    // Inserts a job row with its process name and two parameters and returns the row id, which is
    // later used to read back the result and booking.
    int64_t queue(const std::string& process, const std::string& p1 = "", const std::string& p2 = "") {
        conn->execute("insert into tbl_SysRetrieve2 (process, parameters, parameters2) values (?,?,?)",
                      process, p1, p2);
        return conn->lastInsertRowId();
    }
    // Queues a job and runs it through the processor's frame on this thread.
    int64_t run(const std::string& process, const std::string& p1 = "", const std::string& p2 = "") {
        const int64_t id = queue(process, p1, p2);
        // usp_Processor runs the job with that id on this connection and thread, before returning.
        EXPECT_TRUE(processor::usp_Processor(*conn, id));
        return id;
    }
    std::string resultText(int64_t j) {
        // A NULL result reads as "<null>", so a job that never ran fails the comparison visibly.
        return conn->queryText("select result_txt from tbl_SysRetrieve2 where ID=?", j).value_or("<null>");
    }
    // Waits until the broker's activation has booked the job (its ms is stamped).
    bool waitBooked(int64_t j) {
        // Polls until the ms column of the row is no longer NULL.
        return tarvolen::test::WaitUntil(
            [&] { return conn->queryInt("select ms from tbl_SysRetrieve2 where ID=?", j).has_value(); });
    }

    tarvolen::test::TempDir dir{"tarvolen-sim-session"};
    std::unique_ptr<db::Connection> conn;
    tarvolen::test::SimExchange sim;
    SessionContext ctx;
    std::vector<std::string> lines;
};

// Runs login, then the vendor id call, which must fill an emptied client_vendor_id. Then come
// account details, with the currency symbol and stored currency, and finally logout, checking that
// no log line holds the token.
TEST_F(SimSessionTest, StartUpAccountCallsAndShutDownLogout) {
    std::string token = logIn();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(RegisteredSessionToken(), token);

    conn->exec("update tbl_SysCfg set value='' where Codice='client_vendor_id'");
    EXPECT_EQ(getVendorClientID(ctx, *conn, {}), 1);
    EXPECT_FALSE(
        conn->queryText("select value from tbl_SysCfg where Codice='client_vendor_id'").value_or("").empty());

    AccountDetails d = ReadAccountDetails(ctx, *conn);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.currencySymbol, "£");
    EXPECT_EQ(conn->queryText("select value from tbl_SysCfg where Codice='user_currency'"), "GBP");

    EXPECT_EQ(logOutBetfair(ctx), 1);
    EXPECT_EQ(lines.back(), "logOutBetfair success");
    for (const auto& l : lines) EXPECT_EQ(l.find(token), std::string::npos) << l;
}

TEST_F(SimSessionTest, EngineJobsThroughTheFrame) {
    std::string token = logIn();
    // The silk job fetches "123456.png" and stores it in the silks directory as "123456.bmp".
    int64_t silk = run("getTimeFormSilk", "123456.png");
    EXPECT_EQ(resultText(silk), "OK");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "silks" / "123456.bmp"));

    // A chart of a runner the exchange does not know: the job fails, the chart row stays.
    int64_t chart = run("getChart", "no-such-market", "1");
    EXPECT_EQ(resultText(chart), "ERROR 404 not found");
    // The failed chart leaves row 1 with no b64 and with to_print 0.
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysChart where ID=1 and b64 is null and to_print=0"),
              1);

    // A runner's chart asked as the chart request holds it (the market's number without "1.")
    // is stored for the window to show.
    const auto markets = tarvolen::test::SimBettingCall(
        sim, "listMarketCatalogue",
        R"({"filter":{"eventTypeIds":["7"]},"maxResults":"1","marketProjection":["RUNNER_DESCRIPTION"]})");
    ASSERT_FALSE(markets.empty());
    // The chart row keeps only the part after "1.", so a market id of "1.234" would be stored as
    // "234".
    const std::string marketId = markets[0]["marketId"].get<std::string>();
    ASSERT_EQ(marketId.substr(0, 2), "1.");
    const std::string number = marketId.substr(2);
    const std::string selection = std::to_string(markets[0]["runners"][0]["selectionId"].get<int64_t>());
    // Row 1 is pointed at this market number and its first runner, with to_print cleared and an
    // old last_update, before the job runs.
    conn->execute(
        "update tbl_SysChart set to_print=0, last_update='2001-01-01', marketId=?, selectionId=? "
        "where ID=1",
        number, selection);
    chart = run("getChart", number, selection);
    EXPECT_EQ(resultText(chart), "OK");
    // The stored chart needs a b64 longer than 100 characters, to_print set and last_com holding
    // the job id.
    EXPECT_EQ(
        conn->queryInt("select count(*) from tbl_SysChart where ID=1 and length(b64)>100 and to_print=1 "
                       "and last_com=?",
                       chart),
        1);

    sim->clearRequests();
    EXPECT_EQ(resultText(run("LogOut")), "OK");
    // The session is gone: the next account call is refused by the exchange.
    int64_t after = run("getAccountFunds");
    EXPECT_NE(resultText(after), "OK");
    // Joins HttpLog, Response and Request across every job, so the token check covers all stored
    // text. coalesce keeps one NULL column from blanking the whole row.
    std::string stored = conn->queryText(
                                 "select group_concat(coalesce(HttpLog,'') || coalesce(Response,'') || "
                                 "coalesce(Request,'')) from tbl_SysRetrieve2")
                             .value_or("");
    EXPECT_EQ(stored.find(token), std::string::npos);
}

// The session jobs queued in the job table run through the broker, the activation
// procedure and the frame, and reach the local exchange with the session.
TEST_F(SimSessionTest, SessionJobsThroughTheBroker) {
    std::string token = logIn();
    processor::BrokerOptions options;
    const std::string path = (dir.path() / "TarvolenDB.db").string();
    // The broker opens its own connections to the same database file through this factory. It
    // picks up jobs from the table as they are queued.
    options.openConnection = [path] { return db::Connection::open(path); };
    processor::Broker broker(std::move(options));
    broker.start();

    int64_t funds = queue("getAccountFunds");
    int64_t rates = queue("listCurrencyRates");
    ASSERT_TRUE(waitBooked(funds));
    ASSERT_TRUE(waitBooked(rates));
    EXPECT_EQ(resultText(funds), "OK");
    EXPECT_EQ(resultText(rates), "OK");
    // The local exchange reports 1000 available, and getAccountFunds stores that value in
    // bf_balance_available.
    EXPECT_DOUBLE_EQ(
        conn->queryDouble("select ValueNum from tbl_SysCfg where Codice='bf_balance_available'").value_or(0),
        1000.0);
    // The price-level threshold follows the account currency's rate.
    const double rate = conn->queryDouble(
                                "select RateGBP from tbl_Currencies where Code="
                                "(select trim(value) from tbl_SysCfg where Codice='user_currency')")
                            .value_or(0);
    EXPECT_GT(rate, 0);
    // The offset is twice the account currency's GBP rate, so a rate of 1.2 would give 2.4.
    EXPECT_DOUBLE_EQ(
        conn->queryDouble("select ValueNum from tbl_SysCfg where Codice='available_stakes_offset'")
            .value_or(0),
        2 * rate);

    // Clearing the recorded requests leaves only KeepAlive and LogOut to be counted.
    sim->clearRequests();
    int64_t keep = queue("KeepAlive");
    ASSERT_TRUE(waitBooked(keep));
    EXPECT_EQ(resultText(keep), "OK");
    int64_t out = queue("LogOut");
    ASSERT_TRUE(waitBooked(out));
    EXPECT_EQ(resultText(out), "OK");
    broker.stop();
    auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests carry the session token and no X-Application value.
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("X-Authentication"), token) << r.path;
        EXPECT_EQ(r.header("X-Application"), "") << r.path;
    }
    // The requests arrive in queue order: keepAlive first, then logout.
    EXPECT_EQ(requests[0].path, "/api/keepAlive");
    EXPECT_EQ(requests[1].path, "/api/logout");
}

}  // namespace
