#pragma once
// The hot buttons' rows of the settings store (category HOTBUTTONS, one per button 1 to 16 by
// Ord): what the buttons' menu writes. The caption is bound as it was typed.

#include <cstdint>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The button shows `caption` and stands for the strategy; its colour stays.
void AssignHotButton(db::Connection& db, int ord, std::string_view caption, int64_t strategyId);
// Caption, strategy and colour cleared.
void ClearHotButton(db::Connection& db, int ord);
// The button's back colour (a Windows colour value, red in the low byte).
void ColourHotButton(db::Connection& db, int ord, int64_t colour);

}  // namespace tarvolen::core::mainwindow
