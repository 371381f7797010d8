#pragma once
// The strategy lists of the trade windows' filters and of the main window's hot-button menu.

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
};

// "ALL STRATEGIES" (id 0), then every visible, undeleted strategy with a description (active
// ones marked " [Active]"); for frm_Statistic also the groups' separator (900000000) and one
// entry per group name (900000000 + its rank in alphabetical order), ordered by kind and text.
std::vector<StrategyListEntry> ReadStrategyFilter(db::Connection& conn, const std::string& formName);

// Every strategy with a description that no hot button holds, by description.
std::vector<StrategyListEntry> ReadHotButtonStrategies(db::Connection& conn);

}  // namespace tarvolen::core::gui
