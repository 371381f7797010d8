// The exchange's sessions expire while placements are on their way: the first refusal asks for
// a login, and the refusals of requests sent under the old session that come after the login
// send their jobs again under the new one instead of asking for another login.

#include <thread>

#include "core/db/cfg.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace ex = tarvolen::core::exchange;
namespace orders = tarvolen::core::processor::orders;

namespace {

// The login window answered with a new session of the local exchange at once.
class InstantLogin final : public ex::LoginHost {
  public:
    explicit InstantLogin(SimExchange& sim) : sim_(sim) {}
    int windows = 0;
    bool trayLoaded() override { return false; }
    void hideTrayMenus() override {}
    void showTrayMenus() override {}
    std::vector<std::string> closeOtherWindows() override { return {}; }
    ex::LoginWindowResult showLoginWindow() override {
        ++windows;
        return {"SUCCESS", sim_.login()};
    }
    void reopenWindow(const std::string&) override {}

  private:
    SimExchange& sim_;
};

class SessionExpiryTest : public OrdersTest {
  protected:
    double loginError() { return tarvolen::core::db::fun_GetCfgDbl(*db, "login_error").value_or(-1); }
    // The main clock's part: a login while login_error asks for one.
    void mainClockTick(InstantLogin& host) {
        if (loginError() != 1) return;
        std::string token;
        ASSERT_EQ(ex::ExchangeLogin(host, *db, {}, token), 1);
    }
    int64_t queue(const std::string& process, const std::string& p1) {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES (?, ?, 1, 1)",
            process, p1);
        return db->lastInsertRowId();
    }
    // Runs the job on a connection of its own (a reader of the broker).
    void runOn(int64_t job) {
        auto conn = fresh.open();
        tarvolen::core::processor::ActivationOptions o;
        o.clock = &clock;
        tarvolen::core::processor::usp_Switch(*conn, tarvolen::core::processor::Delivery{job, 16}, o);
        ex::CloseThreadConnections();
    }
    std::string results(const std::vector<int64_t>& jobs) {
        std::string out;
        for (int64_t j : jobs) out += (out.empty() ? "" : ", ") + result(j);
        return out;
    }
};

TEST_F(SessionExpiryTest, PlacementsInFlightAtAnExpiryOpenOneLoginWindowAndAreSentAgain) {
    constexpr int kInFlight = 6;
    InstantLogin host(sim);
    std::vector<int64_t> held, jobs;
    for (int i = 0; i < kInFlight; ++i) held.push_back(bet({.size = 5, .price = 900}));
    // The exchange holds their answers while the sessions expire and a login follows (long enough
    // for a busy machine, well within the calls' time-outs).
    cfgNum("request_timeout", 20000);
    cfgNum("response_timeout", 20000);
    sim->injectFailure({.rpcMethod = "placeOrders", .delayMs = 5000, .count = kInFlight});
    std::vector<std::thread> readers;
    for (int64_t b : held) {
        jobs.push_back(queue("placeOrders", std::to_string(b)));
        readers.emplace_back([this, job = jobs.back()] { runOn(job); });
    }
    ASSERT_TRUE(WaitUntil([&] { return placementsSent() >= kInFlight; }));
    ASSERT_EQ(placementsSent(), kInFlight);
    sim->control("expireSessions", "{}");
    // The first refusal asks for the login.
    const int64_t first = bet({.size = 5, .price = 900});
    EXPECT_EQ(result(run("placeOrders", std::to_string(first))), "0 NO_SESSION");
    mainClockTick(host);
    EXPECT_EQ(host.windows, 1);
    EXPECT_EQ(loginError(), 0);

    for (auto& t : readers) t.join();
    mainClockTick(host);
    EXPECT_EQ(host.windows, 1);  // the old session's refusals asked for no second login
    EXPECT_EQ(results(jobs),
              "0 NO__SESSION, 0 NO__SESSION, 0 NO__SESSION, 0 NO__SESSION, 0 NO__SESSION, "
              "0 NO__SESSION");

    // Every placement is sent again under the new session and placed once.
    held.push_back(first);
    for (int i = 0; i <= kInFlight; ++i) EXPECT_EQ(result(runQueued("placeOrders")), "1 OK");
    EXPECT_EQ(openJobs("placeOrders"), 0);
    for (int64_t b : held) EXPECT_EQ(betText("Status || ' ' || (BF_Bet_ID > 0)", b), "U 1") << b;
    EXPECT_EQ(exchangeOrders().size(), held.size());
    EXPECT_EQ(host.windows, 1);
}

// A refusal for want of a session, by when it was sent: under the current session it asks for a
// login; under one a login has replaced meanwhile the job goes again, unless it would place a bet
// on prices that are old by now.
TEST_F(SessionExpiryTest, ARefusalOfAnEarlierSessionSendsTheJobAgain) {
    const struct {
        const char* name;
        bool loginMeanwhile;
        bool queuedLongAgo;
        const char* result;
        double loginError;
        const char* betAfterCopy;  // "" when no copy is queued
    } cases[] = {
        {"sent under the current session", false, false, "0 NO_SESSION", 1, ""},
        {"sent before the login", true, false, "0 NO__SESSION", 0, "U"},
        {"sent before the login, decided long ago", true, true, "0 NO__SESSION", 0, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db->execute("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'login_error'");
        sim->control("expireSessions", "{}");
        const int64_t b = bet({.size = 5, .price = 900});
        const int64_t job = queue("placeOrders", std::to_string(b));
        orders::SetPlacementProbe([&](orders::PlacementPoint p, int64_t) {
            if (p != orders::PlacementPoint::AnswerReceived) return;
            if (c.loginMeanwhile) ex::RegisterSessionToken(sim.login());
            if (c.queuedLongAgo)
                db->execute(
                    "UPDATE tbl_SysRetrieve2 SET Datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now', "
                    "'localtime', "
                    "'-40 seconds') WHERE ID = ?",
                    job);
        });
        runId(job);
        orders::SetPlacementProbe({});
        EXPECT_EQ(result(job), c.result);
        EXPECT_EQ(loginError(), c.loginError);
        if (!*c.betAfterCopy) {
            EXPECT_EQ(openJobs("placeOrders"), 0);
            ex::RegisterSessionToken(sim.login());
            continue;
        }
        runQueued("placeOrders");
        EXPECT_EQ(betText("Status", b), c.betAfterCopy);
        EXPECT_EQ(loginError(), 0);
    }
    EXPECT_EQ(exchangeOrders().size(), 1u);
}

// A placement decided 20 s ago loses its session; the login sends a copy, and the copy loses its
// session too. The copy carries the time the bet was decided, so the half minute of the old-prices
// rule runs from the decision however many logins send it again: a second login within it sends
// the copy's copy (still with that time), one after it sends nothing.
TEST_F(SessionExpiryTest, ALoginsCopyOfAPlacementKeepsTheTimeItsBetWasDecided) {
    const struct {
        const char* name;
        int secondLoginAfter;  // seconds after the decision
        bool sentAgain;
    } cases[] = {
        {"second login within the half minute", 25, true},
        {"second login after the half minute", 35, false},
    };
    InstantLogin host(sim);
    ex::LoginOptions options;
    options.clock = &clock;
    auto login = [&] {
        ASSERT_EQ(loginError(), 1);
        std::string token;
        ASSERT_EQ(ex::ExchangeLogin(host, *db, {}, token, options), 1);
    };
    // The open placement of bet `b` (0 when none).
    auto openPlacement = [&](int64_t b) {
        return db
            ->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND parameters = ? AND "
                "ifnull(completed, 0) = 0",
                std::to_string(b))
            .value_or(0);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.offset = std::chrono::milliseconds(0);
        const int64_t b = bet({.size = 5, .price = 900});
        const std::string decided = tarvolen::core::JobTimestamp(clock.now() - std::chrono::seconds(20));
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, Datestamp) "
            "VALUES ('placeOrders', ?, 1, 1, ?)",
            std::to_string(b), decided);
        const int64_t job = db->lastInsertRowId();
        sim->control("expireSessions", "{}");
        runId(job);
        ASSERT_EQ(result(job), "0 NO_SESSION");
        login();

        const int64_t copy = openPlacement(b);
        ASSERT_NE(copy, 0);
        EXPECT_EQ(text("SELECT Datestamp FROM tbl_SysRetrieve2 WHERE ID = ?", copy), decided);
        sim->control("expireSessions", "{}");
        runId(copy);
        ASSERT_EQ(result(copy), "0 NO_SESSION");
        clock.offset = std::chrono::seconds(c.secondLoginAfter - 20);
        login();

        const int64_t copyOfCopy = openPlacement(b);
        if (c.sentAgain) {
            ASSERT_NE(copyOfCopy, 0);
            EXPECT_EQ(text("SELECT Datestamp FROM tbl_SysRetrieve2 WHERE ID = ?", copyOfCopy), decided);
            runId(copyOfCopy);
            EXPECT_EQ(result(copyOfCopy), "1 OK");
            EXPECT_EQ(betText("Status", b), "U");
        } else {
            EXPECT_EQ(copyOfCopy, 0);
            EXPECT_NE(
                text("SELECT note FROM tbl_SysRetrieve2 WHERE ID = ?", copy).find("decided on old prices"),
                std::string::npos);
            EXPECT_EQ(betText("ifnull(BF_Bet_ID, 'none')", b), "none");
        }
    }
    EXPECT_EQ(placementsSent(), 5);  // the first case's three sendings, the second's two
    EXPECT_EQ(exchangeOrders().size(), 1u);
}

}  // namespace
