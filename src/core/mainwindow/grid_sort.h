#pragma once
// Header sorting of the main window's grids: a click on some headers sorts by a companion column
// (the start time behind "Start", the best back price behind "Back3", ...). Numeric columns
// compare by the grids' shared strict numeric ordering (core/gui/numeric_sort.h), in which 0
// and an empty cell count as the lowest value.

#include <optional>
#include <string_view>

namespace tarvolen::core::mainwindow {

struct HeaderSort {
    std::string_view column;       // the column the grid sorts by (a key of the same grid)
    bool alwaysAscending = false;  // every click sorts ascending (else a click on the column
                                   // already sorted reverses it, as a header click does)
    std::string_view thenBy;       // a second column, always ascending; "" for none
};

// What a click on the header keyed `key` of grid `grid` (1 markets, 2 runners, 3 trades) sorts
// by; nullopt when the grid sorts by the clicked column in its own way. Keys are matched ignoring
// letter case.
std::optional<HeaderSort> HeaderSortFor(int grid, std::string_view key);

// The runners grid's columns that stay where they are when the user drags columns around: the
// check box column and the ten price columns.
bool IsFixedRunnersColumn(std::string_view key);

}  // namespace tarvolen::core::mainwindow
