// Job machinery throughput and latency on one database file.
//
// 1. End-to-end throughput of trivial jobs (insert -> routed -> run -> closed)
//    with all 32 queues busy: several inserting threads, the broker's readers
//    running the real activation procedure and frame.
// 2. Insert-to-start latency of a single job on an idle broker (median, p99).
//
// Usage: bench_jobs_throughput [jobs] [inserter threads]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "core/startup/database_creation.h"
#include "core/startup/sql_function_groups.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
namespace db = tarvolen::core::db;
namespace proc = tarvolen::core::processor;
using Steady = std::chrono::steady_clock;

namespace {

class Folder final : public tarvolen::core::startup::DatabaseFolder {
public:
    explicit Folder(std::string folder) : master_(std::move(folder)) {}
    bool exists(const std::string& name) override { return master_.databaseExists(name); }
    void create(const std::string& name) override { master_.createDatabase(name); }
    std::unique_ptr<db::Connection> open(const std::string& name) override {
        return db::Connection::open(master_.databasePath(name));
    }
    void drop(const std::string& name) override { master_.dropDatabase(name); }
    std::string path(const std::string& name) const { return master_.databasePath(name); }

private:
    db::MasterFolder master_;
};

std::string makeDatabase(const tarvolen::test::TempDir& dir) {
    Folder folder(dir.path().string());
    tarvolen::core::startup::CreationSettings s;
    s.startConfiguration = "0";
    if (tarvolen::core::startup::CreateDatabase(folder, "BenchDB", s) != 1) {
        std::fprintf(stderr, "database creation failed\n");
        std::exit(1);
    }
    return folder.path("BenchDB");
}

std::unique_ptr<proc::Broker> startBroker(const std::string& path) {
    proc::BrokerOptions o;
    o.openConnection = [path] { return db::Connection::open(path); };
    o.run = proc::MakeActivation();
    auto broker = std::make_unique<proc::Broker>(std::move(o));
    broker->start();
    return broker;
}

void throughput(int jobs, int inserters, int batch) {
    tarvolen::test::TempDir dir("tarvolen-bench");
    std::string path = makeDatabase(dir);
    proc::RegisterJobHandler("bench_noop", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    auto broker = startBroker(path);
    auto monitor = db::Connection::open(path);

    auto t0 = Steady::now();
    std::vector<std::thread> threads;
    std::atomic<int> next{0};
    for (int t = 0; t < inserters; ++t) {
        threads.emplace_back([&] {
            auto conn = db::Connection::open(path);
            std::unique_ptr<db::Transaction> tx;
            int inTx = 0;
            for (int i; (i = next++) < jobs;) {
                if (batch > 1 && !tx) tx = std::make_unique<db::Transaction>(*conn);
                int queue = i % proc::kQueueCount;
                if (queue == 0) {
                    conn->execute(
                        "INSERT INTO tbl_SysRetrieve2 (process, parameters2) VALUES ('bench_noop', 'focus')");
                } else {
                    conn->execute("INSERT INTO tbl_SysRetrieve2 (process, queue) VALUES ('bench_noop', ?)", queue);
                }
                if (tx && ++inTx == batch) {
                    tx->commit();
                    tx.reset();
                    inTx = 0;
                }
            }
            if (tx) tx->commit();
        });
    }
    for (auto& th : threads) th.join();
    auto inserted = Steady::now();
    int64_t done = 0;
    while ((done = monitor->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE ms IS NOT NULL").value_or(0)) <
           jobs) {
        std::this_thread::sleep_for(10ms);
        if (Steady::now() - t0 > 600s) break;
    }
    auto end = Steady::now();
    double secs = std::chrono::duration<double>(end - t0).count();
    double insertSecs = std::chrono::duration<double>(inserted - t0).count();
    auto ok = monitor->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE result_txt = 'OK' AND attempts = 1");
    auto queues = monitor->queryInt("SELECT count(DISTINCT queue) FROM tbl_SysRetrieve2");
    std::printf("throughput: %d jobs, %d inserting threads, %d per insert transaction, %lld queues used: %.0f jobs/s end to end "
                "(all inserted after %.2f s, all closed after %.2f s; %lld closed OK once)\n",
                jobs, inserters, batch, static_cast<long long>(queues.value_or(0)), done / secs, insertSecs, secs,
                static_cast<long long>(ok.value_or(0)));
    broker.reset();
}

// The writer lock alone: one thread inserting jobs with no broker running.
void rawInserts(int jobs) {
    tarvolen::test::TempDir dir("tarvolen-bench");
    std::string path = makeDatabase(dir);
    auto conn = db::Connection::open(path);
    auto t0 = Steady::now();
    for (int i = 0; i < jobs; ++i) conn->execute("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('bench_noop')");
    double secs = std::chrono::duration<double>(Steady::now() - t0).count();
    std::printf("raw: %d autocommit job inserts, one thread, no broker: %.0f inserts/s\n", jobs, jobs / secs);
}

void latency(int samples) {
    tarvolen::test::TempDir dir("tarvolen-bench");
    std::string path = makeDatabase(dir);
    std::mutex m;
    std::vector<double> lat;
    Steady::time_point sent;
    std::atomic<bool> started{false};
    proc::RegisterJobHandler("bench_probe", [&](proc::JobContext&) {
        auto now = Steady::now();
        {
            std::lock_guard lock(m);
            lat.push_back(std::chrono::duration<double, std::milli>(now - sent).count());
        }
        started = true;
        return proc::JobOutcome::success();
    });
    auto broker = startBroker(path);
    auto conn = db::Connection::open(path);
    for (int i = 0; i < samples + 20; ++i) {
        started = false;
        {
            std::lock_guard lock(m);
            sent = Steady::now();
        }
        conn->execute("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('bench_probe')");
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(5ms);  // let the activation finish: the broker is idle again
        if (i == 19) {
            std::lock_guard lock(m);
            lat.clear();  // the first jobs start the readers of the queues
        }
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) { return lat[std::min(lat.size() - 1, std::size_t(p * double(lat.size())))]; };
    std::printf("latency: %zu single jobs on an idle broker, insert to start: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                lat.size(), pct(0.5), pct(0.99), lat.back());
    broker.reset();
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();  // as the program has them
    int jobs = argc > 1 ? std::atoi(argv[1]) : 20000;
    int inserters = argc > 2 ? std::atoi(argv[2]) : 4;
    std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
    rawInserts(jobs);
    throughput(jobs, inserters, 1);
    throughput(jobs, inserters, 50);
    latency(1000);
    return 0;
}
