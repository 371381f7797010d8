#include "core/base/processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvolen::core {

int UsableProcessors(int most) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(n, 1, std::max(most, 1));
}

void RunBelowOthers() {
    // On Linux a thread's nice value is its own (the id given is the thread's). At the weakest
    // nice a thread weighs a seventieth of a normal one: a thread that wakes at normal priority
    // takes the processor from it at once, and it hardly dilutes the process's share of the
    // machine against other programs (a window thread's wake is not held behind it), while it
    // still has every processor nothing else wants.
    constexpr int kWeakestNice = 19;
    setpriority(PRIO_PROCESS, id_t(gettid()), kWeakestNice);
}

namespace {

// One call's tasks: each thread takes the next one left; failures kept by task.
struct Round {
    Round(int tasks, const std::function<void(int k, int t)>& work)
        : tasks(tasks), work(work), errors(size_t(std::max(tasks, 1))) {}
    void take(int t) {
        for (int k; (k = next.fetch_add(1)) < tasks;) {
            try {
                work(k, t);
            } catch (...) {
                errors[size_t(k)] = std::current_exception();
            }
        }
    }
    void rethrow() const {
        for (const auto& e : errors)
            if (e) std::rethrow_exception(e);
    }
    const int tasks;
    const std::function<void(int k, int t)>& work;
    std::vector<std::exception_ptr> errors;
    std::atomic<int> next{0};
};

}  // namespace

void AtOnce(int tasks, int threads, const std::function<void(int k, int t)>& work) {
    threads = std::clamp(threads, 1, std::max(tasks, 1));
    Round round(tasks, work);
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back([&round, t] { round.take(t); });
    round.take(0);
    for (auto& t : pool) t.join();
    round.rethrow();
}

struct Workers::Shared {
    std::mutex turn;  // one call at a time
    std::mutex m;
    std::condition_variable wake, done;
    std::vector<std::thread> threads;
    Round* round = nullptr;
    uint64_t generation = 0;
    int wanted = 0;   // the workers 1..wanted take part in this round
    int working = 0;  // of them, not yet done
    bool stop = false;

    void loop(int t) {
        uint64_t seen = 0;
        for (;;) {
            Round* r = nullptr;
            {
                std::unique_lock lock(m);
                wake.wait(lock, [&] { return stop || (generation != seen && t <= wanted); });
                if (stop) return;
                seen = generation;
                r = round;
            }
            r->take(t);
            std::lock_guard lock(m);
            if (--working == 0) done.notify_one();
        }
    }
};

Workers::Workers(int threads, bool below)
    : threads_(std::max(threads, 1)), below_(below), shared_(std::make_unique<Shared>()) {}

Workers::~Workers() {
    {
        std::lock_guard lock(shared_->m);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    for (auto& t : shared_->threads) t.join();
}

void Workers::atOnce(int tasks, const std::function<void(int k, int t)>& work, int most) {
    std::lock_guard turn(shared_->turn);
    const int threads = std::clamp(std::min(threads_, most), 1, std::max(tasks, 1));
    Round round(tasks, work);
    if (threads > 1) {
        Shared& s = *shared_;
        while (int(s.threads.size()) < threads - 1) {
            const int t = int(s.threads.size()) + 1;
            s.threads.emplace_back([&s, t, below = below_] {
                if (below) RunBelowOthers();
                s.loop(t);
            });
        }
        {
            std::lock_guard lock(s.m);
            s.round = &round;
            s.wanted = threads - 1;
            s.working = threads - 1;
            ++s.generation;
        }
        s.wake.notify_all();
        round.take(0);
        std::unique_lock lock(s.m);
        s.done.wait(lock, [&] { return s.working == 0; });
        s.round = nullptr;
    } else {
        round.take(0);
    }
    round.rethrow();
}

}  // namespace tarvolen::core
