// The download scope editor: its refusals, the grids as a sport's staged lists set
// them, the filter with Select all, and what the exchange is asked after Save.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <thread>

#include "app/gui/grid.h"
#include "app/options/frm_options.h"
#include "app/options/frm_options_download.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/marketdata/handlers.h"
#include "options_fixture.h"
#include "support/sim_fixture.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

using app::options::frm_Options;
using app::options::frm_Options_Download;

// Fixture that clears every sport's committed and staged scope and then stages only Horse Racing
// with two countries and two market types. A "new" editor therefore lacks Horse Racing, and edits
// start from known lists.
class DownloadEditorTest : public OptionsWindowsTest {
  protected:
    void SetUp() override {
        OptionsWindowsTest::SetUp();
        db->exec(
            "update tbl_EventTypes set Countries=null, CountriesTmp=null, MarketTypes=null, "
            "MarketTypesTmp=null");
        db->exec(
            "update tbl_EventTypes set CountriesTmp='IE,GB', MarketTypesTmp='PLACE,WIN' where Name='Horse "
            "Racing'");
    }
    // The codes of a grid's rows in their order, with their tick states.
    static QStringList rows(app::gui::Grid* grid, int count) {
        QStringList out;
        auto* m = grid->gridModel();
        for (int r = 0; r < count && r < m->rowCount(); ++r)
            out << m->rowKey(r) + "=" + m->value(r, 0).toString();
        return out;
    }
    // Goes through setData with CheckStateRole, as a click would. The model's own stepping rules
    // then decide the stored value, which is why a greyed row can ignore the change.
    static void click(app::gui::Grid* grid, int row, Qt::CheckState state) {
        grid->gridModel()->setData(grid->gridModel()->index(row, 0), state, Qt::CheckStateRole);
    }
    // Collects column 4 (the competition name in the Soccer grid) of each row the filter leaves
    // shown.
    static QStringList visible(app::gui::Grid* grid) {
        QStringList out;
        for (int r = 0; r < grid->gridModel()->rowCount(); ++r)
            if (!grid->isRowHidden(r)) out << grid->gridModel()->value(r, 4).toString();
        return out;
    }
};

// The sport combo is enabled with nothing selected. Horse Racing is missing from it because it
// already has a staged scope.
TEST_F(DownloadEditorTest, NewWithoutASportIsRefusedAndWritesNothing) {
    auto* w = open<frm_Options_Download>("frm_Options_Download", "new");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Add Markets To Download");
    EXPECT_TRUE(w->ddmEventTypes()->isEnabled());
    EXPECT_EQ(w->ddmEventTypes()->currentIndex(), -1);
    EXPECT_EQ(w->ddmEventTypes()->findText("Horse Racing"), -1);  // it has a staged scope
    w->cmd_EventDetails_Click(0);
    EXPECT_EQ(lastMessage(), "Tarvolen| Please select a sport");
    // The refused Save writes nothing, so Horse Racing stays the only sport with staged countries.
    EXPECT_EQ(count("select count(*) from tbl_EventTypes where CountriesTmp is not null"), 1);

    // A sport chosen, nothing ticked.
    w->ddmEventTypes()->setCurrentIndex(w->ddmEventTypes()->findText("Greyhound Racing"));
    w->ddmEventTypes_Click();
    w->cmd_EventDetails_Click(0);
    EXPECT_EQ(lastMessage(), "Tarvolen| Please select at least one country/competition");
}

TEST_F(DownloadEditorTest, EditingShowsTheStagedListsAndOnlyGreyedTypesSaveTheMainTypes) {
    // The committed scope is staged first, then Horse Racing's staged lists are overwritten, and
    // only then is the Options window opened. This way the window lists the staged data the editor
    // will change.
    auto* options = [&] {
        core::options::StageCommittedScope(*db);
        db->exec(
            "update tbl_EventTypes set CountriesTmp='IE,GB', MarketTypesTmp='PLACE,WIN' where Name='Horse "
            "Racing'");
        return open<frm_Options>("frm_Options");
    }();
    auto* w = open<frm_Options_Download>("frm_Options_Download", "Horse Racing");
    EXPECT_EQ(w->windowTitle(), "Edit Markets Download");
    // Editing an existing sport locks its combo. Horse Racing uses the country grid LVV(1), not
    // the competition grid LVV(3).
    EXPECT_FALSE(w->ddmEventTypes()->isEnabled());
    EXPECT_TRUE(w->LVV(1)->isVisibleTo(w));
    EXPECT_FALSE(w->LVV(3)->isVisibleTo(w));
    // The staged countries come first, in staged order and ticked; the remaining countries follow
    // unticked.
    EXPECT_EQ(rows(w->LVV(1), 2), (QStringList{"IE=1", "GB=1"}));
    EXPECT_TRUE(rows(w->LVV(1), 3).last().endsWith("=0"));
    // WIN is listed first and greyed (2), then PLACE ticked, then EACH_WAY unticked. The type
    // grid's column 1 is hidden.
    EXPECT_EQ(rows(w->LVV(2), 3), (QStringList{"WIN=2", "PLACE=1", "EACH_WAY=0"}));
    EXPECT_FALSE(w->chk_SelectAll(0)->isChecked());
    EXPECT_TRUE(w->LVV(2)->isColumnHidden(1));

    // A greyed type does not change; a ticked one steps to unticked, and so does Select all.
    w->chk_SelectAll(1)->setChecked(true);
    click(w->LVV(2), 0, Qt::Unchecked);
    EXPECT_EQ(w->LVV(2)->gridModel()->value(0, 0).toInt(), 2);
    click(w->LVV(2), 1, Qt::PartiallyChecked);  // the three-state box's step after ticked
    EXPECT_EQ(w->LVV(2)->gridModel()->value(1, 0).toInt(), 0);
    EXPECT_FALSE(w->chk_SelectAll(1)->isChecked());
    EXPECT_EQ(w->LVV(2)->gridModel()->value(2, 0).toInt(), 1);  // the others stay ticked
    // Unticking every remaining row leaves only the greyed WIN. Save therefore stages "WIN" alone
    // as the types, while the countries stay "IE,GB".
    for (int r = 2; r < w->LVV(2)->gridModel()->rowCount(); ++r) click(w->LVV(2), r, Qt::Unchecked);
    w->cmd_EventDetails_Click(0);
    settle();
    EXPECT_EQ(registry.find("frm_Options_Download"), nullptr);
    EXPECT_EQ(
        db->queryText(
            "select CountriesTmp || '|' || MarketTypesTmp from tbl_EventTypes where Name='Horse Racing'"),
        "IE,GB|WIN");
    // Saving the editor re-enables the Options window's event list and reloads it. Column 2 now
    // reads 1, the number of staged market types.
    EXPECT_TRUE(options->lstEvents()->isEnabled());
    EXPECT_EQ(options->lstEvents()->gridModel()->value(0, 2).toInt(), 1);  // the list reloaded
}

TEST_F(DownloadEditorTest, FilterShowsMatchesInAnyCaseAndSelectAllTicksOnlyThem) {
    // Four competitions are added to event type 1, bringing the Soccer grid to 9 rows.
    db->exec(
        "insert into tbl_Competitions (ID_EventType, ID_Betfair, CountryCode, Country, Name) values "
        "(1, '900001', 'IT', 'Italy', 'Serie B'), (1, '900002', 'GB', 'United Kingdom', 'Capital Cup'), "
        "(1, '900003', 'MR', 'Mauritania', 'Super D1'), (1, '900004', 'DE', 'Germany', 'Bundesliga')");
    auto* w = open<frm_Options_Download>("frm_Options_Download", "new");
    w->ddmEventTypes()->setCurrentIndex(w->ddmEventTypes()->findText("Soccer"));
    w->ddmEventTypes_Click();
    EXPECT_TRUE(w->LVV(3)->isVisibleTo(w));
    EXPECT_FALSE(w->LVV(1)->isVisibleTo(w));
    EXPECT_EQ(w->LVV(3)->gridModel()->rowCount(), 9);
    // rowIndex maps the exchange id to its row. Bundesliga is ticked before filtering so that it
    // later sits ticked while hidden.
    const int bundesliga = w->LVV(3)->gridModel()->rowIndex("900004");
    click(w->LVV(3), bundesliga, Qt::Checked);

    // "ITA" is matched in any case against name or country. It keeps Italian Serie A, Serie B
    // (Italy), Capital Cup ("Capital") and Super D1 ("Mauritania").
    w->txt_search(2)->setText("ITA");
    QStringList shown = visible(w->LVV(3));
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"Capital Cup", "Italian Serie A", "Serie B", "Super D1"}));
    // Select all ticks only the four shown rows. Together with Bundesliga, 5 of the 9 rows end up
    // ticked once the filter is cleared.
    w->chk_SelectAll(2)->setChecked(true);
    w->txt_search(2)->setText("");
    EXPECT_EQ(visible(w->LVV(3)).size(), 9);
    int ticked = 0;
    for (int r = 0; r < 9; ++r) ticked += w->LVV(3)->gridModel()->value(r, 0).toInt();
    EXPECT_EQ(ticked, 5);
    // Only the main types: saved with them alone; the hidden ticked row is kept.
    w->txt_search(2)->setText("ita");
    w->cmd_EventDetails_Click(0);
    // The staged lists are read back as "countries|types"; section() splits them at the bar.
    const auto saved =
        db->queryText("select CountriesTmp || '|' || MarketTypesTmp from tbl_EventTypes where Name='Soccer'");
    ASSERT_TRUE(saved);
    const QString s = QString::fromStdString(*saved);
    EXPECT_EQ(s.section('|', 0, 0).split(',').size(), 5) << *saved;
    EXPECT_TRUE(s.section('|', 0, 0).split(',').contains("900004")) << *saved;
    EXPECT_EQ(s.section('|', 1), "MATCH_ODDS,WINNER");
}

// After the Options window's Save the exchange is asked for the new scope at once.
TEST_F(DownloadEditorTest, AfterSaveTheExchangeIsAskedForTheScope) {
    // Runs against a simulated exchange. It logs in, points the default endpoint and the HTTP
    // bridge at the simulator, registers the token and market-data handlers, and starts a broker
    // with the activation run, so the saved scope reaches the exchange as requests.
    SimExchange sim;
    const std::string token = sim.login();
    ASSERT_FALSE(token.empty());
    db->execute("update tbl_SysCfg set value=? where Codice='DefaultEndPoint'", sim.bettingUrl());
    namespace ex = core::exchange;
    namespace proc = core::processor;
    ex::ConfigureBridge(
        ex::BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), fresh.dir().path() / "silks"));
    ex::RegisterSessionToken(token);
    proc::RegisterMarketDataHandlers();
    proc::BrokerOptions o;
    o.openConnection = fresh.factory();
    o.run = proc::MakeActivation({});
    auto broker = std::make_unique<proc::Broker>(std::move(o));
    broker->start();

    // Returns the bodies of all recorded requests that mention listEvents. saveWith clears the
    // record first, so each save sees only its own requests.
    auto listEvents = [&] {
        QStringList bodies;
        for (const auto& r : sim->requests())
            if (r.body.find("listEvents") != std::string::npos) bodies << QString::fromStdString(r.body);
        return bodies;
    };
    // Restages the committed scope and ticks exactly the given country codes in Horse Racing's
    // grid. It then saves the editor and the Options window, and polls every 20 ms, bounded by
    // kHangGuard, until a listEvents request shows up.
    auto saveWith = [&](const QString& countries) {
        sim->clearRequests();
        core::options::StageCommittedScope(*db);
        auto* options = open<frm_Options>("frm_Options");
        auto* w = open<frm_Options_Download>("frm_Options_Download", "Horse Racing");
        auto* m = w->LVV(1)->gridModel();
        for (int r = 0; r < m->rowCount(); ++r)
            m->setValue(r, 0, countries.split(',').contains(m->rowKey(r)) ? 1 : 0);
        w->cmd_EventDetails_Click(0);
        options->btn_Options_Click(0);
        settle();
        WaitUntil([&] { return !listEvents().isEmpty(); }, kHangGuard, std::chrono::milliseconds(20));
        return listEvents();
    };
    // The committed scope is GB with WIN, so ticking IE,GB is a change the save must send.
    db->exec("update tbl_EventTypes set Countries='GB', MarketTypes='WIN' where Name='Horse Racing'");
    QStringList asked = saveWith("IE,GB");
    ASSERT_EQ(asked.size(), 1);
    // The order of countries in the request body is not fixed, so both orders are accepted.
    EXPECT_TRUE(asked[0].contains("\"marketCountries\":[\"IE\",\"GB\"]") ||
                asked[0].contains("\"marketCountries\":[\"GB\",\"IE\"]"))
        << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains("\"eventTypeIds\":[7]")) << asked[0].toStdString();

    // "WW" matches no row key, so every country is unticked and the request carries an empty
    // country list.
    asked = saveWith("WW");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains("\"marketCountries\":[]")) << asked[0].toStdString();

    // The broker is destroyed and the registered token cleared before the test ends, so neither
    // carries into later tests.
    broker.reset();
    ex::RegisterSessionToken("");
}

}  // namespace
}  // namespace tarvolen::test
