// The whole start-up of the desktop program against the local exchange: a fresh
// program folder, the login window confirmed with the practice account, the
// running program, and the shut-down with its logout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_registry.h"
#include "app/options/frm_options.h"
#include "app/startup/exchange_session.h"
#include "app/startup/frm_log.h"
#include "app/startup/frm_login_j.h"
#include "app/startup/startup_host.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/gui/number_format.h"
#include "core/mainwindow/runners_read.h"
#include "core/startup/connections.h"
#include "core/startup/program_entry.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "sim/exchange.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tarvolen::app::startup {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Presses the login window's Login button as soon as the window is up.
// A program folder with a data folder and settings that point the program at the local exchange
// at `url` (practice account, GB and IE horse racing, no strategies imported), plus `extra` lines.
void writePracticeIni(const fs::path& home, const std::string& url, const std::string& extra = "") {
    fs::create_directories(home / "data");
    std::ofstream(home / "tarvolen.ini")
        << "manage_errors=1\nmasterdb_connection_string={data_source}\n"
           "tarvolendb_connection_string=file:{data_source}/"
           "{dbname}.db\ndata_source=data\ndbname=TarvolenDB\n"
           "start_configuration=0\nstart_api=api_standard\nimport_strategies=0\n"
        << extra << "WinHttpRequest_Timeout=10000\nuid=demo\npwd=demo\nidentity_host_global=" << url
        << "\nDefaultEndPoint=" << url << "/exchange/betting/json-rpc/v1\n";
}

void confirmLoginWhenShown(int* presses) {
    QTimer::singleShot(20, [presses] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "frm_LoginJ" && w->isVisible()) {
                ++*presses;
                w->findChild<QPushButton*>("cmdLogIn")->click();
                return;
            }
        }
        confirmLoginWhenShown(presses);
    });
}

// Closes the login window without a login as soon as it is up.
void cancelLoginWhenShown() {
    QTimer::singleShot(20, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "frm_LoginJ" && w->isVisible()) {
                w->close();
                return;
            }
        }
        cancelLoginWhenShown();
    });
}

TEST(PracticeRun, CancelledLoginShutsDownWithoutALogout) {
    sim::Config config;
    sim::Exchange exchange(config);
    exchange.start();
    const std::string url = exchange.baseUrl();
    test::TempDir home("tarvolen-practice");
    writePracticeIni(home.path(), url);
    std::unique_ptr<frm_Log> status;
    ASSERT_TRUE(core::startup::startBeforeWindows(home.path(), [&] {
                    status = std::make_unique<frm_Log>();
                }).proceed);
    AppStartup host(status.get());
    ExchangeSession session;
    host.exchangeLogin_ = [&] { return session.login(*core::startup::AppDbConnection()); };
    host.sessionToken_ = [&] { return session.sessionToken(); };
    host.logout_ = [&] { session.logout(); };
    cancelLoginWhenShown();
    EXPECT_EQ(core::startup::RunStartup(host), core::startup::StartupOutcome::ShutDown);
    EXPECT_TRUE(host.shutDownRan());
    const std::string log = readFile(home.path() / "LogTarvolen.txt");
    const auto a = log.find("Releasing service broker"), b = log.find("Unload system tray icon"),
               c = log.find("Unload exe");
    ASSERT_NE(c, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(log.find("Exit program."), std::string::npos);
    for (const auto& r : exchange.requests()) EXPECT_EQ(r.path.find("/api/logout"), std::string::npos);
    core::closeLog();
    core::startup::setSettingsHooks({});
    exchange.stop();
}

TEST(PracticeRun, FreshFolderLogsInToTheLocalExchangeAndShutsDownWithALogout) {
    sim::Config config;
    sim::Exchange exchange(config);
    exchange.start();
    const std::string url = exchange.baseUrl();

    test::TempDir home("tarvolen-practice");
    writePracticeIni(home.path(), url, "start_stopped=0\n");

    std::unique_ptr<frm_Log> status;
    const auto early =
        core::startup::startBeforeWindows(home.path(), [&] { status = std::make_unique<frm_Log>(); });
    ASSERT_TRUE(early.proceed);
    AppStartup host(status.get());
    ExchangeSession session;
    host.exchangeLogin_ = [&] { return session.login(*core::startup::AppDbConnection()); };
    host.accountChangeCheck_ = [&] { return session.accountChangeCheck(*core::startup::AppDbConnection()); };
    host.readAccountDetails_ = [&] { return session.readAccountDetails(*core::startup::AppDbConnection()); };
    host.sessionToken_ = [&] { return session.sessionToken(); };
    host.logout_ = [&] { session.logout(); };

    int presses = 0;
    confirmLoginWhenShown(&presses);
    const auto outcome = core::startup::RunStartup(host);
    const std::string log = readFile(home.path() / "LogTarvolen.txt");
    ASSERT_EQ(outcome, core::startup::StartupOutcome::Running) << log;
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(session.sessionToken().empty());
    EXPECT_EQ(core::exchange::RegisteredSessionToken(), session.sessionToken());
    EXPECT_NE(log.find("login_status=SUCCESS"), std::string::npos) << log;
    EXPECT_EQ(log.find("Exit program."), std::string::npos) << log;
    EXPECT_EQ(log.find("demo\r\n"), std::string::npos);  // the password is not logged
    EXPECT_TRUE(status->runningDisplay());               // no tray here: the status window is the way out
    // The first job reaches the exchange through the broker and fills the account figures.
    auto* db = core::startup::AppDbConnection();
    std::optional<std::string> fundsResult;
    test::WaitUntil([&] {
        fundsResult =
            db->queryText("select result_txt from tbl_SysRetrieve2 where process='getAccountFunds'");
        return fundsResult.has_value();
    });
    EXPECT_EQ(fundsResult.value_or("<open>"), "OK");
    EXPECT_GT(
        db->queryDouble("select ValueNum from tbl_SysCfg where Codice='bf_balance_available'").value_or(0),
        0);

    exchange.clearRequests();
    // The exchange sits on the first logout call for 3 s (the request time-out is 10 s): the
    // shut-down gives that attempt up after its own short bound and logs out with the next.
    exchange.injectFailure({.pathContains = "/api/logout", .delayMs = 3000});
    host.shutDown();
    EXPECT_TRUE(session.sessionToken().empty());
    bool loggedOut = false;
    for (const auto& r : exchange.requests())
        if (r.path.find("/api/logout") != std::string::npos) loggedOut = true;
    EXPECT_TRUE(loggedOut);
    const std::string after = readFile(home.path() / "LogTarvolen.txt");
    EXPECT_NE(after.find("logOutBetfair (2/3)"), std::string::npos) << after;
    EXPECT_NE(after.find("logOutBetfair success"), std::string::npos);
    EXPECT_NE(after.find("Unload exe"), std::string::npos);
    core::closeLog();
    core::startup::setSettingsHooks({});
    exchange.stop();
}

// What the main window's grids show for a few amounts: each money column's format applied with
// its grid's own settings, and a runner's price cell as the runners refresh composes it.
QStringList gridAmounts(QWidget* main) {
    QStringList out;
    for (const char* name : {"LV_1", "LV_2", "LV_3", "Ls", "ls_Types"}) {
        auto* grid = main->findChild<gui::Grid*>(name);
        if (!grid) {
            out << QString(name) + " missing";
            continue;
        }
        const gui::GridModel* model = grid->gridModel();
        for (const gui::GridColumn& c : model->columns()) {
            if (!c.format.contains(QString::fromUtf8("\xE2\x82\xAC")) &&
                !c.format.contains(QString::fromUtf8("\xC2\xA3")))
                continue;
            out << QString(name) + "." + c.key + " " +
                       QString::fromStdString(
                           core::gui::FormatNumber(-1234.5, c.format.toStdString(), model->formatSettings()));
        }
    }
    out << QString::fromStdString(core::mainwindow::PriceCellText(
        5.8, 68.4, core::startup::Global().CurrencySymbol, core::startup::Startup().DecimalSeparator));
    return out;
}

// The account's currency symbol (the local exchange's account is in pounds) is on every amount from
// the first main window of a fresh start on, as it is after the Options window's Save.
TEST(PracticeRun, TheGridsFormatAmountsTheSameAfterTheStartAsAfterAnOptionsSave) {
    sim::Config config;
    sim::Exchange exchange(config);
    exchange.start();
    const std::string url = exchange.baseUrl();
    test::TempDir home("tarvolen-practice");
    writePracticeIni(home.path(), url);
    std::unique_ptr<frm_Log> status;
    ASSERT_TRUE(core::startup::startBeforeWindows(home.path(), [&] {
                    status = std::make_unique<frm_Log>();
                }).proceed);
    gui::WindowRegistry registry;
    test::RecordingPrompts prompts;
    const WindowContext context{.registry = registry, .tray = {}, .prompts = &prompts};
    RegisterWindows(context);
    AppStartup host(status.get());
    ExchangeSession session;
    host.exchangeLogin_ = [&] { return session.login(*core::startup::AppDbConnection()); };
    host.accountChangeCheck_ = [&] { return session.accountChangeCheck(*core::startup::AppDbConnection()); };
    host.readAccountDetails_ = [&] { return session.readAccountDetails(*core::startup::AppDbConnection()); };
    host.sessionToken_ = [&] { return session.sessionToken(); };
    host.logout_ = [&] { session.logout(); };
    host.loadMainWindows_ = [&] { registry.get("frm_Main"); };
    int presses = 0;
    confirmLoginWhenShown(&presses);
    ASSERT_EQ(core::startup::RunStartup(host), core::startup::StartupOutcome::Running)
        << readFile(home.path() / "LogTarvolen.txt");

    QWidget* main = registry.find("frm_Main");
    ASSERT_TRUE(main);
    const QStringList afterStart = gridAmounts(main);
    EXPECT_TRUE(afterStart.filter("ls_Types.Tam").value(0).endsWith("-1,235\xC2\xA3"))
        << afterStart.join("|").toStdString();
    for (const QString& amount : afterStart)
        EXPECT_TRUE(amount.endsWith(QString::fromUtf8("\xC2\xA3"))) << amount.toStdString();

    auto* options = dynamic_cast<options::frm_Options*>(registry.open("frm_Options"));
    ASSERT_TRUE(options);
    options->btn_Options_Click(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(registry.find("frm_Options"), nullptr) << prompts.messages.size();  // saved and closed
    // A Save that changes the scope rebuilds the main window from the settings it loaded.
    main = registry.reload("frm_Main");
    ASSERT_TRUE(main);
    EXPECT_EQ(gridAmounts(main), afterStart);

    host.shutDown();
    core::closeLog();
    core::startup::setSettingsHooks({});
    exchange.stop();
}

}  // namespace
}  // namespace tarvolen::app::startup
