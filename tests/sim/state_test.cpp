// The exchange's state kept in a file: bets go on across a restart and settle when their race
// is run, and a start on a missing or unreadable file begins a fresh day without harm.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "sim/ladder.h"
#include "support/sim_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using Json = nlohmann::ordered_json;
using tarvolen::test::SimExchange;

constexpr std::int64_t kStart = 1777640400000LL;  // 2026-05-01T13:00:00Z
constexpr std::int64_t kMinute = 60'000;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A running exchange on the state file with a logged-in client.
class Running {
  public:
    Running(const std::string& statePath, std::int64_t startMs) {
        tarvolen::sim::Config c = SimExchange::manualClockConfig();
        c.startTimeMs = startMs;
        c.statePath = statePath;
        sim = std::make_unique<SimExchange>(c);
        cli = std::make_unique<httplib::Client>("127.0.0.1", sim->port());
        cli->set_read_timeout(tarvolen::test::kHangGuard);
        token = sim->login();
    }

    Json result(const std::string& method, const Json& params, bool account = false) {
        Json body{{"jsonrpc", "2.0"},
                  {"method", std::string(account ? "AccountAPING/v1.0/" : "SportsAPING/v1.0/") + method},
                  {"params", params},
                  {"id", 1}};
        auto res = cli->Post(account ? "/exchange/account/json-rpc/v1" : "/exchange/betting/json-rpc/v1",
                             {{"X-Application", sim->appKey()}, {"X-Authentication", token}}, body.dump(),
                             "application/json");
        if (!res) return Json();
        const Json j = Json::parse(res->body, nullptr, false);
        EXPECT_TRUE(j.contains("result")) << res->body;
        return j.contains("result") ? j["result"] : Json();
    }

    Json funds() { return result("getAccountFunds", Json::object(), true); }

    Json markets() { return Json::parse(sim->exchange().control("markets", "{}"))["markets"]; }

    Json currentOrders(const std::vector<std::string>& betIds) {
        return result("listCurrentOrders", {{"betIds", betIds}})["currentOrders"];
    }

    Json cleared(const std::string& status, const std::vector<std::string>& betIds) {
        return result("listClearedOrders", {{"betStatus", status}, {"betIds", betIds}})["clearedOrders"];
    }

    std::unique_ptr<SimExchange> sim;
    std::unique_ptr<httplib::Client> cli;
    std::string token;
};

std::set<std::string> marketIds(const Json& markets) {
    std::set<std::string> ids;
    for (const Json& m : markets) ids.insert(m["marketId"].get<std::string>());
    return ids;
}

class StateTest : public ::testing::Test {
  protected:
    // Places, on a horse race's win market an hour ahead, a back matched at once and a lay
    // that waits far below the price (it lapses at the off).
    void placeBets(Running& run) {
        for (const Json& m : run.markets()) {
            const std::int64_t start = parseTime(m["marketStartTime"]);
            if (m["eventTypeId"] != "7" || m["marketType"] != "WIN" || m["status"] != "OPEN" ||
                start < kStart + 60 * kMinute || !m["turnInPlayEnabled"].get<bool>())
                continue;
            marketId = m["marketId"];
            raceStart = start;
            break;
        }
        ASSERT_FALSE(marketId.empty());
        const Json book = run.result(
            "listMarketBook",
            {{"marketIds", {marketId}}, {"priceProjection", {{"priceData", {"EX_BEST_OFFERS"}}}}})[0];
        const Json& runner = book["runners"][0];
        const double back = runner["ex"]["availableToBack"][0]["price"];
        const double lay = runner["ex"]["availableToLay"][0]["price"];
        auto place = [&](const std::string& side, double price, double size) {
            const Json report = run.result(
                "placeOrders",
                {{"marketId", marketId},
                 {"instructions",
                  {{{"selectionId", runner["selectionId"]},
                    {"side", side},
                    {"orderType", "LIMIT"},
                    {"limitOrder", {{"size", size}, {"price", price}, {"persistenceType", "LAPSE"}}}}}}});
            EXPECT_EQ(report["status"], "SUCCESS") << report.dump();
            betIds.push_back(report["instructionReports"][0]["betId"]);
            return report["instructionReports"][0];
        };
        EXPECT_EQ(place("BACK", back, 10.0)["orderStatus"], "EXECUTION_COMPLETE");
        const double farBelow = tarvolen::sim::tickPrice(tarvolen::sim::priceTick(lay) - 10);
        EXPECT_EQ(place("LAY", farBelow, 4.0)["orderStatus"], "EXECUTABLE");
    }

    static std::int64_t parseTime(const Json& iso) {
        std::tm tm{};
        int ms = 0;
        std::sscanf(iso.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms);
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
    }

    tarvolen::test::TempDir dir{"tarvolen-sim-state"};
    std::string path = dir.file("exchange-state.json");
    std::string marketId;
    std::int64_t raceStart = 0;
    std::vector<std::string> betIds;
};

TEST_F(StateTest, ARestartOnTheSameDayKeepsTheMarketsAndTheOpenBets) {
    std::set<std::string> idsBefore;
    Json ordersBefore, fundsBefore;
    {
        Running run(path, kStart);
        placeBets(run);
        idsBefore = marketIds(run.markets());
        ordersBefore = run.currentOrders(betIds);
        fundsBefore = run.funds();
    }
    Running run(path, kStart + kMinute);
    EXPECT_NE(run.sim->exchange().stateReport().find("went on from the state saved in " + path),
              std::string::npos)
        << run.sim->exchange().stateReport();
    // Every market has the id it had, so the program's stored markets and bets still match.
    const std::set<std::string> idsAfter = marketIds(run.markets());
    for (const std::string& id : idsBefore) EXPECT_TRUE(idsAfter.count(id)) << id;
    EXPECT_EQ(run.currentOrders(betIds), ordersBefore);
    EXPECT_EQ(run.funds(), fundsBefore);
    // A new bet gets an id never given before.
    placeBets(run);
    EXPECT_EQ(std::set<std::string>(betIds.begin(), betIds.end()).size(), 4u);
}

// Restarted after the race was run (the same day, or days later): the bets are settled as of
// the race, listed as cleared, and the funds hold the winnings.
TEST_F(StateTest, BetsOfARaceRunWhileStoppedSettleAtTheNextStart) {
    for (const std::int64_t later : {3 * 60 * kMinute, 2 * 24 * 60 * kMinute}) {
        SCOPED_TRACE(later);
        std::filesystem::remove(path);
        betIds.clear();
        marketId.clear();
        {
            Running run(path, kStart);
            placeBets(run);
            // The back's stake is held; the lay waiting below its price is covered by its winnings.
            EXPECT_NEAR(run.funds()["availableToBetBalance"].get<double>(), 1000.0 - 10.0, 0.001);
        }
        Running run(path, kStart + later);
        EXPECT_TRUE(run.currentOrders(betIds).empty());
        // Each bet is settled (matched, in full or in part) or lapsed, as of its race.
        const Json settled = run.cleared("SETTLED", betIds);
        const Json lapsed = run.cleared("LAPSED", betIds);
        std::set<std::string> accounted;
        double profit = 0;
        for (const Json* list : {&settled, &lapsed}) {
            for (const Json& o : *list) {
                accounted.insert(o["betId"].get<std::string>());
                EXPECT_EQ(o["marketId"], marketId);
                const std::int64_t when = parseTime(o["settledDate"]);
                EXPECT_GT(when, raceStart - 5 * kMinute);
                EXPECT_LT(when, raceStart + 30 * kMinute);
                if (list == &settled) profit += o["profit"].get<double>();
            }
        }
        EXPECT_EQ(accounted, std::set<std::string>(betIds.begin(), betIds.end()));
        ASSERT_FALSE(settled.empty());
        EXPECT_EQ(settled[0]["betId"], betIds[0]);
        // The funds: the starting 1000 with the winnings less commission, nothing at risk.
        const Json market =
            run.result("listClearedOrders", {{"betStatus", "SETTLED"}, {"groupBy", "MARKET"}});
        const double commission = market["clearedOrders"][0]["commission"];
        const Json funds = run.funds();
        EXPECT_DOUBLE_EQ(funds["exposure"].get<double>(), 0.0);
        EXPECT_NEAR(funds["availableToBetBalance"].get<double>(), 1000.0 + profit - commission, 0.001);
    }
}

// The file on the disk follows a bet within moments, so an exchange killed without its
// last save still knows it at the next start.
TEST_F(StateTest, ABetIsOnTheDiskBeforeTheExchangeStops) {
    const std::string copy = dir.file("copy.json");
    {
        Running run(path, kStart);
        placeBets(run);
        tarvolen::test::WaitUntil(
            [&] { return readFile(path).find("\"betId\":\"" + betIds[1] + "\"") != std::string::npos; },
            tarvolen::test::kHangGuard, std::chrono::milliseconds(20));
        std::filesystem::copy_file(path, copy);
    }
    Running run(copy, kStart + kMinute);
    EXPECT_EQ(run.currentOrders(betIds).size(), 2u);
}

// Time passing moves the prices of the market that holds the bets, but no bet: the file is not
// written again for that (a later start moves those prices on from the state saved before in the
// same way). A bet that changes is on the disk again within moments.
TEST_F(StateTest, OnlyAChangeOfTheBetsWritesTheFileAgain) {
    Running run(path, kStart);
    placeBets(run);
    auto saved = [&] { return Json::parse(readFile(path), nullptr, false); };
    auto orderOf = [&](const Json& state, const std::string& betId) {
        if (state.is_object())
            for (const Json& o : state["orders"])
                if (o["betId"] == betId) return o;
        return Json();
    };
    ASSERT_TRUE(tarvolen::test::WaitUntil([&] { return orderOf(saved(), betIds[1]).is_object(); }));
    const std::int64_t writtenAt = saved()["nowMs"];
    const Json bookCall{{"marketIds", {marketId}}, {"priceProjection", {{"priceData", {"EX_BEST_OFFERS"}}}}};
    const Json book = run.result("listMarketBook", bookCall)[0];
    for (int i = 0; i < 8; ++i) {
        run.sim->exchange().advanceClock(15'000);
        run.result("listMarketBook", bookCall);
    }
    EXPECT_NE(run.result("listMarketBook", bookCall)[0]["runners"], book["runners"]);  // prices moved
    run.sim->exchange().control("now", "{}");  // the saver looks again at once
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(saved()["nowMs"], writtenAt);

    const Json report =
        run.result("cancelOrders", {{"marketId", marketId}, {"instructions", {{{"betId", betIds[1]}}}}});
    ASSERT_EQ(report["status"], "SUCCESS") << report.dump();
    EXPECT_TRUE(tarvolen::test::WaitUntil([&] { return orderOf(saved(), betIds[1])["cancelled"] == 400; }));
    EXPECT_EQ(saved()["nowMs"], kStart + 8 * 15'000);
}

TEST_F(StateTest, AMissingOrUnreadableFileStartsAFreshDay) {
    {
        Running run(path, kStart);
        placeBets(run);
    }
    const std::string saved = readFile(path);
    std::string unknownMarket = saved;
    const std::string key = "\"marketId\":\"" + marketId + "\"";
    unknownMarket.replace(unknownMarket.rfind(key), key.size(), "\"marketId\":\"1.999\"");
    struct Case {
        const char* name;
        bool present;
        std::string text;
        const char* says;
    };
    const Case cases[] = {
        {"missing", false, "", "no saved state in"},
        {"empty", true, "", "cannot be read (the file is empty)"},
        {"truncated", true, saved.substr(0, saved.size() / 2), "cannot be read"},
        {"garbage", true,
         "\x7f"
         "ELF\x02\x01 not a state at all",
         "cannot be read"},
        {"another JSON", true, R"({"format":"something else"})", "not a saved state of the local exchange"},
        {"a bet on an unknown market", true, unknownMarket, "an unknown market 1.999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".unreadable");
        if (c.present) writeFile(path, c.text);
        {
            Running run(path, kStart + kMinute);
            const std::string report = run.sim->exchange().stateReport();
            EXPECT_NE(report.find(c.says), std::string::npos) << report;
            EXPECT_NE(report.find("starting a fresh day"), std::string::npos) << report;
            // Nothing of the file was taken: the practice funds are whole and no bet is known.
            ASSERT_FALSE(run.token.empty());
            EXPECT_DOUBLE_EQ(run.funds()["availableToBetBalance"].get<double>(), 1000.0);
            EXPECT_TRUE(run.result("listCurrentOrders", Json::object())["currentOrders"].empty());
            EXPECT_FALSE(run.markets().empty());
            // The unreadable file is kept aside rather than overwritten.
            if (c.present) {
                EXPECT_EQ(readFile(path + ".unreadable"), c.text);
            }
        }
        // The fresh day's state is saved and a start after it goes on from it.
        Running again(path, kStart + 2 * kMinute);
        EXPECT_NE(again.sim->exchange().stateReport().find("went on from"), std::string::npos)
            << again.sim->exchange().stateReport();
    }
}

// A damaged file found at one start does not replace the one kept from an earlier start: each is
// kept under a name of its own, and the start says which.
TEST_F(StateTest, EachUnreadableFileIsKeptUnderItsOwnName) {
    const std::vector<std::string> kept = {path + ".unreadable", path + ".unreadable.2",
                                           path + ".unreadable.3"};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        writeFile(path, "damaged state " + std::to_string(i + 1));
        Running run(path, kStart + std::int64_t(i) * kMinute);
        const std::string report = run.sim->exchange().stateReport();
        EXPECT_NE(report.find("(the file is kept as " + kept[i] + ")"), std::string::npos) << report;
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(readFile(kept[i]), "damaged state " + std::to_string(i + 1)) << kept[i];
}

}  // namespace
