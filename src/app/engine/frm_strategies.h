#pragma once
// frm_Strategies: every strategy not deleted, one row each, with its activity box, live
// figures, reset progress and error status, refreshed on its own timer; and the commands on
// strategies (new, import, export, edit, clone, reset, stop and hedge, statistics, trades,
// delete, the activity switch, the column and font menus).

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "app/gui/window_registry.h"
#include "core/gui/grid_fields.h"

class QAction;
class QMenu;
class QTimer;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::engine {

class frm_Strategies final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_Strategies(const WindowContext& context, QWidget* parent = nullptr);
    ~frm_Strategies() override;

    // The hidden search button: 0 and 1 reload the grid whole (showing a window not shown
    // yet), 2 toggles the search-panel setting; every index then sets the refresh timer.
    void btn_Search_Click(int index);
    // The refresh of the grid (the window has one, LV(1)): incremental unless reload_all is 1
    // or the grid is empty.
    void RefreshData(int grid = 1);
    // Makes the strategy's row the current row (false when it is not listed).
    bool selectStrategy(int64_t strategyId);
    // Enables the right-click menu's items for a click on `row` (-1: below the last row).
    void preparePopup(int row);

    int reload_all = 0;
    gui::Grid* LV(int index) const { return index == 1 ? grid_ : nullptr; }
    QTimer* Timer1() const { return timer_; }
    QMenu* mRightPopup() const { return popup_; }
    bool busy() const { return busy_; }

    // The tray's preparation: the first search.
    void prepareToShow() override;
    void applyRefreshTimers() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QAction* item(QMenu* menu, const char* name, const QString& caption, void (frm_Strategies::*slot)());
    int64_t currentId() const;
    // Runs a command step; with error trapping on, a failure is logged (and shown when `box`
    // names a title) and the command goes on with its next step.
    bool trapped(const char* what, const std::function<void()>& step, const QString& box = {});
    void onTimer();
    void onCheckChanged(const QString& key, bool checked);
    void applyCellRules();
    void sortByActive();

    // Commands.
    void mnu_addnew_Click();
    void mnu_load_from_file_Click();
    void mnu_export_Click();
    void mnuSaveAllStrategies_Click();
    void mnu_edit_properties_Click();
    void editCurrent(bool restoreMinimized);
    void mnu_copy_Click();
    void mnuReset_Click();
    void mnu_hedge_Click();
    void mnu_statistic_Click();
    void mnu_trades_Click();
    void mnu_deletestrategy_Click();
    void mnusearch_Click();
    void fontChosen(bool family, int item);
    void runResetDialog(int option);

    const WindowContext& context_;
    gui::Grid* grid_ = nullptr;
    QTimer* timer_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* columnsMenu_ = nullptr;
    QMenu* fontFamilyMenu_ = nullptr;
    QMenu* fontSizeMenu_ = nullptr;
    core::gui::GridColumnFlags flags_;
    bool busy_ = false;
    int investmentCol_ = -1;
    int activeCol_ = -1;
    int strategyCol_ = -1;
    std::string lastRefreshError_;
};

}  // namespace tarvolen::app::engine
