// The runners and trades grids on the real main window and its refresh cycle: a click on a market
// shows its runners and trades, the grids' split after a full load, the hand-over of the focus
// from a closed market, and a move between markets that have no price download yet. With
// TARVOLEN_SCREENSHOT_DIR set, also a picture of the window on a 20-runner market with trades.
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <map>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/main_grid_paint.h"
#include "main_window_fixture.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace tarvolen::test {
namespace {

using app::mainwindow::frm_Main;

class RunnersMainTest : public MainWindowTest {
  protected:
    // Everything is pinned to 15 June 2021 in London time. The clock is manual, so time moves only
    // through advance(): the closed-market test moves it 299 and then 2 seconds.
    RunnersMainTest() : zone("Europe/London"), clock("2021-06-15 08:00:00") {}

    // Each test starts with a counter of focus writes. The trigger adds a row for each UPDATE of
    // ValueNum on the 'id_race_focus' config row, so tests can compare counts before and after an
    // action. An INSERT of that row would not be counted.
    void SetUp() override {
        MainWindowTest::SetUp();
        db->exec(R"sql(
            CREATE TEMP TABLE focus_writes (n INTEGER);
            CREATE TEMP TRIGGER count_focus_writes AFTER UPDATE OF ValueNum ON tbl_SysCfg
                WHEN new.Codice = 'id_race_focus' BEGIN INSERT INTO focus_writes VALUES (1); END;
        )sql");
    }

    // Opens the window on this fixture's clock with a queue depth that is always 0, then runs
    // timer 1 once. Tests assert that a market row is already current when this returns.
    frm_Main* openWindow() {
        auto env = environment();
        env.clock = &clock;
        env.queueDepth = [] { return std::optional<int64_t>(0); };
        frm_Main* w = open(std::move(env));
        w->Timer_Timer(1);
        return w;
    }
    // A downloaded horse-racing win market starting at `utc` ("hh:mm", 15 June) with `runners`
    // runners priced and traded.
    int64_t market(const std::string& utc, const std::string& venue, int runners, int raceStatus = 1,
                   const std::string& status = "OPEN", const std::string& event = "E1") {
        // Every market gets 'Hcap' as RaceType, so its window title reads "<venue> - Hcap". The
        // exchange id is "1." plus 200 + a running count, so the first market of a test gets 1.201
        // and the second 1.202. No two markets in a test share one.
        db->execute(
            "INSERT INTO tbl_Races (IsParent, GetMarket, Data, Racecourse, RaceType, CountryCode, eventType, "
            "ID_EventType, MarketName, marketType, marketTypeOrd, MarketStatus, EventName, EventId, "
            "LastGetMarket, "
            "RaceStatus, numberOfWinners, marketBaseRate, BFMarketID_W_J, TAM) VALUES (1, 1, ?, ?, 'Hcap', "
            "'GB', "
            "'Horse Racing', 8, 'R1 2m Hcap', 'WIN', 1, ?, ?, ?, '2021-06-15 07:00:00.000', ?, 1, 5, ?, "
            "52000)",
            "2021-06-15 " + utc + ":00.000", venue, status, venue + " 15th Jun", event, raceStatus,
            "1." + std::to_string(200 + ++markets_));
        // The new market's id comes from the database, and the runner ids below are built from it.
        const int64_t id = db->lastInsertRowId();
        for (int h = 1; h <= runners; ++h) {
            // Runner ids stay unique across markets while a market has fewer than 100 runners. For
            // example, runner 3 of market 2 is 203. The silk test rebuilds ids with the same
            // formula.
            const int64_t horse = id * 100 + h;
            // Runner 1 is priced 2.25 and runner 2 is priced 3.0. The back ladder steps down 0.02
            // a level and the lay ladder steps up 0.02. For runner 2 that gives backs 3.0, 2.98
            // and 2.96 and lays 3.02, 3.04 and 3.06.
            const double price = 1.5 + h * 0.75;
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", horse,
                        std::to_string(horse), venue + " runner " + std::to_string(h));
            // Parameter ?3 fills Numero, number_index and order_index alike, and ?2 (the horse id)
            // is also the BFSelectionID.
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
                "order_index, Weight, Jockey, Total_Amount_Matched, QuotaBF, B1_Price, B1_Amount, B2_Price, "
                "B2_Amount, B3_Price, B3_Amount, L1_Price, L1_Amount, L2_Price, L2_Amount, L3_Price, "
                "L3_Amount, "
                "BFSelectionID, silkpath) VALUES (?1, ?2, ?3, ?4, 'ACTIVE', ?3, ?3, 130, 'J. Jockey', 2500, "
                "?5, ?5, "
                "101.5, ?5 - 0.02, 57, ?5 - 0.04, 12, ?5 + 0.02, 80, ?5 + 0.04, 40, ?5 + 0.06, 20, ?2, '')",
                id, horse, std::to_string(h), venue + " runner " + std::to_string(h), price);
            // Gives strategy 0 a figure per runner: RealReturn is -4 for every third runner and
            // 6.5 otherwise, and SumBack is 4 for every fourth runner and 0 otherwise.
            db->execute(
                "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, RealReturn, "
                "SumBack) "
                "VALUES (?, ?, 0, ?, ?)",
                id, horse, h % 3 == 0 ? -4.0 : 6.5, h % 4 == 0 ? 4.0 : 0.0);
        }
        return id;
    }
    // Rows of the markets grid are keyed by the race id as text. The result is whatever rowIndex
    // gives for a race that is not listed.
    int row(frm_Main* w, int64_t raceId) { return w->LV(1)->gridModel()->rowIndex(QString::number(raceId)); }
    // A user's click on a market's row.
    void click(frm_Main* w, int64_t raceId) {
        // Clicks the centre of the Market cell on the viewport. The grid's own mouse handling then
        // moves the current cell, rather than the test setting the index.
        app::gui::Grid* g = w->LV(1);
        const QRect r =
            g->visualRect(g->gridModel()->index(row(w, raceId), g->gridModel()->columnIndex("Market")));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    }
    QString currentMarket(frm_Main* w) {
        // Returns an empty string when the markets grid has no current index.
        const QModelIndex i = w->LV(1)->currentIndex();
        return i.isValid() ? w->LV(1)->gridModel()->rowKey(i.row()) : QString();
    }
    QString header(app::gui::Grid* g, const char* key) {
        // Gives the header text as shown, for example "Selection (3)" for three runners.
        auto* m = g->gridModel();
        return m->headerData(m->columnIndex(key), Qt::Horizontal, Qt::DisplayRole).toString();
    }
    // Counts the rows the SetUp trigger added, which is 0 when it never fired.
    int64_t focusWrites() { return db->queryInt("SELECT count(*) FROM temp.focus_writes").value_or(0); }
    // Returns -1 when the focus row is missing from tbl_SysCfg.
    int64_t focused() {
        return db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'id_race_focus'").value_or(-1);
    }
    // Makes the height left below the runners grid's top `twips` (the grid's split counts from it).
    void availableHeight(frm_Main* w, int twips) {
        // A resize can move the layout, so up to four tries are made, and the function returns
        // quietly if the target is never met. The footer counts only while pic_tool(3) is shown.
        for (int i = 0; i < 4; ++i) {
            const int footer = w->pic_tool(3)->isHidden() ? 0 : w->twipsRect(w->pic_tool(3)).height;
            const int available = w->ScaleHeight() - w->twipsRect(w->LV(2)).top - footer;
            if (available == twips) return;
            // Converts the twip shortfall to pixels at 15 twips each. For example, 5400 available
            // against a target of 6000 grows the window by 40 pixels.
            w->resize(w->width(), w->height() + (twips - available) / 15);
            QApplication::processEvents();
        }
    }

    ScopedZone zone;
    ManualClock clock;
    // Numbers the markets made in this test, for their exchange ids.
    int markets_ = 0;
};

TEST_F(RunnersMainTest, ClickingAMarketShowsItsRunnersAndTradesAndWritesTheFocusOnce) {
    const int64_t first = market("09:00", "Bath", 2);
    const int64_t ascot = market("09:30", "Ascot", 3);
    // Trade 7 is an open back trade on Ascot's runner number 1, so the trades grid should hold one
    // row once Ascot is shown.
    db->execute(
        "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size) "
        "SELECT 7, ID_Race, ID_Horse, ID, 1, 'O', 2 FROM tbl_Races_Horses WHERE ID_Race = ? AND Numero = '1'",
        ascot);
    // With timing on, the refreshes count their runs in tbl_SysTiming, which the loop checks below
    // read.
    setCfg("timing_enabled", 1);
    frm_Main* w = openWindow();
    ASSERT_EQ(currentMarket(w), QString::number(first));
    // The first market gets loaded before the baseline count, so the write from the window's first
    // focus is not charged to the click.
    w->Timer_Timer(2);
    const int64_t before = focusWrites();

    // A click followed by ticks of timers 2 and 3 must load both grids for Ascot and write the
    // focus exactly once.
    click(w, ascot);
    w->Timer_Timer(2);
    w->Timer_Timer(3);
    EXPECT_EQ(w->FocusedRaceId, ascot);
    EXPECT_EQ(w->LV(2)->gridModel()->rowCount(), 3);
    EXPECT_EQ(header(w->LV(2), "Runner"), "Selection (3)");
    EXPECT_EQ(focused(), ascot);
    EXPECT_EQ(focusWrites(), before + 1);
    EXPECT_EQ(w->windowTitle(), "Ascot - Hcap");
    EXPECT_EQ(w->cr_Lbl(4)->Caption, "Open");
    EXPECT_EQ(w->LV(3)->gridModel()->rowCount(), 1);
    EXPECT_EQ(header(w->LV(3), "Trade"), "Trade (1)");
    // Counts the runs of the timed loop that belongs to the runners grid's in-place update.
    auto loops = [&] {
        return db->queryInt("SELECT Counter FROM tbl_SysTiming WHERE ProcedureName = 'gui:main_2_loop'")
            .value_or(0);
    };
    EXPECT_EQ(loops(), 0);  // full loads only so far

    // Later ticks update in place and write nothing.
    db->execute("UPDATE tbl_Races SET lastpricedownload = '2021-06-15 08:00:01.000' WHERE ID = ?", ascot);
    w->Timer_Timer(2);
    w->Timer_Timer(2);
    EXPECT_EQ(focusWrites(), before + 1);
    EXPECT_EQ(w->LV(2)->gridModel()->rowCount(), 3);
    // Of the two ticks, the test expects exactly one timed loop run.
    EXPECT_EQ(loops(), 1);  // the in-place update's loop, timed
    // There have been four ticks of timer 2 so far, and at least three must be counted.
    EXPECT_GE(
        db->queryInt("SELECT Counter FROM tbl_SysTiming WHERE ProcedureName = 'gui:main_2'").value_or(0), 3);
}

TEST_F(RunnersMainTest, WhileTheClocksAreHeldUpTheCaptionSaysSinceWhenAndByWhom) {
    market("09:00", "Bath", 2);
    const int64_t ascot = market("09:30", "Ascot", 3);
    // The lambdas read these strings by reference, so each showLockNotice() sees their values at
    // that moment.
    std::string since, ownSince;
    auto env = environment();
    env.clock = &clock;
    env.queueDepth = [] { return std::optional<int64_t>(0); };
    env.lockSkipsSince = [&] { return since; };
    env.ownWorkSince = [&] { return ownSince; };
    frm_Main* w = open(std::move(env));
    w->Timer_Timer(1);
    w->Timer_Timer(2);
    EXPECT_EQ(w->windowTitle(), "Bath - Hcap");

    since = "09:12:30";
    w->showLockNotice();
    const QString notice = "Prices not updating since 09:12:30 (another program holds the database)";
    // The notice goes in front of the market's title, joined by " - ".
    EXPECT_EQ(w->windowTitle(), notice + " - Bath - Hcap");
    // Another market's title comes behind the notice, which stays.
    click(w, ascot);
    w->Timer_Timer(2);
    EXPECT_EQ(w->windowTitle(), notice + " - Ascot - Hcap");
    EXPECT_EQ(w->captionBase(), "Ascot - Hcap");

    // An empty string means no lock, and the title falls back to captionBase().
    since.clear();  // the lock is free, a clock queued again
    w->showLockNotice();
    EXPECT_EQ(w->windowTitle(), "Ascot - Hcap");

    // The program's own work holding the clocks up is told apart; another program's lock comes
    // first when both hold.
    ownSince = "09:14:05";
    // While only the program's own work holds the clocks, the notice names the program itself.
    w->showLockNotice();
    const QString own = "Prices not updating since 09:14:05 (Tarvolen is busy with its own work)";
    EXPECT_EQ(w->windowTitle(), own + " - Ascot - Hcap");
    since = "09:14:07";
    w->showLockNotice();
    EXPECT_EQ(w->windowTitle(),
              "Prices not updating since 09:14:07 (another program holds the database) - Ascot - Hcap");
    since.clear();
    ownSince.clear();
    w->showLockNotice();
    EXPECT_EQ(w->windowTitle(), "Ascot - Hcap");
}

TEST_F(RunnersMainTest, TheSplitFollowsTheRunnersAfterAFullLoad) {
    const int64_t three = market("09:00", "Bath", 3);
    const int64_t one = market("09:30", "Ascot", 1);
    // A stored horizontal separator of 7500 reads back as a user split of 75.
    db->exec(
        "UPDATE tbl_SysGuiPositions SET value = '7500' WHERE path = '\\frm_main\\separators' AND name = "
        "'horizzontal'");
    frm_Main* w = openWindow();
    ASSERT_DOUBLE_EQ(w->splitHorizontalUser(), 75);
    availableHeight(w, 6000);
    // Forces the next tick to do a full load, which is when the split gets worked out again.
    w->reload_all_runners = 1;
    w->Timer_Timer(2);
    ASSERT_EQ(w->FocusedRaceId, three);
    // At 6000 twips available, 47.04% is 2822 twips. Less the 90-twip gap that the last assertion
    // checks, that gives about 2733, within one 15-twip pixel.
    EXPECT_NEAR(w->splitHorizontal(), 47.04, 0.01);
    EXPECT_NEAR(w->twipsRect(w->LV(2)).height, 2733, 15);

    availableHeight(w, 12000);
    click(w, one);
    w->Timer_Timer(2);
    ASSERT_EQ(w->FocusedRaceId, one);
    // With one runner and 12000 twips, 39% is 4680 twips, and less the 90-twip gap that gives
    // 4590.
    EXPECT_DOUBLE_EQ(w->splitHorizontal(), 39);
    EXPECT_NEAR(w->twipsRect(w->LV(2)).height, 4590, 15);
    EXPECT_EQ(w->twipsRect(w->LV(3)).top, w->twipsRect(w->LV(2)).bottom() + 90);
}

TEST_F(RunnersMainTest, AClosedMarketHeldTooLongHandsTheFocusOn) {
    // A market at 07:30 marked CLOSED with RaceStatus 6, an hour and a half before the clock.
    const int64_t closed = market("07:30", "Bath", 2, 6, "CLOSED");
    const int64_t open = market("09:30", "Ascot", 2);
    frm_Main* w = openWindow();
    // After the first load the open market is current, not the closed one.
    ASSERT_EQ(currentMarket(w), QString::number(open));
    click(w, closed);
    w->Timer_Timer(2);
    ASSERT_EQ(w->cr_Lbl(4)->Caption, "Closed");
    // At 299 seconds after the click the closed market keeps the focus. At 301 seconds timer 1
    // moves the current row to the open market, and timer 2 then loads it.
    clock.advance(std::chrono::seconds(299));
    w->Timer_Timer(1);
    EXPECT_EQ(currentMarket(w), QString::number(closed));
    clock.advance(std::chrono::seconds(2));
    w->Timer_Timer(1);
    EXPECT_EQ(currentMarket(w), QString::number(open));
    w->Timer_Timer(2);
    EXPECT_EQ(w->FocusedRaceId, open);
}

TEST_F(RunnersMainTest, MovingBetweenMarketsWithoutPriceDownloadsShowsTheNewOneAndDropsThePick) {
    const int64_t a = market("09:00", "Bath", 2);
    const int64_t b = market("09:30", "Ascot", 3);
    // This is a second Bath market at 09:00 with four runners, which the Picture3 tag picks below.
    const int64_t place = market("09:00", "Bath", 4);
    frm_Main* w = openWindow();
    w->Timer_Timer(2);
    ASSERT_EQ(w->FocusedRaceId, a);
    // Setting Picture3's Tag to a race id picks that market. Timer 2 then shows it in place of the
    // clicked one.
    w->findChild<QFrame*>("Picture3")->setProperty("Tag", QString::number(place));
    w->Timer_Timer(2);
    EXPECT_EQ(w->FocusedRaceId, place);
    // No market has a price download here, so a row count that matches the new market shows that
    // the grid was really reloaded after the click.
    click(w, b);
    // The click on another market puts the tag back to "0".
    EXPECT_EQ(w->findChild<QFrame*>("Picture3")->property("Tag").toString(), "0");
    w->Timer_Timer(2);
    EXPECT_EQ(w->FocusedRaceId, b);
    EXPECT_EQ(w->LV(2)->gridModel()->rowCount(), 3);
    click(w, a);
    w->Timer_Timer(2);
    EXPECT_EQ(w->FocusedRaceId, a);
    EXPECT_EQ(w->LV(2)->gridModel()->rowCount(), 2);
}

TEST_F(RunnersMainTest, AnOpenBetPanelFollowsItsRunnersPriceAndTheMarketsStatus) {
    const int64_t a = market("09:00", "Bath", 3);
    const int64_t b = market("09:30", "Ascot", 2);
    frm_Main* w = openWindow();
    w->Timer_Timer(2);
    ASSERT_EQ(w->FocusedRaceId, a);
    app::mainwindow::BetPanel* panel = w->pic_Input();
    auto* m = w->LV(2)->gridModel();
    // This is runner 2, whose best back is 3.0 and second back 2.98.
    const int64_t horse = a * 100 + 2;
    const int row = m->rowIndex(QString::number(horse));
    ASSERT_GE(row, 0);
    app::mainwindow::BetPanel::Opening o;
    // Opens the panel as a back bet on that runner of market a, with the market shown as Open.
    o.target = {{a, horse, 1}, core::mainwindow::BetSide::Back};
    o.price = "3";
    o.market = {"Open", "1", "1"};
    panel->open(o);
    panel->showPanel();
    // Turning on the Trail option makes the panel follow its runner's price.
    QTest::mouseClick(panel->option(core::mainwindow::PanelOption::Trail), Qt::LeftButton);
    ASSERT_TRUE(panel->following());

    // The chosen level of the panel's runner, moved by the exchange, goes into the price box.
    w->LV(2)->setCurrentIndex(m->index(row, m->columnIndex("Back2")));
    db->execute("UPDATE tbl_Races_Horses SET B2_Price = 2.9 WHERE ID_Race = ? AND ID_Horse = ?", a, horse);
    // The newer download stamp makes the next tick read the changed price.
    db->execute("UPDATE tbl_Races SET lastpricedownload = '2021-06-15 08:00:01.000' WHERE ID = ?", a);
    panel->show();  // the cell change closed it
    w->Timer_Timer(2);
    EXPECT_EQ(panel->combo_Input(0)->text(), "2.9");

    // A suspension reaches the open panel: nothing can be placed meanwhile.
    db->execute(
        "UPDATE tbl_Races SET MarketStatus = 'SUSPENDED', RaceStatus = 2, lastpricedownload = "
        "'2021-06-15 08:00:02.000' WHERE ID = ?",
        a);
    // Timer 1 runs before timer 2, so the status reaches the strip before the runners refresh that
    // updates the panel.
    w->Timer_Timer(1);
    w->Timer_Timer(2);
    ASSERT_EQ(w->cr_Lbl(4)->Caption, "Suspended");
    EXPECT_FALSE(panel->placeButton()->isEnabled());

    // Another runner's prices, or another market's, never reach it.
    const int other = row == 0 ? 1 : 0;
    w->LV(2)->setCurrentIndex(m->index(other, m->columnIndex("Back")));
    panel->show();
    db->execute("UPDATE tbl_Races_Horses SET B1_Price = 9.8 WHERE ID_Race = ? AND ID_Horse = ?", a,
                int64_t{m->rowKey(other).toLongLong()});
    db->execute("UPDATE tbl_Races SET lastpricedownload = '2021-06-15 08:00:03.000' WHERE ID = ?", a);
    w->Timer_Timer(2);
    EXPECT_EQ(panel->combo_Input(0)->text(), "2.9");
    // After a move to market b, the price box still holds the last price of the panel's runner.
    click(w, b);
    w->Timer_Timer(2);
    ASSERT_EQ(w->FocusedRaceId, b);
    EXPECT_EQ(panel->combo_Input(0)->text(), "2.9");
}

// Each row of the runners and trades grids shows its own runner's silk in that market, or none:
// also once its runner was refreshed in another market with another silk (the identity keeps the
// silk of the market refreshed last), after new trades come above the others, after a visit to
// another market and back, and when a silk file comes later.
TEST_F(RunnersMainTest, EveryRowShowsTheSilkOfItsRunnerInItsMarket) {
    TempDir silks("tarvolen-row-silks");
    // The silks folder is a process-wide setting, cleared again at the end of the test.
    core::startup::Startup().SilksPath = silks.path().string();
    const int64_t laurel = market("09:00", "Laurel", 4);
    const int64_t belmont = market("09:30", "Belmont", 1);
    // Silk files named by the runner's number in the market, as in American races: numbers 1 to 3
    // have theirs, number 4's comes later, number 7's never.
    const std::map<int, QColor> colours = {
        {1, QColor(200, 0, 0)}, {2, QColor(255, 105, 180)}, {3, QColor(0, 0, 200)}, {4, QColor(0, 160, 0)}};
    // Each picture is 26 by 21 pixels in one solid colour, written as "<number>.bmp". Only numbers
    // 1 to 3 get a file at first.
    auto silkFile = [&](int number) {
        QImage silk(26, 21, QImage::Format_RGB32);
        silk.fill(colours.at(number));
        ASSERT_TRUE(silk.save(
            QString::fromStdString((silks.path() / (std::to_string(number) + ".bmp")).string()), "BMP"));
    };
    for (int number : {1, 2, 3}) silkFile(number);
    auto horse = [&](int number) { return laurel * 100 + number; };
    // All four runners point at "<number>.bmp" in both tables, including number 4, which has no
    // file yet.
    for (int number = 1; number <= 4; ++number) {
        const std::string silk = std::to_string(number) + ".bmp";
        db->execute("UPDATE tbl_Horses SET SilkPath = ? WHERE ID = ?", silk, horse(number));
        db->execute("UPDATE tbl_Races_Horses SET silkpath = ? WHERE ID_Horse = ?", silk, horse(number));
    }
    // Trades get no explicit id here, so the database numbers them.
    auto trade = [&](int number) {
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size) "
            "SELECT ID_Race, ID_Horse, ID, 1, 'O', 2 FROM tbl_Races_Horses WHERE ID_Race = ?1 AND "
            "ID_Horse = ?2",
            laurel, horse(number));
    };
    // Five trades: one on runner 4, one on runner 1 and three on runner 2.
    for (int number : {4, 1, 2, 2, 2}) trade(number);

    frm_Main* w = openWindow();
    // Runs both grids' ticks and then lets the silk cache handle what they asked for. The event
    // loop is turned before and after, so the grids show what the cache loaded.
    auto refresh = [&] {
        w->Timer_Timer(2);
        w->Timer_Timer(3);
        QApplication::processEvents();
        w->silkCache()->process();
        QApplication::processEvents();
    };
    // Every row of Laurel shows the picture of its runner's number there, or none without a file:
    // as the model gives it and as the grid paints it.
    int painted = 0;
    auto check = [&](app::gui::Grid* g, const char* nameColumn, const std::string& when) {
        auto* m = g->gridModel();
        ASSERT_GT(m->rowCount(), 0) << when;
        for (int r = 0; r < m->rowCount(); ++r) {
            // The name is the text before '|', and its last word is the runner's number. For
            // example, "Laurel runner 3" gives 3.
            const QString name = m->value(r, m->columnIndex(nameColumn)).toString().section('|', 0, 0);
            const int number = name.section(' ', -1).toInt();
            const std::string where = when + ": " + g->objectName().toStdString() + " row " +
                                      std::to_string(r) + ", " + name.toStdString();
            const QModelIndex cell = m->index(r, m->columnIndex("Silk"));
            const QVariant shown = m->data(cell, Qt::DecorationRole);
            // A number with no file must have no decoration at all.
            if (!std::filesystem::exists(silks.path() / (std::to_string(number) + ".bmp"))) {
                EXPECT_FALSE(shown.isValid()) << where << " shows a silk";
                continue;
            }
            if (!shown.isValid()) {
                ADD_FAILURE() << where << " shows none";
                continue;
            }
            // The model's icon must have the file's colour, sampled at pixel (5, 5).
            EXPECT_EQ(
                shown.value<QIcon>().pixmap(QSize(26, 21)).toImage().pixelColor(5, 5).name().toStdString(),
                colours.at(number).name().toStdString())
                << where;
            const QRect rect = g->visualRect(cell);
            // Only cells wholly inside the viewport are checked as painted, and only those count
            // toward painted.
            if (!g->viewport()->rect().contains(rect)) continue;
            const QImage image = g->viewport()->grab(rect).toImage();
            bool found = false;
            for (int y = 0; y < image.height() && !found; ++y)
                for (int x = 0; x < image.width() && !found; ++x)
                    found = image.pixelColor(x, y) == colours.at(number);
            EXPECT_TRUE(found) << where << " as painted";
            ++painted;
        }
    };
    auto checkLaurel = [&](const std::string& when) {
        ASSERT_EQ(w->FocusedRaceId, laurel) << when;
        check(w->LV(2), "Runner", when);
        check(w->LV(3), "Trade", when);
    };
    click(w, laurel);
    refresh();
    ASSERT_EQ(w->LV(3)->gridModel()->rowCount(), 5);
    checkLaurel("first look");

    // Runners 1 and 2 run in Belmont too, as numbers 2 and 7: its refresh gives their identities
    // those silks.
    for (const auto& [number, there] : {std::pair{1, 2}, std::pair{2, 7}}) {
        db->execute(
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
            "order_index, silkpath) SELECT ?, ID, ?, Nome, 'ACTIVE', ?, ?, ? FROM tbl_Horses WHERE ID = ?",
            belmont, std::to_string(there), there, there, std::to_string(there) + ".bmp", horse(number));
        db->execute("UPDATE tbl_Horses SET SilkPath = ? WHERE ID = ?", std::to_string(there) + ".bmp",
                    horse(number));
    }
    // Two new trades bring the trades grid to seven rows, with the new ones placed above the older
    // ones.
    trade(3);
    trade(1);
    refresh();
    ASSERT_EQ(w->LV(3)->gridModel()->rowCount(), 7);
    checkLaurel("new trades above, after another market's refresh");

    // Visiting Belmont and coming back reloads Laurel's grids from scratch.
    click(w, belmont);
    refresh();
    ASSERT_EQ(w->FocusedRaceId, belmont);
    click(w, laurel);
    refresh();
    checkLaurel("back from another market");

    // Number 4's silk downloaded: its file, and the download's mark on its identity.
    silkFile(4);
    db->execute("UPDATE tbl_Horses SET SilkPath = '*' || SilkPath WHERE ID = ?", horse(4));
    trade(4);
    refresh();
    checkLaurel("a silk downloaded later");
    // Across the four looks, more than twenty visible cells must have been checked as painted.
    EXPECT_GT(painted, 20);
    core::startup::Startup().SilksPath.clear();
}

TEST_F(RunnersMainTest, Screenshot) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    // The test only writes pictures, so it does nothing unless a folder is given.
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    // The currency symbol is set both in the config table and in the global settings the window
    // reads.
    setCfgText("user_currency_symbol", "\xE2\x82\xAC");
    core::startup::Global().CurrencySymbol = "\xE2\x82\xAC";
    core::startup::Global().ShowBestPrices = 3;
    // The markets are Bath with RaceStatus 3, the focused Ascot with 20 runners, Kempton, and a
    // closed York.
    market("08:30", "Bath", 8, 3);
    const int64_t focus = market("09:00", "Ascot", 20);
    market("09:30", "Kempton", 12);
    market("07:30", "York", 10, 6, "CLOSED");
    db->execute("UPDATE tbl_Races SET Overround_Back_W = 101.4, Overround_Lay_W = 98.7 WHERE ID = ?", focus);
    // Ascot's runner 7 is removed, and runner 3 is red-flagged in both tables.
    db->execute("UPDATE tbl_Races_Horses SET Status = 'REMOVED' WHERE ID_Race = ? AND Numero = '7'", focus);
    db->execute("UPDATE tbl_Horses SET RedFlag = 1 WHERE ID = ?", focus * 100 + 3);
    db->execute("UPDATE tbl_Races_Horses SET redflag = 1 WHERE ID_Race = ? AND Numero = '3'", focus);
    // Trade i takes status statuses[i % 6] and runner 1 + i % 20, so runners 1 to 12 each get one
    // trade.
    const char* statuses[] = {"O", "O", "F", "C", "S", "O"};
    for (int i = 0; i < 12; ++i) {
        // Back size is 2 on odd i, and lay size is 5 when i is a multiple of 3. Net profit is -2
        // when i is a multiple of 4 and 1.25 otherwise. The timestamp minute is 50 + i % 10, and
        // only the last trade carries an error.
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size, "
            "Back_AvgPrice, Lay_Size, Lay_AvgPrice, NetProfit, Persistence_Back, Hedge_Size, Datestamp, "
            "Error) "
            "SELECT ID_Race, ID_Horse, ID, 1, ?, ?, 3.5, ?, 3.3, ?, 'LAPSE', 1, '2021-06-15 08:5' || ? || "
            "':00', ? "
            "FROM tbl_Races_Horses WHERE ID_Race = ? AND Numero = ?",
            std::string(statuses[i % 6]), i % 2 ? 2.0 : 0.0, i % 3 ? 0.0 : 5.0, i % 4 ? 1.25 : -2.0,
            std::to_string(i % 10), i == 11 ? std::optional<std::string>("INSUFFICIENT_FUNDS") : std::nullopt,
            focus, std::to_string(1 + i % 20));
        const int64_t trade = db->lastInsertRowId();
        // Each trade gets one unmatched limit back bet of 5 at 3.5.
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, RequiredPrice, BidType, Status, ID_Strategy, noTrig) SELECT ID_Race, '1.200', "
            "ID_Horse, 0, "
            "ID, 1, 'LIMIT', 5, 3.5, 'B', 'U', 1, 1 FROM tbl_Trades WHERE ID = ?",
            trade);
    }
    // Silks for the first twelve runners, drawn as coloured halves.
    TempDir silks("tarvolen-shot-silks");
    core::startup::Startup().SilksPath = silks.path().string();
    const QColor colours[] = {Qt::red, Qt::blue, Qt::darkGreen, Qt::yellow, Qt::magenta, Qt::cyan};
    for (int h = 1; h <= 12; ++h) {
        QImage silk(26, 21, QImage::Format_RGB32);
        // The left half takes colours[h % 6] and the right half colours[(h + 2) % 6], so the two
        // halves always differ.
        silk.fill(colours[h % 6]);
        for (int y = 0; y < 21; ++y)
            for (int x = 13; x < 26; ++x) silk.setPixelColor(x, y, colours[(h + 2) % 6]);
        silk.save(QString::fromStdString((silks.path() / (std::to_string(h) + ".bmp")).string()), "BMP");
        const std::string value = "*" + std::to_string(h) + ".png";
        db->execute("UPDATE tbl_Races_Horses SET silkpath = ? WHERE ID_Race = ? AND Numero = ?", value, focus,
                    std::to_string(h));
        db->execute("UPDATE tbl_Horses SET SilkPath = ? WHERE ID = ?", value, focus * 100 + h);
    }
    // The strategies offered by the drop-down, with their figures in the market, and a sibling
    // market of the race for the market-type list.
    db->exec(
        "INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (7, 'Back To Lay Scalper', 1), "
        "(8, 'Favourite Pre-Play', 0), (9, 'Lay The Field', 1)");
    db->execute(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability, profitAndLoss) VALUES "
        "(?1, 7, -12.5, 3.2), (?1, 9, -40, -2.5), (?1, 0, -52.5, 0.7)",
        focus);
    // Both Ascot markets get the same TAM, including the place market added just below.
    db->exec("UPDATE tbl_Races SET TAM = 8400 WHERE Racecourse = 'Ascot'");
    const int64_t place = market("09:00", "Ascot", 4, 1, "OPEN", "E1");
    db->execute(
        "UPDATE tbl_Races SET MarketName = 'To Be Placed', marketType = 'PLACE', marketTypeOrd = 2, "
        "EventId = (SELECT EventId FROM tbl_Races WHERE ID = ?) WHERE ID = ?",
        focus, place);
    // This overrides the EventId copied just above and puts both Ascot markets in one event, for
    // the market-type list.
    db->execute("UPDATE tbl_Races SET EventId = 'E-ascot' WHERE ID IN (?, ?)", focus, place);
    frm_Main* w = openWindow();
    w->activateWindow();
    // The window fills the screen, so the picture has the full layout.
    w->setGeometry(w->screen()->geometry());
    QApplication::processEvents();
    click(w, focus);
    w->Timer_Timer(2);
    w->Timer_Timer(3);
    QApplication::processEvents();
    w->silkCache()->process();
    QApplication::processEvents();
    w->grab().save(QDir(folder).filePath("main_window_runners_trades.png"));

    // The strategy drop-down open, the pointer over its second row.
    w->cr_Lbl_MouseDown(11);
    QApplication::processEvents();
    auto* ls = w->findChild<app::gui::Grid*>("Ls");
    const QPoint over = ls->visualRect(ls->gridModel()->index(2, 2)).center();
    // A synthetic mouse move gives the row under the pointer its hover look in the picture.
    QMouseEvent move(QEvent::MouseMove, over, ls->viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(ls->viewport(), &move);
    QApplication::processEvents();
    w->grab().save(QDir(folder).filePath("main_window_strategy_dropdown.png"));
    w->findChild<QFrame*>("Picture2")->grab().save(QDir(folder).filePath("strategy_dropdown.png"));
    w->cr_Lbl_MouseDown(11);
    // The market-type list of the race.
    w->cr_Lbl_MouseDown(25);
    QApplication::processEvents();
    w->grab().save(QDir(folder).filePath("main_window_market_types.png"));
    w->findChild<QFrame*>("Picture3")->grab().save(QDir(folder).filePath("market_types.png"));
    w->pic_tool(1)->grab().save(QDir(folder).filePath("market_strip.png"));
    core::startup::Startup().SilksPath.clear();
}

}  // namespace
}  // namespace tarvolen::test
