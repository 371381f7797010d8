/*
 * Derives the context menu of the main window's three grids: items in kMarketItems show on grid 1,
 * kRunnerItems on grid 2 and kTradeItems on grid 3. ReadContextMenuRow reads what the clicked row
 * needs: the horse's RedFlag, or the trade's status and its first bet's persistence.
 * ComputeContextMenu turns that into visibility, enabled states and check marks. It starts from
 * the previous state, so every field it does not set carries over.
 */
#include "core/mainwindow/trade_commands_menu.h"

#include <initializer_list>

#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

namespace {

using enum MenuItem;

// Indexed by casting a MenuItem, so the order of the entries must follow the enum's; the three
// flag colours carry Flag in their third field.
constexpr std::array<MenuItemInfo, kMenuItemCount> kItems{{
    {"mnu_abandon_race", "Abandon", std::nullopt},
    {"mnu_abandon_meeting", "Abandon Whole Meeting", std::nullopt},
    {"mnu_exclude", "Exclude From Betting", std::nullopt},
    {"mnu_delete_race", "Delete", std::nullopt},
    {"trat02", "-", std::nullopt},
    {"mnu_recalc_returns", "Recalc Returns", std::nullopt},
    {"mnu_recheck_race_bets", "Recheck Bets", std::nullopt},
    {"mnu_refresh_prices", "Refresh Market", std::nullopt},
    {"mnuExportRaces", "Export To .csv", std::nullopt},
    {"mnu_runner_hedge", "Hedge", std::nullopt},
    {"mnu_flag", "Flag Runner", std::nullopt},
    {"mnu_flag_red", "Red", Flag},
    {"mnu_flag_black", "Black", Flag},
    {"mnu_flag_none", "None", Flag},
    {"mnu_edit_horse_note", "Chart And Notes", std::nullopt},
    {"trat08", "-", std::nullopt},
    {"mnu_exprwatch", "Expression Watcher", std::nullopt},
    {"mnu_ladder", "Ladder", std::nullopt},
    {"mnu_pers_vd", "Void", std::nullopt},
    {"mnu_pers_sp", "Starting Price", std::nullopt},
    {"mnu_pers_kp", "Keep", std::nullopt},
    {"trat72f", "-", std::nullopt},
    {"mnu_hedge", "Hedge", std::nullopt},
    {"mnu_delete_unmatched", "Cancel", std::nullopt},
    {"mnu_closetrade", "Close", std::nullopt},
    {"tra14", "-", std::nullopt},
    {"mnu_recheck_bets_trade", "Recheck", std::nullopt},
    {"mnueditpl", "Edit P&&L", std::nullopt},
    {"trat13", "-", std::nullopt},
    {"mnu_exprwatch_trade", "Expression Watcher", std::nullopt},
    {"mnu_trade_details", "View Log", std::nullopt},
    {"trat12", "-", std::nullopt},
    {"mnugrid", "Grid", std::nullopt},
}};

// RecheckRaceBets and DeleteRace are not here: they are hidden on every grid below.
constexpr std::initializer_list<MenuItem> kMarketItems = {
    RefreshPrices, ExportRaces, RecalcReturns, AbandonRace, Exclude, AbandonMeeting, Separator02};
// The flag colours are not listed, so their visibility is left as it was.
constexpr std::initializer_list<MenuItem> kRunnerItems = {RunnerHedge, Flag, EditHorseNote, Separator08,
                                                          ExprWatch};
constexpr std::initializer_list<MenuItem> kTradeItems = {
    PersistenceVoid, PersistenceSp, PersistenceKeep, Hedge,        DeleteUnmatched, CloseTrade, TradeDetails,
    ExprWatchTrade,  Separator72,   Separator12,     RecheckTrade, EditPnl,         Separator13};

void enable(ContextMenuState& s, std::initializer_list<MenuItem> items, bool on) {
    for (MenuItem i : items) s[i].enabled = on;
}

// An enabled state of the status table: 1 on, 0 off, -1 unchanged.
void apply(ContextMenuState& s, MenuItem i, int state) {
    // apply(s, Hedge, -1) leaves Hedge as the previous state had it.
    if (state >= 0) s[i].enabled = state == 1;
}

}  // namespace

const MenuItemInfo& ContextMenuItem(MenuItem item) {
    return kItems[static_cast<int>(item)];
}

// Ladder is in no visibility list, and nothing in ComputeContextMenu shows it again.
ContextMenuState::ContextMenuState() {
    (*this)[Ladder].visible = false;
}

ContextMenuRow ReadContextMenuRow(db::Connection& db, int grid, std::optional<int64_t> rowKey) {
    ContextMenuRow row;
    row.hasRow = rowKey.has_value();
    // With no row, no query runs.
    if (!rowKey) return row;
    if (grid == 2) {
        // On grid 2 the row key is a horse ID.
        row.runnerFlag = db.queryInt("SELECT RedFlag FROM tbl_Horses WHERE ID = ?", *rowKey);
    } else if (grid == 3) {
        // Live or archived trade; nullopt when the ID is in neither table.
        row.tradeStatus = db.queryText(
            "SELECT ifnull(Status, '') FROM (SELECT ID, Status FROM tbl_Trades UNION ALL "
            "SELECT ID, Status FROM tbl_Trades_old) WHERE ID = ? LIMIT 1",
            *rowKey);
        // Only the lowest-ID bet in tbl_Bets gives the persistence shown.
        row.betPersistence = db.queryText(
            "SELECT ifnull(Persistence, '') FROM tbl_Bets WHERE ID_Trade = ? ORDER BY ID LIMIT 1", *rowKey);
    }
    return row;
}

ContextMenuState ComputeContextMenu(int grid, const ContextMenuRow& row, const ContextMenuState& previous) {
    ContextMenuState s = previous;
    for (MenuItem i : kMarketItems) s[i].visible = grid == 1;
    for (MenuItem i : kRunnerItems) s[i].visible = grid == 2;
    for (MenuItem i : kTradeItems) s[i].visible = grid == 3;
    // Hidden on every grid, though grid 1 still sets their enabled state.
    s[RecheckRaceBets].visible = false;
    s[DeleteRace].visible = false;

    if (grid == 1) {
        enable(s,
               {RecheckRaceBets, RefreshPrices, ExportRaces, RecalcReturns, AbandonRace, Exclude,
                AbandonMeeting, DeleteRace},
               row.hasRow);
    } else if (grid == 2) {
        enable(s, {Flag, RunnerHedge, FlagRed, FlagNone, FlagBlack, EditHorseNote, ExprWatch}, row.hasRow);
        if (row.hasRow) {
            // A flag other than 0, 1 or 2, or no flag read, leaves all three unchecked.
            s[FlagNone].checked = row.runnerFlag == 0;
            s[FlagRed].checked = row.runnerFlag == 1;
            s[FlagBlack].checked = row.runnerFlag == 2;
        }
    } else if (grid == 3) {
        // Returns before the status table, so the check marks keep their previous values.
        if (!row.hasRow) {
            enable(s,
                   {PersistenceVoid, PersistenceSp, PersistenceKeep, TradeDetails, ExprWatchTrade,
                    RecheckTrade, EditPnl, Hedge, DeleteUnmatched, CloseTrade},
                   false);
            return s;
        }
        enable(s, {TradeDetails, ExprWatchTrade, RecheckTrade}, true);
        // Edit P&L, Hedge, Cancel, Close, the persistence items.
        int states[5] = {-1, -1, -1, -1, -1};
        // A trade in neither table: Edit P&L and Close off, Hedge and Cancel on, the persistence
        // items unchanged.
        if (!row.tradeStatus) {
            states[0] = 0, states[1] = 1, states[2] = 1, states[3] = 0;
        } else {
            const std::string& status = *row.tradeStatus;
            // C turns all five off; S leaves only Edit P&L on; F turns on Hedge, Cancel and the
            // persistence items; O turns on all but Edit P&L. Any other status leaves all five as
            // before.
            if (equalsNoCase(status, "C")) {
                states[0] = 0, states[1] = 0, states[2] = 0, states[3] = 0, states[4] = 0;
            } else if (equalsNoCase(status, "S")) {
                states[0] = 1, states[1] = 0, states[2] = 0, states[3] = 0, states[4] = 0;
            } else if (equalsNoCase(status, "F")) {
                states[0] = 0, states[1] = 1, states[2] = 1, states[3] = 0, states[4] = 1;
            } else if (equalsNoCase(status, "O")) {
                states[0] = 0, states[1] = 1, states[2] = 1, states[3] = 1, states[4] = 1;
            }
        }
        apply(s, EditPnl, states[0]);
        apply(s, Hedge, states[1]);
        apply(s, DeleteUnmatched, states[2]);
        apply(s, CloseTrade, states[3]);
        for (MenuItem i : {PersistenceVoid, PersistenceSp, PersistenceKeep}) apply(s, i, states[4]);
        // The check marks follow the first bet's persistence, compared without case; with no bet,
        // none is checked.
        const std::string p = row.betPersistence.value_or("");
        s[PersistenceVoid].checked = equalsNoCase(p, "lapse");
        s[PersistenceSp].checked = equalsNoCase(p, "market_on_close");
        s[PersistenceKeep].checked = equalsNoCase(p, "persist");
    }
    return s;
}

}  // namespace tarvolen::core::mainwindow
