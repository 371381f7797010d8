// Parse and store listMarketBook answers: 40 markets x 15 runners with five
// best levels a side (the price poll), and a full ladder of 6 markets with
// traded volumes. Reports the time per answer and per runner, and how it
// splits between reading the JSON and writing SQLite.
//
//   bench_marketbook_parse [--benchmark_filter=...]
//
// The argument is the page cache in KiB (0: SQLite's default of 2 MB).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/processor/marketdata/market_data.h"
#include "core/startup/database_creation.h"
#include "support/temp_dir.h"

namespace {

using tarvolen::core::db::Connection;
using namespace tarvolen::core::processor;

class Folder final : public tarvolen::core::startup::DatabaseFolder {
  public:
    explicit Folder(std::string folder) : master_(std::move(folder)) {}
    bool exists(const std::string& name) override { return master_.databaseExists(name); }
    void create(const std::string& name) override { master_.createDatabase(name); }
    std::unique_ptr<Connection> open(const std::string& name) override {
        return Connection::open(master_.databasePath(name));
    }
    void drop(const std::string& name) override { master_.dropDatabase(name); }

  private:
    tarvolen::core::db::MasterFolder master_;
};

// Prices on the exchange's ladder around a base.
double ladderPrice(double base, int steps) {
    double p = base;
    for (int i = 0; i < std::abs(steps); ++i) {
        const double tick = p < 2 ? 0.01 : p < 3 ? 0.02 : p < 4 ? 0.05 : p < 6 ? 0.1 : p < 10 ? 0.2 : 0.5;
        p += steps > 0 ? tick : -tick;
    }
    return std::round(p * 100) / 100;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// One answer; `variant` moves sizes and the last traded price so that every answer writes.
// With `quarter` only every fourth runner moves (the rest answers as before).
std::string answer(int markets, int runners, int depth, bool traded, int variantOfAll, bool quarter = false) {
    std::string out = R"({"jsonrpc":"2.0","result":[)";
    for (int m = 0; m < markets; ++m) {
        if (m) out += ",";
        out +=
            R"({"marketId":"1.)" + std::to_string(100000 + m) +
            R"(","isMarketDataDelayed":false,"status":"OPEN","betDelay":0,"bspReconciled":false,"complete":true,)"
            R"("inplay":false,"numberOfWinners":1,"numberOfRunners":)" +
            std::to_string(runners) + R"(,"numberOfActiveRunners":)" + std::to_string(runners) +
            R"(,"lastMatchTime":"2026-12-12T13:59:58.123Z","totalMatched":)" + num(10000 + variantOfAll) +
            R"(,"totalAvailable":50000.0,"crossMatching":true,"runnersVoidable":false,"version":1,"runners":[)";
        for (int r = 0; r < runners; ++r) {
            if (r) out += ",";
            const int variant = quarter && r % 4 != 0 ? 0 : variantOfAll;
            const double base = 2.0 + r * 1.3;
            const double best = ladderPrice(base, variant % 2);
            out += R"({"selectionId":)" + std::to_string(5000000 + m * 100 + r) +
                   R"(,"handicap":0.0,"status":"ACTIVE","adjustmentFactor":6.5,"lastPriceTraded":)" +
                   num(best) + R"(,"totalMatched":)" + num(500 + r + variant) +
                   R"(,"ex":{"availableToBack":[)";
            for (int l = 0; l < depth; ++l) {
                if (l) out += ",";
                out += R"({"price":)" + num(ladderPrice(best, -l)) + R"(,"size":)" +
                       num(10 + l * 7 + variant % 5) + "}";
            }
            out += R"(],"availableToLay":[)";
            for (int l = 0; l < depth; ++l) {
                if (l) out += ",";
                out += R"({"price":)" + num(ladderPrice(best, l + 1)) + R"(,"size":)" +
                       num(12 + l * 5 + variant % 3) + "}";
            }
            out += R"(],"tradedVolume":[)";
            if (traded) {
                for (int l = -depth; l < depth; ++l) {
                    if (l != -depth) out += ",";
                    out += R"({"price":)" + num(ladderPrice(best, l)) + R"(,"size":)" +
                           num(100 + std::abs(l) * 11 + variant) + "}";
                }
            }
            out += "]}}";
        }
        out += "]}";
    }
    return out + R"(],"id":1})";
}

struct Setup {
    tarvolen::test::TempDir dir{"tarvolen-bench-book"};
    std::unique_ptr<Connection> db;

    Setup(int markets, int runners, int cacheKiB) {
        Folder folder(dir.path().string());
        tarvolen::core::startup::CreationSettings settings;
        settings.dbusr = "tarvolen";
        settings.ntusername = "bench";
        settings.startConfiguration = "0";
        if (tarvolen::core::startup::CreateDatabase(folder, "TarvolenDB", settings) != 1) std::abort();
        tarvolen::core::db::OpenOptions options;
        options.cacheSizeKiB = cacheKiB;
        db = Connection::open(
            tarvolen::core::db::MasterFolder(dir.path().string()).databasePath("TarvolenDB"), options);
        tarvolen::core::db::Transaction tx(*db);
        for (int m = 0; m < markets; ++m) {
            db->execute(
                "INSERT INTO tbl_Races (BFMarketID_W_J, eventType, Data, MarketStatus, IsParent, "
                "turnInPlayEnabled) "
                "VALUES (?, 'Horse Racing', '2026-12-12 16:00:00.000', 'OPEN', 1, 1)",
                "1." + std::to_string(100000 + m));
            const int64_t race = db->lastInsertRowId();
            for (int r = 0; r < runners; ++r) {
                db->execute("INSERT INTO tbl_Horses (SelectionID, Nome) VALUES (?, ?)",
                            std::to_string(5000000 + m * 100 + r), "Runner " + std::to_string(r));
                db->execute(
                    "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, RunnerName, Status, RaceDateTime) "
                    "VALUES (?, ?, 'x', 'ACTIVE', '2026-12-12 16:00:00.000')",
                    race, db->lastInsertRowId());
            }
        }
        tx.commit();
    }
};

std::string ids(int markets) {
    std::string out;
    for (int m = 0; m < markets; ++m) {
        if (m) out += ",";
        out += "\"1." + std::to_string(100000 + m) + "\"";
    }
    return out;
}

void run(benchmark::State& state, int markets, int runners, int depth, bool full, bool quarter = false) {
    Setup setup(markets, runners, static_cast<int>(state.range(0)));
    const std::string answers[2] = {answer(markets, runners, depth, full, 0, quarter),
                                    answer(markets, runners, depth, full, 1, quarter)};
    const MarketDataJob job{1, full ? "listMarketBookFull" : "listMarketBook", ids(markets), "", ""};
    std::map<std::string, double> stages;
    ParseContext ctx;
    ctx.timer = [&](std::string_view tag, std::chrono::steady_clock::duration d) {
        stages[std::string(tag)] += std::chrono::duration<double, std::micro>(d).count();
    };
    // Warm up: the first answers insert the ladder rows.
    for (int i = 0; i < 4; ++i) sp_parse_listMarketBook(*setup.db, job, answers[i % 2], ctx);
    stages.clear();
    int i = 0;
    const int64_t changesBefore = setup.db->queryInt("SELECT total_changes()").value_or(0);
    for (auto _ : state) {
        const auto outcome = sp_parse_listMarketBook(*setup.db, job, answers[i++ % 2], ctx);
        if (!outcome.ok) state.SkipWithError(outcome.error.c_str());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["rows_written"] =
        static_cast<double>(setup.db->queryInt("SELECT total_changes()").value_or(0) - changesBefore) / n;
    state.counters["answer_kB"] = answers[0].size() / 1024.0;
    state.counters["us_per_runner"] =
        benchmark::Counter(static_cast<double>(markets * runners),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    double total = 0;
    for (const auto& [tag, us] : stages) total += us;
    const double parse = stages["[sp_parse_listMarketBook] 01 openjson"];
    state.counters["parse_us"] = parse / n;
    state.counters["sqlite_us"] = (total - parse) / n;
    for (const auto& [tag, us] : stages) {
        std::string key = tag.substr(tag.find(']') + 2);
        state.counters[key] = us / n;
    }
}

void BM_BestOffers_40x15(benchmark::State& state) {
    run(state, 40, 15, 5, false);
}
void BM_FullLadder_6x15(benchmark::State& state) {
    run(state, 6, 15, 20, true);
}
// A quieter poll: a quarter of the runners' prices move.
void BM_BestOffers_40x15_QuarterMoving(benchmark::State& state) {
    run(state, 40, 15, 5, false, true);
}

BENCHMARK(BM_BestOffers_40x15)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BestOffers_40x15_QuarterMoving)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FullLadder_6x15)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
