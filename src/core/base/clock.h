#pragma once
// The injectable clock: every timer, gate, countdown and "seconds to the start"
// reads time through a Clock so tests can move it without sleeping.

#include <chrono>

namespace tarvolen::core {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    // Wall-clock time (UTC-based system clock).
    virtual TimePoint now() const = 0;
    // Monotonic time for measuring durations.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    // The real clock of the program.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
};

inline const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tarvolen::core
