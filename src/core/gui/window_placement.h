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

}  // namespace tarvolen::core::gui
