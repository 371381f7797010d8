// The whole start-up of the desktop program against the local exchange: a fresh
// program folder, the login window confirmed with the practice account, the
// running program, and the shut-down with its logout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/startup/exchange_session.h"
#include "app/startup/frm_log.h"
#include "app/startup/frm_login_j.h"
#include "app/startup/startup_host.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/startup/connections.h"
#include "core/startup/program_entry.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "sim/exchange.h"
#include "support/temp_dir.h"

namespace tarvolen::app::startup {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Presses the login window's Login button as soon as the window is up.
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
    fs::create_directories(home.path() / "data");
    std::ofstream(home.path() / "tarvolen.ini")
        << "manage_errors=1\nmasterdb_connection_string={data_source}\n"
           "tarvolendb_connection_string=file:{data_source}/"
           "{dbname}.db\ndata_source=data\ndbname=TarvolenDB\n"
           "start_configuration=0\nstart_api=api_standard\nimport_strategies=0\n"
           "WinHttpRequest_Timeout=10000\nuid=demo\npwd=demo\nidentity_host_global="
        << url << "\nDefaultEndPoint=" << url << "/exchange/betting/json-rpc/v1\n";
    std::unique_ptr<frm_Log> status;
    ASSERT_TRUE(core::startup::startBeforeWindows(home.path(), [&] {
                    status = std::make_unique<frm_Log>();
                }).proceed);
    AppStartup host(status.get());
    host.wait_ = [](std::chrono::milliseconds) {};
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
    fs::create_directories(home.path() / "data");
    std::ofstream(home.path() / "tarvolen.ini")
        << "manage_errors=1\nmasterdb_connection_string={data_source}\n"
           "tarvolendb_connection_string=file:{data_source}/"
           "{dbname}.db\ndata_source=data\ndbname=TarvolenDB\n"
           "start_configuration=0\nstart_api=api_standard\nimport_strategies=0\nstart_stopped=0\n"
           "WinHttpRequest_Timeout=10000\nuid=demo\npwd=demo\n"
           "identity_host_global="
        << url << "\nDefaultEndPoint=" << url << "/exchange/betting/json-rpc/v1\n";

    std::unique_ptr<frm_Log> status;
    const auto early =
        core::startup::startBeforeWindows(home.path(), [&] { status = std::make_unique<frm_Log>(); });
    ASSERT_TRUE(early.proceed);
    AppStartup host(status.get());
    host.wait_ = [](std::chrono::milliseconds) {};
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
    EXPECT_EQ(status->caption(), "Tarvolen is running.");
    // The first job reaches the exchange through the broker and fills the account figures.
    auto* db = core::startup::AppDbConnection();
    std::optional<std::string> fundsResult;
    for (int i = 0; i < 100 && !fundsResult; ++i) {
        fundsResult =
            db->queryText("select result_txt from tbl_SysRetrieve2 where process='getAccountFunds'");
        if (!fundsResult) QThread::msleep(50);
    }
    EXPECT_EQ(fundsResult.value_or("<open>"), "OK");
    EXPECT_GT(
        db->queryDouble("select ValueNum from tbl_SysCfg where Codice='bf_balance_available'").value_or(0),
        0);

    exchange.clearRequests();
    host.shutDown();
    EXPECT_TRUE(session.sessionToken().empty());
    bool loggedOut = false;
    for (const auto& r : exchange.requests())
        if (r.path.find("/api/logout") != std::string::npos) loggedOut = true;
    EXPECT_TRUE(loggedOut);
    const std::string after = readFile(home.path() / "LogTarvolen.txt");
    EXPECT_NE(after.find("Unload exe"), std::string::npos);
    core::closeLog();
    core::startup::setSettingsHooks({});
    exchange.stop();
}

}  // namespace
}  // namespace tarvolen::app::startup
