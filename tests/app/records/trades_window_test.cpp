// The Trades window: its openers, filters, paint rules and summary, the calendar popup, the menu
// and the commands on a trade.
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/engine/frm_strategies.h"
#include "app/gui/cr_calendar.h"
#include "core/records/trade_lookup.h"
#include "core/records/trades_list.h"
#include "trades_window_fixture.h"

namespace tarvolen::test {
namespace {

TEST_F(TradesWindowTest, TrayOpensTodayForAllStrategies) {
    auto& w = fromTray();
    EXPECT_EQ(w.lst_Date()->currentText(), "Today");
    EXPECT_EQ(w.lst_Strategy()->currentText(), "ALL STRATEGIES");
    EXPECT_EQ(w.txt_range(0)->text(), "2021-06-15 00:00:00");
    EXPECT_EQ(w.txt_range(1)->text(), "2021-06-15 23:59:59");
    EXPECT_FALSE(w.txt_range(0)->isEnabled());
    EXPECT_EQ(w.windowTitle(), "Trades (2)");
    EXPECT_GE(row(open), 0);
    EXPECT_GE(row(closed), 0);
    EXPECT_EQ(w.label2()->text(), "-2.50");
    EXPECT_EQ(w.label2()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_TRUE(w.isVisible());

    // Paint rules: a requested back size grey, a zero lay size blank, a zero profit "0.00" in green.
    EXPECT_EQ(text(open, "Back Size"), "5.00");
    EXPECT_EQ(fore(open, "Back Size"), QColor(92, 92, 92));
    EXPECT_EQ(fore(open, "Back Avg Price"), QColor(92, 92, 92));
    EXPECT_NE(fore(closed, "Back Size"), QColor(92, 92, 92));
    EXPECT_EQ(text(open, "Lay Size"), "");
    EXPECT_EQ(text(open, "P&L"), "0.00");
    EXPECT_EQ(fore(open, "P&L"), QColor(0, 128, 0));
    EXPECT_EQ(text(open, "Status"), "O");
    EXPECT_EQ(text(closed, "Status"), "C");
    EXPECT_EQ(text(open, "Runner"), "3.O'Brien");

    // A profit that is not negative paints the total green.
    db->execute("UPDATE tbl_Trades SET NetProfit = 3 WHERE ID = ?", closed);
    search();
    EXPECT_EQ(w.label2()->text(), "3.00");
    EXPECT_EQ(w.label2()->palette().color(QPalette::WindowText), QColor(0, 128, 0));
}

TEST_F(TradesWindowTest, FiltersTakeEffectAtSearch) {
    auto& w = fromTray();
    auto only = [&](std::initializer_list<int> ticked) {
        for (int i = 0; i < 4; ++i) w.Check2(i)->setChecked(false);
        for (int i : ticked) w.Check2(i)->setChecked(true);
    };
    // Only X: the cancelled trade, shown as X.
    only({2});
    EXPECT_EQ(w.windowTitle(), "Trades (2)");  // nothing changes before Search
    search();
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_EQ(text(cancelled, "Status"), "X");
    EXPECT_EQ(w.applied().tradeStatus, ",C,");
    // None ticked: nothing.
    only({});
    search();
    EXPECT_EQ(w.windowTitle(), "Trades (0)");
    EXPECT_EQ(w.label2()->text(), "0.00");

    // The keyword, apostrophe and all.
    only({0, 1, 3});
    const int64_t other =
        insert("tbl_Horses", {{"SelectionID", std::string("2")}, {"Nome", std::string("Sea Bird")}});
    insert("tbl_Trades", {{"ID_Race", openRace},
                          {"ID_Horse", other},
                          {"ID_Strategy", int64_t{5}},
                          {"Status", std::string("O")},
                          {"Racedate", std::string("2021-06-15 13:05:00.000")}});
    w.txt_Horsename()->setText("O'Br");
    search();
    EXPECT_EQ(w.windowTitle(), "Trades (2)");
    w.txt_Horsename()->clear();
    search();
    EXPECT_EQ(w.windowTitle(), "Trades (3)");

    // Only Active: the trade of the closed market goes.
    w.txt_Horsename()->setText("O'Br");
    w.Check1(1)->setChecked(false);
    search();
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_GE(row(open), 0);
    EXPECT_LT(row(closed), 0);

    // Yesterday.
    w.Check1(1)->setChecked(true);
    w.lst_Date()->setCurrentIndex(2);
    w.lst_Date_Click();
    EXPECT_EQ(w.txt_range(0)->text(), "2021-06-14 00:00:00");
    EXPECT_EQ(w.txt_range(1)->text(), "2021-06-14 23:59:59");
    search();
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_GE(row(yesterday), 0);
    // Last 3 days and Today and next.
    w.lst_Date()->setCurrentIndex(3);
    w.lst_Date_Click();
    EXPECT_EQ(w.txt_range(0)->text(), "2021-06-13 00:00:00");
    EXPECT_EQ(w.txt_range(1)->text(), "2021-06-15 23:59:59");
    w.lst_Date()->setCurrentIndex(1);
    w.lst_Date_Click();
    EXPECT_EQ(w.txt_range(1)->text(), "2022-06-15 23:59:59");
}

TEST_F(TradesWindowTest, CalendarWritesThePickedDayOnOkAndCancel) {
    auto& w = fromTray();
    w.lst_Date()->setCurrentIndex(4);  // Custom range: the labels open the calendar, dates stay
    w.lst_Date_Click();
    EXPECT_TRUE(w.txt_range(0)->isEnabled());
    EXPECT_EQ(w.txt_range(0)->text(), "2021-06-15 00:00:00");
    for (int cancel = 0; cancel < 2; ++cancel) {
        w.txt_range_Click(cancel);
        ASSERT_TRUE(w.crCalendar1()->isVisible());
        // The first day button of June 2021's grid that carries the 10th.
        QPushButton* tenth = nullptr;
        for (int i = 0; i < 42 && !tenth; ++i)
            if (w.crCalendar1()->dayButton(i)->property("tag").toString() == "2021-06-10")
                tenth = w.crCalendar1()->dayButton(i);
        ASSERT_TRUE(tenth);
        tenth->click();
        w.crCalendar1()->saveButton(cancel)->click();  // Ok, then Cancel
        EXPECT_FALSE(w.crCalendar1()->isVisible());
        EXPECT_EQ(w.txt_range(cancel)->text(), "2021-06-10");
    }
    search();
    EXPECT_EQ(w.applied().from, "2021-06-10");
    EXPECT_EQ(w.windowTitle(), "Trades (0)");
}

TEST_F(TradesWindowTest, StrategiesWindowOpensTheWholeRangeOfItsStrategy) {
    insert("tbl_Strategies", {{"ID", int64_t{6}}, {"Descr", std::string("Lay it")}});
    trade(openRace, "O", {{"ID_Strategy", int64_t{6}}});
    app::engine::frm_Strategies strategies(context);
    strategies.btn_Search_Click(0);
    ASSERT_TRUE(strategies.selectStrategy(5));
    strategies.findChild<QAction*>("mnu_trades")->trigger();
    window = dynamic_cast<app::records::frm_Trades*>(registry.find("frm_Trades"));
    ASSERT_TRUE(window);
    window->waitForSearch();
    EXPECT_EQ(window->lst_Date()->currentText(), "Custom range");
    EXPECT_EQ(window->txt_range(0)->text(), "2001-01-01");
    EXPECT_EQ(window->txt_range(1)->text(), "2099-01-01");
    EXPECT_EQ(window->lst_Strategy()->currentText(), "5) Back fav");
    EXPECT_EQ(window->applied().strategyId, 5);
    EXPECT_EQ(window->txt_Horsename()->text(), "");
    EXPECT_EQ(window->ID_Race, 0);
    EXPECT_EQ(window->windowTitle(), "Trades (3)");  // O, F and the settled one of yesterday

    // The Statistics window's period, on the open window.
    app::gui::OpenArgs period;
    period.dateFrom = "2021-06-14";
    period.dateTo = "2021-06-14";
    registry.open("frm_Trades", period);
    window->waitForSearch();
    EXPECT_EQ(window->lst_Strategy()->currentText(), "ALL STRATEGIES");
    EXPECT_EQ(window->windowTitle(), "Trades (1)");
}

TEST_F(TradesWindowTest, MenuFollowsTheCurrentRow) {
    auto& w = fromTray();
    const char* commands[] = {
        "mnu_hedge_trade", "mnu_delete_unmatched", "mnu_closetrade", "mnu_check_bets",
        "mnueditpl",       "mnudeletetrade",       "mnu_exprwatch",  "mnu_tradedetails"};
    w.LV(1)->setCurrentIndex({});
    w.preparePopup();
    for (const char* c : commands) EXPECT_FALSE(action(c)->isEnabled()) << c;
    EXPECT_TRUE(action("mnu_csv")->isEnabled());
    EXPECT_FALSE(action("mnusearch")->isVisible());

    select(open);
    w.preparePopup();
    for (const char* c : commands) {
        if (std::string(c) == "mnu_exprwatch") continue;  // no watcher window in this program
        EXPECT_TRUE(action(c)->isEnabled()) << c;
    }
    // A trade gone from both tables: no Edit P&L, no Delete.
    db->execute("DELETE FROM tbl_Bets WHERE ID_Trade = ?", open);
    db->execute("DELETE FROM tbl_Trades WHERE ID = ?", open);
    w.preparePopup();
    EXPECT_FALSE(action("mnueditpl")->isEnabled());
    EXPECT_FALSE(action("mnudeletetrade")->isEnabled());
    EXPECT_TRUE(action("mnu_hedge_trade")->isEnabled());
}

TEST_F(TradesWindowTest, RecheckAndCancelQueueTheirJobs) {
    fromTray();
    db->exec("DELETE FROM tbl_Bets");
    const int64_t placed = bet(open, "B", {{"BF_Bet_ID", int64_t{111}}});
    bet(open, "B", {{"BF_Bet_ID", int64_t{0}}});
    bet(open, "B", {{"BF_Bet_ID", std::monostate{}}});
    select(open);
    action("mnu_check_bets")->trigger();
    auto jobs = db->prepare(
        "SELECT parameters, MaxAttempts, priority, note FROM tbl_SysRetrieve2 WHERE process = "
        "'listClearedOrders'");
    ASSERT_TRUE(jobs.step());
    EXPECT_EQ(jobs.getText(0), std::to_string(placed));
    EXPECT_EQ(jobs.getInt(1), 1);
    EXPECT_EQ(jobs.getInt(2), 0);
    EXPECT_EQ(jobs.getText(3), "manual check");
    EXPECT_FALSE(jobs.step());

    // Cancel: the new and unmatched bets, on a betting queue, and the market's trigger.
    db->exec("DELETE FROM tbl_Bets");
    const int64_t n = bet(open, "B", {{"Status", std::string("N")}});
    const int64_t u = bet(open, "B", {{"Status", std::string("U")}});
    bet(open, "B", {{"Status", std::string("M")}});
    action("mnu_delete_unmatched")->trigger();
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND priority = 1 AND "
              "parameters IN ('" +
              std::to_string(n) + "', '" + std::to_string(u) + "')"),
        2);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"), 2);
    EXPECT_EQ(count("SELECT TriggerActive FROM tbl_Races WHERE ID = " + std::to_string(openRace)), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = " + std::to_string(openRace)), 1);

    // An archived trade: no throttle row without a market.
    db->exec("DELETE FROM tbl_SysThrottle");
    const int64_t archived = trade(openRace, "S", {{"ID", int64_t{900}}}, "tbl_Trades_old");
    search();
    select(archived);
    action("mnu_delete_unmatched")->trigger();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race IS NULL"), 0);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(TradesWindowTest, HedgeCloseAndEditPnlReachTheSharedCommands) {
    auto& w = fromTray();
    db->execute("UPDATE tbl_Trades SET Hedge_Price = 2.5, Hedge_Size = -4 WHERE ID = ?", open);
    insert("tbl_Races_Horses_Strategies", {{"ID_Race", openRace},
                                           {"ID_Horse", brienHorse},
                                           {"ID_Strategy", int64_t{5}},
                                           {"Selected", int64_t{1}},
                                           {"CustomValue1", 2.0}});
    select(open);
    action("mnu_hedge_trade")->trigger();
    EXPECT_EQ(*db->queryText("SELECT HedgeRequest || HedgeProcessed FROM tbl_Trades WHERE ID = ?", open),
              "11");
    EXPECT_EQ(count("SELECT Selected FROM tbl_Races_Horses_Strategies"), 0);
    // Nothing computed to hedge: no manual bet is to follow it, so the inputs are cleared, and that
    // done, "Nothing to hedge." would not be true; asked again, it is refused with the reason.
    insert("tbl_Races_Horses_Strategies", {{"ID_Race", closedRace},
                                           {"ID_Horse", brienHorse},
                                           {"ID_Strategy", int64_t{5}},
                                           {"Selected", int64_t{1}},
                                           {"CustomValue1", 2.0},
                                           {"CustomValue1b", 4.0}});
    select(closed);
    action("mnu_hedge_trade")->trigger();
    EXPECT_EQ(prompts.messages.size(), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE Selected = 1 OR CustomValue1 IS "
                    "NOT NULL OR CustomValue1b IS NOT NULL"),
              0);
    action("mnu_hedge_trade")->trigger();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, "Hedge");
    EXPECT_EQ(prompts.messages[0].text.toStdString(), "Nothing to hedge.");
    EXPECT_EQ(count("SELECT HedgeRequest FROM tbl_Trades WHERE ID = " + std::to_string(closed)), 0);

    select(open);
    action("mnu_closetrade")->trigger();
    EXPECT_EQ(*db->queryText("SELECT Status FROM tbl_Trades WHERE ID = ?", open), "F");

    // Edit P&L: a number in the user's format is stored with status S; anything else is refused.
    prompts.texts = {"abc"};
    action("mnueditpl")->trigger();
    ASSERT_EQ(prompts.inputs.size(), 1u);
    EXPECT_EQ(prompts.inputs[0].title, "Edit trade P&L");
    EXPECT_EQ(prompts.inputs[0].text, "Insert net P&L result");
    EXPECT_EQ(prompts.messages.back().title, "Edit trade P&L");
    EXPECT_EQ(*db->queryText("SELECT Status FROM tbl_Trades WHERE ID = ?", open), "F");
    prompts.texts = {"-3.25"};
    action("mnueditpl")->trigger();
    EXPECT_EQ(*db->queryText("SELECT Status || ' ' || ManualNetProfit FROM tbl_Trades WHERE ID = ?", open),
              "S -3.25");
    const auto shown = prompts.messages.size();
    action("mnueditpl")->trigger();  // cancelled: nothing, nothing shown
    EXPECT_EQ(prompts.messages.size(), shown);
    (void)w;
}

TEST_F(TradesWindowTest, DeleteAsksNothingAndRefusesWhileABetIsOpen) {
    auto& w = fromTray();
    db->execute("UPDATE tbl_Bets SET BF_Bet_ID = 111 WHERE ID_Trade = ?", open);
    select(open);
    action("mnudeletetrade")->trigger();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text.toStdString(), core::records::kDeleteRefused);
    EXPECT_EQ(count("SELECT Deleted FROM tbl_Trades WHERE ID = " + std::to_string(open)), 0);

    // Matched now: deleted at once, and the list follows.
    db->execute("UPDATE tbl_Bets SET Status = 'M' WHERE ID_Trade = ?", open);
    action("mnudeletetrade")->trigger();
    w.waitForSearch();
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(*db->queryText("SELECT Status || Deleted FROM tbl_Trades WHERE ID = ?", open), "C1");
    EXPECT_EQ(count("SELECT min(Deleted) FROM tbl_Bets WHERE ID_Trade = " + std::to_string(open)), 1);
    EXPECT_LT(row(open), 0);  // X is not ticked
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
}

TEST_F(TradesWindowTest, ViewLogAndExpressionWatcherOpenTheirWindows) {
    auto& w = fromTray();
    select(closed);
    action("mnu_tradedetails")->trigger();
    QWidget* log = registry.find("frm_Bets");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->windowTitle(), QString("Log of trade: %1").arg(closed));
    // A double click on a row runs the same for its trade.
    select(open);
    emit w.LV(1)->cellDoubleClick(row(open), 0);
    EXPECT_EQ(registry.find("frm_Bets"), log);
    EXPECT_EQ(log->windowTitle(), QString("Log of trade: %1").arg(open));
}

// A search reads away from the window thread: the click returns with the list as it was, the
// caption and the pointer saying that it searches, and a tick then starts no read of its own; the
// rows come once read. A search started while another is under way replaces it: only its rows are
// ever shown. A window closed with a search under way goes.
TEST_F(TradesWindowTest, ASearchUnderWayLeavesTheWindowAndANewSearchReplacesIt) {
    auto& w = fromTray();
    ASSERT_EQ(w.windowTitle(), "Trades (2)");
    const auto onlyCancelled = [&] {
        for (int i = 0; i < 4; ++i) w.Check2(i)->setChecked(i == 2);
    };
    onlyCancelled();
    w.btn_Search_Click(0);
    EXPECT_TRUE(w.searching());
    EXPECT_EQ(w.windowTitle(), "Trades (2) searching...");
    EXPECT_EQ(w.cursor().shape(), Qt::BusyCursor);
    EXPECT_GE(row(open), 0);
    EXPECT_GE(row(closed), 0);
    QMetaObject::invokeMethod(w.Timer1(), "timeout");
    EXPECT_FALSE(w.backgroundRead().busy());
    w.waitForSearch();
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
    EXPECT_GE(row(cancelled), 0);

    // Yesterday's trades asked for while today's are read: today's never show.
    QStringList shown;
    QObject::connect(&model(), &QAbstractItemModel::rowsInserted, &w,
                     [&](const QModelIndex&, int first, int last) {
                         for (int r = first; r <= last; ++r) shown << model().rowKey(r);
                     });
    for (int i = 0; i < 4; ++i) w.Check2(i)->setChecked(i != 2);
    w.btn_Search_Click(0);
    w.lst_Date()->setCurrentIndex(int(core::records::TradeDateItem::Yesterday));
    w.lst_Date_Click();
    w.btn_Search_Click(0);
    w.waitForSearch();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringList{QString::number(yesterday)});
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_EQ(w.applied().from, "2021-06-14 00:00:00");

    // Closed while a search reads.
    QPointer<QWidget> gone(&w);
    onlyCancelled();
    w.btn_Search_Click(0);
    w.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(gone.isNull());
}

// Another program holding the database's write lock holds no search up: the window's measurement
// of it (timing on) is dropped rather than waited for, and the rows show while the lock is held.
// (Were the window thread to wait for the lock, the guard would let it go after half a minute.)
TEST_F(TradesWindowTest, ASearchShowsItsRowsWhileAnotherProgramHoldsTheWriteLock) {
    db->execute("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'timing_enabled'");
    auto& w = fromTray();
    auto outside = fresh.open();
    outside->exec("BEGIN IMMEDIATE");
    std::atomic<bool> held{true};
    const auto letGo = [&] {
        bool holding = true;
        if (!held.compare_exchange_strong(holding, false)) return false;
        outside->exec("ROLLBACK");
        return true;
    };
    std::thread guard([&] {
        for (int i = 0; i < 300 && held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        letGo();
    });
    for (int i = 0; i < 4; ++i) w.Check2(i)->setChecked(i == 2);
    search();
    const bool heldThroughout = letGo();
    guard.join();
    EXPECT_TRUE(heldThroughout);
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_GE(row(cancelled), 0);
}

// The timer's tick reads on a thread of its own and the GUI thread applies only what changed: a
// changed trade, a new one, one no longer listed, one archived or edited in the archive; rows
// that did not change are not touched. A
// search made while a tick's result waits is not undone by it; a window closed while its read
// runs goes.
TEST_F(TradesWindowTest, TheTickReadsInTheBackgroundAndAppliesWhatChanged) {
    auto& w = fromTray();
    EXPECT_TRUE(w.Timer1()->isActive());
    // The test's ticks are the only ones: a tick of the running timer (due every second, and due
    // often on a busy machine) would start a read before the test's changes, and the test's tick,
    // finding it in flight, would start none.
    w.Timer1()->stop();
    const auto tick = [&] {
        QMetaObject::invokeMethod(w.Timer1(), "timeout");
        w.backgroundRead().waitIdle();
    };
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    db->execute("UPDATE tbl_Trades SET NetProfit = 4 WHERE ID = ?", closed);
    const int64_t later = trade(openRace, "S", {{"NetProfit", 1.0}});
    db->execute("UPDATE tbl_Trades SET Racedate = '2021-06-14 13:05:00.000' WHERE ID = ?", open);
    tick();
    EXPECT_TRUE(w.backgroundRead().busy());  // nothing applied before the GUI thread takes it
    EXPECT_EQ(text(closed, "P&L"), "-2.50");
    settle();
    EXPECT_EQ(text(closed, "P&L"), "4.00");
    EXPECT_EQ(text(later, "Status"), "S");
    EXPECT_EQ(model().rowKey(0), QString::number(later));  // new rows at the top
    EXPECT_LT(row(open), 0);
    EXPECT_EQ(w.windowTitle(), "Trades (2)");
    EXPECT_EQ(w.label2()->text(), "5.00");

    db->execute("UPDATE tbl_Trades SET Racedate = '2021-06-15 13:05:00.000' WHERE ID = ?", open);
    tick();
    settle();
    EXPECT_EQ(text(open, "Runner"), "3.O'Brien");
    // A mark in a cell of an unchanged row survives a tick.
    model().setValue(row(open), col("Runner"), "mark");
    tick();
    settle();
    EXPECT_EQ(text(open, "Runner"), "mark");
    EXPECT_EQ(w.windowTitle(), "Trades (3)");

    // A trade archived, and edited in the archive: its row follows.
    db->execute("INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID = ?", closed);
    db->execute("DELETE FROM tbl_Trades WHERE ID = ?", closed);
    tick();
    settle();
    EXPECT_EQ(text(closed, "P&L"), "4.00");
    db->execute("UPDATE tbl_Trades_old SET NetProfit = 6 WHERE ID = ?", closed);
    tick();
    settle();
    EXPECT_EQ(text(closed, "P&L"), "6.00");
    EXPECT_EQ(w.label2()->text(), "7.00");
    EXPECT_EQ(text(open, "Runner"), "mark");

    // A search while the tick's result waits: the search's list stays.
    tick();
    for (int i = 0; i < 4; ++i) w.Check2(i)->setChecked(i == 2);
    search();
    settle();
    EXPECT_EQ(w.windowTitle(), "Trades (1)");
    EXPECT_GE(row(cancelled), 0);

    // Closed with a read in flight.
    QPointer<QWidget> gone(&w);
    QMetaObject::invokeMethod(w.Timer1(), "timeout");
    w.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_TRUE(gone.isNull());
}

}  // namespace
}  // namespace tarvolen::test
