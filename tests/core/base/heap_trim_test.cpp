// The heaps' free pages given back on the trimmer's thread.
#include "core/base/heap_trim.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "core/base/processors.h"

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

}  // namespace
}  // namespace tarvolen::test
