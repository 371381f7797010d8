// A soak of the order jobs against the local exchange with injected faults: lost
// answers (the exchange places the bet after the bridge gave up: at once, 5 s and 65 s
// late; or cancels it), 503s, answers that come back with 200 but cannot be read (cut, an HTML page,
// a value of the wrong type), the exchange's own time-outs, placements that never
// happened, lost sessions, duplicate jobs. At the end every bet in the database must
// match the exchange's own record: none lost, none doubled, none undecided, none
// believed gone while live nor live while gone.

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;

namespace {

class OrdersSoak : public OrdersTest {
  protected:
    // The exchange's faults play out in real time (answers held, bets placed seconds late), and the
    // look-ups are to meet them as they come: the program's schedule runs in real time beside them.
    void SetUp() override {
        OrdersTest::SetUp();
        followRealTime();
    }
    // Runs the open checks that are due now.
    void runDueChecks() {
        for (;;) {
            auto id = db->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process IN ('listCurrentOrders', 'cancelOrders') AND "
                "ifnull(completed, 0) = 0 AND (DateStart IS NULL OR DateStart <= ?) ORDER BY ID LIMIT 1",
                core_now());
            if (!id) return;
            runId(*id);
        }
    }
    std::string core_now() {
        return db
            ->queryText("SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', ?)",
                        "+" + std::to_string(clock.offset.count() / 1000) + " seconds")
            .value_or("");
    }
    // Asks the exchange about the bets an answer left in doubt (a cancel whose answer was lost, on
    // a busy machine also one that no fault was injected into), a few at a time, as the clock's
    // look-up of open bets does, until none is left in doubt (or the rounds run out).
    void askFlaggedBets() {
        for (int round = 0; round < 20; ++round) {
            auto& st = db->cached(
                "SELECT BF_Bet_ID FROM tbl_Bets WHERE ReCheckRequired = 1 AND ifnull(Deleted, 0) = 0 AND "
                "BF_Bet_ID > 0 ORDER BY ID");
            std::vector<std::string> ids;
            while (st.step()) ids.push_back(st.getText(0));
            st.reset();
            if (ids.empty()) return;
            for (size_t i = 0; i < ids.size(); i += 5) {
                std::string list;
                for (size_t j = i; j < std::min(ids.size(), i + 5); ++j)
                    list += (list.empty() ? "\"" : ",\"") + ids[j] + "\"";
                run("listCurrentOrders", list);
            }
        }
    }
    nlohmann::json allExchangeOrders() {
        nlohmann::json all = nlohmann::json::array();
        for (int from = 0;; from += 1000) {
            tarvolen::core::exchange::HttpGetCall c;
            c.method = "POST";
            c.url = sim.bettingUrl();
            c.request =
                R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCurrentOrders","params":{"fromRecord":)" +
                std::to_string(from) + "}}";
            c.timeout1 = c.timeout2 = kHangGuardMs;
            auto r =
                nlohmann::json::parse(tarvolen::core::exchange::HttpGet(c).response.value_or("{}"))["result"];
            for (auto& o : r["currentOrders"]) all.push_back(o);
            if (!r["moreAvailable"].get<bool>()) return all;
        }
    }
};

TEST_F(OrdersSoak, TwoThousandOrdersWithFaultsEndAsTheExchangeRecordsThem) {
    cfgNum("request_timeout", 250);
    cfgNum("response_timeout", 250);
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<int> pct(0, 99);
    std::map<std::string, int> faults;
    const int kOrders = 2000;
    const auto started = std::chrono::steady_clock::now();
    auto lastVeryLate = started;
    for (int i = 0; i < kOrders; ++i) {
        const bool matchAtOnce = pct(rng) < 8;
        const int64_t b =
            bet({.side = "B", .size = 2, .price = matchAtOnce ? 3.0 : 900.0, .horse = 1 + i % 2});
        const int f = pct(rng);
        if (i < 300 && i % 25 == 3) {
            // Answered 65 s late, placed all the same: after the last look-up but one.
            sim->injectFailure({.rpcMethod = "placeOrders", .delayMs = 65250}), ++faults["placed 65 s late"];
            lastVeryLate = std::chrono::steady_clock::now();
        } else if (f < 3) {
            sim->injectFailure({.rpcMethod = "placeOrders", .delayMs = 400}),
                ++faults["lost answer (placed late)"];
        } else if (f < 5) {
            sim->injectFailure({.rpcMethod = "placeOrders", .httpStatus = 503}), ++faults["503"];
        } else if (f < 7) {
            sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT"}),
                ++faults["TIMEOUT (placed)"];
        } else if (f < 8) {
            sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT_LAPSED"}),
                ++faults["TIMEOUT (not placed)"];
        } else if (f < 9) {
            sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "INVALID_SESSION_INFORMATION"}),
                ++faults["session lost"];
        } else if (f < 10) {
            sim->injectFailure({.rpcMethod = "placeOrders", .truncate = true}),
                ++faults["cut answer (placed)"];
        } else if (f < 11) {
            sim->injectFailure(
                {.rpcMethod = "placeOrders", .answerBody = "<html><body>Service Unavailable</body></html>"}),
                ++faults["HTML answer (not placed)"];
        } else if (f < 12) {
            sim->injectFailure({.rpcMethod = "placeOrders",
                                .answerBody =
                                    R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":)"
                                    R"([{"status":"SUCCESS","betId":1,"sizeMatched":"x"}]}})",
                                .process = true}),
                ++faults["wrong types (placed)"];
        } else if (f < 13) {
            sim->injectFailure({.rpcMethod = "placeOrders", .delayMs = 5250}),
                ++faults["placed 5 s after the time-out"];
        }
        run("placeOrders", std::to_string(b));
        if (pct(rng) < 5) run("placeOrders", std::to_string(b)), ++faults["duplicate job"];
        // Most unmatched bets are cancelled again (funds), some with a failing cancel.
        if (!matchAtOnce && pct(rng) < 85) {
            const int c = pct(rng);
            if (c < 3)
                sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 503}), ++faults["cancel 503"];
            else if (c < 5)
                sim->injectFailure({.rpcMethod = "cancelOrders", .delayMs = 400}),
                    ++faults["lost cancel answer (cancelled late)"];
            run("cancelOrders", std::to_string(b));
        }
        runDueChecks();
    }
    // The faults are over. What settles the bets now is given time-outs that only a hang reaches:
    // on a busy machine a call of a quarter of a second would be lost without a fault.
    cfgNum("request_timeout", 60000);
    cfgNum("response_timeout", 60000);
    // The late placements land; the re-login sends the bets a lost session kept.
    std::this_thread::sleep_until(
        std::max(lastVeryLate + std::chrono::milliseconds(66000),
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(5500)));
    db->execute("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'login_error'");
    auto& st = db->cached(
        "SELECT ID FROM tbl_Bets WHERE Status = 'N' AND ifnull(ReCheckRequired, 0) = 0 AND Deleted = 0");
    std::vector<int64_t> kept;
    while (st.step()) kept.push_back(st.getInt64(0));
    st.reset();
    for (int64_t b : kept) run("placeOrders", std::to_string(b));
    clock.offset = std::chrono::seconds(130);  // past every look-up: each undecided bet is decided
    runDueChecks();
    askFlaggedBets();
    const int64_t sweep = run("listCurrentOrders", "", "", "sweep");
    EXPECT_EQ(result(sweep), "1 OK");
    const std::string swept = text("SELECT note FROM tbl_SysRetrieve2 WHERE ID = ?", sweep);
    EXPECT_NE(swept.find(" 0 adopted, 0 not ours, 0 placements given up"), std::string::npos) << swept;
    EXPECT_EQ(
        text("SELECT count(*) FROM tbl_Bets WHERE ReCheckRequired = 2 OR (BF_Bet_ID IS NULL AND Deleted = 0 "
             "AND ? > 0)",
             1),
        "0");

    // The database against the exchange.
    const auto orders = allExchangeOrders();
    std::map<std::string, nlohmann::json> byId;
    std::map<std::string, int> refs;
    for (const auto& o : orders) {
        byId[o["betId"].get<std::string>()] = o;
        if (o.contains("customerOrderRef")) ++refs[o["customerOrderRef"].get<std::string>()];
    }
    for (const auto& [ref, n] : refs) EXPECT_EQ(n, 1) << "doubled: " << ref;
    int live = 0, cancelled = 0, matched = 0;
    auto& rows =
        db->cached("SELECT ID, ifnull(BF_Bet_ID, ''), Status, Deleted, ifnull(Size, 0) FROM tbl_Bets");
    std::set<std::string> seen;
    while (rows.step()) {
        const int64_t id = rows.getInt64(0);
        const std::string bf = rows.getText(1), status = rows.getText(2);
        const bool deleted = rows.getInt64(3) != 0;
        EXPECT_NE(status, "N") << "bet " << id << " never decided";
        auto it = byId.find(bf);
        if (deleted) {
            ++cancelled;
            if (it != byId.end()) {
                EXPECT_EQ(it->second["sizeRemaining"].get<double>(), 0)
                    << "bet " << id << " cancelled here, live there";
            }
            continue;
        }
        ASSERT_NE(it, byId.end()) << "bet " << id << " (" << status << ") is not on the exchange";
        EXPECT_TRUE(seen.insert(bf).second) << "two bets hold " << bf;
        const double rem = it->second["sizeRemaining"].get<double>();
        const double mat = it->second["sizeMatched"].get<double>();
        if (rem > 0)
            EXPECT_TRUE(status == "U" || status == "P") << id << " " << status;
        else
            EXPECT_EQ(status, "M") << id;
        EXPECT_NEAR(rows.getDouble(4), mat, 0.001) << id;
        status == "M" ? ++matched : ++live;
    }
    rows.reset();
    // Every live order of the exchange is a bet of the database.
    for (const auto& [bf, o] : byId)
        EXPECT_TRUE(seen.count(bf)) << "exchange order " << bf << " unknown here";
    std::string figures;
    for (const auto& [k, n] : faults) figures += " " + k + "=" + std::to_string(n);
    const auto adopted = text(
        "SELECT count(*) FROM tbl_Trades WHERE note LIKE '%Order adopted by customer reference%' AND ? > 0",
        1);
    const auto givenUp =
        text("SELECT count(*) FROM tbl_Trades WHERE note LIKE '%Deleted due no BF bet_id%' AND ? > 0", 1);
    std::printf(
        "soak: %d orders in %.0f s, %zu on the exchange (%d open, %d matched), %d cancelled or refused, %s "
        "adopted "
        "after a lost answer, %s given up; faults:%s\n",
        kOrders, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        orders.size(), live, matched, cancelled, adopted.c_str(), givenUp.c_str(), figures.c_str());
}

}  // namespace
