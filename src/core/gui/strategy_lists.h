#pragma once
// The strategy lists of the trade windows' filters, of the expression watcher and of the main
// window's hot-button menu.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::gui {

struct StrategyListEntry {
    int64_t id = 0;
    std::string descr;
    std::string group;  // a strategy group's name (its entry selects by it); "" otherwise
};

// "ALL STRATEGIES" (id 0), then every visible, undeleted strategy with a description (active
// ones marked " [Active]"); for frm_Statistic also the groups' separator (900000000) and one
// entry per group, ordered by kind and text. A group is every strategy (deleted and hidden ones
// too) whose group name reads the same ignoring case and trailing blanks; its entry carries
// that name, which is what selects it, and an id above 900000000 that only tells the entries
// apart (it changes when groups are added or renamed).
std::vector<StrategyListEntry> ReadStrategyFilter(db::Connection& conn, const std::string& formName);

// The expression watcher's strategies: every visible, undeleted strategy with a description
// (active ones marked " (A)"), by description.
std::vector<StrategyListEntry> ReadWatchStrategies(db::Connection& conn);

// Every strategy with a description that no hot button holds, by description.
std::vector<StrategyListEntry> ReadHotButtonStrategies(db::Connection& conn);

}  // namespace tarvolen::core::gui
