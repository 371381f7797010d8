/*
 * Maps a clicked header of the markets or runners grid to the column the grid sorts by, and names
 * the runners grid's columns that keep their place when columns are dragged.
 */
#include "core/mainwindow/grid_sort.h"

#include <array>

#include "core/base/text.h"

namespace tarvolen::core::mainwindow {

std::optional<HeaderSort> HeaderSortFor(int grid, std::string_view key) {
    // Markets grid: "Start" and "Timer" sort by the start-time order column, ascending on every
    // click; the three text columns sort by themselves, then by start time.
    if (grid == 1) {
        if (equalsNoCase(key, "Start") || equalsNoCase(key, "Timer"))
            return HeaderSort{"DatetimeOrd", true, {}};
        for (std::string_view own : {"Market", "Event Type", "Country"})
            if (equalsNoCase(key, own)) return HeaderSort{own, false, "DatetimeOrd"};
        return std::nullopt;
    }
    if (grid == 2) {
        if (equalsNoCase(key, "Num")) return HeaderSort{"ord", false, {}};
        if (equalsNoCase(key, "TAM")) return HeaderSort{"tam_hidden", false, {}};
        if (equalsNoCase(key, "Price Range")) return HeaderSort{"LP", false, {}};
        // All five back columns sort by the same hidden best back price, and the five lay columns
        // below by the best lay price.
        for (std::string_view back : {"Back", "Back2", "Back3", "Back4", "Back5"})
            if (equalsNoCase(key, back)) return HeaderSort{"b1_price_hidden", false, {}};
        for (std::string_view lay : {"Lay", "Lay2", "Lay3", "Lay4", "Lay5"})
            if (equalsNoCase(key, lay)) return HeaderSort{"l1_price_hidden", false, {}};
    }
    // The trades grid, and any grid number other than 1 or 2, gives nullopt.
    return std::nullopt;
}

// Matched as written, unlike HeaderSortFor: "back" is not a fixed column.
bool IsFixedRunnersColumn(std::string_view key) {
    static constexpr std::array<std::string_view, 11> kFixed = {
        "Selected", "Back", "Lay", "Back2", "Lay2", "Back3", "Lay3", "Back4", "Lay4", "Back5", "Lay5"};
    for (std::string_view k : kFixed)
        if (key == k) return true;
    return false;
}

}  // namespace tarvolen::core::mainwindow
