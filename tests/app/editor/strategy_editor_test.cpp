// The strategy editor on a real database: opening, pending changes and closing, the
// resident strategy, field writes of the bet shown, the wheel, the filter lists, and
// Compile, Compile and Close and Cancel with the real compiler.

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "app/engine/frm_strategies.h"
#include "app/gui/cr_list_box.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "core/strategy/parser.h"
#include "editor_fixture.h"
#include "support/qt/stand_in_window.h"

namespace tarvolen::test {
namespace {

namespace ed = core::strategy::editor;
using app::gui::crListBox;
using app::gui::GridModel;
using ed::Panel;

// One wheel event at the widget's centre with the given angle delta: 120 is one notch, negative
// scrolls down. Callers pass rising timestamps.
void wheel(QWidget* target, int delta, quint64 timestamp) {
    const QPointF local = QPointF(target->rect().center());
    QWheelEvent e(local, QPointF(target->mapToGlobal(local.toPoint())), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setTimestamp(timestamp);
    QApplication::sendEvent(target, &e);
}

// Ticks the row of a key through the grid model's CheckStateRole, as a click on the check cell
// does; ASSERT leaves only this helper when the key is absent.
void tick(crListBox* list, const QString& key, bool on) {
    GridModel* m = list->grid()->gridModel();
    const int row = m->rowIndex(key);
    ASSERT_GE(row, 0) << key.toStdString();
    m->setData(m->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

TEST_F(EditorTest, NewStrategyOpensWithPendingChangesAndAsksBeforeClosing) {
    frm_StrategiesCfg* e = openNew();
    EXPECT_TRUE(e->fi_scroll()->isVisible());  // the column is taller than the window
    EXPECT_EQ(e->width(), 436);                // 6540 twips, whatever the user does
    // 15 twips per pixel: 6540 / 15 = 436, and a resize to 700 must leave that width.
    e->resize(700, e->height());
    EXPECT_EQ(e->width(), 436);
    EXPECT_EQ(e->windowTitle(), "Create New Strategy");
    EXPECT_EQ(child<QLineEdit>(e, "fi_id")->text(), "0");
    // -1: the template leaves Order Type empty, so no entry is current.
    EXPECT_EQ(child<QComboBox>(e, "fi_ordertype")->currentIndex(), -1);
    for (const char* b : {"fi_command_0", "fi_command_1", "fi_command_2"})
        EXPECT_TRUE(child<QPushButton>(e, b)->isEnabled()) << b;

    // Cancel (the default) keeps the window and its edits.
    EXPECT_FALSE(e->close());
    // No answer is queued, so the recorded question gets its default, Cancel, and close() returns
    // false.
    ASSERT_EQ(prompts.questions.size(), 1u);
    const auto& q = prompts.questions.back();
    EXPECT_EQ(q.title, "Pending Changes");
    EXPECT_EQ(q.text, "There are pending changes. Do you want to close this window and discard changes?");
    EXPECT_EQ(q.icon, app::gui::Prompts::Icon::Warning);
    EXPECT_FALSE(q.defaultYes);
    EXPECT_TRUE(e->isVisible());
    // The delete of its strategy closes an editor without asking.
    e->setProperty("SkipPendingChanges", 1);
    EXPECT_TRUE(e->close());
    EXPECT_EQ(prompts.questions.size(), 1u);
}

TEST_F(EditorTest, StoredStrategyOpensCleanAndAnUndoneEditLeavesItClean) {
    std::string doc = core::strategy::SetAttrValue(valid(), "one\r\ntwo", "description", 0);
    const int64_t id = store("Stored", doc);
    frm_StrategiesCfg* e = openStored(id);
    // A stored strategy is titled "<id>) <name>".
    EXPECT_EQ(e->windowTitle(), QString("%1) Stored").arg(id));
    EXPECT_FALSE(e->pendingChanges());
    // One editor per stored strategy.
    EXPECT_EQ(openStored(id), e);

    auto* description = child<QPlainTextEdit>(e, "fi_txt_description");
    // The document holds CR LF; the widget shows LF only.
    EXPECT_EQ(description->toPlainText(), "one\ntwo");
    description->setPlainText("one\ntwo!");
    EXPECT_TRUE(e->pendingChanges());
    // The LF from the widget is written back as CR LF into fi_xml.
    EXPECT_EQ(attr(e, "description"), "one\r\ntwo!");
    // The widget gives LF; the document keeps CR LF, so the undone edit is no change.
    description->setPlainText("one\ntwo");
    EXPECT_FALSE(e->pendingChanges());
    // With the text back as it was, fi_xml equals the last compiled text byte for byte and no
    // change is pending.
    EXPECT_EQ(e->fi_xml, e->lastCompiledXml());

    // Pasted characters outside the field's set vanish; typed ones never arrive.
    type(e, "fi_maxActiveMarkets", "1a2");
    auto* markets = child<QLineEdit>(e, "fi_maxActiveMarkets");
    // The set text "1a2" is filtered to digits, and "12" is both shown and written to the
    // document.
    EXPECT_EQ(markets->text(), "12");
    EXPECT_EQ(attr(e, "max_active_markets"), "12");
    markets->setFocus();
    markets->end(false);
    // Key clicks go through the field's filter: 'x' never arrives and '3' is appended.
    QTest::keyClicks(markets, "x3");
    EXPECT_EQ(markets->text(), "123");
    EXPECT_FALSE(e->close());  // no answer: Cancel
    EXPECT_TRUE(e->isVisible());
}

TEST_F(EditorTest, ResidentStrategyShowsItsPanelsAndTheNoticeCanBeSwitchedOff) {
    frm_StrategiesCfg* e = openStored(1);
    const Panel shown[] = {Panel::Name,         Panel::Description, Panel::HeaderCapital, Panel::Capital,
                           Panel::MaxLiability, Panel::DayStopLoss, Panel::DayStopWin,    Panel::Alert};
    // Every entry of ed::Panels() is checked, so a panel added to that list must also be placed in
    // or out of shown.
    for (size_t i = 0; i < ed::Panels().size(); ++i) {
        const auto p = static_cast<Panel>(i);
        const bool expected = std::find(std::begin(shown), std::end(shown), p) != std::end(shown);
        EXPECT_EQ(e->panel(p)->isVisible(), expected) << ed::Panels()[i].name;
    }
    // Ticking the notice's box stores hide_info_01 = 1 in tbl_SysCfg, sets the global and hides
    // the Alert panel at once.
    child<QCheckBox>(e, "Check2")->setChecked(true);
    EXPECT_FALSE(e->panel(Panel::Alert)->isVisible());
    EXPECT_EQ(db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'hide_info_01'"), 1);
    EXPECT_TRUE(core::startup::Global().HideInfo01);
}

TEST_F(EditorTest, FieldsWriteTheBetShown) {
    // " 3" with a leading space still reads as three bets.
    std::string doc = core::strategy::SetAttrValue(valid(), " 3", "total_bets", 0);
    frm_StrategiesCfg* e = openNew(doc);
    auto* label = child<QLabel>(e, "lbl_Bet");
    EXPECT_EQ(label->text(), "BET 1/3");
    // cmdBet_Click(1) moves one bet forward, 0 one back.
    e->cmdBet_Click(1);
    EXPECT_EQ(label->text(), "BET 2/3");
    type(e, "fi_txt_sql_string", "a<b");
    // The text is escaped in the document ('<' becomes &lt;), and only bet 2 is written; bet 3 has
    // no condition yet.
    EXPECT_EQ(attr(e, "place_condition", 2), "a&lt;b");
    EXPECT_EQ(attr(e, "place_condition", 1), "1=1");
    EXPECT_EQ(attr(e, "place_condition", 3), "");

    // Past the last bet the view stays on the last one.
    e->NumBet = 4;
    e->cmdBet_Click(1);
    EXPECT_EQ(e->NumBet, 3);
    EXPECT_EQ(label->text(), "BET 3/3");
    EXPECT_FALSE(child<QPushButton>(e, "cmdBet_1")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(e, "cmdBet_0")->isEnabled());

    // The attribute is absent before the tick and is added to bet 3 alone.
    ASSERT_FALSE(core::strategy::FindStrategyAttr(e->fi_xml, "clear_input_onmatch", 3));
    child<QCheckBox>(e, "fi_custom_option_11")->setChecked(true);
    EXPECT_EQ(attr(e, "clear_input_onmatch", 3), "y");
    for (int bet : {1, 2, 4})
        EXPECT_FALSE(core::strategy::FindStrategyAttr(e->fi_xml, "clear_input_onmatch", bet));

    // An expanded field stays expanded on another bet and moves the panels below it.
    const int below = e->view().panel(Panel::Size).top;
    QTest::mouseClick(child(e, "extendSql"), Qt::LeftButton);
    // Expanded, the SQL panel is 2420 twips, 161 pixels by integer division. view() tops are in
    // twips: the Size panel moves down by 1880.
    EXPECT_EQ(e->panel(Panel::SqlExpression)->height(), 2420 / 15);
    EXPECT_EQ(e->view().panel(Panel::Size).top, below + 1880);
    e->cmdBet_Click(0);
    // Back on bet 2 the panel keeps its expanded height, and the box shows the unescaped a<b.
    EXPECT_EQ(e->panel(Panel::SqlExpression)->height(), 2420 / 15);
    EXPECT_EQ(child<QPlainTextEdit>(e, "fi_txt_sql_string")->toPlainText(), "a<b");
    e->cmdBet_Click(1);

    // A coupled choice lays the view out again: "Hedge" hides the bet size panels.
    choose(e, "fi_bidtype", "Hedge");
    // Written to bet 3, the bet now shown.
    EXPECT_EQ(attr(e, "bid_type", 3), "Hedge");
    EXPECT_FALSE(e->panel(Panel::Size2)->isVisible());
}

TEST_F(EditorTest, AWheelNotchScrollsTheColumnAndNeverChangesAnUnfocusedList) {
    writeIni("mousewheel=1\r\n");
    frm_StrategiesCfg* e = openNew();
    e->resize(e->width(), 500);
    settle();
    ASSERT_TRUE(e->fi_scroll()->isVisible());
    // fi_picMain is the column that scrolls; its y is compared before and after the notch.
    const int top = e->fi_picMain()->y();
    wheel(child(e, "fi_name"), -120, 1);
    // One notch down moves the bar by 240 and the column up by 16 pixels, 240 / 15: the bar counts
    // twips.
    EXPECT_EQ(e->fi_scroll()->value(), 240);
    EXPECT_EQ(e->fi_picMain()->y(), top - 16);

    auto* perMarket = child<QComboBox>(e, "fi_ddm_betsPerMarket");
    const int index = perMarket->currentIndex();
    const std::string before = e->fi_xml;
    // Over an unfocused combo the notch leaves its index and the document alone and scrolls the
    // column a further 240 instead.
    wheel(perMarket, -120, 2);
    EXPECT_EQ(perMarket->currentIndex(), index);
    EXPECT_EQ(e->fi_xml, before);
    EXPECT_EQ(e->fi_scroll()->value(), 480);
    // A notch up takes the bar back one step, from 480 to 240.
    wheel(child(e, "fi_name"), 120, 3);
    EXPECT_EQ(e->fi_scroll()->value(), 240);
}

TEST_F(EditorTest, SavedSportsRewriteTheMarketTypesAndATickOnEveryRowIsAll) {
    std::string doc = valid();
    for (const auto& [attribute, value] : {std::pair{"use_market_filters", "y"},
                                           {"playable_event_types", "Horse Racing"},
                                           {"playable_market_types", "WIN,EACH_WAY"},
                                           {"playable_countries", "GB,IE"}})
        doc = core::strategy::SetAttrValue(doc, value, attribute, 0);
    frm_StrategiesCfg* e = openStored(store("Filters", doc));
    auto* markets = child<crListBox>(e, "fi_market_types");
    auto* sports = child<crListBox>(e, "fi_event_types");
    markets->open();
    // An opened list grows its panel to 4400 twips, 293 pixels by integer division.
    EXPECT_EQ(e->panel(Panel::MarketTypes)->height(), 4400 / 15);
    EXPECT_EQ(markets->grid()->gridModel()->rowCount(), 6);  // the racing types

    // Sports are changed and the list is closed, which writes them and reloads the market types
    // for the new sports.
    sports->open();
    tick(sports, "Horse Racing", false);
    tick(sports, "Greyhound Racing", true);
    sports->close();
    // The sports first, then the market types as the reload pruned them (EACH_WAY is racing only).
    EXPECT_EQ(attr(e, "playable_event_types"), "Greyhound Racing");
    EXPECT_EQ(markets->Selection(), "WIN");
    EXPECT_EQ(attr(e, "playable_market_types"), "WIN");
    EXPECT_TRUE(e->pendingChanges());

    auto* countries = child<crListBox>(e, "fi_countries");
    countries->open();
    // Ticking the All box stores "All" rather than every country.
    countries->allBox()->setChecked(true);
    EXPECT_EQ(attr(e, "playable_countries"), "All");
    countries->close();
    // Closed, the panel falls back to 630 twips, 42 pixels.
    EXPECT_EQ(e->panel(Panel::Countries)->height(), 630 / 15);
}

TEST_F(EditorTest, CompileStoresANewStrategyOnceAndShowsItInTheStrategiesWindow) {
    auto* list = dynamic_cast<app::engine::frm_Strategies*>(registry.open("frm_Strategies"));
    ASSERT_NE(list, nullptr);
    RegisterStandIn(registry, "frm_Main");
    StandInWindow* main = StandIn(registry.open("frm_Main"));

    frm_StrategiesCfg* e = openNew();
    // Command index 0 is Compile, 1 Cancel, 2 Compile and Close.
    e->fi_command_Click(0);
    EXPECT_EQ(lastMessage(), "Fields Validation|'Order Type' of bet 1 cannot be empty.");
    // Validation stops before the database: no call to the main window and still only the resident
    // row.
    EXPECT_TRUE(main->calls.isEmpty());
    EXPECT_TRUE(e->pendingChanges());
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Strategies"), 1);
    // The queued true answers the Pending Changes question with OK.
    prompts.answers.push_back(true);  // OK: discard
    EXPECT_TRUE(e->close());
    settle();

    e = openNew(valid());
    type(e, "fi_name", "Alpha");
    e->fi_command_Click(0);
    // idStrategy is set by the first compile that stores the row; the resident row holds 1, so a
    // new id is above it.
    const int64_t id = e->idStrategy;
    ASSERT_GT(id, 1) << lastMessage().toStdString();
    EXPECT_FALSE(e->pendingChanges());
    EXPECT_EQ(e->windowTitle(), QString("%1) Alpha").arg(id));
    // After the compile the registry finds the editor under its new id.
    EXPECT_EQ(registry.find("frm_StrategiesCfg", QString::number(id)), e);
    EXPECT_EQ(list->LV(1)->gridModel()->rowKey(list->LV(1)->currentIndex().row()), QString::number(id));
    // A new strategy is stored inactive after its compile.
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", id), 0);
    EXPECT_EQ(storedXml(id), e->fi_xml);
    EXPECT_EQ(main->calls, QStringList{"refresh"});  // the main window reloads its strategies

    type(e, "fi_capital", "5");
    e->fi_command_Click(0);
    // A second compile updates the same row: still one Alpha, now with Capital 5.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Strategies WHERE Descr = 'Alpha'"), 1);
    EXPECT_EQ(db->queryText("SELECT Capital FROM tbl_Strategies WHERE ID = ?", id), "5");

    // Compile and Close closes once compiled.
    type(e, "fi_capital", "6");
    // Compile and Close; settle runs the deferred delete, after which the registry no longer finds
    // the editor.
    e->fi_command_Click(2);
    settle();
    EXPECT_EQ(registry.find("frm_StrategiesCfg", QString::number(id)), nullptr);

    // A name with an apostrophe (from a file) keeps one.
    e = openNew(core::strategy::SetAttrValue(valid(), "O'Brien", "name", 0));
    e->fi_command_Click(0);
    // The apostrophe is stored in Descr as it stands.
    EXPECT_EQ(db->queryText("SELECT Descr FROM tbl_Strategies WHERE ID = ?", e->idStrategy), "O'Brien");
}

TEST_F(EditorTest, ACompilerErrorPutsTheLastCompiledTextBackAndKeepsTheEdits) {
    const int64_t id = store("Beta", valid());
    // Compiled once beforehand so the editor opens on a compiled text it can fall back to.
    ASSERT_EQ(core::strategy::CompileStrategy(*db, storedXml(id), id), "ok");
    frm_StrategiesCfg* e = openStored(id);
    const std::string compiled = e->lastCompiledXml();
    type(e, "fi_bet_size", "@no_such_variable + 1");
    e->fi_command_Click(2);
    EXPECT_TRUE(lastMessage().startsWith(
        "Compiler Error|The SQL compiler has encountered the following error: \r\n\r\n"))
        << lastMessage().toStdString();
    // The stored Xml stays the last compiled text while the editor keeps the failing edit.
    EXPECT_EQ(storedXml(id), compiled);
    EXPECT_EQ(attr(e, "bet_size", 1), "@no_such_variable + 1");
    EXPECT_TRUE(e->pendingChanges());
    EXPECT_TRUE(e->isVisible());

    // Cancel shows the last compiled values again.
    e->fi_command_Click(1);
    EXPECT_EQ(child<QPlainTextEdit>(e, "fi_bet_size")->toPlainText(), "2");
    EXPECT_EQ(e->fi_xml, compiled);
    EXPECT_FALSE(e->pendingChanges());

    // A roll-back that fails too switches the strategy and its steps off.
    db->execute("UPDATE tbl_Strategies SET Active = 1 WHERE ID = ?", id);
    db->execute("UPDATE tbl_Strategies_defs SET Active = 1 WHERE ID_Strategy = ?", id);
    // From here every compile returns "boom", so both the compile and the roll-back to the last
    // compiled text fail.
    context.compileStrategy = [](core::db::Connection&, std::string_view, int64_t) {
        return std::string("boom");
    };
    type(e, "fi_capital", "3");
    e->fi_command_Click(0);
    EXPECT_TRUE(
        lastMessage().startsWith("Critical Compiler Error|The SQL compiler has encountered the following "
                                 "error during the attempt to restore"));
    EXPECT_TRUE(lastMessage().endsWith("\r\n\r\nboom"));
    // The strategy and every step end inactive, yet the steps stay in tbl_Strategies_defs.
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", id), 0);
    EXPECT_EQ(
        db->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ? AND Active <> 0", id),
        0);
    EXPECT_GT(db->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", id), 0);
}

TEST_F(EditorTest, ANewStrategyWhoseFirstCompileFailsKeepsAnInactiveRowWithItsText) {
    frm_StrategiesCfg* e = openNew(core::strategy::SetAttrValue(valid(), "Gamma", "name", 0));
    type(e, "fi_bet_size", "@nope");
    // A first compile that fails still inserts the row, inactive, holding the failing text and no
    // steps.
    e->fi_command_Click(0);
    EXPECT_TRUE(lastMessage().startsWith("Compiler Error|"));
    const int64_t id = e->idStrategy;
    ASSERT_GT(id, 1);
    EXPECT_EQ(storedXml(id), e->fi_xml);
    EXPECT_EQ(db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", id), 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", id), 0);
    EXPECT_TRUE(e->pendingChanges());

    type(e, "fi_bet_size", "2");
    e->fi_command_Click(0);
    EXPECT_FALSE(e->pendingChanges()) << lastMessage().toStdString();
    // The retry reuses the row: same id and a single Gamma.
    EXPECT_EQ(e->idStrategy, id);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Strategies WHERE Descr = 'Gamma'"), 1);

    // A strategy being reset is not compiled.
    db->execute("UPDATE tbl_Strategies SET ResetStatus = 1 WHERE ID = ?", id);
    type(e, "fi_capital", "9");
    e->fi_command_Click(0);
    EXPECT_TRUE(lastMessage().contains("is being reset"));
    EXPECT_NE(db->queryText("SELECT Capital FROM tbl_Strategies WHERE ID = ?", id), "9");
}

// Every one-line text box is high enough for a line of its font, underscores and descenders
// included, and stays inside its panel: "@back_price" must not read "@back price".
TEST_F(EditorTest, OneLineBoxesShowAWholeLineOfTheirFont) {
    frm_StrategiesCfg* w = openNew(valid());
    w->resize(w->width(), 900);
    settle();
    int boxes = 0;
    for (QPlainTextEdit* e : w->findChildren<QPlainTextEdit*>()) {
        // Hidden boxes, and boxes whose vertical scroll bar may show, are left out; those are the
        // expanded ones.
        if (e->isHidden() || e->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) continue;  // expanded
        ++boxes;
        SCOPED_TRACE(e->objectName().toStdString());
        // The viewport must hold a whole line spacing plus one pixel.
        EXPECT_GE(e->viewport()->height(), e->fontMetrics().lineSpacing() + 1);
        // geometry().bottom() is inclusive, so the box's last row must be at most the panel's last
        // row, height - 1.
        EXPECT_LE(e->geometry().bottom(), e->parentWidget()->height() - 1);
    }
    // At least eight boxes checked, so the filter above cannot pass by skipping them all.
    EXPECT_GE(boxes, 8);
    for (QLineEdit* e : w->findChildren<QLineEdit*>()) {
        // Line edits inside combo boxes are sized by their combo and left out.
        if (e->parentWidget() && qobject_cast<QComboBox*>(e->parentWidget())) continue;
        SCOPED_TRACE(e->objectName().toStdString());
        EXPECT_GE(e->height(), e->minimumSizeHint().height());
    }
}

}  // namespace
}  // namespace tarvolen::test
