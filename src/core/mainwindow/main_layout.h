#pragma once
// The main window's arrangement as arithmetic on twips: the layout pass (strips, the three grids,
// the dividers, the chart panel and which hot buttons fit), the dividers' drag and release, the
// stored divider values and the strategy drop-down's height. No window is touched here; the
// window applies the results.

#include <array>
#include <functional>

namespace tarvolen::core::mainwindow {

// Constants of the layout pass (twips).
inline constexpr int kMarketsExtraWidth = 350;      // added to the markets grid's column widths
inline constexpr int kToolbarRoom = 60;             // room right of toolb(1) in the natural width
inline constexpr int kToolbarRoomCut = 600;         // the same when the grid is cut to its natural width
inline constexpr int kDividerWidth = 75;            // div1's width, the gap before the market strip
inline constexpr int kRightColumnMargin = 60;       // right column = window less markets grid less this
inline constexpr int kBottomMargin = 30;            // under the markets grid and div1
inline constexpr int kGridGap = 90;                 // runners share less this; runners-to-trades gap
inline constexpr int kCheckAllLeft = 105;           // checkAll from the runners grid's left edge
inline constexpr int kCheckAllTop = 60;             // checkAll below the runners grid's top
inline constexpr int kChartHeight = 3810;           // the chart part of the chart panel
inline constexpr int kHotButtonRoom = 1260;         // room a hot button needs before the strip's right edge
inline constexpr int kHeaderHeight = 645;           // pic_tool(0)
inline constexpr int kMarketStripHeight = 975;      // pic_tool(1) without the hot-button row
inline constexpr int kMarketStripHeightHot = 1590;  // ... with it
inline constexpr int kHotButtonStep = 1185;         // HB(i) to HB(i+1)
inline constexpr int kHotButtonWidth = 1155;
inline constexpr int kHotButtonHeight = 525;
inline constexpr int kHotButtonTop = 1005;
inline constexpr int kHotButtonCount = 16;  // HB(1) to HB(16)
inline constexpr int kToolbarLeft = 7515;   // toolb's first button in the header's one row
inline constexpr int kToolbarStep = 435;
inline constexpr int kToolbarButton = 420;
inline constexpr int kToolbarButtons = 5;
// toolb(1)'s right edge with the toolbar in the header's one row.
inline constexpr int kToolbarRowRight = kToolbarLeft + (kToolbarButtons - 1) * kToolbarStep + kToolbarButton;
inline constexpr int kDivider2Height = 90;
inline constexpr int kDivider2MinBelowStrip = 1000;

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// What the pass reads. H0 and H3 are the heights of the header and footer strips when their Tag
// is "1", else 0.
struct MainLayoutInput {
    int scaleWidth = 0, scaleHeight = 0;  // the window's inner area
    int marketsColumnsPx = 0;             // sum of the widths (pixels) of the markets grid's visible columns
    int toolbarRight = 0;                 // toolb(1).Left + toolb(1).Width
    double splitVertical = 40;            // percent of scaleWidth
    double splitHorizontal = 75;          // percent of the right column's usable height
    int headerHeight = 0;                 // H0
    bool searchShown = false;             // pic_tool(4)'s Tag is "1"
    int footerHeight = 0;                 // H3
    int footerVisibleHeight = 0;  // pic_tool(3)'s height while it is visible (the runners grid tests that)
    int marketStripTop = 0;
    int marketStripHeight = kMarketStripHeight;
    bool graphVisible = false;
    int graphWidth = 0;
    int div1Top = 0;
    std::array<int, kHotButtonCount> hotButtonLefts{};  // HB(1) to HB(16)
    // Until the user moves the vertical divider: the room the right column wants (the market
    // strip's controls, the runners grid through its lay prices), measured from the markets
    // grid's right edge, and the narrowest the markets grid may become to give it. 0: no wish.
    int rightColumnWanted = 0;
    int marketsFloor = 0;
};

struct MainLayout {
    Rect markets, runners, trades;  // LV(1), LV(2), LV(3)
    int marketStripLeft = 0, marketStripWidth = 0;
    int searchTop = 0, searchHeight = 0;  // searchHeight: H4 as the pass counted it
    int footerTop = 0, footerWidth = 0;
    int checkAllLeft = 0, checkAllTop = 0;
    Rect graph;
    int noteHeight = 0;  // txt_horsenote
    Rect div1, div2;
    std::array<bool, kHotButtonCount - 1> hotButtonVisible{};  // HB(1) to HB(15); HB(16) never shows
};

// The markets grid's width: its columns' natural width (at least toolb(1)'s right edge plus 60),
// or the divider's share of the window when that is narrower; cut to the natural width (at least
// toolb(1)'s right edge plus 600) when the share is wider.
int MarketsGridWidth(int scaleWidth, double splitVertical, int marketsColumnsPx, int toolbarRight);

// The markets grid's width in the pass: MarketsGridWidth, then narrowed (never below
// marketsFloor, never wider than it was) so that the right column gets rightColumnWanted.
int FittedMarketsWidth(const MainLayoutInput& in);

// The layout pass. `layoutSearchStrip` lays the filter chips out for the market strip's new left
// edge and answers the search strip's height; it runs on every pass, also while the strip is
// hidden. Every size is clamped at 0, so a tiny window lays out without error.
MainLayout LayoutMainWindow(const MainLayoutInput& in,
                            const std::function<int(int marketStripLeft)>& layoutSearchStrip);

// ---- dividers ----
// div1 while dragged: its left edge, kept between 0 and scaleWidth - 75.
int Div1DragLeft(int left, int mouseX, int grabX, int scaleWidth);
// div1 released: the markets grid's share in percent (not below 0).
double Div1ReleasePercent(int left, int scaleWidth);
// div2 while dragged: its top, at least 1000 below the market strip's bottom and at most scaleHeight.
int Div2DragTop(int top, int mouseY, int grabY, int marketStripBottom, int scaleHeight);
// The right column's usable height: below the runners grid's top, less the footer while visible.
int RightColumnUsableHeight(int scaleHeight, int runnersTop, int footerVisibleHeight);
// div2 released: the runners grid's share in percent, kept between 0 and 99.
double Div2ReleasePercent(int top, int runnersTop, int usableHeight);
// A divider's percentage as stored: times 100, rounded to the nearest 16-bit integer, a half to
// the even neighbour.
int SeparatorStoredValue(double percent);

// ---- strategy drop-down ----
// The panel's height for `rows` rows: 270 a row plus 315, or, when that does not fit above the
// window's bottom less 420, the largest whole multiple of 285 that does (never below 0).
int SelectorPanelHeight(int rows, int innerHeight, int panelTop);

// ---- hot buttons ----
// HB(0)'s left edge: 15, or out of view (-1170) when "ALL" is not offered.
int HotButtonZeroLeft(bool distinctEnable);
// HB(i)'s left edge, each 1185 right of the one before.
int HotButtonLeft(int index, bool distinctEnable);

}  // namespace tarvolen::core::mainwindow
