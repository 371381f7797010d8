// The heaps' free pages given back on the trimmer's thread.
#include "core/base/heap_trim.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/processors.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

int OwnNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// Asked from a thread at the lowest priority (as a long read's threads are), a trim still runs at
// the priority of the thread that started the trimmer: a trim holds the heaps' locks, and at the
// lowest priority it would hold up every thread of normal priority that allocates meanwhile.
// Asked only when the heaps hold much free, it trims only then.
TEST(HeapTrim, AsksFromALowThreadAreTrimmedAtTheStartersPriorityWhenTheyAskIt) {
    const int starter = OwnNice();
    core::StartHeapTrimmer();
    core::StartHeapTrimmer();  // once only
    auto ask = [](core::Trim trim) {
        std::thread([trim] {
            core::RunBelowOthers();
            core::TrimHeapsAside(trim);
        }).join();
        core::WaitForHeapTrims();
        return core::HeapTrimsMade();
    };

    const core::HeapTrims start = core::HeapTrimsMade();
    core::HeapTrims h = ask(core::Trim::Always);
    EXPECT_EQ(h.made, start.made + 1);
    EXPECT_EQ(h.nice, starter);
    EXPECT_FALSE(h.busy);

    ASSERT_LT(mallinfo2().fordblks, core::kTrimAboveBytes);
    EXPECT_EQ(ask(core::Trim::IfMuch).made, h.made);
    EXPECT_EQ(ask(core::Trim::No).made, h.made);

    // Much left free between blocks still held (as a list replaced leaves it among the others').
    std::vector<std::unique_ptr<char[]>> blocks(size_t(160000));
    for (auto& b : blocks) b = std::make_unique<char[]>(1000);
    for (size_t i = 0; i < blocks.size(); ++i)
        if (i % 16 != 0) blocks[i].reset();
    ASSERT_GT(mallinfo2().fordblks, core::kTrimAboveBytes);
    h = ask(core::Trim::IfMuch);
    EXPECT_EQ(h.made, start.made + 2);
    EXPECT_EQ(h.nice, starter);
}

// The process's anonymous resident memory (its heaps), in MB.
double AnonymousMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) / 1024;
    return 0;
}

// A huge answer read on several job threads at once (each at the lowest priority, each in a heap of
// its own as the C library gives one to threads that allocate at the same moment) is followed by one
// trim, made once the asks have settled on the program's clock, on the trimmer's thread at its
// starter's priority: it gives back what those threads' heaps hold free. Asks that keep coming get
// a trim all the same, kTrimLatest after the first. An ordinary answer asks for nothing.
TEST(HeapTrim, HugeAnswersAreFollowedByOneTrimOnceTheirAsksSettle) {
    using std::chrono::milliseconds;
    const int starter = OwnNice();
    core::StartHeapTrimmer();
    core::ManualClock clock;
    core::SetProgramClock(&clock);
    auto made = [] { return core::HeapTrimsMade().made; };
    // A trim some earlier call asked for later is made first.
    if (core::HeapTrimsMade().later) {
        const int m = made();
        clock.advance(core::kTrimLatest);
        ASSERT_TRUE(test::WaitUntil([&] { return made() > m; }));
    }
    const int start = made();
    // Long enough for the trimmer to have seen the clock moved (it looks at least every 20 ms).
    auto settle = [] { std::this_thread::sleep_for(milliseconds(100)); };

    core::TrimHeapsAfterAnswer(core::kLargeAnswerBytes - 1);
    EXPECT_FALSE(core::HeapTrimsMade().later);

    // Each thread reads its answer, stores it and lets it go, leaving much free between blocks it
    // still holds (freed pages no trim of the C library's own gives back), then asks.
    constexpr int kThreads = 4;
    constexpr size_t kBlocks = 24000;  // of 1000 bytes: 24 MB a thread, 15/16 of it freed
    std::vector<std::vector<void*>> kept(kThreads);
    std::barrier together(kThreads);
    std::vector<std::thread> jobs;
    for (int t = 0; t < kThreads; ++t)
        jobs.emplace_back([&, t] {
            core::RunBelowOthers();
            together.arrive_and_wait();
            std::vector<void*> blocks(kBlocks);
            for (void*& b : blocks) {
                b = std::malloc(1000);
                std::memset(b, t + 1, 1000);
            }
            for (size_t i = 0; i < kBlocks; ++i) {
                if (i % 16 == 0)
                    kept[size_t(t)].push_back(blocks[i]);
                else
                    std::free(blocks[i]);
            }
            together.arrive_and_wait();
            core::TrimHeapsAfterAnswer(size_t{30} << 20);
        });
    for (auto& j : jobs) j.join();
    const double held = AnonymousMb();
    EXPECT_TRUE(core::HeapTrimsMade().later);
    // The C library's count of free space covers the threads' heaps too (what Trim::IfMuch reads).
    EXPECT_GT(mallinfo2().fordblks, size_t{kThreads} * kBlocks * 1000 * 3 / 4);

    // Not before the asks have settled; another ask starts the wait afresh.
    clock.advance(core::kTrimSettle - milliseconds(1));
    core::TrimHeapsAfterAnswer(core::kLargeAnswerBytes);
    clock.advance(core::kTrimSettle - milliseconds(1));
    settle();
    EXPECT_EQ(made(), start);
    EXPECT_GT(AnonymousMb(), held - 10);
    clock.advance(milliseconds(1));
    ASSERT_TRUE(test::WaitUntil([&] { return made() > start; }));
    settle();
    core::HeapTrims h = core::HeapTrimsMade();
    EXPECT_EQ(h.made, start + 1);  // one for every ask
    EXPECT_EQ(h.nice, starter);
    EXPECT_FALSE(h.later);
    // About 4 x 22 MB was freed between the blocks held; most of it whole pages.
    EXPECT_LT(AnonymousMb(), held - 45) << "held " << held << " MB before the trim";

    // Asks every half of the settling time: the trim comes when the first is kTrimLatest old.
    for (auto waited = milliseconds(0); waited <= core::kTrimLatest; waited += core::kTrimSettle / 2) {
        core::TrimHeapsSoon();
        clock.advance(core::kTrimSettle / 2);
    }
    ASSERT_TRUE(test::WaitUntil([&] { return made() > start + 1; }));
    EXPECT_FALSE(core::HeapTrimsMade().later);

    for (auto& blocks : kept)
        for (void* b : blocks) std::free(b);
    core::SetProgramClock(nullptr);
}

}  // namespace
}  // namespace tarvolen::test
