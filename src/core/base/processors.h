#pragma once
// The processors this process may run on, and work spread over threads at once: one count for
// every part that sizes its threads or memory pools by the machine (the C library's memory pools
// at start-up, the Trades list's readers and composing runs, the benchmarks' reports).

#include <climits>
#include <functional>

namespace tarvolen::core {

// The processors this process may run on (its affinity, so `taskset -c 0,1` gives 2), at least 1
// and at most `most`.
int UsableProcessors(int most = INT_MAX);

// Runs work(k, t) for k from 0 to tasks - 1 on `threads` threads at once (the calling thread is
// thread t = 0; never more threads than tasks), each taking the next task left, so that a thread
// on a busy processor does fewer; returns when all are done, rethrowing the first failure (by
// task order).
void AtOnce(int tasks, int threads, const std::function<void(int k, int t)>& work);

}  // namespace tarvolen::core
