#pragma once
// The filter chips of the markets list: which sports, countries and statuses get a chip, which
// chips are chosen, the list a group's chosen chips store, and the flow layout of the strip.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

struct FilterChip {
    std::string caption;  // sport name, country code or status word
    std::string toolTip;  // country chips: the country's name
    bool chosen = false;
};

// Sport chips, one per sport with a download scope, in id order; none when there is at most one
// such sport (the sports are then not filtered: `effectiveSports` becomes "nosport").
struct SportChips {
    std::vector<FilterChip> chips;
    std::string effectiveSports;
};
SportChips LoadSportChips(db::Connection& db, const std::string& searchSports);

// The country codes of the stored markets as the clock keeps them ("'GB','IE'"); only entries
// of two letters are taken.
std::vector<std::string> ParseCountryDistinct(std::string_view text);
// Country chips: the countries both in the download scope and among the stored markets
// (`countryDistinct`), by code, with their names as tooltips.
std::vector<FilterChip> LoadCountryChips(db::Connection& db, const std::string& countryDistinct,
                                         const std::string& searchCountries);
// "Open", "Closed", "Aband", "With bets".
std::vector<FilterChip> StatusChips(const std::string& searchStatuses);

// Whether a chip is chosen under the stored list ("all" chooses every chip).
bool ChipChosen(const std::string& list, const std::string& caption);

enum class ChipGroup { Sports, Countries, Statuses };
// The list the chosen captions store: joined by "," in chip order, or the group's empty value
// ("nosport", "", "nostatus").
std::string ChipListText(ChipGroup group, const std::vector<std::string>& chosenCaptions);
// Writes the group's list into tbl_SysCfg (search_sports, search_countries, search_statuses).
void StoreChipList(db::Connection& db, ChipGroup group, const std::string& list);

// The strip's flow layout (twips): elements left to right in rows 330 high, 30 apart, from
// x = 15; an element that would pass maxX starts a new row (even the first of a row).
struct FlowPlacement {
    std::vector<std::pair<int, int>> positions;  // left, top of each element
    int rows = 1;
};
FlowPlacement FlowChips(const std::vector<int>& widths, int maxX);

}  // namespace tarvolen::core::mainwindow
