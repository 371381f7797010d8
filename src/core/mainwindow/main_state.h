#pragma once
// What the main window keeps in the layout store and reads at its start: placement and state,
// the dividers, the strips the Window menu shows; and the rules that turn settings into the
// header labels' looks, the best-price columns and the stake buttons.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/gui/gui_value_store.h"

namespace tarvolen::core::mainwindow {

inline constexpr const char* kMainForm = "frm_Main";
inline constexpr const char* kSeparatorsPath = "\\frm_main\\separators";
inline constexpr const char* kMenusPath = "\\frm_Main\\menus";

// ---- placement ----
enum class MainWindowState { Normal = 0, Minimised = 1, Maximised = 2 };
struct MainPlacement {
    MainWindowState state = MainWindowState::Normal;
    double left = 0, top = 50, width = 0, height = 0;  // the normal (restore) rectangle, twips
    double maximisedWidth = -1, maximisedHeight = -1;  // the stored maximised size (twips), -1 when none
};
// The stored state; a maximised state whose size is missing (-1) or taller than the screen falls
// back to normal. The normal rectangle comes from "left", "top", "width", "height" (defaults 0,
// 50, half the screen's width, 0.7 of its height) whatever the state, so a maximised window
// restores to it.
MainPlacement ReadMainPlacement(gui::GuiValueStore& store, double screenWidthTwips, double screenHeightTwips);

// ---- dividers ----
struct Separators {
    double vertical = 40;    // percent
    double horizontal = 75;  // percent
};
// "vertical" and "horizzontal" under "\frm_main\separators" divided by 100 (defaults 4000, 7500).
Separators ReadSeparators(gui::GuiValueStore& store);

// ---- strips of the Window menu ----
enum StripMenu { kShowHeader = 0, kShowHotButtons = 1, kShowSearch = 2, kShowFooter = 3 };
inline constexpr std::array<const char*, 4> kStripMenuNames = {"mnu_show_totals", "mnuShowHotButtons",
                                                               "mnu_search", "mnu_show_footer"};
// The stored choice of each strip (1 when missing), in the order above.
std::array<bool, 4> ReadStripMenus(gui::GuiValueStore& store);

// Writes the six rows the closing window keeps: the dividers (times 100, rounded to even) and
// the strips' check marks, in this order.
void SaveMainWindowState(gui::GuiValueStore& store, double vertical, double horizontalUser,
                         const std::array<bool, 4>& stripChecks);

// ---- header labels ----
// Colours as Windows colour values (red in the low byte).
inline constexpr int Rgb(int r, int g, int b) {
    return r | (g << 8) | (b << 16);
}
inline constexpr int kGreen = Rgb(0, 96, 0);
inline constexpr int kRed = Rgb(192, 0, 0);
inline constexpr int kStripBlue = Rgb(30, 60, 100);
inline constexpr int kOffGrey = Rgb(120, 120, 120);

enum class LabelColour { Green, Red, Blue, Toggle, Depth };
enum class LabelStrip { Header, Market };
struct HeaderLabelDesign {
    int index;
    LabelStrip strip;
    int left, top, width;  // twips inside the strip; every label is 285 high
    double fontSize;       // points; 0 = the control's own
    const char* caption;   // "" = none
    LabelColour colour;
    const char* toolTip;
    bool hand;
    bool hidden;  // hidden in the designed form
};
inline constexpr int kLabelHeight = 285;
inline constexpr int kHeaderLabelCount = 26;
const std::array<HeaderLabelDesign, kHeaderLabelCount>& HeaderLabels();
// Label 11's caption at start.
inline const char* SelectorCaption(bool distinctEnable) {
    return distinctEnable ? "ALL STRATEGIES" : "Free Hand";
}

struct DisplaySettings {
    int retiredVisible = 0;       // 12 "Retired"
    int runnersOrder = 0;         // 13 "BF Order"
    int showCancelledTrades = 0;  // 14 "Cancelled"
    int showBestPrices = 0;       // 19 to 23, the depth
};
// The back colour of label `index` as start-up paints it (toggles blue when on, grey when off;
// depth label n blue when the depth is above n - 1).
int HeaderLabelColour(int index, const DisplaySettings& settings);

// ---- best-price columns ----
// The runners grid's depth columns in the order ShowBestPriceColumns sets them.
inline constexpr std::array<const char*, 8> kDepthColumns = {"Back2", "Lay2", "Back3", "Lay3",
                                                             "Back4", "Lay4", "Back5", "Lay5"};
// Whether each depth column shows at `depth`; nullopt outside 1 to 5 (the columns keep what they had).
std::optional<std::array<bool, 8>> BestPriceColumnsVisible(int depth);

// ---- stake buttons ----
struct StakeButton {
    std::string caption;  // the size with the locale's separator, then the currency symbol
    std::string tag;      // the size as stored
};
// The five stake buttons from `btn_sizes` (entries split at ";"). A missing setting or fewer
// than five entries leave the remaining buttons empty; the window still opens.
std::array<StakeButton, 5> StakeButtons(const std::optional<std::string>& btnSizes,
                                        std::string_view currencySymbol, std::string_view decimalSeparator);

}  // namespace tarvolen::core::mainwindow
