#pragma once
// frm_ExprWatch: for one market, runner, strategy and trade, the checklist of the expression
// watcher (the user's watched expressions, then every check the engine makes, each with a green
// or red mark), refreshed on a timer; the user chooses the strategy, adds watched expressions and
// removes them with the Remove cell.
//
// Openers go through the window registry with OpenArgs:
//   a runner: raceId, horseId and strategyId (the strategy chosen when the window loads; an open
//     window keeps the one chosen in its list), tradeId 0;
//   a trade: tradeId alone; the window reads the trade's strategy, market and runner (live or
//     archived) and chooses that strategy.

#include <QWidget>
#include <cstdint>
#include <string>

#include "app/gui/window_registry.h"
#include "core/gui/grid_fields.h"

class QComboBox;
class QMenu;
class QPushButton;
class QTimer;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::records {

class frm_ExprWatch final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    // Loads with the opener's arguments; the first RefreshData shows the window.
    frm_ExprWatch(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent = nullptr);
    ~frm_ExprWatch() override;

    // Reloads the checklist into grid 1 (the first refresh shows the window).
    void RefreshData(int grid = 1);
    // The "Add Expression" button: asks for the text and adds it (a text that does not compile
    // is refused with the compiler's reason); the next refresh shows it.
    void Command1_Click();
    // A click on a cell: on the Remove cell of a watched expression it removes the expression.
    void cellClicked(int row, int col);

    int64_t ID_Race = 0, ID_Horse = 0, ID_Strategy = 0, ID_Trade = 0;
    int reload_all = 0;
    gui::Grid* LV(int index) const { return index == 1 ? grid_ : nullptr; }
    QComboBox* lst_Strategy() const { return strategies_; }
    QTimer* Timer1() const { return timer_; }

    void retarget(const gui::OpenArgs& args) override;
    void applyRefreshTimers() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void LoadStrategyList();
    // Takes an opener's arguments; `loaded` when the window was already open.
    void takeArgs(const gui::OpenArgs& args, bool loaded);
    void selectStrategy(int64_t strategyId);
    void styleRows();

    const WindowContext& context_;
    QWidget* picture1_ = nullptr;
    QComboBox* strategies_ = nullptr;
    QPushButton* add_ = nullptr;
    gui::Grid* grid_ = nullptr;
    QTimer* timer_ = nullptr;
    QMenu* columnsMenu_ = nullptr;
    core::gui::GridColumnFlags flags_;
    std::string lastRefreshError_;
};

}  // namespace tarvolen::app::records
