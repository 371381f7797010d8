// The Strategies window, its reset dialog and the System Monitor on a small fixture, grabbed
// to PNG files when TARVOLEN_SCREENSHOT_DIR names a folder (run under Xvfb to see them as a
// desktop shows them); without it the windows are only built and filled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <memory>

#include "app/engine/frm_strategies.h"
#include "app/engine/frm_strategies_progbar.h"
#include "app/gui/grid.h"
#include "app/gui/window_registry.h"
#include "app/processor/frm_monitor.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/settings_load.h"
#include "support/fresh_database.h"
#include "support/qt/recording_prompts.h"

namespace tarvolen::test {
namespace {

// Renders the widget into an image on every run and expects it to be non-empty. The PNG is written
// only when TARVOLEN_SCREENSHOT_DIR is set and non-empty, so without it the test still builds and
// paints each window.
void save(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }
}

// Seeds a database, wires the tray and the window registry, then opens the Strategies window, the
// reset dialog and the System Monitor in turn and grabs each one.
TEST(Screenshots, StrategiesDialogAndMonitor) {
    // These settings are global, so they are set before the database and any window exist; window
    // texts use this currency symbol.
    core::setManageErrors(true);
    core::startup::Global().RefreshStrategiesInterval = 0;
    core::startup::Global().RefreshSysMonitorInterval = 0;
    core::startup::Global().CurrencySymbol = "\xE2\x82\xAC";
    FreshDatabase fresh;
    auto db = fresh.open();
    // The five strategies cover the row shapes the grid draws: a manual one with every figure
    // zero, an active profitable one, an active losing one with a PlaceError text, an inactive
    // empty one, and an inactive one with ResetStatus 1 and reset counters 40 and 5.
    db->exec(
        "INSERT INTO tbl_Strategies (ID, Descr, GroupNm, Active, liability, NetPL, PL, BFTaxes, Investment, "
        "Ct_Req, "
        "Ct_Total, Ct_OK_Total, Ct, Ct_OK, AvgPrice, NumReset, MaxReset, Today_Profit, Last_Trade_Datestamp, "
        "ResetStatus, ResetRacesTotal, ResetRacesCt, PlaceError) VALUES "
        "(1, 'Manual - Free Hand', '', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0, 0, 0, NULL),"
        "(2, 'Back Favourite Pre-Play', 'Favourites', 1, -42.5, 118.4, 124.6, -6.2, 980, 57, 55, 31, 55, 31, "
        "2.86, "
        "0, 3, 12.75, '2026-12-10 14:35:07.000', 0, 0, 0, NULL),"
        "(3, 'Back To Lay Scalper', 'Scalping', 1, -12, -23.1, -22.3, -0.8, 410, 40, 38, 17, 38, 17, 4.1, 0, "
        "5, "
        "-3.2, '2026-12-10 14:31:44.000', 0, 0, 0, '14:20:11:120 Insufficient funds'),"
        "(4, 'Lay The Draw', 'Football', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0, 0, 0, NULL),"
        "(5, 'Each Way Value', 'Favourites', 0, 0, 35.0, 40.0, -5.0, 300, 20, 18, 9, 18, 9, 5.5, 2, 5, 0, "
        "'2026-12-09 19:02:00.000', 1, 40, 5, NULL)");
    // A race, one unmatched bet and one open trade, all on strategy 3, give that strategy live
    // rows.
    db->exec("INSERT INTO tbl_Races (ID) VALUES (1)");
    db->exec(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, ID_Strategy, Status, "
        "noTrig) "
        "VALUES (1, '1.1', 1, 11, 'LIMIT', 3, 'U', 1)");
    db->exec("INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status) VALUES (1, 1, 3, 'O')");
    // Five call records, one of which failed with result 0, give the monitor a list to show.
    db->exec(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, result, result_txt, completed, ms, "
        "ms_net, "
        "attempts, priority) VALUES "
        "('listMarketBook', '\"1.234567\"', '', 1, 'OK', 1, 3, 120, 1, 0),"
        "('placeOrders', '17', '', 0, 'INSUFFICIENT_FUNDS', 1, 5, 210, 1, 1),"
        "('listCurrentOrders', '', '', 1, 'OK', 1, 2, 95, 1, 1),"
        "('sp_main', '120', '', 1, 'OK', 1, 14, 0, 1, 0),"
        "('trigbet', '', '', 1, 'OK', 1, 9, 0, 1, 0)");
    db->exec("INSERT INTO tbl_SysMessages (Text, Priority) VALUES ('Service start', 1)");
    // Sets database sizes of 12 and 3 and a last service run 75 minutes before now in local time,
    // so the summary has values to show.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 12 WHERE Codice = 'dbsize_tarvolen_data'");
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 3 WHERE Codice = 'dbsize_tarvolen_log'");
    db->exec(
        "UPDATE tbl_SysCfg SET value = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-75 minutes') "
        "WHERE Codice = 'service_lastrun_date'");

    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    app::service::TrayEnvironment env;
    // The window hooks are connected before appDb is set, and the tray is built only once the
    // environment is complete.
    app::ConnectWindowHooks(registry, env);
    env.appDb = [&] { return db.get(); };
    auto tray = std::make_unique<app::service::frm_SysTray>(env);
    // The getters are lambdas that capture tray and db by reference, so windows reach the objects
    // that are alive when they call them.
    app::WindowContext context{registry, [&] { return tray.get(); }, [&] { return db.get(); }, &prompts};
    // Registration must come before the menu clicks, because the windows are then looked up by
    // name.
    app::RegisterWindows(context);

    tray->mStrategies_Click();
    // dynamic_cast yields null if the registered window has another type, and the ASSERT then
    // stops the test before any dereference.
    auto* strategies = dynamic_cast<app::engine::frm_Strategies*>(registry.find("frm_Strategies"));
    ASSERT_TRUE(strategies);
    strategies->resize(1200, 260);
    strategies->selectStrategy(2);
    QApplication::processEvents();
    save(*strategies, "strategies.png");

    {
        // The dialog lives on the stack inside this block, so it is destroyed before the monitor
        // opens.
        app::engine::frm_Strategies_progbar dialog(context, 3, 0);
        dialog.show();
        QApplication::processEvents();
        save(dialog, "reset_dialog.png");
    }

    tray->mnu_service_monitor_Click();
    auto* monitor = dynamic_cast<app::processor::frm_Monitor*>(registry.find("frm_Monitor"));
    ASSERT_TRUE(monitor);
    // Keeps the monitor's own width and only makes it 640 pixels tall.
    monitor->resize(monitor->width(), 640);
    QApplication::processEvents();
    save(*monitor, "monitor_summary.png");
    // Searching with 4 switches the monitor's view, which is then grabbed as the tracer image.
    monitor->btn_Search_Click(4);
    QApplication::processEvents();
    save(*monitor, "monitor_tracer.png");
    // The test deletes the registry's windows itself, while tray and db, declared earlier, are
    // still alive.
    delete monitor;
    delete strategies;
}

}  // namespace
}  // namespace tarvolen::test
