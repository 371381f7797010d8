// What giving a large block back costs: a block of the program's range (core/base/mapped_blocks.h),
// its pages written, freed and given back at once (GiveBackRestingBlocks): its pages dropped, and
// its place mapped afresh as address space only, so that under strict overcommit its charge against
// the system's memory goes as well. Floor, in the same run: the pages of a plain mapping of the same
// size written and dropped (MADV_DONTNEED), what giving back cannot do without. Beside them the
// same block taken again while it rests (the next search's: its pages kept), with the floor of
// writing pages already there. Each for a block of 4, 32 and 128 MB.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>

#include "core/base/mapped_blocks.h"

namespace {

using tarvolen::core::FreeMappedBlock;
using tarvolen::core::GiveBackRestingBlocks;
using tarvolen::core::TakeMappedBlock;

constexpr std::size_t kMb = std::size_t{1} << 20;

// Taken, written, freed and given back; what the range cannot serve fails the benchmark.
void GiveBack(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) * kMb;
    GiveBackRestingBlocks(std::chrono::milliseconds(0));
    for (auto _ : state) {
        auto* p = static_cast<char*>(TakeMappedBlock(size));
        if (p == nullptr) {
            state.SkipWithError("the range served no block");
            break;
        }
        std::memset(p, 1, size);
        FreeMappedBlock(p);
        benchmark::DoNotOptimize(GiveBackRestingBlocks(std::chrono::milliseconds(0)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(GiveBack)->Arg(4)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// A plain private mapping for the floors, unmapped when it goes.
struct PlainMapping {
    explicit PlainMapping(std::size_t n)
        : size(n), at(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~PlainMapping() {
        if (at != MAP_FAILED) munmap(at, size);
    }
    PlainMapping(const PlainMapping&) = delete;
    PlainMapping& operator=(const PlainMapping&) = delete;
    char* bytes() const { return at == MAP_FAILED ? nullptr : static_cast<char*>(at); }
    std::size_t size;
    void* at;
};

// The floor: a plain mapping's pages written and dropped.
void GiveBackFloor(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) * kMb;
    PlainMapping m(size);
    char* p = m.bytes();
    if (p == nullptr) {
        state.SkipWithError("no mapping");
        return;
    }
    for (auto _ : state) {
        std::memset(p, 1, size);
        madvise(p, size, MADV_DONTNEED);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(GiveBackFloor)->Arg(4)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// A resting block taken again and written (its pages kept).
void TakenAgain(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) * kMb;
    GiveBackRestingBlocks(std::chrono::milliseconds(0));
    // Its pages faulted in once, before: it rests with them.
    if (auto* p = static_cast<char*>(TakeMappedBlock(size))) {
        std::memset(p, 1, size);
        FreeMappedBlock(p);
    }
    for (auto _ : state) {
        auto* p = static_cast<char*>(TakeMappedBlock(size));
        if (p == nullptr) {
            state.SkipWithError("the range served no block");
            break;
        }
        std::memset(p, 1, size);
        FreeMappedBlock(p);
    }
    GiveBackRestingBlocks(std::chrono::milliseconds(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(TakenAgain)->Arg(4)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// Its floor: pages already there written.
void TakenAgainFloor(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) * kMb;
    PlainMapping m(size);
    char* p = m.bytes();
    if (p == nullptr) {
        state.SkipWithError("no mapping");
        return;
    }
    std::memset(p, 1, size);
    for (auto _ : state) std::memset(p, 2, size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(TakenAgainFloor)->Arg(4)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
