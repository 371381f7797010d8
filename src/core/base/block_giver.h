#pragma once
// The block giver: gives the large blocks' memory back to the system on a thread of its own, at
// normal priority, without holding up any thread that allocates.
//
// The large blocks a long search or a huge exchange answer needs come from a range of their own
// (core/base/mapped_blocks.h): once freed they rest for kBlockRest, for the next search or answer
// to take again, and then this thread gives their pages back. It takes a block out of reach first
// and holds no lock of the allocator's: no window click, timer tick or price poll waits for it.
// Everything else the program frees goes back to the system through the allocator's own thread
// (jemalloc's, as the pages age: core/base/mapped_blocks.h); neither walks the heaps holding their
// locks, as the C library's malloc_trim did (the window thread and the price polls' threads waited
// up to seconds behind it after a search of a year).
//
// The thread runs at the priority of the thread that started it (a thread inherits its starter's
// priority and cannot raise it again): started from the window thread at the program's start, it
// runs at normal priority even when a long read's thread, at the lowest, asks. Pages are given back
// in steps, each holding the process's mapping lock as a reader for about a millisecond: a thread
// that maps memory meanwhile would wait behind a giver preempted in a longer step.

#include <chrono>
#include <cstddef>

namespace tarvolen::core {

// How the blocks resting are given back when asked: not at all, those that rested their while
// (kBlockRest), or every one at once (nothing is kept for a next search, as when the window that
// searched closes).
enum class GiveBack { No, Rested, All };

// An answer this long or longer (an exchange answer, the text it unpacks to) is huge: an ordinary
// answer is a few kilobytes to a few hundred. A parser grown beyond it lets its buffers go once
// the answer is done (their blocks then rest and are given back).
constexpr std::size_t kLargeAnswerBytes = std::size_t{4} << 20;

// How often the thread looks for blocks that have rested their while.
constexpr std::chrono::milliseconds kRestingLook{500};

// Starts the thread at the calling thread's priority (call it from a thread of normal priority,
// such as the window thread, at the program's start); later calls do nothing. Asks made before it
// are served once it runs.
void StartBlockGiver();

// Asks for the blocks resting to be given back as `giveBack` says and returns at once. Asks that come
// while the thread gives back are served by one more look after it.
void GiveBackBlocksAside(GiveBack giveBack);

// Waits until nothing is asked or being given back (a started thread; returns at once otherwise).
// Blocks still resting their while are not waited for.
void WaitForBlockGiver();

// What the thread did: how many looks gave something back, the nice value its thread ran the last
// one at, whether a look is asked or under way now, and whether blocks rest (to be given back).
struct GiveBacks {
    int made = 0;
    int nice = 0;
    bool busy = false;
    bool later = false;
};
GiveBacks GiveBacksMade();

}  // namespace tarvolen::core
