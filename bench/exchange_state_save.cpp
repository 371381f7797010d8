// The local exchange's state saver on a day of bets: the look for a change that it makes every
// two seconds and after each call that may have changed a bet (a digest of the state), beside the
// text of a write (the disk aside), with the given number of bets on the day's markets, half of
// them settled.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/google_bench.h"
#include "sim/world.h"

namespace {

using tarvolen::sim::Json;
using tarvolen::sim::World;

constexpr std::int64_t kStart = 1777640400000LL;  // 2026-05-01T13:00:00Z
constexpr std::int64_t kHour = 3'600'000;

// A world with `bets` resting backs over the horse races' win markets of the next hours; the
// races of the first two hours are run and their bets settled.
std::unique_ptr<World> dayOfBets(int bets) {
    tarvolen::sim::Config c;
    c.seed = 42;
    c.speed = 0;
    c.startTimeMs = kStart;
    tarvolen::sim::Account a;
    a.username = "demo";
    a.password = "demo";
    a.balance = 10'000'000;
    a.exposureLimit = -10'000'000;
    c.accounts = {a};
    auto world = std::make_unique<World>(c, kStart);
    std::vector<std::pair<std::string, Json>> runners;
    for (const Json& m :
         world->marketSummaries(Json{{"eventTypeIds", {"7"}}, {"marketTypeCodes", {"WIN"}}})) {
        if (m["status"] != "OPEN") continue;
        for (const Json& r : m["runners"])
            runners.emplace_back(m["marketId"].get<std::string>(), r["selectionId"]);
    }
    for (int i = 0; i < bets && !runners.empty(); ++i) {
        const auto& [marketId, selectionId] = runners[static_cast<std::size_t>(i) % runners.size()];
        world->betting(
            "placeOrders",
            {{"marketId", marketId},
             {"instructions",
              {{{"selectionId", selectionId},
                {"side", "BACK"},
                {"orderType", "LIMIT"},
                {"limitOrder", {{"size", 2.0}, {"price", 1000.0}, {"persistenceType", "LAPSE"}}}}}}},
            0);
    }
    world->advanceTo(kStart + 2 * kHour);
    world->betting("listClearedOrders", {{"betStatus", "SETTLED"}}, 0);  // runs the races due
    world->saveState();  // the first write keeps the text of what no longer changes
    return world;
}

void BM_LookForAChange(benchmark::State& state) {
    const auto world = dayOfBets(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(world->stateDigest());
}

void BM_WriteText(benchmark::State& state) {
    const auto world = dayOfBets(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = world->saveState();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_LookForAChange)->ArgName("bets")->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteText)->ArgName("bets")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

// The local exchange's work, under the C library's own memory settings: the program's
// (bench/support/bench_main.cpp) are not made for a process of the exchange's.
int main(int argc, char** argv) {
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
