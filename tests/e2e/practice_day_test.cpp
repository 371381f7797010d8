// A practice run as scripts/run makes it: the download scope its settings install
// (resources/practice.ini) against the local exchange's default day, and the example
// strategies shipped with the program trading on that day.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/engine/price_ladder.h"
#include "core/engine/strategies_list.h"
#include "core/engine/throttle.h"
#include "core/exchange/http_bridge.h"
#include "core/service/clock_procedure.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/files.h"
#include "core/strategy/parser.h"
#include "sim/exchange.h"
#include "support/fresh_database.h"
#include "support/sim_day.h"
#include "support/sim_fixture.h"
#include "support/test_paths.h"

namespace tarvolen::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::int64_t kMinute = 60'000;

// A key of the practice run's own settings.
std::string PracticeSetting(const std::string& key) {
    std::ifstream in(fs::path(TARVOLEN_SOURCE_DIR) / "resources" / "practice.ini");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::string item;
    for (char c : list + ",") {
        if (c != ',') {
            item += c;
        } else if (!item.empty()) {
            out.push_back(item);
            item.clear();
        }
    }
    return out;
}

// The database's download scope as filters of the exchange's market list, one a sport.
std::vector<Json> ScopeFilters(core::db::Connection& db) {
    std::vector<Json> out;
    auto st = db.prepare(
        "SELECT Code, HasCompetitions, Countries, ifnull(MarketTypes, '') FROM tbl_EventTypes "
        "WHERE Countries IS NOT NULL");
    while (st.step()) {
        Json f;
        f["eventTypeIds"] = {st.getText(0)};
        const auto places = Split(st.getText(2));
        if (st.getInt64(1) == 1)
            f["competitionIds"] = places;
        else if (std::find(places.begin(), places.end(), "WW") == places.end())
            f["marketCountries"] = places;
        f["marketTypeCodes"] = Split(st.getText(3));
        out.push_back(f);
    }
    return out;
}

std::string Iso(std::int64_t ms) {
    const std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Whatever the hour a practice run starts, a race it downloads starts within a quarter of an
// hour, so the example strategy that bets in the last minutes before a race soon has one.
TEST(PracticeDay, ARaceInThePracticeScopeStartsWithinAQuarterOfAnHourAtAnyStartTime) {
    FreshDatabase fresh("TarvolenDB", PracticeSetting("start_configuration"));
    const auto scope = ScopeFilters(*fresh.open());
    ASSERT_FALSE(scope.empty());
    const std::int64_t day = 1777593600000LL;  // 2026-05-01T00:00:00Z
    for (std::int64_t start = day; start < day + 24 * 60 * kMinute; start += 10 * kMinute) {
        sim::Config config;  // the local exchange as scripts/run starts it, at another hour
        config.speed = 0;
        config.startTimeMs = start;
        sim::Exchange exchange(config);
        std::size_t near = 0;
        for (Json filter : scope) {
            filter["marketStartTime"] = {{"from", Iso(start)}, {"to", Iso(start + 15 * kMinute)}};
            filter["status"] = "OPEN";
            near += Json::parse(exchange.control("markets", filter.dump()))["markets"].size();
        }
        EXPECT_GT(near, 0u) << "no market of the practice scope starts within 15 minutes of " << Iso(start);
    }
}

class ExampleStrategies : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        core::strategy::compiler::ForgetAllRules();
        db = fresh.open();
        ASSERT_TRUE(ConnectToSim(*db, sim, fresh.dir().path() / "silks"));
        db->exec("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'wav_bet_active'");
    }
    void TearDown() override {
        core::exchange::CloseThreadConnections();
        core::exchange::RegisterSessionToken("");
        db.reset();
        core::strategy::compiler::ForgetAllRules();
    }

    // Imports the strategy files delivered with the program, as a first start does: their
    // ids by name.
    std::map<std::string, int64_t> importDelivered() {
        std::map<std::string, int64_t> ids;
        const fs::path folder =
            fs::path(TARVOLEN_SOURCE_DIR) / "resources" / "strategies" / "Tarvolen Strategies";
        for (const auto& file : fs::directory_iterator(folder)) {
            if (file.path().extension() != ".xml") continue;
            const std::string text = core::strategy::LoadTextSource(file.path().string());
            const std::string name = core::strategy::GetStrategyAttr(text, "name");
            db->execute("INSERT INTO tbl_Strategies (Descr) VALUES (?)", name);
            ids[name] = db->lastInsertRowId();
            EXPECT_EQ(core::strategy::CompileStrategy(*db, text, ids[name]), "ok") << name;
        }
        return ids;
    }

    // The clock procedure and the engine tick by tick, every job they queue run in between.
    void runFor(std::int64_t minutes) {
        for (std::int64_t t = 0; t < minutes * kMinute; t += kStepMs) {
            core::service::sp_main(*db, ++tick, clock);
            DrainDueJobs(*db, clock);
            core::engine::sp_Strategy_Throttle_Loop(*db, clock);
            DrainDueJobs(*db, clock);
            sim->advanceClock(kStepMs);
        }
    }

    // Whether an exchange market goes in play at its start, as the exchange has it.
    bool turnsInPlay(const std::string& marketId) {
        const Json m =
            Json::parse(sim->control("markets", Json{{"marketIds", {marketId}}}.dump()))["markets"];
        return !m.empty() && m[0].value("turnInPlayEnabled", false);
    }

    // The market type of an exchange market, as the exchange has it.
    std::string marketType(const std::string& marketId) {
        const Json m =
            Json::parse(sim->control("markets", Json{{"marketIds", {marketId}}}.dump()))["markets"];
        return m.empty() ? "<unknown>" : m[0]["marketType"].get<std::string>();
    }

    static constexpr std::int64_t kStepMs = 5000;
    FreshDatabase fresh{"TarvolenDB", PracticeSetting("start_configuration")};
    std::unique_ptr<core::db::Connection> db;
    // The day starts at 03:00 UTC, when only the racing far from Europe is on. Every request of
    // the run is kept: the test reads what the bets were sent with.
    SimExchange sim{[] {
        sim::Config c = NextHourConfig(11, 3);
        c.keptRequests = 1'000'000;
        return c;
    }()};
    SimClock clock{sim.exchange()};
    std::int64_t tick = 0;
};

struct Bet {
    int64_t trade, step;
    std::string side, marketId, betId;
    double requiredPrice, price, size;
    std::string persistence;
    int64_t id;
};

TEST_F(ExampleStrategies, EachShippedExampleBetsOnThePracticeDayAsItsDescriptionSays) {
    const auto ids = importDelivered();
    const int64_t favourite = ids.at("Back Favourite Pre-Play"), scalper = ids.at("Back To Lay Scalper");
    ASSERT_TRUE(core::engine::SetStrategyActive(*db, favourite, true));
    ASSERT_TRUE(core::engine::SetStrategyActive(*db, scalper, true));
    runFor(40);

    auto betsOf = [&](int64_t strategy) {
        std::vector<Bet> out;
        for (const char* table : {"tbl_Bets", "tbl_Bets_old"}) {
            auto st = db->prepare(
                std::string("SELECT ID_Trade, nBet, lower(BidType), MarketID, "
                            "ifnull(BF_Bet_ID, ''), ifnull(RequiredPrice, 0), "
                            "ifnull(Price, 0), ifnull(Size, 0), lower(ifnull(Persistence, '')), ID "
                            "FROM ") +
                table + " WHERE ID_Strategy = ? ORDER BY ID");
            st.bind(1, strategy);
            while (st.step())
                out.push_back({st.getInt64(0), st.getInt64(1), st.getText(2), st.getText(3), st.getText(4),
                               st.getDouble(5), st.getDouble(6), st.getDouble(7), st.getText(8),
                               st.getInt64(9)});
        }
        return out;
    };

    // The favourite is backed in win markets only, each bet on the exchange.
    const auto favouriteBets = betsOf(favourite);
    EXPECT_FALSE(favouriteBets.empty()) << "Back Favourite Pre-Play placed no bet";
    for (const Bet& b : favouriteBets) {
        EXPECT_EQ(marketType(b.marketId), "WIN") << "trade " << b.trade;
        EXPECT_EQ(b.side, "b");
        EXPECT_FALSE(b.betId.empty() || b.betId == "0") << "trade " << b.trade << " is not on the exchange";
    }

    // The scalper backs, and once the back is matched hedges it with a lay two ticks lower.
    std::map<int64_t, Bet> backs, hedges;
    for (const Bet& b : betsOf(scalper)) (b.step == 1 ? backs : hedges)[b.trade] = b;
    EXPECT_FALSE(backs.empty()) << "Back To Lay Scalper placed no bet";
    EXPECT_FALSE(hedges.empty()) << "Back To Lay Scalper hedged no trade";
    for (const auto& [trade, hedge] : hedges) {
        ASSERT_TRUE(backs.count(trade)) << "trade " << trade;
        const Bet& back = backs.at(trade);
        EXPECT_EQ(back.side, "b");
        EXPECT_GT(back.size, 0) << "trade " << trade << " hedged an unmatched back";
        EXPECT_EQ(hedge.side, "l") << "trade " << trade;
        EXPECT_DOUBLE_EQ(hedge.requiredPrice, core::engine::fn_TickAdd(back.price, -2)) << "trade " << trade;
        EXPECT_FALSE(hedge.betId.empty() || hedge.betId == "0") << "trade " << trade << " hedge not placed";
    }
    // The lay stays on when the race goes in play (one that lapsed at the off left the back
    // unhedged): it is sent to persist, except where the market never goes in play (greyhounds),
    // where the exchange takes it only to lapse. Every hedge's row shows what it was sent with.
    for (const auto& [trade, hedge] : hedges) {
        const std::string ref = "\"customerOrderRef\":\"tv" + std::to_string(hedge.id) + "-";
        std::string sent = "<not sent>";
        for (const auto& r : sim->requests()) {
            const size_t at = r.body.find("\"persistenceType\":\"");
            if (r.body.find("placeOrders") == std::string::npos || r.body.find(ref) == std::string::npos ||
                at == std::string::npos)
                continue;
            const size_t from = at + std::string("\"persistenceType\":\"").size();
            sent = r.body.substr(from, r.body.find('"', from) - from);
        }
        std::string shown = sent;
        std::transform(shown.begin(), shown.end(), shown.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(hedge.persistence, shown) << "trade " << trade;
        if (!turnsInPlay(hedge.marketId)) {
            EXPECT_EQ(sent, "LAPSE") << "trade " << trade;
        }
    }
    int kept = 0;
    for (const auto& r : sim->requests())
        if (r.body.find("placeOrders") != std::string::npos && r.body.find("\"LAY\"") != std::string::npos &&
            r.body.find("\"persistenceType\":\"PERSIST\"") != std::string::npos)
            ++kept;
    EXPECT_GE(kept, 1) << "no lay was sent to stay on in play";
}

}  // namespace
}  // namespace tarvolen::test
