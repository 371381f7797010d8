// Every window's refresh on a database a year of trading has aged (tests/support/aged_database.h:
// 150,000 archived trades with 300,000 bets of 20 strategies, their per-market rows, 2,000 stored
// markets with runners and ladders, 200,000 jobs of the last day), with the windows the program
// opens on it and the program's application connection (its page cache as the program sets it for
// the default server memory). Each figure is
// the min and median of several interleaved rounds, beside a floor measured in the same rounds:
// the rows the refresh reads, or shows, read by one plain query on the same connection.
//
//  - main window: the markets timer (the day the window opens on, 40 open markets' prices moving
//    between rounds), the runners timer (the focused market's prices moved by a poll), the trades
//    timer (the trades of the focused market's event), and a search (user-started: the list
//    reloaded and the first active market looked up);
//  - Strategies window: its tick;
//  - Statistics window: its tick by day, month and year for all strategies, and the search by
//    year (user-started: the list reloaded);
//  - System Monitor: the Summary's tick (its six grids) and the Tracer's, a second's worth of new
//    jobs between rounds;
//  - Trades window: the search of the last month and of the year (user-started), until the window
//    has shown the list (the search reads on threads of its own while the window thread serves its
//    events: the cpu column is what the search cost that thread); floor: the trades it has to read
//    (the period's, with the listed statuses) by one plain query. Beside it the processor time of
//    the whole process over the search, against that of its read alone; and, printed after the
//    rounds, how long the window thread was held at most while a search ran: the longest gap
//    between ticks of a 100 ms timer on that thread, over a search of each round. Its tick with the month and
//    with the year listed (the GUI thread's part: the read and the comparison with the rows listed run on the
//    window's reading thread), ten trades changed, one listed trade cancelled (of the year, which the limit
//    cuts, the next row takes its place) and one placed between ticks; floor: the same plain query, which a
//    tick on the GUI thread would wait for at least. Beside it the window's repaint alone, which each of
//    those ticks pays (its rows move down by the trade placed). Its read alone (through readers of the
//    bench's own, in slices at once, the texts composed but no grid) has the floor of the same plain query
//    in as many slices at once. The cpu column is the GUI thread's only; the readers' threads work beside
//    it. Before those, the window's memory: the peak resident memory of a search of the year, and of
//    another right after it, and the resident memory in the seconds after each (aims: a peak under 1 GB,
//    under 600 MB 3 s after; floor: the process with the window listing today), and the private memory
//    (anonymous resident memory) after each of ten searches of the year in a row (aim: it does not grow;
//    floor: the heaps' blocks in use);
//  - Trades window's year search under each memory handling (bench/support/memory_candidates.h:
//    the program's, jemalloc alone, the range with the C library's pools as the program had them
//    before jemalloc, the C library's own, mimalloc, tcmalloc): the search of the year in processes
//    of its own, started in turn, each a first search and three more; the first's range, the
//    median wall and process cpu of the others, and the pages each faulted in (which a busy machine
//    does not stretch); floor: the C library's own; aim: the program's within 1.15 times the
//    handling before jemalloc's;
//  - Trades window's search quiet and beside a burner (3 threads busy at normal priority for each
//    processor, in a process and session of their own, as a load started from another terminal),
//    under each memory handling, in processes of their own in turn: a click's wait on the window
//    thread (an event posted from a thread of normal priority, until the window thread takes it, a
//    few blocks allocated) while a search of the year runs, and in the seconds after it while what
//    the search left is given back, beside the same wait with no search in the same rounds; with
//    them, how late that thread of normal priority woke from its pauses and allocated (as the price
//    polls' threads do), how long the searches took, and the private memory before the searches,
//    half a minute after the last, and half a minute after going back to today's list; a table of
//    every handling quiet and busy, the C library's own (the floor) among them (aims: every click
//    within 200 ms, and the memory back at today's list within 30 MB of before the searches);
//  - a price poll stored: the answer of 40 open markets with 5 levels a side, every runner moving
//    (floor: the same values written into empty plain tables);
//  - a job end to end on the broker (insert, route, start, run, close and book; floor: the same
//    statements on one thread);
//  - the record cleaning jobs 1 to 4 in their steady state (the catch-up of the first run apart).
// Aims: a periodic refresh under 16 ms, a user-started search under 200 ms.
//
// Usage: bench_app_aged_windows [rounds] [--smoke] [--db FILE] [--write FILE] [--archived N] [--seed N]
//                               [--now TIME]
//   rounds     rounds per figure (default 9; 2 with --smoke)
//   --smoke    a small database (a fiftieth of the size) and two rounds: a smoke run of seconds
//   --db FILE  measure on a copy of an aged database written before (same seed and time: the same
//              figures without the minutes the generation takes)
//   --write FILE  write the aged database to FILE ("{folder}/{name}.db") and stop
//   --archived N  about N archived trades (a year of a busier trading: the rest keeps its size)
//   --seed N, --now "YYYY-MM-DD HH:MM:SS" (UTC): the generator's seed and the moment it ages to
//              (default 43 and the real time)
//   --pools NAME, --burned NAME  (a process of the parts above) the year's searches alone, or with
//              clicks, on a copy of --db FILE, under memory handling NAME
// BENCH_MEMORY=NAME[,NAME...]: only those memory handlings (bench/support/memory_candidates.h).
// BENCH_BURNER=same-session: the burner in the bench's own session (its threads weighed with the
// bench's). Run under `taskset -c 0,1` for the two-core figures. TZ is Europe/London.

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QRadioButton>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine/frm_strategies.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_registry.h"
#include "app/mainwindow/frm_main.h"
#include "app/processor/frm_monitor.h"
#include "app/records/frm_statistic.h"
#include "app/records/frm_trades.h"
#include "app/windows.h"
#include "bench/support/memory_candidates.h"
#include "core/base/block_giver.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/mapped_blocks.h"
#include "core/base/processors.h"
#include "core/db/checkpointer.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/schema_version.h"
#include "core/processor/broker.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/processor.h"
#include "core/processor/session_jobs.h"
#include "core/records/trades_list.h"
#include "core/records/trades_list_follower.h"
#include "core/records/trades_list_readers.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/ini.h"
#include "core/startup/install_script.h"
#include "core/startup/settings_load.h"
#include "core/startup/sql_function_groups.h"
#include "core/startup/startup_sequence.h"
#include "support/aged_database.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvolen;
using core::db::Connection;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point t0) {
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The processor time the calling thread spent in the last timed() (the machine is shared: its
// wall time counts the waits for a processor as well).
double lastCpu = 0;

template <class F>
double timed(F&& f) {
    const double c0 = threadCpuMs();
    const auto t0 = Steady::now();
    f();
    const double wall = msSince(t0);
    lastCpu = threadCpuMs() - c0;
    return wall;
}

// ---- figures

struct Figure {
    std::string name;
    double aim = 0;  // ms; 0: none
    std::vector<double> values, floor, cpu, floorCpu;
    std::string floorName;
    // Each right after its timed().
    void add(double wall) {
        values.push_back(wall);
        cpu.push_back(lastCpu);
    }
    void addFloor(double wall) {
        floor.push_back(wall);
        floorCpu.push_back(lastCpu);
    }
};

class Figures {
  public:
    Figure& operator()(const std::string& name, double aim, const std::string& floorName) {
        for (auto& f : list_)
            if (f.name == name) return f;
        list_.push_back({name, aim, {}, {}, {}, {}, floorName});
        return list_.back();
    }
    // Wall time min and median, and the median of the GUI thread's processor time.
    void print() const {
        std::printf("\n%-42s %8s %8s %8s | %-40s %8s %8s %8s | %s\n", "figure (ms)", "min", "median", "cpu",
                    "floor", "min", "median", "cpu", "aim (median)");
        for (const auto& f : list_) {
            const auto [lo, med] = stats(f.values);
            std::printf("%-42s %8.2f %8.2f %8.2f | ", f.name.c_str(), lo, med, stats(f.cpu).second);
            if (f.floor.empty()) {
                std::printf("%-40s %8s %8s %8s | ", "", "", "", "");
            } else {
                const auto [flo, fmed] = stats(f.floor);
                std::printf("%-40s %8.2f %8.2f %8.2f | ", f.floorName.c_str(), flo, fmed,
                            stats(f.floorCpu).second);
            }
            if (f.aim > 0)
                std::printf("< %.0f %s\n", f.aim, med < f.aim ? "met" : "MISSED");
            else
                std::printf("-\n");
        }
    }

  private:
    static std::pair<double, double> stats(std::vector<double> v) {
        if (v.empty()) return {0, 0};
        std::sort(v.begin(), v.end());
        return {v.front(), v[v.size() / 2]};
    }
    std::deque<Figure> list_;  // references stay valid as figures are added
};

// Every row of a plain query stepped and every column taken in its stored type: the floor of a read.
size_t plainRead(Connection& db, const std::string& sql) {
    auto& st = db.cached(sql);
    size_t sum = 0;
    while (st.step()) {
        for (int c = 0; c < st.columnCount(); ++c) {
            switch (sqlite3_column_type(st.handle(), c)) {
                case SQLITE_INTEGER:
                    sum += size_t(sqlite3_column_int64(st.handle(), c));
                    break;
                case SQLITE_FLOAT:
                    sum += size_t(sqlite3_column_double(st.handle(), c));
                    break;
                case SQLITE_NULL:
                    break;
                default:
                    sum += size_t(sqlite3_column_bytes(st.handle(), c));
            }
        }
    }
    st.reset();
    return sum;
}

// A timer tick as the GUI thread lives it: the tick, and when its read runs on the window's reading
// thread, the events that apply the result (the wait for the reading thread in between is not the
// GUI thread's). Its processor time goes to lastCpu; `ready`: from the tick to the rows applied.
// (A window without a reading thread refreshes within the tick: the bench measures either.)
template <class Window>
double timerTick(Window* w, double& ready) {
    const auto t0 = Steady::now();
    double gui = timed([&] {
        QMetaObject::invokeMethod(w->Timer1(), "timeout");
        QApplication::processEvents();
    });
    double cpu = lastCpu;
    if constexpr (requires { w->backgroundRead(); }) {
        while (w->backgroundRead().busy()) {
            w->backgroundRead().waitIdle();
            gui += timed([&] { QApplication::processEvents(); });
            cpu += lastCpu;
        }
    }
    ready = msSince(t0);
    lastCpu = cpu;
    return gui;
}

// A line of the process's status in MB ("RssAnon:", "VmRSS:").
double statusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024;
    return 0;
}

// The process's anonymous resident memory (its heaps: what it keeps for itself), in MB.
double anonymousMb() {
    return statusMb("RssAnon:");
}

// Starts the process's peak resident memory (VmHWM) afresh; false when the system does not allow it.
bool resetPeakResidentMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// The Trades window's period of the year up to today ("YYYY-MM-DD" each).
std::pair<QString, QString> lastYear() {
    const auto today = std::chrono::floor<std::chrono::days>(core::db::nowLocal(core::Clock::system()));
    return {QString::fromStdString(core::db::formatDateTime(today - std::chrono::days(365)).substr(0, 10)),
            QString::fromStdString(core::db::formatDateTime(today).substr(0, 10))};
}

// The processor time of the whole process (every thread), in ms.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// How long the window thread was held at most while `work` ran: a 100 ms timer on that thread, and
// the longest gap between its ticks (the first counted from the start), from the start until
// `done` and one tick after it, so that the work's last step on the window thread counts. Events
// are served meanwhile, as the program's event loop serves them.
double longestTimerGap(const std::function<void()>& work, const std::function<bool()>& done) {
    constexpr int kPaceMs = 100;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    pace.setInterval(kPaceMs);
    auto last = Steady::now();
    double longest = 0;
    int ticks = 0;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++ticks;
    });
    last = Steady::now();
    pace.start();
    work();
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (const int seen = ticks; ticks == seen;) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return longest;
}

// Until what the windows handed to other threads is done: the pool's tasks, and the give-backs
// they asked for.
void settleAside() {
    QThreadPool::globalInstance()->waitForDone();
    core::WaitForBlockGiver();
}

// ---- a click's wait on the window thread beside a burner

// The burner: `threads` threads busy at normal priority in a process of their own (this program
// started again as `--burn N SECONDS`), in a session of its own as a load started from another
// terminal is (the scheduler weighs each session's threads as a group against the others'), or
// in this one with BENCH_BURNER=same-session. It ends with this process, after `seconds` at most,
// or when stopped.
int burn(int threads, int seconds) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto until = Steady::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([until] {
            volatile uint64_t spin = 0;
            while (Steady::now() < until)
                for (int i = 0; i < 100000; ++i) spin = spin + 1;
        });
    for (auto& t : pool) t.join();
    return 0;
}

class Burner {
  public:
    Burner(int threads, bool ownSession, int seconds) {
        const std::string n = std::to_string(threads), s = std::to_string(seconds);
        char self[] = "/proc/self/exe";
        char burnArg[] = "--burn";
        std::vector<char*> args{self, burnArg, const_cast<char*>(n.c_str()), const_cast<char*>(s.c_str()),
                                nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (ownSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, self, nullptr, &attr, args.data(), environ) != 0) pid_ = 0;
        posix_spawnattr_destroy(&attr);
    }
    ~Burner() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Burner(const Burner&) = delete;
    Burner& operator=(const Burner&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = 0;
};

// Clicks on the window thread from a thread of normal priority, as the window system's input wakes
// it: an event posted to an object of the window thread, and the wait until the window thread takes
// it; one click at a time, every 30 to 70 ms, counted in the phase it was posted in (none: not
// counted). After each pause the clicker also counts how late it woke itself: a thread of normal
// priority that sleeps and wakes, as the price polls' do.
class Clicker {
  public:
    // 0: no search, 1: a search under way, 2: the seconds after it (its free memory given back)
    static constexpr int kPhases = 3;
    struct Phase {
        std::vector<double> waits, late;
    };

    Clicker() : receiver_(*this) {
        thread_ = std::thread([this] { run(); });
    }
    ~Clicker() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Clicker(const Clicker&) = delete;
    Clicker& operator=(const Clicker&) = delete;
    // -1: no phase counted.
    void setPhase(int phase) { phase_.store(phase); }
    Phase phase(int k) {
        std::lock_guard lock(m_);
        return phases_[k];
    }

  private:
    struct Receiver final : QObject {
        explicit Receiver(Clicker& c) : c(c) {}
        bool event(QEvent* e) override {
            if (e->type() != kClick) return QObject::event(e);
            Allocate();
            {
                std::lock_guard lock(c.m_);
                c.answeredAt_ = Steady::now();
                c.answered_ = true;
            }
            c.cv_.notify_all();
            return true;
        }
        Clicker& c;
    };
    static constexpr QEvent::Type kClick = QEvent::Type(QEvent::User + 77);

    // What a click's handling or a poll's answer does to the heaps at the least: a few blocks taken
    // and given back (held up while another thread holds the heap's lock, as malloc_trim does).
    static void Allocate() {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (size_t size = 16; size <= 8192; size *= 2) blocks.push_back(std::make_unique<char[]>(size));
    }

    void run() {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause(30, 70);
        std::unique_lock lock(m_);
        while (!stop_) {
            const int ms = pause(random);
            const auto asleep = Steady::now();
            if (cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; })) return;
            Allocate();
            const double late = msSince(asleep) - ms;
            const int phase = phase_.load();
            if (phase < 0) continue;
            answered_ = false;
            const auto posted = Steady::now();
            QCoreApplication::postEvent(&receiver_, new QEvent(kClick));
            cv_.wait(lock, [this] { return stop_ || answered_; });
            if (!answered_) return;
            phases_[phase].waits.push_back(
                std::chrono::duration<double, std::milli>(answeredAt_ - posted).count());
            phases_[phase].late.push_back(late);
        }
    }

    Receiver receiver_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false, answered_ = false;
    Steady::time_point answeredAt_;
    std::atomic<int> phase_{-1};
    Phase phases_[kPhases];
    std::thread thread_;
};

// The median, the 90th percentile, the share within `within` ms and the longest of `v`, as a text.
std::string spread(std::vector<double> v, double within) {
    if (v.empty()) return "none";
    std::sort(v.begin(), v.end());
    const auto in = std::upper_bound(v.begin(), v.end(), within) - v.begin();
    char b[160];
    std::snprintf(b, sizeof b, "median %.1f, 90th %.1f, %.0f %% within %.0f, longest %.0f (%d)",
                  v[v.size() / 2], v[v.size() * 9 / 10], 100.0 * double(in) / double(v.size()), within,
                  v.back(), int(v.size()));
    return b;
}

// What a process of the year's searches (beside a burner, or quiet) found (the line it ends with):
// the longest click waits during and after a search, the longest late wakes of a thread of normal
// priority, its private memory half a minute after the last search, before the searches, and half a
// minute after going back to today's list, and the searches' median time (s).
constexpr const char* kBurnedLine = "burned:";
struct BurnedFigures {
    bool read = false;
    double clickDuring = 0, clickAfter = 0, lateDuring = 0, lateAfter = 0, privateAfter = 0, privateQuiet = 0,
           privateToday = 0, searchS = 0;
};

// ---- the price poll: an answer for open markets built from their stored runners

struct PolledMarket {
    std::string marketId;
    std::vector<std::string> selections;
    std::vector<double> prices;
};

std::vector<PolledMarket> openMarkets(Connection& db, int64_t focus, int count) {
    std::vector<PolledMarket> out;
    auto st = db.prepare(
        "SELECT r.BFMarketID_W_J, rh.BFSelectionID, rh.B1_Price FROM tbl_Races r JOIN tbl_Races_Horses rh ON "
        "rh.ID_Race = r.ID WHERE r.ID IN (SELECT ID FROM tbl_Races WHERE MarketStatus = 'OPEN' ORDER BY ID = "
        "? "
        "DESC, Data LIMIT ?) ORDER BY r.ID, rh.ID");
    st.bindAll(focus, count);
    while (st.step()) {
        if (out.empty() || out.back().marketId != st.getText(0)) out.push_back({st.getText(0), {}, {}});
        out.back().selections.push_back(st.getText(1));
        out.back().prices.push_back(st.isNull(2) ? 3.0 : st.getDouble(2));
    }
    return out;
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

double tick(double p, int n) {
    for (int i = 0; i < std::abs(n); ++i) {
        const double t = p < 2 ? 0.01 : p < 3 ? 0.02 : p < 4 ? 0.05 : p < 6 ? 0.1 : p < 10 ? 0.2 : 0.5;
        p += n > 0 ? t : -t;
    }
    return std::round(std::max(1.01, p) * 100) / 100;
}

std::string bookAnswer(const std::vector<PolledMarket>& markets, int variant) {
    std::string out = R"({"jsonrpc":"2.0","result":[)";
    for (size_t m = 0; m < markets.size(); ++m) {
        if (m) out += ",";
        out +=
            R"({"marketId":")" + markets[m].marketId +
            R"(","isMarketDataDelayed":false,"status":"OPEN","betDelay":0,"bspReconciled":false,)"
            R"("complete":true,"inplay":false,"numberOfWinners":1,"numberOfRunners":)" +
            std::to_string(markets[m].selections.size()) +
            R"(,"lastMatchTime":"2026-12-12T13:59:58.123Z","totalMatched":)" + num(10000 + variant) +
            R"(,"totalAvailable":50000.0,"crossMatching":true,"runnersVoidable":false,"version":1,"runners":[)";
        for (size_t r = 0; r < markets[m].selections.size(); ++r) {
            if (r) out += ",";
            const double best = tick(markets[m].prices[r], variant % 2);
            out += R"({"selectionId":)" + markets[m].selections[r] +
                   R"(,"handicap":0.0,"status":"ACTIVE","lastPriceTraded":)" + num(best) +
                   R"(,"totalMatched":)" + num(500 + double(r) + variant) + R"(,"ex":{"availableToBack":[)";
            for (int l = 0; l < 5; ++l)
                out += std::string(l ? "," : "") + R"({"price":)" + num(tick(best, -l)) + R"(,"size":)" +
                       num(10 + l * 7 + variant % 5) + "}";
            out += R"(],"availableToLay":[)";
            for (int l = 0; l < 5; ++l)
                out += std::string(l ? "," : "") + R"({"price":)" + num(tick(best, l + 1)) + R"(,"size":)" +
                       num(12 + l * 5 + variant % 3) + "}";
            out += R"(],"tradedVolume":[]}})";
        }
        out += "]}";
    }
    return out + R"(],"id":1})";
}

// The floor of the poll: the answer's values written into empty plain tables of the same database in
// one transaction: every runner's best five levels a side, last price and volume, and every level.
double plainPollWrite(Connection& db, const std::vector<PolledMarket>& markets, int variant) {
    db.exec(
        "CREATE TEMP TABLE IF NOT EXISTS bench_runners (market TEXT, runner TEXT, ltp REAL, matched REAL, b1 "
        "REAL, b1a REAL, b2 REAL, b2a REAL, b3 REAL, b3a REAL, b4 REAL, b4a REAL, b5 REAL, b5a REAL, l1 "
        "REAL, "
        "l1a REAL, l2 REAL, l2a REAL, l3 REAL, l3a REAL, l4 REAL, l4a REAL, l5 REAL, l5a REAL);"
        "CREATE TEMP TABLE IF NOT EXISTS bench_levels (market TEXT, runner TEXT, price REAL, back REAL, lay "
        "REAL);"
        "DELETE FROM bench_runners; DELETE FROM bench_levels;");
    return timed([&] {
        core::db::Transaction tx(db);
        auto& st = db.cached(
            "INSERT INTO bench_runners VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, "
            "?, ?)");
        auto& level = db.cached("INSERT INTO bench_levels VALUES (?, ?, ?, ?, ?)");
        for (const auto& m : markets) {
            for (size_t r = 0; r < m.selections.size(); ++r) {
                const double best = tick(m.prices[r], variant % 2);
                st.bind(1, m.marketId).bind(2, m.selections[r]).bind(3, best).bind(4, 500.0 + variant);
                for (int l = 0; l < 5; ++l) {
                    const double back = tick(best, -l), lay = tick(best, l + 1);
                    const double backSize = 10 + l * 7 + variant % 5, laySize = 12 + l * 5 + variant % 3;
                    st.bind(5 + 2 * l, back).bind(6 + 2 * l, backSize);
                    st.bind(15 + 2 * l, lay).bind(16 + 2 * l, laySize);
                    level.bindAll(m.marketId, m.selections[r], back, backSize, core::db::Null{});
                    level.run();
                    level.bindAll(m.marketId, m.selections[r], lay, core::db::Null{}, laySize);
                    level.run();
                }
                st.run();
            }
        }
        tx.commit();
    });
}

// ---- the program folder and settings, as a start leaves them

void programFolder(const fs::path& folder) {
    core::startup::SetProgramFolder(folder);
    std::ofstream(folder / "tarvolen.ini")
        << "start_api=api_standard\nimport_strategies=0\ncommonappdata_path=data\n";
    fs::create_directories(folder / "strategies");
}

// ---- the search in processes of its own, under each way of handling memory
// (bench/support/memory_candidates.h)

// One measured search of a process of its own: wall and process cpu, in ms, and the pages the
// process faulted in meanwhile (what the search made the system give it afresh: a machine's load
// stretches the times, not this count).
struct SearchTimes {
    double wall = 0, cpu = 0, faults = 0;
};
constexpr const char* kSearchLine = "year search, wall and process cpu (ms), page faults:";

// The pages the process has faulted in so far (those the system had to find).
double pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

// This program started again on a copy of `db` as `--pools NAME` under candidate `c`: the times of
// its searches of the year, the first (which faults in the window's memory) and then `searches`
// more (empty when it failed).
std::vector<SearchTimes> searchesApart(const std::string& db, const bench::MemoryCandidate& c, int searches,
                                       bool smoke) {
    std::string text;
    std::vector<std::string> args{"--db", db, "--pools", c.name, std::to_string(searches)};
    if (smoke) args.emplace_back("--smoke");
    const bool ended = bench::RunWithMemoryCandidate(c, args, text);
    std::vector<SearchTimes> times;
    const std::string key = kSearchLine;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        SearchTimes t;
        if (std::sscanf(text.c_str() + at + key.size(), "%lf %lf %lf", &t.wall, &t.cpu, &t.faults) == 3)
            times.push_back(t);
    }
    if (!ended || int(times.size()) != searches + 1) {
        std::fprintf(stderr, "the search's process (%s) failed:\n%s\n", c.name.c_str(), text.c_str());
        return {};
    }
    return times;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [rounds] [--smoke] [--db FILE] [--write FILE] [--archived N] [--seed N] [--now "
                 "\"YYYY-MM-DD HH:MM:SS\"] [--pools NAME] [--burned NAME]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--burn") return burn(std::atoi(argv[2]), std::atoi(argv[3]));
    std::string pools;   // --pools: a process of the year's searches alone
    std::string burned;  // --burned: a process of the year's searches beside a burner
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--pools") pools = argv[i + 1];
        if (std::string(argv[i]) == "--burned") burned = argv[i + 1];
    }
    // Before any thread starts.
    if ((!pools.empty() || !burned.empty()) && !bench::UseMemoryCandidate(pools.empty() ? burned : pools))
        return usage(argv[0]);
    setenv("TZ", "Europe/London", 1);
    tzset();
    core::startup::RegisterProgramSqlFunctions();
    int rounds = 0;
    bool shortRun = false;
    std::string dbFile, writeFile;
    test::AgedDatabaseSpec spec;
    double archived = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--smoke") {
            shortRun = true;
        } else if (a == "--db" && more) {
            dbFile = argv[++i];
        } else if ((a == "--pools" || a == "--burned") && more) {
            ++i;  // read above
        } else if (a == "--write" && more) {
            writeFile = argv[++i];
        } else if (a == "--archived" && more) {
            const double n = std::strtod(argv[++i], nullptr);
            if (!(n > 0)) return usage(argv[0]);
            archived = n;
        } else if (a == "--seed" && more) {
            spec.seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--now" && more) {
            const auto t = core::db::parseDateTime(argv[++i]);
            if (!t) return usage(argv[0]);
            spec.now = std::chrono::system_clock::time_point(t->time_since_epoch());
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
            rounds = std::max(1, std::atoi(a.c_str()));
        } else {
            return usage(argv[0]);
        }
    }
    if (shortRun) spec.scale = 0.02;
    // The generator's year holds about 150,000 archived trades at scale 1.
    if (archived > 0) spec.historyScale = archived / 150000;
    if (rounds == 0) rounds = shortRun ? 2 : 9;

    auto printSize = [](const test::AgedDatabaseSize& s) {
        std::printf(
            "aged database: %lld archived trades, %lld archived bets, %lld live trades, %lld live bets, %lld "
            "market rows of strategies, %lld markets, %lld runners, %lld ladder levels, %lld horses, %lld "
            "jobs\n",
            (long long)s.archivedTrades, (long long)s.archivedBets, (long long)s.liveTrades,
            (long long)s.liveBets, (long long)s.marketRows, (long long)s.markets, (long long)s.runners,
            (long long)s.ladderLevels, (long long)s.horses, (long long)s.jobs);
    };
    if (!writeFile.empty()) {
        const auto t0 = Steady::now();
        printSize(test::WriteAgedDatabase(writeFile, spec));
        std::printf("written to %s in %.1f s\n", writeFile.c_str(), msSince(t0) / 1000);
        return 0;
    }

    std::printf("aged windows: %d rounds, %d CPUs usable, load average %s\n", rounds,
                core::UsableProcessors(), loadAverage().c_str());

    test::TempDir home("tarvolen-bench-aged");
    fs::create_directories(home.path() / "data");
    const std::string path = (home.path() / "data" / "TarvolenDB.db").string();
    if (!dbFile.empty()) {
        fs::copy_file(dbFile, path);
        std::printf("aged database copied from %s\n", dbFile.c_str());
        // A file of an older program is upgraded as a start would (the time is the first start's).
        auto conn = Connection::open(path);
        const int stored = core::db::StoredSchemaVersion(*conn).value_or(0);
        const auto t0 = Steady::now();
        core::startup::InstallPlaceholders values{"tarvolen", "TarvolenDB", "trader", "0"};
        for (const auto& step : core::startup::ProgramUpgradeSteps())
            if (step.version > stored) core::startup::ApplyUpgradeStep(*conn, step, values);
        if (stored < core::startup::ProgramSchemaVersion())
            std::printf("upgraded from schema %d to %d in %.0f ms\n", stored,
                        core::startup::ProgramSchemaVersion(), msSince(t0));
    } else {
        const auto t0 = Steady::now();
        printSize(test::WriteAgedDatabase(path, spec));
        std::printf("generated in %.1f s\n", msSince(t0) / 1000);
    }
    std::printf("file: %.0f MB\n", double(fs::file_size(path)) / 1e6);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    core::setManageErrors(true);
    core::setLogOnlyErrors(true);
    programFolder(home.path());

    // The application connection as the program opens it, with its page cache.
    auto app = Connection::open(path);
    app->exec("PRAGMA cache_size=-" +
              std::to_string(core::startup::AppCacheSizeKiB(core::startup::StartupValues{}.cacheSizeKiB)));
    core::startup::Global() = core::startup::GlobalSettings{};
    core::startup::LoadGlobal(*app);
    core::startup::Startup().DecimalSeparator = ".";
    auto& g = core::startup::Global();
    // The bench ticks the windows itself.
    g.RefreshMainRacesInterval = g.RefreshMainRunnersInterval = g.RefreshMainTradesInterval = 0;
    g.RefreshTradesInterval = g.RefreshStatisticsInterval = g.RefreshStrategiesInterval = 0;
    g.RefreshSysMonitorInterval = g.RefreshExprWatcherInterval = 0;

    const int64_t focus =
        app->queryInt(
               "SELECT ID FROM tbl_Races WHERE MarketStatus = 'OPEN' AND marketType = 'WIN' AND in_play = 0 "
               "AND "
               "ID IN (SELECT ID_Race FROM tbl_Trades) ORDER BY Data LIMIT 1")
            .value_or(app->queryInt("SELECT min(ID) FROM tbl_Races WHERE MarketStatus = 'OPEN'").value_or(0));

    app::gui::WindowRegistry registry;
    test::RecordingPrompts prompts;
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [&] { return app.get(); }, &prompts};
    app::RegisterWindows(context);

    Figures figures;
    // BENCH_ONLY=<text>[,<text>...]: only the parts whose names hold one of the texts (for a profiler):
    // "main window, price poll", "Strategies", "Statistics", "System Monitor", "Trades window's
    // memory", "Trades window's searches and ticks", "Trades window's year search under each memory
    // handling", "Trades window's search beside a burner", "job end to end", "record cleaning".
    // BENCH_SEARCHES=N: the Trades window's memory over N searches of the year (default ten; at least
    // five), to see where it levels off.
    const std::string only = std::getenv("BENCH_ONLY") ? std::getenv("BENCH_ONLY") : "";
    auto wanted = [&](const std::string& what) {
        if (only.empty()) return true;
        for (size_t from = 0; from <= only.size();) {
            const size_t comma = std::min(only.find(',', from), only.size());
            if (comma > from && what.find(only.substr(from, comma - from)) != std::string::npos) return true;
            from = comma + 1;
        }
        return false;
    };
    const double tickAim = 16, searchAim = 200;

    // ---- a process of the year's searches beside a burner (--burned), started by the part below
    if (!burned.empty()) {
        if (dbFile.empty()) return usage(argv[0]);
        registry.open("frm_Trades");
        auto* trades = static_cast<app::records::frm_Trades*>(registry.find("frm_Trades"));
        const auto [from, to] = lastYear();
        // The window thread waits for events as the program's event loop does (a 20 ms timer looks
        // at `done`), in every phase alike.
        auto serveUntil = [](const std::function<bool()>& done) {
            QTimer look;
            look.start(20);
            while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        serveUntil([t0 = Steady::now()] { return msSince(t0) > 2000; });
        settleAside();
        const double quietMb = anonymousMb();
        // A first search opens the window's readers and faults its memory in.
        trades->openOnPeriod(0, from, to);
        serveUntil([&] { return !trades->searching(); });
        settleAside();
        Clicker clicker;
        std::vector<double> took;
        // What a search left is given back within this (the blocks rest 2 s, the thread looks every
        // half second).
        constexpr double kAfterMs = 4000;
        // The memory is read this long after the last search, and after going back to today's list
        // (a smoke run, which only shows that the part still runs, waits less).
        const double settle = shortRun ? 3000 : 30000;
        for (int r = 0; r < rounds; ++r) {
            // A search of the year until the window shows it and the pool threads have freed what
            // it replaced.
            clicker.setPhase(1);
            const auto t0 = Steady::now();
            trades->openOnPeriod(0, from, to);
            serveUntil([&] { return !trades->searching(); });
            took.push_back(msSince(t0) / 1000);
            serveUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
            const double during = msSince(t0);
            // The window rests: what the search left is given back to the system.
            clicker.setPhase(2);
            serveUntil([t1 = Steady::now()] {
                return msSince(t1) > kAfterMs && QThreadPool::globalInstance()->activeThreadCount() == 0 &&
                       !core::GiveBacksMade().busy;
            });
            // As long as the search with no search.
            clicker.setPhase(0);
            serveUntil([t1 = Steady::now(), during] { return msSince(t1) > during; });
            clicker.setPhase(-1);
        }
        // The window left open half a minute after the last search.
        serveUntil([t1 = Steady::now(), settle] { return msSince(t1) > settle; });
        const double afterMb = anonymousMb();
        const bench::Heaps heaps = bench::HeapsNow();
        const core::MappedBlocks blocks = core::MappedBlocksNow();
        clicker.setPhase(-1);
        // Back to today's list, as a user goes back after looking at the year: half a minute later,
        // what the year held should be given back.
        trades->openOnPeriod(0, to, to);
        serveUntil([&] { return !trades->searching(); });
        serveUntil([t1 = Steady::now(), settle] { return msSince(t1) > settle; });
        const double todayMb = anonymousMb();
        const Clicker::Phase quiet = clicker.phase(0), searching = clicker.phase(1), after = clicker.phase(2);
        std::sort(took.begin(), took.end());
        std::printf(
            "  a click's wait on the window thread (ms), load average %s\n"
            "    during a search of the year: %s\n    in the %.0f s after it:        %s\n"
            "    with no search:              %s\n"
            "    a thread of normal priority woken after its pause, late by (ms): during %s; after %s; "
            "with no search %s\n"
            "    the %d searches took %.1f to %.1f s (median %.1f)\n"
            "    private memory (MB): %.0f before the searches, %.0f half a minute after the last (the heaps "
            "%.0f in use, %.0f free; large blocks %.0f in use, %.0f resting), %.0f half a minute after "
            "going back to today's list\n",
            loadAverage().c_str(), spread(searching.waits, 200).c_str(), kAfterMs / 1000,
            spread(after.waits, 200).c_str(), spread(quiet.waits, 200).c_str(),
            spread(searching.late, 200).c_str(), spread(after.late, 200).c_str(),
            spread(quiet.late, 200).c_str(), int(took.size()), took.front(), took.back(),
            took[took.size() / 2], quietMb, afterMb, heaps.inUse / 1048576, heaps.free / 1048576,
            double(blocks.inUse) / 1048576, double(blocks.resting) / 1048576, todayMb);
        auto longest = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        };
        std::printf("%s %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.2f\n", kBurnedLine, longest(searching.waits),
                    longest(after.waits), longest(searching.late), longest(after.late), afterMb, quietMb,
                    todayMb, took[took.size() / 2]);
        for (QWidget* w : registry.openInstances("frm_Trades")) delete w;
        settleAside();
        core::startup::SetProgramFolder({});
        return 0;
    }

    // ---- a process of the year's searches alone (--pools), started by the part below
    if (!pools.empty()) {
        if (dbFile.empty()) return usage(argv[0]);
        registry.open("frm_Trades");  // lists today's trades, as the tray's item opens it
        auto* trades = static_cast<app::records::frm_Trades*>(registry.find("frm_Trades"));
        QApplication::processEvents();
        settleAside();
        const auto [from, to] = lastYear();
        for (int r = 0; r <= rounds; ++r) {  // the first warms up
            const double cpu0 = processCpuMs(), faults0 = pageFaults();
            const double wall = timed([&] {
                trades->openOnPeriod(0, from, to);
                while (trades->searching()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                QApplication::processEvents();
            });
            const double cpu = processCpuMs() - cpu0, faults = pageFaults() - faults0;
            settleAside();
            std::printf("%s %.3f %.3f %.0f\n", kSearchLine, wall, cpu, faults);
        }
        for (QWidget* w : registry.openInstances("frm_Trades")) delete w;
        settleAside();
        core::startup::SetProgramFolder({});
        return 0;
    }

    // ---- the Trades window's year search under each way of handling memory
    if (wanted("Trades window's year search under each memory handling")) {
        // The processes copy the database as it stands now.
        app->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        constexpr int kSearches = 3;  // measured in each process, after a first
        const std::vector<bench::MemoryCandidate> candidates = bench::ChosenMemoryCandidates(shortRun);
        struct Seen {
            std::vector<double> first, wall, cpu, faults;
        };
        std::map<std::string, Seen> seen;
        bool failed = false;
        const std::string loadBefore = loadAverage();
        for (int r = 0; r < rounds && !failed; ++r) {
            // Each round starts with another: none gets the quieter moments of the machine.
            for (size_t k = 0; k < candidates.size() && !failed; ++k) {
                const bench::MemoryCandidate& c = candidates[(k + size_t(r)) % candidates.size()];
                const auto times = searchesApart(path, c, kSearches, shortRun);
                failed = times.empty();
                Seen& to = seen[c.name];
                for (size_t i = 0; i < times.size(); ++i) {
                    if (i == 0) {
                        to.first.push_back(times[i].wall);
                        continue;
                    }
                    to.wall.push_back(times[i].wall);
                    to.cpu.push_back(times[i].cpu);
                    to.faults.push_back(times[i].faults);
                }
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        if (!failed && seen.count("glibc") != 0) {
            const Seen& floor = seen["glibc"];
            const bool before = seen.count("range+glibc") != 0;
            const double beforeWall = before ? median(seen["range+glibc"].wall) : 0;
            std::printf(
                "Trades: search of the year in processes of their own, %d rounds of a first search and %d "
                "more each, load average %s before and %s after; floor: the C library's own (glibc), beside "
                "it "
                "the program's handling before jemalloc (range+glibc): aim the program within 1.15x of it\n"
                "  %-12s %10s %10s %10s %10s %14s %10s %10s\n",
                rounds, kSearches, loadBefore.c_str(), loadAverage().c_str(), "memory", "first min",
                "first max", "then (ms)", "cpu (ms)", "page faults", "x floor", "x before");
            for (const bench::MemoryCandidate& c : candidates) {
                const Seen& v = seen[c.name];
                std::printf("  %-12s %10.0f %10.0f %10.0f %10.0f %14.0f %10.2f %10s\n", c.name.c_str(),
                            *std::min_element(v.first.begin(), v.first.end()),
                            *std::max_element(v.first.begin(), v.first.end()), median(v.wall), median(v.cpu),
                            median(v.faults), median(v.wall) / median(floor.wall),
                            before ? num(median(v.wall) / beforeWall).c_str() : "-");
            }
            if (before && seen.count("program") != 0) {
                const double x = median(seen["program"].wall) / beforeWall;
                std::printf(
                    "Trades: the program's search of the year, after the first, %.2fx the handling before "
                    "jemalloc's, aim within 1.15x: %s\n",
                    x, x <= 1.15 ? "met" : "MISSED");
            }
        }
    }
    // A broker reader's connection: the price poll's, the jobs', the cleaning's.
    auto worker = Connection::open(path, {.oneThread = true});
    auto newJobs = [&] {
        // A second of the service's jobs.
        core::db::Transaction tx(*worker);
        for (const char* p : {"sp_main", "sp_main", "trigbet", "listMarketBook", "listCurrentOrders"})
            worker->execute(
                "INSERT INTO tbl_SysRetrieve2 (process, completed, result, result_txt, ms, ms_net) VALUES "
                "(?, 1, "
                "1, 'OK', 3, 40)",
                std::string(p));
        tx.commit();
    };

    // ---- main window
    if (wanted("main window, price poll")) {
        app::mainwindow::frm_Main::Environment env;
        env.registry = &registry;
        env.appDb = [&] { return app.get(); };
        env.prompts = &prompts;
        auto main = std::make_unique<app::mainwindow::frm_Main>(env);
        main->Form_Load();
        QApplication::processEvents();
        main->Timer_Timer(1);
        app::gui::Grid* markets = main->LV(1);
        {
            const int row = markets->gridModel()->rowIndex(QString::number(focus));
            if (row >= 0) markets->setCurrentIndex(markets->gridModel()->index(row, 1));
        }
        main->Timer_Timer(2);
        main->Timer_Timer(3);
        QApplication::processEvents();
        std::printf(
            "main window: %d markets listed, focused market %lld with %d runners and %d trades listed\n",
            markets->gridModel()->rowCount(), (long long)focus, main->LV(2)->gridModel()->rowCount(),
            main->LV(3)->gridModel()->rowCount());
        const auto polled = openMarkets(*app, focus, 40);
        const core::processor::MarketDataJob pollJob = [&] {
            core::processor::MarketDataJob j{1, "listMarketBook", "", "", ""};
            for (const auto& m : polled)
                j.parameters += (j.parameters.empty() ? "\"" : ",\"") + m.marketId + "\"";
            return j;
        }();
        // The day the window opens on: today's local day, as UTC bounds.
        const auto localDay =
            std::chrono::floor<std::chrono::days>(core::db::nowLocal(core::Clock::system()));
        const std::string marketsFloor =
            "SELECT * FROM tbl_Races WHERE IsParent = 1 AND GetMarket = 1 AND Data >= '" +
            core::db::formatDateTime(core::db::localToUtc(localDay)) + "' AND Data <= '" +
            core::db::formatDateTime(core::db::localToUtc(localDay + std::chrono::hours(24)) -
                                     std::chrono::milliseconds(1)) +
            "' ORDER BY Data, ID";
        const std::string runnersFloor =
            "SELECT * FROM tbl_Races_Horses rh LEFT JOIN tbl_Races_Horses_Strategies s ON s.ID_Race = "
            "rh.ID_Race AND "
            "s.ID_Horse = rh.ID_Horse AND s.ID_Strategy = 0 WHERE rh.ID_Race = " +
            std::to_string(focus);
        const std::string tradesFloor =
            "SELECT * FROM tbl_Trades WHERE ID_Race IN (SELECT ID FROM tbl_Races WHERE EventId = (SELECT "
            "EventId FROM "
            "tbl_Races WHERE ID = " +
            std::to_string(focus) +
            ")) UNION ALL SELECT * FROM tbl_Trades_old WHERE ID_Race IN (SELECT ID FROM "
            "tbl_Races WHERE EventId = (SELECT EventId FROM tbl_Races WHERE ID = " +
            std::to_string(focus) + "))";
        core::processor::ParseContext quiet;
        for (int r = 0; r < rounds; ++r) {
            {
                const std::string answer = bookAnswer(polled, r + 1);
                auto& f = figures("price poll stored (40 open markets)", 0, "plain write of the values");
                f.add(timed(
                    [&] { core::processor::sp_parse_listMarketBook(*worker, pollJob, answer, quiet); }));
                f.addFloor(plainPollWrite(*worker, polled, r + 1));
            }
            {
                auto& f = figures("main: markets timer", tickAim, "plain select of the days' markets");
                f.add(timed([&] {
                    main->Timer_Timer(1);
                    QApplication::processEvents();
                }));
                f.addFloor(timed([&] { plainRead(*app, marketsFloor); }));
            }
            {
                auto& f = figures("main: runners timer", tickAim, "plain select of the market's runners");
                f.add(timed([&] {
                    main->Timer_Timer(2);
                    QApplication::processEvents();
                }));
                f.addFloor(timed([&] { plainRead(*app, runnersFloor); }));
            }
            {
                auto& f = figures("main: trades timer", tickAim, "plain select of the event's trades");
                f.add(timed([&] {
                    main->Timer_Timer(3);
                    QApplication::processEvents();
                }));
                f.addFloor(timed([&] { plainRead(*app, tradesFloor); }));
            }
            {
                // A search: the list reloaded, the first active market looked up and focused.
                auto& f = figures("main: search (reload, first active market)", searchAim,
                                  "plain select of the days' markets");
                f.add(timed([&] {
                    main->btn_Search_Click(0);
                    main->goToFirstActive = 1;
                    main->Timer_Timer(1);
                    for (QTimer* t : main->findChildren<QTimer*>()) t->stop();
                    QApplication::processEvents();
                }));
                f.addFloor(timed([&] { plainRead(*app, marketsFloor); }));
                const int row = markets->gridModel()->rowIndex(QString::number(focus));
                if (row >= 0) markets->setCurrentIndex(markets->gridModel()->index(row, 1));
            }
        }
        main.reset();
    }

    // ---- Strategies window
    if (wanted("Strategies")) {
        registry.open("frm_Strategies");
        auto* strategies = static_cast<app::engine::frm_Strategies*>(registry.find("frm_Strategies"));
        for (int r = 0; r < rounds; ++r) {
            auto& f = figures("Strategies: tick", tickAim, "plain select of the strategies");
            f.add(timed([&] {
                strategies->RefreshData(1);
                QApplication::processEvents();
            }));
            f.addFloor(timed([&] { plainRead(*app, "SELECT * FROM tbl_Strategies WHERE Deleted = 0"); }));
        }
        for (QWidget* w : registry.openInstances("frm_Strategies")) delete w;
    }

    // ---- Statistics window, all strategies together
    if (wanted("Statistics")) {
        registry.open("frm_Statistic");
        auto* statistic = static_cast<app::records::frm_Statistic*>(registry.find("frm_Statistic"));
        statistic->lst_Strategy()->setCurrentIndex(
            statistic->lst_Strategy()->findData(QVariant::fromValue<qlonglong>(0)));
        const std::string statisticFloor =
            "SELECT rs.Datestamp, rs.TotTrades, rs.WinTrades, rs.Investment, rs.profitAndLoss, rs.BFTaxes "
            "FROM "
            "tbl_Races_Strategies rs WHERE rs.ID_Strategy = 0";
        const char* units[] = {"day", "month", "year"};
        for (int r = 0; r < rounds; ++r) {
            for (int u = 0; u < 3; ++u) {
                statistic->radio_unit(u)->setChecked(true);
                const double search = timed([&] {
                    statistic->btn_Search_Click(0);
                    QApplication::processEvents();
                });
                if (u == 2) {
                    auto& s =
                        figures("Statistics: search by year", searchAim, "plain select of the rows summed");
                    s.add(search);
                    s.addFloor(timed([&] { plainRead(*app, statisticFloor); }));
                }
                auto& f = figures(std::string("Statistics: tick by ") + units[u], tickAim,
                                  "plain select of the rows summed");
                double ready = 0;
                f.add(timerTick(statistic, ready));
                f.addFloor(timed([&] { plainRead(*app, statisticFloor); }));
                figures(std::string("Statistics: tick by ") + units[u] + ", applied after (wall)", 0, "")
                    .add(ready);
            }
        }
        for (QWidget* w : registry.openInstances("frm_Statistic")) delete w;
    }

    // ---- System Monitor
    if (wanted("System Monitor")) {
        registry.open("frm_Monitor");
        auto* monitor = static_cast<app::processor::frm_Monitor*>(registry.find("frm_Monitor"));
        const std::string summaryFloor =
            "SELECT (SELECT count(*) FROM tbl_Horses), (SELECT count(*) FROM tbl_Races), (SELECT count(*) "
            "FROM "
            "tbl_Races_Strategies), (SELECT count(*) FROM tbl_Races_Horses), (SELECT count(*) FROM "
            "tbl_Races_Horses_Strategies), (SELECT count(*) FROM tbl_Trades), (SELECT count(*) FROM "
            "tbl_Bets), "
            "(SELECT count(*) FROM tbl_Trades_old), (SELECT count(*) FROM tbl_Bets_old), (SELECT count(*) "
            "FROM "
            "tbl_BFPrices), (SELECT count(*) FROM tbl_SysRetrieve2)";
        const std::string tracerFloor =
            "SELECT ID, Datestamp, DateStart, process, parameters, parameters2, parameters3, priority, note, "
            "result_txt, attempts, MaxAttempts, queue, completed, result, ms, ms_net FROM tbl_SysRetrieve2 "
            "ORDER BY "
            "ID DESC LIMIT 300";
        for (int r = 0; r < rounds; ++r) {
            monitor->btn_Search_Click(6);
            newJobs();
            {
                auto& f =
                    figures("System Monitor: Summary tick", tickAim, "plain counts of the eleven tables");
                double ready = 0;
                f.add(timerTick(monitor, ready));
                f.addFloor(timed([&] { plainRead(*app, summaryFloor); }));
                figures("System Monitor: Summary tick, applied after (wall)", 0, "").add(ready);
            }
            monitor->btn_Search_Click(4);
            newJobs();
            {
                auto& f =
                    figures("System Monitor: Tracer tick", tickAim, "plain select of the 300 newest jobs");
                f.add(timed([&] {
                    monitor->RefreshGrid(1);
                    QApplication::processEvents();
                }));
                f.addFloor(timed([&] { plainRead(*app, tracerFloor); }));
            }
        }
        for (QWidget* w : registry.openInstances("frm_Monitor")) delete w;
    }

    // ---- the Trades window's memory over searches of the year
    if (wanted("Trades window's memory")) {
        registry.open("frm_Trades");  // lists today's trades, as the tray's item opens it
        auto* trades = static_cast<app::records::frm_Trades*>(registry.find("frm_Trades"));
        QApplication::processEvents();
        settleAside();
        const auto [from, to] = lastYear();
        // Events served for `seconds`, as a window left open gets them.
        auto idle = [](double seconds) {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < qint64(seconds * 1000))
                QApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        // A search of the year, and another right after it (the list it replaces as long), each
        // followed by 10 s of a window left open; the floor: the process with the window listing today.
        constexpr double kPeakAim = 1000, kAfterAim = 600, kAfterS = 3;
        std::printf(
            "Trades: resident memory (MB) of a search of the year; floor: %.0f (anonymous %.0f), the "
            "window listing today\n",
            statusMb("VmRSS:"), anonymousMb());
        for (const char* which : {"the first", "the next"}) {
            const bool reset = resetPeakResidentMemory();
            const auto t0 = Steady::now();
            trades->openOnPeriod(0, from, to);
            trades->waitForSearch();
            QApplication::processEvents();
            std::printf("  %s (%d rows listed in %.0f ms), after", which,
                        trades->LV(1)->gridModel()->rowCount(), msSince(t0));
            double atAim = 0;
            double s = 0;
            // (A smoke run looks until the aim's moment only.)
            const std::vector<double> moments =
                shortRun ? std::vector<double>{1, kAfterS} : std::vector<double>{1, 2, kAfterS, 5, 10};
            for (const double at : moments) {
                idle(at - s);
                s = at;
                if (at == kAfterS) atAim = statusMb("VmRSS:");
                std::printf(" %.0f s: %.0f (anonymous %.0f);", at, statusMb("VmRSS:"), anonymousMb());
            }
            const double peak = statusMb("VmHWM:");
            std::printf("\n    peak %.0f%s, aim < %.0f: %s; %.0f s after: %.0f, aim < %.0f: %s\n", peak,
                        reset ? "" : " (the process's: it could not be reset)", kPeakAim,
                        peak < kPeakAim ? "met" : "MISSED", kAfterS, atAim, kAfterAim,
                        atAim < kAfterAim ? "met" : "MISSED");
        }
        // The private memory after each of ten (BENCH_SEARCHES) searches of the year one after
        // another: each followed by a few seconds of an open window, as a user makes them (the
        // window gives back what a search left free 2 s after it, when no search followed), and
        // each right after the last; the floor: the heaps' blocks in use (what the program holds:
        // a leak grows it).
        const int searches =
            std::max(5, std::getenv("BENCH_SEARCHES") ? std::atoi(std::getenv("BENCH_SEARCHES")) : 10);
        const double pause = app::records::frm_Trades::kSearchGiveBackMs / 1000.0 + 1;
        for (const bool paused : {true, false}) {
            std::printf(
                "Trades: private memory (MB) after each of %d searches of the year in a row, %s (floor: "
                "the heaps' blocks in use; beside it what the heaps hold free, and the large blocks held "
                "outside them, in use or resting):",
                searches, paused ? "each looked at for a few seconds" : "one right after the other");
            std::vector<double> mb;
            for (int i = 0; i < searches; ++i) {
                trades->openOnPeriod(0, from, to);
                trades->waitForSearch();
                QApplication::processEvents();
                idle(paused ? pause : 0.3);
                settleAside();
                mb.push_back(anonymousMb());
                const bench::Heaps heaps = bench::HeapsNow();
                const core::MappedBlocks blocks = core::MappedBlocksNow();
                std::printf(" %.0f (%.0f; %.0f free, %.0f large)", mb.back(), heaps.inUse / 1048576,
                            heaps.free / 1048576, double(blocks.inUse + blocks.resting) / 1048576);
                std::fflush(stdout);
            }
            // The first few searches leave the heaps' arenas (one for each reader thread) holding some
            // free memory of their own; from then on a search that kept anything would show as growth.
            const double settled = mb.back() - mb[4];
            std::printf(
                "\n  from the first to the last: %+.0f MB; from the 5th: %+.0f MB%s", mb.back() - mb.front(),
                settled,
                paused ? (settled <= mb[4] / 20 ? ", aim within 5 %: met" : ", aim within 5 %: MISSED") : "");
            idle(pause);
            settleAside();
            std::printf("; %.0f MB %.0f s after the last\n", anonymousMb(), pause);
        }
        for (QWidget* w : registry.openInstances("frm_Trades")) delete w;
        settleAside();
    }

    // ---- Trades window
    if (wanted("Trades window's searches and ticks")) {
        registry.open("frm_Trades");
        auto* trades = static_cast<app::records::frm_Trades*>(registry.find("frm_Trades"));
        const auto today = std::chrono::floor<std::chrono::days>(core::db::nowLocal(core::Clock::system()));
        auto day = [](core::db::DateTimeMs t) { return core::db::formatDateTime(t).substr(0, 10); };
        const struct {
            const char* name;
            int days;
        } periods[] = {{"month", 30}, {"year", 365}};
        // The search's own read, and the floors, on readers of the bench's own (the window's are its
        // own): as many as the window has.
        std::optional<core::records::TradesListReaders> benchReaders(std::in_place, app->fileName());
        core::records::TradesListReaders& readers = *benchReaders;
        // Counts the rows composed (the read and the texts without the grid).
        struct Count final : core::records::TradesRowSink {
            int64_t rows = 0;
            std::deque<Count> parts;  // composed in runs at once, as the window's rows are
            TradesRowSink* part(int64_t) override { return &parts.emplace_back(); }
            void beginRow() override { ++rows; }
            void null(int) override {}
            void integer(int, int64_t) override {}
            void real(int, double) override {}
            void text(int, std::string_view) override {}
            void endRow() override {}
        };
        // Ten trades of the period changed, one listed trade cancelled (it leaves the list: of the
        // year's, which the limit cuts, the next row below takes its place), and one trade placed
        // now on the race of the newest.
        auto tradesMove = [&](const std::string& from, int variant) {
            core::db::Transaction tx(*worker);
            worker->execute(
                "UPDATE tbl_Trades_old SET NetProfit = ifnull(NetProfit, 0) + 0.01 WHERE ID IN (SELECT ID "
                "FROM tbl_Trades_old WHERE Racedate >= ? ORDER BY ID DESC LIMIT 10 OFFSET ?)",
                from, (variant * 37) % 500);
            worker->execute(
                "UPDATE tbl_Trades_old SET Status = 'C' WHERE ID = (SELECT ID FROM tbl_Trades_old WHERE "
                "Racedate >= ? AND Status IN ('O', 'F', 'S') ORDER BY ID DESC LIMIT 1 OFFSET ?)",
                from, 600 + (variant * 53) % 400);
            worker->execute(
                "INSERT INTO tbl_Trades (Racedate, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, "
                "NetProfit) SELECT Racedate, ID_Race, ID_Horse, id_race_horse, ID_Strategy, 'O', 0 FROM "
                "tbl_Trades_old ORDER BY ID DESC LIMIT 1");
            tx.commit();
        };
        int moves = 0;
        // The window keeps a search's readers for a search that follows soon: until they are given
        // back, as a window left open gets there.
        auto untilLetGo = [] {
            QElapsedTimer waited;
            waited.start();
            // (A timer that long may fire up to a twentieth late.)
            while (waited.elapsed() < app::records::frm_Trades::kSearchKeepMs * 21 / 20 + 300)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            settleAside();
        };
        // The plain select of a period's trades with the statuses the list shows (the searches' floor).
        auto plainOfPeriod = [](const std::string& from, const std::string& to) {
            using namespace std::chrono;
            const auto lo = core::db::localToUtc(*core::db::parseDateTime(from));
            const auto hi = core::db::localToUtc(*core::db::parseDateTime(to) + hours(23) + minutes(59) +
                                                 seconds(59) + milliseconds(999));
            const std::string where = " WHERE Racedate >= '" + core::db::formatDateTime(lo).substr(0, 19) +
                                      "' AND Racedate <= '" + core::db::formatDateTime(hi) +
                                      "' AND Status IN ('O', 'F', 'S')";
            return "SELECT * FROM tbl_Trades" + where + " UNION ALL SELECT * FROM tbl_Trades_old" + where;
        };
        // The rounds of the month first, then those of the year (a month searched right after a year
        // pays for the year's rows going as well).
        for (const auto& p : periods) {
            std::vector<double> gaps;
            for (int r = 0; r < rounds; ++r) {
                const std::string from = day(today - std::chrono::days(p.days)), to = day(today);
                // The floor: the trades the search has to read (those of the period's race starts, in
                // UTC as the list bounds them, with the statuses it lists; it shows the newest 99,999
                // of them), every column, by one plain query.
                using namespace std::chrono;
                const auto utcFrom = core::db::localToUtc(*core::db::parseDateTime(from));
                const auto utcTo = core::db::localToUtc(*core::db::parseDateTime(to) + hours(23) +
                                                        minutes(59) + seconds(59) + milliseconds(999));
                const auto plain = [](const std::string& lo, const std::string& hi, const char* below) {
                    const std::string where = " WHERE Racedate >= '" + lo + "' AND Racedate " + below + " '" +
                                              hi + "' AND Status IN ('O', 'F', 'S')";
                    return "SELECT * FROM tbl_Trades" + where + " UNION ALL SELECT * FROM tbl_Trades_old" +
                           where;
                };
                const std::string floor = plain(core::db::formatDateTime(utcFrom).substr(0, 19),
                                                core::db::formatDateTime(utcTo), "<=");
                // The search until the window shows its rows; the window thread serves its events
                // meanwhile (its cpu: what the search cost that thread).
                auto& s = figures(std::string("Trades: search of the ") + p.name, searchAim,
                                  "plain select of the trades");
                const double searchCpu0 = processCpuMs();
                s.add(timed([&] {
                    trades->openOnPeriod(0, QString::fromStdString(from), QString::fromStdString(to));
                    while (trades->searching()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    QApplication::processEvents();
                }));
                // What the search handed to a pool thread is not the floor's.
                settleAside();
                // The processor time of every thread of the process over the search, beside that of
                // its read alone (on a busy machine the wall times count the waits for a processor).
                auto& sc = figures(std::string("Trades: search of the ") + p.name + ", process cpu", 0,
                                   "its read alone, process cpu");
                sc.values.push_back(processCpuMs() - searchCpu0);
                sc.cpu.push_back(sc.values.back());
                s.addFloor(timed([&] { plainRead(*app, floor); }));
                // The same search again, with a timer of the window thread ticking through it: the
                // longest the window thread was held.
                gaps.push_back(longestTimerGap(
                    [&] {
                        trades->openOnPeriod(0, QString::fromStdString(from), QString::fromStdString(to));
                    },
                    [&] { return !trades->searching(); }));
                settleAside();
                // Its read alone (the rest is the grid's), as the window reads: in slices at once.
                core::records::TradesQuery query;
                query.args.from = from;
                query.args.to = to;
                query.args.tradeStatus = core::records::TradeStatusList(true, true, false, true);
                auto& alone = figures(std::string("Trades: search of the ") + p.name + ", its read alone", 0,
                                      "the plain select in as many slices at once");
                const double aloneCpu0 = processCpuMs();
                alone.add(timed([&] {
                    Count count;
                    core::records::ReadTradesList(*app, query, count, &readers);
                }));
                sc.floor.push_back(processCpuMs() - aloneCpu0);
                sc.floorCpu.push_back(sc.floor.back());
                // The floor of a read in slices: the plain select of each slice on its reader, at once.
                alone.addFloor(timed([&] {
                    const int n = readers.count() * core::records::TradesListReaders::kSlicesPerReader;
                    readers.run(n, [&](int k, Connection& reader) {
                        const auto lo = utcFrom + (utcTo - utcFrom) / n * k;
                        const auto hi = k + 1 < n ? utcFrom + (utcTo - utcFrom) / n * (k + 1) : utcTo;
                        plainRead(reader, plain(k ? core::db::formatDateTime(lo)
                                                  : core::db::formatDateTime(lo).substr(0, 19),
                                                core::db::formatDateTime(hi), k + 1 < n ? "<" : "<="));
                    });
                }));
            }
            std::sort(gaps.begin(), gaps.end());
            std::printf(
                "Trades: window thread held during a search of the %s: the longest gap between ticks "
                "of a 100 ms timer %.0f ms over %d searches (median %.0f ms); load average %s\n",
                p.name, gaps.back(), int(gaps.size()), gaps[gaps.size() / 2], loadAverage().c_str());
            // Its ticks on the period the last search listed.
            const std::string from = day(today - std::chrono::days(p.days)), to = day(today);
            const std::string floor = plainOfPeriod(from, to);
            trades->backgroundRead().waitIdle();
            QApplication::processEvents();
            for (int r = 0; r < rounds; ++r) {
                tradesMove(from, ++moves);
                auto& f = figures(std::string("Trades: tick, a ") + p.name + " listed", tickAim,
                                  "plain select of the trades");
                double ready = 0;
                f.add(timerTick(trades, ready));
                f.addFloor(timed([&] { plainRead(*app, floor); }));
                figures(std::string("Trades: tick, a ") + p.name + " listed, applied after (wall)", 0, "")
                    .add(ready);
                // A tick that moves the shown rows repaints the window whole, whatever the length of
                // the list: the share of the tick that is paint.
                figures(std::string("Trades: its repaint, a ") + p.name + " listed", 0, "").add(timed([&] {
                    trades->repaint();
                }));
            }
        }
        std::printf("trades window: %d readers; %d trades listed for the year\n", readers.count(),
                    trades->LV(1)->gridModel()->rowCount());
        // A window left open with the year listed: the processor time of the whole process over a
        // tick (its reading thread's included), and the process's resident memory after the ticks;
        // beside them today's tick, which read the whole list every second (the same read through
        // as many readers as the tick has, the texts composed, no grid).
        {
            // The bench's own readers, and what its own reads of the list left free in the heaps, are
            // not the window's.
            benchReaders.reset();
            bench::GiveBackHeapsNow();
            untilLetGo();
            const std::string from = day(today - std::chrono::days(365)), to = day(today);
            core::records::TradesQuery query;
            query.args.from = from;
            query.args.to = to;
            query.args.tradeStatus = core::records::TradeStatusList(true, true, false, true);
            auto& f = figures("Trades: tick, a year listed, process cpu", 20,
                              "today's tick: the whole read, process cpu");
            for (int r = 0; r < rounds; ++r) {
                tradesMove(from, ++moves);
                double ready = 0;
                const double c0 = processCpuMs();
                timerTick(trades, ready);
                f.values.push_back(processCpuMs() - c0);
                f.cpu.push_back(f.values.back());
            }
            QApplication::processEvents();
            std::printf(
                "Trades: %d trades listed for the year after %d more ticks, a listed trade cancelled "
                "before each\n",
                trades->LV(1)->gridModel()->rowCount(), rounds);
            const double rssTicks = statusMb("VmRSS:"), anonTicks = anonymousMb();
            {
                core::records::TradesListReaders tickReaders(app->fileName(),
                                                             std::clamp(core::UsableProcessors() / 2, 1, 4));
                for (int r = 0; r < rounds; ++r) {
                    tradesMove(from, ++moves);
                    const double c0 = processCpuMs();
                    Count count;
                    core::records::ReadTradesList(*app, query, count, &tickReaders);
                    f.floor.push_back(processCpuMs() - c0);
                    f.floorCpu.push_back(f.floor.back());
                }
                std::printf(
                    "Trades: resident memory (MB) with the year listed, after %d ticks: %.0f (anonymous "
                    "%.0f); "
                    "after as many whole reads as today's tick made: %.0f (anonymous %.0f); aim < 600\n",
                    rounds, rssTicks, anonTicks, statusMb("VmRSS:"), anonymousMb());
            }
        }
        for (QWidget* w : registry.openInstances("frm_Trades")) delete w;
    }

    // ---- a click's wait on the window thread while a search of the year runs, quiet and beside a
    // burner, under each way of handling memory: processes of their own in turn
    if (wanted("Trades window's search beside a burner")) {
        app->exec("PRAGMA wal_checkpoint(TRUNCATE)");  // the processes copy the database as it stands
        const std::vector<bench::MemoryCandidate> candidates = bench::ChosenMemoryCandidates(shortRun);
        const int burners = 3 * core::UsableProcessors();
        const char* shape = std::getenv("BENCH_BURNER");
        const bool ownSession = !(shape && std::string(shape) == "same-session");
        std::map<std::string, BurnedFigures> seen[2];  // quiet, busy
        std::string loads[2][2];
        for (int busy = 0; busy < 2; ++busy) {
            // Bounded: it ends with the bench, or after an hour at most.
            std::optional<Burner> burner;
            if (busy) {
                burner.emplace(burners, ownSession, 3600);
                if (!burner->running()) std::printf("Trades: the burner could not be started\n");
                // Warmed up: the load average climbs for a while.
                std::this_thread::sleep_for(std::chrono::seconds(10));
            }
            loads[busy][0] = loadAverage();
            std::printf(
                "Trades: a year's search %s, in processes of their own, load average %s:\n",
                busy ? ("beside a burner of " + std::to_string(burners) + " threads at normal priority (" +
                        (ownSession ? "a session of its own" : "the same session") + ")")
                           .c_str()
                     : "quiet",
                loads[busy][0].c_str());
            for (const bench::MemoryCandidate& c : candidates) {
                std::string text;
                std::vector<std::string> args{"--db", path, "--burned", c.name, std::to_string(rounds)};
                if (shortRun) args.emplace_back("--smoke");
                const bool ended = bench::RunWithMemoryCandidate(c, args, text);
                std::printf("  under %s (%s):\n", c.name.c_str(), c.what.c_str());
                BurnedFigures b;
                for (size_t at = 0, next; at < text.size(); at = next + 1) {
                    next = std::min(text.find('\n', at), text.size());
                    const std::string line = text.substr(at, next - at);
                    if (line.rfind(kBurnedLine, 0) == 0)
                        b.read = std::sscanf(line.c_str() + std::strlen(kBurnedLine),
                                             "%lf %lf %lf %lf %lf %lf %lf %lf", &b.clickDuring, &b.clickAfter,
                                             &b.lateDuring, &b.lateAfter, &b.privateAfter, &b.privateQuiet,
                                             &b.privateToday, &b.searchS) == 8;
                    else if (line.rfind("Trades:", 0) == 0 || line.rfind("  ", 0) == 0)
                        std::printf("  %s\n", line.c_str());
                }
                if (!ended || !b.read) std::printf("    the process failed:\n%s\n", text.c_str());
                seen[busy][c.name] = b;
            }
            loads[busy][1] = loadAverage();
        }
        // The table: each candidate quiet and busy, beside the floor (the C library's own) in the
        // same run.
        constexpr double kClickAim = 200, kMemoryAim = 30;
        std::printf(
            "Trades: the year's search, %d in each process; quiet at load average %s to %s, busy at %s to "
            "%s.\n"
            "  Aims: every click within %.0f ms; the private memory half a minute after going back to "
            "today's "
            "list within %.0f MB of before the searches. Floor: glibc (the C library's own).\n"
            "  %-12s %-5s %9s %9s %9s %9s %9s %9s %9s %9s  %s\n",
            rounds, loads[0][0].c_str(), loads[0][1].c_str(), loads[1][0].c_str(), loads[1][1].c_str(),
            kClickAim, kMemoryAim, "memory", "", "search s", "click ms", "after ms", "late ms", "MB before",
            "MB year", "MB today", "today-bef", "aims");
        for (int busy = 0; busy < 2; ++busy)
            for (const bench::MemoryCandidate& c : candidates) {
                const BurnedFigures& b = seen[busy][c.name];
                if (!b.read) continue;
                const bool clicks = std::max(b.clickDuring, b.clickAfter) <= kClickAim;
                const bool memory = b.privateToday - b.privateQuiet <= kMemoryAim;
                std::printf(
                    "  %-12s %-5s %9.1f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f %9.0f  clicks %s, memory %s\n",
                    c.name.c_str(), busy ? "busy" : "quiet", b.searchS, b.clickDuring, b.clickAfter,
                    std::max(b.lateDuring, b.lateAfter), b.privateQuiet, b.privateAfter, b.privateToday,
                    b.privateToday - b.privateQuiet, clicks ? "met" : "MISSED", memory ? "met" : "MISSED");
            }
    }

    // ---- a job end to end on the broker
    if (wanted("job end to end")) {
        {
            std::atomic<bool> started{false};
            core::processor::RegisterJobHandler("bench_probe", [&](core::processor::JobContext&) {
                started = true;
                return core::processor::JobOutcome::success();
            });
            core::db::Checkpointer checkpointer(path);
            core::processor::BrokerOptions o;
            o.openConnection = [&] {
                return Connection::open(path, {.oneThread = true, .checkpointer = &checkpointer});
            };
            core::processor::Broker broker(std::move(o));
            broker.start();
            auto run = [&] {
                started = false;
                const double ms = timed([&] {
                    worker->execute("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('bench_probe')");
                    while (!started) std::this_thread::yield();
                    while (broker.runningJobs() > 0) std::this_thread::yield();
                });
                return ms;
            };
            for (int i = 0; i < 40; ++i) run();  // the readers of the queues start
            for (int r = 0; r < rounds; ++r) {
                auto& f = figures("a job end to end (broker)", 0, "same statements on one thread");
                std::vector<double> v;
                for (int i = 0; i < 16; ++i) v.push_back(run());
                std::sort(v.begin(), v.end());
                f.add(v[v.size() / 2]);
                f.addFloor(timed([&] {
                    worker->execute(
                        "INSERT INTO tbl_SysRetrieve2 (process, queue) VALUES ('bench_floor', 3)");
                    const int64_t id = worker->lastInsertRowId();
                    core::processor::ReadJobRecord(*worker, id);
                    {
                        core::db::Transaction tx(*worker);
                        worker->execute(
                            "UPDATE tbl_SysRetrieve2 SET attempts = ifnull(attempts, 0) + 1, Started = ?, "
                            "DateStart = ? "
                            "WHERE ID = ?",
                            core::db::nowLocalText(core::Clock::system()),
                            core::db::nowLocalText(core::Clock::system()), id);
                        tx.commit();
                    }
                    core::db::Transaction tx(*worker);
                    worker->execute(
                        "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 1, result_txt = 'OK' WHERE ID = "
                        "?",
                        id);
                    worker->execute("UPDATE tbl_SysRetrieve2 SET queue = 3, ms = 1 WHERE ID = ?", id);
                    tx.commit();
                }));
            }
            broker.stop();
        }
    }

    // BENCH_SQL_MS=<ms>: statements of the reading connection that take longer are printed (to find
    // what a slow figure spends its time on).
    if (const char* slow = std::getenv("BENCH_SQL_MS")) {
        static double limit = std::atof(slow);
        sqlite3_trace_v2(
            worker->handle(), SQLITE_TRACE_PROFILE,
            [](unsigned, void*, void* stmt, void* ns) {
                const double ms = double(*static_cast<int64_t*>(ns)) / 1e6;
                if (ms >= limit)
                    std::fprintf(stderr, "%8.2f ms  %.160s\n", ms,
                                 sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
                return 0;
            },
            nullptr);
    }

    // ---- the record cleaning jobs
    if (wanted("record cleaning")) {
        core::processor::RegisterSessionJobHandlers();
        auto clean = [&](int n) {
            worker->execute("INSERT INTO tbl_SysRetrieve2 (process) VALUES (?)",
                            "record_cleaning_" + std::to_string(n));
            const int64_t id = worker->lastInsertRowId();
            return timed([&] { core::processor::usp_Processor(*worker, id); });
        };
        for (int n = 1; n <= 4; ++n) {
            auto& f = figures("record cleaning " + std::to_string(n) + ": first run", 0, "");
            f.add(clean(n));
        }
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < 20; ++i) newJobs();
            for (int n = 1; n <= 4; ++n) {
                auto& f = figures("record cleaning " + std::to_string(n) + ": steady", 0, "");
                f.add(clean(n));
            }
        }
    }

    figures.print();
    std::printf("load average after: %s\n", loadAverage().c_str());
    core::startup::SetProgramFolder({});
    return 0;
}
