// The processors this process may use, and work spread over threads at once.
#include "core/base/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvolen::test {
namespace {

TEST(Processors, TheCountFollowsTheAffinityAndItsBound) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int usable = CPU_COUNT(&all);
    EXPECT_EQ(core::UsableProcessors(), usable);
    EXPECT_EQ(core::UsableProcessors(1), 1);
    EXPECT_EQ(core::UsableProcessors(0), 1);

    // Run on one of them only (as under `taskset -c N`), the count is 1.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(core::UsableProcessors(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// AtOnce, and the same on threads kept between calls (which must also keep their threads: each
// slot t on one thread, call after call).
TEST(Processors, AtOnceRunsEveryTaskOnceAndRethrowsTheFirstFailure) {
    struct Case {
        int tasks, threads;
        size_t mostThreads;
    };
    for (const bool kept : {false, true}) {
        std::map<int, std::thread::id> threadOfSlot;
        core::Workers shared(8);  // one for every case
        for (const Case c :
             {Case{0, 4, 1}, Case{1, 4, 1}, Case{10, 3, 3}, Case{3, 8, 3}, Case{5, 0, 1}, Case{10, 3, 3}}) {
            std::vector<std::atomic<int>> runs(size_t(c.tasks));
            std::mutex m;
            std::set<std::thread::id> threads;
            std::set<int> slots;
            const std::function<void(int, int)> work = [&](int k, int t) {
                ++runs[size_t(k)];
                std::lock_guard lock(m);
                threads.insert(std::this_thread::get_id());
                slots.insert(t);
                if (kept) {
                    const auto [at, fresh] = threadOfSlot.emplace(t, std::this_thread::get_id());
                    EXPECT_EQ(at->second, std::this_thread::get_id()) << "slot " << t << " moved";
                }
            };
            if (kept) {
                shared.atOnce(c.tasks, work, c.threads);
            } else {
                core::AtOnce(c.tasks, c.threads, work);
            }
            for (const auto& r : runs) EXPECT_EQ(r, 1);
            EXPECT_LE(threads.size(), c.mostThreads) << c.tasks << " tasks, " << c.threads << " threads";
            EXPECT_EQ(threads.size(), slots.size());
        }

        std::atomic<int> ran{0};
        core::Workers workers(3);
        try {
            const std::function<void(int, int)> failing = [&](int k, int) {
                ++ran;
                if (k == 2 || k == 4) throw std::runtime_error("task " + std::to_string(k));
            };
            if (kept)
                workers.atOnce(6, failing);
            else
                core::AtOnce(6, 3, failing);
            ADD_FAILURE() << "no failure came back";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 2");
        }
        EXPECT_EQ(ran, 6);  // a failure stops no other task
    }
}

}  // namespace
}  // namespace tarvolen::test
