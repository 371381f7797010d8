/*
 * Reads and writes the grid column settings kept in tbl_SysGridFields, using cached statements on
 * a shared connection. rows() binds the form name, steps the select and copies each result column
 * into a GridFieldRow in the select's column order, turning integer flags into bools. saveColumn()
 * issues one or two updates keyed by form, grid index and column name. The select text and the
 * reads in rows() share one column order, so a column added or moved must change in both.
 */
#include "core/gui/sql_grid_field_source.h"

#include "core/db/connection.h"

namespace tarvolen::core::gui {

namespace {
// Only undeleted rows of the form are returned, ordered by grid index, then position, then ID, so
// the rows of one grid come together and ties keep a fixed order.
constexpr const char* kSelectRows =
    "SELECT ID, FormName, \"Index\", RstID, Name, sFmtString, sFmtString_default, eAlignH, eAlignV, "
    "Position, Width, "
    "eTextFlags, HeaderBlank, hideaway, Icon, Numeric, GreenRed, Bold, bCheckVisible, BackColor, ForeColor, "
    "Visible, "
    "Deleted FROM tbl_SysGridFields WHERE FormName = ?1 AND Deleted = 0 ORDER BY \"Index\", Position, ID";
// Keyed by form, grid index and name rather than by ID: every row matching those three gets the
// width and position, deleted rows included.
constexpr const char* kSaveWidthPosition =
    "UPDATE tbl_SysGridFields SET Width = ?1, Position = ?2 WHERE FormName = ?3 AND \"Index\" = ?4 AND Name "
    "= ?5";
constexpr const char* kSaveVisible =
    "UPDATE tbl_SysGridFields SET Visible = ?1 WHERE FormName = ?2 AND \"Index\" = ?3 AND Name = ?4";
}  // namespace

std::vector<GridFieldRow> SqlGridFieldSource::rows(const std::string& formName) {
    std::vector<GridFieldRow> out;
    // The statement comes from the connection's cache and is reused across calls, which is why it
    // is reset after the loop.
    auto& st = conn_.cached(kSelectRows);
    st.bind(1, formName);
    while (st.step()) {
        GridFieldRow r;
        // c walks the columns in kSelectRows order; each getter takes the current index and moves
        // it on, so these reads must keep the select's order.
        int c = 0;
        r.id = st.getInt64(c++);
        r.formName = st.getText(c++);
        r.index = st.getInt(c++);
        r.rstId = st.getInt(c++);
        r.name = st.getText(c++);
        r.fmtString = st.getText(c++);
        r.fmtStringDefault = st.getText(c++);
        r.alignH = st.getInt(c++);
        r.alignV = st.getInt(c++);
        r.position = st.getInt(c++);
        r.width = st.getInt(c++);
        r.textFlags = st.getInt(c++);
        r.headerBlank = st.getInt(c++) != 0;
        r.hideaway = st.getInt(c++) != 0;
        r.icon = st.getInt(c++) != 0;
        r.numeric = st.getInt(c++) != 0;
        r.greenRed = st.getInt(c++) != 0;
        r.bold = st.getInt(c++) != 0;
        // Kept as an int, unlike the flags around it, so its stored value passes through
        // unchanged.
        r.checkVisible = st.getInt(c++);
        r.backColor = st.getText(c++);
        r.foreColor = st.getText(c++);
        r.visible = st.getInt(c++) != 0;
        r.deleted = st.getInt(c++) != 0;
        out.push_back(std::move(r));
    }
    st.reset();
    return out;
}

void SqlGridFieldSource::saveColumn(const std::string& formName, int gridIndex, const std::string& name,
                                    int width, int position, std::optional<bool> visible) {
    conn_.execute(kSaveWidthPosition, width, position, formName, gridIndex, name);
    // nullopt leaves Visible as stored; a value is written as 1 or 0 in a second update.
    if (visible) conn_.execute(kSaveVisible, *visible ? 1 : 0, formName, gridIndex, name);
}

}  // namespace tarvolen::core::gui
