// Job machinery throughput and latency on one database file, each figure as
// min and median of several interleaved rounds, with its floor from the same
// run beside it.
//
// 1. End to end (insert -> routed -> started -> run -> closed and booked) with
//    all 32 queues busy: four inserting threads, one insert per transaction and
//    fifty, the broker's readers running the real activation procedure and
//    frame on a handler that does nothing. Also the insert-to-start time of
//    every job of the run (p50, p99).
// 2. Insert-to-start of single jobs on an idle broker (p50, p99).
// The broker runs as in the program: one-thread connections, the write-ahead
// log copied back by a checkpointer on its own thread.
// Floor: one thread running the same statements per job without the program
// (no broker, no threads): the insert, the read of the row, the start stamp in
// its own transaction, the closing and the bookkeeping in another; its
// insert-to-start is the insert, the read and the start's commit.
//
// Usage: bench_jobs_throughput [--smoke] [jobs per round] [inserter threads] [rounds] [only]
// `only` "1" runs the floors and the one-insert-per-transaction figures alone
// (a shorter run, or one to profile). --smoke: one round of 500 jobs, `only` 1.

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
#include "core/base/job_time.h"
#include "core/base/processors.h"
#include "core/db/checkpointer.h"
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

// The broker as the program runs it: one-thread connections whose write-ahead
// log is copied back by a checkpointer of its own, never inside a commit.
struct RunningBroker {
    std::unique_ptr<db::Checkpointer> checkpointer;
    std::unique_ptr<proc::Broker> broker;
    proc::Broker* operator->() const { return broker.get(); }
    explicit operator bool() const { return bool(broker); }
    void reset() {
        broker.reset();
        checkpointer.reset();
    }
};

RunningBroker startBroker(const std::string& path) {
    RunningBroker r;
    r.checkpointer = std::make_unique<db::Checkpointer>(path);
    proc::BrokerOptions o;
    o.openConnection = [path, cp = r.checkpointer.get()] {
        return db::Connection::open(path, {.oneThread = true, .checkpointer = cp});
    };
    r.broker = std::make_unique<proc::Broker>(std::move(o));
    r.broker->start();
    return r;
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// Every figure of every round, printed as min and median at the end.
struct Figures {
    std::vector<std::pair<std::string, std::vector<double>>> rows;
    void add(const std::string& name, double v) {
        for (auto& [n, values] : rows) {
            if (n == name) {
                values.push_back(v);
                return;
            }
        }
        rows.push_back({name, {v}});
    }
    double median(const std::string& name) const {
        for (const auto& [n, values] : rows) {
            if (n != name) continue;
            std::vector<double> v = values;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        }
        return 0;
    }
    void print() const {
        for (const auto& [name, values] : rows) {
            std::vector<double> v = values;
            std::sort(v.begin(), v.end());
            std::printf("%-62s min %9.3f  median %9.3f  (%zu rounds)\n", name.c_str(), v.front(),
                        v[v.size() / 2], v.size());
        }
    }
};

// Insert-to-start times of the jobs of a run: each job carries its insert time.
struct Starts {
    std::mutex m;
    std::vector<double> ms;
};

struct Throughput {
    double jobsPerSecond = 0;
    double p50 = 0, p99 = 0;
    long long ok = 0;
};

// `withBroker` false: the inserts alone, nothing runs them. `warm`: a first
// pass of the same jobs starts the readers (and opens their connections)
// before the measured one, as in a program that has been running a while.
Throughput throughput(int jobs, int inserters, int batch, Starts& starts, bool withBroker = true,
                      bool warm = false) {
    tarvolen::test::TempDir dir("tarvolen-bench");
    std::string path = makeDatabase(dir);
    RunningBroker broker;
    if (withBroker) broker = startBroker(path);
    auto monitor = db::Connection::open(path);

    int64_t target = 0;
    auto pass = [&] {
        {
            std::lock_guard lock(starts.m);
            starts.ms.clear();
            starts.ms.reserve(std::size_t(jobs));
        }
        target += jobs;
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
                    std::string sent = std::to_string(nowNs());
                    if (queue == 0) {
                        conn->execute(
                            "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2) VALUES "
                            "('bench_noop', ?, 'focus')",
                            sent);
                    } else {
                        conn->execute(
                            "INSERT INTO tbl_SysRetrieve2 (process, parameters, queue) VALUES "
                            "('bench_noop', ?, ?)",
                            sent, queue);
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
        int64_t done = target;
        if (withBroker) {
            const char* count = "SELECT count(*) FROM tbl_SysRetrieve2 WHERE ms IS NOT NULL";
            while ((done = monitor->queryInt(count).value_or(0)) < target) {
                std::this_thread::sleep_for(2ms);
                if (Steady::now() - t0 > 600s) break;
            }
        }
        return double(jobs - (target - done)) / std::chrono::duration<double>(Steady::now() - t0).count();
    };
    if (warm) pass();
    Throughput r;
    r.jobsPerSecond = pass();
    r.ok = monitor->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE result_txt = 'OK' AND attempts = 1")
               .value_or(0) -
           (warm ? jobs : 0);
    if (broker && std::getenv("BENCH_READERS")) {
        int readers = 0;
        for (int q = 0; q < proc::kQueueCount; ++q) readers += broker->readers(q);
        std::printf("readers alive at the end: %d\n", readers);
    }
    broker.reset();
    std::lock_guard lock(starts.m);
    r.p50 = percentile(starts.ms, 0.5);
    r.p99 = percentile(starts.ms, 0.99);
    return r;
}

// The floor: the same statements one job after another on one connection.
struct Floor {
    double jobsPerSecond = 0;
    double p50 = 0, p99 = 0;
};

Floor floorRun(int jobs) {
    tarvolen::test::TempDir dir("tarvolen-bench");
    std::string path = makeDatabase(dir);
    auto conn = db::Connection::open(path, {.oneThread = true});
    std::vector<double> starts;
    starts.reserve(std::size_t(jobs));
    auto t0 = Steady::now();
    for (int i = 0; i < jobs; ++i) {
        auto sent = Steady::now();
        int queue = i % proc::kQueueCount;
        conn->execute("INSERT INTO tbl_SysRetrieve2 (process, parameters, queue) VALUES ('bench_noop', ?, ?)",
                      std::to_string(nowNs()), queue);
        int64_t id = conn->lastInsertRowId();
        auto record = proc::ReadJobRecord(*conn, id);
        std::string started = tarvolen::core::JobTimestamp(std::chrono::system_clock::now());
        {
            db::Transaction tx(*conn);
            conn->execute(
                "UPDATE tbl_SysRetrieve2 SET attempts = ifnull(attempts, 0) + 1, Started = ?, DateStart = ?, "
                "note = CASE WHEN ? THEN ? ELSE note END WHERE ID = ?",
                started, started, false, record->note, id);
            tx.commit();
        }
        starts.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
        {
            db::Transaction tx(*conn);
            conn->execute(
                "UPDATE tbl_SysRetrieve2 SET completed = 1, result = ?, result_txt = ?, note = coalesce(?, "
                "note), "
                "Request = coalesce(?, Request), Response = coalesce(?, Response), HttpLog = coalesce(?, "
                "HttpLog), "
                "ms_net = coalesce(?, ms_net) WHERE ID = ?",
                1, "OK", db::Null{}, db::Null{}, db::Null{}, db::Null{}, db::Null{}, id);
            auto& st = conn->cached(
                "SELECT process, result, result_txt, ifnull(attempts, 0), ifnull(MaxAttempts, 1), queue, "
                "priority, "
                "parameters, parameters2, parameters3, Datestamp, ifnull(ms_net, 0) FROM tbl_SysRetrieve2 "
                "WHERE ID = "
                "?");
            st.bind(1, id);
            st.step();
            st.reset();
            conn->execute("UPDATE tbl_SysCfg SET ValueNum = ?2 WHERE Codice = ?1 AND ValueNum IS NOT ?2",
                          "timeouts", 0.0);
            conn->execute("UPDATE tbl_SysRetrieve2 SET queue = ?, ms = ? WHERE ID = ?", queue, 1, id);
            tx.commit();
        }
    }
    Floor f;
    f.jobsPerSecond = jobs / std::chrono::duration<double>(Steady::now() - t0).count();
    f.p50 = percentile(starts, 0.5);
    f.p99 = percentile(starts, 0.99);
    return f;
}

// Single jobs on an idle broker: insert, wait for the start, let the job finish.
std::pair<double, double> idleLatency(int samples) {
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
        while (broker->runningJobs() > 0) std::this_thread::yield();  // idle again
        if (i == 19) {
            std::lock_guard lock(m);
            lat.clear();  // the first jobs start the readers of the queues
        }
    }
    broker.reset();
    std::lock_guard lock(m);
    return {percentile(lat, 0.5), percentile(lat, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[jobs per round] [inserter threads] [rounds] [only: 0 or 1]");
    const int jobs = args.number(0, args.smoke() ? 500 : 20000);
    const int inserters = args.number(1, 4);
    const int rounds = args.number(2, args.smoke() ? 1 : 5);
    const bool onlyOne = args.word(3, args.smoke() ? "1" : "0", {"0", "1"}) == "1";
    if (!args.ok()) return 2;
    tarvolen::core::startup::RegisterProgramSqlFunctions();  // as the program has them
    std::printf("machine: %d processors usable; %d jobs per round, %d inserting threads, %d rounds\n",
                tarvolen::core::UsableProcessors(), jobs, inserters, rounds);

    Starts starts;
    proc::RegisterJobHandler("bench_noop", [&](proc::JobContext& job) {
        double ms = double(nowNs() - std::atoll(job.parameters.c_str())) / 1e6;
        std::lock_guard lock(starts.m);
        starts.ms.push_back(ms);
        return proc::JobOutcome::success();
    });

    Figures f;
    const std::string ins = std::to_string(inserters) + " inserters";
    for (int r = 0; r < rounds; ++r) {
        Floor fl = floorRun(jobs);
        f.add("floor: one thread, same statements, jobs/s", fl.jobsPerSecond);
        f.add("floor: insert to start committed, p50 ms", fl.p50);
        f.add("floor: insert to start committed, p99 ms", fl.p99);
        f.add("floor: " + ins + ", 1 per transaction, inserts alone, jobs/s",
              throughput(jobs, inserters, 1, starts, false).jobsPerSecond);
        for (auto [batch, warm] : {std::pair{1, false}, std::pair{50, false}, std::pair{1, true}}) {
            if (onlyOne && batch != 1) continue;
            Throughput t = throughput(jobs, inserters, batch, starts, true, warm);
            const std::string name = "program" + std::string(warm ? " (readers started)" : "") + ": " + ins +
                                     ", " + std::to_string(batch) + " per insert transaction";
            f.add(name + ", jobs/s", t.jobsPerSecond);
            f.add(name + ", start p50 ms", t.p50);
            f.add(name + ", start p99 ms", t.p99);
            if (t.ok != jobs)
                std::printf("round %d batch %d: only %lld of %d jobs closed OK once\n", r, batch, t.ok, jobs);
        }
        if (onlyOne) continue;
        auto [p50, p99] = idleLatency(300);
        f.add("program: single jobs on an idle broker, start p50 ms", p50);
        f.add("program: single jobs on an idle broker, start p99 ms", p99);
    }
    f.print();
    // Each program figure against the floor of the same run (medians).
    const double floorRate = f.median("floor: one thread, same statements, jobs/s");
    for (const auto& [name, values] : f.rows) {
        if (name.starts_with("program") && name.ends_with("jobs/s") && floorRate > 0)
            std::printf("ratio to the floor (medians): %-50s %6.2f\n", name.c_str(),
                        f.median(name) / floorRate);
    }
    return 0;
}
