/*
 * Edits the per-sport download scope stored in tbl_EventTypes and builds the rows of the scope
 * dialog. StageCommittedScope seeds the staged columns from the committed ones. The dialog reads a
 * sport through ReadSportScope and the three Choice queries, then writes it back with
 * WriteStagedScope or drops it with ClearStagedScope. StagedScopeList and SportsWithoutStagedScope
 * feed the window's list and the sport picker. List membership is tested in SQL by memberOf and in
 * C++ by SplitScopeList and sameNoCase.
 */
#include "core/options/download_scope.h"

#include <cctype>
#include <stdexcept>

#include "core/db/connection.h"

namespace tarvolen::core::options {

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127. Letters are compared byte
// by byte.
bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Joins with bare commas, and an empty vector gives "". This matches the list format that memberOf
// and SplitScopeList read.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

// Membership of a column in a comma list given as a bound parameter, on whole
// elements and without regard to case.
std::string memberOf(std::string_view column) {
    // Wrapping both sides in commas makes matches whole elements: in "GBR,IE" the code GB is not
    // found, because ",GBR,IE," does not contain ",GB,". A null column makes the test null, so the
    // case expression falls to its else branch.
    return "instr(',' || upper(?) || ',', ',' || upper(" + std::string(column) + ") || ',') > 0";
}

}  // namespace

// Only spaces are trimmed. " GB , ,IE," gives GB and IE, and "" gives an empty vector.
std::vector<std::string> SplitScopeList(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= lets the piece after the last comma, or the whole list when there is no comma, be
    // read once more.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = list.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        start = comma + 1;
    }
    return out;
}

bool ScopeListHolds(std::string_view list, std::string_view code) {
    // With "GB,IE", the code "gb" is found.
    for (const auto& e : SplitScopeList(list))
        if (sameNoCase(e, code)) return true;
    return false;
}

void StageCommittedScope(db::Connection& conn) {
    // Overwrites the staged lists of every sport, discarding all unsaved edits.
    conn.exec("update tbl_EventTypes set CountriesTmp=Countries, MarketTypesTmp=MarketTypes");
}

void ClearStagedScope(db::Connection& conn, std::string_view sport) {
    // A sport name with no row updates nothing and raises no error.
    conn.execute("update tbl_EventTypes set CountriesTmp=null, MarketTypesTmp=null where Name=?", sport);
}

void WriteStagedScope(db::Connection& conn, std::string_view sport, std::string_view countries,
                      std::string_view marketTypes) {
    db::Transaction tx(conn);
    conn.execute("update tbl_EventTypes set CountriesTmp=?, MarketTypesTmp=? where Name=?", countries,
                 marketTypes, sport);
    // Throwing here leaves commit unreached.
    if (conn.changes() == 0) throw std::runtime_error("the sport " + std::string(sport) + " is not known");
    tx.commit();
}

std::vector<StagedSport> StagedScopeList(db::Connection& conn) {
    std::vector<StagedSport> out;
    auto st = conn.prepare(
        "select Name, ifnull(CountriesTmp, ''), ifnull(MarketTypesTmp, '') from tbl_EventTypes order by "
        "Name");
    while (st.step()) {
        // The counts use SplitScopeList, so a list made only of commas counts 0 and its sport is
        // left out.
        StagedSport s{st.getText(0), static_cast<int64_t>(SplitScopeList(st.getText(1)).size()),
                      static_cast<int64_t>(SplitScopeList(st.getText(2)).size())};
        // Only sports with a staged country count are kept. Their market-type count may still be
        // 0.
        if (s.countries > 0) out.push_back(std::move(s));
    }
    return out;
}

int64_t CommittedSportCount(db::Connection& conn) {
    // SaveOptions compares this count with the one taken when the window was loaded.
    return conn.queryInt("select count(*) from tbl_EventTypes where Countries is not null").value_or(0);
}

std::optional<SportScope> ReadSportScope(db::Connection& conn, std::string_view sport) {
    auto st = conn.prepare(
        "select ID, ifnull(Code, ''), Name, ifnull(HasCompetitions, 0), ifnull(CountriesTmp, ''), "
        "ifnull(MarketTypesTmp, '') from tbl_EventTypes where Name=?");
    st.bind(1, sport);
    if (!st.step()) return std::nullopt;
    // HasCompetitions is true only when it equals 1. Null staged lists come back as "".
    return SportScope{st.getInt64(0),      st.getText(1), st.getText(2),
                      st.getInt64(3) == 1, st.getText(4), st.getText(5)};
}

std::vector<std::string> SportsWithoutStagedScope(db::Connection& conn) {
    std::vector<std::string> out;
    auto st =
        conn.prepare("select Name from tbl_EventTypes where ifnull(CountriesTmp, '') = '' order by Name");
    while (st.step()) out.push_back(st.getText(0));
    return out;
}

std::vector<ScopeChoice> CountryChoices(db::Connection& conn, std::string_view stagedCountries) {
    std::vector<ScopeChoice> out;
    auto st = conn.prepare("select case when " + memberOf("Code") +
                           " then 1 else 0 end as Selected, Code, ifnull(Nome, '') from tbl_Countries "
                           "order by Selected desc, Nome, Code");
    // The single placeholder is inside memberOf, so the staged list is bound as parameter 1.
    st.bind(1, stagedCountries);
    while (st.step()) out.push_back({st.getInt(0), st.getText(1), st.getText(2), {}, {}});
    return out;
}

std::vector<ScopeChoice> CompetitionChoices(db::Connection& conn, int64_t sportId,
                                            std::string_view stagedCountries) {
    std::vector<ScopeChoice> out;
    auto st =
        conn.prepare("select case when " + memberOf("ID_Betfair") +
                     " then 1 else 0 end as Selected, ID_Betfair, ifnull(Name, ''), ifnull(CountryCode, ''), "
                     "ifnull(Country, '') from tbl_Competitions where ID_EventType = ? "
                     "order by Selected desc, Country, Name, ID_Betfair");
    // The placeholder in memberOf comes first in the SQL, so the list is parameter 1 and the sport
    // id is parameter 2.
    st.bind(1, stagedCountries);
    st.bind(2, sportId);
    while (st.step())
        out.push_back({st.getInt(0), st.getText(1), st.getText(2), st.getText(3), st.getText(4)});
    return out;
}

std::vector<ScopeChoice> MarketTypeChoices(db::Connection& conn, const SportScope& sport,
                                           std::string_view stagedMarketTypes) {
    std::string name = sport.name;
    // Cut at the first " - ": "Horse Racing - Todays Card" matches the market types of "Horse
    // Racing".
    if (const auto dash = name.find(" - "); dash != std::string::npos) name.resize(dash);
    const std::string defaults =
        conn.queryText("select ifnull(DefaultMarketType, '') from tbl_EventTypes where ID = ?", sport.id)
            .value_or("");
    std::vector<ScopeChoice> out;
    auto st = conn.prepare(
        "select case when " + memberOf("Code") + " then 2 when " + memberOf("Code") +
        " then 1 else 0 end as Selected, Code, ifnull(Name, '') from tbl_MarketTypes "
        "where instr(',' || upper(ifnull(ParentEventTypes, '')) || ',', ',' || upper(?) || ',') > 0 "
        "order by Selected desc, Name, Code");
    // The first memberOf tests the defaults (greyed, 2) and the second tests the staged list
    // (ticked, 1). A type in both lists gets 2 because the first matching when decides. Parameter
    // 3 keeps only types whose ParentEventTypes lists the cut name.
    st.bind(1, defaults);
    st.bind(2, stagedMarketTypes);
    st.bind(3, name);
    while (st.step()) out.push_back({st.getInt(0), st.getText(1), st.getText(2), {}, {}});
    return out;
}

// Only the first missing part is reported, in the order sport, countries, market types. A complete
// choice gives, for example, "Soccer - GB,IE - MATCH_ODDS".
std::string ValidateDownloadSelection(const ScopeSelection& selection) {
    if (selection.sport.empty()) return "er: Please select a sport";
    if (selection.countries.empty()) return "er: Please select at least one country/competition";
    if (selection.marketTypes.empty()) return "er: Please select at least one market type";
    return selection.sport + " - " + join(selection.countries) + " - " + join(selection.marketTypes);
}

}  // namespace tarvolen::core::options
