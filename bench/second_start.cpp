// A second start: from the program's first step to the service running, on a
// database an earlier start made, the login window and the exchange aside (a
// stand-in answers the login and the order check at once). Beside it, the part spent in the job broker's
// start and self-test, and the floor: the same start with a stand-in broker that answers at once. Min and
// median of several rounds.
//
// Usage: bench_second_start [--smoke] [rounds]   (--smoke: one round)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_args.h"
#include "core/base/log.h"
#include "core/startup/connections.h"
#include "core/startup/job_broker.h"
#include "core/startup/program_entry.h"
#include "core/startup/sql_function_groups.h"
#include "core/startup/startup_sequence.h"
#include "support/temp_dir.h"

namespace startup = tarvolen::core::startup;
using Steady = std::chrono::steady_clock;

namespace {

double msSince(Steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

class Host final : public startup::StartupHost {
  public:
    explicit Host(bool realBroker) : realBroker_(realBroker) {}
    void showStatusWindow() override {}
    void setCaption(std::string_view) override {}
    void bringStatusToFront() override {}
    void processEvents() override {}
    std::string windowsVersionText() override { return "bench"; }
    int createServiceBroker(bool created) override {
        auto t0 = Steady::now();
        int r = realBroker_ ? startup::StartJobBroker(created) : 1;
        brokerMs = msSince(t0);
        return r;
    }
    int exchangeLogin() override { return 1; }
    int accountChangeCheck() override { return 1; }
    int readAccountDetails() override { return 1; }
    void loadMainWindows() override {}
    std::string checkOrdersOnExchange() override { return "none"; }
    int releaseHeldJobs() override { return realBroker_ ? startup::ReleaseHeldJobs() : 0; }
    void serviceRun(bool) override {}
    void shutDown() override {}
    double brokerMs = 0;

  private:
    bool realBroker_;
};

void release() {
    startup::StopJobBroker(std::chrono::milliseconds(500));
    startup::releaseAppDbConnection();
    startup::releaseMasterDbConnection();
    tarvolen::core::closeLog();
}

// One start; its time to the service running, or -1 when it did not get there.
double start(const std::filesystem::path& folder, Host& host) {
    release();
    auto t0 = Steady::now();
    if (!startup::startBeforeWindows(folder).proceed) return -1;
    if (startup::RunStartup(host) != startup::StartupOutcome::Running) return -1;
    return msSince(t0);
}

void report(const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-58s min %8.2f  median %8.2f  (%zu rounds)\n", name, v.front(), v[v.size() / 2], v.size());
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[rounds]");
    const int rounds = args.number(0, args.smoke() ? 1 : 5);
    if (!args.ok()) return 2;
    startup::RegisterProgramSqlFunctions();
    tarvolen::test::TempDir dir("tarvolen-bench");
    std::ofstream(dir.path() / "tarvolen.ini")
        << "manage_errors=1\nstart_configuration=0\nmasterdb_connection_string={data_source}\n"
           "tarvolendb_connection_string=file:{data_source}/{dbname}.db\ndata_source=data\n"
           "dbname=TarvolenDB\nstart_api=api_standard\nimport_strategies=0\nstart_stopped=0\n";
    std::filesystem::create_directories(dir.path() / "data");

    Host first(true);
    if (start(dir.path(), first) < 0) {
        std::fprintf(stderr, "the first start failed (see %s)\n", (dir.path() / "LogTarvolen.txt").c_str());
        return 1;
    }
    std::vector<double> total, broker, floor;
    for (int r = 0; r < rounds; ++r) {
        Host real(true), standIn(false);
        double t = start(dir.path(), real);
        double f = start(dir.path(), standIn);
        if (t < 0 || f < 0) {
            std::fprintf(stderr, "a second start failed (see %s)\n",
                         (dir.path() / "LogTarvolen.txt").c_str());
            return 1;
        }
        total.push_back(t);
        broker.push_back(real.brokerMs);
        floor.push_back(f);
    }
    release();
    report("second start to the service running, ms", total);
    report("  of which the broker's start and self-test, ms", broker);
    report("floor: the same start, a stand-in broker, ms", floor);
    return 0;
}
