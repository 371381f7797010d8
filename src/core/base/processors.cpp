#include "core/base/processors.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace tarvolen::core {

int UsableProcessors(int most) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int n = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(n, 1, std::max(most, 1));
}

void AtOnce(int tasks, int threads, const std::function<void(int k, int t)>& work) {
    threads = std::clamp(threads, 1, std::max(tasks, 1));
    std::vector<std::exception_ptr> errors{size_t(std::max(tasks, 1))};
    std::atomic<int> next{0};
    auto one = [&](int t) {
        for (int k; (k = next.fetch_add(1)) < tasks;) {
            try {
                work(k, t);
            } catch (...) {
                errors[size_t(k)] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(one, t);
    one(0);
    for (auto& t : pool) t.join();
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace tarvolen::core
