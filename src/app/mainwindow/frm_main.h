#pragma once
// frm_Main: the program's working surface. The markets grid LV(1) on the left, the market strip,
// the runners grid LV(2) and the trades grid LV(3) on the right, the header, search, day and
// footer strips, the strategy and market-type drop-downs, the hot buttons, the floating bet,
// hedge and custom-value panels, the menu bar and the toolbar. Positions are twips of the
// window's inner area (core/mainwindow does the arithmetic); the window places its controls
// from them.
//
// The frame is built here; the grids' refresh, paint and events, the panels' content and the
// context menu are filled in by the members marked below as the grid and trading work's.

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QVector>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/window_registry.h"
#include "app/mainwindow/chart_panel.h"
#include "app/mainwindow/hedge_panel.h"
#include "app/mainwindow/image_list.h"
#include "app/mainwindow/markets_strips.h"
#include "core/gui/grid_fields.h"
#include "core/mainwindow/bet_panel_placement.h"
#include "core/mainwindow/grid_click_dispatch.h"
#include "core/mainwindow/main_layout.h"
#include "core/mainwindow/main_queries.h"
#include "core/mainwindow/main_state.h"
#include "core/mainwindow/markets_filters.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextEdit;
class QTimer;
class QToolButton;

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::core::gui {
class GuiValueStore;
class GridFieldSource;
}  // namespace tarvolen::core::gui
namespace tarvolen::app::gui {
class Grid;
class Prompts;
class crLabel;
class crCal2;
}  // namespace tarvolen::app::gui
namespace tarvolen::app::service {
class frm_SysTray;
}

namespace tarvolen::app::mainwindow {

class BetPanel;
class CustomValuePanel;
class Divider;
class FloatingPanel;
class GridContextMenu;
class MainGridRefreshCycle;
class PriceList;
class MarketsLoader;
class RunnersGridLoader;
class SilkCache;
class TradesGridLoader;
struct CellChangeHost;

// Set by a window that saves settings the main window's markets list depends on, just before it
// runs MainRefresh; MainRefresh clears it.
extern bool RefreshEventsRequested;

class frm_Main final : public QMainWindow, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    // What the window needs of the rest of the program. Every member may be left empty.
    struct Environment {
        gui::WindowRegistry* registry = nullptr;
        // The tray window (its commands: Strategies, Trades, Statistics, Options, System
        // Monitor, Exit, Compact, Reset); nullptr when there is none.
        std::function<service::frm_SysTray*()> tray;
        // Left empty: the program's application connection.
        std::function<core::db::Connection*()> appDb;
        // The questions and messages; nullptr: the standard dialogs.
        gui::Prompts* prompts = nullptr;
        // The help file; left empty: the one the setting chm_path names (start-up read it).
        std::function<QString()> helpFile;
        // The screen's size in pixels; left empty: the window's screen.
        std::function<QSize()> screenSize;
        // Told when the window has closed.
        std::function<void()> onUnload;
        // The clock of the markets list (countdowns, today, the focus times) and of the silk
        // requests; nullptr: the system clock.
        const core::Clock* clock = nullptr;
        // The jobs waiting in the broker (the footer's queue); left empty: the program's broker.
        std::function<std::optional<int64_t>()> queueDepth;
        // While the service's clocks skip because another program holds the database's write
        // lock, the time ("hh:mm:ss") they began to; else empty. Left empty: the tray's clocks.
        std::function<std::string()> lockSkipsSince;
        // The same while the program's own work keeps the prices from being polled (a long
        // write, a booking). Left empty: the tray's clocks.
        std::function<std::string()> ownWorkSince;
    };

    explicit frm_Main(Environment env, QWidget* parent = nullptr);
    ~frm_Main() override;

    // The Load handler: builds what the designed form does not hold, restores the user's
    // layout, shows the window and asks for the first search. On a failure (with error
    // trapping on) one log line is written and the window stays hidden.
    void Form_Load();
    // The layout pass.
    void Form_Resize();
    // The layout pass after the filter chips changed (a new country among the stored markets):
    // the chips' rows may move the markets grid, but the panels beside the runners and trades
    // grids, the strategy selectors and the keyboard focus stay as the user left them.
    void relayoutSearchStrip();

    // ---- public variables (empty counts as 0) ----
    int max_records = 0;
    int skipResize = 0;
    int SkipTrig = 0;
    int reload_all = 0;
    int reload_all_runners = 0;
    int reload_all_trades = 0;
    int goToFirstActive = 0;
    QString laspricedownload;  // "0" forces the next runners rebuild
    int skipRefresh = 0;
    int yscroll = 0;
    int crCalIndex = 0;
    int btn = 0;
    // The market the runners grid shows and the market of the trades grid (the runners and
    // trades refresh set them; 0 = none).
    int64_t FocusedRaceId = 0;
    int64_t TradesRaceId = 0;
    // From when the focused market's hold on the focus counts (a search, a pick, a move of the
    // markets grid's current row).
    QDateTime MarketFocusTime;

    // The strategy the window works with: "0" for all strategies, else a strategy id.
    QString CurrentStrategy() const;

    // ---- operations other windows and the tray run ----
    void MainRefresh(bool refresh_events);
    void LoadStrategiesGrid(int64_t arg_id_race);
    void LoadHotButtons(int pressedButton, bool setFocus);
    void RefreshGridNow(int grid, bool full);
    void ShowBestPriceColumns(int depth);
    // Search: only index 0 acts.
    void btn_Search_Click(int index);
    // The trading panels: bet panel, price list, hedge and custom-value panels.
    void CloseFloatingPanels();

    // ---- handlers ----
    void cr_Lbl_Click(int index);
    void cr_Lbl_MouseDown(int index);
    void HB_Click(int index);
    void toolb_Click(int index);
    void mnu_show_totals_Click();
    void mnu_search_Click();
    void mnuShowHotButtons_Click();
    void mnu_show_footer_Click();
    void mnuTracer_Click();
    void mnuDbCommand_Click();
    void mnu_shirnk_db_Click();
    void mnu_reset_db_Click();
    void mnuOptions_Click();
    void mnuAbout_Click();
    void mnuHelpOnline_Click();
    void mnuMasaniello_Click();
    void btn_NextRace_Click(int index);
    void crCalOne_Click();
    void crCal_Click(int index);
    void crCal_DblClick(int index);
    // The filter chips and the keyword box.
    void crSearch_Click(core::mainwindow::ChipGroup group, int index);
    void txt_Horsename_Click();
    void txt_Horsename_KeyUp();
    // "Export To .csv" of the markets grid's menu and Tools > "Import Forecasts".
    void mnuExportRaces_Click();
    void mnuImportBS_Click();
    // The grids' right-click menu (the markets grid: its market commands; the trades grid: View Log).
    void ShowGridPopupMenu(int grid);
    // The trades grid's "View Log": the trade details window on the current row's trade.
    void mnu_trade_details_Click();
    // The countries of the stored markets as the clock keeps them ("'GB','IE'").
    QString LoadCountryDistinct();
    // The tick of Timer1, Timer2 or Timer3 (grid 1, 2, 3).
    void Timer_Timer(int grid);
    void cmd_CloseCal_Click();
    void pic_tool_Click(int index);
    // Dividers, in twips of the inner area.
    void div1_MouseDown(int x);
    void div1_MouseMove(bool buttonDown, int x);
    void div1_MouseUp();
    void div2_MouseDown(int y);
    void div2_MouseMove(bool buttonDown, int y);
    void div2_MouseUp();

    // ---- the grids' looks and events, the drop-downs and the hot buttons' menu ----
    int HoverFocusGrid = 0;   // the grid that last took the focus from the pointer
    int LastMouseUpGrid = 0;  // the grid a mouse button was last released on (its font menus)
    SilkCache* silkCache() const { return silks_; }
    // The runners grid's loader with the market strip's state.
    RunnersGridLoader* runnersLoader() const;
    void HB_MouseUp(int index, Qt::MouseButton button);
    void mnusubstrategies_Click(int64_t strategyId);
    void mnudisable_Click();
    void ClearHotButton();
    void mnuBackgroundColor_Click();
    void mnusubfontsize_Click(int item);
    void mnusubfontfamily_Click(int item);
    void LoadTypesGrid(int64_t arg_id_race);
    void checkAll_Click();
    void chk_market_check_presence_MouseUp();
    // The runners and trades grids' "Expression Watcher" and the runners grid's hidden "Ladder"
    // (frm_main_analysis.cpp).
    void mnu_exprwatch_Click();
    void mnu_exprwatch_trade_Click();
    void mnu_ladder_Click();
    // "Chart And Notes" (the chart panel's command; filled by the trading work).
    void mnu_edit_horse_note_Click();
    // ---- the grids' click dispatcher and the trading panels ----
    // The release of a mouse button over grid 1, 2 or 3 at `pos` (pixels of the grid's viewport).
    // True when the grid is to do nothing of its own for this release.
    bool LV_MouseUp(int index, Qt::MouseButton button, const QPoint& pos);
    // The custom-value panel for a runner of the runners grid (row and column from 0).
    void ShowCustomValuePanel(int grid, int col, int row);
    // Fits an open bet panel to the focused market (the runners grid's refresh calls it).
    void SetInputPersistence(const QString& marketStatus, const QString& persistenceEnabled,
                             const QString& spMarket);
    BetPanel* pic_Input() const { return picInput_; }
    CustomValuePanel* pic_customvalue() const { return picCustomValue_; }
    PriceList* ls_Prices() const { return priceList_; }
    HedgePanel* pic_hedge() const { return picHedge_; }
    ChartPanel* pic_Graph() const { return picGraph_; }
    GridContextMenu* contextMenu() const { return contextMenu_.get(); }
    QLabel* lbl_persists() const { return lblPersists_; }
    QFrame* pic_Halo() const { return picHalo_; }

    // ---- RegisteredWindow ----
    void reloadMainWindow(bool afterReset) override;
    void reloadMainStrategies() override;
    void refreshMainWindow() override;
    void reloadMainHotButtons(int pressedButton) override;
    void applyRefreshTimers() override;
    QString shownDay() const override;
    void showDay(const QString& day) override;

    // ---- state for the neighbours and tests ----
    // The caption without the notice of skipped clocks (the focused market's title).
    QString captionBase() const { return captionBase_; }
    // Looks again whether the clocks skip for another program's lock, and says so in the caption
    // (at each tick of its own timer).
    void showLockNotice();
    double splitVertical() const { return splitVertical_; }
    double splitHorizontal() const { return splitHorizontal_; }
    double splitHorizontalUser() const { return splitHorizontalUser_; }
    QString firstMarketDate() const { return firstMarketDate_; }
    QString lastMarketDate() const { return lastMarketDate_; }
    int refreshCount() const { return refreshCount_; }
    gui::Grid* LV(int g) const;
    gui::crLabel* cr_Lbl(int index) const;
    QPushButton* HB(int index) const;
    gui::crCal2* crCal(int index) const {
        return index >= 0 && index < crCal_.size() ? crCal_[index] : nullptr;
    }
    int crCalCount() const { return int(crCal_.size()); }
    gui::crCal2* crCalOne() const { return crCalOne_; }
    QLineEdit* txt_Horsename() const { return txtHorsename_; }
    QLabel* lbl_Money(int index) const {
        return index >= 0 && index < 4 ? lblMoney_[size_t(index)] : nullptr;
    }
    const QVector<gui::crLabel*>& searchChips(core::mainwindow::ChipGroup group) const;
    QMenu* gridPopup() const { return mRightPopup_; }
    QWidget* pic_tool(int index) const;
    const MainImages& images() const { return images_; }
    // The image lists a main grid names its icons by (1-based positions).
    QVector<const ImageList*> gridImageLists(int g) const;
    const core::gui::GridColumnFlags& gridColumnFlags() const { return gridColumnFlags_; }
    // Inner-area size in twips.
    int ScaleWidth() const;
    int ScaleHeight() const;
    // A control's rectangle in twips of the inner area.
    core::mainwindow::Rect twipsRect(const QWidget* w) const;

  signals:
    // Search (index 0) ran: the markets grid was asked for a full reload.
    void searchRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class Divider;

    // The caption: the notice of skipped clocks, if any, in front of `caption`.
    void setCaption(const QString& caption);

    // The designed form.
    void buildForm();
    void buildHeaderStrip();
    void buildMarketStrip();
    void buildOtherStrips();
    void buildPanels();
    void buildMenus();
    void buildToolbar();
    QAction* addMenuItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut,
                         void (frm_Main::*handler)());
    void restack();
    // The analysis windows' items of the grids' menu, and their states for a pop-up on `grid`.
    void buildAnalysisItems();
    void showAnalysisItems(int grid);

    // Load's parts.
    void paintHeaderLabels();
    void recolourToggles();
    void createHotButtons();
    void setupMainGrids();
    void setupDropDownGrids();
    void readDividers();
    void applyPlacement(bool includeState);
    void loadStakeButtons();
    void loadPriceList();
    void replayStripMenus();

    // Layout helpers.
    void placeTwips(QWidget* w, int left, int top, int width, int height) const;
    void moveTwips(QWidget* w, int left, int top) const;
    int layoutSearchStrip(int marketStripLeft);
    // The layout pass; `resized` (the window's own resize) also closes the floating panels and
    // drop-downs and gives the focus to the search button.
    void layoutWindow(bool resized);
    int marketsVisibleColumnsPx() const;
    // What the right column wants beside the markets grid (twips): the market strip's controls
    // and the runners grid through its lay prices.
    int rightColumnWanted() const;
    // The header's controls in one row when `visible` twips of it show left of the market strip,
    // else the day tile and the toolbar in a second row (the header grows to hold it).
    void arrangeHeader(int visible);
    void closeDropDowns();

    // Hot buttons and the selector.
    void applyStrategyOptions(int lsRow);
    void refreshCommandStates();
    void setHotButtonLook(int i, const core::mainwindow::HotButtonLook& look);
    void setHotButtonBold(int i, bool bold);
    void placeHalo(int i);
    void openStrategySelector();
    void mainRefreshRest(bool refresh_events);

    // Commands that reach other windows.
    bool windowAvailable(const QString& name) const;
    QWidget* openRegistered(const QString& name);
    void runTrayCommand(void (service::frm_SysTray::*command)(), const QString& window);
    void Form_Unload();

    // The price clicks and the panels (frm_main_clicks.cpp).
    void priceClick(core::mainwindow::ClickButton button, core::mainwindow::PriceColumn column, int row,
                    int col);
    void directSave(int row, int col, core::mainwindow::BetSide side);
    void openBetPanel(int row, int col, core::mainwindow::BetSide side);
    void setRunnersRowMode(bool on, int row, int col);
    core::mainwindow::PanelPlacement placementBeside(const FloatingPanel* panel, int grid, int row,
                                                     int col) const;
    core::mainwindow::UserNumberFormat userFormat() const;
    // The runner of a runners-grid row as the panels name it: "7 - Name".
    QString runnerCaption(int row) const;
    // The hedge panel, the commands of the grids' menu, the hedge-all button, the chart panel and
    // the notes file (frm_main_trading.cpp).
    void ShowHedgePanel(int grid, int row, int col, double x, double y);
    void mnu_runner_hedge_Click();
    void mnu_hedge_Click();
    void mnu_delete_unmatched_Click();
    void buildTrading();
    void pl_btn_Click();
    void mnuExportHorses_Click();
    void mnuImportHorses_Click();
    // The key of the grid's current row; nullopt for none.
    std::optional<int64_t> currentRowKey(int grid) const;
    // A menu command: a failure is logged and shown in the "TARVOLEN GUI ERROR" box.
    void guiCommand(const std::function<void()>& command);
    // The chart panel follows the runners grid's row.
    void chartFollowRow(int row);
    void chartAndNotes();

    // Settings writes that may fail under error trapping without ending the handler.
    void trapped(const std::function<void()>& step);

    // ---- the grid and trading work fills these ----
    // One refresh of a main grid (1 markets, 2 runners, 3 trades) inside the refresh frame.
    void RefreshMainGrid(int grid);
    // The loaders the frame runs.
    void loadMainGrid(int grid);
    void loadRunnersGrid();
    void loadTradesGrid();
    // The runners and trades loaders and the grids' current-cell change (frm_main_runners.cpp).
    void setupRunnersAndTrades();
    void sizeGridsAfterFullLoad(int rows);
    void hedgeButtonCheck();
    // The markets grid's refresh machinery, made once the grids exist.
    void setupMarkets();
    const core::Clock& clock() const;
    QDateTime now() const;
    // The footer, money labels and status icons.
    void refreshFooter();
    // The strips' widgets as the markets code takes them.
    DayStripWidgets dayStripWidgets();
    SearchStripWidgets searchStripWidgets();
    // Lays out the filter chips and the keyword box for the wrap width; answers the search
    // strip's height (one row of 330 per chip row).
    int LoadFilters(int wrapWidth);
    // Builds the day tiles around the date.
    void LoadCalendarDays(const QDateTime& date);
    // The market-type drop-down from the market strip.
    void openMarketTypeList();
    // The choice of a row in the strategy drop-down.
    void Ls_CurCellChange(int row);

    // The grids' looks and events (frm_main_events.cpp, frm_main_dropdowns.cpp).
    void setupGridLooks();
    void setupDropDownLooks();
    int gridIndexOf(const QObject* watched) const;  // 1 to 3 for a main grid or its viewport, else 0
    bool gridEvent(int index, QEvent* event);
    bool dropDownEvent(QObject* watched, QEvent* event);
    bool LV_CellCheckChange(int index, int row, int col, Qt::CheckState state);  // false keeps the box
    void LV_Click(int index, int row, int col);
    bool LV_ColHeaderClick(int index, int col);  // false: the grid does not sort by the column
    void LV_DblClick(int index, int row, int col);
    void LV_MouseMove(int index);
    bool LV_ColHeaderEndDrag(int index, int col);  // false puts the column back
    void LV_ScrollBarPosChanged(int index);
    void cancelEventUnmatched();
    bool strategyActive() const;
    void inactiveStrategyMessage();
    void reloadForFonts();
    void ls_Types_CurCellChange(int row);
    void refreshKeepingRunnerRow(bool fullRunners);
    void fillHotButtonMenu();
    void hotButtonMenuTriggered(QAction* item);

    core::db::Connection& db() const;
    core::gui::GuiValueStore& store() const;
    gui::Prompts& prompts() const;

    Environment env_;
    std::unique_ptr<core::gui::GuiValueStore> store_;
    std::unique_ptr<core::gui::GridFieldSource> fields_;
    core::db::Connection* storeDb_ = nullptr;

    QWidget* form_ = nullptr;  // the inner area
    std::array<QFrame*, 5> picTool_{};
    std::array<gui::crLabel*, core::mainwindow::kHeaderLabelCount> crLbl_{};
    std::array<QLabel*, 4> lblMoney_{};
    std::array<QLabel*, 4> lblMoneyRunners_{};
    std::array<QPushButton*, 17> hb_{};
    std::array<QToolButton*, 5> toolb_{};
    std::array<QToolButton*, 2> btnNextRace_{};
    std::array<QLabel*, 8> syspic_{};
    QFrame* picHalo_ = nullptr;
    QWidget* picRun_ = nullptr;
    QLabel* lblPersists_ = nullptr;
    QPushButton* plBtn_ = nullptr;
    QCheckBox* chkMarketPresence_ = nullptr;
    QCheckBox* checkAll_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    gui::crLabel* crSearchKeyword_ = nullptr;
    QLineEdit* txtHorsename_ = nullptr;
    gui::crCal2* crCalOne_ = nullptr;
    QVector<gui::crCal2*> crCal_;
    QPushButton* cmdCloseCal_ = nullptr;
    ChartPanel* picGraph_ = nullptr;
    QLabel* picHorseName_ = nullptr;
    QLabel* picPedigree_ = nullptr;
    QTextEdit* txtHorsenote_ = nullptr;
    BetPanel* picInput_ = nullptr;
    HedgePanel* picHedge_ = nullptr;
    std::unique_ptr<GridContextMenu> contextMenu_;
    CustomValuePanel* picCustomValue_ = nullptr;
    PriceList* priceList_ = nullptr;
    QFrame* picture2_ = nullptr;
    QFrame* picture3_ = nullptr;
    gui::Grid* ls_ = nullptr;
    gui::Grid* lsTypes_ = nullptr;
    gui::Grid* lsPrices_ = nullptr;
    QLabel* picReload_ = nullptr;
    Divider* div1_ = nullptr;
    Divider* div2_ = nullptr;

    QMenu* mRightPopup_ = nullptr;
    QMenu* mnuFontFamily_ = nullptr;
    QMenu* mnuFontSize_ = nullptr;
    QMenu* ddmstrategies_ = nullptr;
    QAction* mnuExprWatch_ = nullptr;
    QAction* mnuExprWatchTrade_ = nullptr;
    QAction* mnuLadder_ = nullptr;
    std::array<QMenu*, 3> mnuColumns_{};
    QAction* mnuShowTotals_ = nullptr;
    QAction* mnuSearch_ = nullptr;
    QAction* mnuShowHotButtons_ = nullptr;
    QAction* mnuShowFooter_ = nullptr;

    std::array<QTimer*, 3> gridTimers_{};  // Timer1 markets, Timer2 runners, Timer3 trades
    QTimer* lockNoticeTimer_ = nullptr;    // showLockNotice
    QString captionBase_;
    QString lockNotice_;

    gui::GridWindow gridWindow_;
    core::gui::GridColumnFlags gridColumnFlags_;
    MainImages images_;
    SilkCache* silks_ = nullptr;
    std::unique_ptr<RunnersGridLoader> runnersLoader_;
    std::unique_ptr<TradesGridLoader> tradesLoader_;
    std::unique_ptr<CellChangeHost> cellHost_;
    QString defaultMarketTypes_;  // DefaultMarketTypes of the focused market's sport
    QString lastChartKey_;        // LastChartKey
    int lsHoverRow_ = -1, typesHoverRow_ = -1;

    double splitVertical_ = 40;
    double splitHorizontal_ = 75;
    double splitHorizontalUser_ = 75;
    QString firstMarketDate_, lastMarketDate_;
    int refreshCount_ = 0;
    int div1GrabX_ = 0, div2GrabY_ = 0;
    QVector<gui::crLabel*> crSearchSport_, crSearchCountries_, crSearchStatuses_;
    QString countryDistinct_;
    int lastRefreshDay_ = 0;
    // 1 from showDay until the next first-active search, which then stays on the chosen day.
    int keepDay_ = 0;
    QString lastCountryDistinct_;
    QString marketsCsvFolder_, xmlFolder_;
    QAction* mnuExportRaces_ = nullptr;
    QAction* mnuTradeDetails_ = nullptr;
    std::unique_ptr<MainGridRefreshCycle> cycle_;
    std::unique_ptr<MarketsLoader> marketsLoader_;
    bool loaded_ = false;

    // Guards: a loader never runs inside itself; a queued follow-up runs once.
    bool loadingHotButtons_ = false;
    bool loadingStrategies_ = false;
    bool mainRefreshQueued_ = false;
    bool mainRefreshEvents_ = false;
    bool resizing_ = false;
    // The user has moved the vertical divider: from then on its share alone sizes the markets grid.
    bool div1Moved_ = false;
};

}  // namespace tarvolen::app::mainwindow
