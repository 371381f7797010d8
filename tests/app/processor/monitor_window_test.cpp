// The System Monitor, the job viewer and the database command window on a real database,
// opened through the window registry as the program opens them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <memory>

#include "app/engine/frm_strategies.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_registry.h"
#include "app/processor/frm_db_command.h"
#include "app/processor/frm_monitor.h"
#include "app/processor/frm_text.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "core/processor/service_stats.h"
#include "core/startup/settings_load.h"
#include "support/fresh_database.h"
#include "support/qt/qt_print.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

namespace proc = core::processor;
using app::processor::frm_DbCommand;
using app::processor::frm_Monitor;
using app::processor::frm_Text;

// Each test gets a new database, window registry, recorded prompts and tray, and the program's
// windows are registered against them. Members are built in declaration order, so `fresh` must
// come before `db`, whose initializer calls `fresh.open()`.
class ProcessorWindows : public ::testing::Test {
  protected:
    // The order matters here. The windows are registered and the hooks connected before the tray
    // is built, and `env.appDb` is filled in before `frm_SysTray` receives `env`.
    void SetUp() override {
        core::setManageErrors(true);
        core::startup::Global().RefreshSysMonitorInterval = 0;  // the tests refresh by themselves
        // The Strategies window, which one test opens, also refreshes only when a test calls it.
        core::startup::Global().RefreshStrategiesInterval = 0;
        // After this, `registry.find` and `registry.open` can reach windows by name, such as
        // "frm_Monitor" or "frm_Text".
        app::RegisterWindows(context);
        app::service::TrayEnvironment env;
        app::ConnectWindowHooks(registry, env);
        env.appDb = [this] { return db.get(); };
        tray = std::make_unique<app::service::frm_SysTray>(env);
    }
    // Open windows are deleted while the tray and broker still exist. The "noop" handler is then
    // replaced with an empty one, so the handler one test registers does not carry into the next.
    void TearDown() override {
        for (QWidget* w : registry.openInstances("frm_Monitor")) delete w;
        for (QWidget* w : registry.openInstances("frm_Strategies")) delete w;
        for (QWidget* w : registry.openInstances("frm_Text")) delete w;
        tray.reset();
        broker.reset();
        proc::RegisterJobHandler("noop", {});
    }
    // Returns null when no System Monitor is open.
    frm_Monitor* monitor() { return dynamic_cast<frm_Monitor*>(registry.find("frm_Monitor")); }
    // Opens the monitor through the tray's menu handler, as the program does. The result is
    // dereferenced without a check, so it relies on that click having opened the window.
    frm_Monitor& openMonitor() {
        tray->mnu_service_monitor_Click();
        return *monitor();
    }
    // This needs an open monitor; `n` picks one of its grids, for example 1 for the Tracer or 6
    // for the table list.
    app::gui::GridModel& grid(int n) { return *monitor()->LV(n)->gridModel(); }
    // Collects the named column's values, top row first, as strings.
    QStringList column(int n, const char* name) {
        QStringList out;
        auto& m = grid(n);
        const int c = m.columnIndex(name);
        for (int r = 0; r < m.rowCount(); ++r) out << m.value(r, c).toString();
        return out;
    }
    // Adds a job with parameters '9'. `result` is spliced into the SQL as text, so "NULL" stores a
    // SQL null and "0" or "1" store integers. For example, `job("placeOrders", "0")` records a
    // failed placement. Returns the new row's ID.
    int64_t job(const std::string& process, const std::string& result) {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, result) VALUES (?, '9', " + result + ")",
            process);
        return db->lastInsertRowId();
    }
    // A query that yields no value reads as -1, so a missing row cannot be mistaken for a count of
    // 0.
    int64_t num(const std::string& sql) { return db->queryInt(sql).value_or(-1); }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    app::gui::WindowRegistry registry;
    // Collects the messages the windows show; `lastError()` reads the most recent one.
    RecordingPrompts prompts;
    std::unique_ptr<app::service::frm_SysTray> tray;
    // The windows receive the registry and the prompts directly, and get the tray and the database
    // through lambdas. The lambdas are evaluated when called, so the tray created later in SetUp
    // is still what they return.
    app::WindowContext context{registry, [this] { return tray.get(); }, [this] { return db.get(); },
                               &prompts};
    // Only the rolled-back-transaction test starts a broker; TearDown resets it.
    std::unique_ptr<proc::Broker> broker;
};

TEST_F(ProcessorWindows, MonitorOpensOnTheSummaryWithEveryGridFilled) {
    job("listMarketBook", "1");
    db->exec("INSERT INTO tbl_SysMessages (Text, Priority) VALUES ('hello', 1)");
    // With the stop request set, the status grid (9) reads "Stopped" and the service button offers
    // to start it.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'service_stop_request'");  // stopped
    frm_Monitor& m = openMonitor();
    // The monitor opens on view 4, which is shown on the "pic_Monitor" layer.
    EXPECT_EQ(m.currentView(), 4);
    EXPECT_EQ(m.layers()->currentWidget()->objectName(), "pic_Monitor");
    // These are the six grids of the Summary. `n` is streamed out so that a failure names the
    // empty grid.
    for (int n : {9, 8, 4, 6, 3, 10}) EXPECT_GT(grid(n).rowCount(), 0) << n;
    EXPECT_EQ(column(9, "Status"), QStringList{"Stopped"});
    // The fresh database's table list has 11 entries.
    EXPECT_EQ(column(6, "Table").size(), 11);
    EXPECT_EQ(column(3, "Hour").last(), "Last hour");
    EXPECT_EQ(column(10, "Description"), QStringList{"hello"});
    EXPECT_TRUE(m.findChild<QCheckBox*>("chk_FullLog")->isHidden());
    EXPECT_TRUE(m.findChild<QCheckBox*>("chk_Timing")->isHidden());
    // The width is checked against a fixed 1361 pixels, the same value checked again after
    // reopening in the timing test.
    EXPECT_EQ(m.width(), 1361);
    auto* button = m.findChild<QToolButton*>("btn_Service");
    EXPECT_EQ(button->text(), "Start Service");
    // The button follows the service, whoever switches it.
    m.btn_Service_Click();
    EXPECT_TRUE(tray->serviceRunning());
    EXPECT_EQ(button->text(), "Stop Service");
    // The refresh intervals are 0, so the status grid changes only when it is refreshed by hand.
    m.RefreshGrid(9);
    EXPECT_EQ(column(9, "Status"), QStringList{"Running"});
    // The tray switches the service off here, not the monitor. The button's text still changes,
    // and no grid refresh is called.
    tray->ServiceRun(false);
    EXPECT_EQ(button->text(), "Start Service");
}

// The Summary's timer reads its grids on a thread of their own and applies them on the GUI thread;
// a view chosen while that read's result waits is not overwritten by it.
TEST_F(ProcessorWindows, SummaryTimerReadsOnItsOwnThread) {
    frm_Monitor& m = openMonitor();
    // Fires the Summary timer's `timeout` signal directly, then waits only for the background
    // read. Applying that read's result is left queued for the GUI thread.
    const auto tick = [&] {
        QMetaObject::invokeMethod(m.Timer1(), "timeout");
        m.backgroundRead().waitIdle();
    };
    // Looks up the Records value of one table by its row in the table-list grid (6).
    const auto records = [&](const char* table) {
        const QStringList tables = column(6, "Table");
        return grid(6).value(int(tables.indexOf(table)), grid(6).columnIndex("Records")).toLongLong();
    };
    // The fresh database has no jobs.
    EXPECT_EQ(records("tbl_SysRetrieve2"), 0);
    job("listMarketBook", "1");
    db->exec("INSERT INTO tbl_SysMessages (Text, Priority) VALUES ('hello', 1)");
    tick();
    EXPECT_EQ(records("tbl_SysRetrieve2"), 0);  // nothing applied before the GUI thread runs
    // This delivers the queued apply, so the counts read by the earlier tick appear now.
    QCoreApplication::processEvents();
    EXPECT_EQ(records("tbl_SysRetrieve2"), 1);
    EXPECT_EQ(column(10, "Description"), QStringList{"hello"});

    // Read, then the Tracer is chosen and the Summary again before the result is applied.
    job("listMarketBook", "1");
    // This read sees two jobs. Its result stays queued while the view changes below.
    tick();
    // Button 4 switches to the Tracer, and the third job is added while it is shown.
    m.btn_Search_Click(4);
    job("listMarketBook", "1");
    // Button 6 brings back the Summary. The expected count of 3 shows the Summary re-reading its
    // grids on its return. The stale read of 2, delivered by the next `processEvents`, must not
    // replace that count.
    m.btn_Search_Click(6);
    QCoreApplication::processEvents();
    EXPECT_EQ(records("tbl_SysRetrieve2"), 3);
}

// Five jobs are added: a failed placement (result 0), a successful one, two with no result, and an
// `sp_main` job.
TEST_F(ProcessorWindows, TracerFiltersAndRetry) {
    const int64_t failed = job("placeOrders", "0");
    job("placeOrders", "1");
    job("listMarketBook", "NULL");
    job("cancelOrders", "NULL");
    job("sp_main", "1");
    frm_Monitor& m = openMonitor();
    // Button 4 opens the Tracer, which is view 1; button indexes and view numbers are separate
    // numbers.
    m.btn_Search_Click(4);
    EXPECT_EQ(m.currentView(), 1);
    EXPECT_FALSE(m.findChild<QCheckBox*>("chk_FullLog")->isHidden());
    // The "Clock" row was not inserted by this test, and the `sp_main` job does not appear in the
    // list.
    EXPECT_EQ(column(1, "Process"),
              (QStringList{"Clock", "cancelOrders", "listMarketBook", "placeOrders", "placeOrders"}));
    // A refresh's new jobs enter at the top, newest first among themselves too.
    QStringList added;
    // Prepending makes `added` newest first. For example, new IDs 7, 8 and 9 give {"9", "8", "7"},
    // which must match the grid's top three row keys.
    for (const char* process : {"listMarketBook", "placeOrders", "cancelOrders"})
        added.prepend(QString::number(job(process, "1")));
    m.RefreshGrid(1);
    ASSERT_GE(grid(1).rowCount(), 3);
    EXPECT_EQ((QStringList{grid(1).rowKey(0), grid(1).rowKey(1), grid(1).rowKey(2)}), added);
    // These rows are removed so that the filter checks below see only the first five jobs and the
    // Clock row.
    db->exec("DELETE FROM tbl_SysRetrieve2 WHERE ID IN (" + added.join(", ").toStdString() + ")");
    // Only the failed placement and the two jobs with no result stay; the Clock row and the
    // successful placement drop out.
    m.findChild<QAction*>("mnu_onlyerrors")->trigger();
    EXPECT_EQ(column(1, "Process"), (QStringList{"cancelOrders", "listMarketBook", "placeOrders"}));
    // Betting-only is applied on top of only-errors. It drops listMarketBook, and the successful
    // placement is still kept out.
    m.findChild<QAction*>("mnu_betting_only")->trigger();
    EXPECT_EQ(column(1, "Process"), (QStringList{"cancelOrders", "placeOrders"}));

    // Retry needs a row; on a failed placement it adds a copy to run again.
    EXPECT_TRUE(m.preparePopup(1, -1));
    EXPECT_FALSE(m.findChild<QAction*>("mnu_retry")->isEnabled());
    EXPECT_FALSE(m.findChild<QAction*>("mnu_clear")->isVisible());
    EXPECT_FALSE(m.preparePopup(6, 0));
    // The failed placement is found by its row key, its job ID as text.
    const int row = grid(1).rowIndex(QString::number(failed));
    m.LV(1)->setCurrentIndex(grid(1).index(row, 0));
    EXPECT_TRUE(m.preparePopup(1, row));
    EXPECT_TRUE(m.findChild<QAction*>("mnu_retry")->isEnabled());
    m.findChild<QAction*>("mnu_retry")->trigger();
    // Any ID above `failed + 4` is past the five original jobs. The count of 1 means exactly one
    // new placeOrders copy was added, with the same parameters, attempts 0 and priority 1.
    EXPECT_EQ(
        num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND parameters = '9' AND "
            "attempts = 0 AND priority = 1 AND ID > " +
            std::to_string(failed + 4)),
        1);
}

TEST_F(ProcessorWindows, EveryColumnOfTheTracersLayoutIsATracerColumn) {
    // A layout column that no Tracer column feeds would stay empty without a word.
    openMonitor().btn_Search_Click(4);
    QStringList names;
    // The names are built from each entry's `data()` and `size()`, because `name` is a view, not a
    // NUL-terminated string.
    for (const auto& c : proc::kTracerColumns) names << QString::fromUtf8(c.name.data(), int(c.name.size()));
    auto& g = grid(1);
    ASSERT_GT(g.columnCount(), 0);
    // Keys are compared case-insensitively. The failing key is streamed out so the report names
    // the column.
    for (int c = 0; c < g.columnCount(); ++c)
        EXPECT_TRUE(names.contains(g.column(c).key, Qt::CaseInsensitive)) << g.column(c).key.toStdString();
}

// Button 7 shows the timing view, grid 5. Only its Timing switch is visible there.
TEST_F(ProcessorWindows, TimingOfAWindowClearAndTheSwitchesOffAtClose) {
    frm_Monitor& m = openMonitor();
    m.btn_Search_Click(7);
    auto* timing = m.findChild<QCheckBox*>("chk_Timing");
    EXPECT_FALSE(timing->isHidden());
    EXPECT_TRUE(m.findChild<QCheckBox*>("chk_FullLog")->isHidden());
    // Each switch is written to `tbl_SysCfg` at once: `timing_enabled` for Timing and
    // `response_log` for full log. The full-log box is hidden in this view, but `click()` still
    // toggles it.
    timing->click();
    EXPECT_EQ(num("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'timing_enabled'"), 1);
    m.findChild<QCheckBox*>("chk_FullLog")->click();
    EXPECT_EQ(num("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'response_log'"), 1);

    tray->mStrategies_Click();  // the Strategies window's first refresh is timed
    // The timing grid is refreshed by choosing its view again.
    m.btn_Search_Click(7);
    EXPECT_TRUE(column(5, "ProcedureName").contains("gui:strategies"))
        << column(5, "ProcedureName").join(",").toStdString();
    // With no row selected, the timing grid's popup opens, and its Clear item is used.
    EXPECT_TRUE(m.preparePopup(5, -1));
    m.findChild<QAction*>("mnu_clear")->trigger();
    // Only the monitor's own refresh after the clear is left.
    EXPECT_EQ(column(5, "ProcedureName"), QStringList{"gui:monitor"});
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysTiming WHERE ProcedureName <> 'gui:monitor'"), 0);

    m.close();
    // `close()` only schedules deletion. Sending the posted DeferredDelete events destroys the
    // monitor, and both switches are stored as 0 before the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(num("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'timing_enabled'"), 0);
    EXPECT_EQ(num("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'response_log'"), 0);
    // Opened again, whatever was stored, the same width and both switches off.
    frm_Monitor& again = openMonitor();
    EXPECT_EQ(again.width(), 1361);
    EXPECT_FALSE(again.findChild<QCheckBox*>("chk_Timing")->isChecked());
}

TEST_F(ProcessorWindows, UiLogReadsTheFileAtEveryClick) {
    TempDir dir;
    // The log is opened in a temporary folder. It is closed at the end, before `TempDir` removes
    // that folder.
    core::OpenLog(dir.path() / "LogTarvolen.txt");
    core::WriteLog("first line");
    frm_Monitor& m = openMonitor();
    // Button 0 puts the log text on top, instead of switching to a view.
    m.btn_Search_Click(0);
    EXPECT_EQ(m.layers()->currentWidget(), m.RTB());
    EXPECT_TRUE(m.RTB()->toPlainText().contains("first line"));
    EXPECT_EQ(m.currentView(), 4);  // the Summary goes on behind the log
    core::WriteLog("second line");
    // The second line shows up only if the click reads the file again, not a copy of the earlier
    // text.
    m.btn_Search_Click(0);
    EXPECT_TRUE(m.RTB()->toPlainText().contains("second line"));
    core::closeLog();
}

TEST_F(ProcessorWindows, JobViewerShowsAJobAndForgetsItWhenItIsGone) {
    // The parameters are stored JSON-quoted, and they appear that way in the viewer's title: "ID)
    // process parameters".
    db->exec(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, Request, Response, HttpLog, note) "
        "VALUES ('listMarketBook', '\"1.23\"', 'focus', '{req}', '{res}', 'RESULT=OK', 'a note')");
    const int64_t id = db->lastInsertRowId();
    frm_Monitor& m = openMonitor();
    m.btn_Search_Click(4);
    // Emits the grid's double-click signal directly, for the job's row in the Tracer.
    emit m.LV(1)->cellDoubleClick(grid(1).rowIndex(QString::number(id)), 0);
    auto* viewer = dynamic_cast<frm_Text*>(registry.find("frm_Text"));
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->windowTitle(), QString("%1) listMarketBook \"1.23\"").arg(id));
    EXPECT_EQ(viewer->findChild<QLineEdit*>("Text1_3")->text(), "focus");
    EXPECT_EQ(viewer->findChild<QTextEdit*>("txt_res")->toPlainText(), "{res}");
    EXPECT_EQ(viewer->findChild<QTextEdit*>("txt_note")->toPlainText(), "a note");
    // Once the job is gone, showing it again puts "NO LONGER AVAILABLE" in the first box and
    // empties all the others.
    db->exec("DELETE FROM tbl_SysRetrieve2");
    viewer->ShowText(id);
    EXPECT_EQ(viewer->findChild<QLineEdit*>("Text1_0")->text(), "NO LONGER AVAILABLE");
    EXPECT_EQ(viewer->findChild<QLineEdit*>("Text1_1")->text(), "");
    for (const char* box : {"txt_log", "txt_req", "txt_res", "txt_note"})
        EXPECT_EQ(viewer->findChild<QTextEdit*>(box)->toPlainText(), "") << box;
    // It opens again where it was closed.
    viewer->move(123, 234);
    viewer->close();
    // Runs the deferred delete, so the reopen below builds a new viewer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app::gui::OpenArgs args;
    args.jobId = id;
    // Reopens the viewer through the registry, passing the job ID as the program would.
    QWidget* reopened = registry.open("frm_Text", args);
    EXPECT_EQ(reopened->pos(), QPoint(123, 234));
}

// ---- the database command window

class DbCommand : public ProcessorWindows {
  protected:
    // The dialog is created on first use and kept until TearDown, so every call in a test works on
    // the same window.
    frm_DbCommand& dialog() {
        if (!dlg) dlg = std::make_unique<frm_DbCommand>(context);
        return *dlg;
    }
    // Runs the text with button `index` and waits for its outcome.
    void run(const QString& sql, int index) {
        // The spy is connected before the click so it is listening when `finished` arrives.
        // `kHangGuardMs` limits the wait, so a hung statement fails the run instead of blocking
        // the test.
        QSignalSpy done(&dialog(), &frm_DbCommand::finished);
        dialog().findChild<QPlainTextEdit*>("rtb_SQL")->setPlainText(sql);
        dialog().btn_SQL_Click(index);
        ASSERT_TRUE(done.wait(kHangGuardMs)) << sql.toStdString();
    }
    // The output box, which shows a SELECT's value or the Execute confirmation.
    QString result() { return dialog().findChild<QPlainTextEdit*>("txt_SQL")->toPlainText(); }
    // Whether a connection that does not wait gets the write lock at once.
    bool writeLockFree() {
        // Opens a raw SQLite handle with no busy timeout. That makes `BEGIN IMMEDIATE` fail at
        // once if any connection holds the write lock, and the ROLLBACK then releases whatever it
        // took.
        sqlite3* h = nullptr;
        sqlite3_open_v2(db->fileName().c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
        const bool free = sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        return free;
    }
    // Returns the most recent recorded message, or an empty string if none was shown.
    QString lastError() { return prompts.messages.empty() ? QString() : prompts.messages.back().text; }
    // The dialog is destroyed before the base TearDown removes windows, the tray and the broker.
    void TearDown() override {
        dlg.reset();
        ProcessorWindows::TearDown();
    }
    std::unique_ptr<frm_DbCommand> dlg;
};

TEST_F(DbCommand, SelectExecuteAndTheirErrors) {
    db->exec("INSERT INTO tbl_Races (ID) VALUES (1), (2), (3)");
    // Button 1 runs a query and shows its value; button 0 executes a statement.
    run("select count(*) from tbl_Races", 1);
    EXPECT_EQ(result(), "3");
    EXPECT_TRUE(prompts.messages.empty());
    // A query with no rows reports an error and leaves the previous output in place.
    run("select ID from tbl_Races where ID > 99", 1);
    EXPECT_EQ(lastError(), "The query returned no rows.");
    EXPECT_EQ(result(), "3");  // kept
    run("select no_such_column from tbl_Races", 1);
    EXPECT_TRUE(lastError().contains("no_such_column")) << lastError().toStdString();
    run("update tbl_Races set Racecourse = 'x'", 0);
    EXPECT_EQ(result(), "Execute completed successfully.");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Races WHERE Racecourse = 'x'"), 3);
    // Text with two statements is refused as a whole. All three rows still read 'x', so neither
    // the update nor the delete ran.
    run("update tbl_Races set Racecourse = 'y'; delete from tbl_Races", 0);
    EXPECT_TRUE(lastError().contains("more than one statement")) << lastError().toStdString();
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Races WHERE Racecourse = 'x'"), 3);
    // A comment after the semicolon does not count as a second statement.
    run("select 1; -- a comment after the statement", 1);
    EXPECT_EQ(result(), "1");
}

TEST_F(DbCommand, AnOpenTransactionIsRolledBackAndJobsGoOn) {
    // The handler succeeds at once, so the completion of a "noop" job shows that the broker
    // reached it.
    proc::RegisterJobHandler("noop", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    proc::BrokerOptions o;
    // The broker opens its own connections to the same database file, separate from `db` and the
    // dialog's.
    o.openConnection = fresh.factory();
    o.run = proc::MakeActivation({});
    broker = std::make_unique<proc::Broker>(std::move(o));
    broker->start();

    // The dialog rolls back an open transaction rather than leaving it, and says so, so the write
    // lock is released.
    run("BEGIN IMMEDIATE", 0);
    EXPECT_TRUE(lastError().contains("rolled back")) << lastError().toStdString();
    // A job queued meanwhile, on another connection, gets the write lock and runs.
    db->exec("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('noop')");
    const int64_t id = db->lastInsertRowId();
    // Polls every 10 ms until the job is completed or `kHangGuardMs` has passed.
    QElapsedTimer t;
    t.start();
    while (num("SELECT completed FROM tbl_SysRetrieve2 WHERE ID = " + std::to_string(id)) != 1 &&
           t.elapsed() < kHangGuardMs)
        QTest::qWait(10);
    EXPECT_EQ(num("SELECT result_txt = 'OK' FROM tbl_SysRetrieve2 WHERE ID = " + std::to_string(id)), 1);
    // A job the user queues from the window reaches the broker too.
    run("insert into tbl_SysRetrieve2 (process) values ('noop')", 0);
    t.restart();
    // Two completed jobs means this one and the one queued above.
    while (num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE completed = 1") != 2 &&
           t.elapsed() < kHangGuardMs)
        QTest::qWait(10);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE completed = 1"), 2);
}

TEST_F(DbCommand, ALongStatementCanBeCancelled) {
    QSignalSpy done(&dialog(), &frm_DbCommand::finished);
    dialog().findChild<QPlainTextEdit*>("rtb_SQL")->setPlainText(
        "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c");
    // The recursive CTE has no LIMIT, so the count runs until it is cancelled.
    dialog().btn_SQL_Click(1);
    // While the statement runs, the Execute button (btn_SQL_0) is disabled.
    EXPECT_TRUE(dialog().running());
    EXPECT_FALSE(dialog().findChild<QWidget*>("btn_SQL_0")->isEnabled());
    dialog().cancel();
    ASSERT_TRUE(done.wait(kHangGuardMs));
    EXPECT_TRUE(lastError().contains("cancelled")) << lastError().toStdString();
    EXPECT_TRUE(dialog().findChild<QWidget*>("btn_SQL_0")->isEnabled());

    // Waiting for a write lock another connection holds: cancelled as well.
    db->exec("BEGIN IMMEDIATE");
    dialog().findChild<QPlainTextEdit*>("rtb_SQL")->setPlainText("update tbl_Races set Racecourse = 'z'");
    dialog().btn_SQL_Click(0);
    dialog().cancel();
    ASSERT_TRUE(done.wait(kHangGuardMs));
    EXPECT_TRUE(lastError().contains("cancelled")) << lastError().toStdString();
    // The test releases its own lock, so the check below tests only what the dialog holds.
    db->exec("ROLLBACK");
    EXPECT_TRUE(writeLockFree());  // the cancelled wait holds nothing
}

TEST_F(DbCommand, StatementsThatChangeHowTheDatabaseWorksAreRefusedAndJobsGoOn) {
    db->exec("INSERT INTO tbl_Races (ID) VALUES (1)");
    // A locking_mode value is refused with its own message; the ordinary update after it still
    // runs.
    run("PRAGMA locking_mode=EXCLUSIVE", 0);
    EXPECT_TRUE(lastError().startsWith("PRAGMA locking_mode with a value is not run in this window"))
        << lastError().toStdString();
    run("update tbl_Races set Racecourse = 'x'", 0);
    EXPECT_EQ(result(), "Execute completed successfully.");
    // Another connection queues a job meanwhile, waiting at most 2 s for the write lock.
    {
        core::db::OpenOptions o;
        o.busyTimeoutSeconds = 30;  // far longer than the statement may hold the lock
        // The connection closes at the end of the block. The insert succeeds because the dialog's
        // earlier statements left no lock behind.
        auto other = core::db::Connection::open(db->fileName(), o);
        other->exec("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('noop')");
    }
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'noop'"), 1);

    // Clearing before the loop lets each refused statement be checked for exactly one message.
    prompts.messages.clear();
    for (const char* refused :
         {"PRAGMA journal_mode = DELETE", "pragma main.query_only=1", "PRAGMA writable_schema = ON",
          "PRAGMA foreign_keys = OFF", "PRAGMA busy_timeout(0)", "ATTACH DATABASE ':memory:' AS other",
          "DETACH DATABASE other"}) {
        run(refused, 0);
        EXPECT_EQ(prompts.messages.size(), 1u) << refused;
        EXPECT_TRUE(lastError().contains("not run in this window"))
            << refused << ": " << lastError().toStdString();
        prompts.messages.clear();
    }
    // The refused `journal_mode = DELETE` left the database in WAL mode.
    EXPECT_EQ(db->queryText("PRAGMA journal_mode"), "wal");
    // Pragmas that only read run.
    run("PRAGMA journal_mode", 1);
    // The window shows a single value: "wal" for journal_mode here, and 0 from the first row of
    // table_info below.
    EXPECT_EQ(result(), "wal");
    run("pragma table_info(tbl_Races)", 1);
    EXPECT_EQ(result(), "0");
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(DbCommand, NothingIsLeftToRunInTheProgramsWritesAndVacuumAndLoadExtensionSayWhy) {
    // Counts all triggers, so the before and after totals show whether any were added or left
    // dropped.
    const auto triggers = [this] { return num("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"); };
    const int64_t before = triggers();
    // The target of VACUUM INTO is placed beside the database file, so its absence can be checked
    // afterwards.
    const std::string copy = (std::filesystem::path(db->fileName()).parent_path() / "copy.db").string();
    struct Case {
        std::string sql;
        const char* says;
    } refused[] = {
        {"CREATE TRIGGER zz_slow AFTER INSERT ON tbl_SysRetrieve2 BEGIN SELECT count(*) FROM (WITH RECURSIVE "
         "c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c LIMIT 5000000) SELECT x FROM c); END",
         "CREATE TRIGGER is not run in this window"},
        {"create temp trigger t before delete on tbl_Races begin select 1; end", "CREATE TRIGGER is not run"},
        {"VACUUM", "VACUUM is not run in this window: it rewrites the whole database file"},
        {"/* tidy */ vacuum main", "VACUUM is not run in this window"},
        {"VACUUM INTO '" + copy + "'", "VACUUM INTO is not run in this window"},
        // SQLite's own answer would be a bare "not authorized".
        {"select load_extension('libm.so.6')",
         "load_extension is not run in this window: a library it loads"},
        {"SELECT ID FROM tbl_Races WHERE LOAD_EXTENSION('x', 'y') IS NULL", "load_extension is not run"},
    };
    // Each case is matched by its message prefix. The cases cover a temp trigger, VACUUM written
    // in lower case after a comment, and LOAD_EXTENSION inside a WHERE clause.
    for (const auto& c : refused) {
        run(QString::fromStdString(c.sql), 0);
        EXPECT_TRUE(lastError().startsWith(c.says)) << c.sql << ": " << lastError().toStdString();
    }
    EXPECT_EQ(triggers(), before);
    // The refused VACUUM INTO wrote no file.
    EXPECT_FALSE(std::filesystem::exists(copy));

    // What runs only when a user reads it, or is bounded work on a written row, runs; so does
    // dropping a trigger an outside tool left.
    db->exec("CREATE TRIGGER zz_outside AFTER INSERT ON tbl_Races BEGIN SELECT 1; END");
    prompts.messages.clear();
    for (const char* sql :
         {"create view v_races as select ID from tbl_Races",
          "create index ix_races_course on tbl_Races (lower(Racecourse))", "drop trigger zz_outside"}) {
        run(sql, 0);
        EXPECT_EQ(result(), "Execute completed successfully.") << sql;
    }
    EXPECT_TRUE(prompts.messages.empty()) << lastError().toStdString();
    // The count is back to `before`, because `zz_outside` was created and then dropped.
    EXPECT_EQ(triggers(), before);
}

TEST_F(DbCommand, TheProgramsOwnObjectsAreNeitherAlteredNorDroppedAUsersAre) {
    // A snapshot of the whole schema: type, name and SQL of every object, sorted by name. Any
    // object that was altered, dropped or left behind changes the string.
    const auto schema = [this] {
        return db->queryText(
            "SELECT group_concat(type || name || ifnull(sql, ''), '|') FROM (SELECT * FROM "
            "sqlite_master ORDER BY name)");
    };
    const auto before = schema();
    struct Case {
        const char* sql;
        const char* says;
    } refused[] = {
        {"ALTER TABLE tbl_Bets ADD COLUMN zz_extra INTEGER",
         "ALTER TABLE is not run in this window on the program's own tables: the program reads and copies "
         "tbl_Bets by the columns"},
        {"alter table TBL_TRADES rename to zz_trades",
         "ALTER TABLE is not run in this window on the program's own"},
        {"ALTER TABLE tbl_Bets_old DROP COLUMN Note",
         "ALTER TABLE is not run in this window on the program's own"},
        {"ALTER TABLE tbl_Races RENAME COLUMN Racecourse TO zz_course", "ALTER TABLE is not run"},
        {"DROP TABLE tbl_Bets_old",
         "DROP TABLE is not run in this window on the program's own tables: tbl_Bets_old"},
        {"drop table if exists tbl_SysRetrieve2",
         "DROP TABLE is not run in this window on the program's own"},
        {"DROP INDEX IX_tbl_EventTypes_Code",
         "DROP INDEX is not run in this window on the program's own indexes"},
        {"DROP VIEW vw_Ladder",
         "DROP VIEW is not run in this window on the program's own views: the program reads "
         "vw_Ladder"},
        {"DROP TRIGGER trig_Scommesse_Insert",
         "DROP TRIGGER is not run in this window on the program's own triggers: trig_Scommesse_Insert"},
        {"DROP TRIGGER trig_Insert", "DROP TRIGGER is not run in this window on the program's own triggers"},
    };
    // Messages are cleared for each case, so `lastError` is this statement's own refusal.
    for (const auto& c : refused) {
        prompts.messages.clear();
        run(c.sql, 0);
        EXPECT_TRUE(lastError().startsWith(c.says)) << c.sql << ": " << lastError().toStdString();
    }
    EXPECT_EQ(schema(), before);

    // What a user made is theirs to change, on its own or beside the program's tables.
    prompts.messages.clear();
    // The user's objects include an index and a view on the program's own tbl_Bets, and these are
    // allowed too.
    for (const char* sql :
         {"create table zz_t (a integer)", "alter table zz_t add column b text",
          "alter table zz_t rename to zz_u", "alter table zz_u rename column b to c",
          "alter table zz_u drop column c", "create view zz_v as select a from zz_u", "drop view zz_v",
          "create index zz_i on zz_u (a)", "drop index zz_i", "create index zz_bets_note on tbl_Bets (Note)",
          "drop index zz_bets_note", "create view zz_bets as select ID from tbl_Bets", "drop view zz_bets",
          "drop table zz_u"}) {
        run(sql, 0);
        EXPECT_EQ(result(), "Execute completed successfully.") << sql;
        EXPECT_TRUE(prompts.messages.empty()) << sql << ": " << lastError().toStdString();
    }
    // Every object named with zz was dropped again, and the overall schema matches the snapshot.
    EXPECT_EQ(num("SELECT count(*) FROM sqlite_master WHERE name LIKE 'zz%'"), 0)
        << db->queryText("SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'zz%'").value_or("");
    EXPECT_EQ(schema(), before);
}

TEST_F(DbCommand, StepsThatAreLongInThemselvesAreBounded) {
    db->exec("CREATE TABLE zz_big (a INTEGER, b BLOB)");
    // 4 MB is 4,194,304 bytes, so a 5,000,000-byte blob is over the limit and a 3,000,000-byte
    // blob is under it.
    dialog().setLimits({.valueBytes = 4 * 1024 * 1024, .dropPages = 100});
    // One value past the size: stopped before anything is written.
    run("INSERT INTO zz_big (a, b) VALUES (-1, randomblob(5000000))", 0);
    EXPECT_TRUE(
        lastError().startsWith("The statement was stopped: it made, read or wrote a value (or a row) longer "
                               "than 4 MB"))
        << lastError().toStdString();
    run("INSERT INTO zz_big (a, b) VALUES (-1, randomblob(3000000))", 0);
    EXPECT_EQ(result(), "Execute completed successfully.");
    // Reading a value past the size fails as well, and says why.
    db->exec("INSERT INTO zz_big (a, b) VALUES (-2, zeroblob(6000000))");
    prompts.messages.clear();
    run("select substr(b, 1, 2) from zz_big where a = -2", 1);
    EXPECT_TRUE(lastError().contains("longer than 4 MB")) << lastError().toStdString();
    db->exec("DELETE FROM zz_big");

    // Many values each under the size: the hold's bound stops them about a row past it.
    dialog().setLimits({.writeHold = std::chrono::milliseconds(300), .valueBytes = 4 * 1024 * 1024});
    run("insert into zz_big (a, b) with recursive c(x) as (select 1 union all select x + 1 from c limit "
        "100000) "
        "select x, randomblob(3000000) from c",
        0);
    EXPECT_TRUE(
        lastError().startsWith("The statement was stopped: it held the database's write lock for 0.3"))
        << lastError().toStdString();
    // A DELETE of every row goes row by row, within the same bound (in one step it could not be stopped).
    db->exec(
        "INSERT INTO zz_big (a) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT "
        "2000000) "
        "SELECT x FROM c");
    dialog().setLimits({.writeHold = std::chrono::milliseconds(20)});
    prompts.messages.clear();
    // The count is still 2,000,000 after the stop, so none of the rows deleted before it remain
    // deleted.
    run("delete from zz_big", 0);
    EXPECT_TRUE(lastError().startsWith("The statement was stopped: it held the database's write lock"))
        << lastError().toStdString();
    EXPECT_EQ(num("SELECT count(*) FROM zz_big"), 2000000);
    EXPECT_TRUE(writeLockFree());

    // A table or index too big to drop in one step is not dropped, and the text says how.
    db->exec("CREATE INDEX zz_big_a ON zz_big (a)");
    // With a limit of 100 pages, both the two-million-row table and its index are too big to drop.
    // The message suggests a batched DELETE instead.
    dialog().setLimits({.dropPages = 100});
    for (const char* sql : {"drop table zz_big", "DROP INDEX zz_big_a"}) {
        prompts.messages.clear();
        run(sql, 0);
        EXPECT_TRUE(lastError().contains("is not run in this window for a"))
            << sql << ": " << lastError().toStdString();
        EXPECT_TRUE(lastError().contains("DELETE FROM zz_big WHERE rowid IN (SELECT rowid FROM zz_big LIMIT"))
            << lastError().toStdString();
    }
    EXPECT_EQ(num("SELECT count(*) FROM sqlite_master WHERE name IN ('zz_big', 'zz_big_a')"), 2);
    // This leaves 100 rows, small enough to drop. Dropping the table also removes its index.
    db->exec("DELETE FROM zz_big WHERE a > 100");
    prompts.messages.clear();
    run("drop table zz_big", 0);
    EXPECT_TRUE(prompts.messages.empty()) << lastError().toStdString();
    EXPECT_EQ(num("SELECT count(*) FROM sqlite_master WHERE name IN ('zz_big', 'zz_big_a')"), 0);
}

TEST_F(DbCommand, TheWaitForAndTheHoldOfTheWriteLockAreBounded) {
    // The 300 ms wait limit is the one reported first. The test's own connection holds the lock,
    // so the update gives up waiting and changes nothing.
    dialog().setLimits(
        {.lockWait = std::chrono::milliseconds(300), .writeHold = std::chrono::milliseconds(300)});
    db->exec("INSERT INTO tbl_Races (ID) VALUES (1)");
    db->exec("BEGIN IMMEDIATE");
    run("update tbl_Races set Racecourse = 'x'", 0);
    EXPECT_TRUE(
        lastError().startsWith("The database is busy: another connection held its write lock for 0.3 "
                               "seconds"))
        << lastError().toStdString();
    db->exec("ROLLBACK");
    EXPECT_TRUE(writeLockFree());
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Races WHERE Racecourse = 'x'"), 0);

    // A long write: another connection's job insert gets through while it runs.
    QSignalSpy done(&dialog(), &frm_DbCommand::finished);
    // The subquery counts 100,000,000 rows, so the update holds the write lock until the hold
    // limit stops it.
    dialog().findChild<QPlainTextEdit*>("rtb_SQL")->setPlainText(
        "update tbl_Races set Racecourse = (with recursive c(x) as (select 1 union all select x + 1 from c "
        "limit 100000000) select count(*) from c)");
    dialog().btn_SQL_Click(0);
    QElapsedTimer t;
    t.start();
    while (writeLockFree() && dialog().running() && t.elapsed() < kHangGuardMs) QTest::qWait(5);
    {
        core::db::OpenOptions o;
        o.busyTimeoutSeconds = 30;  // far longer than the statement may hold the lock
        auto other = core::db::Connection::open(db->fileName(), o);
        // The insert waits up to 30 s for the lock, which the dialog gives up after 0.3 s.
        other->exec("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('noop')");
    }
    ASSERT_TRUE(done.wait(kHangGuardMs));
    EXPECT_TRUE(
        lastError().startsWith("The statement was stopped: it held the database's write lock for 0.3 "
                               "seconds"))
        << lastError().toStdString();
    // The stopped update changed no rows, and the other connection's job went in.
    EXPECT_EQ(num("SELECT count(*) FROM tbl_Races WHERE Racecourse IS NOT NULL"), 0);
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'noop'"), 1);
    EXPECT_TRUE(writeLockFree());
}

}  // namespace
}  // namespace tarvolen::test
