// The bet panel, its stake buttons and price list, and the custom-value panel, on their own over a
// fixture database, in a locale with "," as decimal separator and "£" as currency symbol.
#include "app/mainwindow/bet_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <functional>
#include <memory>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/price_list.h"
#include "app/mainwindow/stake_buttons.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/mainwindow/main_queries.h"
#include "support/fresh_database.h"
#include "support/hour_count.h"
#include "support/manual_clock.h"

namespace tarvolen::app::mainwindow {
namespace {

namespace cm = tarvolen::core::mainwindow;
using cm::BetSide;
using cm::PanelOption;

// kFormat passes the comma as decimal separator and this pound sign as currency symbol, so typed
// and shown numbers use the comma while the database stores a period.
const QString kPound = QString::fromUtf8("\xC2\xA3");
const cm::UserNumberFormat kFormat{",", "\xC2\xA3"};

class BetPanelTest : public ::testing::Test {
  protected:
    // Seeds market 1 with runners Alpha (1) and Bravo (2), each with a row for strategy 7 only, so
    // strategy 9 has no runner row. btn_sizes gives the five stake buttons their amounts.
    void SetUp() override {
        db->exec(R"sql(
            INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, MarketName, marketType, MarketStatus)
                VALUES (1, '2026-07-01 14:00:00', 'E1', 'Ascot', 'R1 2m Hcap', 'WIN', 'OPEN');
            INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (7, 'Seven', 1);
            INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '101', 'Alpha'), (2, '102', 'Bravo');
            INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status)
                VALUES (1, 1, '1', 'Alpha', 'ACTIVE'), (1, 2, '2', 'Bravo', 'ACTIVE');
            INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (1, 1, 7), (1, 2, 7);
            UPDATE tbl_SysCfg SET value = '0.10;0.50;1;4;10;' WHERE Codice = 'btn_sizes';
        )sql");
        window.resize(1200, 900);

        BetPanel::Host h;
        h.db = [this]() -> core::db::Connection& { return *db; };
        // The second minimum, 10, is the minimum SP lay size that the lay SP test expects in its
        // message.
        h.minimums = [] { return cm::SpMinimums{2, 10}; };
        h.windowHeight = [] { return 12000; };
        // Each write counts one refresh and then runs onWrite, which stands for the events that
        // get to run while the write is under way.
        h.afterWrite = [this] {
            ++refreshes;
            if (onWrite) onWrite();
        };
        h.closed = [this] { ++closes; };
        // Records each prompt with its initial text and answers from the queue in order. An empty
        // queue answers an empty string, which the stake buttons take as a cancel.
        h.askSize = [this](const QString& prompt, const QString& initial) {
            asked << prompt + "|" + initial;
            if (answers.empty()) return QString();
            const QString a = answers.front();
            answers.pop_front();
            return a;
        };
        panel = new BetPanel(h, kFormat, &window);
        // The stake buttons load from the same config row they later rewrite. The price list is
        // filled from the price ladder and attached, so the panel's list button can open it.
        panel->stakeButtons()->load(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'btn_sizes'"));
        prices = new gui::Grid(&window);
        priceList = new PriceList(prices, ",");
        priceList->fill(cm::ReadPriceLadderDesc(*db));
        panel->setPriceList(priceList);
        window.show();
    }

    // Opens the panel for runner 1 ("Alpha") of market 1 under strategy 7, as a price click would.
    void open(BetSide side = BetSide::Back, const char* status = "Open", const char* persists = "1",
              const char* sp = "1", const QString& stake = "", const QString& price = "") {
        BetPanel::Opening o;
        // The target is race 1, horse 1, strategy 7 plus the side; market carries the status,
        // persistence and SP flags as text.
        o.target = {{1, 1, 7}, side};
        o.strategyName = "Seven";
        o.runnerCaption = "1 - Alpha";
        o.stake = stake;
        o.price = price;
        o.market = {status, persists, sp};
        panel->open(o);
        panel->move(100, 100);
        panel->showPanel();
    }
    QLineEdit* box(int i) { return panel->combo_Input(i); }
    // Clears the box with select-all and Backspace, then types key by key, so the panel's key
    // filter and its recalculation run as they would for a user.
    void type(int i, const char* text) {
        box(i)->selectAll();
        QTest::keyClick(box(i), Qt::Key_Backspace);
        QTest::keyClicks(box(i), text);
    }
    void click(PanelOption o) { QTest::mouseClick(panel->option(o), Qt::LeftButton); }
    // The columns are price, stake, persistence, SP Order, SP Limit and custom value, in that
    // order. quote() shows NULL bare and text in single quotes, so a whole row compares as one
    // string.
    std::string row(int horse = 1) {
        return db
            ->queryText(
                "SELECT quote(CustomValue1) || ' ' || quote(CustomValue1b) || ' ' || quote(CustomValue1c) || "
                "' ' "
                "|| quote(CustomValue2) || ' ' || quote(CustomValue2b) || ' ' || quote(CustomValue3) "
                "FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = ? AND ID_Strategy = 7",
                horse)
            .value_or("<no row>");
    }
    // Every write the tests let through adds one row here, so this count is the number of writes.
    int64_t throttles() { return db->queryInt("SELECT count(*) FROM tbl_SysThrottle").value_or(-1); }

    test::FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    QWidget window;
    BetPanel* panel = nullptr;
    gui::Grid* prices = nullptr;
    PriceList* priceList = nullptr;
    int refreshes = 0, closes = 0;
    std::function<void()> onWrite;  // what the pending events do after a write
    QStringList asked;
    std::deque<QString> answers;
};

TEST_F(BetPanelTest, PlaceWritesTheOpenedRunnersInputsAndClosesThePanel) {
    open(BetSide::Back, "Open", "1", "1", "2", "3");
    EXPECT_EQ(panel->lbl_HorseName(1)->text(), "1 - Alpha");
    EXPECT_EQ(panel->lbl_HorseName(0)->text(), "Seven");
    EXPECT_EQ(panel->winCaption()->text(), kPound + " Net Win");
    EXPECT_EQ(box(2)->text(), "4");  // 2 x (3 - 1)
    // 2,5 is read with the comma as decimal separator and stored as 2.5.
    type(0, "2,5");
    QTest::mouseClick(panel->btnPersist(2), Qt::LeftButton);  // KEEP
    EXPECT_TRUE(panel->btnPersist(2)->font().bold());
    EXPECT_FALSE(panel->btnPersist(0)->font().bold());
    QTest::keyClick(box(1), Qt::Key_Return);  // Enter acts as the enabled place button
    // Only runner 1's row changes. The one write adds one throttle row, sets TriggerActive on the
    // market, refreshes once and closes the panel.
    EXPECT_EQ(row(1), "2.5 2.0 'persist' 0.0 0.0 NULL");
    EXPECT_EQ(row(2), "NULL NULL NULL NULL NULL NULL");
    EXPECT_EQ(db->queryInt("SELECT TriggerActive FROM tbl_Races WHERE ID = 1"), 1);
    EXPECT_EQ(throttles(), 1);
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(closes, 1);

    // A lay cancel with SP and SP Order writes no price and stake but the persistence and flags.
    open(BetSide::Lay, "Open", "1", "1", "20", "3");
    EXPECT_EQ(panel->winCaption()->text(), kPound + " Liability");
    QTest::mouseClick(panel->btnPersist(1), Qt::LeftButton);  // SP
    click(PanelOption::SpOrder);
    ASSERT_TRUE(panel->option(PanelOption::SpOrder)->isChecked());
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    // Cancel blanks price and stake but still writes the SP persistence and the SP Order flag, and
    // it counts as a second write.
    EXPECT_EQ(row(1), "NULL NULL 'market_on_close' 1.0 0.0 NULL");
    EXPECT_EQ(throttles(), 2);
}

TEST_F(BetPanelTest, APressQueuedBehindTheWriteDoesNotWriteTheBetAgain) {
    // The write lets pending events run: a second click of place, an Enter or a stake button
    // queued behind the first reaches the panel while its command is still under way.
    onWrite = [this] {
        // These three place triggers arrive in the middle of the write. The row below keeps stake
        // 2.0, not the 0,50 of stake button 1, and throttles, refreshes and closes each stay at 1.
        panel->cmd_Input_Click(0);
        QTest::keyClick(box(1), Qt::Key_Return);
        panel->stakeButtons()->button(1)->click();
    };
    open(BetSide::Back, "Open", "1", "1", "2", "3");
    QTest::mouseClick(panel->placeButton(), Qt::LeftButton);
    EXPECT_EQ(row(1), "3.0 2.0 'lapse' 0.0 0.0 NULL");
    EXPECT_EQ(throttles(), 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(BetPanelTest, RefusedTextAndAMissingRowWriteNothingAndKeepThePanelOpen) {
    open(BetSide::Lay, "Open", "1", "1", "2", "3");
    QGuiApplication::clipboard()->setText("1 where 1=1 --");
    box(1)->selectAll();
    box(1)->paste();
    EXPECT_EQ(box(1)->text(), "1 where 1=1 --");  // pasted text passes the key filter...
    panel->cmd_Input_Click(0);                    // ... and is refused at the place command
    EXPECT_EQ(panel->messageLine(), "Invalid size");
    // Both the text with words in it and the negative stake get the same refusal, and the panel
    // stays open.
    QGuiApplication::clipboard()->setText("-5");
    box(1)->selectAll();
    box(1)->paste();
    panel->cmd_Input_Click(0);
    EXPECT_EQ(panel->messageLine(), "Invalid size");
    EXPECT_FALSE(panel->isHidden());

    QTest::keyClicks(box(0), "x-+e");  // swallowed by the key filter
    EXPECT_EQ(box(0)->text(), "3");

    // Runner 1 has no row for strategy 9: nothing claimed, no trigger.
    BetPanel::Opening o;
    // Strategy 9 has no row for runner 1, so the command stops with kNoRunnerRowMessage before
    // writing anything or raising the trigger.
    o.target = {{1, 1, 9}, BetSide::Back};
    o.stake = "2";
    o.price = "3";
    o.market = {"Open", "1", "1"};
    panel->open(o);
    panel->cmd_Input_Click(0);
    EXPECT_EQ(panel->messageLine().toStdString(), cm::kNoRunnerRowMessage);
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL");
    EXPECT_EQ(throttles(), 0);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(BetPanelTest, ABetTheHoursCapStopsIsNotWrittenAndThePanelSaysSoWithTheInputKept) {
    // Within one hour of the program's clock, record cleaning's last count says 32.
    tarvolen::test::ManualClock clock("2026-07-01 13:20:00");
    tarvolen::core::SetProgramClock(&clock);
    // The guard puts the program clock back even when an assertion returns early, so later tests
    // never run on this manual clock.
    const auto restore = qScopeGuard([] { tarvolen::core::SetProgramClock(nullptr); });
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 32 WHERE Codice = 'max_transactions_hour'");
    // The hour's count equals the cap of 32, so the cap holds and every bet is refused.
    tarvolen::test::SetHourCounted(*db, clock, 32);
    open(BetSide::Back, "Open", "1", "1", "", "3");
    panel->stakeButtons()->button(3)->click();  // a stake button places at once
    EXPECT_TRUE(panel->messageLine().startsWith("NOT SENT: Max Transactions Hour (Options) till "))
        << panel->messageLine().toStdString();
    // The line is small: its tip says it in full.
    EXPECT_TRUE(
        panel->findChild<QLabel*>("lblStrategyActive_0")
            ->toolTip()
            .startsWith("Not sent: the hour's transactions (32) reached Max Transactions Hour (32)."));
    EXPECT_FALSE(panel->isHidden());
    // The inputs stay as they were: price 3, and stake 4 from the fourth button's amount in
    // btn_sizes.
    EXPECT_EQ(box(0)->text(), "3");
    EXPECT_EQ(box(1)->text(), "4");
    EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL");
    EXPECT_EQ(throttles(), 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(closes, 0);
}

TEST_F(BetPanelTest, TheHoursCapLineGoesOnceTheCapNoLongerHolds) {
    using tarvolen::test::ManualClock;
    // setMax returns a change that writes the cap. It serves both to set each case's starting cap
    // and as a case's change.
    const auto setMax = [this](int64_t max) {
        return [this, max](ManualClock&) {
            db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'max_transactions_hour'", max);
        };
    };
    // max and counted set up the refusal, change then alters the clock or the database, and gone
    // says whether the cap line should clear afterwards.
    struct Case {
        const char* what;
        int64_t max, counted;  // when the bet is refused
        std::function<void(ManualClock&)> change;
        bool gone;
    } cases[] = {
        {"nothing changes", 32, 32, [](ManualClock&) {}, false},
        {"the cap raised above the count", 32, 32, setMax(33), true},
        {"the cap raised, still reached", 32, 40, setMax(40), false},
        {"a cap of 0 raised", 0, 3, setMax(5), true},
        // The engine says nothing of it either: only the hour or the cap ends the cap.
        {"the count falls within the hour", 32, 32,
         [this](ManualClock& c) { tarvolen::test::SetHourCounted(*db, c, 20); }, false},
        {"the hour turns", 32, 32, [](ManualClock& c) { c.advance(std::chrono::minutes(41)); }, true},
    };
    // Each case starts from 13:20 on a fresh clock, with cap and count rewritten because the
    // database is shared across cases. Advancing 41 minutes reaches 14:01, which is in the next
    // hour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock("2026-07-01 13:20:00");
        tarvolen::core::SetProgramClock(&clock);
        const auto restore = qScopeGuard([] { tarvolen::core::SetProgramClock(nullptr); });
        setMax(c.max)(clock);
        tarvolen::test::SetHourCounted(*db, clock, c.counted);
        // This is the line in place before the refusal. Once the cap no longer holds, hourCapCheck
        // restores it and empties the tooltip.
        panel->setMessageLine("INACTIVE STRATEGY ");  // as the window opens it for such a strategy
        open(BetSide::Back, "Open", "1", "1", "", "3");
        panel->stakeButtons()->button(3)->click();
        ASSERT_TRUE(panel->messageLine().startsWith("NOT SENT: Max Transactions Hour"))
            << panel->messageLine().toStdString();
        // A check with nothing changed keeps the cap line, so any clearing after it comes from the
        // case's change.
        panel->hourCapCheck();
        ASSERT_TRUE(panel->messageLine().startsWith("NOT SENT: Max Transactions Hour"));

        c.change(clock);
        panel->hourCapCheck();
        EXPECT_EQ(panel->messageLine() == "INACTIVE STRATEGY ", c.gone) << panel->messageLine().toStdString();
        EXPECT_EQ(panel->findChild<QLabel*>("lblStrategyActive_0")->toolTip().isEmpty(), c.gone);
        EXPECT_FALSE(panel->isHidden());
        EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL");
    }
}

TEST_F(BetPanelTest, AWriteTheDatabaseRefusesKeepsEachPanelOpenWithItsInput) {
    core::setManageErrors(true);
    // The trigger aborts every update of the runner rows, so both panels' writes fail after their
    // own checks have passed.
    db->exec(
        "CREATE TRIGGER locked BEFORE UPDATE ON tbl_Races_Horses_Strategies "
        "BEGIN SELECT RAISE(ABORT, 'inputs locked'); END");
    open(BetSide::Back, "Open", "1", "1", "2", "3");
    QTest::mouseClick(panel->placeButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->isHidden());
    // The refused write leaves the panel open with its price, and it counts no refresh and no
    // throttle row.
    EXPECT_EQ(panel->messageLine(), "NOT SAVED: the database refused the bet");
    EXPECT_EQ(box(0)->text(), "3");
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(throttles(), 0);

    CustomValuePanel::Host h;
    h.db = [this]() -> core::db::Connection& { return *db; };
    h.afterSave = [this] { ++refreshes; };
    CustomValuePanel cv(h, kFormat, &window);
    // Bravo's panel opens with 1,5 under active strategy 7, and its save runs into the same
    // trigger.
    cv.open({1, 2, 7}, "2 - Bravo", "1,5", true);
    cv.showPanel();
    cv.cmdCustomValue_Click(0);
    EXPECT_FALSE(cv.isHidden());
    EXPECT_EQ(cv.message()->text(), "NOT SAVED: the database refused the value");
    EXPECT_EQ(refreshes, 0);
}

TEST_F(BetPanelTest, AutoSizePotentialWinAndThePlaceButton) {
    open();
    // AutoSize makes the stake derived and the potential win editable. It also disables the stake
    // buttons and enables Dutching Ratio.
    click(PanelOption::AutoSize);
    EXPECT_TRUE(box(1)->isReadOnly());
    EXPECT_FALSE(box(2)->isReadOnly());
    EXPECT_FALSE(panel->stakeButtons()->button(0)->isEnabled());
    EXPECT_TRUE(panel->option(PanelOption::DutchingRatio)->isEnabled());
    type(0, "3");
    type(2, "10");
    // From price 3 and win 10 the stake is 10 / (3 - 1) = 5. Dutching Ratio turns it into 10 / 3 =
    // 3,33.
    EXPECT_EQ(box(1)->text(), "5");
    click(PanelOption::DutchingRatio);
    EXPECT_EQ(box(1)->text(), "3,33");

    click(PanelOption::AutoSize);  // off: Dutching Ratio goes off with it
    EXPECT_FALSE(panel->option(PanelOption::DutchingRatio)->isChecked());
    EXPECT_FALSE(panel->option(PanelOption::DutchingRatio)->isEnabled());
    type(1, "2");
    type(0, "2,5");
    // With AutoSize off, the win follows stake and price again: 2 x (2,5 - 1) = 3.
    EXPECT_EQ(box(2)->text(), "3");
    EXPECT_TRUE(panel->placeButton()->isEnabled());

    type(0, "1");
    // A price of 1 disables the place button.
    EXPECT_FALSE(panel->placeButton()->isEnabled());
    QTest::keyClick(box(0), Qt::Key_Return);  // Enter runs the place command, which refuses 1
    EXPECT_EQ(panel->messageLine(), "Invalid price");
    EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL");
    EXPECT_FALSE(panel->isHidden());
    // A stake button runs the place command whatever the button's state: still no bet at 1.
    panel->setMessageLine("");
    QTest::mouseClick(panel->stakeButtons()->button(0), Qt::LeftButton);
    EXPECT_EQ(panel->messageLine(), "Invalid price");
    EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL");
    EXPECT_FALSE(panel->isHidden());
    type(0, "1,01");
    // 1,01 is accepted, so the button is enabled again.
    EXPECT_TRUE(panel->placeButton()->isEnabled());

    // SP Limit cannot go on without SP Order.
    panel->LabelInpOpt_Click(int(PanelOption::SpLimit));
    EXPECT_FALSE(panel->option(PanelOption::SpLimit)->isChecked());
}

TEST_F(BetPanelTest, TheMarketsStatusAndFlagsShapeThePanel) {
    open(BetSide::Back, "Open", "1", "1", "2", "3");
    QTest::mouseClick(panel->btnPersist(1), Qt::LeftButton);  // SP
    click(PanelOption::SpOrder);
    click(PanelOption::SpLimit);
    ASSERT_TRUE(panel->option(PanelOption::SpLimit)->isChecked());

    // A suspended market disables every input, option and price control, leaving only cancel and
    // close usable.
    panel->SetInputPersistence("Suspended", "1", "1");
    for (QWidget* w : std::initializer_list<QWidget*>{
             box(0), box(1), box(2), panel->placeButton(), panel->btnPersist(0), panel->btnPersist(1),
             panel->btnPersist(2), panel->adjust_price(0), panel->adjust_price(1), panel->pricelistButton(),
             panel->stakeButtons()->button(0), panel->LabelInpOpt(0), panel->option(PanelOption::SpOrder)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(panel->cancelButton()->isEnabled());
    EXPECT_TRUE(panel->closeButton()->isEnabled());
    panel->setFollowedPrice("3,5");  // a price written meanwhile enables nothing
    EXPECT_FALSE(panel->placeButton()->isEnabled());

    // In-Play enables the inputs again and keeps SP Order and SP Limit as they were chosen.
    panel->SetInputPersistence("In-Play", "1", "1");
    EXPECT_TRUE(panel->option(PanelOption::SpOrder)->isChecked());
    EXPECT_TRUE(panel->option(PanelOption::SpLimit)->isChecked());
    EXPECT_TRUE(panel->option(PanelOption::SpLimit)->isEnabled());
    EXPECT_TRUE(box(0)->isEnabled());
    EXPECT_FALSE(box(0)->isReadOnly());  // SP Limit keeps the price open
    EXPECT_TRUE(panel->placeButton()->isEnabled());

    // A market without SP: the SP choice falls back to VOID, SP Order and SP Limit go off.
    panel->SetInputPersistence("Open", "1", "0");
    // VOID (button 0) becomes the bold choice, and the SP button is disabled.
    EXPECT_TRUE(panel->btnPersist(0)->font().bold());
    EXPECT_FALSE(panel->btnPersist(1)->isEnabled());
    EXPECT_FALSE(panel->option(PanelOption::SpOrder)->isChecked());
    EXPECT_FALSE(panel->option(PanelOption::SpLimit)->isChecked());

    // A market without persistence: KEEP falls back to VOID.
    panel->SetInputPersistence("Open", "1", "1");
    QTest::mouseClick(panel->btnPersist(2), Qt::LeftButton);
    ASSERT_TRUE(panel->btnPersist(2)->font().bold());
    // Persistence 0 disables KEEP and moves the choice back to VOID.
    panel->SetInputPersistence("Open", "0", "1");
    EXPECT_TRUE(panel->btnPersist(0)->font().bold());
    EXPECT_FALSE(panel->btnPersist(2)->isEnabled());

    // SP Order with a lay stake below the minimum SP liability.
    open(BetSide::Lay, "Open", "1", "1", "5", "3");
    QTest::mouseClick(panel->btnPersist(1), Qt::LeftButton);
    click(PanelOption::SpOrder);
    EXPECT_TRUE(box(0)->isReadOnly());  // the price is masked
    // The lay stake of 5 is below the minimum of 10, so nothing is written and the panel stays
    // open.
    panel->cmd_Input_Click(0);
    EXPECT_EQ(panel->messageLine(), "Minimum SP LAY size is 10");
    EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL");
    EXPECT_FALSE(panel->isHidden());
}

TEST_F(BetPanelTest, EnterPlacesAnSpBetWhoseMaskedPriceIsEmpty) {
    open(BetSide::Back, "Open", "1", "1");
    QTest::mouseClick(panel->btnPersist(1), Qt::LeftButton);  // SP
    click(PanelOption::SpOrder);
    ASSERT_TRUE(box(0)->isReadOnly());
    type(1, "5");
    EXPECT_FALSE(panel->placeButton()->isEnabled());  // no price: the button stays disabled...
    QTest::keyClick(box(1), Qt::Key_Return);          // ... and Enter places the bet all the same
    // The row holds a NULL price, stake 5, SP persistence and SP Order on.
    EXPECT_EQ(row(1), "NULL 5.0 'market_on_close' 1.0 0.0 NULL");
    EXPECT_EQ(throttles(), 1);
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(BetPanelTest, EnterWithoutAPriceSaysWhyNoBetFollows) {
    // The inputs are written as they stand, the price NULL; where the bet needs a price the panel
    // stays open and says why none follows.
    struct Case {
        const char* what;
        bool sp, spLimit;
        const char* row;
        std::string_view message;  // empty: the bet is whole and the panel closes
    };
    const Case cases[] = {
        {"VOID", false, false, "NULL 5.0 'lapse' 0.0 0.0 NULL", cm::kNoPriceMessage},
        {"SP Order and SP Limit", true, true, "NULL 5.0 'market_on_close' 1.0 1.0 NULL",
         cm::kNoLimitPriceMessage},
        {"SP Order", true, false, "NULL 5.0 'market_on_close' 1.0 0.0 NULL", {}},
    };
    // Every Enter writes, so writes tracks both throttles and refreshes even when a message
    // follows. A case with a message adds a second write once its price is given.
    int writes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(BetSide::Back, "Open", "1", "1");
        panel->setMessageLine({});
        // Button 1 chooses SP persistence and button 0 chooses VOID.
        QTest::mouseClick(panel->btnPersist(c.sp ? 1 : 0), Qt::LeftButton);
        if (c.sp) click(PanelOption::SpOrder);
        if (c.spLimit) click(PanelOption::SpLimit);
        type(1, "5");
        // Enter places even though the place button is disabled for want of a price.
        QTest::keyClick(box(1), Qt::Key_Return);
        EXPECT_EQ(row(1), c.row);
        EXPECT_EQ(throttles(), ++writes);
        EXPECT_EQ(refreshes, writes);
        EXPECT_EQ(panel->messageLine().toStdString(), c.message);
        EXPECT_EQ(panel->isHidden(), c.message.empty());
        if (!c.message.empty()) {
            // The whole message is on the small line.
            const QLabel* line = panel->findChild<QLabel*>("lblStrategyActive_0");
            ASSERT_NE(line, nullptr);
            // Word-wrapped and centred in the label's contents rectangle, the text must need no
            // more height than the label has.
            const QRect room = line->contentsRect();
            const QRect needed =
                QFontMetrics(line->font())
                    .boundingRect(room, int(Qt::AlignCenter) | int(Qt::TextWordWrap), line->text());
            EXPECT_LE(needed.height(), room.height());
            // The price given next places the bet.
            type(0, "3");
            // The second Enter writes price 3.0 over the NULL and closes the panel.
            QTest::keyClick(box(0), Qt::Key_Return);
            EXPECT_EQ(
                db->queryDouble("SELECT CustomValue1 FROM tbl_Races_Horses_Strategies WHERE ID_Horse = 1 "
                                "AND ID_Strategy = 7"),
                3.0);
            EXPECT_EQ(throttles(), ++writes);
            EXPECT_TRUE(panel->isHidden());
        }
    }
}

TEST_F(BetPanelTest, TicksStakeButtonsAndEditSize) {
    open();
    // From an empty price box the lower tick gives 1,01 and the upper tick gives 1,02. From 2 the
    // upper tick gives 2,02.
    QTest::mouseClick(panel->adjust_price(0), Qt::LeftButton);
    EXPECT_EQ(box(0)->text(), "1,01");
    type(0, "");
    QTest::mouseClick(panel->adjust_price(1), Qt::LeftButton);
    EXPECT_EQ(box(0)->text(), "1,02");
    type(0, "2");
    QTest::mouseClick(panel->adjust_price(1), Qt::LeftButton);
    EXPECT_EQ(box(0)->text(), "2,02");

    QStringList captions;
    for (int i = 0; i < 5; ++i) captions << panel->stakeButtons()->button(i)->text();
    // Captions come from btn_sizes with the comma and the pound sign. 1 shows with no decimals,
    // while 0.10 keeps its two.
    EXPECT_EQ(captions,
              QStringList({"0,10" + kPound, "0,50" + kPound, "1" + kPound, "4" + kPound, "10" + kPound}));
    // A stake button fills the stake and places at once, so 0,10 at price 2,02 is written and the
    // panel closes.
    QTest::mouseClick(panel->stakeButtons()->button(0), Qt::LeftButton);
    EXPECT_EQ(box(1)->text(), "0,10");
    EXPECT_EQ(row(1), "2.02 0.1 'lapse' 0.0 0.0 NULL");
    EXPECT_TRUE(panel->isHidden());

    StakeButtons* buttons = panel->stakeButtons();
    // A right click records which button to edit, here index 2, and pops up the edit menu, which
    // is hidden so the test can go on.
    buttons->btnSize_MouseUp(2, Qt::RightButton, QPoint(10, 10));
    EXPECT_EQ(buttons->lastSizeBtn, 2);
    buttons->editMenu()->hide();
    answers.push_back("2,5");
    buttons->mnusubeditsize_Click();
    // The prompt shows the button's current amount, 1. The answer 2,5 is stored in btn_sizes with
    // a period.
    EXPECT_EQ(asked, QStringList{"Insert the size of the button|1"});
    EXPECT_EQ(buttons->button(2)->text(), "2,5" + kPound);
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'btn_sizes'"),
              "0.10;0.50;2.5;4;10;");
    buttons->mnusubeditsize_Click();  // cancelled: nothing changes, the amounts are stored again
    EXPECT_EQ(buttons->button(2)->text(), "2,5" + kPound);
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'btn_sizes'"),
              "0.10;0.50;2.5;4;10;");
}

TEST_F(BetPanelTest, ThePriceListOpensAtThePriceAndPicksAnother) {
    // A price of 3,05 opens the list on the row keyed 3.05, since row keys use a period.
    open(BetSide::Back, "Open", "1", "1", "2", "3,05");
    QTest::mouseClick(panel->pricelistButton(), Qt::LeftButton);
    ASSERT_TRUE(priceList->isOpen());
    gui::GridModel* model = prices->gridModel();
    const QModelIndex current = prices->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(model->rowKey(current.row()), "3.05");
    // The current price lies level with the price box (within a row).
    const QRect rowRect = prices->visualRect(current);
    const int rowY = prices->viewport()->mapTo(&window, rowRect.center()).y();
    const int boxY = box(0)->mapTo(&window, box(0)->rect().center()).y();
    // The current row's centre must sit level with the price box's centre in window coordinates,
    // within one row height plus 12 px.
    EXPECT_NEAR(rowY, boxY, prices->rowHeight(current.row()) + 12);

    panel->pricelistButton()->click();  // a second click closes it
    EXPECT_FALSE(priceList->isOpen());
    panel->pricelistButton()->click();
    // Picking 4.1 writes 4,1 into the box and closes the list.
    priceList->ls_Prices_Click(model->rowIndex("4.1"));
    EXPECT_EQ(box(0)->text(), "4,1");
    EXPECT_FALSE(priceList->isOpen());
    panel->pricelistButton()->click();
    QTest::mouseClick(panel->adjust_price(1), Qt::LeftButton);  // a tick closes it too
    EXPECT_FALSE(priceList->isOpen());

    // A price off the ladder: no current row, the nearest ladder price (4,5) level with the box.
    type(0, "4,54");
    panel->pricelistButton()->click();
    EXPECT_FALSE(prices->currentIndex().isValid());
    const QRect nearest = prices->visualRect(model->index(model->rowIndex("4.5"), 0));
    EXPECT_NEAR(prices->viewport()->mapTo(&window, nearest.center()).y(),
                box(0)->mapTo(&window, box(0)->rect().center()).y(), nearest.height() + 12);
}

TEST_F(BetPanelTest, CustomValuePanelSavesTheOpenedRunnersValue) {
    int saves = 0, reloads = 0;
    CustomValuePanel::Host h;
    h.db = [this]() -> core::db::Connection& { return *db; };
    h.afterSave = [&] { ++saves; };
    h.closed = [&] { ++reloads; };
    CustomValuePanel cv(h, kFormat, &window);
    auto openFor = [&](int64_t strategy, const QString& value) {
        // The last argument marks the strategy as active, and only strategy 7 passes true.
        cv.open({1, 2, strategy}, "2 - Bravo", value, strategy == 7);
        cv.showPanel();
    };
    openFor(7, "");
    EXPECT_EQ(cv.caption()->text(), "2 - Bravo");
    EXPECT_LT(cv.message()->x(), -100);  // active strategy: no message
    // The key filter drops - and x, leaving 1,5. Enter saves 1.5 as the custom value in one write,
    // closes the panel and runs both callbacks once.
    QTest::keyClicks(cv.txtCustomValue(), "1,5-x");
    EXPECT_EQ(cv.txtCustomValue()->text(), "1,5");
    QTest::keyClick(cv.txtCustomValue(), Qt::Key_Return);
    EXPECT_EQ(row(2), "NULL NULL NULL NULL NULL 1.5");
    EXPECT_EQ(throttles(), 1);
    EXPECT_TRUE(cv.isHidden());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reloads, 1);

    openFor(7, "1,5");
    cv.txtCustomValue()->clear();
    // Saving an empty box writes NULL over the stored value.
    cv.cmdCustomValue_Click(0);
    EXPECT_EQ(row(2), "NULL NULL NULL NULL NULL NULL");

    openFor(7, "");
    QTest::keyClicks(cv.txtCustomValue(), "9");
    QTest::mouseClick(cv.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(row(2), "NULL NULL NULL NULL NULL NULL");
    EXPECT_EQ(reloads, 3);  // CANCEL reloads the grid as well
    // Cancel writes nothing, so the count is still the two saves.
    EXPECT_EQ(throttles(), 2);

    openFor(9, "");  // no row for strategy 9
    // For the inactive strategy 9 the message is placed on the panel rather than at an x below
    // -100.
    EXPECT_GT(cv.message()->x(), -100);
    QTest::keyClicks(cv.txtCustomValue(), "3");
    // Runner 2 has no row for strategy 9, so the save is refused with kNoRunnerRowMessage and
    // nothing is written.
    cv.cmdCustomValue_Click(0);
    EXPECT_FALSE(cv.isHidden());
    EXPECT_EQ(cv.message()->text().toStdString(), cm::kNoRunnerRowMessage);
    EXPECT_EQ(throttles(), 2);
}

// Pictures of the panels for a person to look at: written only when TARVOLEN_SCREENSHOT_DIR names a
// folder (run under Xvfb with QT_QPA_PLATFORM=xcb for a real screen, or offscreen).
TEST_F(BetPanelTest, Screenshots) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    // A grey window background sets the panels apart in the pictures.
    QPalette grey = window.palette();
    grey.setColor(QPalette::Window, QColor(160, 160, 160));
    window.setPalette(grey);
    window.setAutoFillBackground(true);
    open(BetSide::Back, "Open", "1", "1", "2", "3,05");
    panel->setMessageLine("INACTIVE STRATEGY ");
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("bet_panel_back.png"));

    open(BetSide::Lay, "In-Play", "1", "1", "2", "4,5");
    panel->setMessageLine("");
    QTest::mouseClick(panel->btnPersist(1), Qt::LeftButton);
    QTest::mouseClick(panel->option(PanelOption::SpOrder), Qt::LeftButton);
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("bet_panel_lay_sp.png"));

    // Switching back to VOID before reopening means the third picture shows a plain back bet, with
    // the price list opened beside the panel at 300,400.
    QTest::mouseClick(panel->btnPersist(0), Qt::LeftButton);
    open(BetSide::Back, "Open", "1", "1", "2", "3,05");
    panel->move(300, 400);
    panel->pricelistButton()->click();
    QApplication::processEvents();
    window.grab().save(QDir(folder).filePath("bet_panel_price_list.png"));
    priceList->hide();
    panel->hide();

    CustomValuePanel::Host h;
    h.db = [this]() -> core::db::Connection& { return *db; };
    CustomValuePanel cv(h, kFormat, &window);
    // Strategy 9 is passed as inactive, so the picture includes the panel's message.
    cv.open({1, 2, 9}, "2 - Bravo", "1,5", false);
    cv.showPanel();
    QApplication::processEvents();
    cv.grab().save(QDir(folder).filePath("custom_value_panel.png"));
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
