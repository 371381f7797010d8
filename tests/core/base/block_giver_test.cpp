// Large blocks out of the heaps, and their pages given back on the block giver's thread; the heaps' own
// free pages given back by the allocator's thread.
#include "core/base/block_giver.h"

#include <gtest/gtest.h>
#include <jemalloc/jemalloc.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/base/address_space.h"
#include "core/base/mapped_blocks.h"
#include "core/base/processors.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

int OwnNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// The process's anonymous resident memory, in MB.
double AnonymousMb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) / 1024;
    return 0;
}

// Every C++ allocation of a megabyte or more, whatever asks it (a vector, a string, an array, one
// with an alignment of its own), comes from the range outside the heaps; a smaller one, and what
// C code allocates, from the heaps as before.
TEST(MappedBlocks, LargeCxxAllocationsComeFromTheRangeOutsideTheHeaps) {
    const size_t mb = core::kMappedFromBytes;
    const struct {
        const char* name;
        std::function<void*()> make;
        std::function<void(void*)> free;
        bool mapped;
    } cases[] = {
        {"an array just under", [&] { return new char[mb - 1]; },
         [](void* p) { delete[] static_cast<char*>(p); }, false},
        {"an array of a megabyte", [&] { return new char[mb]; },
         [](void* p) { delete[] static_cast<char*>(p); }, true},
        {"a string of 30 MB", [] { return new std::string(size_t{30} << 20, 'x'); },
         [](void* p) { delete static_cast<std::string*>(p); }, true},
        {"aligned to 64", [&] { return ::operator new(2 * mb, std::align_val_t(64)); },
         [](void* p) { ::operator delete(p, std::align_val_t(64)); }, true},
        {"C code's", [&] { return std::malloc(8 * mb); }, [](void* p) { std::free(p); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = c.make();
        const void* at = p;
        if (std::string(c.name) == "a string of 30 MB") at = static_cast<std::string*>(p)->data();
        EXPECT_EQ(core::IsMappedBlock(at), c.mapped);
        c.free(p);
    }
    std::vector<char> v;
    v.resize(3 * mb);
    EXPECT_TRUE(core::IsMappedBlock(v.data()));
    // Address space a process can spare (top shows it in VIRT): a gigabyte.
    EXPECT_GT(core::MappedBlocksNow().reserved, 0u);
    EXPECT_LE(core::MappedBlocksNow().reserved, size_t{1} << 30);
}

// Where the process's address space is bounded (ulimit -v) from its start, it maps only what it
// uses: no range is reserved (a large block comes from the allocator), the allocator gives back the
// address space of the pages it gives back, and a thread's stack is kBoundedThreadStackBytes at
// most; unbounded, the allocator keeps it as it does by default. (Run again in a process of its
// own under a bound of 2 GB: these are chosen once, at the start.)
TEST(MappedBlocks, ABoundedAddressSpaceMapsOnlyWhatItUses) {
    bool retain = true;
    size_t n = sizeof retain;
    ASSERT_EQ(mallctl("opt.retain", &retain, &n, nullptr, 0), 0);
    if (!core::AddressSpaceBound()) {
        EXPECT_TRUE(retain);
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit bound{rlim_t{2000000} * 1024, limit.rlim_max};
            char self[] = "/proc/self/exe";
            char filter[] = "--gtest_filter=MappedBlocks.ABoundedAddressSpaceMapsOnlyWhatItUses";
            char* args[] = {self, filter, nullptr};
            if (setrlimit(RLIMIT_AS, &bound) == 0) execv(self, args);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return;
    }
    std::vector<char> v(size_t{64} << 20, 1);
    EXPECT_FALSE(core::IsMappedBlock(v.data()));
    EXPECT_EQ(core::MappedBlocksNow().reserved, 0u);
    EXPECT_EQ(core::TakeMappedBlock(size_t{8} << 20), nullptr);
    EXPECT_FALSE(retain);
    size_t stack = 0;
    std::thread([&stack] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }).join();
    EXPECT_GT(stack, 0u);
    EXPECT_LE(stack, core::kBoundedThreadStackBytes);
}

// The heaps give back by themselves, within seconds, the pages of the small blocks freed: here
// those of several threads, with a few blocks kept among them (as a search's rows and texts leave
// the heaps), unasked and with no thread of the program giving anything back.
TEST(HeapPages, SmallBlocksFreedOnSeveralThreadsGoBackUnasked) {
    constexpr int kThreads = 6;
    constexpr size_t kEach = size_t{40} << 20;
    const double before = AnonymousMb();
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&kept, t] {
            std::vector<void*> blocks;
            for (size_t taken = 0, size = 48;
                 taken<kEach; taken += size, size = size * 2> 4096 ? 48 : size * 2) {
                blocks.push_back(std::malloc(size));
                std::memset(blocks.back(), 1, size);
            }
            for (size_t i = 0; i < blocks.size(); ++i) {
                if (i % 256 == 255)
                    kept[t].push_back(blocks[i]);
                else
                    std::free(blocks[i]);
            }
        });
    for (auto& t : threads) t.join();
    const double freed = double(kThreads * kEach) / 1048576;
    EXPECT_TRUE(WaitUntil([&] { return AnonymousMb() < before + freed / 4; }))
        << AnonymousMb() << " MB held, " << before << " before " << freed << " MB taken and freed";
    for (auto& blocks : kept)
        for (void* p : blocks) std::free(p);
}

// A block freed rests with its pages: the next request of about its size takes it again (a vector
// that grows, the next search), a far smaller one does not. Given back, its pages leave the
// process's memory at once, and the range serves its place afresh.
TEST(MappedBlocks, AFreedBlockRestsForTheNextAndIsThenGivenBack) {
    constexpr size_t kSize = size_t{40} << 20;
    core::GiveBackRestingBlocks(std::chrono::milliseconds(0));
    auto* first = static_cast<char*>(core::TakeMappedBlock(kSize));
    ASSERT_NE(first, nullptr);
    std::memset(first, 7, kSize);
    const double used = AnonymousMb();
    core::FreeMappedBlock(first);
    EXPECT_GE(core::MappedBlocksNow().resting, kSize);
    EXPECT_GT(AnonymousMb(), used - 10);  // its pages kept while it rests

    void* small = core::TakeMappedBlock(kSize / 4);
    EXPECT_NE(small, first);
    core::FreeMappedBlock(small);
    auto* again = static_cast<char*>(core::TakeMappedBlock(kSize - 4096));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[kSize / 2], 7);  // taken with its pages
    core::FreeMappedBlock(again);

    EXPECT_EQ(core::GiveBackRestingBlocks(std::chrono::hours(1)), 0u);  // none rested that long
    EXPECT_GE(core::GiveBackRestingBlocks(std::chrono::milliseconds(0)), kSize);
    EXPECT_EQ(core::MappedBlocksNow().resting, 0u);
    EXPECT_LT(AnonymousMb(), used - 30);
    auto* fresh = static_cast<char*>(core::TakeMappedBlock(kSize));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[kSize / 2], 0);  // a new block's pages are the system's, zeroed
    core::FreeMappedBlock(fresh);
    core::GiveBackRestingBlocks(std::chrono::milliseconds(0));
}

// The block giver gives the resting blocks back on its own thread, at the priority of the thread that
// started it, also when a thread at the lowest priority asks (as a long read's do): a block freed is
// given back once it has rested its while, unasked; asked for all, every resting block at once.
TEST(BlockGiver, RestingBlocksAreGivenBackOnTheGiversThreadAtItsStartersPriority) {
    const int starter = OwnNice();
    core::StartBlockGiver();
    core::StartBlockGiver();  // once only
    auto ask = [](core::GiveBack giveBack) {
        std::thread([giveBack] {
            core::RunBelowOthers();
            core::GiveBackBlocksAside(giveBack);
        }).join();
        core::WaitForBlockGiver();
        return core::GiveBacksMade();
    };
    auto rest = [] {
        auto* p = static_cast<char*>(::operator new (size_t{8} << 20));
        std::memset(p, 1, size_t{8} << 20);
        ::operator delete(p);
    };

    const int start = core::GiveBacksMade().made;
    rest();
    core::GiveBacks h = ask(core::GiveBack::Rested);  // too soon: it rests
    EXPECT_TRUE(h.later);
    EXPECT_EQ(ask(core::GiveBack::No).made, h.made);
    h = ask(core::GiveBack::All);
    EXPECT_GT(h.made, start);
    EXPECT_EQ(h.nice, starter);
    EXPECT_FALSE(h.busy);
    EXPECT_FALSE(h.later);

    rest();
    EXPECT_TRUE(core::GiveBacksMade().later);
    EXPECT_TRUE(WaitUntil([] { return !core::GiveBacksMade().later; }));
    EXPECT_EQ(core::GiveBacksMade().nice, starter);
}

}  // namespace
}  // namespace tarvolen::test
