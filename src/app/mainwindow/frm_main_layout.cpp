// The main window's layout pass, its dividers and the Window menu's strips.
#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/divider.h"
#include "app/mainwindow/frm_main.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_state.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {
bool tagIsOne(const QWidget* w) {
    // The Tag is read as a number, so "1" and "1.0" both count; non-numeric text reads as 0.
    return w->property("Tag").toString().toDouble() == 1;
}
}  // namespace

// Sums the pixel widths of the markets grid's visible columns, or returns 0 with no grid.
int frm_Main::marketsVisibleColumnsPx() const {
    gui::Grid* grid = LV(1);
    if (!grid) return 0;
    int sum = 0;
    for (int c = 0; c < grid->gridModel()->columnCount(); ++c)
        if (grid->isColumnVisible(c)) sum += grid->columnWidthPx(c);
    return sum;
}

// Returns the width in twips the right column asks for: the larger of the market strip's rightmost
// control plus one divider, and the runners grid's last visible lay column plus scroll bar, both
// frames and the margin. Returns 0 when neither applies.
int frm_Main::rightColumnWanted() const {
    int wanted = 0;
    // The market strip's controls; the hot buttons (shown while they fit) and controls parked out
    // of view do not count.
    int stripRight = 0;
    for (QWidget* c : picTool_[1]->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden controls, the halo, controls whose names start with "HB_" and controls parked
        // entirely above the strip (bottom below 0) do not count.
        if (c->isHidden() || c == picHalo_ || c->objectName().startsWith("HB_") || c->geometry().bottom() < 0)
            continue;
        stripRight = std::max(stripRight, c->geometry().right() + 1);
    }
    if (stripRight > 0) wanted = gc::PixelsToTwips(stripRight) + cm::kDividerWidth;
    // The runners grid through its last lay column shown, with its scroll bar and frame.
    if (gui::Grid* grid = LV(2)) {
        int layRight = 0;
        for (int c = 0; c < grid->gridModel()->columnCount(); ++c) {
            const QString key = grid->gridModel()->column(c).key;
            const bool depth = std::find(cm::kDepthColumns.begin(), cm::kDepthColumns.end(),
                                         key.toStdString()) != cm::kDepthColumns.end();
            // A lay column is the plain "Lay" column or a depth column whose key starts with
            // "Lay".
            const bool lay = key == "Lay" || (depth && key.startsWith("Lay"));
            if (!lay || !grid->isColumnVisible(c)) continue;
            const QHeaderView* header = grid->horizontalHeader();
            layRight = std::max(layRight, header->sectionPosition(c) + header->sectionSize(c));
        }
        if (layRight > 0) {
            const int px = layRight + grid->verticalScrollBar()->sizeHint().width() + 2 * grid->frameWidth();
            wanted = std::max(wanted, gc::PixelsToTwips(px) + cm::kRightColumnMargin);
        }
    }
    return wanted;
}

// Places the day tile and toolbar for a header area `visible` twips wide, in one of three layouts.
// Wide enough for the toolbar row: the tile sits at 6930 and the header keeps its base height.
// Room only for the tile: the toolbar drops to a second row at left 15. Narrower still: the tile
// moves to the second row at left 15, and the toolbar starts 60 twips to its right, e.g. a
// 1500-twip tile puts it at 15+1500+60 = 1575.
void frm_Main::arrangeHeader(int visible) {
    const int tileWidth = twipsRect(crCalOne_).width;
    const bool oneRow = visible >= cm::kToolbarRowRight + cm::kToolbarRoom;
    const bool tileInRowOne = visible >= 6930 + tileWidth + cm::kToolbarRoom;
    int height = cm::kHeaderHeight;
    int toolLeft = cm::kToolbarLeft, toolTop = 75;
    if (oneRow) {
        moveTwips(crCalOne_, 6930, 15);
    } else if (tileInRowOne) {
        moveTwips(crCalOne_, 6930, 15);
        toolLeft = 15;
        toolTop = cm::kHeaderHeight;
        height = toolTop + cm::kToolbarButton + 60;
    } else {
        moveTwips(crCalOne_, 15, cm::kHeaderHeight);
        toolLeft = 15 + tileWidth + 60;
        toolTop = cm::kHeaderHeight + 75;
        height = cm::kHeaderHeight + twipsRect(crCalOne_).height + 30;
    }
    // toolb(0), (2), (3), (4), (1) from left to right, as built.
    for (int index : {0, 2, 3, 4, 1}) {
        moveTwips(toolb_[size_t(index)], toolLeft, toolTop);
        toolLeft += cm::kToolbarStep;
    }
    const cm::Rect header = twipsRect(picTool_[0]);
    // The header is resized only when its height actually changes.
    if (header.height != height) placeTwips(picTool_[0], header.left, header.top, header.width, height);
}

void frm_Main::Form_Resize() {
    layoutWindow(true);
}

void frm_Main::relayoutSearchStrip() {
    layoutWindow(false);
}

void frm_Main::layoutWindow(bool resized) {
    // Nothing is laid out before the form is loaded, while it is minimized, while skipResize is 1,
    // or while a layout is already running.
    if (!gui::IsFormLoaded("frm_Main") || isMinimized() || skipResize == 1 || resizing_) return;
    resizing_ = true;
    try {
        // Only a real resize closes the floating panels and drop-downs and returns focus to the
        // search button.
        if (resized) {
            CloseFloatingPanels();
            closeDropDowns();
        }

        cm::MainLayoutInput in;
        in.scaleWidth = ScaleWidth();
        in.scaleHeight = ScaleHeight();
        in.marketsColumnsPx = marketsVisibleColumnsPx();
        // The toolbar's place in the header's one row, wherever the header now has it.
        in.toolbarRight = cm::kToolbarRowRight;
        in.splitVertical = splitVertical_;
        in.splitHorizontal = splitHorizontal_;
        // Until the user moves the divider, the markets grid gives way (down to the header's
        // account captions) so that a small screen still shows the market strip and the lay prices.
        if (!div1Moved_) {
            in.rightColumnWanted = rightColumnWanted();
            in.marketsFloor = twipsRect(crLbl_[3]).right() + cm::kToolbarRoom;
        }
        // The header must be arranged before its height is read on the next line, because
        // arrangeHeader can change that height.
        arrangeHeader(cm::FittedMarketsWidth(in) + cm::kDividerWidth);
        // A strip whose Tag is not 1 counts as 0 twips high.
        in.headerHeight = tagIsOne(picTool_[0]) ? twipsRect(picTool_[0]).height : 0;
        in.searchShown = tagIsOne(picTool_[4]);
        in.footerHeight = tagIsOne(picTool_[3]) ? twipsRect(picTool_[3]).height : 0;
        // Unlike footerHeight, this follows the footer's real visibility rather than its Tag.
        in.footerVisibleHeight = picTool_[3]->isHidden() ? 0 : twipsRect(picTool_[3]).height;
        in.marketStripTop = twipsRect(picTool_[1]).top;
        in.marketStripHeight = twipsRect(picTool_[1]).height;
        in.graphVisible = !picGraph_->isHidden();
        in.graphWidth = twipsRect(picGraph_).width;
        in.div1Top = twipsRect(div1_).top;
        // Slot i-1 holds button i's left edge, and a missing button gives 0.
        for (int i = 1; i <= cm::kHotButtonCount; ++i)
            in.hotButtonLefts[size_t(i - 1)] = hb_[size_t(i)] ? twipsRect(hb_[size_t(i)]).left : 0;

        // The layout computation calls back into layoutSearchStrip with the market strip's left
        // edge and uses the height it returns.
        const cm::MainLayout out =
            cm::LayoutMainWindow(in, [this](int stripLeft) { return layoutSearchStrip(stripLeft); });

        // The header spans the window; the market strip, raised above it, covers its right part.
        placeTwips(picTool_[0], 0, twipsRect(picTool_[0]).top, in.scaleWidth, twipsRect(picTool_[0]).height);
        const cm::Rect strip = twipsRect(picTool_[1]);
        placeTwips(picTool_[1], out.marketStripLeft, strip.top, out.marketStripWidth, strip.height);
        const cm::Rect search = twipsRect(picTool_[4]);
        placeTwips(picTool_[4], 0, out.searchTop, search.width, search.height);
        auto place = [this](gui::Grid* grid, const cm::Rect& r) {
            if (grid) placeTwips(grid, r.left, r.top, r.width, r.height);
        };
        place(LV(1), out.markets);
        place(LV(2), out.runners);
        place(LV(3), out.trades);
        placeTwips(picTool_[3], 0, out.footerTop, out.footerWidth, twipsRect(picTool_[3]).height);
        moveTwips(checkAll_, out.checkAllLeft, out.checkAllTop);
        checkAll_->raise();
        placeTwips(picGraph_, out.graph.left, out.graph.top, out.graph.width, out.graph.height);
        const cm::Rect note = twipsRect(txtHorsenote_);
        placeTwips(txtHorsenote_, note.left, note.top, note.width, out.noteHeight);
        placeTwips(div1_, out.div1.left, out.div1.top, out.div1.width, out.div1.height);
        placeTwips(div2_, out.div2.left, out.div2.top, out.div2.width, out.div2.height);
        if (resized && !btnSearch_->isHidden()) btnSearch_->setFocus();
        for (int i = 1; i < cm::kHotButtonCount; ++i)
            hb_[size_t(i)]->setVisible(out.hotButtonVisible[size_t(i - 1)]);
    } catch (const std::exception& e) {
        resizing_ = false;
        if (!core::manageErrors()) throw;
        int number = 0;
        if (auto* dbError = dynamic_cast<const core::db::DbError*>(&e)) number = dbError->code();
        core::WriteLog("ERROR: Form_Resize: (frm_Main) " + std::to_string(number) + " " + e.what());
        return;
    }
    resizing_ = false;
}

// Wraps the filter chips to fit before the market strip and returns the strip's height in twips.
// For example, with the strip at 9000 and the fees caption ending at 7000, the chips wrap at 8880;
// with the strip at 7050 they wrap at 7000.
int frm_Main::layoutSearchStrip(int marketStripLeft) {
    // The chips wrap up to 120 twips before the market strip, never before the header's last
    // account caption.
    const cm::Rect fees = twipsRect(crLbl_[3]);
    const int wrap = std::max(fees.right(), marketStripLeft - 120);
    const int height = LoadFilters(wrap);
    const cm::Rect r = twipsRect(picTool_[4]);
    placeTwips(picTool_[4], r.left, r.top, wrap, height);
    // Lowering keeps the search strip beneath the grids and strips that overlap it.
    picTool_[4]->lower();
    return height;
}

void frm_Main::closeDropDowns() {
    picture2_->lower();
    picture2_->hide();
    picture3_->hide();
}

void frm_Main::CloseFloatingPanels() {
    picInput_->lower();
    picInput_->hide();
    lsPrices_->hide();
    picHedge_->hide();
    picCustomValue_->hide();
    picHedge_->lower();
}

// ---- dividers ----

void frm_Main::div1_MouseDown(int x) {
    // While dragging, the divider turns grey and sits above the grids; the grab offset keeps it
    // from jumping under the pointer.
    div1_->setColour(QColor(0x80, 0x80, 0x80));
    div1_->raise();
    div1GrabX_ = x;
}

void frm_Main::div1_MouseMove(bool buttonDown, int x) {
    if (!buttonDown) return;
    // Div1DragLeft works out the new left edge from the grab offset and the window width; the
    // divider stays at top 0.
    const int left = cm::Div1DragLeft(twipsRect(div1_).left, x, div1GrabX_, ScaleWidth());
    moveTwips(div1_, left, 0);
}

void frm_Main::div1_MouseUp() {
    div1_->setColour(form_->palette().color(QPalette::Window));
    // The drop is stored as a percentage of the width, so the split scales with later resizes.
    splitVertical_ = cm::Div1ReleasePercent(twipsRect(div1_).left, ScaleWidth());
    // From now on layoutWindow stops measuring the right column's wish, so the user's split is
    // kept.
    div1Moved_ = true;
    Form_Resize();
    HoverFocusGrid = 0;  // the next pointer move over a grid gives it the focus again
}

void frm_Main::div2_MouseDown(int y) {
    div2_->setColour(QColor(0x80, 0x80, 0x80));
    div2_->raise();
    div2GrabY_ = y;
}

void frm_Main::div2_MouseMove(bool buttonDown, int y) {
    if (!buttonDown) return;
    const cm::Rect strip = twipsRect(picTool_[1]);
    // The divider stays just right of the markets grid; only its top follows the drag, given the
    // strip's bottom and the window height.
    const int left = (LV(1) ? twipsRect(LV(1)).width : 0) + cm::kGridGap;
    const int top = cm::Div2DragTop(twipsRect(div2_).top, y, div2GrabY_, strip.bottom(), ScaleHeight());
    moveTwips(div2_, left, top);
}

void frm_Main::div2_MouseUp() {
    div2_->setColour(form_->palette().color(QPalette::Window));
    // With no runners grid, the market strip's bottom stands in as the top, and a hidden footer
    // counts as 0.
    const int runnersTop = LV(2) ? twipsRect(LV(2)).top : twipsRect(picTool_[1]).bottom();
    const int footer = picTool_[3]->isHidden() ? 0 : twipsRect(picTool_[3]).height;
    const int usable = cm::RightColumnUsableHeight(ScaleHeight(), runnersTop, footer);
    splitHorizontal_ = cm::Div2ReleasePercent(twipsRect(div2_).top, runnersTop, usable);
    // The user's split is also kept separately in splitHorizontalUser_.
    splitHorizontalUser_ = splitHorizontal_;
    Form_Resize();
    HoverFocusGrid = 0;
}

// ---- the Window menu's strips ----
// Each keeps the strip's visibility, its Tag and the item's check mark moving together; each
// inverts its own, as a click does.

namespace {
void flipStrip(QWidget* strip) {
    // Visibility is inverted from the actual hidden state, and the Tag is toggled from its own
    // value, so the two flip independently.
    strip->setVisible(strip->isHidden());
    strip->setProperty("Tag", tagIsOne(strip) ? "0" : "1");
}
}  // namespace

void frm_Main::mnu_show_totals_Click() {
    mnuShowTotals_->setChecked(!mnuShowTotals_->isChecked());
    flipStrip(picTool_[0]);
    Form_Resize();
}

void frm_Main::mnu_search_Click() {
    mnuSearch_->setChecked(!mnuSearch_->isChecked());
    flipStrip(picTool_[4]);
    Form_Resize();
}

void frm_Main::mnu_show_footer_Click() {
    mnuShowFooter_->setChecked(!mnuShowFooter_->isChecked());
    flipStrip(picTool_[3]);
    Form_Resize();
}

void frm_Main::mnuShowHotButtons_Click() {
    const cm::Rect strip = twipsRect(picTool_[1]);
    // Any height other than the hot-button height switches to it, and the halo is shown only while
    // the buttons are.
    if (strip.height == cm::kMarketStripHeightHot) {
        placeTwips(picTool_[1], strip.left, strip.top, strip.width, cm::kMarketStripHeight);
        picHalo_->hide();
    } else {
        placeTwips(picTool_[1], strip.left, strip.top, strip.width, cm::kMarketStripHeightHot);
        picHalo_->show();
    }
    mnuShowHotButtons_->setChecked(!mnuShowHotButtons_->isChecked());
    Form_Resize();
}

void frm_Main::pic_tool_Click(int) {
    // Any click on a tool strip closes the drop-downs.
    closeDropDowns();
}

}  // namespace tarvolen::app::mainwindow
