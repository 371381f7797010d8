// The main window's grids on the real frm_Main: their paint roles on fixture rows, the shared silk
// cache, the grids' events (runner ticks, the trades grid's "Cancel" header, sorting, dragging,
// editing, columns and fonts), the strategy choice by drop-down and hot button, the market-type
// list, select-all and presence.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <map>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/main_grid_paint.h"
#include "core/base/clock.h"
#include "core/db/datetime.h"
#include "main_window_fixture.h"
#include "support/temp_dir.h"

namespace tarvolen::test {
namespace {

using app::gui::Grid;
using app::mainwindow::frm_Main;

// A core::Clock whose wall time moves only when advance is called, so tests can step exactly
// across time windows such as the silk cache's 50 seconds instead of sleeping.
class SteppedClock final : public core::Clock {
  public:
    TimePoint now() const override { return now_; }
    // Every call returns a default-constructed time point, so anything timed on the steady clock
    // sees no time pass in these tests.
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    void advance(int seconds) { now_ += std::chrono::seconds(seconds); }

  private:
    // Starts at the real time of construction; after that only advance changes it, by whole
    // seconds.
    TimePoint now_ = std::chrono::system_clock::now();
};

// Appended to the trades grid's size texts so the expected display strings match the cells
// character for character.
const QString kEuro = QString::fromUtf8("\xE2\x82\xAC");

// Tests of frm_Main's grids built on MainWindowTest. Each window opened here runs on the stepped
// clock. Rows are put straight into the grid models, and database rows are written through the
// helpers below.
class GridLooks : public MainWindowTest {
  protected:
    // The environment's clock is swapped for the stepped clock before opening, so time-based
    // behaviour in the window follows clock.advance. The window is resized and pending events are
    // processed once before the test touches it.
    frm_Main* openWindow() {
        auto env = environment();
        env.clock = &clock;
        frm_Main* w = open(std::move(env));
        w->resize(1600, 1000);
        QApplication::processEvents();
        return w;
    }
    // A row put into a grid as its loader would (values by column key).
    static void addRow(Grid* g, const QString& key, const std::map<QString, QVariant>& cells) {
        auto* m = g->gridModel();
        // Columns the caller does not name stay as invalid QVariants, as a loader's empty cells
        // would.
        QVector<QVariant> v(m->columnCount());
        for (const auto& [k, value] : cells) {
            const int c = m->columnIndex(k);
            EXPECT_GE(c, 0) << k.toStdString();
            // An unknown key fails the expectation and is skipped, so nothing is written at index
            // -1.
            if (c >= 0) v[c] = value;
        }
        // Rows are appended at rowCount, so grid order is the order of the addRow calls, and the
        // key is what rowKey and rowIndex later report.
        m->insertKeyedRows(m->rowCount(), {{key, v}});
    }
    static QVariant role(Grid* g, int row, const char* key, int role) {
        auto* m = g->gridModel();
        return m->data(m->index(row, m->columnIndex(key)), role);
    }
    // An invalid variant gives "-", so "no colour" is told apart from any real colour; for example
    // QColor(255, 0, 0) gives "255,0,0".
    static QString rgb(const QVariant& colour) {
        if (!colour.isValid()) return "-";
        const QColor c = colour.value<QColor>();
        return QString("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
    }
    // Both overloads render at the same 64x64 size, so a cell's decoration and an image-list entry
    // compare equal pixel for pixel when they are the same picture.
    static QImage picture(const QVariant& decoration) {
        return decoration.value<QIcon>().pixmap(QSize(64, 64)).toImage();
    }
    static QImage picture(const app::mainwindow::ImageList& list, int index) {
        return list.icon(index).pixmap(QSize(64, 64)).toImage();
    }
    // Every race gets the same start time, course, WIN type and OPEN status. marketTypeOrd is set
    // to the id, and getMarket set to 0 keeps a market out of the market-type list, as the
    // market-type test shows.
    int64_t race(int64_t id, const char* event, const char* name, int getMarket = 1) {
        db->execute(
            "INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, MarketName, marketType, MarketStatus, "
            "RaceStatus, "
            "GetMarket, marketTypeOrd) VALUES (?, '2030-03-14 13:30:00', ?, 'Ascot', ?, 'WIN', 'OPEN', 1, ?, "
            "?)",
            id, std::string(event), std::string(name), getMarket, id);
        return id;
    }
    // The three flags default to "n"; the tests pass "y" to turn on the input checks, select-all
    // and presence settings.
    void strategy(int64_t id, const char* name, int active, const char* checks = "n",
                  const char* selectAll = "n", const char* presence = "n") {
        db->execute(
            "INSERT INTO tbl_Strategies (ID, Descr, Active, show_input_checks, select_all, "
            "market_check_presence) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            id, std::string(name), active, std::string(checks), std::string(selectAll),
            std::string(presence));
    }
    // Runners 1 to 3 of the market, shown in the runners grid; rows for `strategy` when given.
    void runners(frm_Main* w, int64_t raceId, std::optional<int64_t> strategy) {
        for (int h = 1; h <= 3; ++h) {
            db->execute("INSERT OR IGNORE INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                        std::to_string(100 + h), "Horse " + std::to_string(h));
            if (strategy)
                db->execute(
                    "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected) "
                    "VALUES (?, ?, ?, 0)",
                    raceId, h, *strategy);
            addRow(w->LV(2), QString::number(h),
                   {{"Runner", "Horse " + QString::number(h)},
                    {"Selected", 0},
                    {"Status", "ACTIVE"},
                    {"Bet Size", "\r"}});
        }
        w->FocusedRaceId = raceId;
    }
    // Returns -1 when the race, horse and strategy have no link row, which is distinct from a
    // stored 0.
    int64_t selected(int64_t raceId, int64_t horse, int64_t strategy) {
        return db
            ->queryInt(
                "SELECT Selected FROM tbl_Races_Horses_Strategies WHERE ID_Race = ? AND ID_Horse = ? AND "
                "ID_Strategy = ?",
                raceId, horse, strategy)
            .value_or(-1);
    }
    // Counts the rows in tbl_SysThrottle, or -1 if nothing comes back. The tests use it to see
    // whether an action queued an immediate evaluation.
    int64_t throttle() { return db->queryInt("SELECT count(*) FROM tbl_SysThrottle").value_or(-1); }
    // Sets the check state through the model as a user's tick would. The return value is whether
    // the model accepted the change; the refusal cases rely on false.
    bool tick(frm_Main* w, int row, bool on) {
        auto* m = w->LV(2)->gridModel();
        return m->setData(m->index(row, m->columnIndex("Selected")), on ? Qt::Checked : Qt::Unchecked,
                          Qt::CheckStateRole);
    }
    // A click on a header, as the header reports it (the column may stand out of view).
    void clickHeader(Grid* g, const char* key) {
        // The signal is emitted directly, so no header geometry or mouse position is needed.
        emit g->horizontalHeader()->sectionClicked(g->gridModel()->columnIndex(key));
    }
    // Reads the cells in current model order, so after a sort it shows the sorted order.
    QStringList column(Grid* g, const char* key) {
        QStringList out;
        auto* m = g->gridModel();
        for (int r = 0; r < m->rowCount(); ++r) out << m->value(r, m->columnIndex(key)).toString();
        return out;
    }
    // Reloads the strategies grid for the focused race first, then puts the strategy id in label
    // 11's Tag. This bypasses the drop-down and the hot buttons.
    void setStrategy(frm_Main* w, const char* id) {
        w->LoadStrategiesGrid(w->FocusedRaceId);
        w->cr_Lbl(11)->setProperty("Tag", id);
    }

    // Shared by every window the test opens, including a second window opened after the first is
    // closed.
    SteppedClock clock;
};

// ---- paint ----

TEST_F(GridLooks, PaintRolesOfTheThreeGrids) {
    // Market row 1 has a negative liability, a positive P&L, a known country, an empty event type
    // and red flag 12. Row 2 has icon 6, a negative P&L and a country code the flag list lacks.
    frm_Main* w = openWindow();
    Grid* markets = w->LV(1);
    addRow(markets, "1",
           {{"Market", "R1"},
            {"icon", 1},
            {"Liability", -3.0},
            {"P&L", 2.0},
            {"Country", "GB"},
            {"Event Type", QVariant()},
            {"Red flag", 12}});
    addRow(markets, "2",
           {{"Market", "R2"}, {"icon", 6}, {"P&L", -1.0}, {"Country", "ZZ"}, {"Event Type", "Horse Racing"}});
    // Row 1's name is drawn in 0,72,0, its liability below zero in red and its profit above zero
    // in 0,128,0.
    EXPECT_EQ(rgb(role(markets, 0, "Market", Qt::ForegroundRole)), "0,72,0");
    EXPECT_EQ(rgb(role(markets, 0, "Liability", Qt::ForegroundRole)), "255,0,0");
    EXPECT_EQ(rgb(role(markets, 0, "P&L", Qt::ForegroundRole)), "0,128,0");
    // Row 2, with icon 6, gets grey text on a light grey background, and its loss is red.
    EXPECT_EQ(rgb(role(markets, 1, "Market", Qt::ForegroundRole)), "50,50,50");
    EXPECT_EQ(rgb(role(markets, 1, "Market", Qt::BackgroundRole)), "240,240,240");
    EXPECT_EQ(rgb(role(markets, 1, "P&L", Qt::ForegroundRole)), "255,0,0");
    const auto& images = w->images();
    EXPECT_EQ(picture(role(markets, 0, "Country", Qt::DecorationRole)),
              picture(images.flags, images.flags.indexOf("GB")));
    // The unknown country ZZ falls back to flag image 1, while GB finds its own flag by name.
    EXPECT_EQ(picture(role(markets, 1, "Country", Qt::DecorationRole)), picture(images.flags, 1));  // "00"
    // An empty event type gets no picture at all, not a fallback.
    EXPECT_FALSE(role(markets, 0, "Event Type", Qt::DecorationRole).isValid());
    // Red flag 12 shows status symbol 12 on the market name.
    EXPECT_EQ(picture(role(markets, 0, "Market", Qt::DecorationRole)), picture(images.statusSymbols, 12));

    // Runner rows: a winner with a bet size and a back price, a removed runner, and an active
    // runner with zero worst and zero P&L figures and red flag 1.
    Grid* runners = w->LV(2);
    addRow(runners, "1",
           {{"Runner", "Winner"}, {"Status", "WINNER"}, {"Bet Size", "4.00\r"}, {"Back", "2.5\r12"}});
    addRow(runners, "2",
           {{"Runner", "Gone (RETIRED)"}, {"Status", "REMOVED"}, {"Bet Size", "\r"}, {"P&L", -3.0}});
    addRow(runners, "3",
           {{"Runner", "Plain"},
            {"Status", "ACTIVE"},
            {"Bet Size", "\r4.00"},
            {"Worst", 0.0},
            {"P&L", 0.0},
            {"Red flag", 1}});
    // Only the winner's name cell turns orange (255,200,90); its Back cell keeps the layout's
    // colour.
    EXPECT_EQ(rgb(role(runners, 0, "Runner", Qt::BackgroundRole)), "255,200,90");
    EXPECT_EQ(rgb(role(runners, 0, "Back", Qt::BackgroundRole)), "200,208,229");  // the layout's own
    // The removed runner is greyed (120,120,120) in name and P&L, and its Lay2 cell is plain
    // white.
    EXPECT_EQ(rgb(role(runners, 1, "Runner", Qt::ForegroundRole)), "120,120,120");
    EXPECT_EQ(rgb(role(runners, 1, "Lay2", Qt::BackgroundRole)), "255,255,255");
    EXPECT_EQ(rgb(role(runners, 1, "P&L", Qt::ForegroundRole)), "120,120,120");
    // A zero Worst shows nothing, while a zero P&L still reads "0.00".
    EXPECT_EQ(role(runners, 2, "Worst", Qt::DisplayRole).toString(), "");
    EXPECT_EQ(role(runners, 2, "P&L", Qt::DisplayRole).toString(), "0.00");
    EXPECT_EQ(picture(role(runners, 2, "Runner", Qt::DecorationRole)), picture(images.marks, 1));
    EXPECT_FALSE(role(runners, 0, "Runner", Qt::DecorationRole).isValid());

    // The market strip label 4 reads "Open" first, because persistence marks show only while it
    // does, as the end of this test checks.
    Grid* trades = w->LV(3);
    w->cr_Lbl(4)->setLabel(-1, "Open");
    // Row 1 is cancelled; rows 2 to 4 are open with different matched sizes and persistence; row 5
    // was refused with INSUFFICIENT_FUNDS.
    addRow(trades, "1", {{"Status", "Cancelled"}, {"Trade", "Horse"}, {"Back Size", " 2,00" + kEuro}});
    addRow(trades, "2",
           {{"Status", "Open"},
            {"Back Size", " 2,00" + kEuro},
            {"Lay Size", " 0,00" + kEuro},
            {"Matched Back Size", 2.0},
            {"Required Size Back", 2.0},
            {"Matched Lay Size", 0.0},
            {"Required Size Lay", 0.0},
            {"Lay Price", 3.0},
            {"show_persistence_lay", 0}});
    addRow(trades, "3",
           {{"Status", "Open"},
            {"Back Price", 4.0},
            {"Return", 6.0},
            {"Matched Back Size", 0.0},
            {"Required Size Back", 2.0},
            {"TotalSPBetsCountBack", 1},
            {"show_persistence_back", 1},
            {"Persistence Back", "MARKET_ON_CLOSE"}});
    addRow(trades, "4",
           {{"Status", "Open"},
            {"Back Price", 4.0},
            {"Matched Back Size", 0.0},
            {"Required Size Back", 2.0},
            {"show_persistence_back", 1},
            {"Persistence Back", "LAPSE"},
            {"Cancel", 1}});
    addRow(trades, "5", {{"Status", "INSUFFICIENT_FUNDS"}, {"Cancel", 1}});
    // A cancelled trade has its Trade text struck through, but its Status cell is not.
    EXPECT_TRUE(role(trades, 0, "Trade", Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_FALSE(role(trades, 0, "Status", Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(rgb(role(trades, 0, "Back Size", Qt::BackgroundRole)), "255,255,255");
    // A zero lay size shows nothing, while the back size text is shown as stored.
    EXPECT_EQ(role(trades, 1, "Lay Size", Qt::DisplayRole).toString(), "");
    EXPECT_EQ(role(trades, 1, "Back Size", Qt::DisplayRole).toString(), " 2,00" + kEuro);
    // An unmatched starting-price back bet shows a single space in Back Price with mark 12 beside
    // it, and an empty Return.
    EXPECT_EQ(role(trades, 2, "Back Price", Qt::DisplayRole).toString(), " ");
    EXPECT_EQ(role(trades, 2, "Return", Qt::DisplayRole).toString(), "");
    EXPECT_EQ(picture(role(trades, 2, "Back Price", Qt::DecorationRole)), picture(images.marks, 12));
    // LAPSE persistence shows mark 10, and a Cancel value of 1 shows mark 3 on an open trade but
    // mark 5 on the refused one.
    EXPECT_EQ(picture(role(trades, 3, "Back Price", Qt::DecorationRole)), picture(images.marks, 10));
    EXPECT_EQ(picture(role(trades, 3, "Cancel", Qt::DecorationRole)), picture(images.marks, 3));
    EXPECT_EQ(picture(role(trades, 4, "Cancel", Qt::DecorationRole)), picture(images.marks, 5));
    // The refused trade says why wherever the pointer rests on it; no other trade has a tip.
    for (const char* column : {"Trade", "Back Size", "Cancel"})
        EXPECT_EQ(role(trades, 4, column, Qt::ToolTipRole).toString(),
                  "Refused by the exchange: INSUFFICIENT_FUNDS")
            << column;
    // Rows 0, 1 and 3 are checked for the absence of a tip. Row 2, the starting-price bet, is left
    // out of this check.
    for (int row : {0, 1, 3}) EXPECT_FALSE(role(trades, row, "Trade", Qt::ToolTipRole).isValid()) << row;
    // No persistence marks while the market strip reads "Closed".
    w->cr_Lbl(4)->setLabel(-1, "Closed");
    // With the strip at "Closed" the LAPSE mark of row 3 is gone.
    EXPECT_FALSE(role(trades, 3, "Back Price", Qt::DecorationRole).isValid());
}

// The silk folder is a temporary directory. The runners grid and the trades grid each carry one
// silk, and paint asks both for their decoration and then lets the cache process its queue.
TEST_F(GridLooks, SilksAreAskedForOnceIn50SecondsOnlyByTheRunnersGrid) {
    TempDir silks("tarvolen-silks");
    // Startup() is global, so the path is cleared again at the end of the test.
    core::startup::Startup().SilksPath = silks.path().string();
    frm_Main* w = openWindow();
    addRow(w->LV(2), "1", {{"Silk", "*123.png"}, {"Status", "ACTIVE"}});
    addRow(w->LV(3), "1", {{"Silk", "*456.png"}, {"Status", "Open"}});
    app::mainwindow::SilkCache* cache = w->silkCache();
    auto paint = [&] {
        role(w->LV(2), 0, "Silk", Qt::DecorationRole);
        role(w->LV(3), 0, "Silk", Qt::DecorationRole);
        cache->process();
    };
    // Counts queued 'getTimeFormSilk' jobs for one silk that have priority 0 and three attempts; a
    // job with any other settings is not counted.
    auto asked = [&](const char* value) {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'getTimeFormSilk' AND parameters = ? "
                "AND priority = 0 AND MaxAttempts = 3",
                std::string(value))
            .value_or(-1);
    };
    // Timeline: the first request is at t=0, t=50 adds none, and t=51 adds the second. So a silk
    // is re-requested only after more than 50 seconds.
    paint();
    EXPECT_EQ(asked("*123.png"), 1);
    clock.advance(50);
    paint();
    EXPECT_EQ(asked("*123.png"), 1);
    clock.advance(1);
    paint();
    EXPECT_EQ(asked("*123.png"), 2);
    // While the service is suspended no request is queued, even 60 seconds on.
    core::startup::Global().ServiceSuspended = 1;
    clock.advance(60);
    paint();
    EXPECT_EQ(asked("*123.png"), 2);
    // Restored before the file checks so later steps and tests run with the service on.
    core::startup::Global().ServiceSuspended = 0;
    EXPECT_EQ(asked("*456.png"), 0);  // the trades grid never asks

    // Once the file is there both grids show it; data that is no picture shows the placeholder.
    QImage red(26, 21, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The cell names *123.png, and the red picture is written as 123.bmp in the folder. The test
    // expects the runners grid to show exactly that red picture.
    ASSERT_TRUE(red.save(QString::fromStdString((silks.path() / "123.bmp").string()), "BMP"));
    // A file of plain text for the trades grid's silk. The grid must still have a decoration (the
    // placeholder) and show no message.
    QFile junk(QString::fromStdString((silks.path() / "456.bmp").string()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no picture");
    junk.close();
    paint();
    EXPECT_TRUE(role(w->LV(2), 0, "Silk", Qt::DecorationRole).isValid());
    EXPECT_TRUE(role(w->LV(3), 0, "Silk", Qt::DecorationRole).isValid());
    EXPECT_EQ(picture(role(w->LV(2), 0, "Silk", Qt::DecorationRole)).pixelColor(10, 10), QColor(Qt::red));
    // Neither the good picture nor the junk file raised any prompt.
    EXPECT_TRUE(prompts.messages.empty());
    core::startup::Startup().SilksPath.clear();
}

// ---- events ----

TEST_F(GridLooks, TickingARunnerWritesItsSelectionAndTriggersOnlyWhenSet) {
    // Set because the tick, silk-click and select-all paths tested below act only for a chosen,
    // distinct strategy in these tests.
    core::startup::Global().StrategyDistinctEnable = 1;
    strategy(7, "Seven", 1);
    strategy(8, "Eight", 0);
    strategy(9, "Nine", 1);
    frm_Main* w = openWindow();
    // Strategy 7 is active with link rows, 8 is inactive, and 9 is active but has no rows for this
    // race.
    runners(w, race(50, "E1", "R1"), 7);
    setStrategy(w, "7");
    // Ticking on writes Selected 1, marks the race TriggerActive and queues one immediate
    // evaluation.
    EXPECT_TRUE(tick(w, 0, true));
    EXPECT_EQ(selected(50, 1, 7), 1);
    EXPECT_EQ(db->queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 50"), 1);
    EXPECT_EQ(throttle(), 1);
    // Ticking off writes 0 but queues nothing more; only setting a tick triggers.
    EXPECT_TRUE(tick(w, 0, false));
    EXPECT_EQ(selected(50, 1, 7), 0);
    EXPECT_EQ(throttle(), 1);

    setStrategy(w, "8");  // inactive
    // An inactive strategy refuses the change with one message and leaves the stored value alone.
    EXPECT_FALSE(tick(w, 1, true));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, "INACTIVE STRATEGY");
    EXPECT_EQ(prompts.messages[0].text,
              "This strategy is actually inactive and checkbox status cannot be changed!");
    setStrategy(w, "9");  // active, but the runners have no row for it
    // A strategy with no link rows refuses silently. The grid cell stays 0 and nothing is queued.
    EXPECT_FALSE(tick(w, 1, true));
    EXPECT_EQ(w->LV(2)->gridModel()->value(1, w->LV(2)->gridModel()->columnIndex("Selected")).toInt(), 0);
    EXPECT_EQ(throttle(), 1);
}

// The market row for race 50 is made current before the runners are shown, so the silk click acts
// on the focused market.
TEST_F(GridLooks, ClickingASilkFlipsTheRunnersSelectionWhenSilksSelect) {
    core::startup::Global().StrategyDistinctEnable = 1;
    strategy(7, "Seven", 1);
    frm_Main* w = openWindow();
    race(50, "E1", "R1");
    addRow(w->LV(1), "50", {{"Market", "R1"}});
    w->LV(1)->setCurrentIndex(w->LV(1)->gridModel()->index(0, 0));
    runners(w, 50, 7);
    setStrategy(w, "7");
    const int silk = w->LV(2)->gridModel()->columnIndex("Silk");
    auto clickSilk = [&](Grid* g, int row) { emit g->cellClick(row, silk); };

    // With ActiveSilk off a silk click changes nothing.
    clickSilk(w->LV(2), 0);
    EXPECT_EQ(selected(50, 1, 7), 0) << "silks do not select while the setting is off";
    core::startup::Global().ActiveSilk = 1;
    clickSilk(w->LV(2), 0);
    // With ActiveSilk on the click selects the runner, marks the race and queues one evaluation.
    EXPECT_EQ(selected(50, 1, 7), 1);
    EXPECT_EQ(db->queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 50"), 1);
    EXPECT_EQ(throttle(), 1);
    // The grid shows the stored tick after its refresh; a second click clears it and asks for the
    // evaluation all the same.
    auto* m = w->LV(2)->gridModel();
    // Stands in for the grid's refresh showing the stored tick. TriggerActive is reset so that it
    // being set again is visible.
    m->setValue(0, m->columnIndex("Selected"), 1);
    db->exec("UPDATE tbl_Races SET TriggerActive = 0 WHERE ID = 50");
    // The second click clears the selection and still queues a second evaluation, unlike unticking
    // the checkbox.
    clickSilk(w->LV(2), 0);
    EXPECT_EQ(selected(50, 1, 7), 0);
    EXPECT_EQ(db->queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 50"), 1);
    EXPECT_EQ(throttle(), 2);
    addRow(w->LV(3), "1", {{"Silk", "*1.png"}, {"Status", "Open"}});
    // A click on the trades grid's silk column is ignored for selection and queues nothing.
    emit w->LV(3)->cellClick(0, w->LV(3)->gridModel()->columnIndex("Silk"));
    EXPECT_EQ(selected(50, 1, 7), 0) << "a trade's silk selects nothing";
    EXPECT_EQ(throttle(), 2);
}

// Races 50 and 51 share event E1. The bet helper writes LIMIT orders with the given status and
// returns each new row id as text, which is what the cancel jobs carry as their parameters.
TEST_F(GridLooks, CancelHeaderCancelsEveryUnmatchedBetOfTheEventAtOnceAndNeverSorts) {
    core::startup::Global().StrategyDistinctEnable = 1;
    frm_Main* w = openWindow();
    race(50, "E1", "R1");
    race(51, "E1", "Place");
    w->FocusedRaceId = 50;
    auto bet = [&](int64_t raceId, const char* status) {
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, "
            "ID_Strategy, noTrig) "
            "VALUES (?, '1.1', 1, 1, 'LIMIT', ?, 1, 1)",
            raceId, std::string(status));
        return std::to_string(db->lastInsertRowId());
    };
    // Bets with status N, U and P (in both markets of the event) are expected to be cancelled,
    // while the M bet is left out.
    const std::vector<std::string> ids = {bet(50, "N"), bet(51, "U"), bet(50, "P")};
    bet(50, "M");
    addRow(w->LV(3), "2", {{"Status", "Open"}});
    addRow(w->LV(3), "1", {{"Status", "Open"}});
    // One header click queues the cancels at once, with no confirming question.
    clickHeader(w->LV(3), "Cancel");
    EXPECT_TRUE(prompts.questions.empty());
    std::vector<std::string> queued;
    auto st = db->prepare(
        "SELECT parameters, priority FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' ORDER BY ID");
    while (st.step()) {
        queued.push_back(st.getText(0));
        EXPECT_EQ(st.getInt(1), 1);
    }
    // One cancelOrders job per bet, each with priority 1, queued in bet id order.
    EXPECT_EQ(queued, ids);
    // The focused race is also marked for evaluation.
    EXPECT_EQ(db->queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 50"), 1);
    // The header never sorts: the sort column stays -1 and the rows stay where they were, with row
    // "2" still first and both rows present.
    EXPECT_EQ(w->LV(3)->gridModel()->sortColumn(), -1);
    EXPECT_EQ(column(w->LV(3), "Status").size(), 2);
    EXPECT_EQ(w->LV(3)->gridModel()->rowKey(0), "2");
}

TEST_F(GridLooks, HeadersSortByTheirCompanionColumns) {
    frm_Main* w = openWindow();
    Grid* markets = w->LV(1);
    addRow(markets, "1", {{"Market", "B race"}, {"DatetimeOrd", "2030-03-14 15:00:00"}});
    addRow(markets, "2", {{"Market", "A race"}, {"DatetimeOrd", "2030-03-14 16:00:00"}});
    addRow(markets, "3", {{"Market", "B race"}, {"DatetimeOrd", "2030-03-14 14:00:00"}});
    // Start sorts by the hidden DatetimeOrd column, earliest first.
    clickHeader(markets, "Start");
    EXPECT_EQ(column(markets, "DatetimeOrd").first(), "2030-03-14 14:00:00");
    // A second click does not reverse the order; it stays ascending.
    clickHeader(markets, "Start");
    EXPECT_EQ(column(markets, "DatetimeOrd").first(), "2030-03-14 14:00:00");  // stays ascending
    // Market sorts by name: "A race" (16:00) first. The two B races come out as 14:00 then 15:00,
    // the order the Start sort had left them in.
    clickHeader(markets, "Market");
    EXPECT_EQ(column(markets, "DatetimeOrd"),
              (QStringList{"2030-03-14 16:00:00", "2030-03-14 14:00:00", "2030-03-14 15:00:00"}));

    Grid* runners = w->LV(2);
    // Back3 cells hold price and size text, but the sort reads b1_price_hidden. The column is made
    // visible before its header is clicked.
    addRow(runners, "1", {{"Back3", "3\r5"}, {"b1_price_hidden", 3.0}});
    addRow(runners, "2", {{"Back3", ""}, {"b1_price_hidden", 0.0}});
    addRow(runners, "3", {{"Back3", "2\r9"}, {"b1_price_hidden", 2.0}});
    runners->setColumnVisible(runners->gridModel()->columnIndex("Back3"), true);
    clickHeader(runners, "Back3");
    // The unpriced runner (0) sorts before the priced ones, 2 then 3.
    EXPECT_EQ(column(runners, "b1_price_hidden"), (QStringList{"0", "2", "3"}));  // unpriced first
}

TEST_F(GridLooks, FixedColumnsNoEditorsAndTheColumnChoiceLasts) {
    frm_Main* w = openWindow();
    Grid* runners = w->LV(2);
    auto* m = runners->gridModel();
    QHeaderView* h = runners->horizontalHeader();
    // Visual positions are read before moving, to compare afterwards.
    const int lay3 = m->columnIndex("Lay3"), runner = m->columnIndex("Runner");
    const int lay3At = h->visualIndex(lay3), runnerAt = h->visualIndex(runner);
    // Moving Lay3 to the front is undone: it is a fixed column.
    h->moveSection(lay3At, 0);
    EXPECT_EQ(h->visualIndex(lay3), lay3At);
    // Runner is not fixed, so it does move.
    h->moveSection(runnerAt, h->visualIndex(m->columnIndex("Lay")));
    EXPECT_NE(h->visualIndex(runner), runnerAt);

    addRow(runners, "1", {{"Runner", "Horse"}});
    // Each grid gets a row and an edit request on column 1. No line editor or index widget may
    // appear, since the grids are read-only.
    for (Grid* g : {w->LV(1), w->LV(2), w->LV(3)}) {
        addRow(g, "x", {});
        g->edit(g->gridModel()->index(g->gridModel()->rowCount() - 1, 1));
        EXPECT_TRUE(g->findChildren<QLineEdit*>().isEmpty());
        EXPECT_EQ(g->indexWidget(g->currentIndex()), nullptr);
    }

    // Form hidden from the runners grid's column menu stays hidden in the next window.
    auto* menu = w->findChild<QMenu*>("mnu_columns2");
    QAction* form = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "Form") form = a;
    ASSERT_NE(form, nullptr);
    form->trigger();
    EXPECT_FALSE(runners->isColumnVisible(m->columnIndex("Form")));
    // The first window is closed before the second opens, so the choice must come from what was
    // stored, not from a live window.
    w->close();
    frm_Main* again = openWindow();
    EXPECT_FALSE(again->LV(2)->isColumnVisible(again->LV(2)->gridModel()->columnIndex("Form")));
    for (QAction* a : again->findChild<QMenu*>("mnu_columns2")->actions()) {
        if (a->text() == "Form") {
            EXPECT_FALSE(a->isChecked());
        }
    }
}

TEST_F(GridLooks, FontSizeOfTheRunnersGridIsStoredAndReopensTheWindow) {
    // The window is registered with a factory so the registry can build a fresh frm_Main itself;
    // the font change relies on that to reopen the window.
    registry.registerWindow("frm_Main", [this](const app::gui::OpenArgs&) -> QWidget* {
        auto* w = new frm_Main(environment());
        w->Form_Load();
        return w;
    });
    auto* w = static_cast<frm_Main*>(registry.open("frm_Main"));
    // The markets grid's size is kept to show the change touches only the runners grid.
    const int marketsPoints = w->LV(1)->gridModel()->normalFont().pointSize();
    // Marks the runners grid (2) as the one last clicked, so the font menu applies to it.
    w->LastMouseUpGrid = 2;
    for (QAction* a : w->findChild<QMenu*>("mnu_fontsize")->actions())
        if (a->text() == "11") a->trigger();
    // Choosing 11 is stored as index "4" under the window's default menus.
    EXPECT_EQ(guiValue("\\frm_Main\\default_menus", "fontsize_2_index"), "4");
    // The reopen is queued, so events are processed before looking it up.
    QApplication::processEvents();
    auto* reopened = static_cast<frm_Main*>(registry.find("frm_Main"));
    ASSERT_NE(reopened, nullptr);
    // A new instance replaced the old window.
    EXPECT_NE(reopened, w);
    EXPECT_EQ(reopened->LV(2)->gridModel()->normalFont().pointSize(), 11);
    EXPECT_EQ(reopened->LV(1)->gridModel()->normalFont().pointSize(), marketsPoints);
    reopened->close();
    QApplication::processEvents();
}

// ---- strategy choice ----

TEST_F(GridLooks, ABlankHotButtonSelectsAllStrategiesAndHidesTheInputs) {
    // Strategy 7 has the input checks, select-all and presence all on, so hiding them is visible.
    core::startup::Global().StrategyDistinctEnable = 1;
    strategy(7, "Seven", 1, "y", "y", "y");
    frm_Main* w = openWindow();
    w->FocusedRaceId = race(50, "E1", "R1");
    setStrategy(w, "7");
    // Hot button 5 has no strategy assigned, so it selects all strategies (id "0"). The caption
    // reads ALL STRATEGIES and button 0 is shown bold.
    w->HB_Click(5);
    EXPECT_EQ(w->CurrentStrategy(), "0");
    EXPECT_EQ(w->cr_Lbl(11)->Caption, "ALL STRATEGIES");
    EXPECT_TRUE(w->HB(0)->font().bold());
    auto* m = w->LV(2)->gridModel();
    // With all strategies chosen, the selection and input columns are hidden despite the
    // strategy's settings.
    for (const char* key : {"Selected", "Input Back", "Input Lay", "Input"})
        EXPECT_FALSE(w->LV(2)->isColumnVisible(m->columnIndex(key))) << key;
    EXPECT_TRUE(w->findChild<QCheckBox*>("checkAll")->isHidden());
    // The presence box is moved above the visible area rather than hidden.
    EXPECT_LT(w->findChild<QCheckBox*>("chk_market_check_presence")->y(), 0);
}

TEST_F(GridLooks, HotButtonMenuAssignsRemovesAndColours) {
    core::startup::Global().StrategyDistinctEnable = 1;
    strategy(7, "Scalper", 1);
    frm_Main* w = openWindow();
    // offered lists the menu's strategy actions that carry a strategyId and are visible.
    auto* menu = w->findChild<QMenu*>("ddmstrategies");
    auto offered = [&] {
        QStringList names;
        for (QAction* a : menu->actions())
            if (a->property("strategyId").isValid() && a->isVisible()) names << a->text();
        return names;
    };
    // The menu for button 3 is opened and hidden again at once; its actions stay set up for the
    // checks.
    w->HB_MouseUp(3, Qt::RightButton);
    menu->hide();
    ASSERT_TRUE(offered().contains("Scalper"));
    // The answer to the name prompt contains a quote, which must be stored as typed.
    prompts.texts = {"O'Brien"};
    for (QAction* a : menu->actions())
        if (a->text() == "Scalper") a->trigger();
    // Button 3's row stores the name in value, the strategy id in [Min] and a colour in [Max]. The
    // later colour pick writes 255 into that same [Max].
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), "O'Brien");
    EXPECT_EQ(db->queryInt("SELECT [Min] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), 7);
    EXPECT_EQ(db->queryInt("SELECT [Max] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), 15790320);
    EXPECT_EQ(w->HB(3)->text(), "O'Brien");
    EXPECT_EQ(w->CurrentStrategy(), "7");
    // Scalper, now on button 3, is no longer offered for button 4.
    w->HB_MouseUp(4, Qt::RightButton);
    menu->hide();
    EXPECT_FALSE(offered().contains("Scalper"));

    // The Free Hand button can only be recoloured.
    w->HB_MouseUp(1, Qt::RightButton);
    menu->hide();
    // Button 1's menu offers no strategy and no disable item; only the colour can change.
    EXPECT_TRUE(offered().isEmpty());
    EXPECT_FALSE(menu->findChild<QAction*>("mnudisable")->isVisible());

    w->HB_MouseUp(3, Qt::RightButton);
    menu->hide();
    // The colour prompt answers 255, which is stored in [Max].
    prompts.colours = {255};
    menu->findChild<QAction*>("mnuBackgroundColor")->trigger();
    EXPECT_EQ(db->queryInt("SELECT [Max] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), 255);
    // Disabling clears the name and the id (stored as NULL), empties the button and falls back to
    // all strategies, "0".
    menu->findChild<QAction*>("mnudisable")->trigger();
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), "");
    EXPECT_EQ(db->queryInt("SELECT [Min] FROM tbl_SysCfg WHERE Codice = 'hotbut_3'"), std::nullopt);
    EXPECT_EQ(w->HB(3)->text(), "");
    EXPECT_EQ(w->CurrentStrategy(), "0");
}

TEST_F(GridLooks, ChoosingFromTheStrategyListShowsItsColumnsAndFigures) {
    core::startup::Global().StrategyDistinctEnable = 1;
    // Input checks are on and select-all is off, which decides the columns and boxes checked at
    // the end.
    strategy(7, "Seven", 1, "y", "n");
    frm_Main* w = openWindow();
    w->FocusedRaceId = race(50, "E1", "R1");
    db->exec(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability, profitAndLoss) VALUES (50, 7, "
        "-2.5, 0)");
    // A mouse down on label 11 fills the strategy list Ls, where rows are keyed by strategy id.
    w->cr_Lbl_MouseDown(11);
    auto* ls = w->findChild<Grid*>("Ls");
    auto* lm = ls->gridModel();
    const int row = lm->rowIndex("7");
    ASSERT_GE(row, 0);
    // A negative liability is red, and a zero profit shows nothing.
    EXPECT_EQ(rgb(role(ls, row, "Liability", Qt::ForegroundRole)), "255,0,0");
    EXPECT_EQ(role(ls, row, "profitandloss", Qt::DisplayRole).toString(), "");
    // The row under the pointer: white name on blue, the figures keep their sign colours.
    const QPoint over = ls->visualRect(lm->index(row, lm->columnIndex("Strategy"))).center();
    // A real mouse move over the name cell drives the hover highlight.
    QMouseEvent move(QEvent::MouseMove, over, ls->viewport()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(ls->viewport(), &move);
    // The hovered row is white on 51,85,119, but liability keeps its red.
    EXPECT_EQ(rgb(role(ls, row, "Strategy", Qt::BackgroundRole)), "51,85,119");
    EXPECT_EQ(rgb(role(ls, row, "Strategy", Qt::ForegroundRole)), "255,255,255");
    EXPECT_EQ(rgb(role(ls, row, "Liability", Qt::BackgroundRole)), "51,85,119");
    EXPECT_EQ(rgb(role(ls, row, "Liability", Qt::ForegroundRole)), "255,0,0");
    // Leaving the list drops the highlight, and the name turns black again.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ls->viewport(), &leave);
    EXPECT_NE(rgb(role(ls, row, "Strategy", Qt::BackgroundRole)), "51,85,119");
    EXPECT_EQ(rgb(role(ls, row, "Strategy", Qt::ForegroundRole)), "0,0,0");
    // Making the row current chooses the strategy. It sets the caption and shows the Selected
    // column (input checks on), while checkAll stays hidden (select-all off) and the list panel
    // Picture2 closes.
    ls->setCurrentIndex(lm->index(row, lm->columnIndex("Strategy")));
    EXPECT_EQ(w->CurrentStrategy(), "7");
    EXPECT_EQ(w->cr_Lbl(11)->Caption, "Seven");
    EXPECT_TRUE(w->LV(2)->isColumnVisible(w->LV(2)->gridModel()->columnIndex("Selected")));
    EXPECT_TRUE(w->findChild<QCheckBox*>("checkAll")->isHidden());
    EXPECT_TRUE(w->findChild<QFrame*>("Picture2")->isHidden());
}

TEST_F(GridLooks, MarketTypeListPicksASiblingMarketAndKeepsTheRunnerRow) {
    frm_Main* w = openWindow();
    race(50, "E1", "R1");
    // Race 51 has GetMarket 0, so the type list first shows only the focused market.
    race(51, "E1", "Place", 0);
    runners(w, 50, std::nullopt);
    // Runner row 1 is made current, to check it survives the switch.
    w->LV(2)->setCurrentIndex(w->LV(2)->gridModel()->index(1, 0));
    auto* types = w->findChild<Grid*>("ls_Types");
    auto* panel = w->findChild<QFrame*>("Picture3");
    // Label 25 toggles the Picture3 panel: the first press opens it, the second closes it.
    w->cr_Lbl_MouseDown(25);
    ASSERT_FALSE(panel->isHidden());
    EXPECT_EQ(types->gridModel()->rowCount(), 1);
    w->cr_Lbl_MouseDown(25);
    EXPECT_TRUE(panel->isHidden());

    // With GetMarket on, the sibling appears and the list has two rows.
    db->exec("UPDATE tbl_Races SET GetMarket = 1 WHERE ID = 51");
    w->cr_Lbl_MouseDown(25);
    ASSERT_EQ(types->gridModel()->rowCount(), 2);
    // Focus time is cleared and the clock moved 30 seconds, so the value set by the pick can be
    // told apart.
    w->MarketFocusTime = QDateTime();
    clock.advance(30);
    // Picking market 51 puts its id in the panel's Tag and stamps the focus time with the stepped
    // clock's now. It also closes the panel, asks for every runner to reload and resets
    // laspricedownload to "0".
    types->setCurrentIndex(types->gridModel()->index(types->gridModel()->rowIndex("51"), 0));
    EXPECT_EQ(panel->property("Tag").toString(), "51");
    // The picked market's hold on the focus counts from the pick.
    EXPECT_EQ(w->MarketFocusTime.toMSecsSinceEpoch(),
              std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(w->reload_all_runners, 1);
    EXPECT_EQ(w->laspricedownload, "0");
    // After the queued work runs the runners grid still has row 1 current.
    QApplication::processEvents();
    EXPECT_EQ(w->LV(2)->currentIndex().row(), 1);
}

TEST_F(GridLooks, SelectAllAndPresenceBoxes) {
    core::startup::Global().StrategyDistinctEnable = 1;
    strategy(7, "Seven", 1, "y", "y", "y");
    strategy(8, "Eight", 0, "y", "y", "y");
    frm_Main* w = openWindow();
    runners(w, race(50, "E1", "R1"), 7);
    // Strategy 8 is inactive but has link rows, so its refusal comes from being inactive, not from
    // missing rows.
    for (int h = 1; h <= 3; ++h)
        db->execute(
            "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (50, ?, 8)", h);
    auto* all = w->findChild<QCheckBox*>("checkAll");

    setStrategy(w, "8");
    // Select-all under an inactive strategy shows one message, stays unchecked, writes nothing and
    // queues nothing.
    all->click();
    EXPECT_EQ(prompts.messages.size(), 1u);
    EXPECT_FALSE(all->isChecked());
    EXPECT_EQ(selected(50, 1, 8), 0);
    EXPECT_EQ(throttle(), 0);

    setStrategy(w, "7");
    // Under active strategy 7 all three runners are selected with one evaluation queued, and the
    // box unchecks itself afterwards.
    all->click();
    for (int h = 1; h <= 3; ++h) EXPECT_EQ(selected(50, h, 7), 1);
    EXPECT_EQ(throttle(), 1);
    EXPECT_FALSE(all->isChecked());

    // The market's row for strategy 7 starts at Selected 0. The box is unchecked without a click
    // first, so the clicks below give 1 then 0.
    db->exec("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Selected) VALUES (50, 7, 0)");
    auto* presence = w->findChild<QCheckBox*>("chk_market_check_presence");
    presence->setChecked(false);
    // Each way the market is marked for its next regular evaluation, not queued for one at once.
    for (const int stored : {1, 0}) {
        db->exec("UPDATE tbl_Races SET TriggerActive = 0 WHERE ID = 50");
        presence->click();
        EXPECT_EQ(
            db->queryInt("SELECT Selected FROM tbl_Races_Strategies WHERE ID_Race = 50 AND ID_Strategy = 7"),
            stored);
        EXPECT_EQ(db->queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 50"), 1);
        EXPECT_EQ(throttle(), 1);
    }
    // Strategy 8 has no market row, so a click leaves the box unchecked.
    setStrategy(w, "8");  // no market row for it: the box keeps what is stored
    presence->click();
    EXPECT_FALSE(presence->isChecked());
}

}  // namespace
}  // namespace tarvolen::test
