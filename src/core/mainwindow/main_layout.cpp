/*
 * Turns the window's measurements into twip positions for the main window, with no window calls:
 * MarketsGridWidth and FittedMarketsWidth size the markets grid, and LayoutMainWindow derives
 * every other rectangle from that width and from the header, search and footer heights, top to
 * bottom. The divider functions work in pairs: the drag functions clamp a moving edge, the release
 * functions turn that edge back into the percentages the layout pass reads, and
 * SeparatorStoredValue turns those percentages into their stored integers.
 */
#include "core/mainwindow/main_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvolen::core::mainwindow {

namespace {
int atLeastZero(long v) {
    return v < 0 ? 0 : static_cast<int>(v);
}
int percentOf(int value, double percent) {
    return static_cast<int>(std::lround(value * percent / 100.0));
}
}  // namespace

int MarketsGridWidth(int scaleWidth, double splitVertical, int marketsColumnsPx, int toolbarRight) {
    // Columns are counted in pixels at 15 twips each. Example: 200 px gives 3350; toolbarRight
    // 3000 keeps that; a 40% split of 12000 is 4800, which is wider, so the cut rule raises 3350
    // to 3600.
    int natural = kMarketsExtraWidth + 15 * marketsColumnsPx;
    if (natural < toolbarRight + kToolbarRoom) natural = toolbarRight + kToolbarRoom;
    const int split = percentOf(scaleWidth, splitVertical);
    if (split > natural) {
        if (natural < toolbarRight + kToolbarRoomCut) natural = toolbarRight + kToolbarRoomCut;
        return natural;
    }
    return atLeastZero(split);
}

int FittedMarketsWidth(const MainLayoutInput& in) {
    const int width = MarketsGridWidth(in.scaleWidth, in.splitVertical, in.marketsColumnsPx, in.toolbarRight);
    if (in.rightColumnWanted <= 0) return width;
    // Narrows only toward the right column's wish and never widens. Example: width 3600,
    // scaleWidth 12000, wanted 9000, floor 2500 gives min(3600, 3000) = 3000.
    const int fitted = std::max(in.marketsFloor, in.scaleWidth - in.rightColumnWanted);
    return atLeastZero(std::min(width, fitted));
}

MainLayout LayoutMainWindow(const MainLayoutInput& in,
                            const std::function<int(int marketStripLeft)>& layoutSearchStrip) {
    MainLayout out;
    const int w = in.scaleWidth, h = in.scaleHeight;
    const int h0 = in.headerHeight, h3 = in.footerHeight;

    const int marketsWidth = FittedMarketsWidth(in);
    out.markets.left = 0;
    out.markets.width = marketsWidth;

    // max() with the divider width keeps the strip at least 150 twips narrower than the window
    // even when the markets grid is 0 wide.
    out.marketStripWidth = atLeastZero(long(w) - std::max(marketsWidth, kDividerWidth) - kDividerWidth);
    out.marketStripLeft = marketsWidth + kDividerWidth;

    out.runners.left = out.marketStripLeft;
    out.trades.left = out.runners.left;
    out.runners.width =
        atLeastZero(long(w) - marketsWidth - kRightColumnMargin - (in.graphVisible ? in.graphWidth : 0));
    out.trades.width = atLeastZero(long(w) - marketsWidth - kRightColumnMargin);

    out.searchTop = h0;
    // The callback runs even while the search strip is hidden, so the filter chips follow the
    // strip's left edge; its height counts only when shown.
    const int searchHeight = layoutSearchStrip ? layoutSearchStrip(out.marketStripLeft) : 0;
    const int h4 = in.searchShown ? std::max(0, searchHeight) : 0;
    out.searchHeight = h4;

    out.markets.top = h0 + h4;
    out.runners.top = in.marketStripTop + in.marketStripHeight;
    out.markets.height = atLeastZero(long(h) - h0 - h4 - h3 - kBottomMargin);

    out.footerTop = out.markets.top + out.markets.height + 15;
    out.footerWidth = atLeastZero(w);

    out.checkAllTop = out.runners.top + kCheckAllTop;
    out.checkAllLeft = out.runners.left + kCheckAllLeft;

    const int room = h - out.runners.top - in.footerVisibleHeight;
    // Example: height 9000, runners top 2300 and footer 400 leave 6300; 75% is 4725, less the 90
    // gap, gives 4635.
    out.runners.height = atLeastZero(std::lround(room * in.splitHorizontal / 100.0) - kGridGap);

    out.graph.width = atLeastZero(in.graphWidth);
    out.graph.height = out.runners.height;
    out.graph.top = out.runners.top - 15;
    out.graph.left = w - out.graph.width;
    out.noteHeight = atLeastZero(long(out.graph.height) - kChartHeight);

    out.trades.top = out.runners.top + out.runners.height + kGridGap;
    int tradesRoom = std::max(0, h - out.trades.top);
    // A floor of 15 keeps the trades room from collapsing before the footer and the 15-twip gap
    // are taken off.
    if (tradesRoom < 15) tradesRoom = 15;
    out.trades.height = atLeastZero(long(tradesRoom) - h3 - 15);

    out.div1 = Rect{out.markets.width, in.div1Top, kDividerWidth,
                    atLeastZero(long(h) - h3 - in.div1Top - kBottomMargin)};
    out.div2 =
        Rect{out.runners.left, out.runners.top + out.runners.height, out.trades.width, kDivider2Height};

    // Only HB(1) to HB(15) are tested; each shows while its left edge stays 1260 short of the
    // strip's right edge.
    for (int i = 0; i < kHotButtonCount - 1; ++i)
        out.hotButtonVisible[size_t(i)] =
            out.marketStripWidth - kHotButtonRoom > in.hotButtonLefts[size_t(i)];
    return out;
}

int Div1DragLeft(int left, int mouseX, int grabX, int scaleWidth) {
    int next = left + mouseX - grabX;
    if (next < 0) next = 0;
    if (next > scaleWidth - kDividerWidth) next = scaleWidth - kDividerWidth;
    return next;
}

double Div1ReleasePercent(int left, int scaleWidth) {
    if (scaleWidth <= 0) return 0;
    return std::max(0.0, left * 100.0 / scaleWidth);
}

int Div2DragTop(int top, int mouseY, int grabY, int marketStripBottom, int scaleHeight) {
    int next = top + mouseY - grabY;
    if (next < marketStripBottom + kDivider2MinBelowStrip) next = marketStripBottom + kDivider2MinBelowStrip;
    if (next > scaleHeight) next = scaleHeight;
    return next;
}

int RightColumnUsableHeight(int scaleHeight, int runnersTop, int footerVisibleHeight) {
    return scaleHeight - runnersTop - footerVisibleHeight;
}

double Div2ReleasePercent(int top, int runnersTop, int usableHeight) {
    if (usableHeight <= 0) return 0;
    // Adds kGridGap back so that it undoes the layout pass's runners height: releasing div2 where
    // it was drawn returns the same split.
    return std::clamp(100.0 * (top - runnersTop + kGridGap) / usableHeight, 0.0, 99.0);
}

int SeparatorStoredValue(double percent) {
    // Example: 37.125 becomes 3712.5, which rounds to 3712. Clamping to the 16-bit range follows.
    const double v = std::nearbyint(percent * 100.0);  // the default rounding mode: a half to even
    return static_cast<int>(std::clamp(v, double(std::numeric_limits<int16_t>::min()),
                                       double(std::numeric_limits<int16_t>::max())));
}

int SelectorPanelHeight(int rows, int innerHeight, int panelTop) {
    int height = rows * 270 + 315;
    const int available = innerHeight - panelTop - 420;
    // Example: 10 rows want 3015; inner height 3000 and top 500 leave 2080, so 7 × 285 = 1995.
    if (height > available) height = static_cast<int>(std::floor(available / 285.0)) * 285;
    return std::max(0, height);
}

int HotButtonZeroLeft(bool distinctEnable) {
    // Without "ALL", HB(0) sits one step left of 15 (at -1170), so HB(1) takes its place at 15.
    return distinctEnable ? 15 : 15 - kHotButtonStep;
}

int HotButtonLeft(int index, bool distinctEnable) {
    return HotButtonZeroLeft(distinctEnable) + index * kHotButtonStep;
}

}  // namespace tarvolen::core::mainwindow
