// The Expression watcher window over strategies compiled by the real compiler: the openers, the
// marks, the watched expressions and the Remove cell.
#include <QComboBox>
#include <QPushButton>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/records/frm_exprwatch.h"
#include "core/engine/engine_fixture.h"
#include "core/engine/throttle.h"
#include "records_window_fixture.h"

namespace tarvolen::test {
namespace {

using app::records::frm_ExprWatch;

class ExprWatchWindow : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        core::engine::SetDefaultMoneyRules();
        core::setManageErrors(true);
        core::startup::Global().RefreshExprWatcherInterval = 0;
        app::RegisterWindows(context);
        // Two strategies; the second one replaces its entry bets.
        a = strategy(base());
        b = strategy(base());
        db->execute("UPDATE tbl_Strategies SET Descr = 'Alpha' WHERE ID = ?", a);
        db->execute("UPDATE tbl_Strategies SET Descr = 'Beta' WHERE ID = ?", b);
        db->execute(
            "UPDATE tbl_Strategies_defs SET price_criteria = 'Best back price +/- ticks', price_adjust = 0, "
            "price_bet_ref = 1, update_option = CASE WHEN ID_Strategy = ? THEN 'y' ELSE 'n' END",
            b);
    }
    void TearDown() override {
        for (QWidget* w : registry.openInstances("frm_ExprWatch")) delete w;
        EngineTest::TearDown();
    }
    frm_ExprWatch& window() { return *static_cast<frm_ExprWatch*>(registry.find("frm_ExprWatch")); }
    app::gui::GridModel& model() { return *window().LV(1)->gridModel(); }
    int row(const QString& description) { return model().rowIndex(description); }
    QVariant cell(const QString& description, const char* column) {
        const int r = row(description);
        return r < 0 ? QVariant("<none>") : model().value(r, model().columnIndex(column));
    }
    bool hasIcon(const QString& description, const char* column) {
        const QVariant v =
            model().data(model().index(row(description), model().columnIndex(column)), Qt::DecorationRole);
        return v.isValid() && !v.value<QIcon>().isNull();
    }
    void openRunner(int64_t strategy, int64_t horse = 1) {
        app::gui::OpenArgs args;
        args.raceId = 1;
        args.horseId = horse;
        args.strategyId = strategy;
        registry.open("frm_ExprWatch", args);
    }

    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [this] { return db.get(); }, &prompts};
    int64_t a = 0, b = 0;
};

TEST_F(ExprWatchWindow, OpenedFromATradeShowsItsStrategysChecksWithMarks) {
    // A runner first, on the first strategy.
    openRunner(a);
    ASSERT_NE(registry.find("frm_ExprWatch"), nullptr);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().windowTitle(), "Expression watcher");
    EXPECT_EQ(window().lst_Strategy()->currentText(), QString("%1) Alpha (A)").arg(a));
    EXPECT_EQ(cell("BET 1 Place Price", "Value"), "2.50");
    EXPECT_EQ(cell("BET 1 Place Price", "Result"), 1);

    // Then a trade of the other strategy with an unmatched bet: its strategy is chosen and the
    // update and delete checks show, passing with green ticks and failing with red ones.
    db->execute(
        "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, note) VALUES (1, 2, ?, 'O', '')", b);
    const int64_t t = db->lastInsertRowId();
    db->execute(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "RequiredSize, "
        "RequiredPrice, Status, BidType, noTrig, ID_Strategy, Size) VALUES (1, '1.234', 2, 12, ?, 1, "
        "'LIMIT', 2, "
        "4.2, 'U', 'b', 1, ?, 0)",
        t, b);
    app::gui::OpenArgs args;
    args.tradeId = t;
    registry.open("frm_ExprWatch", args);
    EXPECT_EQ(window().ID_Strategy, b);
    EXPECT_EQ(window().ID_Horse, 2);
    EXPECT_EQ(window().lst_Strategy()->currentText(), QString("%1) Beta (A)").arg(b));
    EXPECT_EQ(cell("BET 1 Update trade is open", "Value"), "O");
    EXPECT_EQ(cell("BET 1 Update bet is unmatched", "Result"), 1);
    EXPECT_TRUE(hasIcon("BET 1 Update bet is unmatched", "Result"));
    EXPECT_EQ(cell("BET 1 Delete condition", "Result"), 2);  // no delete condition holds
    EXPECT_TRUE(hasIcon("BET 1 Delete condition", "Result"));
    EXPECT_NE(row("BET 1 Update Size"), -1);
    EXPECT_EQ(row("BET 1 Place Price"), -1);
    // Icon columns show no text; a check row has no Remove icon.
    EXPECT_EQ(model().data(model().index(row("BET 1 Delete condition"), model().columnIndex("Result")),
                           Qt::DisplayRole),
              "");
    EXPECT_FALSE(hasIcon("BET 1 Delete condition", "Remove"));

    // The runner opener on the open window keeps the strategy chosen in its list.
    openRunner(a, 3);
    EXPECT_EQ(window().lst_Strategy()->currentText(), QString("%1) Beta (A)").arg(b));
    EXPECT_EQ(window().ID_Trade, 0);
    EXPECT_EQ(cell("BET 1 Place Price", "Value"), "6.00");
}

TEST_F(ExprWatchWindow, WatchedExpressionsAddFailAndGo) {
    openRunner(a);
    const int checks = model().rowCount();
    QPushButton* add = window().findChild<QPushButton*>("Command1");
    ASSERT_NE(add, nullptr);

    prompts.texts = {"@best_back_price * 2", "@best_back_price * 2", "1 +", "'abc'", ""};
    add->click();
    window().RefreshData(1);
    EXPECT_EQ(cell("@best_back_price * 2", "Value"), "5.000000");
    EXPECT_EQ(model().rowCount(), checks + 1);
    add->click();  // the same text again: nothing added
    window().RefreshData(1);
    window().RefreshData(1);
    EXPECT_EQ(model().rowCount(), checks + 1);
    EXPECT_EQ(model().rowKey(0), "@best_back_price * 2");  // in its place after the full reload
    EXPECT_EQ(model().data(model().index(0, 1), Qt::BackgroundRole).value<QColor>(), QColor(239, 255, 196));

    add->click();  // does not compile: the reason, and nothing added
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, "Tarvolen");
    EXPECT_TRUE(prompts.messages[0].text.contains("watched expression"))
        << prompts.messages[0].text.toStdString();
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_ExpressionWatch"), 1);
    ASSERT_FALSE(prompts.inputs.empty());
    EXPECT_EQ(
        prompts.inputs.back().title + "|" + prompts.inputs.back().text,
        "Add New Sql Expression|Insert the sql expression (removing SELECT command).\r\nOnly expressions "
        "that return a numeric value are allowed.");

    // One that fails for this runner shows its error in its own row; the rest stay, the window too.
    add->click();
    window().RefreshData(1);
    window().RefreshData(1);
    EXPECT_EQ(cell("'abc'", "Result"), 2);
    EXPECT_TRUE(cell("'abc'", "Value").toString().contains("converting"))
        << cell("'abc'", "Value").toString().toStdString();
    EXPECT_EQ(cell("@best_back_price * 2", "Value"), "5.000000");
    EXPECT_EQ(model().rowCount(), checks + 2);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_ExpressionWatch"), 2);
    add->click();  // cancelled: nothing
    EXPECT_EQ(prompts.messages.size(), 1u);

    // The Remove cell deletes the expression, gone by the next refresh; on a check row nothing.
    const int removeCol = model().columnIndex("Remove");
    EXPECT_TRUE(hasIcon("'abc'", "Remove"));
    window().cellClicked(row("BET 1 Place Price"), removeCol);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_ExpressionWatch"), 2);
    window().cellClicked(row("'abc'"), removeCol);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_ExpressionWatch"), 1);
    EXPECT_NE(row("'abc'"), -1);
    window().RefreshData(1);
    EXPECT_EQ(row("'abc'"), -1);
    EXPECT_EQ(model().rowCount(), checks + 1);
}

}  // namespace
}  // namespace tarvolen::test
