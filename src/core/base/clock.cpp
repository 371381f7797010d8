#include "core/base/clock.h"

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace tarvolen::core {

namespace {

std::atomic<const Clock*> gProgramClock{nullptr};

}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

const Clock& Clock::program() {
    const Clock* c = gProgramClock.load(std::memory_order_acquire);
    return c ? *c : system();
}

void SetProgramClock(const Clock* clock) {
    gProgramClock.store(clock, std::memory_order_release);
}

// A clock of unknown kind is looked at in short slices of real time.
constexpr auto kSlice = std::chrono::milliseconds(20);

void Clock::sleepUntil(TimePoint deadline) const {
    while (now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Clock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                      TimePoint deadline) const {
    if (now() < deadline) cv.wait_for(lock, kSlice);
}

void SystemClock::sleepUntil(TimePoint deadline) const {
    // Measured as a duration: a change of the wall clock neither cuts nor stretches the wait.
    auto left = deadline - now();
    if (left > TimePoint::duration::zero()) std::this_thread::sleep_for(left);
}

void SystemClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline) const {
    auto left = deadline - now();
    if (left > TimePoint::duration::zero()) cv.wait_for(lock, left);
}

struct ManualClock::Impl {
    mutable std::mutex mutex;  // the time
    mutable std::condition_variable moved;
    TimePoint start;
    TimePoint at;
    std::chrono::steady_clock::time_point steadyStart = std::chrono::steady_clock::now();
    // The watchers; a separate mutex, held while they are called, so unwatch can
    // wait for a running call and a watcher may read the time.
    mutable std::mutex watchersMutex;
    mutable std::vector<std::pair<int, std::function<void()>>> watchers;
    mutable int nextId = 1;
};

ManualClock::ManualClock() : ManualClock(std::chrono::system_clock::now()) {}

ManualClock::ManualClock(TimePoint start) : impl_(new Impl) {
    impl_->start = start;
    impl_->at = start;
}

ManualClock::~ManualClock() {
    delete impl_;
}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->at;
}

std::chrono::steady_clock::time_point ManualClock::steadyNow() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->steadyStart + (impl_->at - impl_->start);
}

void ManualClock::sleepUntil(TimePoint deadline) const {
    std::unique_lock lock(impl_->mutex);
    impl_->moved.wait(lock, [&] { return impl_->at >= deadline; });
}

void ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline) const {
    if (now() >= deadline) return;
    // The watchers wake the waiter when the time moves; the bounded wait only
    // covers a waiter that registered none.
    cv.wait_for(lock, kSlice);
}

int ManualClock::watch(std::function<void()> moved) const {
    std::lock_guard lock(impl_->watchersMutex);
    int id = impl_->nextId++;
    impl_->watchers.emplace_back(id, std::move(moved));
    return id;
}

void ManualClock::unwatch(int id) const {
    std::lock_guard lock(impl_->watchersMutex);
    std::erase_if(impl_->watchers, [id](const auto& w) { return w.first == id; });
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->at += std::chrono::duration_cast<TimePoint::duration>(d);
    }
    impl_->moved.notify_all();
    std::lock_guard lock(impl_->watchersMutex);
    for (auto& [id, fn] : impl_->watchers) fn();
}

void ManualClock::set(TimePoint t) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->at = t;
    }
    impl_->moved.notify_all();
    std::lock_guard lock(impl_->watchersMutex);
    for (auto& [id, fn] : impl_->watchers) fn();
}

}  // namespace tarvolen::core
