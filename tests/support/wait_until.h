#pragma once
// Waiting for the work of other threads and processes. How long such work takes is no matter of
// a test (speed is a benchmark's), so a wait's limit only guards against a hang: it lies far above
// the time the work takes, also on a machine busy with other work, and a wait whose condition
// holds returns at once.

#include <chrono>
#include <thread>

namespace tarvolen::test {

inline constexpr std::chrono::seconds kHangGuard{60};
inline constexpr int kHangGuardMs = int(std::chrono::milliseconds(kHangGuard).count());  // for Qt's waits

// Asks `done` every `step` until it holds or `guard` has passed; returns its last answer.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::steady_clock::duration guard = kHangGuard,
               std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(step);
    }
    return done();
}

}  // namespace tarvolen::test
