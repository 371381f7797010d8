// The four analysis windows on a small fixture, grabbed to PNG files when
// TARVOLEN_SCREENSHOT_DIR names a folder (run under Xvfb to see them as a desktop shows them);
// without it the windows are only built and filled.
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>

#include "app/gui/grid.h"
#include "app/records/frm_exprwatch.h"
#include "app/records/frm_ladder.h"
#include "app/records/frm_masaniello.h"
#include "app/records/frm_statistic.h"
#include "core/engine/engine_fixture.h"
#include "core/engine/throttle.h"
#include "core/records/expression_watch.h"
#include "records_window_fixture.h"

namespace tarvolen::test {
namespace {

// Pending events, such as those queued by a resize or refresh, are handled before the grab. A file
// is written only when the folder variable is set and non-empty.
void save(QWidget& w, const char* name) {
    QCoreApplication::processEvents();
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    const QImage shot = w.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }
}

// EngineTest supplies the database, base() and strategy(). This fixture adds the registry, prompts
// and context on top.
class Screenshots : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        core::engine::SetDefaultMoneyRules();
        core::setManageErrors(true);
        auto& g = core::startup::Global();
        g.RefreshStatisticsInterval = g.RefreshExprWatcherInterval = g.RefreshSysMonitorInterval = 0;
        g.CurrencySymbol = "\xE2\x82\xAC";
        app::RegisterWindows(context);
    }
    void TearDown() override {
        // Deletes every open instance of the four windows before EngineTest tears down, so none
        // outlives the database.
        for (const char* n : {"frm_Statistic", "frm_ExprWatch", "frm_Ladder", "frm_Masaniello"})
            for (QWidget* w : registry.openInstances(n)) delete w;
        EngineTest::TearDown();
    }
    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [this] { return db.get(); }, &prompts};
};

TEST_F(Screenshots, AnalysisWindows) {
    // Statistics: a strategy in a group with results over three days of two months.
    Doc d = base();
    d.set("name", "Back Favourite Pre-Play");
    const int64_t s = strategy(d);
    db->execute(
        "UPDATE tbl_Strategies SET Descr = 'Back Favourite Pre-Play', GroupNm = 'Favourites' WHERE ID = ?",
        s);
    db->exec(
        "INSERT INTO tbl_Races (ID, MarketStatus) VALUES (11, 'CLOSED'), (12, 'CLOSED'), (13, 'CLOSED')");
    // Three closed races on three days, each with the same figures under strategy ids 0 and 1.
    const char* rows[] = {
        "(11, 0, '2026-04-29 13:05:00.000', 6, 4, 60, 18.4, -0.92)",
        "(11, 1, '2026-04-29 13:05:00.000', 6, 4, 60, 18.4, -0.92)",
        "(12, 0, '2026-04-30 14:40:00.000', 5, 2, 50, -11.2, 0)",
        "(12, 1, '2026-04-30 14:40:00.000', 5, 2, 50, -11.2, 0)",
        "(13, 0, '2026-05-02 16:15:00.000', 8, 5, 80, 23.75, -1.19)",
        "(13, 1, '2026-05-02 16:15:00.000', 8, 5, 80, 23.75, -1.19)",
    };
    for (const char* r : rows)
        db->exec(std::string("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, TotTrades, "
                             "WinTrades, Investment, profitAndLoss, BFTaxes) VALUES ") +
                 r);
    QWidget* stat = registry.get("frm_Statistic");
    // get() returns the window, which prepare() readies before it is resized and grabbed.
    app::gui::WindowRegistry::prepare(stat);
    stat->resize(760, 300);
    save(*stat, "frm_statistic.png");

    // Expression watcher: the entry checks of the favourite with two watched expressions.
    db->execute(
        "UPDATE tbl_Strategies_defs SET price_criteria = 'Best back price +/- ticks', price_adjust = 0, "
        "price_bet_ref = 1, betting_time_range_lower = '-00:10:00', betting_time_range_upper = '00:00:00' "
        "WHERE ID_Strategy = ?",
        s);
    // Links runners 1 to 3 of race 1 to strategy 1 for the watcher's entry checks.
    db->exec(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (1, 1, 1), (1, 2, "
        "1), "
        "(1, 3, 1)");
    core::records::AddExpressionWatch(*db, "@best_back_price * 2");
    // A text expression, which the watcher shows as a failing row with its error.
    core::records::AddExpressionWatch(*db, "'abc'");
    app::gui::OpenArgs runner;
    runner.raceId = 1;
    runner.horseId = 1;
    runner.strategyId = s;
    QWidget* watch = registry.open("frm_ExprWatch", runner);
    watch->resize(1080, 760);
    QCoreApplication::processEvents();
    // Refreshes explicitly, since the refresh interval was set to zero.
    static_cast<app::records::frm_ExprWatch*>(watch)->RefreshData(1);
    save(*watch, "frm_exprwatch.png");

    // Price ladder: a runner with a book around 2.5.
    db->exec(
        "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available, "
        "Total_Amount_Matched) VALUES (1, 1, 2.46, 310, 0, 220), (1, 1, 2.48, 95, 0, 880), (1, 1, 2.5, 42, "
        "0, "
        "1640), (1, 1, 2.56, 0, 61, 410), (1, 1, 2.58, 0, 240, 75), (1, 1, 2.6, 0, 515, 0)");
    db->exec("UPDATE tbl_Races_Horses SET QuotaBF = 2.5, Total_Amount_Matched = 3225 WHERE ID_Horse = 1");
    QWidget* ladder = registry.open("frm_Ladder", runner);
    ladder->resize(343, 560);
    static_cast<app::records::frm_Ladder*>(ladder)->RefreshData(1);
    save(*ladder, "frm_ladder.png");

    // Masaniello: the defaults at a capital of 100, computed.
    auto* m = static_cast<app::records::frm_Masaniello*>(registry.open("frm_Masaniello"));
    m->Text1()->setText("100");
    m->Command1_Click();
    save(*m, "frm_masaniello.png");
}

}  // namespace
}  // namespace tarvolen::test
