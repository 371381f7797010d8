/*
 * Turns one column of a stepped statement into a grid Cell by its stored SQLite type, keeping NULL
 * as an empty cell or turning it into a whole 0.
 */
#include "core/mainwindow/trade_row_fields.h"

#include <sqlite3.h>

#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

// Any stored type other than integer, real and null, blobs included, is read as text.
Cell StoredCell(const db::Statement& st, int col) {
    switch (sqlite3_column_type(st.handle(), col)) {
        case SQLITE_INTEGER:
            return st.getInt64(col);
        case SQLITE_FLOAT:
            return st.getDouble(col);
        case SQLITE_NULL:
            return std::monostate{};
        default:
            return st.getText(col);
    }
}

Cell StoredCellOr0(const db::Statement& st, int col) {
    return st.isNull(col) ? Cell(int64_t{0}) : StoredCell(st, col);
}

}  // namespace tarvolen::core::mainwindow
