#include "core/mainwindow/bet_panel_placement.h"

namespace tarvolen::core::mainwindow {

namespace {
constexpr int kTwipsPerPixel = 15;
constexpr int kOverlap = 150;
constexpr int kGap = 135;
}  // namespace

PanelPlacement PlacePanel(const PanelPlacementInput& in) {
    constexpr int t = kTwipsPerPixel;
    PanelPlacement p;
    // Where the column shows: its offset less the runners grid's horizontal scroll, on both
    // sides of the cell, so that a scrolled grid never pushes the panel out of the window.
    const int x0 = in.runnersGridLeft + t * (in.columnLeft - in.horizontalScroll);
    p.leftOfCell = x0 > in.windowWidth - in.betPanelWidth - 700;
    if (p.leftOfCell)
        p.left = x0 - in.panelWidth + kOverlap;
    else
        p.left = x0 + t * in.columnWidth - kOverlap;

    const int y0 =
        in.gridTop + t * in.headerHeight + t * in.rowTop + t * in.rowHeight - t - t * in.verticalScroll;
    p.aboveRow = y0 > in.windowHeight - in.panelHeight - 2 * t * in.rowHeight;
    p.top = p.aboveRow ? y0 - in.panelHeight - t * in.rowHeight + 45 : y0;

    const int w = in.panelWidth;
    const EdgeLine whole{0, w};
    const EdgeLine gap = p.leftOfCell ? EdgeLine{0, w - kGap} : EdgeLine{kGap, w};
    p.topEdge = p.aboveRow ? whole : gap;
    p.bottomEdge = p.aboveRow ? gap : whole;
    return p;
}

}  // namespace tarvolen::core::mainwindow
