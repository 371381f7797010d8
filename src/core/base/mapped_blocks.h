#pragma once
// How the program's memory is served and given back.
//
// Every allocation, the C++ code's and the C libraries' (SQLite, libcurl, Qt), is served by
// jemalloc, linked into the program (the settings it starts with are in mapped_blocks.cpp). Its
// thread of its own gives back to the system, as they age, the free pages of its heaps: what a
// long search or a huge exchange answer freed goes back within seconds, with no thread of the
// program holding a lock meanwhile. (The C library's allocator never gave back the free pages
// below the top of a heap, and its malloc_trim, which does, holds each heap's lock while it walks
// every free page: the window thread and the price polls' threads waited up to seconds behind it
// after a search of a year.)
//
// The large blocks of C++ code (a megabyte or more: the rows a search read and their order, an
// answer's text, what it unpacks to and the parser's buffers) come from a range of the address
// space of their own instead. A block freed rests there for kBlockRest, so that the next search or
// answer takes it again whole, without faulting its pages in afresh (a search of the year repeated
// took half the time of one whose blocks the allocator had partly given back); then the block
// giver's thread (core/base/block_giver.h) gives its pages back (GiveBackRestingBlocks) and
// releases their charge against the system's memory. The range is a gigabyte of address space,
// reserved at the first large block; where the process's address space is bounded (ulimit -v) none
// is reserved and the allocator serves these blocks as well (core/base/address_space.h), and so it
// does whatever the range cannot hold.
//
// Every C++ allocation of kMappedFromBytes or more tries the range first (the program's global
// operator new, in mapped_blocks.cpp).

#include <chrono>
#include <cstddef>

namespace tarvolen::core {

// The smallest block mapped: below it the heaps serve faster (ordinary answers and the windows'
// rows are far smaller), above it a block is rare enough that picking it costs nothing.
inline constexpr std::size_t kMappedFromBytes = std::size_t{1} << 20;

// How long a freed block rests before its pages go back to the system: long enough for a search
// that follows at once, or the next of a burst of huge answers, to take it again.
inline constexpr std::chrono::milliseconds kBlockRest{2000};

// About how long the allocator keeps a free page of its heaps before it gives it back (jemalloc's
// decay, on a smooth curve: all of it is given back by then).
inline constexpr std::chrono::milliseconds kPageRest{2000};

// A block of at least `bytes` (aligned to `alignment`, at most a page) out of the range; nullptr
// when the range cannot serve it (none reserved, full, or an alignment over a page).
void* TakeMappedBlock(std::size_t bytes, std::size_t alignment = alignof(std::max_align_t)) noexcept;

// Whether `p` lies in the range (a block TakeMappedBlock gave).
bool IsMappedBlock(const void* p) noexcept;

// Frees block `p` of the range: it rests, its pages kept, until GiveBackRestingBlocks.
void FreeMappedBlock(void* p) noexcept;

// Gives back to the system the pages of every block that has rested `rest` or longer; returns the
// bytes given back. A block is taken out of reach before its pages go, so that no allocation waits
// for them.
std::size_t GiveBackRestingBlocks(std::chrono::milliseconds rest = kBlockRest);

// Leaves every block to the allocator's heaps from now on (a benchmark's measurement of an
// allocator's own handling beside the program's): called before any large block is taken, the
// range is never reserved.
void KeepLargeBlocksInHeaps() noexcept;

// What the range holds now: blocks in use and resting (bytes, counted by their sizes), and the
// bytes given back so far.
struct MappedBlocks {
    std::size_t inUse = 0, resting = 0, restingBlocks = 0, givenBack = 0;
    std::size_t reserved = 0;  // the range's size (0: none reserved)
};
MappedBlocks MappedBlocksNow() noexcept;

}  // namespace tarvolen::core
