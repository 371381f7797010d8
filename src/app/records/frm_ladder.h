#pragma once
// frm_Ladder: one runner's whole price ladder (the 350 prices from 1000 down to 1.01 with the
// money offered to back and to lay and the money matched at each), refreshed on a timer in
// place; read-only. While the user has not scrolled, each refresh brings the part of the ladder
// where the market trades into view.
//
// Opened through the window registry with OpenArgs::raceId and horseId: the caption becomes the
// runner's name in capitals, two blanks and its matched amount; an open window takes the new
// runner at once.

#include <QWidget>
#include <cstdint>
#include <string>

#include "app/gui/window_registry.h"
#include "core/gui/grid_fields.h"

class QMenu;
class QTimer;

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::records {

class frm_Ladder final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    frm_Ladder(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent = nullptr);
    ~frm_Ladder() override;

    // Refreshes grid 1 in place (a full reload when reload_all is 1 or the grid is empty).
    void RefreshData(int grid = 1);
    // The caption of a runner's ladder: "NAME  1,235€" (the name in capitals, the matched amount
    // without decimals in the locale's grouping, the account's currency symbol).
    static QString Caption(core::db::Connection& db, int64_t raceId, int64_t horseId);

    int64_t ID_Race = 0, ID_Horse = 0;
    int reload_all = 0;
    int SkipEnsureVisibility = 0;
    gui::Grid* LV(int index) const { return index == 1 ? grid_ : nullptr; }
    QTimer* Timer1() const { return timer_; }
    QMenu* mRightPopup() const { return popup_; }
    void fontChosen(bool family, int item);

    void retarget(const gui::OpenArgs& args) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void setUpGrid();
    void bringMarketIntoView();

    const WindowContext& context_;
    gui::Grid* grid_ = nullptr;
    QTimer* timer_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* columnsMenu_ = nullptr;
    QMenu* fontFamilyMenu_ = nullptr;
    QMenu* fontSizeMenu_ = nullptr;
    core::gui::GridColumnFlags flags_;
    bool scrollingItself_ = false;
    std::string lastRefreshError_;
};

}  // namespace tarvolen::app::records
