// The Strategies window on a real database: the list and its refresh, the paint rules, the
// sorts, the menu and its commands, the activity box and the reset and delete dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <fstream>
#include <memory>

#include "app/engine/frm_strategies.h"
#include "app/engine/frm_strategies_progbar.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_registry.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "support/fresh_database.h"
#include "support/qt/qt_print.h"
#include "support/qt/recording_prompts.h"
#include "support/qt/stand_in_window.h"
#include "support/temp_dir.h"

namespace tarvolen::test {
namespace {

using app::engine::frm_Strategies;
using app::engine::frm_Strategies_progbar;
using app::gui::GridModel;

// Opens frm_Strategies straight on a new database with both export folders under a temporary
// directory and no tray window; helpers read the list by strategy id and column header text.
class StrategiesWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setManageErrors(true);
        core::startup::Global().RefreshStrategiesInterval = 0;  // the tests refresh by themselves
        // Both folder settings end in '/', and Save All writes its files into this folder.
        core::startup::Startup().exportAllStrategies = exportDir.path().string() + "/";
        core::startup::Startup().StrategiesFolder = exportDir.path().string() + "/";
    }
    void TearDown() override {
        // The window is destroyed before the fixture's connection and registry.
        window.reset();
        // Startup() outlives the test, and the menu test reads this setting, so it is cleared.
        core::startup::Startup().exportAllStrategies.clear();
    }
    // Inserts a strategy by name and then applies the optional SET clause as written, such as
    // "Active = 1, NetPL = -5".
    int64_t strategy(const std::string& name, const std::string& assignments = "") {
        db->execute("INSERT INTO tbl_Strategies (Descr) VALUES (?)", name);
        const int64_t id = db->lastInsertRowId();
        if (!assignments.empty())
            db->exec("UPDATE tbl_Strategies SET " + assignments + " WHERE ID = " + std::to_string(id));
        return id;
    }
    frm_Strategies& open() {
        window = std::make_unique<frm_Strategies>(context);
        // A full reload fills the list before the test reads it.
        window->btn_Search_Click(0);
        return *window;
    }
    GridModel& model() { return *window->LV(1)->gridModel(); }
    // -1 when the id is not listed.
    int row(int64_t id) { return model().rowIndex(QString::number(id)); }
    int col(const char* name) { return model().columnIndex(name); }
    QString text(int64_t id, const char* column) {
        return model().data(model().index(row(id), col(column)), Qt::DisplayRole).toString();
    }
    QColor fore(int64_t id, const char* column) {
        return model().data(model().index(row(id), col(column)), Qt::ForegroundRole).value<QColor>();
    }
    QStringList names() {
        QStringList out;
        for (int r = 0; r < model().rowCount(); ++r)
            out << model().value(r, col("Strategy")).toString().trimmed();
        return out;
    }
    void tick(int64_t id, bool on) {
        model().setData(model().index(row(id), col("Active")), on ? Qt::Checked : Qt::Unchecked,
                        Qt::CheckStateRole);
        // Three passes of processEvents let work posted by the tick run before the test reads the
        // database or the model.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // -1 when the query returns no row, unlike a count of 0.
    int64_t num(const std::string& sql) { return db->queryInt(sql).value_or(-1); }
    QAction* action(const char* name) { return window->findChild<QAction*>(name); }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    // The second member always returns a null tray window.
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [this] { return db.get(); }, &prompts};
    TempDir exportDir{"tarvolen-export"};
    std::unique_ptr<frm_Strategies> window;
};

TEST_F(StrategiesWindow, ListFollowsTheTableAndCountsItsRows) {
    open();
    // The header carries the row count: 0 on an empty table.
    EXPECT_EQ(model().headerData(col("Strategy"), Qt::Horizontal, Qt::DisplayRole), "Strategy (0)");
    EXPECT_EQ(window->windowTitle(), "Strategies");

    const int64_t b = strategy("beta");
    strategy("alpha");
    window->btn_Search_Click(0);
    EXPECT_EQ(names(), (QStringList{"alpha", "beta"}));
    // A deleted strategy leaves at the next refresh; a new one joins at the bottom.
    db->execute("UPDATE tbl_Strategies SET Deleted = 1 WHERE ID = ?", b);
    strategy("Aardvark");
    // RefreshData(1) updates in place: the deleted row goes and the new one is appended at the
    // bottom, not sorted in.
    window->RefreshData(1);
    EXPECT_EQ(names(), (QStringList{"alpha", "Aardvark"}));
    EXPECT_EQ(model().headerData(col("Strategy"), Qt::Horizontal, Qt::DisplayRole), "Strategy (2)");
    window->btn_Search_Click(0);  // a full reload puts it in its place
    EXPECT_EQ(names(), (QStringList{"Aardvark", "alpha"}));
}

TEST_F(StrategiesWindow, PaintRules) {
    const int64_t off = strategy("off", "Active = 0, NetPL = -5, Investment = 10");
    const int64_t loss =
        strategy("loss", "Active = 1, NetPL = -5, Investment = 10, liability = 0, AvgPrice = 0");
    const int64_t gain = strategy("gain", "Active = 1, NetPL = 5, Investment = 10, Today_Profit = 0");
    const int64_t flat = strategy("flat", "Active = 1, NetPL = 0, Investment = 10, BFTaxes = 0");
    const int64_t idle = strategy("idle", "Active = 1, NetPL = 0, Investment = 0");
    open();
    // An inactive strategy is grey in these columns whatever its P&L.
    for (const char* c : {"Strategy", "Net P&L", "Group Name", "R.O.I"})
        EXPECT_EQ(fore(off, c), QColor(120, 120, 120)) << c;
    EXPECT_EQ(fore(loss, "Net P&L"), QColor(255, 0, 0));
    EXPECT_EQ(fore(gain, "Net P&L"), QColor(0, 100, 0));
    // Zero P&L with money invested is neither red nor green.
    EXPECT_EQ(fore(flat, "Net P&L"), QColor(32, 32, 32));
    EXPECT_TRUE(text(loss, "Net P&L").startsWith("-5.00"));
    // Blank zeros: plain numeric columns always; profit columns while nothing is invested;
    // the liability always.
    EXPECT_EQ(text(loss, "Avg price"), "");
    EXPECT_EQ(text(idle, "Investment"), "");
    EXPECT_EQ(text(idle, "Net P&L"), "");
    EXPECT_TRUE(text(flat, "Net P&L").startsWith("0.00")) << text(flat, "Net P&L").toStdString();
    EXPECT_TRUE(text(flat, "Fees").startsWith("0.00")) << text(flat, "Fees").toStdString();
    EXPECT_EQ(text(loss, "Liability"), "");
    EXPECT_EQ(text(gain, "Today Net P&L"), "");
    EXPECT_FALSE(text(flat, "ID").isEmpty());
    EXPECT_EQ(text(flat, "Status"), "OK");
}

TEST_F(StrategiesWindow, SortsByValueWithZerosFirstAndByStateThenName) {
    strategy("d", "Active = 0, NetPL = 3, Investment = 1");
    strategy("b", "Active = 1, NetPL = -5, Investment = 1");
    strategy("c", "Active = 1, NetPL = 0, Investment = 1");
    strategy("a", "Active = 0, NetPL = 0, Investment = 1");
    open();
    QHeaderView* header = window->LV(1)->horizontalHeader();
    emit header->sectionClicked(col("Net P&L"));
    // Net P&L ascending: a and c (0) first, then b (-5), then d (3).
    EXPECT_EQ(names(), (QStringList{"a", "c", "b", "d"}));  // ascending: zeros below any loss
    emit header->sectionClicked(col("Active"));
    // Active ascending puts inactive a and d before active b and c, each group by name; the second
    // click swaps the groups but keeps names ascending.
    EXPECT_EQ(names(), (QStringList{"a", "d", "b", "c"}));
    emit header->sectionClicked(col("Active"));
    EXPECT_EQ(names(), (QStringList{"b", "c", "a", "d"}));
}

TEST_F(StrategiesWindow, MenuEnabling) {
    db->exec("INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'Manual')");
    strategy("other");
    open();
    auto enabled = [&] {
        QStringList on;
        for (QAction* a : window->mRightPopup()->actions())
            if (a->isVisible() && a->isEnabled() && !a->isSeparator()) on << a->objectName();
        return on;
    };
    // Windows of other parts of the program not there yet: their items stay off.
    window->preparePopup(row(1));
    // On ID 1 with none of the editor, statistics and trades windows registered, those items and
    // Add New stay off.
    EXPECT_EQ(enabled(), (QStringList{"mnu_export", "mnuSaveAllStrategies", "mnu_copy", "mnuReset",
                                      "mnu_hedge", "mnugrid"}));
    for (const char* name : {"frm_StrategiesCfg", "frm_Statistic", "frm_Trades"})
        RegisterStandIn(registry, name);
    // -1 means no row: only the items that need no strategy.
    window->preparePopup(-1);
    EXPECT_EQ(enabled(),
              (QStringList{"mnu_addnew", "mnu_load_from_file", "mnuSaveAllStrategies", "mnugrid"}));
    window->preparePopup(row(1));
    EXPECT_EQ(enabled(), (QStringList{"mnu_addnew", "mnu_load_from_file", "mnu_export",
                                      "mnuSaveAllStrategies", "mnu_edit_properties", "mnu_copy", "mnuReset",
                                      "mnu_hedge", "mnu_statistic", "mnu_trades", "mnugrid"}));
    window->preparePopup(model().rowIndex(QString::number(2)));
    // Delete is enabled on ID 2; on ID 1 it is absent from the enabled list above.
    EXPECT_TRUE(action("mnu_deletestrategy")->isEnabled());
    // Without the export folder the item is not offered.
    core::startup::Startup().exportAllStrategies.clear();
    // open() builds a new window, which reads the cleared setting.
    open();
    EXPECT_FALSE(action("mnuSaveAllStrategies")->isVisible());
}

TEST_F(StrategiesWindow, AddFromFileChecksTheText) {
    int editors = 0;
    RegisterStandIn(registry, "frm_StrategiesCfg", &editors, app::gui::WindowRegistry::Instances::PerKey);
    open();
    auto file = [&](const std::string& name, const std::string& content) {
        std::ofstream(exportDir.file(name), std::ios::binary) << content;
        return QString::fromStdString(exportDir.file(name));
    };
    // One file per trigger, taken in order: no strategy element, guiversion 2.9, then 10.0, the
    // only one that opens an editor.
    prompts.files = {file("none.xml", "<other/>"),
                     file("old.xml", "<strategy guiversion=\"2.9\" name=\"x\"/>"),
                     file("ten.xml", "<strategy guiversion=\"10.0\" name=\"x\"/>")};
    for (int i = 0; i < 3; ++i) action("mnu_load_from_file")->trigger();
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].title, "Add From File");
    EXPECT_EQ(prompts.messages[0].text, "This file does not contain a strategy.");
    EXPECT_EQ(prompts.messages[1].text,
              "The strategy in the file is not compatible with the current version of the program.");
    // The accepted file goes through an Import Strategy dialog.
    EXPECT_EQ(prompts.dialogs.front().section('|', 0, 0), "Import Strategy");
    ASSERT_EQ(editors, 1);
    auto* editor = StandIn(registry.openInstances("frm_StrategiesCfg").front());
    // strategyId 0: the editor opens as a new strategy holding the file's text.
    EXPECT_EQ(editor->args.strategyId, 0);
    EXPECT_TRUE(editor->args.text.contains("guiversion=\"10.0\""));
    // With no files left the pick is cancelled: no editor and no message.
    action("mnu_load_from_file")->trigger();  // cancelled: nothing
    EXPECT_EQ(editors, 1);
    EXPECT_EQ(prompts.messages.size(), 2u);
}

TEST_F(StrategiesWindow, SaveAllWritesEveryDocumentUnderItsName) {
    // The '/' in the name becomes '-' in the file name, giving a-b.xml.
    strategy("a/b", "Xml = '<strategy name=\"a/b\"/>'");
    open();
    action("mnuSaveAllStrategies")->trigger();
    EXPECT_TRUE(std::filesystem::exists(exportDir.path() / "a-b.xml"));
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, "Export Strategies");
    EXPECT_EQ(prompts.messages[0].text, "All strategies have been saved to the default folder.");
    // A second Save All writes nothing new and still reports success.
    action("mnuSaveAllStrategies")->trigger();
    ASSERT_EQ(prompts.messages.size(), 2u);
    // The second report reads the same as the first.
    EXPECT_EQ(prompts.messages[1].text, "All strategies have been saved to the default folder.");
}

TEST_F(StrategiesWindow, ActivityBoxWritesTheStateChosenOnlyWhileNoResetRuns) {
    // A race row lets activation link the strategy in tbl_Races_Strategies.
    db->exec("INSERT INTO tbl_Races (ID) VALUES (7)");
    const int64_t resetting = strategy("resetting", "Active = 0, ResetStatus = 1");
    const int64_t idle = strategy("idle", "Active = 0");
    db->execute(
        "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, Active) VALUES (?, 1, 'LIMIT', 0), "
        "(?, 1, 'LIMIT', 0)",
        resetting, idle);
    open();
    // The tick on a strategy under reset is refused: Active stays 0 and the box goes back
    // unchecked.
    tick(resetting, true);
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies WHERE ResetStatus = 1"), 0);
    EXPECT_EQ(model().data(model().index(row(resetting), col("Active")), Qt::CheckStateRole), Qt::Unchecked);

    // Activation writes the strategy, its steps and a link to race 7; unticking clears the
    // strategy and its steps.
    tick(idle, true);
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies WHERE Descr = 'idle'"), 1);
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies_defs WHERE ID_Strategy = " + std::to_string(idle)), 1);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Race = 7 AND ID_Strategy = " +
                  std::to_string(idle)),
              1);
    EXPECT_EQ(model().data(model().index(row(idle), col("Active")), Qt::CheckStateRole), Qt::Checked);
    tick(idle, false);
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies WHERE Descr = 'idle'"), 0);
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies_defs WHERE ID_Strategy = " + std::to_string(idle)), 0);
}

TEST_F(StrategiesWindow, StopAndHedgeAnsweredNoChangesNothing) {
    const int64_t s = strategy("s", "Active = 1");
    open();
    // Makes s the current row, which the menu actions act on.
    window->selectStrategy(s);
    // No leaves the strategy active; Yes stops it (Active 0) with no message.
    prompts.answers = {false};
    action("mnu_hedge")->trigger();
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].title, "Hedge strategy");
    EXPECT_EQ(prompts.questions[0].text,
              QString("All open trades of the strategy n.%1 will be hedged.\r\nDo you confirm ?").arg(s));
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies"), 1);
    prompts.answers = {true};
    action("mnu_hedge")->trigger();
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies"), 0);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(StrategiesWindow, CloneSelectsTheCopyByItsOwnId) {
    const int64_t s = strategy("Alpha", "Xml = '<strategy name=\"Alpha\" guiversion=\"3.0\"/>'");
    open();
    window->selectStrategy(s);
    strategy("zzz");  // another strategy appears at the same refresh, after the copy
    action("mnu_copy")->trigger();
    // The copy takes the name with " copy" appended.
    const int64_t copy = num("SELECT ID FROM tbl_Strategies WHERE Descr = 'Alpha copy'");
    ASSERT_GT(copy, 0);
    const QModelIndex current = window->LV(1)->currentIndex();
    ASSERT_TRUE(current.isValid());
    // The current row is the copy, found by its id, even though zzz came in at the same refresh.
    EXPECT_EQ(model().rowKey(current.row()), QString::number(copy));
    EXPECT_EQ(names(), (QStringList{"Alpha", "Alpha copy", "zzz"}));
}

// ---- the reset and delete dialog

class ResetDialog : public StrategiesWindow {
  protected:
    // A bet on race 1 with the given status; below, 'M' and 'U' count as live and 'S' as settled.
    void bet(int64_t s, const char* status) {
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, ID_Strategy, "
            "Status, "
            "noTrig) VALUES (1, '1.1', 1, 11, 'LIMIT', ?, ?, 1)",
            s, status);
    }
    bool checked(QWidget& d, const char* name) { return d.findChild<QCheckBox*>(name)->isChecked(); }
    bool enabled(QWidget& d, const char* name) { return d.findChild<QWidget*>(name)->isEnabled(); }
    bool shown(QWidget& d, const char* name) { return !d.findChild<QWidget*>(name)->isHidden(); }
    QString text(QWidget& d, const char* name) { return d.findChild<QLabel*>(name)->text(); }
};

TEST_F(ResetDialog, WithoutSoftResetTheHardResetIsTickedAndLocked) {
    const int64_t s = strategy("none", "MaxReset = 0, NumReset = 0, Active = 1");
    // The third argument is 0 for the reset dialog and 1 for the delete dialog.
    frm_Strategies_progbar d(context, s, 0);
    EXPECT_EQ(d.windowTitle(), "Reset strategy");
    EXPECT_EQ(d.findChild<QLabel*>("Label1_1")->text(), QString("%1) none").arg(s));
    // MaxReset 0 means no soft reset, so Hard Reset is ticked and locked.
    EXPECT_TRUE(checked(d, "Check2"));
    EXPECT_FALSE(enabled(d, "Check2"));
    EXPECT_TRUE(shown(d, "Label2"));
    EXPECT_TRUE(checked(d, "Check1"));
    EXPECT_FALSE(shown(d, "lbl_unsettledbets"));
    EXPECT_EQ(d.findChild<QPushButton*>("Command1_0")->text(), "Reset");
    // Refused with a live bet, without pointing at a soft reset the strategy does not have.
    bet(s, "M");
    // Built after the bet, so this dialog sees the live bet.
    frm_Strategies_progbar refused(context, s, 0);
    EXPECT_FALSE(enabled(refused, "Command1_0"));
    EXPECT_TRUE(text(refused, "lbl_refused").endsWith("possible once it is settled."));
}

TEST_F(ResetDialog, LiveBetsRefuseHardResetAndDeletionButNotTheSoftReset) {
    // MaxReset 5 allows a soft reset; the 'U' bet is live.
    const int64_t s = strategy("live", "MaxReset = 5, NumReset = 1, Active = 1");
    bet(s, "U");
    {
        frm_Strategies_progbar d(context, s, 0);
        EXPECT_TRUE(shown(d, "lbl_unsettledbets"));
        EXPECT_TRUE(d.findChild<QLabel*>("lbl_unsettledbets")
                        ->text()
                        .startsWith("You are going to reset a strategy"));
        EXPECT_TRUE(enabled(d, "Command1_0"));  // soft
        EXPECT_FALSE(shown(d, "lbl_refused"));
        EXPECT_FALSE(shown(d, "lbl_hardreset"));
        d.findChild<QCheckBox*>("Check2")->setChecked(true);
        // Hard Reset with a live bet disables the button, and confirm() refuses.
        EXPECT_FALSE(enabled(d, "Command1_0"));  // hard
        // Why, in the dialog's own text; the warning that reads as a question goes.
        EXPECT_TRUE(shown(d, "lbl_refused"));
        EXPECT_EQ(
            text(d, "lbl_refused"),
            "A hard reset is not possible while the strategy has 1 bet live on the exchange: it is "
            "possible once it is settled. A soft reset (Hard Reset unticked) keeps them and is possible "
            "now.");
        EXPECT_FALSE(shown(d, "lbl_unsettledbets"));
        EXPECT_TRUE(shown(d, "lbl_hardreset"));
        EXPECT_TRUE(text(d, "lbl_hardreset").contains("Trades window no longer lists them"));
        EXPECT_TRUE(text(d, "lbl_hardreset").contains("Statistics window"));
        EXPECT_FALSE(d.confirm());
        d.findChild<QCheckBox*>("Check2")->setChecked(false);
        EXPECT_FALSE(shown(d, "lbl_refused"));
        EXPECT_TRUE(shown(d, "lbl_unsettledbets"));
        EXPECT_TRUE(d.confirm());
    }
    // The confirmed soft reset queued one reset_strategy_soft job on queue 15.
    EXPECT_EQ(
        num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'reset_strategy_soft' AND queue = 15"), 1);
    // Reactivated so the check below can show that the refused delete leaves it active.
    db->exec("UPDATE tbl_Strategies SET Active = 1");
    {
        frm_Strategies_progbar d(context, s, 1);
        EXPECT_EQ(d.windowTitle(), "Delete strategy");
        EXPECT_TRUE(d.findChild<QLabel*>("lbl_unsettledbets")
                        ->text()
                        .startsWith("You are going to delete a strategy"));
        EXPECT_FALSE(enabled(d, "Command1_0"));
        EXPECT_TRUE(
            text(d, "lbl_refused").startsWith("Deletion is not possible while the strategy has 1 bet"));
        EXPECT_TRUE(text(d, "lbl_hardreset").startsWith("Deleting the strategy also deletes its trades"));
        EXPECT_FALSE(d.confirm());
    }
    // Never deactivated for a refused reset.
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies"), 1);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'reset_strategy'"), 0);
    // A settled bet refuses nothing.
    db->exec("UPDATE tbl_Bets SET Status = 'S'");
    frm_Strategies_progbar d(context, s, 1);
    // Once the bet is settled the delete button is enabled.
    EXPECT_TRUE(enabled(d, "Command1_0"));
}

TEST_F(ResetDialog, ConfirmedHardResetDeactivatesAndQueuesItsJob) {
    for (int i = 0; i < 4; ++i) strategy("s" + std::to_string(i));
    const int64_t s = strategy("five", "MaxReset = 3, NumReset = 0, Active = 0");
    // Four rows before it on this empty table put the target at ID 5, which the job's parameters
    // must carry as text.
    ASSERT_EQ(s, 5);
    db->execute(
        "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, Active) VALUES (5, 1, 'LIMIT', 1)");
    int editors = 0;
    RegisterStandIn(registry, "frm_StrategiesCfg", &editors, app::gui::WindowRegistry::Instances::PerKey);
    frm_Strategies_progbar d(context, s, 0);
    // Check1 starts unticked because the strategy is inactive.
    EXPECT_FALSE(checked(d, "Check1"));  // from the strategy's state
    d.findChild<QCheckBox*>("Check2")->setChecked(true);
    d.findChild<QCheckBox*>("Check1")->setChecked(true);
    // Made active after the dialog opened, so the deactivation checked below comes from confirm().
    db->exec("UPDATE tbl_Strategies SET Active = 1 WHERE ID = 5");
    EXPECT_TRUE(d.confirm());
    auto st =
        db->prepare("SELECT process, parameters, parameters2, parameters3, queue FROM tbl_SysRetrieve2");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getText(0), "reset_strategy");
    EXPECT_EQ(st.getText(1), "5");
    // With both boxes ticked parameters2 and parameters3 read 1 and 1; the delete dialog queues 2
    // and 1.
    EXPECT_EQ(st.getText(2), "1");
    EXPECT_EQ(st.getText(3), "1");
    EXPECT_EQ(st.getInt64(4), 15);
    // Exactly one job is queued.
    EXPECT_FALSE(st.step());
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies WHERE ID = 5"), 0);
    EXPECT_EQ(num("SELECT Active FROM tbl_Strategies_defs WHERE ID_Strategy = 5"), 0);
}

TEST_F(ResetDialog, ConfirmedDeletionClosesTheStrategysEditorWithoutAsking) {
    const int64_t s = strategy("gone", "Active = 1");
    RegisterStandIn(registry, "frm_StrategiesCfg", nullptr, app::gui::WindowRegistry::Instances::PerKey);
    app::gui::OpenArgs args;
    args.key = QString::number(s);
    // QPointer reports whether the editor was destroyed; after confirm it still exists, hidden,
    // and marked to skip the pending-changes question.
    QPointer<QWidget> editor = registry.open("frm_StrategiesCfg", args);
    ASSERT_TRUE(editor);
    frm_Strategies_progbar d(context, s, 1);
    // The delete dialog hides both boxes.
    EXPECT_FALSE(shown(d, "Check1"));
    EXPECT_FALSE(shown(d, "Check2"));
    EXPECT_TRUE(d.confirm());
    EXPECT_EQ(editor->property("SkipPendingChanges").toInt(), 1);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(db->queryText("SELECT parameters2 || '/' || parameters3 FROM tbl_SysRetrieve2"), "2/1");
}

}  // namespace
}  // namespace tarvolen::test
