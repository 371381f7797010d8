// A practice run as scripts/run makes it: the download scope its settings install
// (resources/practice.ini) against the local exchange's default day.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "sim/exchange.h"
#include "support/fresh_database.h"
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

}  // namespace
}  // namespace tarvolen::test
