#pragma once
// What the records tests share: the engine tests' fixture (a market, compiled strategies, a fixed
// clock), UTC instants and the process's time zone for one test.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/engine/engine_fixture.h"

namespace tarvolen::test {

// A UTC instant.
inline core::Clock::TimePoint Utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0,
                                  int second = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} + seconds{second};
}

class ScopedZone {
  public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace tarvolen::test
