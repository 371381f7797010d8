// The main window's markets list on a fixture database and a hand-set clock: the grid in start
// order with new markets in place, the search box, the day tiles, the focus on the first active
// market, the pause, the money labels, the chips, the market list export and the forecast import.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/markets_strips.h"
#include "main_window_fixture.h"
#include "support/manual_clock.h"
#include "support/xls_writer.h"

namespace tarvolen::test {
namespace {

using app::mainwindow::frm_Main;
namespace cm = tarvolen::core::mainwindow;

// Fixture for the markets grid: a London time zone with a hand-set clock. Each test writes its
// markets through race() and then opens the window with openMarkets(). Markets added after the
// window opens only show up after a further Timer_Timer(1) tick.
class MarketsWindowTest : public MainWindowTest {
  protected:
    // 09:00 in London (summer time).
    MarketsWindowTest() : zone("Europe/London"), clock("2021-06-15 08:00:00") {}

    // Builds on the base environment but swaps in the manual clock and a queue depth that reports
    // 0 on every call. It then opens the window and runs one tick, so the grid already holds the
    // first search when a test starts asserting.
    frm_Main* openMarkets() {
        auto env = environment();
        env.clock = &clock;
        env.queueDepth = [] { return std::optional<int64_t>(0); };
        frm_Main* w = open(std::move(env));
        w->Timer_Timer(1);  // the first search's refresh (whether or not its 1 ms tick came already)
        return w;
    }
    // A downloaded open market; `utc` is its start "hh:mm" on 15 June (UTC).
    int64_t race(const std::string& day, const std::string& utc, const std::string& venue,
                 const std::string& country = "GB", const std::string& status = "OPEN") {
        // Data joins day and utc into "2021-06-DD hh:mm:00.000". For example, race("16", "10:00",
        // "Chester") stores "2021-06-16 10:00:00.000" with EventName "Chester 16". MarketName,
        // type WIN and RaceStatus 1 are the same for every row.
        db->execute(
            "INSERT INTO tbl_Races (IsParent, GetMarket, Data, Racecourse, CountryCode, eventType, "
            "MarketName, "
            "marketType, marketTypeOrd, MarketStatus, EventName, LastGetMarket, RaceStatus) "
            "VALUES (1, 1, ?, ?, ?, 'Horse Racing', 'R1 1m Hcap', 'WIN', 1, ?, ?, '2021-06-15 07:00:00.000', "
            "1)",
            "2021-06-" + day + " " + utc + ":00.000", venue, country, status, venue + " " + day);
        // The new row's ID, which tests turn into grid keys with id().
        return db->lastInsertRowId();
    }
    // Row keys of the markets grid LV(1) from top to bottom, the order the tests compare with
    // their expected IDs.
    QStringList keys(frm_Main* w) {
        QStringList k;
        for (int r = 0; r < w->LV(1)->gridModel()->rowCount(); ++r) k << w->LV(1)->gridModel()->rowKey(r);
        return k;
    }
    // An empty QString when the grid has no current index, so a test comparing with an ID fails
    // rather than crashes.
    QString currentKey(frm_Main* w) {
        const QModelIndex i = w->LV(1)->currentIndex();
        return i.isValid() ? w->LV(1)->gridModel()->rowKey(i.row()) : QString();
    }
    // The "market" column header carries the row count, such as "Event (3)".
    QString header(frm_Main* w) {
        auto* m = w->LV(1)->gridModel();
        return m->headerData(m->columnIndex("market"), Qt::Horizontal, Qt::DisplayRole).toString();
    }
    // Returns the index of the day tile whose calDate falls on the given day, or -1 when the strip
    // has no such tile.
    int tileOf(frm_Main* w, const QDate& day) {
        for (int i = 0; i < w->crCalCount(); ++i)
            if (w->crCal(i)->calDate.date() == day) return i;
        return -1;
    }
    // Row keys are the decimal text of the market IDs.
    static QString id(int64_t v) { return QString::number(v); }

    ScopedZone zone;
    ManualClock clock;
};

// Ascot and Leopardstown share 09:00, and Bath starts at 10:00. The Goodwood row marked INACTIVE
// is expected to stay out, so the grid holds three rows.
TEST_F(MarketsWindowTest, StartOrderCountAndANewMarketInPlace) {
    const int64_t gb = race("15", "09:00", "Ascot");
    const int64_t ie = race("15", "09:00", "Leopardstown", "IE");
    const int64_t late = race("15", "10:00", "Bath");
    race("15", "09:15", "Goodwood", "GB", "INACTIVE");
    // A row with only a start and a NULL MarketStatus, which the expected keys leave out.
    db->exec(
        "INSERT INTO tbl_Races (IsParent, GetMarket, Data, MarketStatus) VALUES (1, 1, '2021-06-15 09:20', "
        "NULL)");
    frm_Main* w = openMarkets();
    EXPECT_EQ(keys(w), (QStringList{id(gb), id(ie), id(late)}));
    EXPECT_EQ(header(w), "Event (3)");

    // Selects row 2 (Bath) before Chester arrives at 09:30. After the tick Chester lands in row 2,
    // and the selection is expected to follow Bath's key to row 3 rather than stay on row 2.
    w->LV(1)->setCurrentIndex(w->LV(1)->gridModel()->index(2, 1));
    const int64_t half = race("15", "09:30", "Chester");
    w->Timer_Timer(1);
    EXPECT_EQ(keys(w), (QStringList{id(gb), id(ie), id(half), id(late)}));
    EXPECT_EQ(currentKey(w), id(late));
    EXPECT_EQ(header(w), "Event (4)");
}

TEST_F(MarketsWindowTest, KeyReleasesSearchAndTodaysTileFocusesTheFirstActiveMarket) {
    // Inserted first and set in play by the next line. That UPDATE has no WHERE, but Ascot is the
    // only row at that point.
    race("15", "08:30", "Ascot");  // started: in play
    db->exec("UPDATE tbl_Races SET RaceStatus = 3");
    const int64_t place = race("15", "09:00", "Kempton");
    db->execute("UPDATE tbl_Races SET marketType = 'PLACE' WHERE ID = ?", place);
    const int64_t win = race("15", "09:00", "Kempton");
    const int64_t later = race("15", "10:00", "Bath");
    db->exec(
        "UPDATE tbl_MarketTypes SET Ord = 0 WHERE Name = 'WIN'; UPDATE tbl_MarketTypes SET Ord = 5 WHERE "
        "Name = 'PLACE'");
    frm_Main* w = openMarkets();
    EXPECT_EQ(currentKey(w), id(win));  // open before the off first, then by market-type order
    // The flag is already back to 0 once the opening focus has been applied.
    EXPECT_EQ(w->goToFirstActive, 0);

    // Each key released in the box runs a full search with the keyword as typed.
    QLineEdit* box = w->txt_Horsename();
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(box->text(), "");
    // Typing "bat" finds Bath. The Tag holds the keyword and reload_all stays 1 until the next
    // timer tick runs the search.
    QTest::keyClicks(box, "bat");
    EXPECT_EQ(box->property("Tag").toString(), "bat");
    EXPECT_EQ(w->reload_all, 1);
    w->Timer_Timer(1);
    EXPECT_EQ(keys(w), QStringList{id(later)});
    EXPECT_EQ(w->reload_all, 0);

    // Today's tile with the keyword cleared moves the focus back.
    box->clear();
    w->crCal_Click(tileOf(w, QDate(2021, 6, 15)));
    EXPECT_EQ(w->goToFirstActive, 1);
    w->Timer_Timer(1);
    EXPECT_EQ(currentKey(w), id(win));
}

TEST_F(MarketsWindowTest, DayTilesAndAClickOnADay) {
    {
        // With no markets at all, the strip still shows today's tile and an "All" tile, and today
        // is selected.
        frm_Main* empty = openMarkets();
        ASSERT_EQ(empty->crCalCount(), 2);
        EXPECT_EQ(empty->crCal(0)->secondLine(), "15");
        EXPECT_EQ(empty->crCal(1)->firstLine(), "All");
        EXPECT_EQ(empty->crCalIndex, 0);
        // Drops this first window from the fixture's list before the second window opens.
        windows.clear();
    }
    race("14", "10:00", "Ascot");
    race("15", "10:00", "Bath");
    const int64_t tomorrow = race("16", "10:00", "Chester");
    race("16", "11:00", "Doncaster", "GB", "CLOSED");
    race("05", "10:00", "Epsom");  // 5 June: open and before the strip
    db->exec("UPDATE tbl_Races SET Data = '2021-07-05 10:00:00.000' WHERE Racecourse = 'Epsom'");
    frm_Main* w = openMarkets();
    QStringList lines;
    for (int i = 0; i < w->crCalCount(); ++i)
        lines << w->crCal(i)->firstLine() + " " + w->crCal(i)->secondLine();
    // Three day tiles, 14 to 16 June, followed by the "Next" and "All" tiles.
    EXPECT_EQ(lines, (QStringList{"Mon 14", "Tue 15", "Wed 16", "Next Evnt", "All Evnt"}));
    // Tile 2 is Wed 16. The click itself leaves goToFirstActive at 0, and the next tick shows that
    // day's two markets with Chester first.
    w->crCal_Click(2);
    EXPECT_EQ(w->goToFirstActive, 0);
    w->Timer_Timer(1);
    EXPECT_EQ(keys(w).first(), id(tomorrow));
    EXPECT_EQ(keys(w).size(), 2);
    EXPECT_EQ(w->crCalOne()->calDate.date(), QDate(2021, 6, 16));
}

// Today's only race is in play, so the first market open before the off starts tomorrow: a
// window that loads moves to tomorrow's tile, a rebuilt one told to show today stays on it.
TEST_F(MarketsWindowTest, ARebuiltWindowStaysOnTheDayItIsGiven) {
    // Ascot starts at 07:50 UTC, before the clock's 08:00, and is in play (RaceStatus 3). So the
    // first market open before the off is tomorrow's Bath.
    const int64_t tonight = race("15", "07:50", "Ascot");
    db->execute("UPDATE tbl_Races SET RaceStatus = 3 WHERE ID = ?", tonight);
    const int64_t tomorrow = race("16", "10:00", "Bath");
    {
        frm_Main* loaded = openMarkets();
        // An extra tick lets the move to tomorrow's tile take effect before the checks.
        loaded->Timer_Timer(1);
        EXPECT_EQ(loaded->crCalOne()->calDate.date(), QDate(2021, 6, 16));
        EXPECT_EQ(keys(loaded), QStringList{id(tomorrow)});
        EXPECT_EQ(loaded->shownDay(), "2021-06-16");
        windows.clear();
    }
    frm_Main* rebuilt = openMarkets();
    // showDay is called before the first extra tick, so the refresh runs on 15 June instead of
    // moving on. goToFirstActive stays 0.
    rebuilt->showDay("2021-06-15");
    rebuilt->Timer_Timer(1);
    EXPECT_EQ(rebuilt->crCalOne()->calDate.date(), QDate(2021, 6, 15));
    EXPECT_EQ(keys(rebuilt), QStringList{id(tonight)});
    EXPECT_EQ(rebuilt->shownDay(), "2021-06-15");
    EXPECT_EQ(rebuilt->goToFirstActive, 0);
    // A day the strip does not hold changes nothing.
    rebuilt->showDay("2021-07-01");
    EXPECT_EQ(rebuilt->shownDay(), "2021-06-15");
}

TEST_F(MarketsWindowTest, PauseMoneyLabelsAndChips) {
    db->exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB,IE' WHERE Name = 'Horse Racing'");
    setCfgText("country_distinct", "'GB','IE'");
    setCfgText("search_statuses", "Open");
    core::startup::Global().SearchStatuses = "Open";
    setCfg("daily_net_pl", -5);
    setCfg("timing_enabled", 1);
    core::startup::Startup().DecimalSeparator = ",";
    core::startup::Global().CurrencySymbol = "\xE2\x82\xAC";
    race("15", "10:00", "Bath");
    frm_Main* w = openMarkets();
    // -5 is written with the "," separator and two decimals, with the currency symbol after it,
    // and drawn in red because it is negative.
    EXPECT_EQ(w->lbl_Money(2)->text(), QString::fromUtf8("-5,00\xE2\x82\xAC"));
    EXPECT_EQ(w->lbl_Money(2)->palette().color(QPalette::WindowText), QColor(192, 0, 0));

    // Paused: the ticks change neither the grid nor the timing row.
    const auto timing = [&] {
        return db->queryText(
            "SELECT Counter || '/' || Datestamp FROM tbl_SysTiming WHERE ProcedureName = 'gui:main_1'");
    };
    const auto before = timing();
    ASSERT_TRUE(before);
    core::startup::Global().GuiRefreshPaused = true;
    race("15", "10:30", "Chester");
    w->Timer_Timer(1);
    EXPECT_EQ(w->LV(1)->gridModel()->rowCount(), 1);
    EXPECT_EQ(timing(), before);
    core::startup::Global().GuiRefreshPaused = false;
    w->Timer_Timer(1);
    EXPECT_EQ(w->LV(1)->gridModel()->rowCount(), 2);

    // One sport in scope: no sport chips. Deselecting the last status chip stores "nostatus".
    w->Form_Resize();
    EXPECT_TRUE(w->searchChips(cm::ChipGroup::Sports).isEmpty());
    ASSERT_EQ(w->searchChips(cm::ChipGroup::Statuses).size(), 4);
    ASSERT_EQ(w->searchChips(cm::ChipGroup::Countries).size(), 2);
    // Status chip 0 is the only status selected ("Open"). Clicking it leaves none, which is stored
    // as "nostatus" both in tbl_SysCfg and in the global, and a full reload is requested.
    w->crSearch_Click(cm::ChipGroup::Statuses, 0);
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'search_statuses'"), "nostatus");
    EXPECT_EQ(core::startup::Global().SearchStatuses, "nostatus");
    EXPECT_EQ(w->reload_all, 1);
}

TEST_F(MarketsWindowTest, ExportAndImportFromTheMenus) {
    // The venue contains a comma. The export is expected to write it as "Ascot. R1", so the CSV
    // fields still split on commas.
    race("15", "10:00", "Ascot, R1");
    frm_Main* w = openMarkets();
    // The chosen path has no extension; the file is read back at csv + ".csv".
    const std::string csv = (fresh.dir().path() / "races").string();
    prompts.files = {QString::fromStdString(csv)};
    // Selects a row before building the popup menu, and the export entry is expected to be
    // enabled.
    w->LV(1)->setCurrentIndex(w->LV(1)->gridModel()->index(0, 1));
    w->ShowGridPopupMenu(1);
    EXPECT_TRUE(w->findChild<QAction*>("mnuExportRaces")->isEnabled());
    w->gridPopup()->hide();
    w->mnuExportRaces_Click();
    std::ifstream in(csv + ".csv", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Only the header line, up to the first CRLF, is searched. It must hold the column title with
    // its count, "Event (1)".
    EXPECT_NE(text.str().substr(0, text.str().find("\r\n")).find(",Event (1),"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find(",Ascot. R1,"), std::string::npos);
    // The suggested file name carries the clock's date.
    EXPECT_TRUE(prompts.dialogs.value(0).endsWith("Races_2021-06-15.csv"));

    const std::string good = (fresh.dir().path() / "forecast 15-06-21.xls").string();
    // The date in the file name, 15-06-21, ends up in F6. The venue "Ascot (A.W)" is stored as
    // plain "Ascot" in F2.
    WriteXlsWorkbook(good, {"Foglio1", {{"1", "Ascot (A.W)", "Frankel"}}});
    const std::string bad = (fresh.dir().path() / "forecast 16-06-21.xls").string();
    std::ofstream(bad) << "not a workbook";
    EXPECT_TRUE(w->findChild<QAction*>("mnuImportBS")->isEnabled());
    prompts.files = {QString::fromStdString(good)};
    w->mnuImportBS_Click();
    EXPECT_EQ(db->queryText("SELECT F2 || '|' || F6 FROM tbl_ImportBS"), "Ascot|15-06-21");
    prompts.files = {QString::fromStdString(bad)};
    w->mnuImportBS_Click();
    EXPECT_EQ(prompts.messages.back().title, "IMPORT ERROR");
    // The failed import shows IMPORT ERROR and leaves the one row from the good workbook in place.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_ImportBS"), 1);
}

// 300 markets over three days with the chips, the day strip and the footer; grabbed to a PNG
// when TARVOLEN_SCREENSHOT_DIR names a folder.
TEST_F(MarketsWindowTest, ScreenshotWithThreeHundredMarkets) {
    db->exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB,IE,FR' WHERE Name = 'Horse Racing'");
    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB' WHERE Name = 'Greyhound Racing'");
    setCfgText("country_distinct", "'FR','GB','IE'");
    setCfgText("search_countries", "GB,IE");
    core::startup::Global().SearchCountries = "GB,IE";
    const char* venues[] = {"Ascot", "Kempton", "Leopardstown", "Chantilly", "Newmarket", "Curragh"};
    const char* countries[] = {"GB", "GB", "IE", "FR", "GB", "IE"};
    for (int i = 0; i < 300; ++i) {
        char start[8];
        // The hour is 9 + (i / 12) % 10 and the minute is (i % 6) * 5, and i % 3 picks day 14, 15
        // or 16. For example, i = 25 starts at "11:05" on the 15th. Every 11th market is CLOSED
        // and the rest of every 13th is SUSPENDED, with i = 0 CLOSED.
        std::snprintf(start, sizeof start, "%02d:%02d", 9 + (i / 12) % 10, (i % 6) * 5);
        const int64_t m = race(std::to_string(14 + i % 3), start, venues[i % 6], countries[i % 6],
                               i % 11 == 0   ? "CLOSED"
                               : i % 13 == 0 ? "SUSPENDED"
                                             : "OPEN");
        // For i = 25 this gives "R3 6f Hcap", 7 runners, TAM 25000 and a WIN market, since odd i
        // are WIN.
        db->execute(
            "UPDATE tbl_Races SET MarketName = ?, Partenti = ?, TAM = ?, Liability = ?, profitAndLoss = ?, "
            "turnInPlayEnabled = 1, marketType = ? WHERE ID = ?",
            "R" + std::to_string(i / 12 + 1) + " " + std::to_string(5 + i % 4) + "f Hcap", 6 + i % 12,
            1000 * (i % 40), i % 9 == 0 ? -25.0 : 0.0, i % 10 == 0 ? 12.4 : 0.0,
            std::string(i % 2 ? "WIN" : "PLACE"), m);
    }
    setCfg("daily_net_pl", -5);
    setCfg("bf_balance_available", 1532.75);
    setCfg("bf_liability", -25);
    setCfg("service_stop_request", 0);
    setCfgText("service_lastrun_date", "2021-06-15 08:47:55.000");
    core::startup::Startup().DecimalSeparator = ",";
    core::startup::Global().CurrencySymbol = "\xE2\x82\xAC";
    frm_Main* w = openMarkets();
    w->resize(1600, 900);
    // The last tile is "All", so all three days are listed.
    w->crCal_Click(w->crCalCount() - 1);  // All
    w->Timer_Timer(1);
    if (w->pic_tool(3)->isHidden()) w->mnu_show_footer_Click();
    while (w->refreshCount() % 5 != 0) w->Timer_Timer(1);
    w->Timer_Timer(1);    // a fifth refresh: the footer line
    w->crCalOne_Click();  // the day strip open
    QApplication::processEvents();
    // "12m" agrees with 09:00 London time less the stored 08:47:55.
    EXPECT_TRUE(app::mainwindow::FooterLine(w->pic_tool(3))->text().startsWith("  Service Running:12m "));
    // Chantilly is every i % 6 == 3, which is 50 of the 300 markets, so 250 remain.
    EXPECT_EQ(header(w), "Event (250)");  // the French markets are filtered out by the country chips
    // Greyhound Racing now has a country too, so two sports are in scope and sport chips show.
    EXPECT_FALSE(w->searchChips(cm::ChipGroup::Sports).isEmpty());
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("frm_Main_markets.png")));
    }
}

}  // namespace
}  // namespace tarvolen::test
