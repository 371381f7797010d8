// The Options window: the unsaved-changes question, the check before Save, Save
// with its reload and main-window rebuild, and Cancel.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/gui/grid.h"
#include "app/options/frm_options.h"
#include "app/options/options_look.h"
#include "options_fixture.h"
#include "support/qt/stand_in_window.h"

namespace tarvolen::test {
namespace {

using app::options::frm_Options;

// Fixture for the Options window, with snapshot helpers that let one string comparison detect any
// write.
class OptionsWindowTest : public OptionsWindowsTest {
  protected:
    frm_Options* openOptions() {
        core::options::StageCommittedScope(*db);  // as the tray's Options item does
        return open<frm_Options>("frm_Options");
    }
    // Counts queued rows for `process` that have not started yet. Save's queueing shows up as a
    // change in this count.
    int64_t notStarted(const char* process) {
        return db
            ->queryInt("select count(*) from tbl_SysRetrieve2 where process=? and Started is null", process)
            .value_or(-1);
    }
    // Snapshots every setting as "code=value/number", joined by ';' with nulls as empty. Any
    // written setting then changes the string.
    std::string settings() {
        return db
            ->queryText(
                "select group_concat(Codice || '=' || ifnull(value, '') || '/' || ifnull(ValueNum, ''), ';') "
                "from tbl_SysCfg")
            .value_or("");
    }
    // Snapshots every sport's committed and staged countries and types, with '-' for null. Both
    // the committed and the staged changes are caught.
    std::string scope() {
        return db
            ->queryText(
                "select group_concat(Name || ':' || ifnull(Countries, '-') || ':' || ifnull(MarketTypes, "
                "'-') || ':' || ifnull(CountriesTmp, '-') || ':' || ifnull(MarketTypesTmp, '-'), ';') "
                "from tbl_EventTypes")
            .value_or("");
    }
};

TEST_F(OptionsWindowTest, ClosingAsksOnlyAfterAChangeAndNoKeepsTheWindow) {
    auto* w = openOptions();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->txt_option(0)->text(), "4000");
    EXPECT_EQ(w->lstApi()->currentText(), "api_standard");
    EXPECT_FALSE(w->txt_option(14)->isEnabled());  // "Winning Event " is off
    // With nothing changed, closing asks no question and the window leaves the registry.
    w->close();
    settle();
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(registry.find("frm_Options"), nullptr);

    w = openOptions();
    w->check_Options(6)->setChecked(true);
    EXPECT_TRUE(w->txt_option(14)->isEnabled());
    w->close();  // answered No
    settle();
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].text,
              "There are unsaved changes. If you proceed they will be lost.\nDo you want to continue?");
    EXPECT_EQ(registry.find("frm_Options"), w);
    EXPECT_TRUE(w->check_Options(6)->isChecked());
    // Queueing a true answer lets the next close go through, and the unsaved tick is discarded.
    prompts.answers.push_back(true);
    w->close();
    settle();
    EXPECT_EQ(registry.find("frm_Options"), nullptr);
}

TEST_F(OptionsWindowTest, TheDecidingMessageAndTheBoundary) {
    auto* w = openOptions();
    const std::string before = settings();
    // Field 0 at -1 is below its lower bound of 0, so Save refuses with that field's message.
    w->txt_option(0)->setText("-1");
    w->txt_option(1)->setText("1");
    w->btn_Options_Click(0);
    EXPECT_EQ(lastMessage(), "SAVE ERROR|\"Max transactions per hour\" must be a value between 0 and 999999");
    EXPECT_EQ(w->txt_option(0)->palette().color(QPalette::Base), app::options::kFailedBoxColour);
    // 601 is just past the 600 upper bound; the message also notes that -1 disables the service.
    w->txt_option(16)->setText("601");
    w->btn_Options_Click(0);
    EXPECT_EQ(lastMessage(),
              "SAVE ERROR|\"External Service 1\" must be -1 (disabled) or a value between 0 and 600");
    // Ticking option 6 enables field 14 and makes it required, so the empty box is refused.
    w->check_Options(6)->setChecked(true);
    w->txt_option(14)->setText("");
    w->btn_Options_Click(0);
    EXPECT_EQ(lastMessage(), "SAVE ERROR|\"Sound Win Amount\" must be a value greater or equal to 0");
    // A text that would change a statement is no number: refused, nothing written.
    w->txt_option(0)->setText("0 where 1=1");
    w->txt_option(1)->setText("0");
    w->txt_option(16)->setText("-1");
    w->txt_option(14)->setText("5");
    w->btn_Options_Click(0);
    EXPECT_EQ(lastMessage(), "SAVE ERROR|All values must be numeric.");
    w->txt_option(0)->setText("4000");
    // 1999 is one below the 2000 lower bound of "Size alert"; the next step shows 2000 itself is
    // accepted.
    w->txt_option(4)->setText("1999");
    w->btn_Options_Click(0);
    EXPECT_EQ(lastMessage(), "SAVE ERROR|\"Size alert\" must be a value between 2000 and 999999");
    // None of the refused saves wrote a setting.
    EXPECT_EQ(settings(), before);

    w->txt_option(4)->setText("2000");
    w->btn_Options_Click(0);
    settle();
    EXPECT_EQ(registry.find("frm_Options"), nullptr);
    // The boundary value goes into ValueNum, and the 5 entered earlier in field 14 is stored as
    // wav_win_min.
    EXPECT_EQ(num("alert_db_size"), 2000);
    EXPECT_EQ(num("wav_win_min"), 5);
}

TEST_F(OptionsWindowTest, SaveWithAnUnchangedScopeQueuesOneGetMeetingsAndLeavesTheMainWindowAlone) {
    // With "," as the separator, boxes show and accept "0,5", and it is stored as the number 0.5.
    core::startup::Startup().DecimalSeparator = ",";
    int made = 0;
    // `made` counts how many times frm_Main is created, so a rebuild shows as a second creation.
    RegisterStandIn(registry, "frm_Main", &made);
    QWidget* main = registry.open("frm_Main");
    // Before Save one getMeetings and one listEvents row wait unstarted. After Save exactly one
    // getMeetings waits and no listEvents does.
    db->exec("insert into tbl_SysRetrieve2 (process) values ('getMeetings'), ('listEvents')");
    auto* w = openOptions();
    EXPECT_EQ(w->txt_option(11)->text(), "0,5");  // global_08 in the user's format
    w->txt_option(6)->setText("0,5");
    // Switching the profile to api_vps makes Save apply it. clock_main and the Global intervals
    // checked below come from it.
    w->lstApi()->setCurrentText("api_vps");
    w->btn_Options_Click(0);
    settle();
    EXPECT_TRUE(prompts.messages.empty()) << lastMessage().toStdString();
    EXPECT_EQ(registry.find("frm_Options"), nullptr);
    EXPECT_DOUBLE_EQ(num("global_01"), 0.5);
    EXPECT_EQ(notStarted("getMeetings"), 1);
    EXPECT_EQ(notStarted("listEvents"), 0);
    // The main window is not rebuilt, but the open window is still asked to reset its timers.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(registry.find("frm_Main"), main);
    // The profile applied, the settings reloaded and the open windows' timers set.
    EXPECT_EQ(num("clock_main"), 1000);
    EXPECT_EQ(core::startup::Global().MainClockBase, 1000);
    EXPECT_EQ(core::startup::Global().RefreshMainRacesInterval, 2000);
    EXPECT_TRUE(StandIn(main)->calls.contains("timers"));

    // The per-strategy view switched on: rebuilt even with the scope unchanged.
    w = openOptions();
    // Option 3 turns on the per-strategy view, which forces a rebuild of the main window on Save.
    w->check_Options(3)->setChecked(true);
    w->btn_Options_Click(0);
    settle();
    EXPECT_EQ(made, 2);
    EXPECT_NE(registry.find("frm_Main"), nullptr);
}

TEST_F(OptionsWindowTest, RemovingASportRemovesItsMarketsEmptiesTheFiltersAndRebuildsTheMainWindow) {
    // Only Horse Racing has a committed scope, and the search filters name that sport and GB.
    db->exec("update tbl_EventTypes set Countries=null, MarketTypes=null");
    db->exec(
        "update tbl_EventTypes set Countries='IE,GB', MarketTypes='PLACE,WIN' where Name='Horse Racing'");
    db->exec("update tbl_SysCfg set value='Horse Racing' where Codice='search_sports'");
    db->exec("update tbl_SysCfg set value='GB' where Codice='search_countries'");
    // Two open WIN markets of event type 8 are added, one per country. The trade attaches to the
    // highest ID, which is the IE market inserted last.
    for (const char* c : {"GB", "IE"})
        db->execute(
            "insert into tbl_Races (ID_EventType, CountryCode, marketType, MarketStatus) values (8, ?, "
            "'WIN', "
            "'OPEN')",
            c);
    db->exec("insert into tbl_Trades (ID_Race) select max(ID) from tbl_Races");  // the IE market is live
    int made = 0;
    RegisterStandIn(registry, "frm_Main", &made);
    StandIn(registry.open("frm_Main"))->day = "2026-05-01";

    auto* w = openOptions();
    auto* model = w->lstEvents()->gridModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->value(0, 0).toString(), "Horse Racing");
    EXPECT_EQ(model->value(0, 1).toInt(), 2);
    EXPECT_EQ(model->value(0, 2).toInt(), 2);
    auto* remove = w->findChild<QPushButton*>("cmdEvents_2");
    // Remove stays disabled until a row of the event list is selected.
    EXPECT_FALSE(remove->isEnabled());
    w->lstEvents()->setCurrentIndex(model->index(0, 0));
    EXPECT_TRUE(remove->isEnabled());
    w->cmdEvents_Click(2);
    // Removal empties the grid at once. The committed markets and filters only change with the
    // Save that follows.
    EXPECT_EQ(model->rowCount(), 0);
    w->btn_Options_Click(0);
    settle();

    // The GB market is deleted while the IE market with a trade stays. The message text starts
    // with the count removed, "1 ".
    EXPECT_EQ(count("select count(*) from tbl_Races where CountryCode='GB'"), 0);
    EXPECT_EQ(count("select count(*) from tbl_Races where CountryCode='IE'"), 1);
    EXPECT_EQ(lastMessage().section('|', 1).left(2), "1 ");
    // Filters that pointed at the removed sport fall back to "nosport" and no countries, both in
    // the table and in Global.
    EXPECT_EQ(text("search_sports"), "nosport");
    EXPECT_EQ(text("search_countries"), "");
    EXPECT_EQ(core::startup::Global().SearchSports, "nosport");
    EXPECT_EQ(core::startup::Global().SearchCountries, "");
    EXPECT_EQ(made, 2);
    ASSERT_NE(registry.find("frm_Main"), nullptr);
    // The rebuilt window is told to list the day the old one showed.
    EXPECT_TRUE(StandIn(registry.find("frm_Main"))->calls.contains("day 2026-05-01"));
    // After Save no sport has committed countries.
    EXPECT_EQ(count("select count(*) from tbl_EventTypes where Countries is not null"), 0);
}

TEST_F(OptionsWindowTest, CancelLeavesTheSettingsAndTheCommittedScope) {
    db->exec(
        "update tbl_EventTypes set Countries='IE,GB', MarketTypes='PLACE,WIN' where Name='Horse Racing'");
    auto* w = openOptions();
    const std::string settingsBefore = settings(), scopeBefore = scope();
    w->txt_option(0)->setText("12");
    w->lstEvents()->setCurrentIndex(w->lstEvents()->gridModel()->index(0, 0));
    // Removal changes the staged columns before any Save, as the check below shows; Cancel has to
    // leave the committed scope as it was.
    w->cmdEvents_Click(2);
    EXPECT_NE(scope(), scopeBefore);
    // Cancel asks nothing despite the edits, and both snapshots match those taken before the
    // edits.
    w->btn_Options_Click(1);
    settle();
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(registry.find("frm_Options"), nullptr);
    EXPECT_EQ(settings(), settingsBefore);
    EXPECT_EQ(scope(), scopeBefore);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// On a laptop's 1366 x 768 screen the whole window shows, its title bar included.
TEST_F(OptionsWindowTest, FitsALaptopScreen) {
    frm_Options* w = openOptions();
    ASSERT_TRUE(w);
    w->show();
    QCoreApplication::processEvents();
    // 28 px is taken for the title bar, which width() and height() leave out, so frame and client
    // together must fit in 768.
    const int titleBar = 28;
    EXPECT_LE(w->width(), 1366);
    EXPECT_LE(w->height() + titleBar, 768);
}

}  // namespace
}  // namespace tarvolen::test
