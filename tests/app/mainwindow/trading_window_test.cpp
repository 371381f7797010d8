// The trading commands on the real main window with a "," locale: the grids' right-click menu with
// its items, enabled states and check marks, its trade and runner commands, the hedge panel opened
// beside a trade and kept on it, the hedge-all button, and "Chart And Notes" following the runners
// grid. With TARVOLEN_SCREENSHOT_DIR set, also pictures of the menu and of the window with the
// chart panel.
#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/chart_panel.h"
#include "app/mainwindow/grid_context_menu.h"
#include "app/mainwindow/hedge_panel.h"
#include "main_window_fixture.h"
#include "support/manual_clock.h"

namespace tarvolen::test {
namespace {

using app::mainwindow::frm_Main;
using core::mainwindow::MenuItem;

// Test fixture that seeds one market with three runners and three trades, then drives the real
// window's grid menu, hedge panel and chart panel; each test calls openWindow, makes a row current
// with current, then reads or triggers menu items through item, on and shownCaptions.
class TradingWindowTest : public MainWindowTest {
  protected:
    // The clock starts at 08:00 on the race day: after the trades' 07:50 to 07:52 stamps and an
    // hour before the race at 09:00. Members are initialised in declaration order, zone before
    // clock, matching this list.
    TradingWindowTest() : zone("Europe/London"), clock("2021-06-15 08:00:00") {}

    void SetUp() override {
        MainWindowTest::SetUp();
        // Set after MainWindowTest::SetUp has run. With "," as the separator, typed text such as
        // "12,5" is read as 12.5, and values shown on the panel come back with a comma.
        core::startup::Startup().DecimalSeparator = ",";
        // Market 1 (event E1, id 1.23456789) with runners 101 to 103; trades of runner 101: 1 settled,
        // 2 closed, 3 open with a matched back of 10 at 2,5 and a computed hedge of 0.
        db->exec(R"sql(
            INSERT INTO tbl_Races (ID, IsParent, GetMarket, Data, Racecourse, RaceType, CountryCode, eventType,
                                   ID_EventType, MarketName, marketType, marketTypeOrd, MarketStatus, EventName,
                                   EventId, LastGetMarket, RaceStatus, numberOfWinners, marketBaseRate,
                                   BFMarketID_W_J, TAM)
                VALUES (1, 1, 1, '2021-06-15 09:00:00.000', 'Ascot', 'Hcap', 'GB', 'Horse Racing', 8,
                        'R1 2m Hcap', 'WIN', 1, 'OPEN', 'Ascot 15th Jun', 'E1', '2021-06-15 07:00:00.000', 1, 1,
                        5, '1.23456789', 52000);
            INSERT INTO tbl_Horses (ID, SelectionID, Nome, RedFlag) VALUES (101, '101', 'Alpha', 0),
                (102, '102', 'Bravo', 2), (103, '103', 'Charlie', NULL);
            INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, order_index,
                                          B1_Price, B1_Amount, L1_Price, L1_Amount, BFSelectionID, RunnerNotes,
                                          BFMarketID_W_J)
                VALUES (1, 101, '1', 'Alpha', 'ACTIVE', 1, 1, 2.5, 10, 2.52, 10, '101', 'a note', '1.23456789'),
                       (1, 102, '2', 'Bravo', 'ACTIVE', 2, 2, 4, 10, 4.1, 10, '102', '', '1.23456789'),
                       (1, 103, '3', 'Charlie', 'ACTIVE', 3, 3, 6, 10, 6.2, 10, '103', '', '1.23456789');
            INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected, CustomValue1)
                SELECT 1, ID_Horse, 0, 1, 3 FROM tbl_Races_Horses;
            INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size,
                                    Back_AvgPrice, Hedge_Price, Hedge_Size, Datestamp)
                SELECT 1, 1, 101, ID, 1, 'S', 2, 3, 0, 0, '2021-06-15 07:50:00' FROM tbl_Races_Horses WHERE ID_Horse = 101
                UNION ALL SELECT 2, 1, 101, ID, 1, 'F', 2, 3, 0, 0, '2021-06-15 07:51:00' FROM tbl_Races_Horses
                    WHERE ID_Horse = 101
                UNION ALL SELECT 3, 1, 101, ID, 1, 'O', 10, 2.5, 0, 0, '2021-06-15 07:52:00' FROM tbl_Races_Horses
                    WHERE ID_Horse = 101;
            INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, BidType,
                                  Size, Price, RequiredSize, RequiredPrice, Status, BF_Bet_ID, Persistence,
                                  ID_Strategy, noTrig)
                VALUES (1, '1.23456789', 101, 101, 3, 1, 'LIMIT', 'B', 10, 2.5, 10, 2.5, 'M', 501,
                        'market_on_close', 1, 1);
        )sql");
    }

    // Builds the window on the fixture's ManualClock, with a job queue that always reports depth
    // 0.
    frm_Main* openWindow() {
        auto env = environment();
        env.clock = &clock;
        env.queueDepth = [] { return std::optional<int64_t>(0); };
        frm_Main* w = open(std::move(env));
        w->resize(1600, 900);
        // One tick of each of the three timers, in turn, is what leaves the market focused and the
        // grids filled. The first test relies on this to find FocusedRaceId 1 and three trade rows
        // right after opening.
        w->Timer_Timer(1);
        w->Timer_Timer(2);
        w->Timer_Timer(3);
        return w;
    }
    // Makes the row keyed `key` current in grid `g`.
    void current(frm_Main* w, int g, int64_t key, const char* column = nullptr) {
        // Rows are found by their key text, so trade 3 is looked up as "3". Without a column name
        // the cell in column 0 becomes current.
        auto* m = w->LV(g)->gridModel();
        const int row = m->rowIndex(QString::number(key));
        // An ASSERT inside a helper returns only from the helper, so the calling test goes on and
        // fails later on the wrong row.
        ASSERT_GE(row, 0) << "no row " << key << " in grid " << g;
        w->LV(g)->setCurrentIndex(m->index(row, column ? m->columnIndex(column) : 0));
    }
    QAction* item(frm_Main* w, MenuItem i) { return w->contextMenu()->action(i); }
    // Gives one character per item, '1' if enabled and '0' if not, in the order given. For
    // example, a settled trade with the seven-item order yields "1000000", where only Edit P&L is
    // enabled.
    std::string on(frm_Main* w, std::initializer_list<MenuItem> items) {
        std::string s;
        for (MenuItem i : items) s += item(w, i)->isEnabled() ? '1' : '0';
        return s;
    }
    // Only visible actions are listed, with each separator as "-", so items the menu hides for a
    // grid drop out of the comparison.
    QStringList shownCaptions(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->isVisible()) out << (a->isSeparator() ? QString("-") : a->text());
        return out;
    }

    ScopedZone zone;
    ManualClock clock;
};

TEST_F(TradingWindowTest, TheMenuShowsEachGridsItemsWithTheirStates) {
    frm_Main* w = openWindow();
    ASSERT_EQ(w->FocusedRaceId, 1);
    ASSERT_EQ(w->LV(3)->gridModel()->rowCount(), 3);
    const auto order = {MenuItem::EditPnl,        MenuItem::Hedge,           MenuItem::DeleteUnmatched,
                        MenuItem::CloseTrade,     MenuItem::PersistenceVoid, MenuItem::PersistenceSp,
                        MenuItem::PersistenceKeep};
    // A settled trade allows only a manual P&L edit; hedging, cancelling, closing and persistence
    // changes are all off.
    current(w, 3, 1);  // settled
    w->ShowGridPopupMenu(3);
    // "&&" shows as one ampersand.
    EXPECT_EQ(on(w, order), "1000000");
    // These are the trade grid's items in menu order. The expected list already uses the doubled
    // ampersand in "Edit P&&L".
    EXPECT_EQ(shownCaptions(w->gridPopup()),
              QStringList({"Void", "Starting Price", "Keep", "-", "Hedge", "Cancel", "Close", "-", "Recheck",
                           "Edit P&&L", "-", "Expression Watcher", "View Log", "-", "Grid"}));
    // The watcher's window is not in the program, the trade log's not registered in this test.
    EXPECT_EQ(on(w, {MenuItem::ExprWatchTrade, MenuItem::TradeDetails, MenuItem::RecheckTrade}), "001");
    // For a closed trade, everything but Edit P&L and Close is on: "0110111" reads across the
    // seven items of order.
    current(w, 3, 2);  // closed
    w->ShowGridPopupMenu(3);
    EXPECT_EQ(on(w, order), "0110111");
    // For an open trade, only Edit P&L is off.
    current(w, 3, 3);  // open; its bet keeps to the starting price
    w->ShowGridPopupMenu(3);
    EXPECT_EQ(on(w, order), "0111111");
    // The check mark follows the bet's Persistence, which was seeded as 'market_on_close'.
    EXPECT_TRUE(item(w, MenuItem::PersistenceSp)->isChecked());
    EXPECT_FALSE(item(w, MenuItem::PersistenceVoid)->isChecked());

    // Runner 102 was seeded with RedFlag 2 in tbl_Horses.
    current(w, 2, 102);  // flagged black
    w->ShowGridPopupMenu(2);
    EXPECT_EQ(shownCaptions(w->gridPopup()), QStringList({"Hedge", "Flag Runner", "Chart And Notes", "-",
                                                          "Expression Watcher", "-", "Grid"}));
    EXPECT_TRUE(item(w, MenuItem::FlagBlack)->isChecked());
    EXPECT_FALSE(item(w, MenuItem::FlagRed)->isChecked() || item(w, MenuItem::FlagNone)->isChecked());
    // With RedFlag NULL, neither the black flag nor "None" carries a check mark.
    current(w, 2, 103);  // no flag stored
    w->ShowGridPopupMenu(2);
    EXPECT_FALSE(item(w, MenuItem::FlagBlack)->isChecked() || item(w, MenuItem::FlagNone)->isChecked());

    // The markets grid's menu has its own item set and no trade or runner commands.
    current(w, 1, 1);
    w->ShowGridPopupMenu(1);
    EXPECT_EQ(shownCaptions(w->gridPopup()),
              QStringList({"Abandon", "Abandon Whole Meeting", "Exclude From Betting", "-", "Recalc Returns",
                           "Refresh Market", "Export To .csv", "-", "Grid"}));
    // Hidden so the popup does not stay open while the fixture tears the window down.
    w->gridPopup()->hide();
}

TEST_F(TradingWindowTest, TheMenusCommandsActOnTheCurrentRow) {
    frm_Main* w = openWindow();
    // Edit P&L in the user's format; other text is refused.
    current(w, 3, 1);
    // The queued answers are used one per prompt. The first trigger takes "abc", which is refused
    // with a message. The second takes "12,5", which is stored as 12.5 while the status stays 'S'.
    prompts.texts = {"abc", "12,5"};
    item(w, MenuItem::EditPnl)->trigger();
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(prompts.messages.back().title, "Edit trade P&L");
    item(w, MenuItem::EditPnl)->trigger();
    EXPECT_EQ(db->queryText("SELECT Status || ' ' || ManualNetProfit FROM tbl_Trades WHERE ID = 1"),
              "S 12.5");
    EXPECT_EQ(prompts.inputs.back().text, "Insert net P&L result");

    // "Hedge" on a trade whose computed hedge is 0: said, no request written.
    current(w, 3, 3);
    // Cleared so the count that follows covers this command alone.
    prompts.messages.clear();
    item(w, MenuItem::Hedge)->trigger();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Nothing to hedge.");
    // HedgeRequest stays 0, so no hedge request was written for the trade.
    EXPECT_EQ(db->queryInt("SELECT HedgeRequest FROM tbl_Trades WHERE ID = 3"), 0);
    // "Keep": one job for the placed bet.
    item(w, MenuItem::PersistenceKeep)->trigger();
    // The message count stays at 1: the persistence change queues its job silently.
    EXPECT_EQ(jobs("updateOrders"), 1);
    EXPECT_EQ(prompts.messages.size(), 1u);
    // On a placed SP bet nothing is sent (the exchange would refuse it), and a box says why.
    db->exec("UPDATE tbl_Bets SET OrderType = 'MARKET_ON_CLOSE' WHERE ID_Trade = 3");
    // With the bet now a MARKET_ON_CLOSE order, the job count stays at 1 and a second message
    // explains why.
    item(w, MenuItem::PersistenceKeep)->trigger();
    EXPECT_EQ(jobs("updateOrders"), 1);
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[1].title, "Keep");
    EXPECT_TRUE(prompts.messages[1].text.startsWith("An SP bet has no persistence to change"))
        << prompts.messages[1].text.toStdString();
    // Restored so the later steps see the bet as it was seeded.
    db->exec("UPDATE tbl_Bets SET OrderType = 'LIMIT' WHERE ID_Trade = 3");

    // "Hedge" on a runner whose only bet waits unmatched (a hedge of 0): the bet is cancelled, the
    // runner's inputs cleared and the market evaluated at once; nothing to say.
    db->exec(R"sql(
        INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, ID_Strategy, Status, Datestamp)
            VALUES (4, 1, 102, 1, 'O', '2021-06-15 07:53:00');
        INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, BidType,
                              RequiredSize, RequiredPrice, Status, BF_Bet_ID, ID_Strategy, noTrig)
            VALUES (1, '1.23456789', 102, 102, 4, 1, 'LIMIT', 'B', 2, 1000, 'U', 502, 1, 1);
    )sql");
    // The cancel job's parameters must be exactly this bet's row ID, as shown by the group_concat
    // comparison.
    const auto unmatched = db->queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = 502");
    // Runner inputs are keyed by the current strategy. The row written under it gives the hedge
    // something to clear, turning Selected 1 and CustomValue1 3 into "0 N".
    const std::string strategy = w->CurrentStrategy().toStdString();
    db->exec(
        "INSERT OR REPLACE INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected, "
        "CustomValue1) VALUES (1, 102, " +
        strategy + ", 1, 3)");
    current(w, 2, 102);
    prompts.messages.clear();
    item(w, MenuItem::RunnerHedge)->trigger();
    // No message appears, unlike the trade-grid Hedge above, which said "Nothing to hedge.".
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(db->queryText("SELECT group_concat(parameters) FROM tbl_SysRetrieve2 WHERE process = "
                            "'cancelOrders'"),
              std::to_string(*unmatched));
    EXPECT_EQ(db->queryText("SELECT Selected || ' ' || ifnull(CustomValue1, 'N') FROM "
                            "tbl_Races_Horses_Strategies WHERE ID_Horse = 102 AND ID_Strategy = " +
                            strategy),
              "0 N");
    // A single row in tbl_SysThrottle for race 1 shows the market was put up for evaluation once.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = 1"), 1);
    // Trade 4 gets no hedge request; the unmatched bet is cancelled instead.
    EXPECT_EQ(db->queryInt("SELECT HedgeRequest FROM tbl_Trades WHERE ID = 4"), 0);

    // Flags reach the runner in every market; "Refresh Market" queues the market's two jobs.
    current(w, 2, 101);
    item(w, MenuItem::FlagRed)->trigger();
    EXPECT_EQ(db->queryInt("SELECT RedFlag FROM tbl_Races WHERE ID = 1"), 1);
    current(w, 1, 1);
    item(w, MenuItem::RefreshPrices)->trigger();
    // Both jobs are summed, so this checks that together they make two queued rows.
    EXPECT_EQ(jobs("listMarketBookFull") + jobs("listMarketCatalogueRunners"), 2);
}

TEST_F(TradingWindowTest, TheHedgePanelKeepsTheTradeItWasOpenedFor) {
    frm_Main* w = openWindow();
    auto* m = w->LV(3)->gridModel();
    const int row = m->rowIndex("3");
    const QRect cell = w->LV(3)->visualRect(m->index(row, m->columnIndex("P&L")));
    ASSERT_TRUE(cell.isValid());
    // A right-click on trade 3's P&L cell opens the hedge panel for that trade.
    w->LV_MouseUp(3, Qt::RightButton, cell.center());
    app::mainwindow::HedgePanel* panel = w->pic_hedge();
    ASSERT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->title()->text(), "Hedge Trade At Price");
    EXPECT_EQ(panel->target().tradeId, 3);
    // Typing a price of 2 fills the size. Evening a back of 10 at 2,5 needs a lay of 10 × 2.5 / 2
    // = 12.5, shown as "12,5".
    QTest::keyClicks(panel->combo_Input2(0), "2");
    EXPECT_EQ(panel->combo_Input2(1)->text(), "12,5");
    // The grid's current row moves to another trade meanwhile.
    current(w, 3, 1);
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    // The request is written for trade 3 with a negative size, -12.5, for the lay.
    EXPECT_EQ(db->queryText("SELECT HedgeRequest || ' ' || Hedge_Size FROM tbl_Trades WHERE ID = 3"),
              "1 -12.5");
    EXPECT_EQ(db->queryInt("SELECT HedgeRequest FROM tbl_Trades WHERE ID = 1"), 0);

    // The hedge-all button stays off until the refresh. No hedge was computed when the back was
    // matched; the button takes it from the prices of now (lay 2,52: lay 9,92 evens the back of 10
    // at 2,5) and clears every runner's inputs of the chosen strategy.
    db->exec(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected) SELECT 1, "
        "ID_Horse, " +
        w->CurrentStrategy().toStdString() + ", 1 FROM tbl_Races_Horses");
    // Enabled by hand, since the button stays off until the refresh.
    w->pic_tool(1)->findChild<QPushButton*>("pl_btn")->setEnabled(true);
    prompts.messages.clear();
    QTest::mouseClick(w->pic_tool(1)->findChild<QPushButton*>("pl_btn"), Qt::LeftButton);
    // Clicking turns the button off again.
    EXPECT_FALSE(w->pic_tool(1)->findChild<QPushButton*>("pl_btn")->isEnabled());
    EXPECT_TRUE(prompts.messages.empty());
    // The lay size is 10 × 2.5 / 2.52 = 9.9206, kept to two places as 9.92 and stored negative.
    // The persistence is "lapse".
    EXPECT_EQ(db->queryText("SELECT HedgeRequest || ' ' || Hedge_Price || ' ' || Hedge_Size || ' ' || "
                            "Hedge_Persistence FROM tbl_Trades WHERE ID = 3"),
              "1 2.52 -9.92 lapse");
    // No input row of the current strategy is left selected.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE Selected = 1 AND "
                           "ID_Strategy = " +
                           w->CurrentStrategy().toStdString()),
              0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = 1"), 2);
}

TEST_F(TradingWindowTest, AFailingMenuCommandIsShownInTheGuiErrorBoxAndAFailingPanelWriteOnlyLogged) {
    frm_Main* w = openWindow();
    // Every UPDATE on tbl_Trades now aborts with "trades locked", so both the panel's write and
    // the menu command's write fail.
    db->exec(
        "CREATE TRIGGER locked BEFORE UPDATE ON tbl_Trades BEGIN SELECT RAISE(ABORT, 'trades locked'); END");
    // Returns the ERROR lines logged so far and clears the log, so each check sees only the lines
    // from its own step.
    auto errors = [this] {
        QStringList out;
        for (const QString& l : logLines)
            if (l.startsWith("ERROR:")) out << l;
        logLines.clear();
        return out;
    };

    // The hedge panel keeps its input, says why, and shows no box.
    auto* m = w->LV(3)->gridModel();
    const QRect cell = w->LV(3)->visualRect(m->index(m->rowIndex("3"), m->columnIndex("P&L")));
    w->LV_MouseUp(3, Qt::RightButton, cell.center());
    app::mainwindow::HedgePanel* panel = w->pic_hedge();
    QTest::keyClicks(panel->combo_Input2(0), "2");
    // Drops any lines logged while the panel was being opened and filled.
    errors();
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    // The panel stays open with its input and reports the refusal in its own message label.
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->message()->text(), "NOT SENT: the database refused the hedge");
    EXPECT_TRUE(prompts.messages.empty());
    QStringList lines = errors();
    ASSERT_EQ(lines.size(), 1);
    // The logged line names the handler and the form before the database's text.
    EXPECT_TRUE(lines[0].startsWith("ERROR: cmd_HedgeTrade_Click: (frm_Main) ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("trades locked"));

    // A menu command is abandoned and the error shown in the box.
    current(w, 3, 1);
    // Only one answer is queued: the refusal comes from the database, not from the input.
    prompts.texts = {"12,5"};
    item(w, MenuItem::EditPnl)->trigger();
    ASSERT_EQ(prompts.messages.size(), 1u);
    // Unlike the panel's failure, the menu command shows a critical box.
    EXPECT_EQ(prompts.messages[0].icon, RecordingPrompts::Icon::Critical);
    EXPECT_EQ(prompts.messages[0].title, "TARVOLEN GUI ERROR");
    EXPECT_TRUE(prompts.messages[0].text.startsWith("The following error occurred :\r\n\r\n"));
    EXPECT_TRUE(prompts.messages[0].text.contains("trades locked"));
    lines = errors();
    ASSERT_EQ(lines.size(), 1);
    // The log line has the form "ERROR: <digits> ..." followed by the database's text.
    EXPECT_TRUE(lines[0].contains(QRegularExpression("^ERROR: \\d+ .*trades locked")))
        << lines[0].toStdString();
    // quote() renders SQL NULL as the text "NULL", which shows the aborted update left the P&L
    // unset.
    EXPECT_EQ(db->queryText("SELECT quote(ManualNetProfit) FROM tbl_Trades WHERE ID = 1"), "NULL");
}

TEST_F(TradingWindowTest, ChartAndNotesFollowsTheRunnersGrid) {
    frm_Main* w = openWindow();
    // The "Runner" cell is made current.
    current(w, 2, 101, "Runner");
    w->mnu_edit_horse_note_Click();
    app::mainwindow::ChartPanel* chart = w->pic_Graph();
    ASSERT_FALSE(chart->isHidden());
    // The chart row stores the market ID without its "1." prefix, so '1.23456789' becomes
    // "23456789". to_print is 0 and last_update holds the 2001-01-01 value.
    EXPECT_EQ(db->queryText("SELECT marketId || ' ' || selectionId || ' ' || to_print || ' ' || last_update "
                            "FROM tbl_SysChart WHERE ID = 1"),
              "23456789 101 0 2001-01-01 00:00:00.000");
    // The runners grid gives up the panel's width.
    EXPECT_LE(w->LV(2)->geometry().right(), chart->geometry().left());
    // The timer's next tick fills the panel's note from RunnerNotes.
    w->Timer_Timer(2);
    EXPECT_EQ(chart->txt_horsenote()->toPlainText(), "a note");

    // Moving the current row to runner 102 rewrites the chart row's selection without reopening
    // the panel.
    current(w, 2, 102, "Runner");
    EXPECT_EQ(db->queryText("SELECT selectionId FROM tbl_SysChart WHERE ID = 1"), "102");
    QTest::mouseClick(chart->cmd_close3(), Qt::LeftButton);
    EXPECT_TRUE(chart->isHidden());
    // Closing the panel resets the chart row's marketId to "0".
    EXPECT_EQ(db->queryText("SELECT marketId FROM tbl_SysChart WHERE ID = 1"), "0");
}

TEST_F(TradingWindowTest, Screenshots) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    frm_Main* w = openWindow();
    // Sets the window to the screen's full size, as the main-window screenshot test does, before
    // any picture is taken.
    w->setGeometry(w->screen()->geometry());
    QApplication::processEvents();
    current(w, 3, 3);
    w->ShowGridPopupMenu(3);
    QApplication::processEvents();
    w->gridPopup()->grab().save(QDir(folder).filePath("context_menu_trade.png"));
    w->gridPopup()->hide();
    current(w, 2, 102, "Runner");
    w->ShowGridPopupMenu(2);
    QApplication::processEvents();
    w->gridPopup()->grab().save(QDir(folder).filePath("context_menu_runner.png"));
    w->gridPopup()->hide();
    w->mnu_edit_horse_note_Click();
    // A chart as the download job stores it.
    QImage img(350, 268, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(QColor(0, 90, 170), 2));
    p.drawPolyline(QPolygon({{10, 200}, {80, 150}, {150, 170}, {220, 90}, {290, 120}, {340, 60}}));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    db->execute("UPDATE tbl_SysChart SET b64 = ?, to_print = 1 WHERE ID = 1", bytes.toBase64().toStdString());
    db->exec("UPDATE tbl_Races_Horses SET RunnerNotes = 'Likes a fast pace.' WHERE ID_Horse = 102");
    db->exec("UPDATE tbl_Races SET lastpricedownload = '2021-06-15 08:00:01.000'");
    // One tick of timer 2 loads the stored chart and the new note into the panel before the window
    // is grabbed.
    w->Timer_Timer(2);
    QApplication::processEvents();
    w->grab().save(QDir(folder).filePath("main_window_chart_panel.png"));
}

}  // namespace
}  // namespace tarvolen::test
