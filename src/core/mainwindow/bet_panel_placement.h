#pragma once
// Where a floating panel of the main window (bet, hedge and custom-value panels)
// opens beside the clicked cell of a grid: right of the cell unless that lies too
// far right, below the row unless that lies too low, overlapping the cell by 150
// twips, with a gap of 135 twips in the edge line at the corner that touches the
// cell. Grid measures come in pixels and count 15 twips each, whatever the screen.
// The column is taken where it shows, its offset less the runners grid's scroll.

namespace tarvolen::core::mainwindow {

struct PanelPlacementInput {
    // Twips.
    int windowWidth = 0, windowHeight = 0;  // the main window's outer size
    int betPanelWidth = 0;                  // the across threshold uses the bet panel's width for every panel
    int panelWidth = 0, panelHeight = 0;    // the panel being placed
    int runnersGridLeft = 0;                // across: the runners grid (the trades grid has the same left)
    int gridTop = 0;                        // down: the clicked grid
    // Pixels.
    int columnLeft = 0, columnWidth = 0;  // the clicked column's offset and width
    int horizontalScroll = 0;             // of the runners grid
    int headerHeight = 0;                 // of the clicked grid
    int rowTop = 0, rowHeight = 0;        // the clicked row's offset and height
    int verticalScroll = 0;               // of the clicked grid
};

// An edge line of the panel runs from `from` to `to` (twips, across the panel).
struct EdgeLine {
    int from = 0, to = 0;
    bool operator==(const EdgeLine&) const = default;
};

struct PanelPlacement {
    int left = 0, top = 0;
    bool leftOfCell = false;
    bool aboveRow = false;
    EdgeLine topEdge, bottomEdge;
};

PanelPlacement PlacePanel(const PanelPlacementInput& in);

}  // namespace tarvolen::core::mainwindow
