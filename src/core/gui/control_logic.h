#pragma once
// Window-free rules of the program's own controls: the multi-select list's selection text,
// the month calendar's cells and the day tile's range.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::gui {

// ---- crListBox ----
// The selection of a list: the keys of the checked rows joined by ",", "All" when every row
// (and at least one) is checked, "" when none.
std::string ListSelectionText(const std::vector<std::string>& checkedKeys, size_t rowCount);
// The texts of the selection boxes: each item with one leading and one trailing single quote
// removed, trimmed, upper-cased, with a blank on either side.
std::vector<std::string> SelectionBoxTexts(std::string_view selection);

// ---- dates ----
struct Date {
    int year = 2001, month = 1, day = 1;
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};
// "yyyy-mm-dd" (anything after the date is ignored); nullopt when it is no date.
std::optional<Date> ParseDate(std::string_view text);
std::string DateText(const Date& d);  // "yyyy-mm-dd"
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
long DaysFromCivil(const Date& d);
int IsoWeekday(const Date& d);  // Monday 1 .. Sunday 7

// ---- crCalendar ----
struct CalendarCell {
    int day = 0;
    std::string tag;  // "yyyy-mm-dd"
    bool inMonth = false;
    bool selected = false;
    bool today = false;
};
struct MonthView {
    std::string monthName;  // "JAN"
    int year = 0;
    std::string prevCaption, nextCaption;  // "<- DEC", "FEB ->"
    std::string prevTag, nextTag;          // first days of the neighbouring months
    std::array<CalendarCell, 42> cells;
};
// The 42 cells shown for the month of `showMonth` (the first row always begins with 1 to 7 days
// of the previous month), the selection date marked. Throws std::invalid_argument for a text
// that is no date.
MonthView BuildMonthView(std::string_view showMonth, std::string_view selectedDate, const Date& today);

// ---- crCal2 ----
enum class TileKind { Placeholder, Old, Next, Day, All };
struct DayTile {
    TileKind kind = TileKind::Day;
    std::string firstLine, secondLine, toolTip;
    std::string lower, upper;  // "yyyy-mm-dd hh:mm:ss"; empty when not set
    int secondLinePointSize = 10;
    bool past = false;  // drawn in the faded colour
};
// The tile for `date` (`hasTime`: the date carried a time part, which makes a sentinel an
// ordinary day). `oldUpperDate` / `nextLowerDate` give the day bounds the Old and Next tiles
// read from the markets ("yyyy-mm-dd"); they are asked only for those tiles.
DayTile BuildDayTile(const Date& date, bool hasTime, const std::string& toolTip, const Date& today,
                     const std::function<std::string()>& oldUpperDate,
                     const std::function<std::string()>& nextLowerDate);

}  // namespace tarvolen::core::gui
