// The runners and trades grids, the market strip and the current-cell change on the installed
// main-window grids and a fixture database, with the window's variables in a small harness.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/runners_cell_change.h"
#include "app/mainwindow/runners_grid.h"
#include "app/mainwindow/trades_grid.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "support/fresh_database.h"

namespace tarvolen::app::mainwindow {
namespace {

namespace gc = tarvolen::core::gui;
using std::chrono::seconds;

// A clock for the harness whose now() returns only what set() last gave it. set() dereferences the
// parsed time, so its text must parse. steadyNow() always returns the zero time point.
class FixedClock final : public core::Clock {
  public:
    TimePoint now() const override { return now_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    void set(const char* utc) {
        now_ = std::chrono::time_point_cast<TimePoint::duration>(*core::db::parseDateTime(utc));
    }

  private:
    TimePoint now_{};
};

const QString kEuro = QString::fromUtf8("\xE2\x82\xAC");

// Builds the installed grid columns on a fresh database. It wires the runners loader, the trades
// loader and the cell-change handler to plain variables, and records the grids the handler asks to
// refresh.
class RunnersWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock reads 12:30 and race 1 starts at 14:00, so the countdown shows 01:30:00.
        clock.set("2026-07-01 12:30:00");
        // Race 3 is the place market of race 1's event E1, with three winners. Race 2 is a
        // separate York win market.
        db().exec(R"sql(
            INSERT INTO tbl_Races (ID, Data, EventId, ID_EventType, Racecourse, RaceType, MarketName, marketType,
                                   numberOfWinners, marketBaseRate, MarketStatus, RaceStatus, BFMarketID_W_J, Booked,
                                   Overround_Back_W, Overround_Lay_W, TAM)
                VALUES (1, '2026-07-01 14:00:00', 'E1', 8, 'Ascot', 'Hcap', 'R1 2m Hcap', 'WIN', 1, 5, 'OPEN', 1,
                        '1.100', 0, 101.234, 98.5, 1234567),
                       (2, '2026-07-01 15:00:00', 'E2', 8, 'York', 'Mdn', 'R2 1m', 'WIN', 1, 5, 'OPEN', 1, '1.200', 0,
                        100, 100, 0),
                       (3, '2026-07-01 14:00:00', 'E1', 8, 'Ascot', 'Hcap', 'To Be Placed', 'PLACE', 3, 5, 'OPEN',
                        1, '1.101', 0, 100, 100, 0);
            INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'Manual');
            UPDATE tbl_SysCfg SET ValueNum = 0.0098 WHERE Codice = 'bf_fee_discount';
            CREATE TEMP TABLE focus_writes (n INTEGER);
            CREATE TEMP TRIGGER count_focus_writes AFTER UPDATE OF ValueNum ON tbl_SysCfg
                WHEN new.Codice = 'id_race_focus' BEGIN INSERT INTO focus_writes VALUES (1); END;
        )sql");
        // Horses 1 to 3 are shared by every race, and INSERT OR IGNORE keeps just one copy of
        // each. Race 2 has only two runners. Runner h's best back is 2 + h at 10, so runner 1
        // shows 3 at 10.
        for (int race = 1; race <= 3; ++race)
            for (int h = 1; h <= (race == 2 ? 2 : 3); ++h) {
                db().execute("INSERT OR IGNORE INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                             std::to_string(100 + h), "Horse " + std::to_string(h));
                db().execute(
                    "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, "
                    "number_index, "
                    "order_index, B1_Price, B1_Amount, BFSelectionID) VALUES (?, ?, ?, ?, 'ACTIVE', ?, ?, ?, "
                    "10, ?)",
                    race, h, std::to_string(h), "Horse " + std::to_string(h), h, h, 2.0 + h,
                    std::to_string(100 + h));
            }

        window.resize(1200, 800);
        parts.formName = "frm_Main";
        parts.createGrid = [this](int) { return new gui::Grid(&window); };
        parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
        // Every grid comes from the column setup, drawn from the fixture database's fields and
        // stored column layouts.
        gui::SetupGridColumns(parts, fields, store, flags);
        LV1()->setGeometry(0, 0, 400, 300);
        LV2()->setGeometry(400, 100, 800, 300);
        LV3()->setGeometry(400, 420, 800, 300);
        // The markets grid gets rows keyed "1" and "2" directly, so row 0 is race 1 and row 1 is
        // race 2.
        for (const char* key : {"1", "2"}) LV1()->gridModel()->addRow(key);
        for (auto*& l : labels) l = new gui::crLabel(&window);
        strip.strip = &stripWidget;
        strip.status = labels[0];
        strip.startTime = labels[1];
        strip.countdown = labels[2];
        strip.tradedAmount = labels[3];
        strip.pnlCaption = labels[4];
        strip.liabilityCaption = labels[5];
        strip.years = labels[6];
        strip.baseRate = labels[7];
        strip.title = labels[8];
        strip.marketType = labels[9];
        for (int i = 0; i < 4; ++i) {
            money[i].setParent(&stripWidget);
            strip.money[i] = &money[i];
        }
        // The two extra money labels start hidden. The closed-market test expects them shown, and
        // the first two hidden, once the market closes.
        money[2].hide();
        money[3].hide();
        strip.hedgeAll = &hedgeAll;
        strip.persists = &persists;
        strip.marketPresence = &presence;

        RunnersHost h;
        h.db = [this]() -> core::db::Connection& { return db(); };
        h.markets = LV1();
        h.runners = LV2();
        h.trades = LV3();
        h.strip = strip;
        // With a focus time of 300 for closed markets, a suspended market's focus time becomes now
        // + 60 - 300, which is 240 seconds ago.
        h.settings = [this] {
            RunnersSettings s;
            s.currencySymbol = kEuro;
            s.closedMarketFocus = 300;
            return s;
        };
        // The pick is read from the fixture on each call, so tests can set pickTag directly
        // between refreshes.
        h.pickTag = [this] { return pickTag; };
        h.currentStrategy = [] { return QString("1"); };
        // The runners loader and the cell handler share these variables, so the handler's reset of
        // the price-download stamp and focus time reaches the loader.
        h.focusedRaceId = &focusedRaceId;
        h.reloadAllRunners = &reloadAllRunners;
        h.laspricedownload = &laspricedownload;
        h.marketFocusTime = &marketFocusTime;
        h.defaultMarketTypes = [this] { return defaultMarketTypes; };
        h.caption = [this] { return window.windowTitle(); };
        h.setCaption = [this](const QString& c) { window.setWindowTitle(c); };
        h.clock = &clock;
        runners = std::make_unique<RunnersGridLoader>(h);

        TradesHost t;
        t.db = h.db;
        t.markets = LV1();
        t.trades = LV3();
        // Settings are copied from tradesSettings on each refresh, so a test can change them
        // between refreshes.
        t.settings = [this] { return tradesSettings; };
        t.pickTag = h.pickTag;
        t.currentStrategy = h.currentStrategy;
        t.tradesRaceId = &tradesRaceId;
        t.reloadAllTrades = &reloadAllTrades;
        trades = std::make_unique<TradesGridLoader>(t);
        tradesSettings.currencySymbol = kEuro;

        cell.db = h.db;
        cell.LV = [this](int i) { return parts.grid(i); };
        cell.setPickTag = [this](const QString& tag) { pickTag = tag; };
        cell.focusedRaceId = &focusedRaceId;
        cell.laspricedownload = &laspricedownload;
        cell.marketFocusTime = &marketFocusTime;
        cell.defaultMarketTypes = &defaultMarketTypes;
        cell.runners = runners.get();
        // Records each grid the handler asks for. A full reload of grid 2 also raises the flag the
        // runners loader reads on its next refresh.
        cell.refreshGridNow = [this](int g, bool full) {
            if (g == 2 && full) reloadAllRunners = 1;
            asked << g;
        };
        cell.clock = &clock;
        // Only a change of the markets grid's current cell runs the handler as grid 1. The runners
        // grid's handling is called directly in the tests.
        QObject::connect(LV1(), &gui::Grid::currentCellChanged,
                         [this](int row, int col) { MainGridCurCellChange(cell, 1, row, col); });
        // The window is shown so that cell rectangles and mouse clicks land on a laid-out
        // viewport.
        window.show();
    }

    core::db::Connection& db() { return *conn; }
    gui::Grid* LV1() { return parts.grid(1); }
    gui::Grid* LV2() { return parts.grid(2); }
    gui::Grid* LV3() { return parts.grid(3); }
    // A user's click on a market row of the markets grid.
    void clickMarket(int row) {
        const QRect r =
            LV1()->visualRect(LV1()->gridModel()->index(row, LV1()->gridModel()->columnIndex("Market")));
        QTest::mouseClick(LV1()->viewport(), Qt::LeftButton, {}, r.center());
    }
    QString header(gui::Grid* g, const char* key) {
        return g->gridModel()
            ->headerData(g->gridModel()->columnIndex(key), Qt::Horizontal, Qt::DisplayRole)
            .toString();
    }
    QString cell2(int row, const char* key) {
        // Gives the model's stored value, whose two lines are joined by "\r", unlike the text
        // shown on screen.
        return LV2()->gridModel()->value(row, LV2()->gridModel()->columnIndex(key)).toString();
    }
    QStringList tradeKeys() {
        QStringList keys;
        for (int r = 0; r < LV3()->gridModel()->rowCount(); ++r) keys << LV3()->gridModel()->rowKey(r);
        return keys;
    }
    int64_t focusWrites() { return db().queryInt("SELECT count(*) FROM temp.focus_writes").value_or(0); }
    QColor fore(QLabel& l) { return l.palette().color(QPalette::WindowText); }

    tarvolen::test::FreshDatabase fresh;
    // Members are built in declaration order, so the database opens before the field source and
    // value store that read it.
    std::unique_ptr<core::db::Connection> conn = fresh.open();
    gc::SqlGridFieldSource fields{*conn};
    gc::DbGuiValueStore store{*conn};
    QWidget window;
    QMenu menus[3];
    gui::GridWindow parts;
    gc::GridColumnFlags flags;
    QWidget stripWidget{&window};
    std::array<gui::crLabel*, 10> labels{};
    QLabel money[4];
    QPushButton hedgeAll;
    QLabel persists;
    QCheckBox presence;
    MarketStripWidgets strip;
    FixedClock clock;

    int64_t focusedRaceId = 0, tradesRaceId = 0;
    int reloadAllRunners = 0, reloadAllTrades = 0;
    QString laspricedownload, pickTag = "0", defaultMarketTypes;
    QDateTime marketFocusTime;
    TradesSettings tradesSettings;
    QList<int> asked;
    std::unique_ptr<RunnersGridLoader> runners;
    std::unique_ptr<TradesGridLoader> trades;
    CellChangeHost cell;
};

TEST_F(RunnersWindow, ClickingAMarketShowsItsRunnersAndWritesTheFocusOnce) {
    clickMarket(0);
    // A click asks for grids 2 and 3 in that order. It also resets the price-download stamp to "0"
    // and the default market types to the market's type.
    EXPECT_EQ(asked, (QList<int>{2, 3})) << "full reloads of the runners and trades grids";
    EXPECT_EQ(defaultMarketTypes, "WIN");
    EXPECT_EQ(laspricedownload, "0");
    runners->refresh();
    EXPECT_EQ(LV2()->gridModel()->rowCount(), 3);
    EXPECT_EQ(header(LV2(), "Runner"), "Selection (3)");
    EXPECT_EQ(window.windowTitle(), "Ascot - Hcap");
    EXPECT_EQ(focusWrites(), 1);
    EXPECT_EQ(cell2(0, "Back"), "3\r10" + kEuro);
    auto* m2 = LV2()->gridModel();
    EXPECT_EQ(m2->index(0, m2->columnIndex("Back")).data().toString(), "3\n10" + kEuro)
        << "shown on two lines";

    // Only the price changes, and the next refresh must update that cell without a focus write.
    db().exec("UPDATE tbl_Races_Horses SET B1_Price = 3.5 WHERE ID_Race = 1 AND ID_Horse = 1");
    runners->refresh();
    EXPECT_EQ(focusWrites(), 1) << "a second tick writes nothing";
    EXPECT_EQ(cell2(0, "Back"), "3.5\r10" + kEuro) << "updated in place";

    asked.clear();
    clickMarket(1);
    runners->refresh();
    EXPECT_EQ(LV2()->gridModel()->rowCount(), 2);
    EXPECT_EQ(window.windowTitle(), "York - Mdn");
    EXPECT_EQ(focusWrites(), 2);
}

TEST_F(RunnersWindow, APickedMarketStandsInUntilAnotherMarketIsChosen) {
    clickMarket(0);
    // A pick of race 3 wins over the clicked race 1. Race 3 also has three runners, and its type
    // text adds its three winners as "(3x)".
    pickTag = "3";
    runners->refresh();
    EXPECT_EQ(focusedRaceId, 3);
    EXPECT_EQ(header(LV2(), "Runner"), "Selection (3)");
    EXPECT_EQ(runners->marketTypeText, "To Be Placed(3x)");
    // Choosing another market clears the pick, so race 2's two runners are shown.
    clickMarket(1);
    EXPECT_EQ(pickTag, "0") << "another market drops the pick";
    runners->refresh();
    EXPECT_EQ(focusedRaceId, 2);
    EXPECT_EQ(LV2()->gridModel()->rowCount(), 2);
}

TEST_F(RunnersWindow, TheStripFollowsTheMarketsStatus) {
    // A liability of 12.5 and a P&L of -3, with -0.25 in fees.
    db().exec(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability, profitAndLoss, BFTaxes) "
        "VALUES (1, 0, 12.5, -3, -0.25)");
    clickMarket(0);
    runners->refresh();
    EXPECT_EQ(labels[0]->Caption, "Open");
    EXPECT_EQ(labels[0]->backColor(), QColor(0, 96, 0));
    EXPECT_TRUE(hedgeAll.isEnabled());
    EXPECT_EQ(header(LV3(), "P&L"), "Hedge P&L");
    // The runners grid's Back and Lay headers show race 1's overrounds to two decimals.
    EXPECT_EQ(header(LV2(), "Back"), "101.23") << "the back overround";
    EXPECT_EQ(header(LV2(), "Lay"), "98.50");
    EXPECT_EQ(labels[2]->Caption, "01:30:00");
    EXPECT_EQ(money[0].text(), "0.00" + kEuro) << "a stored liability of 12.5 reads zero";
    EXPECT_EQ(fore(money[0]), QColor(96, 96, 96));
    EXPECT_EQ(money[1].text(), "-3.00" + kEuro);
    EXPECT_EQ(fore(money[1]), QColor(192, 0, 0));

    db().exec("UPDATE tbl_Races SET MarketStatus = 'SUSPENDED', RaceStatus = 2 WHERE ID = 1");
    runners->refresh();
    EXPECT_EQ(labels[0]->Caption, "Suspended");
    EXPECT_FALSE(hedgeAll.isEnabled());
    EXPECT_EQ(marketFocusTime, ToDateTime(clock.now() - seconds(240))) << "now + 60 - closed_market_focus";

    db().exec("UPDATE tbl_Races SET MarketStatus = 'CLOSED', RaceStatus = 6 WHERE ID = 1");
    runners->refresh();
    EXPECT_EQ(labels[0]->Caption, "Closed");
    EXPECT_EQ(labels[0]->backColor(), QColor(120, 120, 120));
    EXPECT_EQ(labels[4]->Caption, "Net P&L");
    EXPECT_EQ(labels[5]->Caption, "Fees (4.9%)");
    EXPECT_EQ(header(LV3(), "P&L"), "P&L");
    EXPECT_TRUE(money[0].isHidden() && money[1].isHidden()) << "the closed-market figures instead";
    EXPECT_FALSE(money[2].isHidden() || money[3].isHidden());
    EXPECT_EQ(money[3].text(), "") << "not booked: the figures wait a refresh";
    runners->refresh();
    // The net figure -3.25 is the P&L of -3 plus the -0.25 in fees, shown once the second refresh
    // has run.
    EXPECT_EQ(money[3].text(), "-3.25" + kEuro);
    EXPECT_EQ(money[2].text(), "-0.25" + kEuro);
}

TEST_F(RunnersWindow, TheBetPanelFollowsThePriceAndStaysOnBetColumns) {
    QWidget panel(&window);
    panel.show();
    gui::Grid ls(&window);
    // Strategy 1 allows the back betting frame but not the lay one.
    ls.gridModel()->setColumns({{"Code"}, {"show_betting_frame_back"}, {"show_betting_frame_lay"}});
    ls.gridModel()->addRow("1", {"1", "y", "n"});
    cell.strategies = &ls;
    cell.currentStrategy = [] { return QString("1"); };
    cell.picInput = &panel;
    QString price;
    // The runners loader is rebuilt from a copy of its host with bet-panel callbacks, and the cell
    // handler is pointed at the new loader.
    RunnersHost h = runners->host();
    h.betPanel.following = [] { return true; };
    h.betPanel.runnerRow = [] { return 2; };
    h.betPanel.side = [] { return QString("1"); };
    h.betPanel.setPrice = [&](const QString& p) { price = p; };
    runners = std::make_unique<RunnersGridLoader>(h);
    cell.runners = runners.get();

    clickMarket(0);
    runners->refresh();
    auto* m = LV2()->gridModel();
    LV2()->setCurrentIndex(m->index(1, m->columnIndex("Input Back")));
    runners->refresh();
    // Row 1 is horse 2, whose best back is 2 + 2 = 4.
    EXPECT_EQ(price, "4") << "the best back price of the panel's runner, its first line";
    price = "typed";
    LV2()->setCurrentIndex(m->index(1, m->columnIndex("Back2")));
    runners->refresh();
    EXPECT_EQ(price, "") << "an empty level gives an empty price line, even over a typed price";

    panel.show();  // the market's click hid it
    // Calls the handler directly as grid 2 on runner row 1, once for each column kind.
    MainGridCurCellChange(cell, 2, 1, m->columnIndex("Back3"));
    EXPECT_FALSE(panel.isHidden()) << "a back column with the back frame on";
    MainGridCurCellChange(cell, 2, 1, m->columnIndex("Lay"));
    EXPECT_TRUE(panel.isHidden()) << "the lay frame is off";
    panel.show();
    MainGridCurCellChange(cell, 2, 1, m->columnIndex("Runner"));
    EXPECT_TRUE(panel.isHidden());
}

// Trade keys sort as numbers, so 100 comes before 99 and 98, where text order would put "100"
// last.
TEST_F(RunnersWindow, TradesNewestFirstByNumericId) {
    auto trade = [this](int id, const char* status, const char* error = nullptr) {
        db().execute(
            "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Error, "
            "Hedge_Size, "
            "Back_Size, Persistence_Back) VALUES (?, 1, 1, (SELECT ID FROM tbl_Races_Horses WHERE ID_Race = "
            "1 AND "
            "ID_Horse = 1), 1, ?, ?, 2, 1, 'LAPSE')",
            id, status, error);
    };
    trade(98, "O");
    trade(99, "O");
    trade(100, "O");
    clickMarket(0);
    trades->refresh();
    EXPECT_EQ(tradeKeys(), (QStringList{"100", "99", "98"}));
    EXPECT_EQ(header(LV3(), "Trade"), "Trade (3)");
    trade(101, "O");
    trades->refresh();
    EXPECT_EQ(tradeKeys(), (QStringList{"101", "100", "99", "98"})) << "a new trade on top";

    trade(102, "C");
    // With cancelled trades hidden, trade 102 (cancelled with no error) drops out, but trade 103,
    // cancelled with an error, stays.
    trade(103, "C", "Cancelled on error");
    tradesSettings.showCancelledTrades = 0;
    trades->refresh();
    EXPECT_EQ(tradeKeys(), (QStringList{"103", "101", "100", "99", "98"}));
    EXPECT_EQ(header(LV3(), "Trade"), "Trade (5)");

    // A settled, archived trade in a sibling market: the live trades keep their hedge marks.
    db().exec(
        "INSERT INTO tbl_Trades_old (ID, ID_Race, ID_Horse, ID_Strategy, Status) VALUES (50, 3, 1, 1, 'S')");
    trades->refresh();
    auto* m = LV3()->gridModel();
    const int row = m->rowIndex("101");
    EXPECT_EQ(m->value(row, m->columnIndex("Hedge")).toInt(), 1);
    EXPECT_EQ(m->value(row, m->columnIndex("Persistence Back")).toString(), "LAPSE");
    EXPECT_EQ(m->rowIndex("50"), m->rowCount() - 1)
        << "the whole event's older trade at its place, not on top";
    // A trade shown again after it was filtered out goes back among its neighbours.
    tradesSettings.showCancelledTrades = 1;
    trades->refresh();
    EXPECT_EQ(tradeKeys(), (QStringList{"103", "102", "101", "100", "99", "98", "50"}));
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
