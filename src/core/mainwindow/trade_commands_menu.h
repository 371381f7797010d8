#pragma once
// The right-click menu the main window's three grids share: which items each grid
// shows, and their enabled and checked states, as a pure function of the grid,
// the record under the grid's current row and the states the previous pop-up
// left (a state that a path does not set stays as it was).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

enum class MenuItem {
    AbandonRace,
    AbandonMeeting,
    Exclude,
    DeleteRace,  // never shown
    Separator02,
    RecalcReturns,
    RecheckRaceBets,  // never shown
    RefreshPrices,
    ExportRaces,
    RunnerHedge,
    Flag,
    FlagRed,
    FlagBlack,
    FlagNone,
    EditHorseNote,
    Separator08,
    ExprWatch,
    Ladder,  // never shown
    PersistenceVoid,
    PersistenceSp,
    PersistenceKeep,
    Separator72,
    Hedge,
    DeleteUnmatched,
    CloseTrade,
    Separator14,  // always shown
    RecheckTrade,
    EditPnl,
    Separator13,
    ExprWatchTrade,
    TradeDetails,
    Separator12,
    Grid,  // always shown; its font submenus are the window's
    Count
};
inline constexpr int kMenuItemCount = static_cast<int>(MenuItem::Count);

struct MenuItemInfo {
    std::string_view objectName;     // "mnu_abandon_race"
    std::string_view caption;        // "Abandon"; "-" for a separator
    std::optional<MenuItem> parent;  // the submenu holding it
};
const MenuItemInfo& ContextMenuItem(MenuItem item);

struct MenuItemState {
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool operator==(const MenuItemState&) const = default;
};
struct ContextMenuState {
    std::array<MenuItemState, kMenuItemCount> items;
    ContextMenuState();  // as the window creates the menu: all shown and enabled, "Ladder" hidden
    MenuItemState& operator[](MenuItem i) { return items[static_cast<int>(i)]; }
    const MenuItemState& operator[](MenuItem i) const { return items[static_cast<int>(i)]; }
};

// What the menu knows of the record under the grid's current row.
struct ContextMenuRow {
    bool hasRow = false;
    std::optional<int64_t> runnerFlag;          // runners: tbl_Horses.RedFlag (nullopt for NULL)
    std::optional<std::string> tradeStatus;     // trades: nullopt when in neither trade table
    std::optional<std::string> betPersistence;  // trades: the persistence of its first live bet
};
// Reads those facts for grid 1 (markets), 2 (runners) or 3 (trades); `rowKey` nullopt for no current row.
ContextMenuRow ReadContextMenuRow(db::Connection& db, int grid, std::optional<int64_t> rowKey);

// The states for a pop-up on `grid`.
ContextMenuState ComputeContextMenu(int grid, const ContextMenuRow& row, const ContextMenuState& previous);

}  // namespace tarvolen::core::mainwindow
