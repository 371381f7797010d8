// The trades grid's "View Log": shown for that grid only, enabled with a current row once the
// trade details window is part of the program, and opening it on the row's trade.
#include <QAction>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "main_window_fixture.h"
#include "support/qt/stand_in_window.h"

namespace tarvolen::test {
namespace {

TEST_F(MainWindowTest, TradesGridViewLogOpensTheTradeLog) {
    auto* w = open();
    QAction* viewLog = w->findChild<QAction*>("mnu_trade_details");
    ASSERT_TRUE(viewLog);
    app::gui::Grid* trades = w->LV(3);
    trades->gridModel()->addRow("42");
    trades->setCurrentIndex(trades->gridModel()->index(0, 0));
    w->ShowGridPopupMenu(1);
    EXPECT_FALSE(viewLog->isVisible());
    w->ShowGridPopupMenu(3);
    EXPECT_TRUE(viewLog->isVisible());
    EXPECT_FALSE(viewLog->isEnabled());  // no trade details window in this program

    RegisterStandIn(registry, "frm_Bets");
    w->ShowGridPopupMenu(3);
    EXPECT_TRUE(viewLog->isEnabled());
    viewLog->trigger();
    auto* log = StandIn(registry.find("frm_Bets"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->args.tradeId, 42);
    w->gridPopup()->hide();
    delete log;
}

}  // namespace
}  // namespace tarvolen::test
