// The Statistics window on a real database: its list of strategies and groups, the searches,
// the keyed refresh that appends new periods, View Trades and the opening from the Strategies
// window.
#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "app/records/frm_statistic.h"
#include "app/records/frm_trades.h"
#include "core/startup/startup_sequence.h"
#include "records_window_fixture.h"
#include "support/qt/stand_in_window.h"
#include "support/temp_dir.h"

namespace tarvolen::test {
namespace {

using app::records::frm_Statistic;

class StatisticWindow : public RecordsWindowTest {
  protected:
    void SetUp() override {
        RecordsWindowTest::SetUp();
        db->exec(
            "INSERT INTO tbl_Races (ID, MarketStatus) VALUES (1, 'CLOSED'), (2, 'CLOSED'), (3, 'CLOSED');"
            "INSERT INTO tbl_Strategies (ID, Descr, GroupNm, Active) VALUES (5, 'Five', 'alpha', 1), "
            "(6, 'Six', 'Beta', 0), (7, 'Seven', 'ALPHA ', 0);");
        result(1, 0, "2024-05-01 12:00:00.000", 3, 2, 30, 12.5, -0.6);
        result(2, 0, "2024-05-02 12:00:00.000", 1, 0, 10, -10, 0);
        result(1, 5, "2024-05-01 12:00:00.000", 2, 1, 20, 10, -0.5);
        result(1, 6, "2024-05-01 12:00:00.000", 1, 1, 5, 5, -0.25);
        result(2, 7, "2024-05-02 12:00:00.000", 1, 0, 4, -4, 0);
        registerAllWindows();
    }
    void registerAllWindows() { app::RegisterWindows(context); }
    void result(int race, int strategy, const char* start, int trades, int won, double inv, double pl,
                double fees) {
        db->execute(
            "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, TotTrades, WinTrades, "
            "Investment, "
            "profitAndLoss, BFTaxes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            race, strategy, start, trades, won, inv, pl, fees);
    }
    frm_Statistic& window() { return *static_cast<frm_Statistic*>(registry.find("frm_Statistic")); }
    app::gui::GridModel& model() { return *window().LV(1)->gridModel(); }
    QStringList column(const char* name) {
        QStringList out;
        const int c = model().columnIndex(name);
        for (int r = 0; r < model().rowCount(); ++r)
            out << model().data(model().index(r, c), Qt::DisplayRole).toString();
        return out;
    }
    void choose(const QString& text) {
        QComboBox* list = window().lst_Strategy();
        list->setCurrentIndex(list->findText(text));
        window().btn_Search_Click(0);
    }
    void TearDown() override {
        for (QWidget* w : registry.openInstances("frm_Statistic")) delete w;
    }
};

TEST_F(StatisticWindow, OpenedFromTheStrategiesWindowOnItsStrategy) {
    app::gui::OpenArgs args;
    args.strategyId = 5;
    registry.open("frm_Statistic", args);
    ASSERT_NE(registry.find("frm_Statistic"), nullptr);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().windowTitle(), "Statistics");
    EXPECT_EQ(window().lst_Strategy()->currentText(), "5) Five [Active]");
    EXPECT_EQ(column("Date"), (QStringList{"2024-05-01 Wed"}));
    EXPECT_EQ(model().headerData(model().columnIndex("Date"), Qt::Horizontal, Qt::DisplayRole), "Date (1)");
    EXPECT_EQ(column("Net P&L"), (QStringList{"9.50"}));
    EXPECT_EQ(column("Win perc"), (QStringList{"50%"}));
    // The list: all strategies, the strategies, the separator, one entry per group name.
    QStringList items;
    for (int i = 0; i < window().lst_Strategy()->count(); ++i) items << window().lst_Strategy()->itemText(i);
    EXPECT_EQ(items.size(), 7);
    EXPECT_EQ(items[0], "ALL STRATEGIES");
    EXPECT_EQ(items[4], "------------- STRATEGIES GROUPS -------------");
    EXPECT_EQ(items[6], "Beta");
    // The columns the user may hide: the nine shown ones, not the period bounds.
    auto* columns = window().findChild<QMenu*>("mnu_columns");
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns->actions().size(), 9);
}

TEST_F(StatisticWindow, UnitsGroupsAndTheKeyedRefresh) {
    registry.open("frm_Statistic");
    app::gui::WindowRegistry::prepare(registry.find("frm_Statistic"));  // the tray's first search
    EXPECT_EQ(column("Date"), (QStringList{"2024-05-02 Thu", "2024-05-01 Wed"}));
    window().radio_unit(1)->setChecked(true);
    window().btn_Search_Click(0);
    EXPECT_EQ(column("Date"), (QStringList{"2024-05"}));
    EXPECT_EQ(column("Total trades"), (QStringList{"4"}));

    // A group: both spellings of alpha, by name.
    window().radio_unit(0)->setChecked(true);
    QComboBox* list = window().lst_Strategy();
    int alpha = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->itemData(i, app::gui::kStrategyGroupRole)
                .toString()
                .compare("alpha", Qt::CaseInsensitive) == 0)
            alpha = i;
    ASSERT_GE(alpha, 0);
    list->setCurrentIndex(alpha);
    window().btn_Search_Click(0);
    EXPECT_EQ(column("Date"), (QStringList{"2024-05-02 Thu", "2024-05-01 Wed"}));
    // A group added before it in the list changes nothing of what is shown.
    db->exec("UPDATE tbl_Strategies SET GroupNm = 'Aardvark' WHERE ID = 6");
    window().RefreshStatistics(1);
    EXPECT_EQ(column("Total trades"), (QStringList{"1", "2"}));

    // A new period is appended at the bottom by the timer's refresh; a full search sorts it in.
    result(3, 5, "2024-05-03 12:00:00.000", 1, 1, 2, 2, 0);
    window().RefreshStatistics(1);
    EXPECT_EQ(column("Date"), (QStringList{"2024-05-02 Thu", "2024-05-01 Wed", "2024-05-03 Fri"}));
    window().btn_Search_Click(0);
    EXPECT_EQ(column("Date").first(), "2024-05-03 Fri");

    // The separator reloads nothing.
    choose("------------- STRATEGIES GROUPS -------------");
    EXPECT_EQ(model().rowCount(), 3);
}

// The timer's refresh reads on a thread of its own and applies what it read on the GUI thread; a
// search made while that result waits is not undone by it.
TEST_F(StatisticWindow, TheTimersReadRunsOnItsOwnThread) {
    registry.open("frm_Statistic");
    app::gui::WindowRegistry::prepare(registry.find("frm_Statistic"));
    const auto tick = [&] {
        QMetaObject::invokeMethod(window().Timer1(), "timeout");
        window().backgroundRead().waitIdle();
    };
    result(3, 0, "2024-05-03 12:00:00.000", 1, 1, 2, 2, 0);
    tick();
    settle();
    EXPECT_EQ(column("Date"), (QStringList{"2024-05-02 Thu", "2024-05-01 Wed", "2024-05-03 Fri"}));

    tick();
    window().radio_unit(1)->setChecked(true);
    window().btn_Search_Click(0);
    settle();
    EXPECT_EQ(column("Date"), (QStringList{"2024-05"}));
    EXPECT_EQ(column("Total trades"), (QStringList{"5"}));
}

TEST_F(StatisticWindow, ViewTradesOpensTheTradesWindowOnThePeriod) {
    registry.open("frm_Statistic");
    app::gui::WindowRegistry::prepare(registry.find("frm_Statistic"));
    window().preparePopup();
    auto* view = window().findChild<QAction*>("mnuviewtrades");
    EXPECT_FALSE(view->isEnabled());  // no row chosen, and no Trades window in this program yet

    int made = 0;
    RegisterStandIn(registry, "frm_Trades", &made);
    window().mnuviewtrades_Click();  // no current row: nothing
    EXPECT_EQ(made, 0);
    window().radio_unit(1)->setChecked(true);
    choose("5) Five [Active]");
    window().LV(1)->setCurrentIndex(model().index(0, 0));
    window().preparePopup();
    EXPECT_TRUE(view->isEnabled());
    window().mnuviewtrades_Click();
    auto* trades = static_cast<StandInWindow*>(registry.find("frm_Trades"));
    ASSERT_NE(trades, nullptr);
    EXPECT_EQ(trades->args.strategyId, 5);
    EXPECT_EQ(trades->args.raceId, 0);
    EXPECT_EQ(trades->args.dateFrom, "2024-05-01 00:00:00");
    EXPECT_EQ(trades->args.dateTo, "2024-05-31 23:59:59");

    // A group row: the group's identifier, which the Trades window's list does not hold.
    QComboBox* list = window().lst_Strategy();
    list->setCurrentIndex(list->findText("Beta"));
    window().radio_unit(0)->setChecked(true);
    window().btn_Search_Click(0);
    window().LV(1)->setCurrentIndex(model().index(0, 0));
    window().mnuviewtrades_Click();
    EXPECT_EQ(trades->args.strategyId, list->currentData().toLongLong());
    EXPECT_GT(trades->args.strategyId, app::gui::kStrategyGroupBase);
    EXPECT_EQ(trades->args.dateFrom, "2024-05-01");
    EXPECT_EQ(trades->args.dateTo, "2024-05-01");
    delete trades;
}

TEST_F(StatisticWindow, ViewTradesOnAGroupRowKeepsTheTradesWindowsStrategy) {
    registry.open("frm_Trades");
    auto* trades = dynamic_cast<app::records::frm_Trades*>(registry.find("frm_Trades"));
    ASSERT_NE(trades, nullptr);
    QComboBox* chosen = trades->lst_Strategy();
    chosen->setCurrentIndex(chosen->findData(QVariant::fromValue<qlonglong>(5)));
    registry.open("frm_Statistic");
    app::gui::WindowRegistry::prepare(registry.find("frm_Statistic"));
    struct Case {
        const char* item;  // chosen in the Statistics window
        int64_t trades;    // the Trades window's strategy afterwards
    };
    for (const Case& c : {Case{"Beta", 5}, Case{"7) Seven", 7}, Case{"Beta", 7}}) {
        SCOPED_TRACE(c.item);
        choose(c.item);
        ASSERT_GT(model().rowCount(), 0);
        window().LV(1)->setCurrentIndex(model().index(0, 0));
        window().mnuviewtrades_Click();
        EXPECT_EQ(chosen->currentData().toLongLong(), c.trades);
        EXPECT_EQ(trades->txt_range(0)->text(),
                  model().value(0, model().columnIndex("Date Start")).toString());
    }
    delete trades;
}

TEST_F(StatisticWindow, ExportToCsv) {
    TempDir out{"tarvolen-csv"};
    const std::string folder = out.path().string() + "/";
    core::startup::Startup().ExportCsvFolder = folder;
    app::gui::OpenArgs args;
    args.strategyId = 5;
    registry.open("frm_Statistic", args);
    auto* csv = window().findChild<QAction*>("mnu_csv");
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };

    // Cancelled: nothing written, the next dialog starts in the export folder.
    csv->trigger();
    EXPECT_EQ(prompts.dialogs.last(),
              "Export Statistics|" + QString::fromStdString(folder) + "Statistics_" + today + ".csv");
    // A name without extension gets ".csv"; the visible columns, raw values, CR LF.
    prompts.files = {QString::fromStdString(folder + "may")};
    csv->trigger();
    EXPECT_EQ(read(folder + "may.csv"),
              "Date (1),Total trades,Winning trades,Win perc,Net P&L,Fees,P&L,Investment,R.O.I\r\n"
              "2024-05-01 Wed,2,1,0.5,9.5,-0.5,10,20,0.475\r\n");
    EXPECT_TRUE(prompts.messages.empty());
    // The same file again: asked, and kept on No.
    std::ofstream(folder + "may.csv") << "mine";
    prompts.files = {QString::fromStdString(folder + "may.csv")};
    prompts.answers = {false};
    csv->trigger();
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].title, "Export statistics");
    EXPECT_EQ(read(folder + "may.csv"), "mine");
    core::startup::Startup().ExportCsvFolder.clear();
}

TEST_F(StatisticWindow, SearchPanelAndUnloadAfterARecovery) {
    registry.open("frm_Statistic");
    auto box = [this] {
        return db
            ->queryText(
                "SELECT value FROM tbl_SysGuiPositions WHERE path = '\\frm_statistic\\boxes' AND "
                "name = 'box0_height'")
            .value_or("<none>");
    };
    auto* search = window().findChild<QAction*>("mnusearch");
    ASSERT_TRUE(search->isChecked());  // installed open
    search->trigger();
    EXPECT_EQ(box(), "0");
    EXPECT_FALSE(window().findChild<QWidget*>("Picture1_0")->isVisible());
    search->trigger();
    EXPECT_EQ(box(), "630");
    EXPECT_TRUE(window().findChild<QWidget*>("Picture1_0")->isVisible());

    // Closed by the service's recovery: nothing stored.
    auto placement = [this] {
        return db
            ->queryText(
                "SELECT value FROM tbl_SysGuiPositions WHERE path = '\\frm_statistic\\window_position' "
                "AND name = 'width'")
            .value_or("<none>");
    };
    const std::string before = placement();
    window().resize(500, 200);
    window().setProperty("Tag", "[error]");
    window().close();
    EXPECT_EQ(placement(), before);
}

}  // namespace
}  // namespace tarvolen::test
