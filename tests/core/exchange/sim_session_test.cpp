// The exchange session and the session jobs against the local exchange.

#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "core/exchange/session.h"
#include "core/exchange/session_jobs.h"
#include "installed_db.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

using namespace tarvolen::core;
using namespace tarvolen::core::exchange;

namespace {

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
    void SetUp() override {
        conn = tarvolen::test::installedDatabase(dir);
        std::filesystem::create_directories(dir.path() / "silks");
        ConfigureBridge(BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), dir.path() / "silks"));
        ctx.http.timeout = "5000";
        ctx.accountUrl = sim.accountUrl();
        ctx.logoutUrl = sim.logoutUrl();
        ctx.applicationKey = sim.appKey();
        ctx.log = [this](std::string_view l) { lines.emplace_back(l); };
        settings.defaultEndPoint = sim.bettingUrl();
        settings.silksBase = sim.baseUrl();
        settings.chartBase = sim.baseUrl();
        settings.requestTimeout = 5000;
        settings.responseTimeout = 5000;
    }
    // Lets the local exchange stop without waiting for this thread's idle connections.
    void TearDown() override { CloseThreadConnections(); }
    // The login window's attempt, then the procedure around it.
    std::string logIn() {
        LoginForm form;
        form.loginUrl = sim.loginUrl();
        form.userName = "demo";
        form.password = "demo";
        form.applicationKey = sim.appKey();
        LoginOutcome out = LoginAttempt(ctx.http, form, ctx.log);
        EXPECT_TRUE(out.success) << out.message;
        WindowlessHost host;
        host.window = {out.loginStatus, out.sessionToken};
        std::string token;
        EXPECT_EQ(ExchangeLogin(host, *conn, ctx.log, token), 1);
        ctx.sessionToken = token;
        return token;
    }
    JobRow job(const std::string& process, const std::string& p1 = "") {
        conn->execute("insert into tbl_SysRetrieve2 (process, parameters) values (?,?)", process, p1);
        return JobRow{conn->lastInsertRowId(), process, p1, "", ""};
    }
    std::string resultText(const JobRow& j) {
        return conn->queryText("select result_txt from tbl_SysRetrieve2 where ID=?", j.id).value_or("<null>");
    }

    tarvolen::test::TempDir dir{"tarvolen-sim-session"};
    std::unique_ptr<db::Connection> conn;
    tarvolen::test::SimExchange sim;
    SessionContext ctx;
    JobSettings settings;
    std::vector<std::string> lines;
};

TEST_F(SimSessionTest, StartUpAccountCallsAndShutDownLogout) {
    std::string token = logIn();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(RegisteredSessionToken(), token);

    conn->exec("update tbl_SysCfg set value='' where Codice='client_vendor_id'");
    EXPECT_EQ(getVendorClientID(ctx, *conn, {}), 1);
    EXPECT_FALSE(conn->queryText("select value from tbl_SysCfg where Codice='client_vendor_id'").value_or("").empty());

    AccountDetails d = ReadAccountDetails(ctx, *conn);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.currencySymbol, "£");
    EXPECT_EQ(conn->queryText("select value from tbl_SysCfg where Codice='user_currency'"), "GBP");

    EXPECT_EQ(logOutBetfair(ctx), 1);
    EXPECT_EQ(lines.back(), "logOutBetfair success");
    for (const auto& l : lines) EXPECT_EQ(l.find(token), std::string::npos) << l;
}

TEST_F(SimSessionTest, EngineJobsThroughTheBridge) {
    std::string token = logIn();
    JobRow funds = job("getAccountFunds");
    Job_getAccountFunds(*conn, funds, settings);
    EXPECT_EQ(resultText(funds), "OK");
    EXPECT_DOUBLE_EQ(conn->queryDouble("select ValueNum from tbl_SysCfg where Codice='bf_balance_available'").value_or(0), 1000.0);

    JobRow rates = job("listCurrencyRates");
    Job_listCurrencyRates(*conn, rates, settings);
    EXPECT_EQ(resultText(rates), "OK");

    JobRow silk = job("getTimeFormSilk", "123456.png");
    Job_getTimeFormSilk(*conn, silk, settings);
    EXPECT_EQ(resultText(silk), "OK");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "silks" / "123456.bmp"));

    sim->clearRequests();
    JobRow keep = job("KeepAlive");
    Job_KeepAlive(*conn, keep, settings);
    EXPECT_EQ(resultText(keep), "OK");
    JobRow out = job("LogOut");
    Job_LogOut(*conn, out, settings);
    EXPECT_EQ(resultText(out), "OK");
    auto requests = sim->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("X-Authentication"), token) << r.path;
        EXPECT_EQ(r.header("X-Application"), "") << r.path;
    }
    // The session is gone: the next account call is refused by the exchange.
    JobRow after = job("getAccountFunds");
    Job_getAccountFunds(*conn, after, settings);
    EXPECT_NE(resultText(after), "OK");
    std::string stored = conn->queryText("select group_concat(coalesce(HttpLog,'') || coalesce(Response,'') || coalesce(Request,'')) from tbl_SysRetrieve2").value_or("");
    EXPECT_EQ(stored.find(token), std::string::npos);
}

}  // namespace
