/*
 * Computes the placement of stacked header boxes, the grid below them and the length of a combo's
 * open list, as pure arithmetic on twips and pixels that the windows then apply.
 */
#include "core/gui/panel_geometry.h"

#include <cmath>

namespace tarvolen::core::gui {

BoxStack StackBoxes(int firstTop, const std::vector<std::optional<int>>& storedHeights, int currentTotal) {
    BoxStack s;
    int top = firstTop;
    for (const auto& h : storedHeights) {
        const int height = h.value_or(0);
        s.tops.push_back(top);
        s.heights.push_back(height);
        // Each box starts the overlap above the previous box's end: firstTop 100 with heights 500
        // and 600 gives tops 100 and 585, and top ends at 1170.
        top += height - kBoxOverlapTwips;
    }
    // The flag is set when currentTotal is below the end position top reached.
    s.applyFromLast = currentTotal < top;
    // gridsTop equals the final top, 585 + 600 - 15 = 1170 above; with no boxes it stays 0.
    if (!s.tops.empty()) s.gridsTop = s.tops.back() + s.heights.back() - kBoxOverlapTwips;
    return s;
}

std::optional<int> GridHeightBelowBoxes(int innerHeight, const std::vector<int>& boxHeights) {
    int used = 0;
    for (int h : boxHeights) used += h - kBoxOverlapTwips;
    // Inner height 2000 with boxes 500 and 600 uses 1070, leaves 930 and gives 960.
    if (innerHeight - used <= 405) return std::nullopt;
    return innerHeight - used + 30;
}

std::optional<ComboFit> FitComboDropDown(int entries, int comboTopPx, int comboHeightPx, int bottomPx) {
    if (entries < 9) return std::nullopt;
    // Items are taken as the combo height less 8 pixels, at least 1, so no division by zero
    // occurs.
    const int itemHeight = std::max(1, comboHeightPx - 8);
    const int fit = std::max(0, (bottomPx - comboTopPx - comboHeightPx) / itemHeight);
    ComboFit f;
    // 20 entries, top 100, height 24 and bottom 500 give item height 16 and room for 23, so all 20
    // show in a window of 24 + 320 + 2 = 346.
    f.shown = entries > fit ? fit : entries;
    f.windowHeightPx = comboHeightPx + itemHeight * f.shown + 2;
    return f;
}

}  // namespace tarvolen::core::gui
