// Painting every visible cell of the main window's three grids once (300 markets, a focused
// market of 20 runners with five price levels and their silks, its 50 trades) with the paint
// rules, on the installed column layout and a 1920 x 1000 window. The application connection
// counts the statements run while painting (the "statements" counter). Aim: under 16 ms and
// no statement.
// Floor: the same grids painted without the paint rules (the grid's own looks). The Roles pair
// asks every visible cell for what the delegate reads, without drawing: the rules' own cost.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <memory>
#include <string>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/image_list.h"
#include "app/mainwindow/main_grid_paint.h"
#include "app/mainwindow/runners_grid.h"
#include "app/mainwindow/trades_grid.h"
#include "bench/support/google_bench.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/startup/sql_function_groups.h"
#include "support/fresh_database.h"
#include "support/temp_dir.h"

namespace {

using namespace tarvolen;
namespace am = tarvolen::app::mainwindow;

// Incremented by countStatement for each statement run after the trace is installed; measure() and
// rolesOnly() zero it after construction, so the counter holds only what the timed loop ran.
int statements = 0;
// Has the shape of an sqlite3_trace_v2 callback (event mask, context, statement, SQL text), none
// of which it reads; with SQLITE_TRACE_STMT it is called as a statement starts running, so the
// count is of runs, not of distinct statements.
int countStatement(unsigned, void*, void*, void*) {
    ++statements;
    return 0;
}

// The constructor's order matters: data is committed before the grids are built, the grids exist
// and are laid out before fillMarkets() reads their columns, the rules are installed before the
// loaders' first refresh, and the trace goes on last.
struct PaintedGrids {
    // rules only decides whether InstallMainGridPaint runs; data, layout and loaders are the same
    // either way, so the floor and the rules paint the same cells.
    PaintedGrids(bool rules) {
        core::db::Transaction tx(db());
        db().exec(
            "INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'Manual');"
            "INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, RaceType, MarketName, marketType, "
            "numberOfWinners, marketBaseRate, MarketStatus, RaceStatus, BFMarketID_W_J, Partenti) VALUES (1, "
            "'2099-07-01 14:00:00', 'E', 'Ascot', 'Hcap', 'R1 2m Hcap', 'WIN', 1, 5, 'OPEN', 1, '1.1', 20);");
        // Each of the 20 runners uses one silk name, "*<number>.png", written both to tbl_Horses
        // and to tbl_Races_Horses.
        for (int h = 1; h <= 20; ++h) {
            const std::string silk = "*" + std::to_string(h) + ".png";
            db().execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome, SilkPath) VALUES (?, ?, ?, ?)", h,
                         std::to_string(5000 + h), "Runner number " + std::to_string(h), silk);
            // ?1 is the runner number and its indexes, ?4 = 1.5 + h * 0.75 is its price; back
            // levels step down 0.02 and lay levels up 0.02 from it, e.g. h = 2 gives B1 3.0, B5
            // 2.92, L1 3.02, L5 3.1. Only runner 7 is REMOVED; redflag is 1 for runners 9 and 18.
            db().execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
                "order_index, Weight, Jockey, Total_Amount_Matched, QuotaBF, B1_Price, B1_Amount, B2_Price, "
                "B2_Amount, B3_Price, B3_Amount, B4_Price, B4_Amount, B5_Price, B5_Amount, L1_Price, "
                "L1_Amount, "
                "L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, L4_Amount, L5_Price, L5_Amount, "
                "BFSelectionID, silkpath, redflag) VALUES (1, ?1, ?2, ?3, ?5, ?1, ?1, 130, 'J. Jockey', "
                "12345, ?4, "
                "?4, 101.5, ?4 - 0.02, 57, ?4 - 0.04, 12, ?4 - 0.06, 3, ?4 - 0.08, 250, ?4 + 0.02, 80, ?4 + "
                "0.04, "
                "40, ?4 + 0.06, 20, ?4 + 0.08, 10, ?4 + 0.1, 5, ?2, ?6, ?7)",
                h, std::to_string(h), "Runner number " + std::to_string(h), 1.5 + h * 0.75,
                std::string(h == 7 ? "REMOVED" : "ACTIVE"), silk, h % 9 == 0 ? 1 : 0);
            // Rows of strategy 0: RealReturn is -4.0 for runners divisible by 3 and 12.5
            // otherwise; SumBack is 4.0 only for runners divisible by 4.
            db().execute(
                "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, RealReturn, "
                "SumBack) "
                "VALUES (1, ?, 0, ?, ?)",
                h, h % 3 ? 12.5 : -4.0, h % 4 ? 0.0 : 4.0);
        }
        // "O" is listed twice, so with the five statuses taken in turn, two in five trades are
        // "O".
        const char* statuses[] = {"O", "F", "C", "S", "O"};
        // Trade i goes to runner 1 + i % 20, so runners 1 to 10 get three trades and 11 to 20 get
        // two; id_race_horse is looked up from the runner inserted above.
        for (int i = 0; i < 50; ++i)
            db().execute(
                "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, Back_Size, "
                "Back_AvgPrice, Lay_Size, NetProfit, Hedge_Size, Persistence_Back) VALUES (1, ?1, (SELECT ID "
                "FROM "
                "tbl_Races_Horses WHERE ID_Horse = ?1), 1, ?2, ?3, 3.5, ?4, ?5, 1, 'LAPSE')",
                1 + i % 20, std::string(statuses[i % 5]), i % 2 ? 2.0 : 0.0, i % 3 ? 0.0 : 4.0,
                i % 4 ? 1.25 : -2.0);
        tx.commit();

        parts.formName = "frm_Main";
        // Every grid SetupGridColumns asks for is made a child of window, so render() and the
        // geometry below apply to it.
        parts.createGrid = [this](int) { return new app::gui::Grid(&window); };
        parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
        // Builds the grids and their columns from the installed layout of "frm_Main";
        // parts.grid(g) is only usable after this.
        app::gui::SetupGridColumns(parts, fields, store, flags);
        window.resize(1920, 1000);
        // The grids' sizes decide how many rows are visible and so how many cells paint() and
        // askRoles() touch.
        parts.grid(1)->setGeometry(0, 0, 760, 1000);
        parts.grid(2)->setGeometry(770, 100, 1150, 560);
        parts.grid(3)->setGeometry(770, 670, 1150, 330);
        // Needs the grids' columns: fillMarkets sizes each row by the model's columnCount().
        fillMarkets();

        // Every silk on disk and in the cache before the measure.
        for (int h = 1; h <= 20; ++h) {
            QImage silk(26, 21, QImage::Format_RGB32);
            // A distinct solid hue per runner, h * 17 mod 360; h = 20 gives 340.
            silk.fill(QColor::fromHsv(h * 17 % 360, 200, 220));
            silk.save(QString::fromStdString(silks.file(std::to_string(h) + ".bmp")), "BMP");
        }
        am::DrawMainImages(images);
        am::SilkCache::Host silkHost;
        silkHost.db = [this] { return &db(); };
        silkHost.folder = [this] { return QString::fromStdString(silks.path().string()); };
        // The host's lambdas capture this, so the cache reads the live connection and the
        // temporary silk folder.
        silkCache = new am::SilkCache(images.silks, silkHost, &window);
        if (rules) {
            am::MainGridPaintHost paint;
            paint.images = &images;
            paint.silks = silkCache;
            // Always false, so the closed-market looks are never chosen here.
            paint.marketClosed = [] { return false; };
            // Each grid gets its index g, so grid 1 paints as markets, 2 as runners, 3 as trades.
            for (int g = 1; g <= 3; ++g) am::InstallMainGridPaint(*parts.grid(g), g, paint);
        }

        am::RunnersHost h;
        h.db = [this]() -> core::db::Connection& { return db(); };
        h.markets = parts.grid(1);
        h.runners = parts.grid(2);
        h.trades = parts.grid(3);
        h.settings = [] {
            am::RunnersSettings s;
            // The currency symbol is given as UTF-8 bytes.
            s.currencySymbol = QString::fromUtf8("\xE2\x82\xAC");
            return s;
        };
        // "1" matches strategy 1 inserted above, the strategy of all 50 trades.
        h.currentStrategy = [] { return QString("1"); };
        h.pickTag = [] { return QString("1"); };
        // The loaders read and write these members through the pointers, so they must outlive
        // runners and trades; members are destroyed in reverse order, so they do.
        h.focusedRaceId = &focused;
        h.reloadAllRunners = &reloadRunners;
        h.laspricedownload = &lpd;
        h.clock = &core::Clock::system();
        runners = std::make_unique<am::RunnersGridLoader>(h);
        am::TradesHost t;
        t.db = h.db;
        t.markets = parts.grid(1);
        t.trades = parts.grid(3);
        t.pickTag = h.pickTag;
        t.tradesRaceId = &tradesRace;
        t.reloadAllTrades = &reloadTrades;
        trades = std::make_unique<am::TradesGridLoader>(t);
        window.show();
        // The markets grid's current row is row 0, whose key "1" is the only one that names a
        // market in tbl_Races, so the runners and trades loaded are those of race 1.
        runners->refresh();
        trades->refresh();
        paint();  // the first paint notes the silks; they are read once, outside the measure
        silkCache->process();
        // Runs the events queued by the refreshes and the silk processing before tracing begins.
        QCoreApplication::processEvents();
        // Installed last, so none of the setup's statements reach the counter; no context is
        // passed because the counter is global.
        sqlite3_trace_v2(db().handle(), SQLITE_TRACE_STMT, &countStatement, nullptr);
    }
    // Mask 0 removes the callback; the destructor body runs before conn is destroyed, so the
    // handle is still open.
    ~PaintedGrids() { sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr); }

    // 300 markets of a day, as the markets loader fills the grid.
    void fillMarkets() {
        auto* m = parts.grid(1)->gridModel();
        const char* venues[] = {"Ascot", "Kempton", "Leopardstown", "Chantilly", "Newmarket", "Curragh"};
        const char* countries[] = {"GB", "GB", "IE", "FR", "GB", "IE"};
        QVector<QPair<QString, QVector<QVariant>>> rows;
        for (int i = 0; i < 300; ++i) {
            QVector<QVariant> v(m->columnCount());
            // Columns missing from the installed layout give -1 and are skipped, leaving that cell
            // an empty QVariant.
            auto set = [&](const char* key, const QVariant& value) {
                if (const int c = m->columnIndex(key); c >= 0) v[c] = value;
            };
            set("Start", QString("%1:%2").arg(10 + i / 30).arg(i % 6 * 10, 2, 10, QChar('0')));
            set("Timer", "1h 20m");
            set("IP", 11);
            set("Event Type", i % 7 ? "Horse Racing" : "Greyhound Racing");
            set("Country", countries[i % 6]);
            set("DatetimeOrd", QString("2021-06-15 %1:00").arg(i, 5, 10, QChar('0')));
            set("Market", QString("%1 R%2 1m Hcap").arg(venues[i % 6]).arg(i / 6 + 1));
            set("Competition", "R1 2m Hcap");
            set("TAM", 1000.0 * (i % 40));
            set("Liability", i % 9 ? 0.0 : -25.0);
            set("P&L", i % 10 ? 0.0 : 12.4);
            set("icon", i % 11 ? 1 : 6);
            set("Red flag", i % 13 ? 0 : 12);
            set("Winner Price", 0.0);
            // Row 0 is keyed "1", matching race 1; the rest are keyed 1000 + i.
            rows.push_back({QString::number(i == 0 ? 1 : 1000 + i), v});
        }
        m->insertKeyedRows(0, rows);
        parts.grid(1)->setCurrentIndex(m->index(0, 0));
    }

    // Every visible cell of the three grids (headers included), painted once into pictures of the
    // grids' size, as the window's backing store would take them.
    void paint() {
        for (int g = 1; g <= 3; ++g) {
            app::gui::Grid* grid = parts.grid(g);
            QImage& image = images_[g - 1];
            // The image is reallocated only when the grid's size changes, so the timed loop reuses
            // it.
            if (image.size() != grid->size())
                image = QImage(grid->size(), QImage::Format_ARGB32_Premultiplied);
            grid->render(&image);
        }
    }

    // What the delegate asks of every visible cell, without drawing it: the paint rules' own cost.
    void askRoles() {
        static const int roles[] = {Qt::DisplayRole,    Qt::DecorationRole, Qt::ForegroundRole,
                                    Qt::BackgroundRole, Qt::FontRole,       Qt::TextAlignmentRole,
                                    Qt::CheckStateRole};
        for (int g = 1; g <= 3; ++g) {
            app::gui::Grid* grid = parts.grid(g);
            auto* m = grid->gridModel();
            // rowAt gives -1 when no row is at that pixel; the first row is then taken as 0.
            const int first = std::max(0, grid->rowAt(0));
            // When the last pixel is below the last row, every row to the end is visible; an empty
            // model gives last -1 and the row loop does not run.
            const int last = grid->rowAt(grid->viewport()->height() - 1) < 0
                                 ? m->rowCount() - 1
                                 : grid->rowAt(grid->viewport()->height() - 1);
            for (int r = first; r <= last; ++r)
                for (int c = 0; c < m->columnCount(); ++c) {
                    // Hidden and zero-width columns are not painted, so they are not asked either.
                    if (grid->isColumnHidden(c) || grid->columnWidth(c) == 0) continue;
                    // DoNotOptimize keeps each data() call from being optimised away, since the
                    // results are not used.
                    for (int role : roles) benchmark::DoNotOptimize(m->data(m->index(r, c), role));
                }
        }
    }

    core::db::Connection& db() { return *conn; }

    test::FreshDatabase fresh;
    // Declaration order is construction order: conn must come after fresh and before fields and
    // store, which take *conn.
    std::unique_ptr<core::db::Connection> conn = fresh.open();
    test::TempDir silks{"tarvolen-bench-silks"};
    core::gui::SqlGridFieldSource fields{*conn};
    core::gui::DbGuiValueStore store{*conn};
    QWidget window;
    QMenu menus[3];
    app::gui::GridWindow parts;
    core::gui::GridColumnFlags flags;
    am::MainImages images;
    QImage images_[3];
    am::SilkCache* silkCache = nullptr;
    int64_t focused = 0, tradesRace = 0;
    int reloadRunners = 0, reloadTrades = 0;
    QString lpd;
    std::unique_ptr<am::RunnersGridLoader> runners;
    std::unique_ptr<am::TradesGridLoader> trades;
};

void measure(benchmark::State& state, bool rules) {
    PaintedGrids g(rules);
    statements = 0;
    // Only paint() is timed; building the database, grids and silks happens in the constructor
    // above.
    for (auto _ : state) g.paint();
    state.counters["statements"] = statements;
    // The total rows of the three models, whether visible or not.
    state.counters["rows"] =
        double(g.parts.grid(1)->gridModel()->rowCount() + g.parts.grid(2)->gridModel()->rowCount() +
               g.parts.grid(3)->gridModel()->rowCount());
}

void Floor(benchmark::State& state) {
    measure(state, false);
}
BENCHMARK(Floor)->Unit(benchmark::kMillisecond);

void PaintThreeGrids(benchmark::State& state) {
    measure(state, true);
}
BENCHMARK(PaintThreeGrids)->Unit(benchmark::kMillisecond);

// The roles alone, with and without the rules.
void rolesOnly(benchmark::State& state, bool rules) {
    PaintedGrids g(rules);
    statements = 0;
    for (auto _ : state) g.askRoles();
    state.counters["statements"] = statements;
}
void RolesFloor(benchmark::State& state) {
    rolesOnly(state, false);
}
BENCHMARK(RolesFloor)->Unit(benchmark::kMillisecond);
void RolesWithRules(benchmark::State& state) {
    rolesOnly(state, true);
}
BENCHMARK(RolesWithRules)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Registered before any connection is opened, so every connection made in the benchmarks has
    // the program's SQL functions.
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    // A platform set in the environment is kept; otherwise the offscreen one is used, so the
    // benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Created before the benchmarks run, since each builds widgets.
    QApplication app(argc, argv);
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
