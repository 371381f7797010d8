/*
 * Reads the main window's saved placement, dividers and strip choices from GuiValueStore, each
 * with a fallback when a value is missing, and writes the dividers and strips back when the window
 * closes. It also holds the fixed design of the 26 header labels as one static table.
 * HeaderLabelColour combines that table with DisplaySettings to decide each label's start-up
 * colour. BestPriceColumnsVisible and StakeButtons convert a depth setting and the btn_sizes
 * string with no store access.
 */
#include "core/mainwindow/main_state.h"

#include <cmath>

#include "core/mainwindow/main_layout.h"

namespace tarvolen::core::mainwindow {

namespace {
constexpr const char* kPositionPath = "\\frm_Main\\window_position";
constexpr const char* kStatePath = "\\frm_Main\\window_state";

// The fallback is passed to the store and used again if it returns nullopt, so callers always get
// a number.
double numberOr(gui::GuiValueStore& store, const char* path, const char* name, double fallback) {
    return store.number(path, name, fallback).value_or(fallback);
}
}  // namespace

MainPlacement ReadMainPlacement(gui::GuiValueStore& store, double screenWidthTwips,
                                double screenHeightTwips) {
    MainPlacement p;
    // The cast truncates (2.7 becomes 2), and any value other than 1 or 2 reads as Normal.
    const int state = static_cast<int>(numberOr(store, kStatePath, "state", 0));
    p.state = state == 2   ? MainWindowState::Maximised
              : state == 1 ? MainWindowState::Minimised
                           : MainWindowState::Normal;
    if (p.state == MainWindowState::Maximised) {
        p.maximisedWidth = numberOr(store, kPositionPath, "fullscreenwidth", -1);
        p.maximisedHeight = numberOr(store, kPositionPath, "fullscreenheight", -1);
        // Only the height is checked against the screen: a stored height of 16000 on a 15360-twip
        // screen falls back to Normal.
        if (p.maximisedWidth == -1 || p.maximisedHeight == -1 || p.maximisedHeight > screenHeightTwips)
            p.state = MainWindowState::Normal;
    }
    // The restore rectangle is read whatever the state.
    p.left = numberOr(store, kPositionPath, "left", 0);
    p.top = numberOr(store, kPositionPath, "top", 50);
    p.width = numberOr(store, kPositionPath, "width", screenWidthTwips / 2);
    p.height = numberOr(store, kPositionPath, "height", screenHeightTwips * 0.7);
    return p;
}

Separators ReadSeparators(gui::GuiValueStore& store) {
    Separators s;
    // Values are stored in hundredths, so 4000 becomes 40 percent.
    s.vertical = numberOr(store, kSeparatorsPath, "vertical", 4000) / 100.0;
    s.horizontal = numberOr(store, kSeparatorsPath, "horizzontal", 7500) / 100.0;
    return s;
}

std::array<bool, 4> ReadStripMenus(gui::GuiValueStore& store) {
    std::array<bool, 4> on{};
    // Only a stored 1 counts as shown; 0 or any other number hides the strip, and a missing row
    // shows it.
    for (size_t i = 0; i < on.size(); ++i) on[i] = numberOr(store, kMenusPath, kStripMenuNames[i], 1) == 1;
    return on;
}

void SaveMainWindowState(gui::GuiValueStore& store, double vertical, double horizontalUser,
                         const std::array<bool, 4>& stripChecks) {
    // The horizontal divider saved is the user's value passed in, written after the vertical one
    // and before the four strips.
    store.writeNumber(kSeparatorsPath, "vertical", SeparatorStoredValue(vertical));
    store.writeNumber(kSeparatorsPath, "horizzontal", SeparatorStoredValue(horizontalUser));
    for (size_t i = 0; i < stripChecks.size(); ++i)
        store.write("\\frm_main\\menus", kStripMenuNames[i], stripChecks[i] ? "1" : "0");
}

const std::array<HeaderLabelDesign, kHeaderLabelCount>& HeaderLabels() {
    using C = LabelColour;
    constexpr auto H = LabelStrip::Header;
    constexpr auto M = LabelStrip::Market;
    // The header strip's four account captions side by side; the market strip in three rows:
    // market figures, title and toggles, market type and strategy selector.
    static const std::array<HeaderLabelDesign, kHeaderLabelCount> labels = {{
        {0, H, 15, 15, 1695, 0, "Balance", C::Green, "", false, false},
        {1, H, 1740, 15, 1695, 0, "Liability", C::Red, "", false, false},
        {2, H, 3465, 15, 1695, 0, "Today Net P&L", C::Green, "", false, false},
        {3, H, 5190, 15, 1695, 0, "Today Fees", C::Red, "", false, false},
        {4, M, 1530, 15, 1485, 0, "", C::Green, "Market Status", false, false},
        {5, M, 4575, 15, 1695, 0, "", C::Green, "Total Amount Matched", false, false},
        {6, M, 6915, 15, 1695, 0, "P&L", C::Green, "", false, false},
        {7, M, 8640, 15, 1695, 0, "Liability", C::Red, "", false, false},
        {8, M, 3045, 15, 1500, 8, "", C::Green, "Timer", false, false},
        {9, M, 13095, 645, 830, 8, "", C::Green, "Overround Back", false, true},
        {10, M, 13955, 645, 830, 8, "", C::Green, "Overround Lay", false, true},
        {11, M, 6285, 645, 6495, 9, "", C::Blue, "", true, false},
        {12, M, 10365, 15, 1065, 8, "Retired", C::Toggle, "", true, false},
        {13, M, 11460, 15, 1065, 8, "BF Order", C::Toggle, "", true, false},
        {14, M, 10365, 330, 1320, 8, "Cancelled", C::Toggle, "", true, false},
        {15, M, 12810, 645, 250, 8, "", C::Blue, "", false, true},
        {16, M, 4575, 330, 830, 8, "", C::Green, "Horses Age Range", false, false},
        {17, M, 5430, 330, 830, 8, "", C::Green, "Market Base Rate", false, false},
        {18, M, 0, 330, 4545, 9, "", C::Green, "", false, false},
        {19, M, 11715, 330, 235, 0, "1", C::Blue, "", true, false},
        {20, M, 11965, 330, 235, 0, "2", C::Depth, "", true, false},
        {21, M, 12215, 330, 235, 0, "3", C::Depth, "", true, false},
        {22, M, 12465, 330, 235, 0, "4", C::Depth, "", true, false},
        {23, M, 12715, 330, 235, 0, "5", C::Depth, "", true, false},
        {24, M, 0, 15, 1500, 8, "", C::Green, "", false, false},
        {25, M, 0, 645, 6255, 9, "", C::Blue, "", true, false},
    }};
    return labels;
}

int HeaderLabelColour(int index, const DisplaySettings& s) {
    // An out-of-range index gives -1, and so does a colour kind the switch does not match.
    if (index < 0 || index >= kHeaderLabelCount) return -1;
    auto toggle = [](int on) { return on == 1 ? kStripBlue : kOffGrey; };
    switch (HeaderLabels()[size_t(index)].colour) {
        case LabelColour::Green:
            return kGreen;
        case LabelColour::Red:
            return kRed;
        case LabelColour::Blue:
            return kStripBlue;
        case LabelColour::Toggle:
            // Label 12 follows retiredVisible, 13 follows runnersOrder, and any other toggle (14)
            // follows showCancelledTrades. Each is blue only when the value is exactly 1.
            return toggle(index == 12   ? s.retiredVisible
                          : index == 13 ? s.runnersOrder
                                        : s.showCancelledTrades);
        case LabelColour::Depth:
            // This covers labels 20 to 23; label 19 is Blue in the table and always blue. With
            // depth 3, label 20 (needs above 1) and label 21 (above 2) are blue, while 22 and 23
            // are grey.
            return s.showBestPrices > index - 19 ? kStripBlue : kOffGrey;
    }
    return -1;
}

std::optional<std::array<bool, 8>> BestPriceColumnsVisible(int depth) {
    if (depth < 1 || depth > 5) return std::nullopt;
    std::array<bool, 8> on{};
    // Back2/Lay2 from depth 2, Back3/Lay3 from 3, ...
    for (size_t i = 0; i < on.size(); ++i) on[i] = depth >= 2 + int(i / 2);
    return on;
}

std::array<StakeButton, 5> StakeButtons(const std::optional<std::string>& btnSizes,
                                        std::string_view currencySymbol, std::string_view decimalSeparator) {
    std::array<StakeButton, 5> buttons;
    // With no setting, all five buttons stay empty.
    if (!btnSizes) return buttons;
    std::string_view rest = *btnSizes;
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (rest.empty()) break;
        const size_t cut = rest.find(';');
        const std::string_view entry = rest.substr(0, cut);
        // The last entry needs no trailing ";" because it takes the rest. Entries beyond the fifth
        // are ignored.
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        // An empty entry still uses its slot: "2;;5" fills buttons 0 and 2.
        if (entry.empty()) continue;
        std::string caption;
        // Every "." becomes the locale separator, while the tag keeps the stored text. For
        // example, "2.5" with "," and "€" gives caption "2,5€" and tag "2.5".
        for (char c : entry) {
            if (c == '.')
                caption += decimalSeparator;
            else
                caption += c;
        }
        buttons[i] = StakeButton{caption + std::string(currencySymbol), std::string(entry)};
    }
    return buttons;
}

}  // namespace tarvolen::core::mainwindow
