// The markets grid's loader, the day strip, the filter chips, the footer and the two file
// commands, each on the widgets the main window hands them (a stand-in host here).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/markets_files.h"
#include "app/mainwindow/markets_loader.h"
#include "app/mainwindow/markets_strips.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/twips.h"
#include "support/markets_fixture.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"
#include "support/xls_writer.h"

namespace tarvolen::app::mainwindow {
namespace {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

// Fixture that builds the three grids through SetupGridColumns on a hidden host widget and keeps
// every loader variable as a plain member, so a test can set a flag, call run() and then read back
// what the loader changed.
class MarketsComponents : public test::MarketsFixture {
  protected:
    MarketsComponents() {
        parts.formName = "frm_Main";
        // The grid index is ignored and every grid is parented to host; grid 1 is the markets grid
        // the tests drive.
        parts.createGrid = [this](int) { return new gui::Grid(&host); };
        parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
        gui::SetupGridColumns(parts, fields, store, flags);
        grid = parts.grid(1);
        host.resize(900, 600);
        // The grid gets a fixed 900x400 geometry inside the 900x600 host, so tests do not depend
        // on the platform's default widget size.
        grid->setGeometry(0, 0, 900, 400);
        // Every loader built by loader() reads this member through hooks.filters, so a test that
        // changes it affects the next run.
        filter.statuses = "Open,Closed";
    }
    // The hooks read the live tiles and filter members, and count calendar reloads and footer
    // refreshes instead of redrawing; with no day strip loaded, lastTileIndex gives -1.
    MarketsLoader loader() {
        MarketsLoaderHooks h;
        h.lastTileIndex = [this] { return int(tiles.size()) - 1; };
        h.tileDate = [this](int i) { return tiles[i]->calDate; };
        h.tileLower = [this](int i) { return tiles[i]->calDateLower; };
        h.tileUpper = [this](int i) { return tiles[i]->calDateUpper; };
        h.filters = [this] { return filter; };
        h.loadCalendarDays = [this](const QDateTime&) { ++calendarLoads; };
        h.footer = [this] { ++footers; };
        return MarketsLoader(*grid, vars(), h, clock);
    }
    // The braced list fills MarketsLoaderVars in its declared order, so reordering it would hand
    // the loader the wrong member; tests read these members after run(), e.g. goToFirstActive
    // returning to 0.
    MarketsLoaderVars vars() {
        return {reload_all,    goToFirstActive, crCalIndex,   skipRefresh,    yscroll,
                FocusedRaceId, MarketFocusTime, refreshCount, lastRefreshDay, lastCountries,
                marketDateMin, marketDateMax,   keepDay};
    }
    // Row keys from top to bottom; tests compare them with the market IDs returned by market()
    // turned into strings.
    QStringList keys() const {
        QStringList k;
        for (int r = 0; r < grid->gridModel()->rowCount(); ++r) k << grid->gridModel()->rowKey(r);
        return k;
    }
    // The market column's header text carries the row count, e.g. "Event (3)" for three listed
    // markets.
    QString header() const {
        const int c = grid->gridModel()->columnIndex("market");
        return grid->gridModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    // An empty QString when the grid has no current index.
    QString currentKey() const {
        return grid->currentIndex().isValid() ? grid->gridModel()->rowKey(grid->currentIndex().row())
                                              : QString();
    }

    QWidget host;
    QMenu menus[3];
    gui::GridWindow parts;
    gc::GridColumnFlags flags;
    gc::SqlGridFieldSource fields{*conn};
    gc::DbGuiValueStore store{*conn};
    gui::Grid* grid = nullptr;
    QVector<gui::crCal2*> tiles;
    cm::MarketsFilter filter;
    // crCalIndex starts at -1, before any day strip is loaded; calendarLoads and footers only
    // count hook calls.
    int reload_all = 0, goToFirstActive = 0, crCalIndex = -1, skipRefresh = 0, yscroll = 0, refreshCount = 0,
        lastRefreshDay = 0, calendarLoads = 0, footers = 0, keepDay = 0;
    int64_t FocusedRaceId = 0;
    QDateTime MarketFocusTime;
    QString lastCountries, marketDateMin, marketDateMax;
};

// Three listed markets are ordered by start, with gb ahead of ie at the same 09:00 start; the
// INACTIVE market and the one with a null MarketStatus are not listed, so the header reads "Event
// (3)".
TEST_F(MarketsComponents, StartOrderInsertInPlaceAndCount) {
    const QString gb = QString::number(market(
        {{"Data", std::string("2021-06-15 09:00:00.000")}, {"EventName", std::string("Ascot 15th Jun")}}));
    const QString ie = QString::number(market({{"Data", std::string("2021-06-15 09:00:00.000")},
                                               {"CountryCode", std::string("IE")},
                                               {"EventName", std::string("Leopardstown 15th Jun")}}));
    const QString late = QString::number(market({{"Data", std::string("2021-06-15 10:00:00.000")}}));
    market({{"MarketStatus", std::string("INACTIVE")}});
    market({{"MarketStatus", std::monostate{}}});
    MarketsLoader l = loader();
    l.run(db());
    EXPECT_EQ(keys(), (QStringList{gb, ie, late}));
    EXPECT_EQ(header(), "Event (3)");
    EXPECT_EQ(calendarLoads, 2);  // the first refresh sees a new day and a new range of market days
    EXPECT_EQ(footers, 1);

    // Row 2 is late; once the 09:30 market is inserted between ie and late, the selection stays on
    // late, now row 3, instead of staying on row 2.
    grid->setCurrentIndex(grid->gridModel()->index(2, 1));
    const QString half = QString::number(market({{"Data", std::string("2021-06-15 09:30:00.000")}}));
    l.run(db());
    EXPECT_EQ(keys(), (QStringList{gb, ie, half, late}));
    EXPECT_EQ(currentKey(), late);
    EXPECT_EQ(header(), "Event (4)");
    EXPECT_EQ(grid->gridModel()->value(2, grid->gridModel()->columnIndex("Start")).toString(),
              "15 Jun 10:30");

    // Marking gb INACTIVE drops its row on the next run and the header count falls back to 3.
    db().execute("UPDATE tbl_Races SET MarketStatus = 'INACTIVE' WHERE ID = ?", int64_t(gb.toLongLong()));
    l.run(db());
    EXPECT_EQ(keys(), (QStringList{ie, half, late}));
    EXPECT_EQ(header(), "Event (3)");
}

// The 07:00 market is CLOSED with RaceStatus 6 and is passed over, so the focus lands on the 12:00
// market; the request flag is cleared and a focus time is set.
TEST_F(MarketsComponents, FirstActiveMarketOnRequestAndScrollGuard) {
    market({{"Data", std::string("2021-06-15 07:00:00.000")},
            {"MarketStatus", std::string("CLOSED")},
            {"RaceStatus", int64_t{6}}});
    const QString first = QString::number(market({{"Data", std::string("2021-06-15 12:00:00.000")}}));
    market({{"Data", std::string("2021-06-15 13:00:00.000")}});
    MarketsLoader l = loader();
    goToFirstActive = 1;
    l.run(db());
    EXPECT_EQ(currentKey(), first);
    EXPECT_EQ(goToFirstActive, 0);
    EXPECT_TRUE(MarketFocusTime.isValid());

    // While the user scrolls, refreshes are skipped and not counted.
    const int count = refreshCount;
    // lastSkipped() reports whether the last run() was skipped, and refreshCount is the counter
    // the skip leaves alone.
    skipRefresh = 1;
    yscroll = -5;
    l.run(db());
    EXPECT_TRUE(l.lastSkipped());
    EXPECT_EQ(refreshCount, count);
    l.run(db());  // the position did not move since: runs
    EXPECT_FALSE(l.lastSkipped());
    EXPECT_EQ(refreshCount, count + 1);
}

// With no markets the strip holds only today's tile and the All tile, and today is chosen as index
// 0.
TEST_F(MarketsComponents, DayStripTilesAndAChosenDay) {
    QWidget strip(&host);
    QPushButton close(&strip);
    gui::crCal2 one(&host);
    DayStripWidgets w{&strip, &tiles, &one, &close, {}};
    const QDateTime now = QDateTime(QDate(2021, 6, 15), QTime(10, 0));
    LoadCalendarDays(w, now, crCalIndex, db(), clock);
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0]->secondLine(), "15");
    EXPECT_EQ(tiles[1]->firstLine(), "All");
    EXPECT_EQ(crCalIndex, 0);
    EXPECT_TRUE(tiles[0]->isSelected);

    // Markets on 14, 15 and 16 June each get a day tile; the 5 July market gets none and falls
    // behind the Next tile, whose lower bound is midnight after 16 June; today's tile is index 1.
    market({{"Data", std::string("2021-06-14 10:00:00.000")}});
    market({{"Data", std::string("2021-06-15 10:00:00.000")}});
    const QString tomorrow = QString::number(market({{"Data", std::string("2021-06-16 10:00:00.000")}}));
    market({{"Data", std::string("2021-07-05 10:00:00.000")}});
    LoadCalendarDays(w, now, crCalIndex, db(), clock);
    QStringList lines;
    for (auto* t : tiles) lines << t->firstLine() + " " + t->secondLine();
    EXPECT_EQ(lines, (QStringList{"Mon 14", "Tue 15", "Wed 16", "Next Evnt", "All Evnt"}));
    EXPECT_EQ(crCalIndex, 1);
    // 4 * 555 + 525 + 375 = 3120 twips, converted with the same TwipsToPixels the layout uses.
    EXPECT_EQ(strip.width(), gc::TwipsToPixels(4 * 555 + 525 + 375));
    EXPECT_EQ(tiles[3]->calDateLower, "2021-06-17 00:00:00");

    // A click on tomorrow's tile: chosen, no focus move, and the next refresh lists that day.
    EXPECT_FALSE(ChooseDayTile(w, 2, crCalIndex, clock));
    EXPECT_TRUE(tiles[2]->isSelected);
    EXPECT_FALSE(tiles[1]->isSelected);
    EXPECT_EQ(one.calDate.date(), QDate(2021, 6, 16));
    EXPECT_TRUE(ChooseDayTile(w, 4, crCalIndex, clock));  // All
    EXPECT_TRUE(ChooseDayTile(w, 1, crCalIndex, clock));  // today
    // Choosing tomorrow again makes the forced reload list only the 16 June market.
    ChooseDayTile(w, 2, crCalIndex, clock);
    reload_all = 1;
    MarketsLoader l = loader();
    l.run(db());
    EXPECT_EQ(keys(), QStringList{tomorrow});
}

// LoadFilters returns the number of chip rows it laid out for the given strip width.
TEST_F(MarketsComponents, FilterChipsAndTheKeywordBox) {
    QWidget strip(&host);
    QVector<gui::crLabel*> sports, countries, statuses;
    gui::crLabel keyword(&strip);
    QLineEdit box(&strip);
    SearchStripWidgets w{&strip, &sports, &countries, &statuses, &keyword, &box, QFont("Verdana"), {}};
    // The first UPDATE clears the countries of every sport and the second gives GB and IE to Horse
    // Racing only, so exactly one sport is in scope.
    db().exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db().exec("UPDATE tbl_EventTypes SET Countries = 'GB,IE' WHERE Name = 'Horse Racing'");
    std::string sportsList = "Horse Racing";
    // With one sport there are no sport chips and sportsList becomes "nosport"; the country chips
    // come from the quoted list and only GB, named in the chosen countries, is drawn as chosen.
    const int rows = LoadFilters(w, 12000, db(), "'GB','IE'", sportsList, "GB", "Open,Closed");
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(sports.isEmpty());  // one sport in scope: no sport chips
    EXPECT_EQ(sportsList, "nosport");
    ASSERT_EQ(countries.size(), 2);
    EXPECT_EQ(countries[0]->Caption, "GB");
    EXPECT_EQ(countries[0]->backColor(), gui::FromWindowsColour(kChipChosen));
    EXPECT_EQ(countries[1]->backColor(), gui::FromWindowsColour(kChipNotChosen));
    ASSERT_EQ(statuses.size(), 4);
    EXPECT_EQ(box.text(), "search..");

    // Deselecting the two chosen status chips leaves "nostatus".
    EXPECT_EQ(FlipChip(w, cm::ChipGroup::Statuses, 0), "Closed");
    EXPECT_EQ(FlipChip(w, cm::ChipGroup::Statuses, 1), "nostatus");
    // Chip state carries over between calls: flipping IE adds it to the chosen GB and returns
    // "GB,IE".
    EXPECT_EQ(FlipChip(w, cm::ChipGroup::Countries, 1), "GB,IE");

    // A narrow strip wraps the chips onto more rows.
    EXPECT_GT(LoadFilters(w, 1500, db(), "'GB','IE'", sportsList, "GB", "Open,Closed"), 2);
}

// Net P&L -5 is written with the comma format and the currency suffix in red, while money[0], with
// no balance set here, is grey; service_stop_request 1 puts "Service stopped" at the start of the
// footer line.
TEST_F(MarketsComponents, FooterLineAndMoneyLabels) {
    QWidget footer(&host);
    host.show();
    footer.show();
    std::array<QLabel*, 4> money{};
    // The money labels sit on host rather than on the footer widget.
    for (auto& m : money) m = new QLabel("0,00", &host);
    std::array<QLabel*, 8> icons{};
    for (auto& i : icons) i = new QLabel(&footer);
    FooterWidgets w{&footer, money, icons};
    cfg("daily_net_pl", -5);
    cfg("service_stop_request", 1);
    gc::FormatSettings comma;
    comma.decimalSeparator = ",";
    comma.groupSeparator = ".";
    RefreshFooter(w, db(), clock, 0, comma, "\xE2\x82\xAC");
    EXPECT_EQ(money[2]->text(), QString::fromUtf8("-5,00\xE2\x82\xAC"));
    EXPECT_EQ(money[2]->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    EXPECT_EQ(money[0]->palette().color(QPalette::WindowText), QColor(96, 96, 96));
    EXPECT_TRUE(FooterLine(&footer)->text().startsWith("  Service stopped    Web Requests Last Min:0"));
}

// All columns are hidden, then Market and P&L are shown, so the export holds just those two
// columns.
TEST_F(MarketsComponents, CsvOfTheVisibleColumns) {
    market({{"Racecourse", std::string("Ascot, R1")}});
    MarketsLoader l = loader();
    l.run(db());
    for (int c = 0; c < grid->gridModel()->columnCount(); ++c) grid->setColumnVisible(c, false);
    const auto show = [&](const char* key) {
        grid->setColumnVisible(grid->gridModel()->columnIndex(key), true);
    };
    show("Market");
    show("P&L");
    // The P&L is set both in the table and in the model, so the export sees 2.5 without another
    // run.
    db().exec("UPDATE tbl_Races SET profitAndLoss = 2.5");
    grid->gridModel()->setValue(0, grid->gridModel()->columnIndex("P&L"), 2.5);

    test::TempDir dir("tarvolen-markets-csv");
    const QString exportFolder = QString::fromStdString(dir.file("export/csv")) + "/";
    QString folder;
    test::RecordingPrompts prompts;
    const auto read = [](const QString& p) {
        std::ifstream in(p.toStdString(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Each call queues the typed name as the file dialog's answer; the date argument forms the
    // offered name Races_2021-06-15.csv.
    const auto exportAs = [&](const QString& typed, const char* separator) {
        prompts.files = {typed};
        return ExportMarketsCsv(*grid, prompts, &host, folder, exportFolder, separator, "2021-06-15");
    };
    // With "." as decimal separator, fields are joined by "," and the comma inside "Ascot, R1"
    // becomes "."; ".csv" is appended to "mine", lines end in CRLF and folder remembers where the
    // file went.
    ASSERT_TRUE(exportAs(exportFolder + "mine", "."));
    EXPECT_EQ(prompts.dialogs.value(0), "Export Races|" + exportFolder + "Races_2021-06-15.csv");
    EXPECT_EQ(read(exportFolder + "mine.csv"), "Event (1),P&L\r\nAscot. R1,2.5\r\n");
    EXPECT_EQ(folder, exportFolder);

    // With "," as decimal separator; an existing file is kept when the answer is No.
    ASSERT_FALSE(exportAs(exportFolder + "mine.csv", ","));
    EXPECT_EQ(prompts.questions.back().text, "The file already esists. Do you want to overwrite it?");
    EXPECT_EQ(read(exportFolder + "mine.csv"), "Event (1),P&L\r\nAscot. R1,2.5\r\n");
    prompts.answers = {true};
    ASSERT_TRUE(exportAs(exportFolder + "mine.csv", ","));
    EXPECT_EQ(read(exportFolder + "mine.csv"), "Event (1);P&L\r\nAscot, R1;2,5\r\n");

    // An event name a spreadsheet would run stays text; a negative amount stays a number.
    grid->gridModel()->setValue(0, grid->gridModel()->columnIndex("Market"), QString("=cmd|' /C calc'!A0"));
    // Only the leading apostrophe is added; the quote and bar inside the formula are written
    // unchanged.
    grid->gridModel()->setValue(0, grid->gridModel()->columnIndex("P&L"), -2.5);
    prompts.answers = {true};
    ASSERT_TRUE(exportAs(exportFolder + "mine.csv", ","));
    EXPECT_EQ(read(exportFolder + "mine.csv"), "Event (1);P&L\r\n'=cmd|' /C calc'!A0;-2,5\r\n");

    // An empty grid: the header line alone. A cancel offers the export folder again.
    grid->gridModel()->clearRows();
    ASSERT_TRUE(exportAs(exportFolder + "empty.csv", "."));
    EXPECT_EQ(read(exportFolder + "empty.csv"), "Event (1),P&L\r\n");
    // An empty typed name counts as a cancel: the call returns false and folder is set back from
    // "/elsewhere/" to the export folder.
    folder = "/elsewhere/";
    EXPECT_FALSE(exportAs("", "."));
    EXPECT_EQ(folder, exportFolder);
}

// The dialog opens at folder; a good workbook gives one "Importation completed!" message and
// stores its directory, with a trailing slash, in folder and in importbs_path.
TEST_F(MarketsComponents, ForecastImportMessagesAndFolder) {
    test::TempDir dir("tarvolen-markets-xls");
    const std::string good = dir.file("forecast 15-03-21.xls");
    test::WriteXlsWorkbook(good, {"Foglio1", {{"1", "Ascot", "Frankel"}}});
    const std::string bad = dir.file("forecast 16-03-21.xls");
    std::ofstream(bad) << "not a workbook";
    QString folder = "/start/";
    test::RecordingPrompts prompts;
    const auto import = [&](const std::string& chosen) {
        prompts.files = {QString::fromStdString(chosen)};
        return ImportForecasts(db(), prompts, &host, folder, "/program/", "/program/export/xml/");
    };
    ASSERT_TRUE(import(good));
    EXPECT_EQ(prompts.dialogs, QStringList{"Import Forecasts|/start/"});
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Importation completed!");
    const QString dirText = QString::fromStdString(dir.path().string()) + "/";
    EXPECT_EQ(folder, dirText);
    EXPECT_EQ(db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'importbs_path'"),
              dirText.toStdString());

    // A file that is not a workbook gives a critical IMPORT ERROR message and leaves folder
    // unchanged; tbl_ImportBS holds one row, as after the good import.
    EXPECT_FALSE(import(bad));
    EXPECT_EQ(prompts.messages.back().title, "IMPORT ERROR");
    EXPECT_EQ(prompts.messages.back().icon, gui::Prompts::Icon::Critical);
    EXPECT_TRUE(prompts.messages.back().text.startsWith("The following error occurred :\n"));
    EXPECT_EQ(db().queryInt("SELECT count(*) FROM tbl_ImportBS"), 1);
    EXPECT_EQ(folder, dirText);

    // Cancelling the dialog returns false and sets folder to the program folder argument.
    EXPECT_FALSE(import(""));
    EXPECT_EQ(folder, "/program/");
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
