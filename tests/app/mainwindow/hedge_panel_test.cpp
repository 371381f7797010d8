// The hedge panel on its own over a fixture database, in a locale with "," as decimal separator:
// delete mode, the price limits, the computed stake and its side, what the hedge writes, the
// persistence preset by the market's state, and refusals that write nothing and say why.
#include "app/mainwindow/hedge_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "core/db/connection.h"
#include "support/fresh_database.h"

namespace tarvolen::app::mainwindow {
namespace {

namespace cm = tarvolen::core::mainwindow;
const cm::UserNumberFormat kFormat{",", "\xC2\xA3"};

class HedgePanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Trade 1 (market 1): 10 backed at 2,5 and matched, one bet waiting. Trade 2 (market 2):
        // nothing matched, a new and an unmatched bet.
        db->exec(R"sql(
            INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, MarketName, marketType, MarketStatus)
                VALUES (1, '2026-07-01 14:00:00', 'E1', 'Ascot', 'R1', 'WIN', 'OPEN'),
                       (2, '2026-07-01 14:00:00', 'E1', 'Ascot', 'Place', 'PLACE', 'OPEN');
            INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (7, 'Seven', 1);
            INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '101', 'Alpha');
            INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status)
                VALUES (1, 1, '1', 'Alpha', 'ACTIVE'), (2, 1, '1', 'Alpha', 'ACTIVE');
            INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (1, 1, 7), (2, 1, 7);
            INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, ID_Strategy, Status, Back_Size, Back_AvgPrice)
                VALUES (1, 1, 1, 7, 'O', 10, 2.5), (2, 2, 1, 7, 'O', 0, 0);
            INSERT INTO tbl_Bets (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType,
                                  BidType, Size, Price, RequiredSize, RequiredPrice, Status, BF_Bet_ID,
                                  ID_Strategy, noTrig)
                VALUES (1, 1, '1.100', 1, 101, 1, 1, 'LIMIT', 'B', 10, 2.5, 10, 2.5, 'M', 501, 7, 1),
                       (2, 2, '1.101', 1, 101, 2, 1, 'LIMIT', 'B', 0, 0, 5, 3, 'N', NULL, 7, 1),
                       (3, 2, '1.101', 1, 101, 2, 2, 'LIMIT', 'B', 0, 0, 5, 3, 'U', 502, 7, 1);
        )sql");
        window.resize(800, 600);
        HedgePanel::Host h;
        h.db = [this]() -> core::db::Connection& { return *db; };
        h.afterWrite = [this] { ++writes; };
        panel = new HedgePanel(h, kFormat, &window);
        window.show();
    }

    // Opens the panel on a trade (grid 3) or on runner 1 of market 1 (grid 2).
    void open(int grid, int64_t trade, const char* status = "Open", bool sp = false, bool persists = false,
              bool nothingMatched = false) {
        HedgePanel::Opening o;
        o.grid = grid;
        if (grid == 3)
            o.target.tradeId = trade;
        else
            o.target = {0, 1, 1, 7};
        o.caption = "1 - Alpha";
        o.nothingMatched = nothingMatched;
        o.marketStatus = status;
        o.spMarket = sp;
        o.persistenceEnabled = persists;
        panel->open(o);
        panel->move(50, 50);
        panel->showPanel();
    }
    void type(const char* text) {
        QLineEdit* e = panel->combo_Input2(0);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }
    std::string trade(int64_t id) {
        return db
            ->queryText(
                "SELECT HedgeRequest || ' ' || HedgeProcessed || ' ' || ifnull(Hedge_Price, 'N') || ' ' || "
                "ifnull(Hedge_Size, 'N') || ' ' || ifnull(Hedge_Persistence, 'N') FROM tbl_Trades WHERE ID = "
                "?",
                id)
            .value_or("<none>");
    }
    std::string jobs() {
        return db
            ->queryText(
                "SELECT ifnull(group_concat(process || ' ' || parameters || ' ' || priority, '|'), '') FROM "
                "(SELECT * FROM tbl_SysRetrieve2 ORDER BY ID)")
            .value_or("");
    }
    std::string triggers() {
        return db->queryText("SELECT ifnull(group_concat(ID_Race, ' '), '') FROM tbl_SysThrottle")
            .value_or("");
    }
    bool bold(int i) { return panel->btnPersist2(i)->font().bold(); }

    test::FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    QWidget window;
    HedgePanel* panel = nullptr;
    int writes = 0;
};

TEST_F(HedgePanelTest, ATradeWithNothingMatchedIsDeletedThroughItsUnmatchedBets) {
    open(3, 2, "Open", true, true, true);
    EXPECT_EQ(panel->title()->text(), "Delete Trade");
    EXPECT_EQ(panel->mode(), HedgePanel::Mode::Delete);
    EXPECT_FALSE(panel->combo_Input2(0)->isEnabled());
    EXPECT_FALSE(panel->adjust_price2(1)->isEnabled());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(panel->btnPersist2(i)->isEnabled()) << i;
    ASSERT_TRUE(panel->actionButton()->isEnabled());
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(jobs(), "cancelOrders 2 1|cancelOrders 3 1");
    EXPECT_EQ(triggers(), "2");  // the trade's own market
    EXPECT_EQ(trade(2), "0 0 N N N");
}

TEST_F(HedgePanelTest, DeletingATradeWithAPlacedSpBetSaysItStaysOn) {
    // The whole text is in sight: the line lies inside the panel and its text fits in it.
    auto inSight = [&](const char* ending) {
        QLabel* m = panel->message();
        EXPECT_TRUE(m->text().contains("SP bet cannot be cancelled")) << m->text().toStdString();
        EXPECT_TRUE(m->text().endsWith(ending)) << m->text().toStdString();
        EXPECT_TRUE(panel->rect().contains(m->geometry())) << m->x() << "," << m->y() << " " << m->width();
        const QRect needed = QFontMetrics(m->font()).boundingRect(
            m->contentsRect(), int(Qt::AlignCenter) | int(Qt::TextWordWrap), m->text());
        EXPECT_TRUE(m->contentsRect().contains(needed))
            << needed.width() << "x" << needed.height() << " in " << m->contentsRect().width() << "x"
            << m->contentsRect().height();
    };
    // Bet 3 is an SP bet on the exchange: it cannot be cancelled. Bet 2 is cancelled all the same.
    db->exec("UPDATE tbl_Bets SET OrderType = 'MARKET_ON_CLOSE' WHERE ID = 3");
    open(3, 2, "Open", true, true, true);
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_EQ(jobs(), "cancelOrders 2 1");
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(panel->isHidden());  // open, to say what stays on
    inSight("stays on the exchange.");
    // Opened again, the line is back in its own place beside the buttons, out of sight.
    open(3, 2, "Open", true, true, true);
    EXPECT_LT(panel->message()->x(), 0);
    EXPECT_EQ(panel->message()->y(), panel->actionButton()->y());
    // Four SP bets, each named with its runner, side, stake and limit: still whole.
    db->exec(R"sql(
        INSERT INTO tbl_Bets (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, BidType,
                              Size, Price, RequiredSize, RequiredPrice, Status, BF_Bet_ID, ID_Strategy, noTrig)
            VALUES (4, 2, '1.101', 1, 101, 2, 3, 'LIMIT_ON_CLOSE', 'L', 0, 0, 125.5, 14.5, 'U', 503, 7, 1),
                   (5, 2, '1.101', 1, 101, 2, 4, 'LIMIT_ON_CLOSE', 'B', 0, 0, 1000, 2.22, 'U', 504, 7, 1),
                   (6, 2, '1.101', 1, 101, 2, 5, 'MARKET_ON_CLOSE', 'L', 0, 0, 20, 0, 'U', 505, 7, 1);
    )sql");
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->message()->text().contains("these 4 SP bets"))
        << panel->message()->text().toStdString();
    inSight("at SP).");
}

TEST_F(HedgePanelTest, ThePriceGivesTheStakeItsSideAndTheRequest) {
    open(3, 1);
    EXPECT_EQ(panel->title()->text(), "Hedge Trade At Price");
    EXPECT_FALSE(panel->actionButton()->isEnabled());  // a hedge needs a price first
    for (const char* refused : {"1", "1000,5"}) {
        type(refused);
        EXPECT_EQ(panel->combo_Input2(1)->text(), "") << refused;
        EXPECT_FALSE(panel->actionButton()->isEnabled()) << refused;
        EXPECT_EQ(panel->lbl_Hedge()->text(), "Hedge Size") << refused;
        EXPECT_EQ(panel->orderPrice()->text(), "") << refused;
    }
    type("1000");
    EXPECT_FALSE(panel->combo_Input2(1)->text().isEmpty());
    EXPECT_TRUE(panel->actionButton()->isEnabled());

    // 10 backed at 2,5: at 2 the even result lays 12,5.
    type("2");
    EXPECT_EQ(panel->combo_Input2(1)->text(), "12,5");
    EXPECT_EQ(panel->lbl_Hedge()->text(), "Lay Size");
    EXPECT_EQ(panel->orderPrice()->text(), "Order at 2");
    EXPECT_EQ(panel->combo_Input2(1)->palette().color(QPalette::Base), QColor(232, 172, 223));
    type("3,5");
    EXPECT_EQ(panel->combo_Input2(1)->text(), "7,14");  // 10 x 2,5 / 3,5
    // Letters are not typed at all; the decimal comma is.
    type("2x");
    EXPECT_EQ(panel->combo_Input2(0)->text(), "2");

    EXPECT_TRUE(bold(0));  // VOID
    QTest::keyClick(panel->combo_Input2(0), Qt::Key_Return);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(trade(1), "1 1 2.0 -12.5 lapse");
    EXPECT_EQ(triggers(), "1");
    EXPECT_EQ(writes, 1);
}

// 2 to 3 goes in steps of 0,02: a price typed between two is shown and sent at the next one up, with
// the stake that evens the position there (10 x 2,5 / 2,56, not / 2,55).
TEST_F(HedgePanelTest, APriceBetweenTicksIsShownAndSentAtTheLadderPrice) {
    for (const int grid : {3, 2}) {
        SCOPED_TRACE(grid == 3 ? "trade" : "runner");
        db->exec(
            "UPDATE tbl_Trades SET HedgeRequest = 0, HedgeProcessed = 0, Hedge_Price = NULL, "
            "Hedge_Size = NULL, Hedge_Persistence = NULL");
        open(grid, 1);
        type("2,55");
        EXPECT_EQ(panel->combo_Input2(0)->text(), "2,55");  // what was typed stays
        EXPECT_EQ(panel->orderPrice()->text(), "Order at 2,56");
        EXPECT_EQ(panel->combo_Input2(1)->text(), "9,77");
        EXPECT_EQ(panel->lbl_Hedge()->text(), "Lay Size");
        QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
        EXPECT_TRUE(panel->isHidden());
        EXPECT_EQ(trade(1), "1 1 2.56 -9.77 lapse");
    }
}

TEST_F(HedgePanelTest, TheMarketsStateSetsThePersistence) {
    struct Case {
        const char* status;
        bool sp, persists;
        std::array<bool, 3> enabled;
        int preset;
    } cases[] = {
        {"In-Play", true, true, {false, false, false}, 0},
        {"Open", true, false, {true, true, false}, 0},  // an open BSP market without persistence
        {"Open", true, true, {true, true, true}, 2},
        {"Open", false, true, {true, false, true}, 0},
        {"Suspended", true, true, {false, false, false}, 0},
    };
    for (const Case& c : cases) {
        open(3, 1, c.status, c.sp, c.persists);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(panel->btnPersist2(i)->isEnabled(), c.enabled[size_t(i)]) << c.status << " " << i;
            EXPECT_EQ(bold(i), i == c.preset) << c.status << c.sp << c.persists << " " << i;
        }
        EXPECT_EQ(panel->combo_Input2(0)->isEnabled(), QString(c.status) != "Suspended") << c.status;
    }
    // KEEP chosen by the user goes out as "persist", at the runner's price on the runner panel.
    open(2, 0, "Open", true, true);
    EXPECT_EQ(panel->title()->text(), "Hedge Runner At Price");
    type("2");
    EXPECT_EQ(panel->combo_Input2(1)->text(), "12,5");
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_EQ(trade(1), "1 1 2.0 -12.5 persist");
}

TEST_F(HedgePanelTest, NothingToHedgeWritesNothingAndKeepsThePanelOpen) {
    struct Case {
        const char* what;
        int grid;
        int64_t trade;
        const char* prepare;
    };
    const Case cases[] = {
        // Trade 2 has nothing matched: opened as a hedge (matched sizes shown stale) it has a stake
        // of 0.
        {"trade", 3, 2, ""},
        // Runner 1 already evened out by a matched lay, nothing pending.
        {"runner", 2, 0,
         "INSERT INTO tbl_Bets (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
         "BidType, Size, Price, RequiredSize, RequiredPrice, Status, BF_Bet_ID, ID_Strategy, noTrig) "
         "VALUES (4, 1, '1.100', 1, 101, 1, 2, 'LIMIT', 'L', 10, 2.5, 10, 2.5, 'M', 503, 7, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db->exec(c.prepare);
        open(c.grid, c.trade);
        type("2");
        EXPECT_EQ(panel->combo_Input2(1)->text(), "0");
        EXPECT_EQ(panel->lbl_Hedge()->text(), "Hedge Size");
        ASSERT_TRUE(panel->actionButton()->isEnabled());
        QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
        EXPECT_FALSE(panel->isHidden());
        EXPECT_EQ(panel->message()->text().toStdString(), cm::kNothingToHedge);
        EXPECT_EQ(trade(1), "0 0 N N N");
        EXPECT_EQ(trade(2), "0 0 N N N");
        EXPECT_EQ(triggers(), "");
        EXPECT_EQ(jobs(), "");
        EXPECT_EQ(writes, 0);
    }
    // Ticks from an empty box: one tick above 1.
    panel->combo_Input2(0)->clear();
    QTest::mouseClick(panel->adjust_price2(1), Qt::LeftButton);
    EXPECT_EQ(panel->combo_Input2(0)->text(), "1,02");
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(HedgePanelTest, AHedgeWithoutAPriceSaysWhyNothingWasSent) {
    const auto inSight = [&] { return panel->rect().intersects(panel->message()->geometry()); };
    struct Case {
        const char* price;
        std::string said;
    } cases[] = {
        {"", cm::kNoHedgePriceMessage}, {"1", "Invalid price"},  // typed, but no price a hedge can take
    };
    // Enter in the price box, and a click on HEDGE, disabled as it is.
    const std::function<void()> presses[] = {
        [&] { QTest::keyClick(panel->combo_Input2(0), Qt::Key_Return); },
        [&] { QTest::mouseClick(panel->actionButton(), Qt::LeftButton); },
    };
    for (bool active : {true, false}) {
        for (const Case& c : cases) {
            for (size_t p = 0; p < std::size(presses); ++p) {
                SCOPED_TRACE(std::string("price '") + c.price + "', strategy active " +
                             (active ? "yes" : "no") + (p == 0 ? ", Enter" : ", click"));
                HedgePanel::Opening o;
                o.target = {0, 1, 1, 7};
                o.caption = "1 - Alpha";
                o.marketStatus = "Open";
                o.strategyActive = active;
                panel->open(o);
                panel->showPanel();
                EXPECT_EQ(panel->title()->text(), "Hedge Runner At Price");
                type(c.price);
                EXPECT_EQ(inSight(), !active);
                EXPECT_FALSE(panel->actionButton()->isEnabled());
                presses[p]();
                EXPECT_FALSE(panel->isHidden());
                EXPECT_EQ(panel->message()->text().toStdString(), c.said);
                // Read whole: between the panel's left edge and the HEDGE button over the line.
                QLabel* m = panel->message();
                const QRect text = QFontMetrics(m->font())
                                       .boundingRect(m->contentsRect(),
                                                     int(Qt::AlignCenter) | int(Qt::TextWordWrap), m->text())
                                       .translated(m->pos());
                EXPECT_GE(text.left(), 0);
                EXPECT_LE(text.right(), panel->actionButton()->x());
                EXPECT_LE(text.bottom(), panel->height());
                EXPECT_EQ(trade(1), "0 0 N N N");
                EXPECT_EQ(jobs(), "");
                EXPECT_EQ(triggers(), "");
                EXPECT_EQ(writes, 0);
                // A price typed: the line is back as the panel opened it.
                type("2");
                EXPECT_EQ(panel->message()->text(), "INACTIVE STRATEGY ");
                EXPECT_EQ(inSight(), !active);
            }
        }
    }
    // A suspended market locks the whole panel: HEDGE clicked says nothing of a price.
    open(2, 0, "Suspended");
    QTest::mouseClick(panel->actionButton(), Qt::LeftButton);
    EXPECT_FALSE(inSight());
    EXPECT_FALSE(panel->isHidden());
}

// A picture of the panel for a person to look at: written only when TARVOLEN_SCREENSHOT_DIR names a
// folder.
TEST_F(HedgePanelTest, Screenshot) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    open(3, 1, "Open", true, true);
    type("2");
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("hedge_panel_lay.png"));
    type("2,55");  // between two ladder prices
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("hedge_panel_between_ticks.png"));
    open(3, 2, "Open", true, true, true);
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("hedge_panel_delete.png"));
    open(2, 0, "Open", true, true);
    QTest::keyClick(panel->combo_Input2(0), Qt::Key_Return);
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("hedge_panel_no_price.png"));
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
