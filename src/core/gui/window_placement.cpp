/*
 * Keeps a window's normal rectangle and state in the layout store under keys built from the form
 * name, and fits a pixel rectangle into a screen area. LoadPlacement and SavePlacement use the
 * same sections, "\<form>\window_position" and "\<form>\window_state", so the next load reads back
 * what a save wrote. FitIntoArea applies one shared routine to each axis in turn.
 */
#include "core/gui/window_placement.h"

#include <algorithm>

namespace tarvolen::core::gui {

StoredPlacement LoadPlacement(GuiValueStore& store, const std::string& formName, double screenWidthTwips,
                              double screenHeightTwips) {
    const std::string pos = "\\" + formName + "\\window_position";
    StoredPlacement p;
    p.left = store.number(pos, "left", 0);
    p.top = store.number(pos, "top", 50);
    p.width = store.number(pos, "width", screenWidthTwips / 2);
    p.height = store.number(pos, "height", screenHeightTwips * 0.7);
    // The state is set only when the store yields a number; otherwise it stays empty.
    if (auto s = store.number("\\" + formName + "\\window_state", "state", 0)) p.state = static_cast<int>(*s);
    return p;
}

void SavePlacement(GuiValueStore& store, const std::string& formName, const CurrentPlacement& placement,
                   double maximisedWidthTwips, double maximisedHeightTwips) {
    const std::string pos = "\\" + formName + "\\window_position";
    // Negative values are stored as 0; e.g. a left of -120 twips, with the window partly off the
    // left edge, is stored as 0.
    auto positive = [](double v) { return v > 0 ? v : 0.0; };
    switch (placement.state) {
        case WindowState::Minimised:
            // Returning here skips the state write too, so the last normal or maximised placement
            // stays stored.
            return;
        case WindowState::Normal:
            store.writeNumber(pos, "left", positive(placement.left));
            store.writeNumber(pos, "top", positive(placement.top));
            store.writeNumber(pos, "width", positive(placement.width));
            store.writeNumber(pos, "height", positive(placement.height));
            break;
        // The normal rectangle is left as stored, so restoring from maximised can still use it.
        case WindowState::Maximised:
            store.writeNumber(pos, "fullscreenwidth", positive(maximisedWidthTwips));
            store.writeNumber(pos, "fullscreenheight", positive(maximisedHeightTwips));
            break;
    }
    store.writeNumber("\\" + formName + "\\window_state", "state", static_cast<int>(placement.state));
}

PixelRect FitIntoArea(PixelRect window, const FrameMargins& frame, const PixelRect& area) {
    auto fit = [](int& pos, int& size, int before, int after, int areaPos, int areaSize) {
        // The size is clamped to what the area leaves after the frame, never below 1; e.g. width
        // 1500 in a 1280-wide area with frames of 8 and 8 becomes 1264.
        size = std::max(1, std::min(size, areaSize - before - after));
        // The far edge first, then the near one, so a window that only just fits keeps its
        // title bar and left edge on the screen.
        if (pos + size + after > areaPos + areaSize) pos = areaPos + areaSize - after - size;
        // Continuing the example: left 100 gives 100+1264+8 > 1280, so left becomes 1280-8-1264 =
        // 8; then 8-8 is not below 0, so it stays.
        if (pos - before < areaPos) pos = areaPos + before;
    };
    fit(window.left, window.width, frame.left, frame.right, area.left, area.width);
    fit(window.top, window.height, frame.top, frame.bottom, area.top, area.height);
    return window;
}

}  // namespace tarvolen::core::gui
