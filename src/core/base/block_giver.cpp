#include "core/base/block_giver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/mapped_blocks.h"

namespace tarvolen::core {

namespace {

struct Giver {
    std::mutex m;
    std::condition_variable wake, idle;
    bool started = false;
    bool asked = false;   // a look is owed
    bool forced = false;  // ... and it gives back every resting block, however short its rest
    bool giving = false;
    GiveBacks made;

    void run() {
        std::unique_lock lock(m);
        for (;;) {
            // Blocks freed meanwhile are found at the next look: a free tells nobody.
            if (!asked) wake.wait_for(lock, kRestingLook);
            const bool all = forced;
            asked = forced = false;
            giving = true;
            lock.unlock();
            const std::size_t given = GiveBackRestingBlocks(all ? std::chrono::milliseconds(0) : kBlockRest);
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
            lock.lock();
            giving = false;
            if (given > 0) {
                ++made.made;
                made.nice = nice;
            }
            if (!asked) idle.notify_all();
        }
    }
};

// Never destroyed: its thread waits on it until the process ends (a give-back under way then is
// cut short with the process, which is harmless).
Giver& TheGiver() {
    static Giver* const giver = new Giver;
    return *giver;
}

}  // namespace

void StartBlockGiver() {
    Giver& t = TheGiver();
    std::lock_guard lock(t.m);
    if (t.started) return;
    t.started = true;
    std::thread([&t] { t.run(); }).detach();
}

void GiveBackBlocksAside(GiveBack giveBack) {
    if (giveBack == GiveBack::No) return;
    Giver& t = TheGiver();
    {
        std::lock_guard lock(t.m);
        t.asked = true;
        if (giveBack == GiveBack::All) t.forced = true;
    }
    t.wake.notify_one();
}

void WaitForBlockGiver() {
    Giver& t = TheGiver();
    std::unique_lock lock(t.m);
    if (!t.started) return;
    t.idle.wait(lock, [&t] { return !t.asked && !t.giving; });
}

GiveBacks GiveBacksMade() {
    Giver& t = TheGiver();
    GiveBacks h;
    {
        std::lock_guard lock(t.m);
        h = t.made;
        h.busy = t.asked || t.giving;
    }
    h.later = MappedBlocksNow().restingBlocks > 0;
    return h;
}

}  // namespace tarvolen::core
