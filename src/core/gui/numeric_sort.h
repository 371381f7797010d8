#pragma once
// The numeric sort of grid columns flagged Numeric: empty and 0 sort below every other value,
// the rest by value. A strict weak ordering (equal values are not "less" either way).

#include <optional>

namespace tarvolen::core::gui {

inline constexpr double kNumericSortFloor = -999999999.0;

// The sort number of a cell: the floor for no value or 0, else the value times 100.
inline double NumericSortKey(std::optional<double> value) {
    if (!value || *value == 0.0) return kNumericSortFloor;
    return *value * 100.0;
}

inline bool NumericSortLess(std::optional<double> a, std::optional<double> b) {
    return NumericSortKey(a) < NumericSortKey(b);
}

}  // namespace tarvolen::core::gui
