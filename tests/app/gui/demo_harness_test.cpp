// A developer harness: one window with a grid of each kind (check boxes, icons, formats, colours,
// green and red numbers, multi-line cells, a zero-width data column, a hidden column) and the
// own controls, grabbed to a PNG when TARVOLEN_SCREENSHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_calendar.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/keyed_grid_refresh.h"

using namespace tarvolen::app::gui;
namespace gc = tarvolen::core::gui;

namespace {
// Draws a filled circle of colour c, with no outline and a one-pixel margin, on a transparent 12
// by 12 pixmap for the model's image list.
QIcon dot(QColor c) {
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setBrush(c);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(p);
}
}  // namespace

// Builds a header of a coloured label and three day tiles, and a body of the grid and a month
// calendar. It fills the grid through a keyed refresh, then checks one pixel of the window's grab.
TEST(DemoHarness, GridOfEachKindRendersSensibly) {
    QWidget window;
    window.setObjectName("frm_Demo");
    window.resize(900, 520);
    auto* layout = new QVBoxLayout(&window);
    auto* header = new QHBoxLayout;
    auto* label = new crLabel;
    label->setWidth(3000);
    label->setLabel(0x805030, "Trades (4)");
    header->addWidget(label);
    for (int d = 0; d < 3; ++d) {
        auto* tile = new crCal2;
        // Fixing today keeps the tiles and the calendar drawn the same whatever day the test runs.
        tile->today = [] { return gc::Date{2024, 5, 15}; };
        tile->setMinimumSize(35, 40);
        tile->setDate(QDateTime(QDate(2024, 5, 14 + d), QTime(0, 0)), "markets");
        // Only the middle tile, 15 May, is selected.
        tile->Selected(d == 1);
        header->addWidget(tile);
    }
    header->addStretch();
    layout->addLayout(header);
    auto* body = new QHBoxLayout;
    auto* grid = new Grid;
    body->addWidget(grid, 1);
    auto* cal = new crCalendar;
    cal->today = [] { return gc::Date{2024, 5, 15}; };
    cal->ShowCalendar("2024-05-01", "2024-05-20");
    // Pins the calendar at the size ShowCalendar gave it, so the layout cannot stretch or squeeze
    // it.
    cal->setFixedSize(cal->size());
    body->addWidget(cal);
    layout->addLayout(body);

    GridColumn sel{"Selected", ""};
    sel.check = 1;
    sel.alignment = Qt::AlignCenter;
    GridColumn icon{"icon", ""};
    icon.icon = true;
    icon.alignment = Qt::AlignCenter;
    GridColumn runner{"Runner", "Runner"};
    runner.bold = true;
    runner.fore = QColor(164, 64, 10);
    GridColumn price{"Back Avg Price", "Back Avg Price"};
    price.format = "\\@#,##0.00";
    price.back = QColor(200, 208, 229);
    price.alignment = Qt::AlignRight | Qt::AlignVCenter;
    GridColumn pl{"P&L", "P&L"};
    pl.format = "#,##0.00\xE2\x82\xAC";
    pl.numeric = pl.greenRed = true;
    pl.back = QColor(192, 240, 192);
    pl.alignment = Qt::AlignRight | Qt::AlignVCenter;
    GridColumn req{"back_is_req", "back_is_req"};
    GridColumn note{"note", "note"};
    note.wrap = true;
    note.alignment = Qt::AlignLeft | Qt::AlignTop;
    GridColumn hidden{"ID_Betfair", "ID_Betfair"};
    GridColumn tri{"Mixed", "Mixed"};
    tri.check = 2;
    tri.alignment = Qt::AlignCenter;
    GridModel* m = grid->gridModel();
    m->setColumns({sel, icon, runner, price, pl, req, note, hidden, tri});
    // Icon values 0, 1 and 2 in the rows pick these three images in turn.
    m->setImages({dot(Qt::gray), dot(QColor(0, 160, 0)), dot(QColor(220, 40, 40))});
    QFont f("Tahoma");
    f.setPointSize(9);
    QFont b = f;
    b.setBold(true);
    m->setFonts(f, b);
    // Greys the price in column 3 when back_is_req in column 5 is true, as in the second row.
    m->setFormattingHook([m](int row, int col, const QVariant&, QColor& fore, QColor&, QFont&) {
        if (col == 3 && GridModel::isTrue(m->value(row, 5))) fore = QColor(92, 92, 92);
    });
    // Widths go in column order. back_is_req gets 0, so it shows nothing yet still feeds the hook;
    // ID_Betfair, given 80, is hidden next.
    const int widths[] = {22, 20, 140, 95, 90, 0, 190, 80, 50};
    for (int c = 0; c < 9; ++c) grid->setColumnWidthPx(c, widths[c]);
    grid->setColumnVisible(7, false);
    grid->setRowHeight(36);

    KeyedGridRefresh refresh(*grid, {});
    // The source carries an ID field ahead of the grid's columns, and no grid column has that key.
    VectorRecordSource src({"ID", "Selected", "icon", "Runner", "Back Avg Price", "P&L", "back_is_req",
                            "note", "ID_Betfair", "Mixed"},
                           {{1, 1, 1, "Frankel", 2.5, 1234.5, 0, "Matched in full", "1.234", 1},
                            {2, 0, 2, "Sea The Stars", 7.25, -42.1, 1,
                             "Requested, waiting for the market to turn in play", "1.235", 2},
                            {3, 1, 0, "Enable", 1.91, 0.0, 0, "", "1.236", 0},
                            {4, 0, 1, "Dancing Brave", 12, 88, 0, "Two lines\nof note", "1.237", 1}});
    bool reloadAll = true;
    // All four rows are added because the refresh starts on an empty grid with reloadAll set.
    ASSERT_EQ(refresh.run(src, reloadAll).added, 4);
    grid->selectRow(2);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The grab is in device pixels, so its size is the window size times the pixel ratio.
    EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio());
    // The price column's back colour shows in the first row.
    const QRect cell = grid->visualRect(m->index(0, 3));
    const QPoint inCell = grid->viewport()->mapTo(&window, cell.topLeft() + QPoint(3, 3));
    EXPECT_EQ(shot.pixelColor(inCell), QColor(200, 208, 229));

    // When the variable is unset or empty, no file is written.
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(QString::fromLocal8Bit(dir)).filePath("grid_demo.png")));
    }
}
