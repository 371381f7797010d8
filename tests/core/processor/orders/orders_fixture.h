#pragma once
// A new database wired to the local exchange: one open WIN market of the
// exchange's own catalogue stands in tbl_Races (id 1) with two of its runners
// (horses 1 and 2), strategies 0, 1 and 5; jobs are run through the real
// activation procedure and frame; the exchange's clock moves only by control, the program's only
// when the test moves it (SimulatedClock).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/orders/order_common.h"
#include "support/fresh_database.h"
#include "support/sim_day.h"
#include "support/sim_fixture.h"

extern char** environ;

namespace tarvolen::test {

// Starts this test program again as a child running only test `test` (its output to /dev/null),
// with `vars` added to this process's environment; returns its pid, 0 when it could not start.
inline pid_t SpawnThisTest(const std::string& test, std::vector<std::string> vars) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    self[n] = '\0';
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The orders tests' clock: simulated time. It starts at the real time of the test's start and
// moves only when the test moves it (`offset`) or when the program sleeps on it (a job run before
// its start waits for it: the sleep jumps the time to that start, as nothing else happens
// meanwhile). What a test measures on it is the program's schedule alone, however busy the
// machine: an exchange call takes no time on it, whatever it takes in real time. The fixture
// makes it the program's clock too, so that the database's own 'now' (the jobs' default start
// times, the stamps that triggers and tests write) lies on the same timeline. A thread waiting on
// it (a broker's timer) looks at it in short slices of real time.
class SimulatedClock final : public core::Clock {
  public:
    // The time the test (or a sleep of the program) moved the clock by, in milliseconds; read and
    // moved from any thread.
    class Offset {
      public:
        using Ms = std::chrono::milliseconds;
        Offset() = default;
        Offset(const Offset& o) : ms_(o.ms_.load()) {}
        Offset& operator=(const Offset& o) {
            ms_ = o.ms_.load();
            return *this;
        }
        Offset& operator=(Ms d) {
            ms_ = d.count();
            return *this;
        }
        Offset& operator+=(Ms d) {
            ms_ += d.count();
            return *this;
        }
        operator Ms() const { return Ms(ms_.load()); }
        Ms::rep count() const { return ms_.load(); }
        friend Ms operator-(const Offset& a, const Offset& b) { return Ms(a) - Ms(b); }
        friend Ms operator+(const Offset& a, Ms d) { return Ms(a) + d; }
        // Moved on to `to` unless it is there already (never back).
        void reach(Ms to) {
            auto at = ms_.load();
            while (at < to.count() && !ms_.compare_exchange_weak(at, to.count())) {
            }
        }

      private:
        std::atomic<Ms::rep> ms_{0};
    };
    mutable Offset offset;

    SimulatedClock() = default;
    // Starting at `start` (a child process that stands for the program beside a test: at the
    // test's time).
    explicit SimulatedClock(TimePoint start) : start_(std::chrono::floor<std::chrono::milliseconds>(start)) {}

    TimePoint now() const override {
        auto t = start_ + std::chrono::milliseconds(offset);
        if (realTime_)
            t += std::chrono::duration_cast<TimePoint::duration>(std::chrono::steady_clock::now() -
                                                                 steadyStart_);
        return t;
    }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return steadyStart_ + (now() - start_);
    }
    void sleepUntil(TimePoint deadline) const override {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        if (left.count() <= 0) return;
        if (realTime_)
            std::this_thread::sleep_for(left);
        else
            offset.reach(std::chrono::milliseconds(offset) + left);
    }
    // From now on real time flows on the clock too, plus the offset.
    void followRealTime() { realTime_ = true; }

  private:
    TimePoint start_ = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
    std::atomic<bool> realTime_{false};
};

// A child process that stands for the program beside a test (a run killed, an earlier run) runs on
// the test's simulated time: the test passes its time in the child's environment (ChildClockVar),
// and the child starts its clock there (ChildClockStart; the real time where none is passed).
inline constexpr const char* kChildClockVar = "TARVOLEN_TEST_CLOCK_MS";
inline std::string ChildClockVar(const core::Clock& clock) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch());
    return std::string(kChildClockVar) + "=" + std::to_string(ms.count());
}
inline core::Clock::TimePoint ChildClockStart() {
    const char* ms = std::getenv(kChildClockVar);
    if (!ms || !*ms) return std::chrono::system_clock::now();
    return core::Clock::TimePoint(std::chrono::milliseconds(std::stoll(ms)));
}

struct BetSpec {
    const char* side = "B";
    double size = 5;
    double price = 3;
    const char* persistence = "LAPSE";
    int nBet = 1;
    int64_t horse = 1;
    int64_t trade = 0;  // 0: a new trade
    const char* status = "N";
};

class OrdersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::SetProgramClock(&clock);
        db = fresh.open();
        core::exchange::ConfigureBridge(core::exchange::BridgeSettingsFor(
            sim.bettingUrl(), sim.baseUrl(), sim.appKey(), fresh.dir().path() / "silks"));
        core::exchange::RegisterSessionToken(sim.login());
        core::processor::orders::RegisterOrderJobHandlers();
        cfg("DefaultEndPoint", sim.bettingUrl());
        cfgNum("min_currency_stake", 2);
        cfgNum("request_timeout", 3000);
        cfgNum("response_timeout", 3000);

        const auto markets =
            nlohmann::json::parse(sim->control("markets", R"({"status":"OPEN","inplay":false})"))["markets"];
        for (const auto& m : markets) {
            if (m["marketType"] == "WIN" && m["runners"].size() >= 2 && m["turnInPlayEnabled"].get<bool>() &&
                m["bspMarket"].get<bool>()) {
                marketId = m["marketId"].get<std::string>();
                sel1 = m["runners"][0]["selectionId"].get<int64_t>();
                sel2 = m["runners"][1]["selectionId"].get<int64_t>();
                break;
            }
        }
        ASSERT_FALSE(marketId.empty());
        // Back offers at 3.00 on runner 1 (lay from 3.05), at 10.0 on runner 2.
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 3.0));
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel2, 10.0));
        db->execute(
            "INSERT INTO tbl_Races (ID, Data, EventId, IsParent, MarketName, marketType, eventType, "
            "numberOfWinners, "
            "marketBaseRate, MarketStatus, BFMarketID_W_J, in_play, turnInPlayEnabled, bspMarket) "
            "VALUES (1, '2026-05-01 14:00:00.000', 'E1', 1, 'R1', 'WIN', 'Horse Racing', 1, 5, 'OPEN', ?, 0, "
            "1, 1)",
            marketId);
        db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, ?, 'One'), (2, ?, 'Two')",
                    std::to_string(sel1), std::to_string(sel2));
        db->execute(
            "INSERT INTO tbl_Races_Horses (ID, ID_Race, ID_Horse, RunnerName, BFMarketID_W_J, BFSelectionID) "
            "VALUES (101, 1, 1, 'One', ?1, ?2), (102, 1, 2, 'Two', ?1, ?3)",
            marketId, std::to_string(sel1), std::to_string(sel2));
        db->exec(R"sql(
            INSERT OR IGNORE INTO tbl_Strategies (ID, Descr, Capital) VALUES (1, 'Manual', '0'), (5, 'Five', '100');
            INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp)
                SELECT 1, s, '2026-05-01 14:00:00.000' FROM (SELECT 0 AS s UNION SELECT 1 UNION SELECT 5);
            INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected, CustomValue1, CustomValue3)
                SELECT 1, h.ID_Horse, s.s, 1, 7, 8 FROM tbl_Races_Horses h,
                    (SELECT 0 AS s UNION SELECT 1 UNION SELECT 5) s;
        )sql");
    }
    void TearDown() override {
        core::exchange::CloseThreadConnections();
        core::SetProgramClock(nullptr);
    }
    // For a test that runs real clocks (the tray's timers, a broker's) or another process that
    // runs on real time beside the program: real time flows on the test's clock too, and the
    // program's own clock (the database's 'now') is the real one, as that process's.
    void followRealTime() {
        clock.followRealTime();
        core::SetProgramClock(nullptr);
    }

    void cfg(const char* key, const std::string& value) {
        db->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = ?", value, key);
        if (db->changes() == 0)
            db->execute("INSERT INTO tbl_SysCfg (Codice, value) VALUES (?, ?)", key, value);
    }
    void cfgNum(const char* key, double value) {
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", value, key);
        if (db->changes() == 0)
            db->execute("INSERT INTO tbl_SysCfg (Codice, ValueNum) VALUES (?, ?)", key, value);
    }
    void stepOptions(int nBet, const char* closeTrade, const char* deleteCloseTrade = "n") {
        db->execute(
            "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, place_closetrade, "
            "place_remove_check, "
            "clear_input_onmatch, delete_closetrade, delete_remove_check, clear_input_ondelete) "
            "VALUES (5, ?, 'LIMIT', ?, 'y', 'y', ?, 'y', 'y')",
            nBet, closeTrade, deleteCloseTrade);
    }

    int64_t trade() {
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, event_type) "
            "VALUES (1, 1, 101, 5, 'O', 'Horse Racing')");
        return db->lastInsertRowId();
    }
    // A new bet as the engine writes it (the insert trigger's job is not used: tests run jobs themselves).
    int64_t bet(const BetSpec& b) {
        const int64_t t = b.trade ? b.trade : trade();
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, "
            "RequiredPrice, OriginalSize, OriginalPrice, Status, BidType, ID_Strategy, Persistence, "
            "SkipThrottle, noTrig) "
            "VALUES (1, ?, ?, ?, ?, ?, 'LIMIT', ?, ?, ?, ?, ?, ?, 5, ?, 1, 1)",
            marketId, b.horse, b.horse == 1 ? sel1 : sel2, t, b.nBet, b.size, b.price, b.size, b.price,
            b.status, b.side, b.persistence);
        return db->lastInsertRowId();
    }

    // Inserts a job and runs it through the activation procedure; returns its id.
    // The broker started and stopped on the database, as at a program's next start: its start
    // closes the jobs the last run left and the start-up look-up decides what they left open.
    void startBrokerOnce() {
        core::processor::BrokerOptions options;
        options.openConnection = fresh.factory();
        core::processor::Broker broker(options);
        broker.start();
        broker.stop();
    }
    int64_t run(const std::string& process, const std::string& p1, const std::string& p2 = "",
                const std::string& p3 = "") {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, priority, "
            "MaxAttempts) "
            "VALUES (?, ?, ?, ?, 1, 1)",
            process, p1, p2, p3);
        const int64_t id = db->lastInsertRowId();
        runId(id);
        return id;
    }
    void runId(int64_t id) {
        core::processor::ActivationOptions o;
        o.clock = &clock;
        core::processor::usp_Switch(*db, core::processor::Delivery{id, 16}, o);
    }
    // Runs the oldest open job of a process; returns its id (0 when none).
    int64_t runQueued(const std::string& process) {
        auto id = db->queryInt(
            "SELECT ID FROM tbl_SysRetrieve2 WHERE process = ? AND ifnull(completed, 0) = 0 ORDER BY ID "
            "LIMIT 1",
            process);
        if (!id) return 0;
        runId(*id);
        return *id;
    }
    int64_t openJobs(const std::string& process) {
        return db
            ->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ? AND ifnull(completed, 0) = 0",
                       process)
            .value_or(0);
    }

    // Runs the look-ups of undecided placements (with `givenUp`, those of a bet given up) in
    // the order they fall due, moving the clock to each one's start (no real waiting);
    // returns their results with the seconds after the bet's sending at which they ran.
    std::vector<std::pair<double, std::string>> runLookUps(int64_t betId, int limit = 20,
                                                           bool givenUp = false) {
        std::vector<std::pair<double, std::string>> out;
        const auto sent = core::ParseJobTimestamp(betText("LastGet", betId));
        for (int i = 0; i < limit; ++i) {
            auto id = db->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters3 = ? "
                "AND ifnull(completed, 0) = 0 AND (ifnull(parameters2, '') LIKE ? || '%') = ? "
                "ORDER BY DateStart, ID LIMIT 1",
                std::to_string(betId), std::string(core::processor::orders::kLateLookUp), givenUp ? 1 : 0);
            if (!id) break;
            if (auto start = core::ParseJobTimestamp(
                    text("SELECT DateStart FROM tbl_SysRetrieve2 WHERE ID = ?", *id))) {
                const auto ahead =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*start - clock.now());
                if (ahead.count() > 0) clock.offset += ahead;
            }
            runId(*id);
            const double after = sent ? std::chrono::duration<double>(clock.now() - *sent).count() : -1;
            out.emplace_back(after, result(*id));
        }
        return out;
    }

    // A bet placed on the exchange through placeOrders.
    int64_t placed(const BetSpec& spec) {
        const int64_t b = bet(spec);
        EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
        return b;
    }
    // The bet's customer reference, and its exchange id as a listCurrentOrders job names it.
    std::string ref(int64_t b) { return core::processor::orders::CustomerReference(b, betText("Data", b)); }
    std::string ids(int64_t b) { return "\"" + betText("BF_Bet_ID", b) + "\""; }
    std::string tradeStatus(int64_t b) {
        return text(
            "SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
            "WHERE b.ID = ?",
            b);
    }

    std::string text(const std::string& sql, int64_t id) { return db->queryText(sql, id).value_or("<null>"); }
    double num(const std::string& sql, int64_t id) { return db->queryDouble(sql, id).value_or(-999); }
    std::string result(int64_t job) {
        return text(
            "SELECT ifnull(result, 'null') || ' ' || ifnull(result_txt, 'null') FROM tbl_SysRetrieve2 WHERE "
            "ID = ?",
            job);
    }
    std::string betText(const char* column, int64_t betId) {
        return text(std::string("SELECT ") + column + " FROM tbl_Bets WHERE ID = ?", betId);
    }
    double betNum(const char* column, int64_t betId) {
        return num(std::string("SELECT ") + column + " FROM tbl_Bets WHERE ID = ?", betId);
    }
    std::string tradeNote(int64_t betId) {
        return text("SELECT t.note FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID WHERE b.ID = ?",
                    betId);
    }
    std::string lastRequest(const std::string& method) {
        std::string body;
        for (const auto& r : sim->requests())
            if (r.body.find("SportsAPING/v1.0/" + method) != std::string::npos) body = r.body;
        return body;
    }
    int placementsSent() {
        int n = 0;
        for (const auto& r : sim->requests())
            if (r.body.find("SportsAPING/v1.0/placeOrders") != std::string::npos) ++n;
        return n;
    }
    // The exchange's own current orders (all of this account's open and matched bets).
    nlohmann::json exchangeOrders() { return SimBettingCall(sim, "listCurrentOrders")["currentOrders"]; }
    // The exchange's whole answer to an ask of order `exchangeId` now, as an answer to hand the program
    // later (one made before what the test does next).
    std::string currentOrdersAnswer(const std::string& exchangeId) {
        return nlohmann::json{{"jsonrpc", "2.0"},
                              {"result", SimBettingCall(sim, "listCurrentOrders",
                                                        nlohmann::json{{"betIds", {exchangeId}}}.dump())}}
            .dump();
    }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db;
    SimExchange sim;
    SimulatedClock clock;
    std::string marketId;
    int64_t sel1 = 0, sel2 = 0;
};

// An orders fixture that keeps the log lines written while a test runs.
class LoggedOrdersTest : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        sink = core::addLogSink([this](const core::LogEvent& e) {
            std::lock_guard lock(logMutex);
            log.emplace_back(e.text);
        });
    }
    void TearDown() override {
        core::removeLogSink(sink);
        OrdersTest::TearDown();
    }
    // How many of the lines hold `part`.
    int logLines(const std::string& part) {
        std::lock_guard lock(logMutex);
        int n = 0;
        for (const auto& l : log) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    int sink = 0;
    std::mutex logMutex;
    std::vector<std::string> log;
};

}  // namespace tarvolen::test
