#pragma once
// Cells of a stored row as the read functions of the trades and runners grids take them.

#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::db {
class Statement;
}

namespace tarvolen::core::mainwindow {

// A stored value as a cell (whole, real or text as stored), null kept.
Cell StoredCell(const db::Statement& st, int col);
// A stored value as a cell, 0 when it is null.
Cell StoredCellOr0(const db::Statement& st, int col);

}  // namespace tarvolen::core::mainwindow
