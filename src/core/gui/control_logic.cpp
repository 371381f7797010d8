/*
 * Computes what the program's list, calendar and day-tile controls show, without any window.
 * ParseDate and DateText convert Date values to and from "yyyy-mm-dd", and DaysFromCivil gives the
 * day count that IsoWeekday and the tiles' past flag build on. BuildMonthView lays a month out on
 * a 6 by 7 grid from its first weekday and the lengths of the neighbouring months; BuildDayTile
 * picks a tile kind from fixed sentinel dates unless the date carried a time.
 */
#include "core/gui/control_logic.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "core/base/text.h"

namespace tarvolen::core::gui {

std::string ListSelectionText(const std::vector<std::string>& checkedKeys, size_t rowCount) {
    // No rows and no keys gives "" rather than "All", since at least one key is required.
    if (!checkedKeys.empty() && checkedKeys.size() == rowCount) return "All";
    std::string out;
    for (const auto& k : checkedKeys) {
        if (!out.empty()) out += ',';
        out += k;
    }
    return out;
}

std::vector<std::string> SelectionBoxTexts(std::string_view selection) {
    std::vector<std::string> out;
    if (selection.empty()) return out;
    size_t start = 0;
    while (true) {
        const size_t comma = selection.find(',', start);
        std::string item(selection.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Quotes are cut before trimming, so " 'a'" loses only its closing quote and gives " 'A ";
        // "a,'b'" gives " A " and " B ".
        if (!item.empty() && item.front() == '\'') item.erase(0, 1);
        if (!item.empty() && item.back() == '\'') item.pop_back();
        item = toUpper(trim(item, " "));
        out.push_back(" " + item + " ");
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::optional<Date> ParseDate(std::string_view text) {
    int y, m, d;
    // The length check keeps indexes 0 to 9 valid; anything after the tenth character is ignored.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    y = std::stoi(std::string(text.substr(0, 4)));
    m = std::stoi(std::string(text.substr(5, 2)));
    d = std::stoi(std::string(text.substr(8, 2)));
    // The month is checked first because DaysInMonth indexes its table with month - 1.
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
    return Date{y, m, d};
}

std::string DateText(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Counts days since 1970-01-01 with years starting in March, so a leap day falls at a year's end
// and doy needs no leap test. Example 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080,
// and 4 * 146097 + 135080 - 719468 = 0.
long DaysFromCivil(const Date& date) {
    int y = date.year - (date.month <= 2);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

int IsoWeekday(const Date& d) {
    const long z = DaysFromCivil(d);        // 1970-01-01 was a Thursday
    // Adding 7 lifts a negative remainder from a pre-1970 date back into range; z = 0 gives 3,
    // returned as 4, Thursday.
    const long wd = ((z % 7) + 7 + 3) % 7;  // Monday 0
    return static_cast<int>(wd) + 1;
}

namespace {
constexpr const char* kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
Date addMonths(Date d, int n) {
    // Counting months from year 0 lets the division carry across years: 2024-01 minus one gives
    // 24287, year 2023, month 12.
    int m = d.year * 12 + (d.month - 1) + n;
    return Date{m / 12, m % 12 + 1, 1};
}
}  // namespace

MonthView BuildMonthView(std::string_view showMonth, std::string_view selectedDate, const Date& today) {
    auto shown = ParseDate(showMonth);
    if (!shown) throw std::invalid_argument("not a date: " + std::string(showMonth));
    const Date first{shown->year, shown->month, 1};
    const Date prev = addMonths(first, -1), next = addMonths(first, 1);
    MonthView v;
    v.monthName = kMonthNames[first.month - 1];
    v.year = first.year;
    v.prevCaption = std::string("<- ") + kMonthNames[prev.month - 1];
    v.nextCaption = std::string(kMonthNames[next.month - 1]) + " ->";
    v.prevTag = DateText(prev);
    v.nextTag = DateText(next);
    int wd = IsoWeekday(first);
    // A month starting on Monday gets wd 8, so a full week of the previous month fills the first
    // row.
    if (wd == 1) wd = 8;
    const std::string todayText = DateText(today);
    const int prevLen = DaysInMonth(prev.year, prev.month), len = DaysInMonth(first.year, first.month);
    for (int i = 0; i < 42; ++i) {
        CalendarCell& c = v.cells[size_t(i)];
        Date d;
        // Example: a month starting on Wednesday (wd 3) puts prevLen - 1 and prevLen in cells 0
        // and 1, and day 1 in cell 2.
        if (i + 1 < wd) {
            d = Date{prev.year, prev.month, prevLen - wd + i + 2};
        } else {
            const int n = i + 2 - wd;  // 1-based day counted from the shown month's first
            d = n <= len ? Date{first.year, first.month, n} : Date{next.year, next.month, n - len};
            c.inMonth = n <= len;
        }
        c.day = d.day;
        c.tag = DateText(d);
        // Selection is a text match, so selectedDate marks a cell only in exactly the "yyyy-mm-dd"
        // form.
        c.selected = c.tag == selectedDate;
        c.today = c.tag == todayText;
    }
    return v;
}

DayTile BuildDayTile(const Date& date, bool hasTime, const std::string& toolTip, const Date& today,
                     const std::function<std::string()>& oldUpperDate,
                     const std::function<std::string()>& nextLowerDate) {
    DayTile t;
    // A date with a time part is never a sentinel; it always falls through to the Day branch.
    const bool sentinelOk = !hasTime;
    const long days = DaysFromCivil(today) - DaysFromCivil(date);
    if (sentinelOk && date == Date{2001, 2, 2}) {
        t.kind = TileKind::Placeholder;
        t.toolTip = "Download market in progress...";
        t.lower = "2001-01-01 00:00:00";
    } else if (sentinelOk && date == Date{2001, 1, 1}) {
        t.kind = TileKind::Old;
        t.firstLine = "Old", t.secondLine = "Evnt", t.toolTip = "Old Evnt";
        t.lower = "2001-01-01 00:00:00";
        // The callback is asked only here and for Next; a null one falls back to today's date.
        t.upper = (oldUpperDate ? oldUpperDate() : DateText(today)) + " 23:59:59";
    } else if (sentinelOk && date == Date{2300, 1, 1}) {
        t.kind = TileKind::Next;
        t.firstLine = "Next", t.secondLine = "Evnt", t.toolTip = "Next Evnt";
        t.lower = (nextLowerDate ? nextLowerDate() : DateText(today)) + " 00:00:00";
        t.upper = "2099-01-01 23:59:59";
    } else if (!(sentinelOk && date == Date{2300, 2, 2})) {
        static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        t.kind = TileKind::Day;
        t.firstLine = kDays[IsoWeekday(date) - 1];
        t.secondLine = std::to_string(date.day);
        t.toolTip = toolTip;
        t.lower = DateText(date) + " 00:00:00";
        t.upper = DateText(date) + " 23:59:59";
    } else {
        t.kind = TileKind::All;
        t.firstLine = "All", t.secondLine = "Evnt", t.toolTip = "All Evnt";
        t.lower = "2001-01-01 00:00:00";
        t.upper = "2099-01-01 23:59:59";
    }
    t.secondLinePointSize = t.kind == TileKind::Day ? 10 : 8;
    // The tile is past when its date lies before today; the Old tile never is.
    t.past = !(date == Date{2001, 1, 1} && sentinelOk) && days > 0;
    return t;
}

}  // namespace tarvolen::core::gui
