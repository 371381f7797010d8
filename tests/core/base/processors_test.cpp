// The processors this process may use, and work spread over threads at once.
#include "core/base/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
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

TEST(Processors, AtOnceRunsEveryTaskOnceAndRethrowsTheFirstFailure) {
    struct Case {
        int tasks, threads;
        size_t mostThreads;
    };
    for (const Case c : {Case{0, 4, 1}, Case{1, 4, 1}, Case{10, 3, 3}, Case{3, 8, 3}, Case{5, 0, 1}}) {
        std::vector<std::atomic<int>> runs(size_t(c.tasks));
        std::mutex m;
        std::set<std::thread::id> threads;
        std::set<int> slots;
        core::AtOnce(c.tasks, c.threads, [&](int k, int t) {
            ++runs[size_t(k)];
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            slots.insert(t);
        });
        for (const auto& r : runs) EXPECT_EQ(r, 1);
        EXPECT_LE(threads.size(), c.mostThreads) << c.tasks << " tasks, " << c.threads << " threads";
        EXPECT_EQ(threads.size(), slots.size());
    }

    std::atomic<int> ran{0};
    try {
        core::AtOnce(6, 3, [&](int k, int) {
            ++ran;
            if (k == 2 || k == 4) throw std::runtime_error("task " + std::to_string(k));
        });
        ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 2");
    }
    EXPECT_EQ(ran, 6);  // a failure stops no other task
}

}  // namespace
}  // namespace tarvolen::test
