/*
 * Converts between the database's 'YYYY-MM-DD HH:MM:SS.fff' texts and millisecond civil times, and
 * between UTC and local civil times. Formatting writes the civil fields digit by digit. Parsing
 * walks the trimmed text with a Reader cursor: it reads a date and hands any rest to readTime, or
 * it reads a time alone. Zone conversions rest on offsetAt, which asks the C library for the local
 * offset at a UTC second; localToUtc tries it at guessed instants, and UtcToLocalCache keeps one
 * offset per UTC hour.
 */
#include "core/db/datetime.h"

#include <atomic>
#include <ctime>

#include "core/base/clock.h"
#include "core/base/text.h"

namespace tarvolen::core::db {

namespace {

using namespace std::chrono;

// Writes the last two decimal digits of v, zero-padded: 7 gives "07", 2024 gives "24".
void put2(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// Offset of local time from UTC, in seconds, at the UTC instant `utcSeconds`.
long offsetAt(int64_t utcSeconds) {
    const time_t t = static_cast<time_t>(utcSeconds);
    std::tm tm{};
    // When the C library cannot convert the instant, the offset counts as 0, so the time stays as
    // UTC.
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

// A small cursor over the date text.
struct Reader {
    std::string_view s;
    // Position of the next unread character; each reader moves it only past what it accepted.
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    bool isDigit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
    // Exactly `n` digits.
    std::optional<int> digits(size_t n) {
        // On any failure `i` stays where it was, because it moves only after all n digits are
        // read.
        if (i + n > s.size()) return std::nullopt;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i += n;
        return v;
    }
    // Counts the digits from `i` without moving, so callers can choose a format by the length of
    // the run.
    size_t digitRun() const {
        size_t k = i;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        return k - i;
    }
};

// "HH:MM[:SS[.f...]][Z]" to the end of the text.
std::optional<milliseconds> readTime(Reader& r) {
    // A lone digit before ':' is a one-digit hour ("9:30"); otherwise exactly two digits are
    // needed.
    auto hh = r.digitRun() == 1 ? r.digits(1) : r.digits(2);
    if (!hh || !r.take(':')) return std::nullopt;
    auto mi = r.digits(2);
    if (!mi) return std::nullopt;
    int ss = 0, ms = 0;
    if (r.take(':')) {
        auto s = r.digits(2);
        if (!s) return std::nullopt;
        ss = *s;
        if (r.take('.')) {
            const size_t n = r.digitRun();
            if (n == 0) return std::nullopt;
            // Only the first three fraction digits count, scaled to milliseconds: ".5" gives 500,
            // ".25" gives 250, and ".1234" gives 123 with the 4 skipped.
            auto frac = r.digits(n < 3 ? n : 3);
            ms = *frac * (n == 1 ? 100 : n == 2 ? 10 : 1);
            r.i += n > 3 ? n - 3 : 0;
        }
    }
    r.take('Z');
    // Range checks come after the whole text is read, so trailing characters and "24:00" both
    // fail.
    if (!r.done() || *hh > 23 || *mi > 59 || ss > 59) return std::nullopt;
    return hours(*hh) + minutes(*mi) + seconds(ss) + milliseconds(ms);
}

}  // namespace

std::string MonthAbbreviation(unsigned month) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Any month outside 1 to 12 gives an empty text.
    return month >= 1 && month <= 12 ? kMonths[month - 1] : "";
}

std::string TwoDigits(int64_t value) {
    std::string out = std::to_string(value);
    // Negative numbers are not padded: -5 stays "-5", while 7 becomes "07".
    if (value >= 0 && out.size() < 2) out.insert(0, 1, '0');
    return out;
}

std::string formatDateTime(DateTimeMs t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> tod{t - day};
    std::string out;
    // Four year digits, two each for month, day, hour, minute and second, three for milliseconds,
    // and six separators make 23 characters.
    out.reserve(23);
    const int y = static_cast<int>(ymd.year());
    // The year is written as two pairs of digits, so years below 1000 get leading zeros: 987 gives
    // "09" and "87", which is "0987".
    put2(out, static_cast<unsigned>(y / 100));
    put2(out, static_cast<unsigned>(y % 100));
    out.push_back('-');
    put2(out, static_cast<unsigned>(ymd.month()));
    out.push_back('-');
    put2(out, static_cast<unsigned>(ymd.day()));
    out.push_back(' ');
    put2(out, static_cast<unsigned>(tod.hours().count()));
    out.push_back(':');
    put2(out, static_cast<unsigned>(tod.minutes().count()));
    out.push_back(':');
    put2(out, static_cast<unsigned>(tod.seconds().count()));
    out.push_back('.');
    const auto ms = static_cast<unsigned>(tod.subseconds().count());
    // Milliseconds are written as three digits: 45 gives '0' and then "45", which is "045".
    out.push_back(static_cast<char>('0' + ms / 100));
    put2(out, ms % 100);
    return out;
}

std::optional<DateTimeMs> parseDateTime(std::string_view text) {
    text = trim(text, kSpaceTab);
    Reader r{text};
    // A run of two digits or fewer can only start a time ("9:30", "14:05"); an empty text also
    // lands here and fails in readTime.
    if (r.digitRun() <= 2) {
        // A time alone.
        auto tod = readTime(r);
        if (!tod) return std::nullopt;
        return DateTimeMs{sys_days{1900y / January / 1}.time_since_epoch() + *tod};
    }
    std::optional<int> y, m, d;
    // Eight digits in a row is the compact form: "20240131" reads as 2024, 01 and 31.
    if (r.digitRun() == 8) {
        y = r.digits(4);
        m = r.digits(2);
        d = r.digits(2);
    } else {
        y = r.digits(4);
        if (!y || !r.take('-')) return std::nullopt;
        m = r.digits(2);
        if (!m || !r.take('-')) return std::nullopt;
        d = r.digits(2);
    }
    if (!y || !m || !d || *y < 1) return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    // ok() rejects month 13, day 0 and dates such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    milliseconds tod{0};
    if (!r.done()) {
        // One 'T' or blank must separate the date from the time; any further blanks are skipped.
        if (!r.take('T') && !r.take(' ')) return std::nullopt;
        while (r.take(' ')) {
        }
        auto t = readTime(r);
        if (!t) return std::nullopt;
        tod = *t;
    }
    return DateTimeMs{sys_days{ymd}.time_since_epoch() + tod};
}

DateTimeMs utcToLocal(DateTimeMs utc) {
    const int64_t secs = floor<seconds>(utc).time_since_epoch().count();
    return utc + seconds(offsetAt(secs));
}

DateTimeMs UtcToLocalCache::operator()(DateTimeMs utc) {
    // The key is whole hours since the epoch, so all instants of one UTC hour share an entry.
    const int64_t hour = floor<hours>(utc).time_since_epoch().count();
    auto it = hours_.find(hour);
    if (it == hours_.end()) {
        const DateTimeMs first{hours(hour)};
        const DateTimeMs last = first + minutes(59) + seconds(59);
        // These are the offsets at the hour's first and last whole second. Equal offsets are kept
        // for the whole hour; different ones store nullopt, which sends every instant of that hour
        // to utcToLocal.
        const auto a = utcToLocal(first) - first, b = utcToLocal(last) - last;
        it = hours_.emplace(hour, a == b ? std::optional<milliseconds>(a) : std::nullopt).first;
    }
    return it->second ? utc + *it->second : utcToLocal(utc);
}

DateTimeMs localToUtc(DateTimeMs local) {
    const int64_t l = floor<seconds>(local).time_since_epoch().count();
    // The offsets in force a day either side bracket any single transition.
    const long before = offsetAt(l - 86400);
    const long after = offsetAt(l + 86400);
    // Subtracting a candidate offset gives a UTC guess; the candidate fits when the offset at that
    // guess is the candidate itself.
    const bool beforeFits = offsetAt(l - before) == before;
    const bool afterFits = offsetAt(l - after) == after;
    // When neither offset fits (a skipped local time), the offset from before the change is used.
    long offset = before;
    if (beforeFits && afterFits) {
        // The larger offset subtracts more, so it gives the earlier UTC instant: 7200 seconds is
        // chosen over 3600.
        offset = before > after ? before : after;  // repeated hour: the earlier instant
    } else if (afterFits) {
        offset = after;
    }
    return local - seconds(offset);
}

DateTimeMs nowUtc(const Clock& clock) {
    return floor<milliseconds>(clock.now());
}
DateTimeMs nowLocal(const Clock& clock) {
    return utcToLocal(nowUtc(clock));
}
std::string nowUtcText(const Clock& clock) {
    return formatDateTime(nowUtc(clock));
}
std::string nowLocalText(const Clock& clock) {
    return formatDateTime(nowLocal(clock));
}

const Clock& sqlClock() {
    return Clock::program();
}

}  // namespace tarvolen::core::db
