#pragma once
// Giving the heaps' free pages back to the system, on a thread of its own at normal priority.
//
// A trim walks every free page of every heap of the C library, each heap's lock held while it is
// walked: every thread that allocates from that heap waits for it (the window thread, the price
// polls' threads). A trim run at a low priority is preempted while it holds a lock and holds up
// the threads of normal priority behind it; and a thread inherits the priority of the thread that
// starts it, which it cannot raise again. So trims never run on the thread that asks (often one
// of a long read's, at the lowest priority, or a pool thread such a thread started) but on the
// trimmer's, started once from a thread of normal priority.

#include <cstddef>

namespace tarvolen::core {

// When the heaps' free pages are given back: not at all, only when they hold more than
// kTrimAboveBytes free, or always.
enum class Trim { No, IfMuch, Always };

// Free space in the heaps beyond which it is given back to the system. A trim walks every free
// page of every heap (a year's list replaced by the next: a tenth to half a second), and what it
// gave back the next read faults in again page by page; a month's list replaced by the next leaves
// too little free to be worth either.
constexpr size_t kTrimAboveBytes = size_t{64} << 20;

// Starts the trimmer's thread at the calling thread's priority (call it from a thread of normal
// priority, such as the window thread); later calls do nothing. Asks made before it are served
// once it runs.
void StartHeapTrimmer();

// Asks for a trim as `trim` says and returns at once. Asks that come while the trimmer trims are
// served by one more trim after it (what was freed meanwhile is not left behind), never by one
// each.
void TrimHeapsAside(Trim trim);

// Waits until no trim is asked or under way (a started trimmer; returns at once otherwise).
void WaitForHeapTrims();

// What the trimmer did: trims made, the nice value its thread ran the last one at, and whether a
// trim is asked or under way now.
struct HeapTrims {
    int made = 0;
    int nice = 0;
    bool busy = false;
};
HeapTrims HeapTrimsMade();

}  // namespace tarvolen::core
