#pragma once
// Column layout rows of the list windows' grids (tbl_SysGridFields) and the rules that turn
// them into columns, fonts and row heights. Window-free: the grid in app/gui applies them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::gui {

// One row of tbl_SysGridFields.
struct GridFieldRow {
    int64_t id = 0;
    std::string formName;
    int index = 0;  // grid number
    int rstId = 0;
    std::string name;
    std::string fmtString;
    std::string fmtStringDefault;
    int alignH = 0;  // 0 left, 1 centre, 2 right
    int alignV = 1;  // 0 top, 1 centre, 2 bottom
    int position = 0;
    int width = 0;       // pixels
    int textFlags = 32;  // 32 single line, 16 word wrap
    bool headerBlank = false;
    bool hideaway = false;
    bool icon = false;
    bool numeric = false;
    bool greenRed = false;
    bool bold = false;
    int checkVisible = 0;   // 0 none, 1 check box, 2 three-state
    std::string backColor;  // "r,g,b" or ""
    std::string foreColor;
    bool visible = true;
    bool deleted = false;
};

inline constexpr int kTextFlagSingleLine = 32;
inline constexpr int kTextFlagWordBreak = 16;

// Where the rows live. The set-up reads a window's rows; the save writes a column back.
class GridFieldSource {
  public:
    virtual ~GridFieldSource() = default;
    // The rows of `formName` (matched without regard to case) not deleted, ordered by grid
    // number, then Position (ties in id order).
    virtual std::vector<GridFieldRow> rows(const std::string& formName) = 0;
    // Width and Position of the named column; Visible too when `visible` is given.
    virtual void saveColumn(const std::string& formName, int gridIndex, const std::string& name, int width,
                            int position, std::optional<bool> visible) = 0;
};

// What the windows' grid handlers read per column, in the order the set-up built them
// (columns numbered from 1; the count is columns.size()).
struct GridColumnFlag {
    std::string name;
    bool numeric = false;
    int checkVisible = 0;
    bool icon = false;
    bool greenRed = false;
    std::optional<int> rstId;  // frm_Trades and frm_Main only
};

struct GridColumnFlags {
    std::map<int, std::vector<GridColumnFlag>> grids;
    const std::vector<GridColumnFlag>* grid(int g) const {
        auto it = grids.find(g);
        return it == grids.end() ? nullptr : &it->second;
    }
};

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "200,208,229" -> colour; "" or anything unreadable -> nullopt (the grid's default).
std::optional<Rgb> ParseRgb(std::string_view text);

// The font family menu, items 1 to 8.
inline constexpr std::array<const char*, 8> kFontFamilies = {
    "Arial",  "Courier new",     "Lucida Console", "MS Sans Serif",
    "Tahoma", "Times New Roman", "Trebuchet Ms",   "Verdana"};
inline constexpr int kDefaultFontFamilyIndex = 5;  // Tahoma
inline constexpr int kDefaultFontSizeIndex = 2;    // 9 points

// Family of menu item `index` (1 to 8), or nullopt outside.
std::optional<std::string> FontFamilyName(int index);
// Point size of size item `index` (7 + index).
inline int FontPointSize(int index) {
    return 7 + index;
}

// Row height in pixels for a grid of a window at a size index (1 to 6); nullopt outside, where
// the caller keeps the previous grid's height. frm_Main's runners (2) and trades (3) grids have
// their own tables.
std::optional<int> GridRowHeight(std::string_view formName, int gridIndex, int sizeIndex);

// Layout store paths of a window.
inline std::string DefaultMenusPath(std::string_view formName) {
    return "\\" + std::string(formName) + "\\default_menus";
}
inline std::string CustomColumnsPath(std::string_view formName) {
    return "\\" + std::string(formName) + "\\CustomColumns";
}
inline std::string FontFamilyKey(int grid) {
    return "fontfamily_" + std::to_string(grid) + "_index";
}
inline std::string FontSizeKey(int grid) {
    return "fontsize_" + std::to_string(grid) + "_index";
}

// Window names compare as written.
inline bool FormIs(std::string_view formName, std::string_view name) {
    return formName == name;
}

}  // namespace tarvolen::core::gui
