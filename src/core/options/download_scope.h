#pragma once
// The download scope: per sport, the countries (for a sport organised by
// competitions: the competition ids) and the market types whose markets are
// downloaded. tbl_EventTypes holds the committed lists (Countries, MarketTypes),
// which every download reads, and their staged copies (CountriesTmp,
// MarketTypesTmp), which the Options windows edit and which take effect only when
// the Options window is saved.
//
// Lists are codes joined by single commas; membership is always tested on whole
// elements, without regard to case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::options {

// The elements of a comma list (blanks around an element and empty elements dropped).
std::vector<std::string> SplitScopeList(std::string_view list);
// True when `code` is a whole element of `list`.
bool ScopeListHolds(std::string_view list, std::string_view code);

// The staged scope starts from the committed one (the tray's Options item and the
// Options window's Cancel).
void StageCommittedScope(db::Connection& conn);
// The Options window's Remove: the sport leaves the staged scope.
void ClearStagedScope(db::Connection& conn, std::string_view sport);
// The dialog's Save: the sport's two staged lists, in one transaction.
void WriteStagedScope(db::Connection& conn, std::string_view sport, std::string_view countries,
                      std::string_view marketTypes);

// One line of the Options window's list: a sport with at least one staged country
// or competition, and the counts of both staged lists.
struct StagedSport {
    std::string sport;
    int64_t countries = 0, marketTypes = 0;
};
std::vector<StagedSport> StagedScopeList(db::Connection& conn);

// Sports with a committed countries list.
int64_t CommittedSportCount(db::Connection& conn);

// A sport as the dialog needs it.
struct SportScope {
    int64_t id = 0;
    std::string code, name;
    bool hasCompetitions = false;
    std::string countriesTmp, marketTypesTmp;  // "" when none
};
std::optional<SportScope> ReadSportScope(db::Connection& conn, std::string_view sport);
// The sports without a staged scope, by name (the dialog's choice for "new").
std::vector<std::string> SportsWithoutStagedScope(db::Connection& conn);

// One row of the dialog's grids. `selected`: 0 unticked, 1 ticked, 2 greyed (a
// sport's main market type, always included).
struct ScopeChoice {
    int selected = 0;
    std::string code;  // country code, competition id or market-type code
    std::string name;
    std::string countryCode, country;  // competitions only
};
// Every country, the staged ones first, each group by name.
std::vector<ScopeChoice> CountryChoices(db::Connection& conn, std::string_view stagedCountries);
// Every known competition of the sport, the staged ones first, each group by country and name.
std::vector<ScopeChoice> CompetitionChoices(db::Connection& conn, int64_t sportId,
                                            std::string_view stagedCountries);
// The market types the sport offers: its main types greyed first, then the staged
// ones, then the rest, each group by name. A sport name holding " - " is matched by
// the part before it.
std::vector<ScopeChoice> MarketTypeChoices(db::Connection& conn, const SportScope& sport,
                                           std::string_view stagedMarketTypes);

// The dialog's check of a choice. Refusals begin with "er:"; otherwise the result
// is the sport, " - ", the chosen codes, " - " and the chosen market types.
struct ScopeSelection {
    std::string sport;                     // "" when none is chosen
    std::vector<std::string> countries;    // ticked rows of the countries or competitions grid
    std::vector<std::string> marketTypes;  // ticked or greyed rows of the market-type grid
};
std::string ValidateDownloadSelection(const ScopeSelection& selection);

}  // namespace tarvolen::core::options
