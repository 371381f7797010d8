#pragma once
// The layout store (tbl_SysGuiPositions): remembered window placements,
// splitter positions, menu switches, grid fonts and box heights. A value is
// addressed by a path ("\frm_Main\window_position") and a name ("left");
// both match without regard to case, so "\frm_trades\boxes" and
// "\frm_Trades\boxes" are one path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::gui {

// Stores a value under (path, name), creating the row when it is missing. The
// store keeps non-negative numbers: a negative number, or a text that is not
// a number, is stored as "0".
void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, std::string_view value);
void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, int64_t value);
void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, int value);
void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, double value);

// The stored text of (path, name); nullopt when the row holds NULL; the
// default ("" unless given) when no such row exists.
std::optional<std::string> GetGuiValue(db::Connection& db, std::string_view path, std::string_view name,
                                       std::string_view defaultValue = "");

// Rescales the remembered window positions to a screen of x by y twips from
// the reference values laid out for 28800 x 16200 twips: left and width by
// x / 28800, top and height by y / 16200, in whole twips cut toward zero.
// Rows without a reference value become NULL; full-screen sizes stay.
void sp_Reset_GuiPositions(db::Connection& db, int x, int y);

}  // namespace tarvolen::core::gui
