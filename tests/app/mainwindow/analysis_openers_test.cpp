// The main window's commands that open the analysis windows, on the real windows: the runners
// grid's and the trades grid's "Expression Watcher" and the hidden "Ladder", with the items the
// grids' menu shows for each grid.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QMenu>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/records/frm_exprwatch.h"
#include "app/records/frm_ladder.h"
#include "app/windows.h"
#include "main_window_fixture.h"
#include "support/manual_clock.h"

namespace tarvolen::test {
namespace {

using app::mainwindow::frm_Main;
using app::records::frm_ExprWatch;
using app::records::frm_Ladder;

class AnalysisOpeners : public MainWindowTest {
  protected:
    // Registers the program's windows on the test registry. It then seeds one open win market with
    // two active runners (horses 501 and 502) and a trade with ID 7 on runner 502 under strategy
    // Beta. The runners grid therefore gets two rows and the trades grid one.
    void SetUp() override {
        MainWindowTest::SetUp();
        // The ladder's title checked in the last test ends with these same bytes, so the symbol
        // must be set before any window opens.
        core::startup::Global().CurrencySymbol = "\xE2\x82\xAC";
        app::RegisterWindows(context);
        beta = addStrategy("Beta");
        db->execute(
            "INSERT INTO tbl_Races (IsParent, GetMarket, Data, Racecourse, RaceType, CountryCode, eventType, "
            "ID_EventType, MarketName, marketType, marketTypeOrd, MarketStatus, EventName, EventId, "
            "LastGetMarket, RaceStatus, numberOfWinners, marketBaseRate, BFMarketID_W_J, TAM) VALUES (1, 1, "
            "'2021-06-15 09:00:00.000', 'Ascot', 'Hcap', 'GB', 'Horse Racing', 8, 'R1 2m Hcap', 'WIN', 1, "
            "'OPEN', 'Ascot 15th Jun', 'E1', '2021-06-15 07:00:00.000', 1, 1, 5, '1.201', 52000)");
        race = db->lastInsertRowId();
        for (int h = 1; h <= 2; ++h) {
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", 500 + h,
                        std::to_string(500 + h), "Runner " + std::to_string(h));
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
                "order_index, Weight, Jockey, Total_Amount_Matched, QuotaBF, B1_Price, B1_Amount, L1_Price, "
                "L1_Amount, BFSelectionID, silkpath) VALUES (?1, ?2, ?3, ?4, 'ACTIVE', ?3, ?3, 130, 'J. "
                "Jockey', "
                "1234.6, 3.5, 3.5, 120, 3.55, 80, ?2, '')",
                race, 500 + h, std::to_string(h), "Runner " + std::to_string(h));
        }
        // The trade row copies race, horse and row id from runner 502's row, so it belongs to the
        // market seeded above.
        db->execute(
            "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size) "
            "SELECT 7, ID_Race, ID_Horse, ID, ?, 'O', 2 FROM tbl_Races_Horses WHERE ID_Race = ? AND "
            "ID_Horse = 502",
            beta, race);
    }
    void TearDown() override {
        // Deletes any watcher or ladder a test opened before the base fixture tears down its own
        // state.
        for (const char* name : {"frm_ExprWatch", "frm_Ladder"})
            for (QWidget* w : registry.openInstances(name)) delete w;
        MainWindowTest::TearDown();
    }

    // The main window on the market, its runners and trades loaded.
    frm_Main* openOnMarket() {
        auto env = environment();
        env.clock = &clock;
        env.queueDepth = [] { return std::optional<int64_t>(0); };
        frm_Main* w = open(std::move(env));
        w->Timer_Timer(1);  // the only market is the current one
        // Ticks 2 and 3 follow the first so that the runners and trades grids fill for that
        // market, as the first test's row counts check.
        w->Timer_Timer(2);
        w->Timer_Timer(3);
        return w;
    }
    static void selectRow(app::gui::Grid* g, const QString& key) {
        // Rows are found by key, the horse or trade id as text. A key that is not in the grid
        // fails the test here, and column 1 becomes current as a click would make it.
        const int r = g->gridModel()->rowIndex(key);
        ASSERT_GE(r, 0) << key.toStdString();
        g->setCurrentIndex(g->gridModel()->index(r, 1));
    }
    QAction* item(frm_Main* w, const char* name) { return w->gridPopup()->findChild<QAction*>(name); }
    // The pop-up's items for `grid`: visible and enabled ("+"), visible and disabled ("-"), hidden ("").
    QString states(frm_Main* w, int grid) {
        // Showing the pop-up for a grid sets its items' state for that grid, and the menu is
        // hidden again at once. The three characters follow the order watcher on a runner, watcher
        // on a trade, ladder, with '.' for a hidden item.
        w->ShowGridPopupMenu(grid);
        w->gridPopup()->hide();
        QString s;
        for (const char* name : {"mnu_exprwatch", "mnu_exprwatch_trade", "mnu_ladder"}) {
            QAction* a = item(w, name);
            s += !a->isVisible() ? "." : a->isEnabled() ? "+" : "-";
        }
        return s;
    }
    // find never opens a window, so this stays null until a menu item has opened the watcher.
    frm_ExprWatch* watcher() { return static_cast<frm_ExprWatch*>(registry.find("frm_ExprWatch")); }

    // The tray getter always returns null, and the database getter hands out the fixture's
    // connection.
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [this] { return db.get(); }, &prompts};
    ScopedZone zone{"Europe/London"};
    ManualClock clock{"2021-06-15 08:00:00"};
    int64_t beta = 0, race = 0;
};

TEST_F(AnalysisOpeners, TheGridsMenuOffersTheWatcherOnRunnersAndTrades) {
    frm_Main* w = openOnMarket();
    // One market, two runners and one trade, as seeded; on failure the log lines say why the load
    // went wrong.
    ASSERT_EQ(w->LV(1)->gridModel()->rowCount(), 1) << logLines.join("\n").toStdString();
    ASSERT_EQ(w->FocusedRaceId, race);
    ASSERT_EQ(w->LV(2)->gridModel()->rowCount(), 2);
    ASSERT_EQ(w->LV(3)->gridModel()->rowCount(), 1);
    EXPECT_EQ(item(w, "mnu_exprwatch")->text(), "Expression Watcher");
    EXPECT_EQ(item(w, "mnu_exprwatch_trade")->text(), "Expression Watcher");

    // With no current row in either grid, each watcher item shows on its own grid but is disabled,
    // and grid 1 shows none of the items.
    w->LV(2)->setCurrentIndex({});
    w->LV(3)->setCurrentIndex({});
    EXPECT_EQ(states(w, 1), "...");
    EXPECT_EQ(states(w, 2), "-..");  // no runner row: shown, disabled
    EXPECT_EQ(states(w, 3), ".-.");
    selectRow(w->LV(2), "501");
    selectRow(w->LV(3), "7");
    EXPECT_EQ(states(w, 2), "+..");  // the ladder never shows
    EXPECT_EQ(states(w, 3), ".+.");
    // With TARVOLEN_SCREENSHOT_DIR set, the runners' and the trades' menus as they pop up.
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    // Both menus are grabbed in every run, and the images are written only when the folder
    // variable is set.
    for (int grid : {2, 3}) {
        w->ShowGridPopupMenu(grid);
        QApplication::processEvents();
        const QImage shot = w->gridPopup()->grab().toImage();
        w->gridPopup()->hide();
        EXPECT_FALSE(shot.isNull());
        if (!dir.isEmpty()) {
            EXPECT_TRUE(shot.save(
                QDir(QString::fromLocal8Bit(dir)).filePath(QString("main_menu_grid%1.png").arg(grid))));
        }
    }

    // Without a watcher in the program the items stay disabled and do nothing.
    registry.unregisterWindow("frm_ExprWatch");
    EXPECT_EQ(states(w, 2), "-..");
    item(w, "mnu_exprwatch")->trigger();
    EXPECT_EQ(watcher(), nullptr);
}

TEST_F(AnalysisOpeners, RunnerAndTradeOpenTheWatcherOnTheirChecks) {
    frm_Main* w = openOnMarket();
    selectRow(w->LV(2), "501");
    // The runner item opens the watcher on the focused market, the selected runner and the main
    // window's current strategy, with trade id 0.
    item(w, "mnu_exprwatch")->trigger();
    ASSERT_NE(watcher(), nullptr);
    EXPECT_TRUE(watcher()->isVisible());
    EXPECT_EQ(watcher()->ID_Race, race);
    EXPECT_EQ(watcher()->ID_Horse, 501);
    EXPECT_EQ(watcher()->ID_Strategy, w->CurrentStrategy().toLongLong());
    EXPECT_EQ(watcher()->ID_Trade, 0);
    EXPECT_GT(watcher()->LV(1)->gridModel()->rowCount(), 0);

    // The trade's row: its strategy, market and runner, its strategy chosen in the open window.
    selectRow(w->LV(3), "7");
    // The trade item reuses the open watcher, which stays a single instance. It retargets that
    // watcher to trade 7, its strategy Beta and runner 502, and chooses Beta in the watcher's
    // list.
    item(w, "mnu_exprwatch_trade")->trigger();
    ASSERT_EQ(registry.openInstances("frm_ExprWatch").size(), 1);
    EXPECT_EQ(watcher()->ID_Trade, 7);
    EXPECT_EQ(watcher()->ID_Strategy, beta);
    EXPECT_EQ(watcher()->ID_Horse, 502);
    EXPECT_EQ(watcher()->lst_Strategy()->currentData().toLongLong(), beta);
    EXPECT_GT(watcher()->LV(1)->gridModel()->rowCount(), 0);

    // A runner again: the trade is dropped, the strategy chosen in the list stays.
    selectRow(w->LV(2), "502");
    // Back on a runner, the trade id is cleared while the list keeps Beta, the strategy the trade
    // chose.
    item(w, "mnu_exprwatch")->trigger();
    EXPECT_EQ(watcher()->ID_Trade, 0);
    EXPECT_EQ(watcher()->ID_Horse, 502);
    EXPECT_EQ(watcher()->lst_Strategy()->currentData().toLongLong(), beta);
}

TEST_F(AnalysisOpeners, TheHiddenLadderCommandOpensTheRunnersLadder) {
    frm_Main* w = openOnMarket();
    w->LV(2)->setCurrentIndex({});
    // With no runner row, the hidden ladder command opens nothing.
    item(w, "mnu_ladder")->trigger();  // no runner row: nothing
    EXPECT_EQ(registry.find("frm_Ladder"), nullptr);

    selectRow(w->LV(2), "502");
    item(w, "mnu_ladder")->trigger();
    auto* ladder = static_cast<frm_Ladder*>(registry.find("frm_Ladder"));
    ASSERT_NE(ladder, nullptr);
    EXPECT_TRUE(ladder->isVisible());
    EXPECT_EQ(ladder->ID_Race, race);
    EXPECT_EQ(ladder->ID_Horse, 502);
    // The title is the runner's name in capitals, followed by its matched total: 1234.6 rounded to
    // 1,235, then the currency symbol set in SetUp.
    EXPECT_EQ(ladder->windowTitle(), "RUNNER 2  1,235\xE2\x82\xAC");
    EXPECT_EQ(ladder->LV(1)->gridModel()->rowCount(), 350);

    // Another runner takes the open ladder over.
    selectRow(w->LV(2), "501");
    // A second trigger retargets the one open ladder to runner 1 instead of opening another.
    item(w, "mnu_ladder")->trigger();
    EXPECT_EQ(registry.openInstances("frm_Ladder").size(), 1);
    EXPECT_EQ(ladder->ID_Horse, 501);
    EXPECT_EQ(ladder->windowTitle(), "RUNNER 1  1,235\xE2\x82\xAC");
}

}  // namespace
}  // namespace tarvolen::test
