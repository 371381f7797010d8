/*
 * Writes the hot buttons' rows of tbl_SysCfg, each picked by its Ord: value holds the caption, Min
 * the strategy id and Max the colour.
 */
#include "core/mainwindow/hot_button_writes.h"

#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

// Max is not touched, so the colour survives a reassignment. An Ord with no row changes nothing.
void AssignHotButton(db::Connection& db, int ord, std::string_view caption, int64_t strategyId) {
    db.execute("UPDATE tbl_SysCfg SET value = ?, [Min] = ? WHERE Category = 'HOTBUTTONS' AND Ord = ?",
               caption, strategyId, ord);
}

void ClearHotButton(db::Connection& db, int ord) {
    db.execute(
        "UPDATE tbl_SysCfg SET value = '', [Min] = NULL, [Max] = NULL WHERE Category = 'HOTBUTTONS' AND Ord "
        "= ?",
        ord);
}

void ColourHotButton(db::Connection& db, int ord, int64_t colour) {
    db.execute("UPDATE tbl_SysCfg SET [Max] = ? WHERE Category = 'HOTBUTTONS' AND Ord = ?", colour, ord);
}

}  // namespace tarvolen::core::mainwindow
