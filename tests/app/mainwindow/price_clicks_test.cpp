// Price clicks on the real main window, in a locale with "," as decimal separator and "£" as
// currency symbol: a click on a runner's price opens the bet panel beside the cell for that runner,
// side and strategy (or saves the price at once for a direct-save strategy), the panel keeps its
// runner through a refresh that re-sorts the grid, follows its market's status and, with Trail,
// its runner's price; the hot-button fallback of ALL STRATEGIES; the custom-value panel from the
// "Input" column. With TARVOLEN_SCREENSHOT_DIR set, also pictures of the panels over the window.
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/price_list.h"
#include "main_window_fixture.h"
#include "support/hour_count.h"
#include "support/manual_clock.h"

namespace tarvolen::test {
namespace {

using app::mainwindow::frm_Main;
namespace cm = core::mainwindow;

// Compared with panel captions and with price cells that end in the currency symbol.
const QString kPound = QString::fromUtf8("\xC2\xA3");

// Fixture for clicks on the runners grid LV(2). It uses a London zone with the clock at 08:00 UTC
// and one market made by market(). The window is opened with openWindow() under a given strategy
// ID.
class PriceClicksTest : public MainWindowTest {
  protected:
    PriceClicksTest() : zone("Europe/London"), clock("2021-06-15 08:00:00") {}

    // The default bet size of 2 is what the stake box shows when a panel opens. ShowBestPrices 3
    // gives the Back/Back2/Back3 and Lay/Lay2/Lay3 columns the tests click. Strategy 7 "Seven" is
    // active, with both betting frames on.
    void SetUp() override {
        MainWindowTest::SetUp();
        core::startup::Startup().DecimalSeparator = ",";
        setCfgText("user_currency_symbol", "\xC2\xA3");
        core::startup::Global().CurrencySymbol = "\xC2\xA3";
        core::startup::Global().ShowBestPrices = 3;
        core::startup::Global().DefaultBetSize = 2;
        strategy(7, "Seven", 1, "y", "y");
    }

    // directSave and input3 default to "n". Tests pass "y" for the direct-save and "Input" column
    // cases.
    void strategy(int64_t id, const char* name, int active, const char* frameBack, const char* frameLay,
                  const char* directSave = "n", const char* input3 = "n") {
        db->execute(
            "INSERT INTO tbl_Strategies (ID, Descr, Active, show_betting_frame_back, show_betting_frame_lay, "
            "price_direct_save, show_input_3) VALUES (?, ?, ?, ?, ?, ?, ?)",
            id, std::string(name), active, std::string(frameBack), std::string(frameLay),
            std::string(directSave), std::string(input3));
    }

    // An open horse-racing win market at 09:00 with three priced runners "Ascot runner 1" to 3
    // (numbers 1 to 3), each with a row for the strategies 0, 7 and 8. Runner h backs at
    // 1.5 + h, its third back price at 4.5 with 12 available.
    int64_t market() {
        // Each runner's ID is the race ID * 100 + h. Its prices step from B1 = 1.5 + h: B2 is 0.02
        // lower, and L1, L2 and L3 are 0.02, 0.04 and 0.06 higher. For example, runner 2 has B1
        // 3.5, B2 3.48 and L2 3.54, while every runner's B3 is 4.5.
        db->execute(
            "INSERT INTO tbl_Races (IsParent, GetMarket, Data, Racecourse, RaceType, CountryCode, eventType, "
            "ID_EventType, MarketName, marketType, marketTypeOrd, MarketStatus, EventName, EventId, "
            "LastGetMarket, RaceStatus, numberOfWinners, marketBaseRate, BFMarketID_W_J, TAM, "
            "persistenceEnabled, bspMarket) VALUES (1, 1, '2021-06-15 09:00:00.000', 'Ascot', 'Hcap', 'GB', "
            "'Horse Racing', 8, 'R1 2m Hcap', 'WIN', 1, 'OPEN', 'Ascot 15th Jun', 'E1', "
            "'2021-06-15 07:00:00.000', 1, 1, 5, '1.201', 52000, 1, 1)");
        const int64_t id = db->lastInsertRowId();
        for (int h = 1; h <= 3; ++h) {
            const int64_t horse = id * 100 + h;
            const double price = 1.5 + h;
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", horse,
                        std::to_string(horse), "Ascot runner " + std::to_string(h));
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
                "order_index, Total_Amount_Matched, QuotaBF, B1_Price, B1_Amount, B2_Price, B2_Amount, "
                "B3_Price, B3_Amount, L1_Price, L1_Amount, L2_Price, L2_Amount, L3_Price, L3_Amount, "
                "BFSelectionID, silkpath) VALUES (?1, ?2, ?3, ?4, 'ACTIVE', ?3, ?3, 2500, ?5, ?5, 101.5, "
                "?5 - 0.02, 57, 4.5, 12, ?5 + 0.02, 80, ?5 + 0.04, 40, ?5 + 0.06, 20, ?2, '')",
                id, horse, std::to_string(h), "Ascot runner " + std::to_string(h), price);
            // Rows for strategy 8 exist even in tests that never insert strategy 8. Strategy 9
            // rows are added by the tests that need them.
            for (int strategy : {0, 7, 8})
                db->execute(
                    "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (?, ?, "
                    "?)",
                    id, horse, strategy);
        }
        return id;
    }

    // The window on the market, its runners shown under `strategy`.
    frm_Main* openWindow(const char* strategy) {
        auto env = environment();
        env.clock = &clock;
        env.queueDepth = [] { return std::optional<int64_t>(0); };
        frm_Main* w = open(std::move(env));
        w->resize(1800, 1000);
        QApplication::processEvents();
        w->Timer_Timer(1);
        setStrategy(w, strategy);
        return w;
    }
    // Reloads the strategies grid for the focused market, then sets label 11's Tag to the ID and
    // its caption to the strategy's Descr. An ID with no row, such as "0", gets "ALL STRATEGIES".
    // The forced timer 2 tick rebuilds the runners grid under that strategy.
    void setStrategy(frm_Main* w, const char* strategy) {
        w->LoadStrategiesGrid(w->FocusedRaceId);
        w->cr_Lbl(11)->setProperty("Tag", strategy);
        const std::string name =
            db->queryText("SELECT Descr FROM tbl_Strategies WHERE ID = ?", std::string(strategy))
                .value_or("ALL STRATEGIES");
        w->cr_Lbl(11)->setLabel(-1, QString::fromStdString(name));
        w->reload_all_runners = 1;
        w->Timer_Timer(2);
        QApplication::processEvents();
    }

    // Runner rows are keyed by the horse ID as text.
    int rowOf(frm_Main* w, int64_t horse) { return w->LV(2)->gridModel()->rowIndex(QString::number(horse)); }
    // A user's click (press and release) on a runner's cell.
    void clickCell(frm_Main* w, int64_t horse, const char* key, Qt::MouseButton button = Qt::LeftButton) {
        // scrollTo comes before visualRect so that a column outside the view still gets a
        // rectangle. An empty rectangle fails the test instead of clicking nowhere.
        app::gui::Grid* g = w->LV(2);
        const QModelIndex i = g->gridModel()->index(rowOf(w, horse), g->gridModel()->columnIndex(key));
        ASSERT_TRUE(i.isValid()) << key;
        g->scrollTo(i);
        const QRect r = g->visualRect(i);
        ASSERT_FALSE(r.isEmpty()) << key << " is not shown";
        QTest::mouseClick(g->viewport(), button, {}, r.center());
        QApplication::processEvents();
    }
    QString cell(frm_Main* w, int64_t horse, const char* key) {
        auto* m = w->LV(2)->gridModel();
        return m->value(rowOf(w, horse), m->columnIndex(key)).toString();
    }
    // CustomValue1, 1b, 1c, 2, 2b and 3 of a runner's row for a strategy.
    std::string inputs(int64_t raceId, int64_t horse, int64_t strategy) {
        // quote() prints NULL as NULL, text in single quotes and reals as numbers. So a placed
        // back bet reads "3.5 2.0 'lapse' 0.0 0.0 NULL", and a missing row gives "<no row>".
        return db
            ->queryText(
                "SELECT quote(CustomValue1) || ' ' || quote(CustomValue1b) || ' ' || quote(CustomValue1c) || "
                "' ' || quote(CustomValue2) || ' ' || quote(CustomValue2b) || ' ' || quote(CustomValue3) "
                "FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?",
                raceId, horse, strategy)
            .value_or("<no row>");
    }
    // Every row's inputs, to show that nothing was written anywhere.
    std::string allInputs() {
        // One string for the whole table, compared before and after to show that a click wrote
        // nothing.
        return db
            ->queryText(
                "SELECT group_concat(quote(CustomValue1) || quote(CustomValue1b) || quote(CustomValue3), "
                "'|') "
                "FROM tbl_Races_Horses_Strategies")
            .value_or("");
    }
    // A new price download of the market: the runners grid's next tick updates in place.
    void priceDownload(int64_t raceId) {
        // Each call writes a new stamp, 08:00:11 then 08:00:12 and so on, so the next runners tick
        // sees a new download.
        db->execute("UPDATE tbl_Races SET lastpricedownload = ? WHERE ID = ?",
                    "2021-06-15 08:00:" + std::to_string(10 + ++downloads_) + ".000", raceId);
    }
    // -1 when the count query returns nothing.
    int64_t throttles() { return db->queryInt("SELECT count(*) FROM tbl_SysThrottle").value_or(-1); }
    // The input area's background, which the tests use to tell the back colour from the lay
    // colour.
    static QColor areaColour(app::mainwindow::BetPanel* p) {
        return p->inputArea()->palette().color(QPalette::Window);
    }

    ScopedZone zone;
    ManualClock clock;
    int downloads_ = 0;
};

TEST_F(PriceClicksTest, AClickOpensThePanelForItsRunnerWhichKeepsItThroughAResortingRefresh) {
    const int64_t race = market();
    frm_Main* w = openWindow("7");
    ASSERT_EQ(w->FocusedRaceId, race);
    ASSERT_EQ(w->LV(2)->gridModel()->rowCount(), 3);
    // Runner 2 sits in row 1 before the reorder.
    ASSERT_EQ(rowOf(w, race * 100 + 2), 1);
    app::mainwindow::BetPanel* panel = w->pic_Input();

    clickCell(w, race * 100 + 2, "Back");
    ASSERT_TRUE(panel->isOpen());
    EXPECT_EQ(panel->lbl_HorseName(1)->text(), "2 - Ascot runner 2");
    EXPECT_EQ(panel->lbl_HorseName(0)->text(), "Seven");
    EXPECT_EQ(panel->winCaption()->text(), kPound + " Net Win");
    EXPECT_EQ(areaColour(panel), QColor(200, 208, 229));
    // Runner 2's B1 of 3.5, shown with the "," separator.
    EXPECT_EQ(panel->combo_Input(0)->text(), "3,5");  // the clicked cell's price
    EXPECT_EQ(panel->combo_Input(1)->text(), "2");    // the default bet size
    EXPECT_EQ(panel->messageLine(), "");
    EXPECT_TRUE(panel->placeButton()->isEnabled());
    // Beside the clicked cell, below its row.
    const QRect cellRect =
        w->LV(2)->visualRect(w->LV(2)->gridModel()->index(1, w->LV(2)->gridModel()->columnIndex("Back")));
    const QPoint cellBottom = w->LV(2)->viewport()->mapTo(panel->parentWidget(), cellRect.bottomRight());
    // The panel's top is within 3 px of the cell's bottom edge, and its left edge is to the left
    // of the cell's right edge.
    EXPECT_NEAR(panel->y(), cellBottom.y(), 3);
    EXPECT_LT(panel->x(), cellBottom.x());

    // A refresh puts runner 2 last; the panel still bets on it.
    db->execute(
        "UPDATE tbl_Races_Horses SET order_index = 4 - order_index, number_index = 4 - number_index "
        "WHERE ID_Race = ?",
        race);
    w->reload_all_runners = 1;
    w->Timer_Timer(2);
    ASSERT_EQ(rowOf(w, race * 100 + 3), 0);
    ASSERT_TRUE(panel->isOpen());
    // Return places the bet on runner 2 at 3.5 for 2. Only that runner's strategy 7 row changes,
    // and one throttle row is added.
    QTest::keyClick(panel->combo_Input(0), Qt::Key_Return);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(inputs(race, race * 100 + 2, 7), "3.5 2.0 'lapse' 0.0 0.0 NULL");
    for (int64_t other : {1, 3})
        EXPECT_EQ(inputs(race, race * 100 + other, 7), "NULL NULL NULL NULL NULL NULL");
    EXPECT_EQ(inputs(race, race * 100 + 2, 0), "NULL NULL NULL NULL NULL NULL");
    EXPECT_EQ(throttles(), 1);
}

TEST_F(PriceClicksTest, AllStrategiesTakesTheFirstHotButtonsStrategyOrDoesNothing) {
    const int64_t race = market();
    frm_Main* w = openWindow("0");
    app::mainwindow::BetPanel* panel = w->pic_Input();
    const std::string before = allInputs();

    // Under ALL STRATEGIES the click falls back to hot button 1. With Tag "0" there is no strategy
    // to take, so nothing opens or is written.
    w->HB(1)->setProperty("Tag", "0");
    clickCell(w, race * 100 + 1, "Back");
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(w->CurrentStrategy(), "0");
    EXPECT_EQ(allInputs(), before);
    EXPECT_EQ(throttles(), 0);

    w->HB(1)->setProperty("Tag", "7");
    clickCell(w, race * 100 + 1, "Lay");
    EXPECT_EQ(w->CurrentStrategy(), "7");
    EXPECT_EQ(w->cr_Lbl(11)->Caption, "Seven");
    EXPECT_TRUE(w->HB(1)->font().bold());
    EXPECT_FALSE(w->HB(0)->font().bold());
    // The halo frame sits 15 twips left of hot button 1.
    EXPECT_EQ(w->twipsRect(w->pic_Halo()).left, w->twipsRect(w->HB(1)).left - 15);
    ASSERT_TRUE(panel->isOpen());
    EXPECT_EQ(panel->lbl_HorseName(0)->text(), "Seven");
    EXPECT_EQ(panel->target().key.strategyId, 7);
    EXPECT_EQ(panel->target().side, cm::BetSide::Lay);
    QTest::mouseClick(panel->placeButton(), Qt::LeftButton);
    // Runner 1's L1 is 2.5 + 0.02 = 2.52. The lay stake is stored as -2.0.
    EXPECT_EQ(inputs(race, race * 100 + 1, 7), "2.52 -2.0 'lapse' 0.0 0.0 NULL");
    EXPECT_EQ(inputs(race, race * 100 + 1, 0), "NULL NULL NULL NULL NULL NULL");
}

TEST_F(PriceClicksTest, ADirectSaveStrategyWritesTheClickedPriceAtOnce) {
    strategy(8, "Eight", 1, "y", "y", "y");
    const int64_t race = market();
    frm_Main* w = openWindow("8");
    // Back3 shows B3 4.5 and its 12 available, written "4,5" and "12" plus the symbol.
    ASSERT_EQ(cell(w, race * 100 + 1, "Back3").split('\r').value(0), "4,5");
    ASSERT_EQ(cell(w, race * 100 + 1, "Back3").split('\r').value(1), "12" + kPound);

    clickCell(w, race * 100 + 1, "Back3");
    EXPECT_FALSE(w->pic_Input()->isOpen());
    // The direct save stores the price with a stake of 1.0, not the default 2, and opens no panel.
    EXPECT_EQ(inputs(race, race * 100 + 1, 8), "4.5 1.0 NULL NULL NULL NULL");
    EXPECT_EQ(throttles(), 1);
    clickCell(w, race * 100 + 2, "Lay2");
    EXPECT_FALSE(w->pic_Input()->isOpen());
    // Runner 2's L2 is 3.5 + 0.04 = 3.54, with the lay stake stored as -1.0.
    EXPECT_EQ(inputs(race, race * 100 + 2, 8), "3.54 -1.0 NULL NULL NULL NULL");
    EXPECT_EQ(throttles(), 2);
    EXPECT_EQ(inputs(race, race * 100 + 1, 7), "NULL NULL NULL NULL NULL NULL");
}

TEST_F(PriceClicksTest, InvertedFramesAndAnInactiveStrategy) {
    strategy(8, "Eight", 0, "y", "n");
    core::startup::Global().InvertBackLayFrame = 1;
    const int64_t race = market();
    frm_Main* w = openWindow("8");
    app::mainwindow::BetPanel* panel = w->pic_Input();
    // With frames inverted, the Back column opens a Lay panel, captioned Liability and in the lay
    // colour. The inactive strategy 8 adds a message but still opens the panel.
    clickCell(w, race * 100 + 3, "Back");
    ASSERT_TRUE(panel->isOpen());
    EXPECT_EQ(panel->target().side, cm::BetSide::Lay);
    EXPECT_EQ(panel->winCaption()->text(), kPound + " Liability");
    EXPECT_EQ(areaColour(panel), QColor(232, 172, 223));
    EXPECT_EQ(panel->messageLine(), "INACTIVE STRATEGY ");
    // Runner 3's B1 is 1.5 + 3 = 4.5.
    EXPECT_EQ(panel->combo_Input(0)->text(), "4,5");  // the clicked cell's price
}

TEST_F(PriceClicksTest, RightClicksWorkOnTheOppositeSideOrShowTheMenu) {
    const int64_t race = market();
    frm_Main* w = openWindow("7");
    app::mainwindow::BetPanel* panel = w->pic_Input();
    auto* menu = w->findChild<QMenu*>("mRightPopup");
    ASSERT_NE(menu, nullptr);
    const std::string before = allInputs();

    // A right click on a price opens the opposite side, Lay, for the same runner, without the
    // menu.
    clickCell(w, race * 100 + 2, "Back", Qt::RightButton);
    ASSERT_TRUE(panel->isOpen());
    EXPECT_EQ(panel->target().side, cm::BetSide::Lay);
    EXPECT_EQ(panel->target().key.horseId, race * 100 + 2);
    EXPECT_FALSE(menu->isVisible());

    // A right click outside the price columns shows the mRightPopup menu instead.
    clickCell(w, race * 100 + 2, "Runner", Qt::RightButton);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    EXPECT_EQ(allInputs(), before);  // neither click wrote anything
    EXPECT_EQ(throttles(), 0);
}

TEST_F(PriceClicksTest, APanelOnAScrolledGridStaysInsideTheWindow) {
    const int64_t race = market();
    frm_Main* w = openWindow("7");
    // The narrower window makes Lay3 lie past the right edge, so clickCell scrolls the grid. The
    // loop then checks that the panel fits inside its parent for both columns.
    w->resize(1300, 800);
    QApplication::processEvents();
    app::mainwindow::BetPanel* panel = w->pic_Input();
    for (const char* key : {"Lay3", "Back"}) {
        clickCell(w, race * 100 + 1, key);
        ASSERT_TRUE(panel->isOpen()) << key;
        ASSERT_GT(w->LV(2)->horizontalHeader()->offset(), 0) << "the grid did not scroll";
        EXPECT_TRUE(panel->parentWidget()->rect().contains(panel->geometry()))
            << key << ": panel at " << panel->x() << "," << panel->y() << " in a window "
            << panel->parentWidget()->width() << " wide";
    }
}

TEST_F(PriceClicksTest, TheOpenPanelFollowsItsMarketsStatusAndWithTrailItsPrice) {
    const int64_t race = market();
    frm_Main* w = openWindow("7");
    app::mainwindow::BetPanel* panel = w->pic_Input();
    clickCell(w, race * 100 + 1, "Back");
    ASSERT_TRUE(panel->isOpen());
    // Runner 1's B1 is 1.5 + 1 = 2.5.
    ASSERT_EQ(panel->combo_Input(0)->text(), "2,5");

    db->execute("UPDATE tbl_Races SET RaceStatus = 2, MarketStatus = 'SUSPENDED' WHERE ID = ?", race);
    // The status change is only applied on a tick that follows a new price download.
    priceDownload(race);
    w->Timer_Timer(2);
    ASSERT_EQ(w->cr_Lbl(4)->Caption, "Suspended");
    // While the market is suspended, the price box and the place button are disabled but cancel
    // stays enabled.
    EXPECT_FALSE(panel->combo_Input(0)->isEnabled());
    EXPECT_FALSE(panel->placeButton()->isEnabled());
    EXPECT_TRUE(panel->cancelButton()->isEnabled());

    db->execute("UPDATE tbl_Races SET RaceStatus = 3, MarketStatus = 'OPEN' WHERE ID = ?", race);
    priceDownload(race);
    w->Timer_Timer(2);
    ASSERT_EQ(w->cr_Lbl(4)->Caption, "In-Play");
    EXPECT_TRUE(panel->combo_Input(0)->isEnabled());
    EXPECT_TRUE(panel->placeButton()->isEnabled());

    // Trail: the refresh writes the runner's new price into the locked price box.
    panel->LabelInpOpt_Click(int(cm::PanelOption::Trail));
    ASSERT_TRUE(panel->following());
    db->execute("UPDATE tbl_Races_Horses SET B1_Price = 2.6 WHERE ID_Horse = ?", race * 100 + 1);
    priceDownload(race);
    w->Timer_Timer(2);
    EXPECT_EQ(panel->combo_Input(0)->text(), "2,6");
    panel->LabelInpOpt_Click(int(cm::PanelOption::Trail));
}

// A bet the hour's transaction cap refused says so on the open panel until the cap is raised in
// Options: the runners timer's next tick takes the line away.
TEST_F(PriceClicksTest, TheOpenPanelsHourCapLineGoesWhenTheCapIsRaised) {
    // The program clock is set so that the hour cap counts against the manual clock. The scope
    // guard clears it when the test ends.
    core::SetProgramClock(&clock);
    const auto restore = qScopeGuard([] { core::SetProgramClock(nullptr); });
    setCfg("max_transactions_hour", 32);
    // The hour already holds 32 transactions against a cap of 32, so the first placement is
    // refused. "till 10:00" follows from 08:00 UTC being 09:00 in London.
    SetHourCounted(*db, clock, 32);
    const int64_t race = market();
    frm_Main* w = openWindow("7");
    app::mainwindow::BetPanel* panel = w->pic_Input();
    clickCell(w, race * 100 + 1, "Back");
    ASSERT_TRUE(panel->isOpen());
    QTest::keyClick(panel->combo_Input(0), Qt::Key_Return);
    ASSERT_TRUE(panel->messageLine().startsWith("NOT SENT: Max Transactions Hour (Options) till 10:00"))
        << panel->messageLine().toStdString();
    // A tick with the cap unchanged keeps the line.
    w->Timer_Timer(2);
    EXPECT_TRUE(panel->messageLine().startsWith("NOT SENT: Max Transactions Hour"));

    setCfg("max_transactions_hour", 100);
    // After the cap is raised, the next tick clears the line. The same Return then places 2 at
    // 2.5.
    w->Timer_Timer(2);
    EXPECT_EQ(panel->messageLine(), "");
    ASSERT_TRUE(panel->isOpen());
    QTest::keyClick(panel->combo_Input(0), Qt::Key_Return);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(inputs(race, race * 100 + 1, 7), "2.5 2.0 'lapse' 0.0 0.0 NULL");
}

// The markets download brings new countries one after another (a worldwide scope fills in over
// the first minutes): the chips are laid out anew, and a bet being typed stays in its panel.
TEST_F(PriceClicksTest, TheOpenPanelStaysWhileANewCountryJoinsTheFilterChips) {
    db->exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB' WHERE Name = 'Horse Racing'");
    setCfgText("country_distinct", "'GB'");
    const int64_t race = market();
    frm_Main* w = openWindow("7");
    // Ten ticks of timer 1 pick up the single country chip.
    for (int i = 0; i < 10; ++i) w->Timer_Timer(1);
    ASSERT_EQ(w->searchChips(cm::ChipGroup::Countries).size(), 1);
    app::mainwindow::BetPanel* panel = w->pic_Input();
    clickCell(w, race * 100 + 1, "Back");
    ASSERT_TRUE(panel->isOpen());
    // selectAll makes the typed "1000" replace the price instead of adding to it.
    panel->combo_Input(0)->selectAll();
    QTest::keyClicks(panel->combo_Input(0), "1000");
    ASSERT_EQ(panel->combo_Input(0)->text(), "1000");

    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB,IE' WHERE Name = 'Horse Racing'");
    setCfgText("country_distinct", "'GB','IE'");
    // The new country gives a second chip, while the panel and its typed "1000" stay as they were.
    for (int i = 0; i < 10; ++i) w->Timer_Timer(1);
    EXPECT_EQ(w->searchChips(cm::ChipGroup::Countries).size(), 2);
    EXPECT_TRUE(panel->isOpen());
    EXPECT_EQ(panel->combo_Input(0)->text(), "1000");
}

TEST_F(PriceClicksTest, TheInputColumnOpensTheCustomValuePanelForItsRunner) {
    strategy(9, "Nine", 1, "y", "y", "n", "y");
    const int64_t race = market();
    // Adds a strategy 9 row for each runner of the market. market() only makes rows for strategies
    // 0, 7 and 8.
    db->execute(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) "
        "SELECT ID_Race, ID_Horse, 9 FROM tbl_Races_Horses WHERE ID_Race = ?",
        race);
    frm_Main* w = openWindow("9");
    app::mainwindow::CustomValuePanel* panel = w->pic_customvalue();
    clickCell(w, race * 100 + 2, "Input");
    ASSERT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->caption()->text(), "2 - Ascot runner 2");
    EXPECT_EQ(panel->target().horseId, race * 100 + 2);
    EXPECT_EQ(panel->target().strategyId, 9);
    // "1,5" is typed with the "," separator and stored as 1.5 in CustomValue3, with one throttle
    // row.
    QTest::keyClicks(panel->txtCustomValue(), "1,5");
    QTest::keyClick(panel->txtCustomValue(), Qt::Key_Return);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(inputs(race, race * 100 + 2, 9), "NULL NULL NULL NULL NULL 1.5");
    EXPECT_EQ(throttles(), 1);
}

// Pictures of the panels over the window for a person to look at: written only when
// TARVOLEN_SCREENSHOT_DIR names a folder (run under Xvfb with QT_QPA_PLATFORM=xcb).
TEST_F(PriceClicksTest, Screenshots) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    // The test is skipped when the variable is unset, so normal runs write no files.
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    strategy(9, "Nine", 1, "y", "y", "n", "y");
    const int64_t race = market();
    db->execute(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) "
        "SELECT ID_Race, ID_Horse, 9 FROM tbl_Races_Horses WHERE ID_Race = ?",
        race);
    frm_Main* w = openWindow("9");
    w->showNormal();
    w->resize(1500, 800);
    QApplication::processEvents();
    auto shot = [&](const char* name) {
        QApplication::processEvents();
        w->grab().save(QDir(folder).filePath(name));
    };
    clickCell(w, race * 100 + 2, "Back");
    shot("main_bet_panel_back.png");
    clickCell(w, race * 100 + 3, "Lay2");
    shot("main_bet_panel_lay.png");
    w->pic_Input()->pricelist_Click();
    shot("main_bet_panel_price_list.png");
    w->pic_Input()->pricelist_Click();
    clickCell(w, race * 100 + 1, "Input");
    shot("main_custom_value_panel.png");
}

}  // namespace
}  // namespace tarvolen::test
