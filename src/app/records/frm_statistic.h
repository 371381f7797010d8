#pragma once
// frm_Statistic: the results per day, month or year of one strategy, of all strategies together
// or of a group of strategies, kept current on a timer by the keyed refresh (new periods are
// appended); from a row it opens the Trades window on that period, and its rows export to CSV.
//
// Opened by the tray's Statistic item (its preparation runs the first search) and by the
// Strategies window with OpenArgs::strategyId (that strategy chosen, then a search).

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/background_read.h"
#include "app/gui/window_registry.h"
#include "core/gui/grid_fields.h"
#include "core/records/statistics.h"

class QAction;
class QComboBox;
class QMenu;
class QRadioButton;
class QTimer;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::records {

class frm_Statistic final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_Statistic(const WindowContext& context, QWidget* parent = nullptr);
    ~frm_Statistic() override;

    // The hidden search button: index 0 takes the chosen unit and strategy and reloads the grid
    // (the separator item reloads nothing); every index then sets the refresh timer.
    void btn_Search_Click(int index);
    // The refresh of grid 1: incremental unless reload_all is 1 or the grid is empty.
    void RefreshStatistics(int grid = 1);
    // The Strategies window's opening: chooses the strategy (when listed) and searches.
    void openOnStrategy(int64_t strategyId);

    int reload_all = 0;
    gui::Grid* LV(int index) const { return index == 1 ? grid_ : nullptr; }
    QComboBox* lst_Strategy() const { return strategies_; }
    QRadioButton* radio_unit(int i) const { return units_[i]; }
    QTimer* Timer1() const { return timer_; }
    // The timer's read, done on a thread of its own.
    gui::BackgroundRead& backgroundRead() const { return *background_; }
    QMenu* mRightPopup() const { return popup_; }

    // The popup's items for a right click on the grid (View Trades needs a row and the Trades
    // window).
    void preparePopup();
    void mnuviewtrades_Click();
    void mnu_csv_Click();
    void mnusearch_Click();

    void retarget(const gui::OpenArgs& args) override;
    void prepareToShow() override;
    void applyRefreshTimers() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void fontChosen(bool family, int item);
    void applyBoxHeight();
    // The timer's refresh: read on the background thread, applied when it comes back.
    void tickStatistics();
    std::vector<core::records::StatisticRow> readStatistics(core::db::Connection& db) const;
    void applyStatistics(const std::vector<core::records::StatisticRow>& rows);
    // Runs a refresh's step with its error trap (a failure repeated at every tick is logged once).
    void refreshStep(const std::function<void()>& step);

    const WindowContext& context_;
    QWidget* picture1_ = nullptr;
    QComboBox* strategies_ = nullptr;
    QRadioButton* units_[3] = {nullptr, nullptr, nullptr};
    gui::Grid* grid_ = nullptr;
    QTimer* timer_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* columnsMenu_ = nullptr;
    QMenu* fontFamilyMenu_ = nullptr;
    QMenu* fontSizeMenu_ = nullptr;
    core::gui::GridColumnFlags flags_;
    // What the last search chose: the refreshes read these, never the controls.
    int unitTag_ = 0;          // 0 day, 1 month, 2 year
    int64_t strategyTag_ = 0;  // the item's id (0 all strategies, 900000000 the separator)
    std::string groupTag_;     // a group's name; "" when a strategy or all are chosen
    bool searched_ = false;
    std::string lastRefreshError_;
    std::unique_ptr<gui::BackgroundRead> background_;
};

}  // namespace tarvolen::app::records
