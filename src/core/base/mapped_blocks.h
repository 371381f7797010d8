#pragma once
// Large blocks kept out of the C library's heaps.
//
// Giving a heap's free pages back to the system (malloc_trim) holds that heap's lock while it walks
// every free page, and every thread that allocates from it meanwhile waits: after a search of a year
// the window thread and the price polls' threads waited for up to seconds. So the large blocks that
// a long search or a huge exchange answer needs (the rows read and their order, the answer's text,
// what it unpacks to and the parser's buffers: whatever C++ code asks a megabyte or more for) are
// not carved from those heaps but from a range of the address space of their own. A block freed
// rests there for a short while, so that the next search or answer takes it again without faulting
// its pages in afresh; then the heap trimmer's thread gives its pages back to the system
// (GiveBackRestingBlocks), holding no lock an allocation waits on for longer than it takes to pick a
// block. The heaps keep only small blocks, whose free pages they give back from their tops.
//
// Every C++ allocation of kMappedFromBytes or more goes here (the program's global operator new,
// in mapped_blocks.cpp); smaller ones, and whatever C code allocates (SQLite, libcurl, Qt's
// containers), stay with the C library. Where the range cannot be had or is full, the C library
// serves the block.

#include <chrono>
#include <cstddef>

namespace tarvolen::core {

// The smallest block mapped: below it the heaps serve faster (ordinary answers and the windows'
// rows are far smaller), above it a block is rare enough that picking it costs nothing.
inline constexpr std::size_t kMappedFromBytes = std::size_t{1} << 20;

// How long a freed block rests before its pages go back to the system: long enough for a search
// that follows at once, or the next of a burst of huge answers, to take it again.
inline constexpr std::chrono::milliseconds kBlockRest{2000};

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

// Leaves every block to the C library's heaps from now on (a measurement of the C library's own
// handling beside the program's): called before any large block is taken, the range is never
// reserved.
void KeepLargeBlocksInHeaps() noexcept;

// What the range holds now: blocks in use and resting (bytes, counted by their sizes), and the
// bytes given back so far.
struct MappedBlocks {
    std::size_t inUse = 0, resting = 0, restingBlocks = 0, givenBack = 0;
    bool reserved = false;
};
MappedBlocks MappedBlocksNow() noexcept;

}  // namespace tarvolen::core
