// The account, image, session and service job handlers, run through the job
// processor's frame, against an installed database and a loopback exchange.

#include "core/processor/session_jobs.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <fstream>

#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/telemetry_sound.h"
#include "core/processor/activation.h"
#include "core/processor/processor.h"
#include "support/installed_db.h"
#include "support/loopback_server.h"
#include "support/manual_clock.h"

using namespace tarvolen::core;
using namespace tarvolen::core::exchange;
using namespace tarvolen::core::processor;
using tarvolen::test::LoopbackServer;
using tarvolen::test::TempDir;

namespace {

// Registered as the session token and echoed by the loopback keepAlive and logout replies. Tests
// check that it reaches the exchange in X-Authentication yet never shows in a job's logged
// columns.
const std::string kToken = "Sm9iVGVzdFRva2VuRm9yVGVzdHNPbmx5MDEyMzQ1Njc4OQ=";

// Keeps the path of each file it is asked to play instead of playing it, so PlayWav can be checked
// without sound.
class RecordingPlayer : public SoundPlayer {
  public:
    std::vector<std::string> played;
    void play(const std::string& file) override { played.push_back(file); }
};

// Runs session jobs against an installed database in a temporary folder, with a loopback server
// standing in for the exchange. Each job goes through usp_Processor or usp_Switch, and the
// handler's effects are read back from tbl_SysRetrieve2 and tbl_SysCfg.
class SessionJobsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The silks folder is created before the bridge names it, so downloads have a place to
        // land.
        conn = tarvolen::test::installedDatabase(dir);
        std::filesystem::create_directories(dir.path() / "silks");
        auto& s = server.server();
        // Replies with the first accountReplies entry whose method name occurs anywhere in the
        // body, so a name contained in another must come later. With no match it answers HTTP 400
        // with a JSON-RPC method-not-found error.
        s.Post("/exchange/account/json-rpc/v1", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            for (auto& [method, reply] : accountReplies)
                if (req.body.find(method) != std::string::npos)
                    return res.set_content(reply, "application/octet-stream");
            res.status = 400;
            res.set_content(R"({"error":{"code":-32601}})", "application/json");
        });
        // keepAlive and logout share one handler that always reports SUCCESS with the token.
        for (const char* path : {"/api/keepAlive", "/api/logout"})
            s.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                server.record(req);
                res.set_content(
                    R"({"token":")" + kToken + R"(","product":"k","status":"SUCCESS","error":""})",
                    "application/json");
            });
        // Answers any silk path with a 40 by 30 grey PNG built in memory. stb_image_write hands
        // the encoder's chunks to the callback, which appends each one to png.
        s.Get(R"(/feeds_images/Horses/SilkColours/(.*))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  server.record(req);
                  std::string png;
                  std::string rgb(40 * 30 * 3, '\x7f');
                  stbi_write_png_to_func(
                      [](void* c, void* d, int n) {
                          static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
                      },
                      &png, 40, 30, 3, rgb.data(), 40 * 3);
                  res.set_content(png, "image/png");
              });
        s.Get("/LoadRunnerInfoChartAction/", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            // A chart image whose width tells the selection apart.
            const int width = 10 + static_cast<int>(req.get_param_value("selectionId").size());
            std::string png;
            std::string rgb(width * 8 * 3, '\x40');
            stbi_write_png_to_func(
                [](void* c, void* d, int n) {
                    static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
                },
                &png, width, 8, 3, rgb.data(), width * 3);
            res.set_content(png, "image/png");
        });
        s.Post("/telemetry", [this](const httplib::Request& req, httplib::Response& res) {
            server.record(req);
            res.set_content("{}", "application/json");
        });
        // The server starts before its base address is read into the bridge settings below.
        server.start();
        BridgeSettings b;
        // Every exchange address, silk and chart base included, points at the loopback.
        b.apiBase = server.base() + "/exchange/";
        b.keepAliveUrl = server.base() + "/api/keepAlive";
        b.logoutUrl = server.base() + "/api/logout";
        b.applicationKey = "ApjSxlKcfLsfyh24";
        b.silksFolder = dir.path() / "silks";
        RegisterSessionToken(kToken);
        b.silksBase = server.base();
        b.chartBase = server.base();
        ConfigureBridge(b);
        conn->execute("update tbl_SysCfg set value=? where Codice='DefaultEndPoint'",
                      server.base() + "/exchange/betting/json-rpc/v1");
        // Request and response timeouts are set to 5000.
        conn->exec(
            "update tbl_SysCfg set ValueNum=5000 where Codice in ('request_timeout','response_timeout')");
        RegisterSessionJobHandlers();
    }
    // Each session handler, and the placeOrders one the funds test installs, is replaced by an
    // empty function. This keeps them from reaching later tests.
    void TearDown() override {
        for (const auto& [process, handler] : SessionJobHandlers())
            processor::RegisterJobHandler(process, {});
        processor::RegisterJobHandler("placeOrders", {});  // a test's stand-in
    }

    // Queues a job and runs it through the processor's frame.
    int64_t run(const std::string& process, const std::string& p1 = "", const std::string& p2 = "") {
        conn->execute("insert into tbl_SysRetrieve2 (process, parameters, parameters2) values (?,?,?)",
                      process, p1, p2);
        const int64_t id = conn->lastInsertRowId();
        // A false return fails the test, but the ID is still handed back so the row can be
        // inspected.
        EXPECT_TRUE(processor::usp_Processor(*conn, id));
        return id;
    }
    // A NULL value or a missing row reads "<null>", so it cannot be mistaken for empty text.
    std::string col(int64_t j, const std::string& column) {
        return conn->queryText("select " + column + " from tbl_SysRetrieve2 where ID=?", j)
            .value_or("<null>");
    }
    // A missing setting or a NULL ValueNum reads -999.
    double cfgNum(const char* key) {
        return conn->queryDouble("select ValueNum from tbl_SysCfg where Codice=?", key).value_or(-999);
    }

    TempDir dir{"tarvolen-jobs"};
    std::unique_ptr<db::Connection> conn;
    LoopbackServer server;
    // Ordered pairs of a method-name fragment and the reply body; tests replace them before each
    // run.
    std::vector<std::pair<std::string, std::string>> accountReplies;
};

// Betting slowed for want of funds (more than five placements in a row refused) goes on at its own
// pace once the account's funds to bet (availableToBetBalance) have grown since the refusals began
// (above the lowest of the last read before them and every read since) to at least the least a
// refused placement asked, never less than the minimum stake (2), though no placement was tried and
// whatever brought them back. The balance shown (the cash, with the default that leaves the exposure
// out) plays no part, nor do funds that stay short; a count below the slowing stays. The funds to bet
// are no more than the exposure limit leaves.
TEST_F(SessionJobsTest, FundsToBetGrownToAStakeLiftTheSlowingForWantOfFunds) {
    struct Funds {
        double available, exposure;
        double limit = -10000;  // the exposure limit
    };
    const std::vector<double> sixOf500(6, 500);
    // For example, in "the least refused stake counts" the least asked is 50. The funds go from 10
    // before to 60, which is at least 50, so the count drops to 0. In "at the exposure limit, a
    // small win", exposure -9999.5 against limit -10000 leaves headroom of only 0.5, short of the
    // 5 asked, so the count stays at 6. A limit of -20000 lifts it.
    const struct {
        const char* name;
        std::vector<double> refused;  // what each refused placement asked of the funds to bet
        Funds before;                 // the last read before the refusals
        std::vector<Funds> reads;     // the reads since
        int after;                    // nofunds after the last read
    } cases[] = {
        {"exposure freed by a cancel, the cash the same",
         sixOf500,
         {100, -3900},
         {{100, -3900}, {3996, -4}},
         0},
        {"money paid in", sixOf500, {100, 0}, {{100, 0}, {900, 0}}, 0},
        {"money paid in before any read since", sixOf500, {100, 0}, {{900, 0}}, 0},
        {"a settlement brings them to the stake", sixOf500, {100, -400}, {{100, -400}, {560, 0}}, 0},
        {"a cent's win leaves them short of the stake", sixOf500, {100, -400}, {{100.01, -400}}, 6},
        {"the cash alone grown, the funds to bet the same", sixOf500, {100, -50}, {{100, -400}}, 6},
        {"still short", sixOf500, {100, 0}, {{-50, 0}}, 6},
        {"enough all along, never grown (an exposure limit refused them)", sixOf500, {900, 0}, {{900, 0}}, 6},
        {"grown from the lowest read since", sixOf500, {600, 0}, {{20, 0}, {590, 0}}, 0},
        {"the least refused stake counts", {500, 500, 500, 500, 500, 50}, {10, 0}, {{60, 0}}, 0},
        {"a lay's small liability, no less than the minimum stake",
         std::vector<double>(6, 0.03),
         {0.5, 0},
         {{1.5, 0}},
         6},
        {"the minimum stake reached", std::vector<double>(6, 0.03), {0.5, 0}, {{1.5, 0}, {2, 0}}, 0},
        {"not slowed", {500, 500, 500}, {100, 0}, {{900, 0}}, 3},
        // At the exposure limit the exchange refuses however much the account holds: what it can bet
        // is the limit's headroom.
        {"at the exposure limit, a small win",
         std::vector<double>(6, 5),
         {10000.56, -9999.5},
         {{10002.62, -9999.5}},
         6},
        {"exposure under the limit freed by a cancel",
         std::vector<double>(6, 5),
         {10000.56, -9999.5},
         {{10000.56, -9999.5}, {10500, -9000}},
         0},
        {"a raised exposure limit",
         std::vector<double>(6, 5),
         {10000.56, -9999.5},
         {{10000.56, -9999.5, -20000}},
         0},
    };
    // The reply is formatted with two decimals, so 100.01 reaches the handler exactly. Each read
    // is a full getAccountFunds job that must close OK.
    auto read = [&](Funds f) {
        char reply[256];
        std::snprintf(reply, sizeof reply,
                      R"({"jsonrpc":"2.0","result":{"availableToBetBalance":%.2f,"exposure":%.2f,)"
                      R"("exposureLimit":%.2f,"discountRate":0},"id":1})",
                      f.available, f.exposure, f.limit);
        accountReplies = {{"getAccountFunds", reply}};
        EXPECT_EQ(col(run("getAccountFunds"), "result_txt"), "OK");
    };
    double asked = 0;
    processor::RegisterJobHandler("placeOrders", [&](JobContext& job) {
        if (asked <= 0) return JobOutcome::success();
        job.fundsAsked = asked;
        return JobOutcome::failure("INSUFFICIENT_FUNDS");
    });
    auto place = [&](double funds) {
        asked = funds;
        conn->exec("insert into tbl_SysRetrieve2 (process, parameters) values ('placeOrders', '1')");
        // The placement is delivered straight to queue 16, so the refusal is counted as the job
        // closes.
        usp_Switch(*conn, Delivery{conn->lastInsertRowId(), 16});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful placement resets nofunds to 0, so no case starts from the count left by the
        // one before.
        place(0);  // a placement taken: no count
        ASSERT_EQ(cfgNum("nofunds"), 0);
        read(c.before);
        for (double funds : c.refused) place(funds);
        // Each refused placement adds one to nofunds.
        ASSERT_EQ(cfgNum("nofunds"), static_cast<double>(c.refused.size()));
        for (const Funds& f : c.reads) read(f);
        EXPECT_EQ(cfgNum("nofunds"), c.after);
    }
}

// A discountRate of 3.0 gives a fee factor of 0.01 × (1 − 0.03) = 0.0097. With
// balance_includes_liability at 1, the balance is 100 minus the −20 exposure, 120; at 0 it is 100.
TEST_F(SessionJobsTest, AccountFundsStoreBalanceExposureAndCommissionFactor) {
    accountReplies = {
        {"getAccountFunds",
         R"({"jsonrpc":"2.0","result":{"availableToBetBalance":100.00,"exposure":-20.00,"retainedCommission":0,)"
         R"("exposureLimit":-10000.0,"discountRate":3.0,"pointsBalance":10,"wallet":"UK"},"id":1})"}};
    // Only the first row counts toward the day's figures (12.5 and −0.6, net 11.9). Neither the
    // row dated long ago nor the row of strategy 4 counts.
    conn->exec(
        "insert into tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, profitAndLoss, BFTaxes) values "
        "(1, 0, strftime('%Y-%m-%d %H:%M:%f','now'), 12.5, -0.6), (2, 0, '2001-01-01 10:00:00.000', 99, -9), "
        "(3, 4, strftime('%Y-%m-%d %H:%M:%f','now'), 7, -1)");
    for (int net : {1, 0}) {
        conn->execute("update tbl_SysCfg set ValueNum=? where Codice='balance_includes_liability'", net);
        int64_t j = run("getAccountFunds");
        EXPECT_EQ(col(j, "result_txt"), "OK");
        EXPECT_EQ(col(j, "completed"), "1");
        EXPECT_DOUBLE_EQ(cfgNum("bf_balance_available"), net ? 120.0 : 100.0);
        EXPECT_DOUBLE_EQ(cfgNum("bf_liability"), -20.0);
        EXPECT_DOUBLE_EQ(cfgNum("exposure_limit"), -10000.0);
        EXPECT_DOUBLE_EQ(cfgNum("bf_fee_discount"), 0.0097);
        EXPECT_DOUBLE_EQ(cfgNum("daily_pl"), 12.5);
        EXPECT_DOUBLE_EQ(cfgNum("daily_fees"), -0.6);
        EXPECT_DOUBLE_EQ(cfgNum("daily_net_pl"), 11.9);
    }
    // After both runs, the last request carried the registered token and the application key.
    auto h = server.lastHeaders();
    EXPECT_EQ(h.find("X-Authentication")->second, kToken);
    EXPECT_EQ(h.find("X-Application")->second, "ApjSxlKcfLsfyh24");
}

// The day's figures count the rows whose stamp, read as UTC and shown in local time, falls on
// today: in zones far from UTC, stamps dated the day before or after today belong to it.
TEST_F(SessionJobsTest, AccountFundsDayFiguresFollowTheLocalDayFarFromUtc) {
    const std::string funds =
        R"({"jsonrpc":"2.0","result":{"availableToBetBalance":1,"exposure":0,"discountRate":0},"id":1})";
    struct Case {
        const char* zone;
        const char* nowUtc;
        std::vector<std::pair<const char*, bool>> stamps;  // counted today?
    };
    const Case cases[] = {
        // UTC+14: today is 2026-06-11 from 2026-06-10 10:00 UTC on.
        {"Pacific/Kiritimati",
         "2026-06-10 12:00:00",
         {{"2026-06-10 09:59:59.000", false},
          {"2026-06-10 10:00:00.000", true},
          {"2026-06-11 09:59:59.000", true},
          {"2026-06-11 10:00:00.000", false}}},
        // UTC-11: today is 2026-06-10 until 2026-06-11 11:00 UTC.
        {"Pacific/Pago_Pago",
         "2026-06-10 12:00:00",
         {{"2026-06-10 10:59:59.000", false},
          {"2026-06-10 11:00:00.000", true},
          {"2026-06-11 10:59:59.000", true},
          {"2026-06-11 11:00:00.000", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        // The zone holds only for this case's scope, and the manual clock fixes "now" at the
        // case's UTC instant.
        tarvolen::test::ScopedZone zone(c.zone);
        const tarvolen::test::ManualClock clock(c.nowUtc);
        conn->exec("delete from tbl_Races_Strategies");
        double expected = 0;
        int64_t race = 0;
        for (const auto& [stamp, counted] : c.stamps) {
            // Each stamp's profit is a distinct power of two, so the sum names exactly which rows
            // counted. For Kiritimati, the second and third give 2 + 4 = 6.
            const double pl = static_cast<double>(int64_t{1} << race);
            conn->execute(
                "insert into tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, profitAndLoss, BFTaxes) "
                "values (?, 0, ?, ?, 0)",
                ++race, stamp, pl);
            if (counted) expected += pl;
        }
        accountReplies = {{"getAccountFunds", funds}};
        conn->execute("insert into tbl_SysRetrieve2 (process, DateStart) values ('getAccountFunds', NULL)");
        // The run carries the manual clock, so today is taken from c.nowUtc and not from the
        // machine's time.
        processor::ProcessorRun run;
        run.clock = &clock;
        EXPECT_TRUE(processor::usp_Processor(*conn, conn->lastInsertRowId(), run));
        EXPECT_DOUBLE_EQ(cfgNum("daily_pl"), expected);
    }
}

TEST_F(SessionJobsTest, AccountErrorsCloseTheJobAndKeepTheSettings) {
    conn->exec("update tbl_SysCfg set ValueNum=55 where Codice='bf_balance_available'");
    accountReplies = {
        {"getAccountFunds",
         R"({"jsonrpc":"2.0","error":{"code":-32099,"message":"AANGX-0002","data":{"AccountAPINGException":)"
         R"({"errorCode":"INVALID_SESSION_INFORMATION","errorDetails":""}}},"id":1})"}};
    // A JSON-RPC error closes the job with result 0 and the errorCode as its text. The raw message
    // stays in Response, and the stored balance keeps its earlier 55.
    int64_t j = run("getAccountFunds");
    EXPECT_EQ(col(j, "result"), "0");
    EXPECT_EQ(col(j, "result_txt"), "INVALID_SESSION_INFORMATION");
    EXPECT_NE(col(j, "Response").find("AANGX-0002"), std::string::npos);
    EXPECT_DOUBLE_EQ(cfgNum("bf_balance_available"), 55);

    // A transport failure: the job gets the classified text and the log, never the token.
    int64_t k = run("listCurrencyRates");  // no reply configured: HTTP 400
    EXPECT_EQ(col(k, "result_txt"), "ERROR");
    EXPECT_NE(col(k, "HttpLog").find("even_BeginGetResponse response error="), std::string::npos);
    for (const char* c : {"HttpLog", "Response", "Request", "note"})
        EXPECT_EQ(col(k, c).find(kToken), std::string::npos) << c;
}

// An answer that passed the transport but is no JSON text ends the handler in an error: the
// activation closes the job as failure (no one would ever close it otherwise) and the
// settings stay as they were.
TEST_F(SessionJobsTest, UnreadableAnswerClosesTheJobAsFailure) {
    // The string holds a NUL, so its length comes from sizeof minus the terminator. std::string
    // then keeps every byte up to the end.
    static const char kMangled[] = "{\"jsonrpc\":\"2.0\",\x1f\x8b\x08\0\xff\"result\":{}}";
    const std::vector<std::string> handlers = {"getAccountFunds", "getAccountDetails", "listCurrencyRates"};
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"blanks", " \r\n"},
        {"cut short", R"({"jsonrpc":"2.0","result":{"availableToBetBalance":10)"},
        {"an error page", "<html><body>502 Bad Gateway</body></html>"},
        {"mangled bytes", std::string(kMangled, sizeof kMangled - 1)},
    };
    // Joins the four settings into one text so a single comparison shows whether any changed.
    const char* kept =
        "select group_concat(Codice || '=' || ifnull(ValueNum, ''), ';') from tbl_SysCfg where Codice in "
        "('bf_balance_available','bf_liability','bf_fee_discount','available_stakes_offset')";
    const std::string before = conn->queryText(kept).value_or("");
    for (const auto& process : handlers) {
        for (const auto& [what, answer] : answers) {
            SCOPED_TRACE(process + ", " + what);
            accountReplies = {{process, answer}};
            conn->execute("insert into tbl_SysRetrieve2 (process, parameters) values (?, '')", process);
            const int64_t j = conn->lastInsertRowId();
            // Delivered through the switch on queue 1, so the activation's closing path runs as it
            // would in service.
            usp_Switch(*conn, Delivery{j, 1});
            EXPECT_EQ(col(j, "completed"), "1");
            EXPECT_EQ(col(j, "result"), "0");
            EXPECT_EQ(col(j, "result_txt"), "ERROR");
            EXPECT_NE(col(j, "note").find("the exchange's answer is no JSON text"), std::string::npos)
                << col(j, "note");
            EXPECT_EQ(conn->queryText(kept).value_or(""), before);
        }
    }
    // Every job is closed and none is retried (one attempt each).
    const char* ours =
        " from tbl_SysRetrieve2 where process in ('getAccountFunds', 'getAccountDetails', "
        "'listCurrencyRates')";
    // No job is left open, and the total equals 3 handlers × 4 answers = 12, so no retry copy was
    // added.
    EXPECT_EQ(conn->queryInt(std::string("select count(*)") + ours + " and ifnull(completed, 0) = 0"), 0);
    EXPECT_EQ(conn->queryInt(std::string("select count(*)") + ours),
              static_cast<int64_t>(handlers.size() * answers.size()));
}

TEST_F(SessionJobsTest, CommissionAndCurrencyRates) {
    accountReplies = {
        {"getAccountDetails", R"({"result":{"currencyCode":"EUR","discountRate":0}})"},
        {"listCurrencyRates",
         R"({"result":[{"currencyCode":"EUR","rate":1.1142},{"currencyCode":"XXX","rate":9}]})"},
    };
    int64_t d = run("getAccountDetails");
    EXPECT_EQ(col(d, "result_txt"), "OK");
    EXPECT_DOUBLE_EQ(cfgNum("bf_fee_discount"), 0.01);
    int64_t r = run("listCurrencyRates");
    EXPECT_EQ(col(r, "result_txt"), "OK");
    EXPECT_DOUBLE_EQ(conn->queryDouble("select RateGBP from tbl_Currencies where Code='EUR'").value(),
                     1.1142);
    EXPECT_DOUBLE_EQ(cfgNum("available_stakes_offset"), 2.2284);
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_Currencies where Code='XXX'"), 0);
}

TEST_F(SessionJobsTest, KeepAliveAndLogOutReachTheExchangeWithTheToken) {
    // With response_log on, the keepAlive reply text is stored in Response.
    conn->exec("update tbl_SysCfg set ValueNum=1 where Codice='response_log'");
    int64_t k = run("KeepAlive");
    EXPECT_EQ(col(k, "result_txt"), "OK");
    EXPECT_EQ(col(k, "Response"), "OK");
    auto h = server.lastHeaders();
    EXPECT_EQ(h.find("X-Authentication")->second, kToken);
    // keepAlive sends no application key, unlike the account calls.
    EXPECT_EQ(h.count("X-Application"), 0u);
    EXPECT_EQ(h.find("Accept")->second, "application/json");

    int64_t l = run("LogOut");
    EXPECT_EQ(col(l, "result_txt"), "OK");
    EXPECT_NE(col(l, "Response").find("SUCCESS"), std::string::npos);
    EXPECT_EQ(server.lastHeaders().find("X-Authentication")->second, kToken);
    for (int64_t j : {k, l})
        for (const char* c : {"HttpLog", "Response", "Request"})
            EXPECT_EQ(col(j, c).find(kToken), std::string::npos) << c;
}

TEST_F(SessionJobsTest, SilkImageLandsInTheSilksFolderAndMarksTheRunners) {
    conn->exec(
        "insert into tbl_Horses (SelectionID, Nome, SilkPath) values ('1','A','123456.png'), "
        "('2','B','123456.png'), ('3','C','999.png')");
    // The first run writes a BMP; the size is checked before the first two bytes are read as its
    // "BM" mark. Every runner with that SilkPath gets a leading "*", while the other runner's path
    // stays as it was.
    int64_t j = run("getTimeFormSilk", "123456.png");
    EXPECT_EQ(col(j, "result_txt"), "OK") << col(j, "HttpLog");
    std::ifstream in(dir.path() / "silks" / "123456.bmp", std::ios::binary);
    std::string bmp((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bmp.size(), 26u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_Horses where SilkPath='*123456.png'"), 2);
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_Horses where SilkPath='999.png'"), 1);
    // The second run finds no runner with the plain path left, so none gets a second "*".
    run("getTimeFormSilk", "123456.png");
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_Horses where SilkPath='**123456.png'"), 0);

    // Names from the exchange are reduced to a safe set and stay in the folder.
    EXPECT_EQ(SilkFileName("*12/34.jpg"), "1234.bmp");
    EXPECT_EQ(SilkFileName("../../etc/passwd"), "....etcpasswd");
    EXPECT_EQ(SilkFileName(".."), "");
    EXPECT_EQ(SilkFileName("a b;c.png"), "abc.bmp");
    // A name that reduces to nothing closes the job with result 0.
    int64_t bad = run("getTimeFormSilk", "/..");
    EXPECT_EQ(col(bad, "result"), "0");
}

// The shipped settings name a relative data folder: the file lands once in that folder, not in
// a copy of its path nested inside it.
TEST_F(SessionJobsTest, SilkImageLandsInARelativeSilksFolder) {
    const auto cwd = std::filesystem::current_path();
    // The working folder is process-wide, so it is restored before any expectation can stop the
    // test.
    std::filesystem::current_path(dir.path());
    std::filesystem::create_directories("data/silks");
    BridgeSettings b = BridgeConfiguration();
    b.silksFolder = "data/silks";
    ConfigureBridge(b);
    // The slash in the name is dropped, so the file lands flat in data/silks.
    int64_t j = run("getTimeFormSilk", "c20261213gb/58701020.png");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(col(j, "result_txt"), "OK") << col(j, "HttpLog");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "silks" / "c20261213gb58701020.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "silks" / "data"));
}

// tbl_SysChart row 1 is the pending request. A stored answer sets b64, sets to_print to 1 and
// records the job's ID in last_com.
TEST_F(SessionJobsTest, ChartImageIsStoredUnlessANewerOneIs) {
    conn->execute("update tbl_SysChart set marketId='1234', selectionId='77' where ID=1");
    int64_t older = run("getChart", "1234", "77");
    EXPECT_EQ(col(older, "result_txt"), "OK") << col(older, "HttpLog");
    const std::string stored = conn->queryText("select b64 from tbl_SysChart where ID=1").value_or("");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(conn->queryInt("select to_print from tbl_SysChart where ID=1"), 1);
    EXPECT_EQ(conn->queryInt("select last_com from tbl_SysChart where ID=1"), older);
    // The request moved on to another runner: the first runner's answer is not stored as its chart.
    conn->execute("update tbl_SysChart set selectionId='8888', to_print=0 where ID=1");
    int64_t moved = run("getChart", "1234", "77");
    EXPECT_EQ(col(moved, "result_txt"), "OK");
    EXPECT_EQ(conn->queryInt("select to_print from tbl_SysChart where ID=1"), 0);
    EXPECT_EQ(conn->queryInt("select last_com from tbl_SysChart where ID=1"), older);
    // An answer of a job older than the one stored is dropped; the job still succeeds.
    conn->execute("update tbl_SysChart set last_com=?, to_print=0 where ID=1", older + 100);
    int64_t late = run("getChart", "1234", "8888");
    EXPECT_EQ(col(late, "result_txt"), "OK");
    EXPECT_EQ(conn->queryText("select b64 from tbl_SysChart where ID=1"), stored);
    EXPECT_EQ(conn->queryInt("select to_print from tbl_SysChart where ID=1"), 0);
    // A newer job replaces it.
    conn->execute("update tbl_SysChart set last_com=0 where ID=1");
    // With last_com at 0 the new job wins. Its 14-pixel image for 8888 differs from the stored
    // 12-pixel one.
    int64_t newer = run("getChart", "1234", "8888");
    EXPECT_EQ(col(newer, "result_txt"), "OK");
    EXPECT_NE(conn->queryText("select b64 from tbl_SysChart where ID=1"), stored);
    EXPECT_EQ(conn->queryInt("select last_com from tbl_SysChart where ID=1"), newer);
}

TEST_F(SessionJobsTest, ServiceJobs) {
    // ping copies its parameter into the ping setting.
    int64_t p = run("ping", "echo-42");
    EXPECT_EQ(conn->queryText("select value from tbl_SysCfg where Codice='ping'"), "echo-42");
    EXPECT_EQ(col(p, "result_txt"), "OK");

    int64_t k = run("kill_proc", "57");
    EXPECT_EQ(col(k, "result"), "0");
    EXPECT_TRUE(col(k, "result_txt").starts_with("ERROR ")) << col(k, "result_txt");

    // An empty second parameter is reported as missing.
    int64_t m = run("TrackMetric", "cpu", "");
    EXPECT_EQ(col(m, "result_txt"), "ERROR MISSING PARAMETERS");

    // With an endpoint and an instrumentation key set, the metric's body carries both the key and
    // the value.
    SetTelemetryEndpoint(server.base() + "/telemetry");
    conn->exec("update tbl_SysCfg set value='ikey-1' where Codice='instrumentation_key'");
    int64_t ok = run("TrackMetric", "cpu", "12.5");
    EXPECT_EQ(col(ok, "result_txt"), "OK");
    EXPECT_NE(server.lastBody().find("\"ikey-1\""), std::string::npos);
    EXPECT_NE(server.lastBody().find("\"value\":12.5"), std::string::npos);
    int64_t ev = run("TrackEvent", "Deadlock");
    EXPECT_EQ(col(ev, "result_txt"), "OK");
    // With no endpoint, the event job closes with text starting "ERR ".
    SetTelemetryEndpoint("");
    int64_t off = run("TrackEvent", "Deadlock");
    EXPECT_TRUE(col(off, "result_txt").starts_with("ERR ")) << col(off, "result_txt");

    auto player = std::make_shared<RecordingPlayer>();
    SetSoundPlayer(player);
    // The path is handed to the player without the file being checked. "other" has no setting, so
    // nothing plays for it.
    conn->exec("update tbl_SysCfg set value='/no/such/bet.wav' where Codice='wav_bet'");
    int64_t w = run("PlayWav", "bet");
    run("PlayWav", "other");
    EXPECT_EQ(col(w, "result_txt"), "OK");
    EXPECT_EQ(player->played, std::vector<std::string>{"/no/such/bet.wav"});
    // The player is cleared so no later test records into it.
    SetSoundPlayer(nullptr);
}

// The ladder's rows of closed and vanished markets go, from the ladder table of
// an upgraded database (the fixture's); the price store's stamp of such a market
// goes with them.
TEST_F(SessionJobsTest, CleaningOfTheLaddersOfClosedMarkets) {
    // Race 1 is CLOSED and race 3 has no market row, so their ladder rows and stamps go, and only
    // race 2's remain.
    conn->exec(
        "insert into tbl_Races (ID, BFMarketID_W_J, MarketStatus) values (1, '1.1', 'CLOSED'), (2, '1.2', "
        "'OPEN');"
        "insert into tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available) values "
        "(1, 1, 2.5, 10), (1, 1, 2.6, 11), (2, 1, 2.5, 12), (3, 1, 4.0, 13);"
        "insert into tbl_PriceStoreStamps (ID_Race, Owner, Seq) values (1, 7, 1), (2, 7, 1), (3, 7, 1)");
    int64_t c = run("record_cleaning_2");
    EXPECT_EQ(col(c, "result_txt"), "OK");
    EXPECT_EQ(
        conn->queryText("select group_concat(ID_Race || ':' || Back_Amount_Available) from tbl_BFPrices"),
        "2:12.0");
    EXPECT_EQ(conn->queryText("select group_concat(ID_Race) from tbl_PriceStoreStamps"), "2");
}

// A market past its hours of storage goes, with its runner rows, its rows of strategies that had no
// trades and the runners nothing refers to any more (rows left by markets gone before too); what
// still counts stays.
TEST_F(SessionJobsTest, CleaningOfMarketsPastTheirStorage) {
    // Race 1 closed 70 hours ago; race 2 is still ahead. Horse 1 is referred to only by race 1 and
    // horse 6 only by race 9, which has no market row. Horse 3 is kept by an archived trade, horse
    // 4 by its red flag and horse 5 by its notes. Of the strategy rows, those with trades stay,
    // race 9's included.
    conn->exec(
        "insert into tbl_Races (ID, BFMarketID_W_J, MarketStatus, Data) values "
        "(1, '1.1', 'CLOSED', strftime('%Y-%m-%d %H:%M:%f', 'now', '-70 hours')), "
        "(2, '1.2', 'OPEN', strftime('%Y-%m-%d %H:%M:%f', 'now', '+1 hours'));"
        "insert into tbl_Horses (ID, SelectionID, Nome, RedFlag, HorseNotes) values (1, '1', 'gone', 0, ''), "
        "(2, '2', 'runs today', 0, ''), (3, '3', 'traded last year', 0, ''), (4, '4', 'flagged', 1, ''), "
        "(5, '5', 'noted', 0, 'fast'), (6, '6', 'left before', NULL, NULL);"
        "insert into tbl_Races_Horses (ID_Race, ID_Horse) values (1, 1), (1, 3), (1, 4), (1, 5), (2, 2), (9, "
        "6);"
        "insert into tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) values (1, 1, 0), (1, 3, "
        "5), "
        "(2, 2, 0), (9, 6, 0);"
        "insert into tbl_Races_Strategies (ID_Race, ID_Strategy, TotTrades) values (1, 0, 0), (1, 5, 2), "
        "(2, 0, 0), (9, 0, NULL), (9, 5, 1);"
        "insert into tbl_Trades_old (ID, ID_Race, ID_Horse, Status) values (7, 1, 3, 'S');");
    EXPECT_EQ(col(run("record_cleaning_1"), "result_txt"), "OK");
    auto keys = [&](const char* sql) { return conn->queryText(sql).value_or(""); };
    EXPECT_EQ(keys("select group_concat(ID) from tbl_Races"), "2");
    EXPECT_EQ(keys("select group_concat(ID_Race || ':' || ID_Horse) from tbl_Races_Horses"), "2:2");
    EXPECT_EQ(keys("select group_concat(ID_Race || ':' || ID_Horse) from tbl_Races_Horses_Strategies"),
              "2:2");
    EXPECT_EQ(
        keys("select group_concat(ID_Race || ':' || ID_Strategy) from (select * from tbl_Races_Strategies "
             "order by ID_Race, ID_Strategy)"),
        "1:5,2:0,9:5");
    EXPECT_EQ(keys("select group_concat(ID) from (select ID from tbl_Horses order by ID)"), "2,3,4,5");
}

// The notes of archived trades and bets are cleared a day after; newer ones stay.
TEST_F(SessionJobsTest, CleaningOfDayOldNotes) {
    conn->exec(
        "insert into tbl_Trades_old (ID, Datestamp, note) values "
        "(1, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-30 hours'), 'old'), "
        "(2, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-1 hours'), 'new'), (3, NULL, 'undated');"
        "insert into tbl_Bets_old (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Data, Note) "
        "values "
        "(1, 1, '1.1', 1, 1, 'LIMIT', strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-30 hours'), "
        "'old'), "
        "(2, 1, '1.1', 1, 1, 'LIMIT', strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-1 hours'), "
        "'new');");
    EXPECT_EQ(col(run("record_cleaning_2"), "result_txt"), "OK");
    // A cleared note is NULL, which makes ID || note NULL and drops it from group_concat. Only row
    // 1's note, 30 hours old, went; the undated row keeps its note.
    EXPECT_EQ(conn->queryText("select group_concat(ID || note) from tbl_Trades_old"), "2new,3undated");
    EXPECT_EQ(conn->queryText("select group_concat(ID || Note) from tbl_Bets_old"), "2new");
}

TEST_F(SessionJobsTest, CleaningOfOldSuccessfulJobs) {
    conn->exec(
        "insert into tbl_SysRetrieve2 (process, result, Datestamp) values "
        "('listMarketBook', 1, strftime('%Y-%m-%d %H:%M:%f','now','localtime','-10 minutes')),"
        "('placeOrders', 1, strftime('%Y-%m-%d %H:%M:%f','now','localtime','-10 minutes')),"
        "('listMarketBook', 0, strftime('%Y-%m-%d %H:%M:%f','now','localtime','-10 minutes')),"
        "('listMarketBook', 1, strftime('%Y-%m-%d %H:%M:%f','now','localtime','-1 minutes'))");
    int64_t c = run("record_cleaning_4");
    EXPECT_EQ(col(c, "result_txt"), "OK");
    // The cleaning job's own row is in the table too, so 4 out of five rows means exactly one
    // went. The successful placement stays whatever its age.
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysRetrieve2"), 4);
    EXPECT_EQ(conn->queryInt("select count(*) from tbl_SysRetrieve2 where process='placeOrders'"), 1);
}

}  // namespace

namespace {

TEST_F(SessionJobsTest, SettingsComeFromTheStoreAndTheProxyPasswordFromMemory) {
    conn->exec(
        "update tbl_SysCfg set value='in-the-table' where Codice='ProxyServerPassword';"
        "update tbl_SysCfg set ValueNum=1234 where Codice='request_timeout';"
        "update tbl_SysCfg set ValueNum=1 where Codice='response_log';"
        "update tbl_SysCfg set value='proxy.local:8080' where Codice='ProxyServer'");
    // The proxy password is taken from memory, not from the table's value. It is cleared at the
    // end so no later read finds it.
    RegisterProxyPassword("from-memory");
    processor::JobSettings s = processor::ReadJobSettings(*conn);
    EXPECT_EQ(s.requestTimeout, 1234);
    EXPECT_TRUE(s.responseLog);
    EXPECT_EQ(s.proxyServer, "proxy.local:8080");
    EXPECT_EQ(s.proxyServerPassword, "from-memory");
    RegisterProxyPassword("");
}

}  // namespace
