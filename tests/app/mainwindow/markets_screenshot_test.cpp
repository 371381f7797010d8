// 300 markets of a day in the markets grid with the filter chips, the day strip and the footer
// around it, laid out as the main window places them. Grabbed to a PNG when
// TARVOLEN_SCREENSHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/markets_loader.h"
#include "app/mainwindow/markets_strips.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/twips.h"
#include "support/markets_fixture.h"

namespace tarvolen::app::mainwindow {
namespace {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

// MarketsFixture supplies the database, the clock, market() and the cfg helpers; nothing is added
// here.
class MarketsScreenshot : public test::MarketsFixture {};

// Markets spread over 14 to 16 June by i % 3, with hour 10 + (i / 12) % 10 and minute (i % 6) * 5:
// i = 25 starts at "2021-06-15 12:05:00.000".
TEST_F(MarketsScreenshot, ThreeHundredMarketsWithChipsDaysAndFooter) {
    // Horse Racing gets GB, IE and FR and Greyhound Racing gets GB, so two sports are in scope and
    // sport chips are drawn.
    db().exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db().exec("UPDATE tbl_EventTypes SET Countries = 'GB,IE,FR' WHERE Name = 'Horse Racing'");
    db().exec("UPDATE tbl_EventTypes SET Countries = 'GB' WHERE Name = 'Greyhound Racing'");
    const char* venues[] = {"Ascot", "Kempton", "Leopardstown", "Chantilly", "Newmarket", "Curragh"};
    const char* countries[] = {"GB", "GB", "IE", "FR", "GB", "IE"};
    for (int i = 0; i < 300; ++i) {
        const int v = i % 6, race = i / 12;
        char start[32];
        std::snprintf(start, sizeof start, "2021-06-%02d %02d:%02d:00.000", 14 + i % 3, 10 + race % 10,
                      (i % 6) * 5);
        market({{"Data", std::string(start)},
                {"Racecourse", std::string(venues[v])},
                {"CountryCode", std::string(countries[v])},
                {"EventName", std::string(venues[v]) + " 15th Jun"},
                {"MarketName", "R" + std::to_string(race + 1) + " 1m" + std::to_string(i % 7) + "f Hcap"},
                {"marketType", std::string(i % 2 ? "WIN" : "PLACE")},
                {"marketTypeOrd", int64_t(i % 2 ? 1 : 2)},
                {"MarketStatus", std::string(i % 11 == 0   ? "CLOSED"
                                             : i % 13 == 0 ? "SUSPENDED"
                                                           : "OPEN")},
                {"Partenti", int64_t(6 + i % 12)},
                {"TAM", int64_t(1000 * (i % 40))},
                {"Liability", i % 9 == 0 ? -25.0 : 0.0},
                {"profitAndLoss", i % 10 == 0 ? 12.4 : 0.0},
                {"turnInPlayEnabled", int64_t{1}}});
    }
    cfg("daily_net_pl", -5);
    cfg("bf_balance_available", 1532.75);
    cfg("bf_liability", -25);
    cfg("service_stop_request", 0);
    // The footer line checked below starts with "Service Running:12m", measured from this time
    // with the fixture clock.
    cfgText("service_lastrun_date", "2021-06-15 09:47:55.000");
    cfgText("country_distinct", "'FR','GB','IE'");

    // The vertical layout stacks header, day strip, search strip, grid and footer, and only the
    // grid takes the spare height.
    QWidget window;
    window.resize(1100, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* header = new QWidget(&window);
    header->setFixedHeight(gc::TwipsToPixels(660));
    std::array<QLabel*, 4> money{};
    const char* captions[] = {"Balance", "Liability", "Today Net P&L", "Today Fees"};
    // Captions and amounts step 1710 twips from 15: 15, 1725, 3435 and 5145; money[2] is the Today
    // Net P&L amount checked below.
    for (int i = 0; i < 4; ++i) {
        auto* caption = new gui::crLabel(header);
        caption->move(gc::TwipsToPixels(15 + i * 1710), 0);
        caption->setLabel(8421504, captions[i]);
        money[size_t(i)] = new QLabel("0,00", header);
        QFont f("Arial");
        f.setPointSize(12);
        f.setBold(true);
        money[size_t(i)]->setFont(f);
        money[size_t(i)]->setAlignment(Qt::AlignCenter);
        money[size_t(i)]->setGeometry(gc::TwipsToPixels(15 + i * 1710), gc::TwipsToPixels(300), 112, 22);
    }
    auto* one = new gui::crCal2(header);
    one->move(gc::TwipsToPixels(7000), 0);
    layout->addWidget(header);

    auto* days = new QWidget(&window);
    days->setFixedHeight(gc::TwipsToPixels(630));
    days->setAutoFillBackground(true);
    QPalette dayPal = days->palette();
    dayPal.setColor(QPalette::Window, QColor(40, 52, 64));
    days->setPalette(dayPal);
    auto* close = new QPushButton("x", days);
    close->setGeometry(0, gc::TwipsToPixels(15), 20, 20);
    QVector<gui::crCal2*> tiles;
    DayStripWidgets dayStrip{days, &tiles, one, close, {}};
    int crCalIndex = -1;
    // All markets lie on 14, 15 or 16 June, so there is no Next tile and the strip holds four
    // tiles.
    LoadCalendarDays(dayStrip, QDateTime(QDate(2021, 6, 15), QTime(10, 0)), crCalIndex, db(), clock);
    layout->addWidget(days);

    auto* search = new QWidget(&window);
    search->setAutoFillBackground(true);
    auto* keyword = new gui::crLabel(search);
    auto* box = new QLineEdit(search);
    box->setFrame(false);
    box->setStyleSheet("background: rgb(128,128,128); color: white; font-weight: bold;");
    box->resize(gc::TwipsToPixels(1170), gc::TwipsToPixels(195));
    QVector<gui::crLabel*> sports, countryChips, statuses;
    QFont measure("Verdana");
    measure.setPointSizeF(8.25);
    measure.setBold(true);
    SearchStripWidgets searchStrip{search, &sports, &countryChips, &statuses, keyword, box, measure, {}};
    std::string sportsList = "Horse Racing";
    // The strip's height after LoadFilters is frozen so the layout does not stretch the chip rows.
    LoadFilters(searchStrip, 16000, db(), "'FR','GB','IE'", sportsList, "GB,IE", "Open,Closed");
    search->setFixedHeight(search->height());
    layout->addWidget(search);

    QMenu menus[3];
    gui::GridWindow parts;
    parts.formName = "frm_Main";
    parts.createGrid = [&](int) { return new gui::Grid(&window); };
    parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
    gc::GridColumnFlags flags;
    gc::SqlGridFieldSource fields{db()};
    gc::DbGuiValueStore store{db()};
    gui::SetupGridColumns(parts, fields, store, flags);
    gui::Grid* grid = parts.grid(1);
    layout->addWidget(grid, 1);
    // Grids 2 and 3 still exist with window as parent, but only grid 1 is placed in the layout.
    for (int g : {2, 3}) parts.grid(g)->hide();

    auto* footer = new QWidget(&window);
    footer->setFixedHeight(gc::TwipsToPixels(420));
    std::array<QLabel*, 8> icons{};
    // Two icons share each of four positions, 60, 375, 690 and 1005 twips, in alternating green
    // and red.
    for (int i = 0; i < 8; ++i) {
        icons[size_t(i)] = new QLabel(footer);
        QPixmap dot(13, 13);
        dot.fill(i % 2 == 0 ? QColor(0, 150, 0) : QColor(210, 0, 0));
        icons[size_t(i)]->setPixmap(dot);
        icons[size_t(i)]->move(gc::TwipsToPixels(60 + (i / 2) * 315), gc::TwipsToPixels(90));
    }
    layout->addWidget(footer);
    window.show();

    int reload_all = 1, goToFirstActive = 1, skipRefresh = 0, yscroll = 0, count = 0, lastDay = 0,
        keepDay = 0;
    int64_t focused = 0;
    QDateTime focusTime;
    QString lastCountries, first, last;
    MarketsLoaderHooks hooks;
    hooks.lastTileIndex = [&] { return int(tiles.size()) - 1; };
    hooks.tileDate = [&](int i) { return tiles[i]->calDate; };
    hooks.tileLower = [&](int i) { return tiles[i]->calDateLower; };
    hooks.tileUpper = [&](int i) { return tiles[i]->calDateUpper; };
    hooks.filters = [&] {
        cm::MarketsFilter f;
        f.statuses = "Open,Closed";
        return f;
    };
    FooterWidgets footerParts{footer, money, icons};
    gc::FormatSettings comma;
    comma.decimalSeparator = ",";
    comma.groupSeparator = ".";
    // The loader's footer call fills the money labels and the footer line, so the checks below see
    // the footer without a separate refresh.
    hooks.footer = [&] { RefreshFooter(footerParts, db(), clock, 3, comma, "\xE2\x82\xAC"); };
    crCalIndex = 4;  // All
    MarketsLoader loader(*grid,
                         {reload_all, goToFirstActive, crCalIndex, skipRefresh, yscroll, focused, focusTime,
                          count, lastDay, lastCountries, first, last, keepDay},
                         hooks, clock);
    loader.run(db());

    // All 300 markets are listed and the header carries the count.
    EXPECT_EQ(grid->gridModel()->rowCount(), 300);
    const int market = grid->gridModel()->columnIndex("market");
    EXPECT_EQ(grid->gridModel()->headerData(market, Qt::Horizontal, Qt::DisplayRole).toString(),
              "Event (300)");
    EXPECT_EQ(tiles.size(), 4);  // 14, 15, 16 June and All
    EXPECT_EQ(money[2]->text(), QString::fromUtf8("-5,00\xE2\x82\xAC"));
    EXPECT_TRUE(FooterLine(footer)->text().startsWith("  Service Running:12m "));

    // The PNG is written only when the variable names a folder; otherwise the test just checks the
    // layout.
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("markets.png")));
    }
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
