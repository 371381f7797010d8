/*
 * Turns instants into the job table's local-time text and back, and measures milliseconds between
 * instants; both directions go through the process's local time zone, localtime_r one way and
 * mktime the other.
 */
#include "core/base/job_time.h"

#include <cstdio>
#include <ctime>

namespace tarvolen::core {

std::string JobTimestamp(TimePoint when) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    int frac = int(ms % 1000);
    // Integer division truncates toward zero, so an instant before the epoch leaves a negative
    // remainder: -1500 ms gives secs -1 and frac -500, moved here to secs -2 and frac 500.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, frac);
    return buf;
}

std::optional<TimePoint> ParseJobTimestamp(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Surrounding spaces are gone by now; 19 is the length of 'YYYY-MM-DD HH:MM:SS' with no
    // fraction.
    if (text.size() < 19) return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            char c = text[i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || text[4] != '-' || !num(5, 2, mo) || text[7] != '-' || !num(8, 2, d) ||
        (text[10] != ' ' && text[10] != 'T') || !num(11, 2, h) || text[13] != ':' || !num(14, 2, mi) ||
        text[16] != ':' || !num(17, 2, s)) {
        return std::nullopt;
    }
    int ms = 0;
    if (text.size() > 19) {
        if (text[19] != '.') return std::nullopt;
        std::size_t digits = text.size() - 20;
        // One to nine fraction digits are taken; nine digits stay below 10^9 and so fit in an int.
        if (digits == 0 || digits > 9) return std::nullopt;
        int all = 0;
        if (!num(20, digits, all)) return std::nullopt;
        // Keep milliseconds whatever the number of fraction digits.
        int scale = 1;
        // Fewer than three digits are scaled up and more are cut down, never rounded: '.5' gives
        // 500, '.123456' gives 123.
        for (std::size_t i = digits; i < 3; ++i) scale *= 10;
        for (std::size_t i = 3; i < digits; ++i) all /= 10;
        ms = all * scale;
    }
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_sec = s;
    local.tm_isdst = -1;  // the real offset of that instant
    std::time_t t = std::mktime(&local);
    // mktime's error value -1 is also the real value of the last second before the epoch, so -1 is
    // refused only outside the two years next to the epoch.
    if (t == std::time_t(-1) && !(y == 1969 || y == 1970)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(ms);
}

int64_t MillisBetween(TimePoint from, TimePoint to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace tarvolen::core
