// Memory over a racing day: the program's service runs against the local exchange for a simulated
// day and the process's resident memory is printed every simulated hour.
//
// The program is put together as it starts: the start-up sequence on a program folder of its own
// (the database created, or the given one upgraded; the settings load; the login, the account
// check and details against the local exchange; the job broker), then the service's two clocks
// tick as the tray's timers tick them, every 500 ms of the program's clock (clock_main and
// clock_trig of the timing profile), with the delivered strategies active. Beside the service the
// main window's grids read what the user sees once a simulated second on the application
// connection: the markets list, the first active market focused, its runners and its trades.
//
// The local exchange runs in a process of its own (forked before any thread starts), so only the
// program's memory is measured. Its clock and the program's clock move together by control: a
// tick is advanced as soon as every job it queued has ended, or after 500 ms of real time when
// they have not (a job waiting for the program's clock, or a tick busier than real time).
//
// Usage: bench_service_day_memory [--db FILE] [--hours N] [--huge-answers] [--smoke]
//   --db FILE   start from a copy of this database (left unchanged) instead of a new one; its
//               stored account is forgotten so that the practice account may log in
//   --hours N   simulated hours (default 24), from 08:00 UTC of the next day
//   --huge-answers  the day twice, each in a process of its own: with huge answers, and the same
//               day without them (the floor). Once a simulated minute, the next price polls
//               (listMarketBook, listMarketBookFull) and asks of orders (listCurrentOrders) are
//               answered whole but 30 MB long, padded with blanks, held back a quarter of a second
//               so that the job threads that asked them read them at once (how many did, the local
//               exchange counts), until some 2 simulated minutes before the day ends. The resident
//               memory 2 simulated minutes after the last huge answer (the line "after"; and no
//               sooner than the few real seconds their large blocks rest before they are given
//               back) is printed beside the floor's at the same moment (aim: within 30 MB): what
//               the program keeps of such answers once it has read them. ("free MB" counts what the
//               heaps hold free and have not given back to the system yet.)
//   --memory NAME[,NAME...]|all  with --huge-answers: the pair of days under each of these ways of
//               handling memory (bench/support/memory_candidates.h; all: every one installed), each
//               pair in processes of its own started with the candidate's environment, and a table
//               of them at the end; each candidate's floor is its own day without huge answers
//               (default: the program's handling alone)
//   --smoke     a smoke run of a few seconds: 5 simulated minutes, a line each minute
// Exit status 0 when the day ran (every line printed), 1 when the program could not start.

#include <httplib.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/support/memory_candidates.h"
#include "core/base/block_giver.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/mapped_blocks.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "core/exchange/session.h"
#include "core/mainwindow/markets_read.h"
#include "core/mainwindow/runners_read.h"
#include "core/mainwindow/trades_read.h"
#include "core/processor/broker.h"
#include "core/service/maintenance.h"
#include "core/service/service_control.h"
#include "core/startup/connections.h"
#include "core/startup/ini.h"
#include "core/startup/job_broker.h"
#include "core/startup/program_entry.h"
#include "core/startup/settings_load.h"
#include "core/startup/sql_function_groups.h"
#include "core/startup/startup_sequence.h"
#include "sim/exchange.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace core = tarvolen::core;
namespace startup = tarvolen::core::startup;
namespace ex = tarvolen::core::exchange;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kTickMs = 500;  // the timing profile's clock_main and clock_trig

struct Options {
    std::string db;
    double hours = 24;
    int reportEveryMinutes = 60;
    bool hugeAnswers = false;
    std::string memory;  // --memory: the candidates weighed
    std::string as;      // --as NAME: a process of candidate NAME (started by --memory)
};

constexpr int kHugeAnswerBytes = 30 << 20;
// Each simulated minute of huge answers: how many calls of each kind get one, and how long the
// local exchange holds each back (real time), so that those of one tick are read at once.
constexpr struct {
    const char* method;
    int calls;
} kHugeCalls[] = {{"listMarketBook", 3}, {"listMarketBookFull", 2}, {"listCurrentOrders", 1}};
constexpr int kHugeAnswerDelayMs = 250;
// The figure compared: the resident memory this long after the last huge answer.
constexpr std::chrono::minutes kAfterHuge{2};
// The huge answers left unused this long after they were asked are taken back.
constexpr std::chrono::seconds kHugeAnswerWindow{10};

// ---- the process's memory ----

// Resident and peak memory, and the part of it that maps files (the program and its libraries);
// the heap's bytes in use and the free bytes it holds (every arena of the C library's allocator);
// what SQLite holds of the heap; the process's threads.
struct Memory {
    double rssMb = 0, peakMb = 0, mappedMb = 0, heapMb = 0, freeMb = 0, sqliteMb = 0;
    int threads = 0;
};

Memory memoryNow() {
    Memory m;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        auto kb = [&](const char* key) {
            return line.rfind(key, 0) == 0 ? std::atof(line.c_str() + std::strlen(key)) / 1024.0 : -1.0;
        };
        if (double v = kb("VmRSS:"); v >= 0) m.rssMb = v;
        if (double v = kb("VmHWM:"); v >= 0) m.peakMb = v;
        if (double v = kb("RssFile:"); v >= 0) m.mappedMb = v;
        if (line.rfind("Threads:", 0) == 0) m.threads = std::atoi(line.c_str() + 8);
    }
    const tarvolen::bench::Heaps heaps = tarvolen::bench::HeapsNow();
    m.heapMb = heaps.inUse / (1024.0 * 1024.0);
    m.freeMb = heaps.free / (1024.0 * 1024.0);
    m.sqliteMb = static_cast<double>(sqlite3_memory_used()) / (1024.0 * 1024.0);
    return m;
}

// ---- the local exchange in a process of its own ----

class ExchangeProcess {
  public:
    explicit ExchangeProcess(const tarvolen::sim::Config& config) {
        int portPipe[2], lifePipe[2];
        if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            close(portPipe[0]);
            close(lifePipe[1]);
            int port = 0;
            try {
                tarvolen::sim::Exchange exchange(config);
                exchange.start();
                port = exchange.port();
                (void)!write(portPipe[1], &port, sizeof port);
                char c;
                while (read(lifePipe[0], &c, 1) > 0) {
                }
                exchange.stop();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "local exchange: %s\n", e.what());
                (void)!write(portPipe[1], &port, sizeof port);
            }
            _exit(0);
        }
        close(portPipe[1]);
        close(lifePipe[0]);
        life_ = lifePipe[1];
        if (read(portPipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(portPipe[0]);
        if (port_ == 0) throw std::runtime_error("the local exchange did not start");
    }
    ~ExchangeProcess() {
        close(life_);  // the exchange stops when its end of the pipe closes
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void advance(int ms) {
        if (!client_) client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        auto r = client_->Post("/control/advance", "{\"ms\":" + std::to_string(ms) + "}", "application/json");
        if (!r || r->status != 200) throw std::runtime_error("the local exchange did not move its clock");
    }
    // The next `calls` calls of `method` are performed and answered whole, `bytes` longer, each
    // `delayMs` (real time) after it came.
    void padNext(const char* method, int bytes, int calls, int delayMs) {
        post("fail", std::string("{\"method\":\"") + method + "\",\"padBytes\":" + std::to_string(bytes) +
                         ",\"count\":" + std::to_string(calls) + ",\"delayMs\":" + std::to_string(delayMs) +
                         ",\"tag\":\"huge\"}");
    }
    // Takes back the padded answers not used yet.
    void unpad() { post("clearFailures", "{\"tag\":\"huge\"}"); }
    // The padded answers answered so far, and the most answered at once.
    std::pair<int, int> padded() {
        const std::string body = post("padded", "{}");
        auto number = [&](const char* key) {
            const size_t at = body.find(std::string("\"") + key + "\":");
            return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + std::strlen(key) + 3);
        };
        return {number("answered"), number("mostAtOnce")};
    }

  private:
    std::string post(const std::string& action, const std::string& body) {
        if (!client_) client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        auto r = client_->Post("/control/" + action, body, "application/json");
        if (!r || r->status != 200) throw std::runtime_error("the local exchange did not take " + action);
        return r->body;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    int life_ = -1;
    std::unique_ptr<httplib::Client> client_;
};

// ---- the program's exchange session without its windows ----

class Session final : public ex::LoginHost {
  public:
    explicit Session(std::string url) : url_(std::move(url)) {
        http_.timeout = "20000";
        key_ = ex::kShippedApplicationKey;
    }
    ex::SessionContext context() const {
        ex::SessionContext ctx;
        ctx.http = http_;
        ctx.accountUrl = url_ + "/exchange/account/json-rpc/v1";
        ctx.logoutUrl = url_ + "/api/logout";
        ctx.applicationKey = key_;
        ctx.sessionToken = token_;
        ctx.log = [](std::string_view l) { core::WriteLog(l); };
        return ctx;
    }
    void configureBridge() {
        ex::BridgeSettings b = ex::BridgeSettingsFor(url_ + "/exchange/betting/json-rpc/v1", url_, key_,
                                                     startup::Startup().SilksPath);
        b.silksBase = url_;
        b.chartBase = url_;
        ex::ConfigureBridge(b);
    }
    int login(core::db::Connection& conn) {
        configureBridge();
        return ex::ExchangeLogin(
            *this, conn, [](std::string_view l) { core::WriteLog(l); }, token_);
    }
    void logout() {
        if (!token_.empty()) ex::logOutBetfair(context());
        token_.clear();
    }

    // LoginHost: the login window's Login pressed with the practice account at once.
    bool trayLoaded() override { return false; }
    void hideTrayMenus() override {}
    void showTrayMenus() override {}
    std::vector<std::string> closeOtherWindows() override { return {}; }
    ex::LoginWindowResult showLoginWindow() override {
        ex::LoginForm form{url_ + "/api/login", "demo", "demo", key_, 3, 0};
        const ex::LoginOutcome o =
            ex::LoginAttempt(http_, form, [](std::string_view l) { core::WriteLog(l); });
        return {o.loginStatus, o.sessionToken};
    }
    void reopenWindow(const std::string&) override {}

  private:
    std::string url_;
    std::string key_;
    std::string token_;
    ex::DirectRequestSettings http_;
};

// ---- the tray's timers and window side, without windows ----

class Timer final : public core::service::ClockTimer {
  public:
    void setEnabled(bool on) override { on_ = on; }
    bool enabled() const override { return on_; }
    void setInterval(int ms) override { ms_ = ms; }
    int interval() const override { return on_ ? ms_ : 0; }

  private:
    bool on_ = false;
    int ms_ = kTickMs;
};

class ServiceSide final : public core::service::ServiceHost {
  public:
    explicit ServiceSide(Session& session) : session_(session) {}
    void setTrayIcon(int) override {}
    void updateIcon() override {}
    void setServiceMenus(bool) override {}
    void showMonitorServiceState(bool) override {}
    bool isFormLoaded(const std::string&) override { return false; }
    void reloadMainStrategies() override {}
    int exchangeLogin() override {
        auto* db = startup::AppDbConnection();
        return db ? session_.login(*db) : -1;
    }
    std::string loginStatus() override { return ""; }
    void shrinkDatabase() override {
        core::service::ShrinkSteps s;
        s.appDb = [] { return startup::AppDbConnection(); };
        s.broker = startup::JobBroker();
        s.serviceRunning = [this] { return running && running(); };
        s.serviceRun = [this](bool on) {
            if (serviceRun) serviceRun(on);
        };
        core::service::ShrinkDB(s);
    }
    void closeOtherWindows(bool) override {}
    void reopenWindows() override {}
    void showStatusWindow() override {}
    void hideStatusWindow() override {}
    void unloadTrayWindow() override {}
    void releaseConnections() override {}
    int connectMasterDatabase() override { return 1; }
    int connectDatabase() override { return 1; }

    std::function<bool()> running;
    std::function<void(bool)> serviceRun;

  private:
    Session& session_;
};

// ---- start-up without windows ----

class Host final : public startup::StartupHost {
  public:
    Host(Session& session, std::function<void(bool)> serviceRun)
        : session_(session), serviceRun_(std::move(serviceRun)) {}
    void showStatusWindow() override {}
    void setCaption(std::string_view) override {}
    void bringStatusToFront() override {}
    void processEvents() override {}
    std::string windowsVersionText() override { return "bench"; }
    int createServiceBroker(bool created) override { return startup::StartJobBroker(created); }
    int exchangeLogin() override { return session_.login(*startup::AppDbConnection()); }
    int accountChangeCheck() override {
        ex::AccountChangeHooks hooks;
        hooks.askDataReset = [] { return false; };
        return ex::getVendorClientID(session_.context(), *startup::AppDbConnection(), hooks);
    }
    int readAccountDetails() override {
        return ex::ReadAccountDetails(session_.context(), *startup::AppDbConnection()).result;
    }
    void loadMainWindows() override {}
    std::string checkOrdersOnExchange() override { return "not checked"; }
    int releaseHeldJobs() override { return startup::ReleaseHeldJobs(); }
    void serviceRun(bool run) override { serviceRun_(run); }
    void shutDown() override {}

  private:
    Session& session_;
    std::function<void(bool)> serviceRun_;
};

// ---- what the main window's grids read once a second ----

class MainWindowReads {
  public:
    void tick(core::db::Connection& db, const core::Clock& clock) {
        namespace mw = core::mainwindow;
        const auto& g = startup::Global();
        mw::MarketsFilter filter;
        filter.sports = "all";
        filter.countries = "all";
        filter.markets = "all";
        filter.lower =
            core::db::formatDateTime(core::db::nowLocal(clock) - std::chrono::hours(1)).substr(0, 10);
        markets_ = mw::ReadMarketsList(db, filter, clock).size();
        if (auto first = mw::FindFirstActiveMarket(db, filter, clock); first && first->id != focused_) {
            focused_ = first->id;
            core::db::SetCfgNum(db, "id_race_focus", static_cast<double>(focused_));
        }
        if (focused_ == 0) return;
        mw::RunnersArgs r;
        r.raceId = focused_;
        r.symbol = g.CurrencySymbol;
        r.retiredVisible = g.RetiredVisible;
        runners_ = mw::fun_tbl_Runners(db, r, &clock).rows.size();
        mw::TradesArgs t;
        t.raceId = focused_;
        t.symbol = g.CurrencySymbol;
        t.wholeEvent = g.DistinctTrade == 0;
        trades_ = mw::fun_tbl_Trades_Main_old(db, t).rows.size();
    }
    size_t markets() const { return markets_; }

  private:
    int64_t focused_ = 0;
    size_t markets_ = 0, runners_ = 0, trades_ = 0;
};

// ---- the day ----

int64_t count(core::db::Connection& db, const char* sql) {
    return db.queryInt(sql).value_or(-1);
}

void printLine(const char* label, const Memory& m, core::db::Connection& db, double realSeconds,
               size_t listed) {
    std::printf("%-6s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %7d %8lld %8lld %7lld %7zu %8lld %8lld %7.0f\n",
                label, m.rssMb, m.peakMb, m.mappedMb, m.heapMb, m.freeMb, m.sqliteMb, m.threads,
                static_cast<long long>(count(db, "select count(*) from tbl_SysRetrieve2")),
                static_cast<long long>(count(db, "select count(*) from tbl_Races")),
                static_cast<long long>(count(db, "select count(*) from tbl_Races_Horses")), listed,
                static_cast<long long>(count(db,
                                             "select (select count(*) from tbl_Trades) + "
                                             "(select count(*) from tbl_Trades_old)")),
                static_cast<long long>(count(db,
                                             "select (select count(*) from tbl_Bets) + "
                                             "(select count(*) from tbl_Bets_old)")),
                realSeconds);
    std::fflush(stdout);
}

// Every job the last tick queued has ended (the delay heap aside: those wait for the clock).
bool idle(const core::processor::Broker& broker) {
    if (broker.runningJobs() != 0) return false;
    for (int q = 0; q < core::processor::kQueueCount; ++q)
        if (broker.queueDepth(q) != 0) return false;
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--db" && i + 1 < argc) {
            o.db = argv[++i];
        } else if (a == "--hours" && i + 1 < argc) {
            o.hours = std::atof(argv[++i]);
        } else if (a == "--huge-answers") {
            o.hugeAnswers = true;
        } else if (a == "--memory" && i + 1 < argc) {
            o.memory = argv[++i];
        } else if (a == "--as" && i + 1 < argc) {
            o.as = argv[++i];
        } else if (a == "--smoke") {
            o.hours = 5.0 / 60.0;
            o.reportEveryMinutes = 1;
        } else {
            return false;
        }
    }
    return o.hours > 0;
}

// What a day reports to the run that compares two days.
struct DayFigures {
    bool ran = false;
    int64_t afterTick = 0;  // the tick kAfterHuge after the last huge answer
    double rssAfterMb = 0;  // the resident memory then
    double freeAfterMb = 0;
    double peakMb = 0;
    int hugeAnswered = 0, hugeAtOnce = 0;  // huge answers read, and the most read at once
    int giveBacks = 0;                     // looks of the block giver that gave blocks back
};

// The service's day; `hugeAnswers`: with huge answers (see the usage). The memory is taken
// kAfterHuge after the last huge answer, or at `afterTick` when given (a day without them).
DayFigures runDay(const Options& options, bool hugeAnswers, int64_t afterTick, const char* self) {
    DayFigures figures;
    // The day starts at 08:00 UTC of the next day, on both clocks.
    using namespace std::chrono;
    const auto start = floor<days>(system_clock::now()) + days(1) + hours(8);
    tarvolen::sim::Config config;
    config.seed = 7;
    config.speed = 0;
    config.startTimeMs = duration_cast<milliseconds>(start.time_since_epoch()).count();
    config.threads = 40;
    ExchangeProcess exchange(config);  // before any thread of this process starts
    // As the program does at its start.
    tarvolen::core::StartBlockGiver();

    // SQLite's own count of the memory it holds (page caches, statements, schemas): the program
    // switches the count off when it first uses SQLite, unless SQLite was started before.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
    sqlite3_initialize();
    core::ManualClock clock(time_point_cast<system_clock::duration>(start));
    core::SetProgramClock(&clock);
    startup::RegisterProgramSqlFunctions();

    tarvolen::test::TempDir home("tarvolen-day");
    fs::create_directories(home.path() / "data");
    fs::create_directories(home.path() / "strategies");
    // The strategy files the build delivers beside the program (this benchmark is built there too).
    fs::copy(startup::executablePath(self).parent_path() / "strategies", home.path() / "strategies",
             fs::copy_options::recursive);
    if (!options.db.empty()) {
        fs::copy_file(options.db, home.path() / "data" / "TarvolenDB.db");
        // The practice account logs in: the account the database served last is forgotten.
        auto db = core::db::Connection::open((home.path() / "data" / "TarvolenDB.db").string());
        db->exec("update tbl_SysCfg set value='' where Codice='client_vendor_id'");
    }
    std::ofstream(home.path() / "tarvolen.ini")
        << "manage_errors=1\nlog_only_errors=1\nmasterdb_connection_string={data_source}\n"
           "tarvolendb_connection_string=file:{data_source}/{dbname}.db\ndata_source=data\n"
           "dbname=TarvolenDB\ncommonappdata_path=data\nstart_configuration=0\nstart_api=api_standard\n"
           "import_strategies=1\nstart_stopped=0\nWinHttpRequest_Timeout=20000\nuid=demo\npwd=demo\n"
           "identity_host_global="
        << exchange.url() << "\nDefaultEndPoint=" << exchange.url() << "/exchange/betting/json-rpc/v1\n"
        << "content_host_silks=" << exchange.url() << "\ncontent_host_charts=" << exchange.url() << "\n";

    const Memory beforeStart = memoryNow();
    if (!startup::startBeforeWindows(home.path()).proceed) {
        std::fprintf(stderr, "bench_service_day_memory: the start before the windows failed\n");
        return figures;
    }
    Session session(exchange.url());
    ServiceSide side(session);
    Timer mainTimer, triggerTimer;
    std::unique_ptr<core::service::ServiceController> service;
    auto serviceRun = [&](bool run) {
        if (!service) {
            service = std::make_unique<core::service::ServiceController>(
                [] { return startup::AppDbConnection(); }, mainTimer, triggerTimer, side, clock);
            service->setBases(static_cast<int>(startup::Global().MainClockBase),
                              static_cast<int>(startup::Global().TriggerClockBase));
        }
        service->ServiceRun(run);
    };
    side.running = [&] { return service && service->running(); };
    side.serviceRun = serviceRun;
    Host host(session, serviceRun);
    const auto outcome = startup::RunStartup(host);
    core::db::Connection* db = startup::AppDbConnection();
    core::processor::Broker* broker = startup::JobBroker();
    if (outcome != startup::StartupOutcome::Running || !db || !broker || !service || !service->running()) {
        std::fprintf(stderr, "bench_service_day_memory: the program did not start (see %s)\n",
                     (home.path() / "LogTarvolen.txt").c_str());
        return figures;
    }
    if (options.db.empty()) {
        // A new database trades with every delivered strategy.
        db->exec("update tbl_Strategies set Active=1; update tbl_Strategies_defs set Active=1");
    }

    const int64_t totalTicks = static_cast<int64_t>(options.hours * 3600.0 * 1000.0 / kTickMs);
    const int64_t ticksPerReport = options.reportEveryMinutes * 60LL * 1000 / kTickMs;
    const int64_t ticksPerSecond = 1000 / kTickMs;
    const int64_t ticksPerMinute = 60 * ticksPerSecond;
    // The huge answers are asked each whole minute up to this tick, and those not used yet are taken
    // back kHugeAnswerWindow later: the last comes kAfterHuge before the day's end at the latest.
    const int64_t hugeWindowTicks = kHugeAnswerWindow.count() * ticksPerSecond;
    const int64_t afterTicks = kAfterHuge.count() * ticksPerMinute;
    const int64_t lastHugeTick = std::max<int64_t>(
        ticksPerMinute, (totalTicks - afterTicks - hugeWindowTicks) / ticksPerMinute * ticksPerMinute);
    int64_t lastAnswered = 0, answered = 0;  // the tick the last huge answer was read, how many were
    // The real moment the last huge answer was read: what it left rests in real time before it is given
    // back (core/base/block_giver.h), the heaps' free pages age as long before the allocator gives them
    // back (core/base/mapped_blocks.h), and the simulated day runs faster than that.
    Steady::time_point lastAnsweredAt{};
    Memory after;

    std::printf("Service day on the local exchange: %.2f simulated hours from %s UTC, ticks of %d ms\n",
                options.hours, core::db::formatDateTime(start).substr(0, 16).c_str(), kTickMs);
    if (hugeAnswers)
        std::printf(
            "Huge answers: %d MB each, to %d price polls (listMarketBook), %d full price polls "
            "(listMarketBookFull) and %d asks of orders each simulated minute, held back %d ms; the last "
            "asked at %s\n",
            kHugeAnswerBytes >> 20, kHugeCalls[0].calls, kHugeCalls[1].calls, kHugeCalls[2].calls,
            kHugeAnswerDelayMs,
            core::db::formatDateTime(start + milliseconds(lastHugeTick * kTickMs)).substr(11, 5).c_str());
    std::printf("Database: %s; %lld strategies active; memory before the start %.1f MB\n",
                options.db.empty() ? "new" : options.db.c_str(),
                static_cast<long long>(count(*db, "select count(*) from tbl_Strategies where Active=1")),
                beforeStart.rssMb);
    std::printf("%-6s %8s %8s %8s %8s %8s %8s %7s %8s %8s %7s %7s %8s %8s %7s\n", "hour", "RSS MB", "peak MB",
                "mapped", "heap MB", "free MB", "sqlite", "threads", "jobs", "markets", "runners", "listed",
                "trades", "bets", "real s");
    const auto realStart = Steady::now();
    auto realSeconds = [&] { return duration<double>(Steady::now() - realStart).count(); };
    MainWindowReads mainWindow;
    printLine("start", memoryNow(), *db, 0, 0);

    // The day runs on past its end until the memory is taken, where the last huge answer was read
    // late (a busy machine) or the floor's day must reach the tick the other took it at.
    auto goOn = [&](int64_t tick) {
        if (tick <= totalTicks) return true;
        if (afterTick != 0) return tick <= afterTick;
        return hugeAnswers && lastAnswered > 0 && tick <= lastAnswered + afterTicks + 10 * ticksPerMinute;
    };
    for (int64_t tick = 1; goOn(tick); ++tick) {
        exchange.advance(kTickMs);
        clock.advance(milliseconds(kTickMs));
        if (hugeAnswers && tick % ticksPerMinute == 0 && tick <= lastHugeTick) {
            for (const auto& c : kHugeCalls)
                exchange.padNext(c.method, kHugeAnswerBytes, c.calls, kHugeAnswerDelayMs);
        }
        if (hugeAnswers && tick == lastHugeTick + hugeWindowTicks) exchange.unpad();
        if (mainTimer.enabled()) service->mainClockTick();
        if (triggerTimer.enabled()) service->triggerClockTick();
        if (tick % ticksPerSecond == 0) {
            try {
                mainWindow.tick(*db, clock);
            } catch (const std::exception& e) {
                core::WriteLog(std::string("ERROR: main window reads: ") + e.what());
            }
        }
        const auto limit = Steady::now() + milliseconds(kTickMs);
        while (!idle(*broker) && Steady::now() < limit) std::this_thread::sleep_for(microseconds(200));
        if (hugeAnswers && tick >= ticksPerMinute && tick <= lastHugeTick + hugeWindowTicks) {
            if (const int n = exchange.padded().first; n > answered) {
                answered = n;
                lastAnswered = tick;
                lastAnsweredAt = Steady::now();
            }
        }
        // (No huge answer comes after the unused ones are taken back.)
        if (hugeAnswers && afterTick == 0 && lastAnswered > 0 && tick > lastHugeTick + hugeWindowTicks &&
            tick >= lastAnswered + afterTicks &&
            Steady::now() - lastAnsweredAt >=
                std::max<Steady::duration>(core::kBlockRest + 2 * core::kRestingLook, 2 * core::kPageRest))
            afterTick = tick;
        if (tick == afterTick) {
            after = memoryNow();
            printLine("after", after, *db, realSeconds(), mainWindow.markets());
        }
        if (tick % ticksPerReport == 0) {
            const std::string label = options.reportEveryMinutes >= 60
                                          ? std::to_string(tick / ticksPerReport)
                                          : std::to_string(tick * kTickMs / 60000) + "m";
            printLine(label.c_str(), memoryNow(), *db, realSeconds(), mainWindow.markets());
        }
    }
    service->ServiceRun(false);
    const Memory end = memoryNow();
    std::printf(
        "End: RSS %.1f MB, peak %.1f MB, heap in use %.1f MB and free %.1f MB, SQLite %.1f MB; %.0f s of "
        "real "
        "time\n",
        end.rssMb, end.peakMb, end.heapMb, end.freeMb, end.sqliteMb, realSeconds());
    figures.afterTick = afterTick;
    figures.rssAfterMb = after.rssMb;
    figures.freeAfterMb = after.freeMb;
    figures.peakMb = end.peakMb;
    figures.giveBacks = core::GiveBacksMade().made;
    if (hugeAnswers) {
        std::tie(figures.hugeAnswered, figures.hugeAtOnce) = exchange.padded();
        std::printf("Huge answers read: %d, at most %d at once; block give-backs made: %d\n",
                    figures.hugeAnswered, figures.hugeAtOnce, figures.giveBacks);
    }
    std::fflush(stdout);
    startup::StopJobBroker(std::chrono::milliseconds(2000));
    session.logout();
    startup::releaseAppDbConnection();
    startup::releaseMasterDbConnection();
    core::closeLog();
    core::SetProgramClock(nullptr);
    figures.ran = true;
    return figures;
}

// The day in a process of its own (so that its memory is its own), its figures handed back.
DayFigures dayApart(const Options& options, bool hugeAnswers, int64_t afterTick, const char* self) {
    DayFigures figures;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return figures;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return figures;
    if (child == 0) {
        close(pipeEnds[0]);
        tarvolen::bench::RestartAllocatorThreadAfterFork();
        const DayFigures mine = runDay(options, hugeAnswers, afterTick, self);
        std::fflush(stdout);
        (void)!write(pipeEnds[1], &mine, sizeof mine);
        _exit(mine.ran ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (read(pipeEnds[0], &figures, sizeof figures) != sizeof figures) figures = DayFigures{};
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return figures;
}

// The summary line a pair of days ends with, read by the run that weighs candidates.
constexpr const char* kPairLine = "pair:";

int pairOfDays(const Options& options, const char* self) {
    // The day with huge answers, then the floor: the same day without them, its memory taken at the
    // same tick.
    std::printf("== The day with huge answers\n");
    const DayFigures huge = dayApart(options, true, 0, self);
    if (!huge.ran || huge.afterTick == 0) return 1;
    std::printf("\n== The same day without huge answers (the floor)\n");
    const DayFigures floor = dayApart(options, false, huge.afterTick, self);
    if (!floor.ran) return 1;
    const double over = huge.rssAfterMb - floor.rssAfterMb;
    std::printf(
        "\nRSS %lld min after the last huge answer (\"after\" above): %.1f MB (free in the heaps %.1f MB); "
        "floor, the same moment of the day without them: %.1f MB (free %.1f MB); %+.1f MB, aim within 30 "
        "MB: %s\n"
        "Peak RSS %.1f MB (floor %.1f MB); %d huge answers read, at most %d at once; block give-backs made "
        "%d "
        "(floor %d)\n",
        static_cast<long long>(kAfterHuge.count()), huge.rssAfterMb, huge.freeAfterMb, floor.rssAfterMb,
        floor.freeAfterMb, over, over <= 30 ? "met" : "MISSED", huge.peakMb, floor.peakMb, huge.hugeAnswered,
        huge.hugeAtOnce, huge.giveBacks, floor.giveBacks);
    std::printf("%s %.1f %.1f %.1f %.1f %d %d\n", kPairLine, huge.rssAfterMb, floor.rssAfterMb, huge.peakMb,
                floor.peakMb, huge.hugeAnswered, huge.hugeAtOnce);
    return 0;
}

// Each candidate's pair of days in processes of its own, and the table of them.
int weighCandidates(const Options& options, int argc, char** argv) {
    std::vector<tarvolen::bench::MemoryCandidate> candidates;
    if (options.memory == "all") {
        candidates = tarvolen::bench::ChosenMemoryCandidates();
    } else {
        for (size_t from = 0; from <= options.memory.size();) {
            const size_t comma = std::min(options.memory.find(',', from), options.memory.size());
            const auto* c = tarvolen::bench::FindMemoryCandidate(options.memory.substr(from, comma - from));
            if (c == nullptr) {
                std::fprintf(stderr, "bench_service_day_memory: no way of handling memory named %s\n",
                             options.memory.substr(from, comma - from).c_str());
                return 2;
            }
            candidates.push_back(*c);
            from = comma + 1;
        }
    }
    struct Row {
        std::string name, load;
        bool read = false;
        double rss = 0, floor = 0, peak = 0, floorPeak = 0;
        int answered = 0, atOnce = 0;
    };
    std::vector<Row> rows;
    for (const auto& c : candidates) {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--memory") {
                ++i;
                continue;
            }
            args.emplace_back(argv[i]);
        }
        args.insert(args.end(), {"--as", c.name});
        Row row{c.name, std::string(), false};
        std::ifstream load("/proc/loadavg");
        std::getline(load, row.load);
        row.load = row.load.substr(0, row.load.find(' ', row.load.find(' ', row.load.find(' ') + 1) + 1));
        std::printf("\n==== Under %s (%s), load average %s\n", c.name.c_str(), c.what.c_str(),
                    row.load.c_str());
        std::string text;
        const bool ended = tarvolen::bench::RunWithMemoryCandidate(c, args, text);
        std::fputs(text.c_str(), stdout);
        if (const size_t at = text.rfind(kPairLine); ended && at != std::string::npos)
            row.read =
                std::sscanf(text.c_str() + at + std::strlen(kPairLine), "%lf %lf %lf %lf %d %d", &row.rss,
                            &row.floor, &row.peak, &row.floorPeak, &row.answered, &row.atOnce) == 6;
        rows.push_back(row);
    }
    std::printf(
        "\nRSS %lld simulated min after the last huge answer, each beside its floor (the same day without "
        "them), aim within 30 MB:\n  %-12s %10s %10s %10s %10s %10s %8s  %-16s %s\n",
        static_cast<long long>(kAfterHuge.count()), "memory", "RSS MB", "floor MB", "over MB", "peak MB",
        "floor pk", "answers", "load at start", "aim");
    for (const Row& r : rows) {
        if (!r.read) {
            std::printf("  %-12s the run failed\n", r.name.c_str());
            continue;
        }
        std::printf("  %-12s %10.1f %10.1f %+10.1f %10.1f %10.1f %5d/%-2d  %-16s %s\n", r.name.c_str(), r.rss,
                    r.floor, r.rss - r.floor, r.peak, r.floorPeak, r.answered, r.atOnce, r.load.c_str(),
                    r.rss - r.floor <= 30 ? "met" : "MISSED");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_service_day_memory [--db FILE] [--hours N] [--huge-answers [--memory "
                     "NAME[,NAME...]|all]] [--smoke]\n");
        return 2;
    }
    if (!options.as.empty() && !tarvolen::bench::UseMemoryCandidate(options.as)) return 2;
    if (!options.db.empty() && !fs::exists(options.db)) {
        std::fprintf(stderr, "bench_service_day_memory: no database %s\n", options.db.c_str());
        return 2;
    }
    if (!options.hugeAnswers) return runDay(options, false, 0, argv[0]).ran ? 0 : 1;
    if (!options.memory.empty()) return weighCandidates(options, argc, argv);
    return pairOfDays(options, argv[0]);
}
