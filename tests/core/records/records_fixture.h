#pragma once
// What the records tests share: the engine tests' fixture (a market, compiled strategies, a fixed
// clock), UTC instants and the process's time zone for one test.

#include <chrono>

#include "core/base/clock.h"
#include "core/engine/engine_fixture.h"
#include "support/manual_clock.h"

namespace tarvolen::test {

// A UTC instant.
inline core::Clock::TimePoint Utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0,
                                  int second = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} + seconds{second};
}

}  // namespace tarvolen::test
