#pragma once
// Twips: the unit of remembered window and panel places (15 per pixel at 96 dpi).

#include <cmath>

namespace tarvolen::core::gui {

inline constexpr int kTwipsPerPixel = 15;

// Halves to even, as the old conversions did.
inline int TwipsToPixels(double twips) {
    return static_cast<int>(std::nearbyint(twips / kTwipsPerPixel));
}
inline int PixelsToTwips(int pixels) {
    return pixels * kTwipsPerPixel;
}

}  // namespace tarvolen::core::gui
