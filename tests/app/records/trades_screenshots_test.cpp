// Pictures of the Trades window and the trade log for a person to look at: written only when
// TARVOLEN_SCREENSHOT_DIR names a folder (run under Xvfb with QT_QPA_PLATFORM=xcb for a real
// screen, or offscreen).
#include <QDir>
#include <QPixmap>

#include "app/gui/cr_calendar.h"
#include "app/records/frm_bets.h"
#include "trades_window_fixture.h"

namespace tarvolen::test {
namespace {

TEST_F(TradesWindowTest, Screenshots) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    db->execute("UPDATE tbl_Trades SET note = ? WHERE ID = ?",
                std::string("09:58:01:120 1 Placing back bet 5.00 @ 2.00 on 3.O'Brien\r"
                            "09:58:01:480 1 placeOrders EXECUTION_COMPLETE bf_bet_id=1001\r"
                            "09:58:03:005 1 Matched 5.00 @ 2.00\r"
                            "12:59:40:310 2 Placing lay bet 5.00 @ 2.50 (hedge)\r"
                            "12:59:41:002 2 Matched 5.00 @ 2.50\r"
                            "13:10:12:000 0 sp_BookRace settled -2.50\r"),
                closed);
    insert("tbl_Strategies", {{"ID", int64_t{6}}, {"Descr", std::string("Lay the drifter")}});
    trade(openRace, "O",
          {{"ID_Strategy", int64_t{6}}, {"Lay_Size", 12.0}, {"Lay_AvgPrice", 4.4}, {"NetProfit", 1.84}});
    auto& w = fromTray();
    w.Check2(2)->setChecked(true);  // X too
    search();
    w.resize(1500, 360);
    QApplication::processEvents();
    w.grab().save(QDir(folder).filePath("trades_window.png"));

    w.lst_Date()->setCurrentIndex(4);
    w.lst_Date_Click();
    w.txt_range_Click(0);
    QApplication::processEvents();
    w.grab().save(QDir(folder).filePath("trades_window_calendar.png"));
    w.crCalendar1()->hide();

    app::gui::OpenArgs args;
    args.tradeId = closed;
    QWidget* log = registry.open("frm_Bets", args);
    log->resize(620, 220);
    QApplication::processEvents();
    log->grab().save(QDir(folder).filePath("trade_log.png"));
}

}  // namespace
}  // namespace tarvolen::test
