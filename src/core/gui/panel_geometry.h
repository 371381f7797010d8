#pragma once
// Geometry rules of the list windows' header box panels and of combo drop-down lists.
// Box values are in twips.

#include <optional>
#include <vector>

namespace tarvolen::core::gui {

// Consecutive boxes overlap by one pixel, and so do the grids and the last box.
inline constexpr int kBoxOverlapTwips = 15;

struct BoxStack {
    std::vector<int> tops, heights;  // per box (element i of the window's box array)
    int gridsTop = 0;
    bool applyFromLast = false;  // growing: move the lower boxes first
};

// Stacks boxes downward from `firstTop` with their stored heights (a box with no stored height
// counts as 0). `currentTotal` is the sum of the boxes' current heights.
BoxStack StackBoxes(int firstTop, const std::vector<std::optional<int>>& storedHeights, int currentTotal);

// The height a grid takes below boxes whose heights sum to `boxesTotal` (each less the overlap),
// or nullopt when the space left is 405 twips or less (the grid keeps its height).
std::optional<int> GridHeightBelowBoxes(int innerHeight, const std::vector<int>& boxHeights);
inline int GridWidthFor(int innerWidth) {
    return innerWidth + 30;
}

// How many entries a combo's open list shows so that it ends above `bottomPx`, or nullopt when
// it has fewer than 9 entries (the list stays as it is). Also the combo window's height then.
struct ComboFit {
    int shown = 0;
    int windowHeightPx = 0;
};
std::optional<ComboFit> FitComboDropDown(int entries, int comboTopPx, int comboHeightPx, int bottomPx);

}  // namespace tarvolen::core::gui
