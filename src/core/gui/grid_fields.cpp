/*
 * Turns layout values into grid settings: ParseRgb reads an "r,g,b" text strictly, FontFamilyName
 * maps a menu item numbered from 1 onto kFontFamilies, and GridRowHeight picks a pixel height from
 * one of three tables by window, grid and size item.
 */
#include "core/gui/grid_fields.h"

#include <charconv>

namespace tarvolen::core::gui {

// Each of the three parts may have blanks on either side; "200, 208 ,229" reads, while "", "1,2",
// "1,2,3," or "1,2,300" give nullopt.
std::optional<Rgb> ParseRgb(std::string_view text) {
    int parts[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        auto [p, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), parts[i]);
        // from_chars for int takes a leading minus, so "-1" is read and then rejected by the range
        // check.
        if (ec != std::errc() || parts[i] < 0 || parts[i] > 255) return std::nullopt;
        pos = static_cast<size_t>(p - text.data());
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (i < 2) {
            if (pos >= text.size() || text[pos] != ',') return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    return Rgb{parts[0], parts[1], parts[2]};
}

std::optional<std::string> FontFamilyName(int index) {
    // Menu items count from 1, so 0 and 9 give nullopt.
    if (index < 1 || index > static_cast<int>(kFontFamilies.size())) return std::nullopt;
    return std::string(kFontFamilies[static_cast<size_t>(index - 1)]);
}

std::optional<int> GridRowHeight(std::string_view formName, int gridIndex, int sizeIndex) {
    if (sizeIndex < 1 || sizeIndex > 6) return std::nullopt;
    static constexpr int kOrdinary[] = {18, 18, 19, 22, 24, 28};
    static constexpr int kRunners[] = {33, 33, 37, 37, 41, 45};
    static constexpr int kTrades[] = {24, 24, 27, 29, 31, 33};
    const auto i = static_cast<size_t>(sizeIndex - 1);
    // Window names compare with their case; frm_Main grid 2 at size item 3 gives 37, any other
    // grid at item 3 gives 19.
    if (formName == "frm_Main" && gridIndex == 2) return kRunners[i];
    if (formName == "frm_Main" && gridIndex == 3) return kTrades[i];
    return kOrdinary[i];
}

}  // namespace tarvolen::core::gui
