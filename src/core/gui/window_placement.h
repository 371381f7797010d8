#pragma once
// Remembered placement of a window (rectangle in twips and state) in the layout store.

#include <optional>
#include <string>

#include "core/gui/gui_value_store.h"

namespace tarvolen::core::gui {

enum class WindowState { Normal = 0, Minimised = 1, Maximised = 2 };

// What LoadWindowPosition applies; a member left empty keeps the window's designed value
// (a stored NULL or a text that is no number).
struct StoredPlacement {
    std::optional<double> left, top, width, height;  // twips
    std::optional<int> state;
};

struct CurrentPlacement {
    double left = 0, top = 0, width = 0, height = 0;  // twips, the normal-state rectangle
    WindowState state = WindowState::Normal;
};

// Reads "\<form>\window_position" left/top/width/height (defaults 0, 50, half the screen's
// width, 0.7 of its height) and "\<form>\window_state" state (default 0).
StoredPlacement LoadPlacement(GuiValueStore& store, const std::string& formName, double screenWidthTwips,
                              double screenHeightTwips);

// Normal: stores the rectangle (values below zero as 0) and the state; maximised: stores
// fullscreenwidth/height from `maximisedWidth/Height` and the state; minimised: nothing.
void SavePlacement(GuiValueStore& store, const std::string& formName, const CurrentPlacement& placement,
                   double maximisedWidthTwips = 0, double maximisedHeightTwips = 0);

// A window's rectangle in pixels (for a window with a frame: its inside, without the frame).
struct PixelRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};
// What the window manager's frame adds around a window's inside, in pixels.
struct FrameMargins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// `window` fitted into `area` (the screen's usable part): with its frame wider or taller than
// the area it is shrunk to it, and then moved, as little as it takes, so that it lies inside.
// A placement remembered on a larger screen, or installed for one, so opens whole on a smaller.
PixelRect FitIntoArea(PixelRect window, const FrameMargins& frame, const PixelRect& area);

}  // namespace tarvolen::core::gui
