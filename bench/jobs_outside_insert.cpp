// How soon the program runs a job row that another program inserted: the stock sqlite3 shell
// inserts a row into tbl_SysRetrieve2 of a database the job broker serves (its commit hands
// nothing over, as the program's own inserts do), and the time from the shell's end (its
// commit) to the job's start is taken, with the broker's real clock. The broker looks at the
// table every half second and takes a row on the second look that finds it, so the delay lies
// between one and two looks' time (the floor); the README says such a row runs within two
// seconds. Both are printed beside the figures.
//
// Usage: bench_jobs_outside_insert [--smoke] [inserts]   (--smoke: 3 inserts)
// Needs the sqlite3 shell (scripts/install-deps installs it).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_args.h"
#include "core/base/processors.h"
#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "core/startup/database_creation.h"
#include "core/startup/sql_function_groups.h"
#include "support/temp_dir.h"

namespace db = tarvolen::core::db;
namespace proc = tarvolen::core::processor;
using Steady = std::chrono::steady_clock;

namespace {

double ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[inserts]");
    const int inserts = args.number(0, args.smoke() ? 3 : 20);
    if (!args.ok()) return 2;
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
        std::fprintf(stderr,
                     "bench_jobs_outside_insert: no sqlite3 shell (scripts/install-deps installs it)\n");
        return 1;
    }
    tarvolen::core::startup::RegisterProgramSqlFunctions();  // as the program has them
    tarvolen::test::TempDir dir("tarvolen-bench");
    db::MasterFolder folder(dir.path().string());
    tarvolen::core::startup::CreationSettings settings;
    settings.startConfiguration = "0";
    if (tarvolen::core::startup::CreateDatabase(folder, "BenchDB", settings) != 1) {
        std::fprintf(stderr, "database creation failed\n");
        return 1;
    }
    const std::string path = folder.databasePath("BenchDB");

    std::mutex m;
    Steady::time_point started;
    std::atomic<bool> ran{false};
    proc::RegisterJobHandler("bench_outside", [&](proc::JobContext&) {
        {
            std::lock_guard lock(m);
            started = Steady::now();
        }
        ran = true;
        return proc::JobOutcome::success();
    });
    proc::BrokerOptions o;
    o.openConnection = [path] { return db::Connection::open(path, {.oneThread = true}); };
    const auto lookEvery = o.pickupInterval;
    proc::Broker broker(std::move(o));
    broker.start();

    const std::string insert = "sqlite3 -cmd '.timeout 10000' '" + path +
                               "' \"INSERT INTO tbl_SysRetrieve2 (process) VALUES ('bench_outside')\"";
    std::vector<double> delays, shell;
    for (int i = 0; i < inserts; ++i) {
        // Each insert at another moment between two looks (a job just run ends right after one).
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 137 % 500));
        ran = false;
        const auto before = Steady::now();
        if (std::system(insert.c_str()) != 0) {
            std::fprintf(stderr, "the sqlite3 shell's insert failed\n");
            return 1;
        }
        const auto committed = Steady::now();
        while (!ran && Steady::now() - committed < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!ran) {
            std::fprintf(stderr, "insert %d: the job did not run within a minute\n", i + 1);
            return 1;
        }
        std::lock_guard lock(m);
        delays.push_back(ms(started - committed));
        shell.push_back(ms(committed - before));
    }
    broker.stop();

    std::printf("machine: %d processors usable; %d rows inserted by the sqlite3 shell, one at a time\n",
                tarvolen::core::UsableProcessors(), inserts);
    std::printf("the shell's own run (start to commit):     p50 %7.0f ms  max %7.0f ms\n",
                percentile(shell, 0.5), *std::max_element(shell.begin(), shell.end()));
    std::printf("commit to the job's start:                 p50 %7.0f ms  max %7.0f ms\n",
                percentile(delays, 0.5), *std::max_element(delays.begin(), delays.end()));
    std::printf("floor: taken on the second look after the commit: %5.0f to %5.0f ms\n", ms(lookEvery),
                ms(2 * lookEvery));
    std::printf("the README's word: within %.0f ms\n", 2000.0);
    return 0;
}
