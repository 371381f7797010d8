#include "core/base/heap_trim.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/clock.h"

namespace tarvolen::core {

namespace {

struct Trimmer {
    std::mutex m;
    std::condition_variable wake, idle;
    bool started = false;
    bool asked = false;   // a look is owed
    bool forced = false;  // ... and it trims whatever the heaps hold free
    bool trimming = false;
    // A trim asked for later: due at `due` (the program's clock), which each new ask moves on, up
    // to `latest`.
    std::optional<Clock::TimePoint> due, latest;
    HeapTrims made;

    // A trim asked for later becomes one asked now once its time has come.
    bool dueNow() {
        if (!due || Clock::program().now() < *due) return false;
        due.reset();
        latest.reset();
        asked = forced = true;
        return true;
    }

    void run() {
        std::unique_lock lock(m);
        for (;;) {
            while (!asked && !dueNow()) {
                if (due)
                    Clock::program().waitUntil(wake, lock, *due);
                else
                    wake.wait(lock);
            }
            const bool always = forced;
            asked = forced = false;
            trimming = true;
            lock.unlock();
            bool trimmed = false;
            if (always || mallinfo2().fordblks > kTrimAboveBytes) {
                malloc_trim(0);
                trimmed = true;
            }
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
            lock.lock();
            trimming = false;
            if (trimmed) {
                ++made.made;
                made.nice = nice;
            }
            if (!asked) idle.notify_all();
        }
    }
};

// Never destroyed: its thread waits on it until the process ends (a trim under way then is cut
// short with the process, which is harmless).
Trimmer& TheTrimmer() {
    static Trimmer* const trimmer = new Trimmer;
    return *trimmer;
}

}  // namespace

void StartHeapTrimmer() {
    Trimmer& t = TheTrimmer();
    std::lock_guard lock(t.m);
    if (t.started) return;
    t.started = true;
    std::thread([&t] { t.run(); }).detach();
}

void TrimHeapsAside(Trim trim) {
    if (trim == Trim::No) return;
    Trimmer& t = TheTrimmer();
    {
        std::lock_guard lock(t.m);
        t.asked = true;
        if (trim == Trim::Always) t.forced = true;
    }
    t.wake.notify_one();
}

void TrimHeapsSoon() {
    Trimmer& t = TheTrimmer();
    const Clock::TimePoint now = Clock::program().now();
    {
        std::lock_guard lock(t.m);
        if (!t.latest) t.latest = now + kTrimLatest;
        t.due = std::min<Clock::TimePoint>(now + kTrimSettle, *t.latest);
    }
    t.wake.notify_one();
}

void TrimHeapsAfterAnswer(size_t bytes) {
    if (bytes >= kLargeAnswerBytes) TrimHeapsSoon();
}

void WaitForHeapTrims() {
    Trimmer& t = TheTrimmer();
    std::unique_lock lock(t.m);
    if (!t.started) return;
    t.idle.wait(lock, [&t] { return !t.asked && !t.trimming; });
}

HeapTrims HeapTrimsMade() {
    Trimmer& t = TheTrimmer();
    std::lock_guard lock(t.m);
    HeapTrims h = t.made;
    h.busy = t.asked || t.trimming;
    h.later = t.due.has_value();
    return h;
}

}  // namespace tarvolen::core
