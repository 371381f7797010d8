/*
 * Builds the chips of the markets filter from tbl_EventTypes, tbl_Competitions and tbl_Countries,
 * and maps chosen chips to and from the comma-separated lists kept in configuration. Sport chips
 * come from sports that have a Countries scope. Country chips are the codes found both in a
 * sport's scope and in the stored market countries. Status chips are fixed. ChipChosen gives each
 * chip its state from the stored list, ChipListText and StoreChipList write the user's choice
 * back, and FlowChips places the chips in rows.
 */
#include "core/mainwindow/markets_filters.h"

#include <map>
#include <set>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/sql_function_library.h"
#include "core/mainwindow/markets_read.h"

namespace tarvolen::core::mainwindow {

namespace {

bool isAll(const std::string& list) {
    // The length check restricts this to a list that is just "all". A list naming all beside other
    // entries is tested like any caption.
    return list.size() == 3 && ListHoldsEntry(list, "all");
}

std::vector<std::string> pieces(std::string_view list) {
    std::vector<std::string> out;
    // Only the values are kept; the ids that splitText pairs them with are dropped.
    for (const auto& [id, value] : db::splitText(list, ",")) out.push_back(value);
    return out;
}

}  // namespace

bool ChipChosen(const std::string& list, const std::string& caption) {
    return isAll(list) || ListHoldsEntry(list, caption);
}

SportChips LoadSportChips(db::Connection& db, const std::string& searchSports) {
    SportChips out;
    out.effectiveSports = searchSports;
    std::vector<std::string> names;
    auto st = db.prepare("SELECT Name FROM tbl_EventTypes WHERE Countries IS NOT NULL ORDER BY ID");
    while (st.step()) names.push_back(st.getText(0));
    // With one sport or none there is nothing to choose between. No chips are made, and the
    // effective list becomes "nosport" whatever was stored.
    if (names.size() <= 1) {
        out.effectiveSports = "nosport";
        return out;
    }
    for (auto& n : names) {
        const bool chosen = ChipChosen(searchSports, n);
        // The name is moved into the chip, since names is not used afterwards.
        out.chips.push_back({std::move(n), {}, chosen});
    }
    return out;
}

std::vector<std::string> ParseCountryDistinct(std::string_view text) {
    std::vector<std::string> out;
    for (std::string e : pieces(text)) {
        while (!e.empty() && (e.front() == '\'' || e.front() == ' ')) e.erase(0, 1);
        while (!e.empty() && (e.back() == '\'' || e.back() == ' ')) e.pop_back();
        if (auto c = CountryCode(e)) out.push_back(*c);
    }
    return out;
}

std::vector<FilterChip> LoadCountryChips(db::Connection& db, const std::string& countryDistinct,
                                         const std::string& searchCountries) {
    const std::vector<std::string> stored = ParseCountryDistinct(countryDistinct);
    const std::set<std::string> storedSet(stored.begin(), stored.end());
    std::set<std::string> scope;
    {
        auto sports = db.prepare(
            "SELECT ifnull(HasCompetitions, 0), Countries FROM tbl_EventTypes WHERE Countries IS NOT NULL "
            "ORDER BY ID");
        auto competitions = db.prepare(
            "SELECT DISTINCT c.CountryCode FROM tbl_Competitions c JOIN fun_Split(?, ',') s ON c.ID_Betfair "
            "= s.value "
            "WHERE c.CountryCode IS NOT NULL ORDER BY 1");
        while (sports.step()) {
            const std::string countries = sports.getText(1);
            // For a sport with competitions, Countries holds competition ids. These are joined
            // through fun_Split to tbl_Competitions.ID_Betfair to collect those competitions'
            // country codes. For any other sport, Countries lists the codes directly.
            if (sports.getInt64(0) == 1) {
                competitions.bind(1, countries);
                while (competitions.step())
                    if (auto c = CountryCode(competitions.getText(0))) scope.insert(*c);
                // The statement is reset before it is rebound for the next sport.
                competitions.reset();
            } else {
                for (const auto& p : pieces(countries))
                    if (auto c = CountryCode(p)) scope.insert(*c);
            }
        }
    }
    std::vector<FilterChip> out;
    auto names = db.prepare("SELECT Nome FROM tbl_Countries WHERE Code = ? ORDER BY ID LIMIT 1");
    // scope is a std::set, so chips come out ordered by code and each code appears once.
    for (const auto& code : scope) {
        // A code in scope but absent from the stored markets gets no chip. So does a code with no
        // tbl_Countries row, since names.step() then fails.
        if (!storedSet.count(code)) continue;
        names.bind(1, code);
        if (names.step()) out.push_back({code, names.getText(0), ChipChosen(searchCountries, code)});
        names.reset();
    }
    return out;
}

std::vector<FilterChip> StatusChips(const std::string& searchStatuses) {
    std::vector<FilterChip> out;
    for (const char* s : {"Open", "Closed", "Aband", "With bets"})
        out.push_back({s, {}, ChipChosen(searchStatuses, s)});
    return out;
}

std::string ChipListText(ChipGroup group, const std::vector<std::string>& chosenCaptions) {
    std::string list;
    for (const auto& c : chosenCaptions) {
        if (!list.empty()) list += ",";
        list += c;
    }
    // An empty choice stores "nosport" or "nostatus". For countries it stays an empty string.
    if (list.empty()) {
        if (group == ChipGroup::Sports) return "nosport";
        if (group == ChipGroup::Statuses) return "nostatus";
    }
    return list;
}

void StoreChipList(db::Connection& db, ChipGroup group, const std::string& list) {
    // Any group other than Sports or Countries writes search_statuses.
    const char* key = group == ChipGroup::Sports      ? "search_sports"
                      : group == ChipGroup::Countries ? "search_countries"
                                                      : "search_statuses";
    db::SetCfgStr(db, key, list);
}

FlowPlacement FlowChips(const std::vector<int>& widths, int maxX) {
    FlowPlacement out;
    int x = 15, row = 0;
    for (int w : widths) {
        // The test also runs at the start of a row. With maxX 1000, widths {500, 500} go to (15,
        // 0) and (15, 330). A single width of 2000 goes to (15, 330), leaving row 0 empty and rows
        // at 2.
        if (x + w > maxX) {
            x = 15;
            ++row;
        }
        out.positions.push_back({x, row * 330});
        x += w + 30;
    }
    // Counts the last row begun; it is 1 when there are no widths.
    out.rows = row + 1;
    return out;
}

}  // namespace tarvolen::core::mainwindow
