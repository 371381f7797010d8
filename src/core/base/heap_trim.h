#pragma once
// Giving the heaps' free pages back to the system, on a thread of its own at normal priority.
//
// A trim walks every free page of every heap of the C library, each heap's lock held while it is
// walked: every thread that allocates from that heap waits for it (the window thread, the price
// polls' threads). A trim run at a low priority is preempted while it holds a lock and holds up
// the threads of normal priority behind it; and a thread inherits the priority of the thread that
// starts it, which it cannot raise again. So trims never run on the thread that asks (often one
// of a long read's, at the lowest priority, a pool thread such a thread started, or a job thread
// that has just read an exchange answer) but on the trimmer's, started once from a thread of
// normal priority when the program starts.
//
// Blocks of up to tens of megabytes are carved from the heaps, not mapped on their own (which is
// what keeps a long search fast: core/startup/program_entry.h), and a heap keeps what it freed
// below its top. So after a huge answer (tens of megabytes, read on several job threads at once)
// the heaps of those threads hold its pages until something gives them back: the trim asked after
// it (TrimHeapsAfterAnswer).

#include <chrono>
#include <cstddef>

namespace tarvolen::core {

// When the heaps' free pages are given back: not at all, only when they hold more than
// kTrimAboveBytes free, or always.
enum class Trim { No, IfMuch, Always };

// Free space in the heaps beyond which it is given back to the system. A trim walks every free
// page of every heap (a year's list replaced by the next: a tenth to half a second), and what it
// gave back the next read faults in again page by page; a month's list replaced by the next leaves
// too little free to be worth either. (The C library's count of free space covers every heap, the
// threads' as well as the main one.)
constexpr size_t kTrimAboveBytes = size_t{64} << 20;

// An answer this long or longer (an exchange answer, the text it unpacks to, the buffers a parser
// keeps for it) is followed by a trim: an ordinary answer is a few kilobytes to a few hundred, and
// the parser keeps up to this much for the next one on its thread.
constexpr size_t kLargeAnswerBytes = size_t{4} << 20;

// A trim asked by TrimHeapsSoon comes once no other such ask has come for kTrimSettle, on the
// program's clock: the ask is made while the answer is still held (by the call that read it, then
// by the job that stores it), and a trim made before they let go would give back nothing of it.
// Asks that keep coming (huge answers one after another) still get a trim kTrimLatest after the
// first of them.
constexpr std::chrono::milliseconds kTrimSettle{1500};
constexpr std::chrono::milliseconds kTrimLatest{10000};

// Starts the trimmer's thread at the calling thread's priority (call it from a thread of normal
// priority, such as the window thread, at the program's start); later calls do nothing. Asks made
// before it are served once it runs.
void StartHeapTrimmer();

// Asks for a trim as `trim` says and returns at once. Asks that come while the trimmer trims are
// served by one more trim after it (what was freed meanwhile is not left behind), never by one
// each.
void TrimHeapsAside(Trim trim);

// Asks for a trim of whatever the heaps hold free, made kTrimSettle after the last such ask
// (kTrimLatest after the first at the latest), and returns at once. Any number of asks in that
// time get one trim.
void TrimHeapsSoon();

// TrimHeapsSoon when an answer of `bytes` is large (kLargeAnswerBytes or more); nothing otherwise.
void TrimHeapsAfterAnswer(size_t bytes);

// Waits until no trim is asked or under way (a started trimmer; returns at once otherwise). A trim
// asked for later (TrimHeapsSoon) is not waited for.
void WaitForHeapTrims();

// What the trimmer did: trims made, the nice value its thread ran the last one at, whether a trim
// is asked or under way now, and whether one is asked for later (TrimHeapsSoon).
struct HeapTrims {
    int made = 0;
    int nice = 0;
    bool busy = false;
    bool later = false;
};
HeapTrims HeapTrimsMade();

}  // namespace tarvolen::core
