#pragma once
// Small helpers shared by the market-data parsers (internal).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/processor/marketdata/market_data.h"

namespace tarvolen::core::processor::marketdata_detail {

inline const Clock& clockOf(const ParseContext& ctx) {
    return ctx.clock ? *ctx.clock : Clock::system();
}

// Measures consecutive stages: each lap() reports the time since the last one.
class StageLaps final {
  public:
    explicit StageLaps(const ParseContext& ctx)
        : timer_(ctx.timer), last_(std::chrono::steady_clock::now()) {}
    void lap(std::string_view tag) {
        if (!timer_) return;
        const auto now = std::chrono::steady_clock::now();
        timer_(tag, now - last_);
        last_ = now;
    }
    void restart() { last_ = std::chrono::steady_clock::now(); }
    // The time since the last lap, starting the next one.
    std::chrono::steady_clock::duration take() {
        const auto now = std::chrono::steady_clock::now();
        const auto d = now - last_;
        last_ = now;
        return d;
    }

  private:
    const StageTimer& timer_;
    std::chrono::steady_clock::time_point last_;
};

// ASCII case-insensitive equality (codes and statuses are ASCII).
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

inline bool containsNoCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (equalsNoCase(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

// An exchange time ("2026-12-12T14:30:00.000Z") as the database keeps it; nullopt when unreadable.
std::optional<std::string> exchangeTime(const std::optional<std::string>& iso);

// The job's list of quoted items ("a","b") as plain items.
std::vector<std::string> unquotedItems(std::string_view quotedList);

}  // namespace tarvolen::core::processor::marketdata_detail
