#pragma once
// The processors this process may run on, and work spread over threads at once: one count for
// every part that sizes its threads by the machine (the Trades list's readers and composing runs,
// the benchmarks' reports).

#include <climits>
#include <functional>
#include <memory>

namespace tarvolen::core {

// The processors this process may run on (its affinity, so `taskset -c 0,1` gives 2), at least 1
// and at most `most`.
int UsableProcessors(int most = INT_MAX);

// Runs work(k, t) for k from 0 to tasks - 1 on `threads` threads at once (the calling thread is
// thread t = 0; never more threads than tasks), each taking the next task left, so that a thread
// on a busy processor does fewer; returns when all are done, rethrowing the first failure (by
// task order).
void AtOnce(int tasks, int threads, const std::function<void(int k, int t)>& work);

// Lowers the calling thread below every other thread of the process, for the rest of its life (a
// thread cannot raise itself again): work that can wait, such as a long read a window asked for,
// takes a processor only when the window thread and the trading's threads leave it one, however
// many of its threads run at once. A thread alone wanting a processor still gets it whole.
void RunBelowOthers();

// AtOnce on threads kept between calls (started at the first call that needs them, stopped with
// the object): work that a window repeats, such as a long list read again, lands on the same
// threads each time, and so in the same arenas of the allocator, which then keep only
// what one round needs rather than growing with every round that lands elsewhere. Calls from
// several threads take turns.
class Workers {
  public:
    // `threads`, the calling thread included (at least 1); with `below`, each thread of its own
    // runs below the others (RunBelowOthers).
    explicit Workers(int threads, bool below = false);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int count() const { return threads_; }
    // As AtOnce(tasks, min(count(), most), work).
    void atOnce(int tasks, const std::function<void(int k, int t)>& work, int most = INT_MAX);

  private:
    struct Shared;
    int threads_;
    bool below_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace tarvolen::core
