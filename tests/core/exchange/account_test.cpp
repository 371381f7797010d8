// The start-up account calls and the login procedure against an installed
// database and a loopback account service.

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "core/exchange/session.h"
#include "support/installed_db.h"
#include "support/loopback_server.h"

using namespace tarvolen::core;
using namespace tarvolen::core::exchange;
using tarvolen::test::LoopbackServer;
using tarvolen::test::TempDir;

namespace {

// A fixed session token. Tests check that it reaches the service in the X-Authentication header
// and that it never shows up in the log.
const std::string kToken = "QWNjb3VudFRlc3RUb2tlbkZvclRlc3RzT25seTAxMjM=";

// Each test gets a freshly installed, not upgraded database and a loopback account service. Tests
// set detailsReply or vendorReply before making a call, and the handler serves whichever one the
// request is asking for.
class AccountTest : public ::testing::Test {
  protected:
    // The route must be registered before server.start(), and ctx must point at the server's base
    // URL, so every exchange call in a test goes to this loopback handler.
    void SetUp() override {
        conn = tarvolen::test::installedDatabase(dir, /*upgraded=*/false);
        server.server().Post(
            "/exchange/account/json-rpc/v1", [this](const httplib::Request& req, httplib::Response& res) {
                server.record(req);
                // Requests are routed by their body. Any body that mentions getVendorClientId gets
                // vendorReply, and every other request gets detailsReply.
                std::string r =
                    req.body.find("getVendorClientId") != std::string::npos ? vendorReply : detailsReply;
                res.set_content(r, "application/json");
            });
        server.start();
        ctx.http.timeout = "3000";
        ctx.accountUrl = server.base() + "/exchange/account/json-rpc/v1";
        ctx.applicationKey = "ApjSxlKcfLsfyh24";
        ctx.sessionToken = kToken;
        // Log lines are collected here so tests can assert on them, for example the attempt
        // counter "(1/3)" and the final "ERROR: " line.
        ctx.log = [this](std::string_view l) { lines.emplace_back(l); };
    }
    // A missing row or a null value comes back as "<null>", so an absent key can be told apart
    // from one stored as empty text.
    std::string cfg(const char* key) {
        return conn->queryText("select value from tbl_SysCfg where Codice=?", key).value_or("<null>");
    }
    // Returns -1 when the key has no row or a null value.
    double cfgNum(const char* key) {
        return conn->queryDouble("select ValueNum from tbl_SysCfg where Codice=?", key).value_or(-1);
    }
    std::string all() {
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }

    TempDir dir{"tarvolen-account"};
    std::unique_ptr<db::Connection> conn;
    LoopbackServer server;
    SessionContext ctx;
    std::vector<std::string> lines;
    // Both replies start empty, so a call whose reply a test did not set gets an empty body.
    std::string detailsReply, vendorReply;
};

// The currency code GBP gives the symbol "£" and a minimum stake of 2. Each grid format is rebuilt
// from its default with € replaced by £. For example, the current "x" with default "€ #,##0.00"
// becomes "£ #,##0.00", so the current values are overwritten.
TEST_F(AccountTest, PoundAccountRewritesTheFormats) {
    for (auto [current, def] :
         std::vector<std::pair<std::string, std::string>>{{"x", "€ #,##0.00"}, {"y", "0.00"}, {"z", "€€"}})
        conn->execute(
            "insert into tbl_SysGridFields "
            "(FormName,\"Index\",RstID,Name,sFmtString,sFmtString_default,eAlignH,eAlignV,Position,"
            "Width,eTextFlags,HeaderBlank,hideaway,Icon,Numeric,GreenRed,Bold,bCheckVisible,BackColor,"
            "ForeColor,Visible,Deleted) "
            "values ('frm_Main',0,1,'c',?,?,0,0,0,50,0,0,0,0,1,0,0,0,'','',1,0)",
            current, def);
    detailsReply =
        R"({"jsonrpc":"2.0","result":{"currencyCode":"GBP","firstName":"O'Brien","discountRate":0.0},"id":1})";
    AccountDetails d = ReadAccountDetails(ctx, *conn);
    ASSERT_EQ(d.result, 1) << all();
    EXPECT_EQ(d.currencySymbol, "£");
    EXPECT_EQ(cfg("user_currency"), "GBP");
    EXPECT_EQ(cfg("user_currency_symbol"), "£");
    EXPECT_DOUBLE_EQ(cfgNum("min_currency_stake"), 2.0);
    EXPECT_EQ(
        conn->queryInt(
            "select count(*) from tbl_SysGridFields where sFmtString <> replace(sFmtString_default,'€','£')"),
        0);
    EXPECT_EQ(conn->queryText("select group_concat(sFmtString,'|') from (select sFmtString from "
                              "tbl_SysGridFields order by ID)"),
              "£ #,##0.00|0.00|££");
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysGridFields where sFmtString like '%€%'"), 0);
    // The headers of the last request show that the token and the application key were sent.
    auto h = server.lastHeaders();
    EXPECT_EQ(h.find("X-Authentication")->second, kToken);
    EXPECT_EQ(h.find("X-Application")->second, "ApjSxlKcfLsfyh24");
    EXPECT_EQ(lines.front(), "ReadAccountDetails (1/3)");
}

// The three replies are: one carrying an error member, one with an empty result, and one with no
// result wrapper. Each gives result 0, leaves user_currency at the installed "EUR", and logs
// exactly the attempt line plus one error. So a failing reply ends the retries just as a good one
// does.
TEST_F(AccountTest, FailingRepliesChangeNothing) {
    for (std::string reply : {std::string(R"({"result":{"currencyCode":"GBP"},"error":{"code":-32099}})"),
                              std::string(R"({"result":{}})"), std::string(R"({"currencyCode" : "GBP"})")}) {
        lines.clear();
        detailsReply = reply;
        EXPECT_EQ(ReadAccountDetails(ctx, *conn).result, 0) << reply;
        EXPECT_EQ(cfg("user_currency"), "EUR");
        EXPECT_TRUE(lines.back().starts_with("ERROR: ")) << lines.back();
        EXPECT_EQ(lines.size(), 2u) << all();  // one attempt: a reply ends the loop
    }
}

// An unknown code becomes its own symbol, the stored stake of 5 is left as it is, and a warning is
// logged. No grid format is blanked.
TEST_F(AccountTest, UnknownCurrencyKeepsTheStakeAndUsesItsCode) {
    conn->exec("update tbl_SysCfg set ValueNum=5 where Codice='min_currency_stake'");
    detailsReply = R"({"result":{"currencyCode":"XYZ"}})";
    AccountDetails d = ReadAccountDetails(ctx, *conn);
    ASSERT_EQ(d.result, 1) << all();
    EXPECT_EQ(d.currencySymbol, "XYZ");
    EXPECT_DOUBLE_EQ(cfgNum("min_currency_stake"), 5.0);
    EXPECT_NE(all().find("WARNING: "), std::string::npos);
    EXPECT_EQ(conn->queryInt(
                  "select count(*) from tbl_SysGridFields where sFmtString='' and sFmtString_default<>''"),
              0);
}

// When the stored id matches, or is empty, the reply is accepted without asking. A different id
// asks once: a No returns 0 and keeps 48213, while a Yes stores 999 and calls resetData once. An
// empty id, a reply with spaces around the colon, or an empty body each return 0 without asking.
TEST_F(AccountTest, AccountChangeCheckTable) {
    struct Case {
        std::string stored, reply;
        // -1 means the hook must not be called at all, so asked is expected to stay 0.
        int answer;  // -1: no question expected, 0: No, 1: Yes
        int result;
        std::string storedAfter;
        bool reset;
    } cases[] = {
        {"48213", R"({"result":"48213"})", -1, 1, "48213", false},
        {"", R"({"result":"777"})", -1, 1, "777", false},
        {"48213", R"({"result":"999"})", 0, 0, "48213", false},
        {"48213", R"({"result":"999"})", 1, 1, "999", true},
        {"48213", R"({"result":""})", -1, 0, "48213", false},
        {"48213", R"({"result" : "999"})", -1, 0, "48213", false},
        {"48213", "", -1, 0, "48213", false},
    };
    // Each case overwrites the stored id and clears the log first, so the cases do not leak into
    // each other.
    for (const auto& c : cases) {
        conn->execute("update tbl_SysCfg set value=? where Codice='client_vendor_id'", c.stored);
        vendorReply = c.reply;
        lines.clear();
        int asked = 0, resets = 0;
        AccountChangeHooks hooks;
        hooks.askDataReset = [&] {
            ++asked;
            return c.answer == 1;
        };
        hooks.resetData = [&](db::Connection&) { ++resets; };
        EXPECT_EQ(getVendorClientID(ctx, *conn, hooks), c.result) << c.reply << "\n" << all();
        EXPECT_EQ(asked, c.answer == -1 ? 0 : 1) << c.reply;
        EXPECT_EQ(resets, c.reset ? 1 : 0) << c.reply;
        EXPECT_EQ(cfg("client_vendor_id"), c.storedAfter) << c.reply;
        if (c.answer == 0) {
            EXPECT_EQ(lines.back(),
                      "ERROR: attempt to login with different account. User exited the program.");
        }
    }
    auto h = server.lastHeaders();
    EXPECT_EQ(h.find("X-Authentication")->second, kToken);
}

// With nothing listening on the port, all three attempts fail, and each one logs an attempt line
// followed by an error. That makes six lines, with the third attempt's counter at index 4.
TEST_F(AccountTest, AccountChangeCheckWithoutAnAnswer) {
    ctx.accountUrl = "http://127.0.0.1:" + std::to_string(tarvolen::test::closedPort()) + "/x";
    EXPECT_EQ(getVendorClientID(ctx, *conn, {}), 0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[1].starts_with("ERROR: [getVendorClientID] "));
    EXPECT_EQ(lines[4], "getVendorClientID (3/3)");
}

// ---- The login procedure ------------------------------------------------------

class FakeHost : public LoginHost {
  public:
    // trayLoaded() returns this flag. Each hook also appends to events, so tests can check the
    // order in which the login procedure calls the host.
    bool tray = true;
    // The windows closeOtherWindows() reports as closed. These are the candidates for reopening
    // afterwards.
    std::vector<std::string> visible;
    LoginWindowResult window;
    std::vector<std::string> events;
    bool trayLoaded() override { return tray; }
    void hideTrayMenus() override { events.push_back("hide"); }
    void showTrayMenus() override { events.push_back("show"); }
    std::vector<std::string> closeOtherWindows() override {
        events.push_back("close");
        return visible;
    }
    LoginWindowResult showLoginWindow() override {
        events.push_back("login");
        return window;
    }
    void reopenWindow(const std::string& name) override { events.push_back("reopen " + name); }
};

// Wall time stays frozen at t, while steadyNow() follows the real steady clock.
class FixedClock : public Clock {
  public:
    TimePoint t = std::chrono::system_clock::now();
    TimePoint now() const override { return t; }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
};

// Five rows are inserted. The three NO_SESSION rows are renamed NO__SESSION. Only the two recent
// ones are copied with a null result, and the ten-minute-old placement gets an "old prices" note
// instead, giving 5 + 2 = 7 rows.
TEST_F(AccountTest, SuccessfulLoginRegistersTheTokenAndRequeuesSessionlessJobs) {
    RegisterSessionToken("");
    // login_error starts at 1 so the test can see a successful login reset it to 0.
    conn->exec("update tbl_SysCfg set ValueNum=1 where Codice='login_error'");
    conn->exec(
        "insert into tbl_SysRetrieve2 (process,parameters,priority,queue,result_txt) values "
        "('getAccountFunds','',0,3,'NO_SESSION'),"
        "('placeOrders','37',1,21,'NO_SESSION'),"
        "('listMarketBook','\"1.2\"',0,5,'NO__SESSION'),"
        "('cancelOrders','12',1,28,'OK')");
    conn->exec(
        "insert into tbl_SysRetrieve2 (process,parameters,priority,queue,result_txt,Datestamp) values "
        "('placeOrders','38',1,22,'NO_SESSION',strftime('%Y-%m-%d %H:%M:%f','now','localtime','-10 "
        "minutes'))");
    FakeHost host;
    host.visible = {"frm_Main", "frm_Trades", "frm_Options"};
    host.window = {"SUCCESS", kToken};
    std::string token;
    EXPECT_EQ(ExchangeLogin(host, *conn, ctx.log, token), 1) << all();
    EXPECT_EQ(token, kToken);
    EXPECT_EQ(RegisteredSessionToken(), kToken);
    EXPECT_DOUBLE_EQ(cfgNum("login_error"), 0.0);
    // The tray menus are hidden before the other windows close and shown again after login. Of the
    // three visible windows, frm_Trades is not reopened.
    EXPECT_EQ(host.events, (std::vector<std::string>{"hide", "close", "login", "show", "reopen frm_Main",
                                                     "reopen frm_Options"}));
    EXPECT_EQ(all().find(kToken), std::string::npos);

    // Each NO_SESSION job is copied once and renamed; the old rename is left alone.
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysRetrieve2 where result_txt='NO_SESSION'"), 0);
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysRetrieve2 where result_txt='NO__SESSION'"), 4);
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysRetrieve2 where result_txt is null"), 2);
    auto st = conn->prepare(
        "select process, parameters, priority, queue from tbl_SysRetrieve2 where result_txt is null order by "
        "ID");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getText(0), "getAccountFunds");
    EXPECT_EQ(st.getInt(2), 0);
    // The copied getAccountFunds job comes back with queue 0, while the copied placement keeps its
    // queue of 21.
    EXPECT_EQ(st.getInt(3), 0);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getText(0), "placeOrders");
    EXPECT_EQ(st.getText(1), "37");
    EXPECT_EQ(st.getInt(2), 1);
    EXPECT_EQ(st.getInt(3), 21);
    // The stale bet is not placed long after it was decided.
    EXPECT_NE(
        conn->queryText("select note from tbl_SysRetrieve2 where parameters='38' and process='placeOrders'")
            .value_or("")
            .find("old prices"),
        std::string::npos);

    // A second login copies nothing more.
    EXPECT_EQ(ExchangeLogin(host, *conn, ctx.log, token), 1);
    // The total stays at 7 because the renamed rows are no longer NO_SESSION, so a second login
    // finds nothing left to copy.
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysRetrieve2"), 7);
}

// "[cancel]" returns 0 and an empty status returns -1. Both reopen the closed windows. A SUCCESS
// status with an empty or malformed token returns 0, logs an error, and reopens nothing. In every
// case the caller's token and the registered token stay as they were, and the tray menus are never
// shown.
TEST_F(AccountTest, CancelledOrFailedLogin) {
    RegisterSessionToken(kToken);
    struct Case {
        LoginWindowResult window;
        int result;
    } cases[] = {
        {{"[cancel]", ""}, 0}, {{"", ""}, -1}, {{"SUCCESS", ""}, 0}, {{"SUCCESS", "bad|token:x"}, 0}};
    for (const auto& c : cases) {
        FakeHost host;
        host.visible = {"frm_Strategies", "frm_SysMonitor"};
        host.window = c.window;
        std::string token = "previous";
        lines.clear();
        EXPECT_EQ(ExchangeLogin(host, *conn, ctx.log, token), c.result) << c.window.loginStatus;
        EXPECT_EQ(token, "previous");
        EXPECT_EQ(RegisteredSessionToken(), kToken);  // the bridge keeps its token
        EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "show"), 0);
        bool errorPath = c.window.loginStatus == "SUCCESS";
        EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "reopen frm_Strategies"),
                  errorPath ? 0 : 1);
        if (errorPath) {
            EXPECT_TRUE(lines.back().starts_with("ERROR: ")) << lines.back();
        }
    }
}

}  // namespace
