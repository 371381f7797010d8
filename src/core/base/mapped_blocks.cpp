#include "core/base/mapped_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string_view>

#include "core/base/address_space.h"

namespace tarvolen::core {

namespace {

using Steady = std::chrono::steady_clock;

// The range reserved for the blocks: address space only (no memory is committed until a block is
// carved from it). A search of a year on a million trades, or huge answers read on several
// threads at once, hold a few hundred megabytes in such blocks; a block the range cannot hold is
// served by the allocator (which gives it back as it gives back the rest). Where the process's
// address space is bounded (ulimit -v), none is reserved: every byte of it may be needed by
// threads and the libraries, and the allocator maps only what is used.
constexpr std::size_t kReserve = std::size_t{1} << 30;
// Blocks are carved in multiples of this (fewer, larger free ranges).
constexpr std::size_t kGrain = std::size_t{64} << 10;
// A resting block serves a request of at least half its size: a vector that grows takes the
// blocks of the one before it, never one many times its size.
constexpr std::size_t kMostWaste = 2;
// Pages are given back in steps this long: each step holds the process's mapping lock, as a
// reader, for about a millisecond, so that a thread that maps or faults a page meanwhile hardly
// waits.
constexpr std::size_t kGiveBackStep = std::size_t{4} << 20;

// Set once, when the range is reserved; read by every delete.
constinit std::atomic<std::uintptr_t> gBase{0};
constinit std::atomic<std::size_t> gSize{0};

struct Block {
    std::size_t size = 0;
    bool resting = false;
    Steady::time_point restingSince{};
};

struct Range {
    std::mutex m;
    bool tried = false;
    std::map<std::size_t, Block> blocks;                    // by offset: in use or resting
    std::multimap<std::size_t, std::size_t> restingBySize;  // size -> offset
    std::map<std::size_t, std::size_t> freeRanges;          // offset -> size
    std::multimap<std::size_t, std::size_t> freeBySize;     // size -> offset
    std::size_t inUse = 0, resting = 0, givenBack = 0;

    void reserve() {
        tried = true;
        if (AddressSpaceBound()) return;
        void* p = mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        addFree(0, kReserve);
        gSize.store(kReserve, std::memory_order_relaxed);
        gBase.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
    }

    static void eraseOne(std::multimap<std::size_t, std::size_t>& index, std::size_t size, std::size_t at) {
        auto [from, to] = index.equal_range(size);
        for (auto it = from; it != to; ++it)
            if (it->second == at) {
                index.erase(it);
                return;
            }
    }

    // Returns a range to the free ones, joined with its free neighbours.
    void addFree(std::size_t at, std::size_t size) {
        auto next = freeRanges.lower_bound(at);
        if (next != freeRanges.end() && next->first == at + size) {
            size += next->second;
            eraseOne(freeBySize, next->second, next->first);
            next = freeRanges.erase(next);
        }
        if (next != freeRanges.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == at) {
                eraseOne(freeBySize, prev->second, prev->first);
                at = prev->first;
                size += prev->second;
                freeRanges.erase(prev);
            }
        }
        freeRanges.emplace(at, size);
        freeBySize.emplace(size, at);
    }

    // A resting block of `size` to `size` x kMostWaste, or a new one carved from the free ranges
    // (its pages still to be made usable: `fresh`). Returns the offset, or none.
    bool pick(std::size_t size, std::size_t& at, bool& fresh) {
        if (auto it = restingBySize.lower_bound(size);
            it != restingBySize.end() && it->first / kMostWaste <= size) {
            at = it->second;
            Block& b = blocks[at];
            restingBySize.erase(it);
            b.resting = false;
            resting -= b.size;
            inUse += b.size;
            fresh = false;
            return true;
        }
        auto it = freeBySize.lower_bound(size);
        if (it == freeBySize.end()) return false;
        const std::size_t rangeAt = it->second, rangeSize = it->first;
        freeBySize.erase(it);
        freeRanges.erase(rangeAt);
        if (rangeSize > size) {
            freeRanges.emplace(rangeAt + size, rangeSize - size);
            freeBySize.emplace(rangeSize - size, rangeAt + size);
        }
        at = rangeAt;
        blocks[at] = Block{size, false, {}};
        inUse += size;
        fresh = true;
        return true;
    }
};

// Never destroyed: deletes may come after every static object of the program is gone.
Range& TheRange() {
    static Range* const range = new Range;
    return *range;
}

std::uintptr_t base() {
    return gBase.load(std::memory_order_acquire);
}

}  // namespace

void* TakeMappedBlock(std::size_t bytes, std::size_t alignment) noexcept {
    if (alignment > 4096 || bytes == 0 || bytes > (std::size_t{1} << 46)) return nullptr;
    const std::size_t size = (bytes + kGrain - 1) / kGrain * kGrain;
    Range& r = TheRange();
    std::size_t at = 0;
    bool fresh = false;
    {
        std::lock_guard lock(r.m);
        if (!r.tried) r.reserve();
        if (base() == 0) return nullptr;
        try {
            if (!r.pick(size, at, fresh)) return nullptr;
        } catch (...) {
            return nullptr;  // no memory for the bookkeeping: the heaps serve the block
        }
    }
    char* p = reinterpret_cast<char*>(base() + at);
    // A new block's pages become usable outside the lock: nobody else can pick its range meanwhile.
    if (fresh && mprotect(p, size, PROT_READ | PROT_WRITE) != 0) {
        std::lock_guard lock(r.m);
        r.blocks.erase(at);
        r.inUse -= size;
        r.addFree(at, size);
        return nullptr;
    }
    return p;
}

bool IsMappedBlock(const void* p) noexcept {
    const std::uintptr_t b = base();
    return b != 0 && reinterpret_cast<std::uintptr_t>(p) - b < gSize.load(std::memory_order_relaxed);
}

void FreeMappedBlock(void* p) noexcept {
    Range& r = TheRange();
    const std::size_t at = reinterpret_cast<std::uintptr_t>(p) - base();
    std::lock_guard lock(r.m);
    auto it = r.blocks.find(at);
    if (it == r.blocks.end() || it->second.resting) return;  // not a block given out: nothing to free
    Block& b = it->second;
    try {
        r.restingBySize.emplace(b.size, at);
    } catch (...) {
        return;  // no memory to note it resting: it stays counted in use, its pages kept
    }
    b.resting = true;
    b.restingSince = Steady::now();
    r.inUse -= b.size;
    r.resting += b.size;
}

std::size_t GiveBackRestingBlocks(std::chrono::milliseconds rest) {
    Range& r = TheRange();
    std::size_t given = 0;
    for (;;) {
        std::size_t at = 0, size = 0;
        {
            std::lock_guard lock(r.m);
            const Steady::time_point before = Steady::now() - rest;
            auto found = r.restingBySize.end();
            for (auto it = r.restingBySize.begin(); it != r.restingBySize.end(); ++it)
                if (r.blocks[it->second].restingSince <= before) {
                    found = it;
                    break;
                }
            if (found == r.restingBySize.end()) break;
            at = found->second;
            size = found->first;
            r.restingBySize.erase(found);
            r.blocks.erase(at);
            r.resting -= size;
        }
        char* p = reinterpret_cast<char*>(base() + at);
        for (std::size_t done = 0; done < size; done += kGiveBackStep)
            madvise(p + done, std::min(kGiveBackStep, size - done), MADV_DONTNEED);
        // No longer usable, and no longer counted as memory the program may use: mapped afresh as
        // address space only. (Taking the write access away would not do: under strict overcommit
        // the system keeps a block's charge until its mapping goes.) Its pages are gone already,
        // so this holds the process's mapping lock only briefly.
        if (mmap(p, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            mprotect(p, size, PROT_NONE);  // (out of mappings: at least no longer usable)
        std::lock_guard lock(r.m);
        r.addFree(at, size);
        r.givenBack += size;
        given += size;
    }
    return given;
}

void KeepLargeBlocksInHeaps() noexcept {
    Range& r = TheRange();
    std::lock_guard lock(r.m);
    r.tried = true;
}

MappedBlocks MappedBlocksNow() noexcept {
    Range& r = TheRange();
    std::lock_guard lock(r.m);
    return {r.inUse, r.resting, r.restingBySize.size(), r.givenBack, base() != 0 ? gSize.load() : 0};
}

}  // namespace tarvolen::core

// ---- the allocator's settings
//
// Read by jemalloc when it starts (its documented way for a program to set them; MALLOC_CONF
// from outside is applied after them). A thread of its own gives back the pages the heaps no
// longer use as they age (background_thread): none of the program's threads gives back memory
// while it allocates, and nothing walks the heaps with their locks held. A free page is kept
// kPageRest (on a smooth curve), for the next blocks to take, then given back outright
// (muzzy_decay_ms:0: a page only marked as reclaimable would stay counted in the process's
// memory until the system runs short).
//
// Where the address space is bounded (core/base/address_space.h), the address space of the pages
// given back goes back with them (retain:false). Otherwise jemalloc keeps it mapped, to take again
// without leaving holes among the process's mappings, and under a bound what each of its arenas
// once held stays charged against it: a search of the year under a bound of 2 GB peaked 230 MB
// lower without it. The choice is made before the allocator's first call reads malloc_conf: the
// executable's preinit array runs ahead of every library's initialisation, and so ahead of the
// first allocation.
namespace {
constexpr const char* kAllocatorSettings = "background_thread:true,dirty_decay_ms:2000,muzzy_decay_ms:0";
constexpr const char* kBoundedAllocatorSettings =
    "background_thread:true,dirty_decay_ms:2000,muzzy_decay_ms:0,retain:false";
static_assert(std::string_view(kBoundedAllocatorSettings).starts_with(kAllocatorSettings));
}  // namespace

extern "C" {
// NOLINTNEXTLINE: the name and type jemalloc reads
__attribute__((visibility("default"))) constinit const char* malloc_conf = kAllocatorSettings;
}
static_assert(tarvolen::core::kPageRest == std::chrono::milliseconds(2000), "malloc_conf's dirty_decay_ms");

namespace {

void chooseAllocatorSettings(int, char**, char**) {
    if (tarvolen::core::AddressSpaceBound()) malloc_conf = kBoundedAllocatorSettings;
}

[[gnu::used,
  gnu::section(".preinit_array")]] void (*chooseAllocatorSettingsAtStart)(int, char**,
                                                                          char**) = chooseAllocatorSettings;

}  // namespace

// ---- the program's global operator new and delete
//
// Large blocks from the range above, the rest from the allocator (malloc: jemalloc). A delete tells the two
// apart by the address alone.

namespace {

using tarvolen::core::kMappedFromBytes;

void* allocate(std::size_t n, std::size_t alignment) noexcept {
    if (n >= kMappedFromBytes)
        if (void* p = tarvolen::core::TakeMappedBlock(n, alignment)) return p;
    if (n == 0) n = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(n);
    void* p = nullptr;
    return posix_memalign(&p, alignment, n) == 0 ? p : nullptr;
}

void* allocateOrThrow(std::size_t n, std::size_t alignment) {
    for (;;) {
        if (void* p = allocate(n, alignment)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocateOrNull(std::size_t n, std::size_t alignment) noexcept {
    try {
        return allocateOrThrow(n, alignment);
    } catch (...) {
        return nullptr;
    }
}

void release(void* p) noexcept {
    if (!p) return;
    if (tarvolen::core::IsMappedBlock(p))
        tarvolen::core::FreeMappedBlock(p);
    else
        std::free(p);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t n) {
    return allocateOrThrow(n, kPlain);
}
void* operator new[](std::size_t n) {
    return allocateOrThrow(n, kPlain);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, kPlain);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, kPlain);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
