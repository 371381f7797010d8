#pragma once
// The injectable clock: every timer, gate, countdown and "seconds to the start"
// reads time through a Clock so tests can move it without sleeping.
//
// The program has one clock, Clock::program(): the real one unless a test has
// put a ManualClock in its place (SetProgramClock). The job broker, the job
// processor's waits, the SQL functions (also SQLite's own 'now') and the log
// read it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarvolen::core {

class Clock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    // Wall-clock time (UTC-based system clock).
    virtual TimePoint now() const = 0;
    // Monotonic time for measuring durations.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    // Blocks the calling thread until `deadline` on this clock. (The default
    // looks at the clock every few milliseconds; the real and the manual clock
    // do better.)
    virtual void sleepUntil(TimePoint deadline) const;
    void sleepFor(std::chrono::nanoseconds d) const {
        sleepUntil(now() + std::chrono::duration_cast<TimePoint::duration>(d));
    }
    // Waits on `cv`, whose mutex `lock` holds, until it is notified or `deadline`
    // on this clock has passed. May return early: callers test their condition
    // and the time again.
    virtual void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) const;
    // For a thread that waits on its own condition variable: `moved` is called
    // (on the mover's thread, with no lock of the clock held) whenever the time is
    // moved by hand, so the waiter can be woken. The real clock never calls it.
    // Returns an id for unwatch(); unwatch() returns once no call is running.
    virtual int watch(std::function<void()> moved) const {
        (void)moved;
        return 0;
    }
    virtual void unwatch(int id) const { (void)id; }

    // The real clock.
    static const Clock& system();
    // The program's clock (the real one unless SetProgramClock set another).
    static const Clock& program();
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
    void sleepUntil(TimePoint deadline) const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override;
};

// Puts `clock` in the place of the program's clock; nullptr restores the real
// one. The clock must outlive its use.
void SetProgramClock(const Clock* clock);

// A clock that moves only when told (tests). Starts at the real time unless
// given another.
class ManualClock final : public Clock {
  public:
    ManualClock();
    explicit ManualClock(TimePoint start);
    ~ManualClock() override;

    TimePoint now() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    void sleepUntil(TimePoint deadline) const override;
    void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override;
    int watch(std::function<void()> moved) const override;
    void unwatch(int id) const override;

    void advance(std::chrono::nanoseconds d);
    void set(TimePoint t);

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace tarvolen::core
