/*
 * Tests the start-up windows: the status window that shows log lines, the SQL connection dialog
 * and the pure rules behind it, the login window, screenshots of all three, and the data reset
 * question. Fixtures open a log in a temporary directory in SetUp and close it in TearDown, so
 * each window writes into a fresh file the test can read back. Windows are driven directly, with
 * QTest clicks, injected callbacks and explicit tick() calls in place of real timers. Log lines
 * written on other threads reach a window only once processEvents runs.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/exchange_session.h"
#include "app/startup/frm_log.h"
#include "app/startup/frm_login_j.h"
#include "app/startup/frm_sql_connection.h"
#include "app/startup/log_error_box.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/exchange/session.h"
#include "core/startup/connection_candidates.h"
#include "core/startup/ini.h"
#include "support/fresh_database.h"
#include "support/temp_dir.h"

namespace tarvolen::app::startup {
namespace {

using core::startup::AutoconnectCountdown;
using core::startup::ConnectionCandidates;

// The file is read in binary so its bytes come back unchanged. A file that cannot be opened gives
// an empty string, because the stream's buffer reports end at once.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// --- Status window -------------------------------------------------------------------

class StatusWindow : public ::testing::Test {
  protected:
    // Opening the log before the window exists lets frm_Log's banner land in this test's file.
    // TearDown closes it so the next test's OpenLog starts a new file.
    void SetUp() override { core::OpenLog(dir_.path() / "LogTarvolen.txt"); }
    void TearDown() override { core::closeLog(); }
    test::TempDir dir_{"tarvolen-status"};
};

TEST_F(StatusWindow, BannerProgressAndCriticalDisplayAfterExitProgram) {
    frm_Log window;
    window.show();
    // The file is read after show(), which is where the test expects the 75-character rule and the
    // version line to have been written.
    const std::string banner = readFile(dir_.path() / "LogTarvolen.txt");
    EXPECT_NE(banner.find(std::string(75, '=')), std::string::npos);
    EXPECT_NE(banner.find(std::string("Tarvolen ") + TARVOLEN_VERSION), std::string::npos);
    EXPECT_EQ(window.findChild<QLabel*>("Label2")->text(), QString("Version ") + TARVOLEN_VERSION);
    EXPECT_EQ(window.caption(), "Starting Tarvolen...");

    auto* exitButton = window.findChild<QToolButton*>("Command1");
    ASSERT_TRUE(exitButton);
    EXPECT_FALSE(exitButton->isVisible());

    // Progress runs from 0 of 4, and each logged line counts one step. After two lines that is
    // 2/4, so with a 200 px full bar the width should be 100.
    core::SetStartupProgress(0, 4);
    core::WriteLog("one");
    core::WriteLog("two");
    EXPECT_EQ(window.progressWidth(), window.progressFullWidth() / 2);

    int opened = 0;
    // Replacing openLog with a counting lambda keeps the test from opening a real viewer;
    // returning true reports that the open succeeded.
    window.openLog = [&](const QString& file) {
        ++opened;
        EXPECT_TRUE(file.endsWith("LogTarvolen.txt"));
        return true;
    };
    auto* label1 = window.findChild<QLabel*>("Label1");
    QTest::mouseClick(label1, Qt::LeftButton);
    EXPECT_EQ(opened, 0);  // a step caption opens nothing

    // This exact line switches the window into its critical display: the critical caption, an
    // underlined red link and a visible Exit button.
    core::WriteLog("Exit program.");
    EXPECT_TRUE(window.criticalDisplay());
    EXPECT_EQ(window.caption(), frm_Log::kCriticalCaption);
    EXPECT_TRUE(label1->font().underline());
    EXPECT_TRUE(label1->styleSheet().contains("red"));
    EXPECT_TRUE(exitButton->isVisible());
    // Only now is the caption a link, so this click is the one that calls openLog.
    QTest::mouseClick(label1, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(window.criticalDisplay());  // the display stays

    int exits = 0;
    window.onExit = [&] { ++exits; };
    QTest::mouseClick(exitButton, Qt::LeftButton);
    EXPECT_EQ(exits, 1);

    // showClosing takes back the link styling and disables Exit, so nothing can be clicked during
    // shut-down.
    window.showClosing();
    EXPECT_EQ(window.caption(), "Closing Tarvolen...");
    EXPECT_FALSE(label1->font().underline());
    EXPECT_FALSE(exitButton->isEnabled());
}

TEST_F(StatusWindow, LinesFromAWorkerThreadReachTheWindowQueued) {
    frm_Log window;
    core::SetStartupProgress(0, 2);
    // Joining before the first check means the write has surely finished. A false result therefore
    // shows the window change is queued, not that the worker has not run yet.
    std::thread([] { core::WriteLog("Exit program."); }).join();
    EXPECT_FALSE(window.criticalDisplay());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.criticalDisplay());
}

TEST_F(StatusWindow, TheBannerIsWrittenOnceAndLaterLinesDoNotRepeatIt) {
    {
        frm_Log window;
        window.show();
        window.hide();  // start-up is over
        core::WriteLog("a later line");
    }
    const std::string log = readFile(dir_.path() / "LogTarvolen.txt");
    const std::string versionLine = std::string("Tarvolen ") + TARVOLEN_VERSION;
    // find equals rfind when the line occurs once, but also when it is absent, where both are
    // npos. The first test checks that it is present.
    EXPECT_EQ(log.find(versionLine), log.rfind(versionLine)) << log;
    EXPECT_NE(log.find("a later line"), std::string::npos);
}

// With error trapping on, a line the log cannot take shows its error in a box
// and the caller goes on; a worker's failure shows on the GUI thread, and
// failures while a box is open are not stacked.
TEST_F(StatusWindow, AnUnwritableLineShowsItsErrorInABoxWhenTrapped) {
    // Each shown description is recorded, along with whether the callback ran on the GUI thread.
    QStringList shown;
    std::vector<bool> onGuiThread;
    LogErrorBox box([&](const QString& description) {
        shown << description;
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        // The callback logs again while its box is open. The next assertion expects one box, not
        // two, so a failure inside the box must not open another.
        core::WriteLog("fails again while the box is open");
    });
    core::OpenLog("/dev/full");  // every write fails with "no space"
    core::setManageErrors(true);
    EXPECT_NO_THROW(core::WriteLog("lost"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("/dev/full")) << shown[0].toStdString();

    // The worker's failure is queued to the GUI thread: the count stays 1 until processEvents
    // delivers it and makes it 2.
    std::thread([] { core::WriteLog("lost on a worker"); }).join();
    EXPECT_EQ(shown.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(onGuiThread, (std::vector<bool>{true, true}));

    core::setManageErrors(false);  // not trapped: the caller gets the error, no box
    EXPECT_THROW(core::WriteLog("lost again"), core::LogError);
    EXPECT_EQ(shown.size(), 2);
}

// --- Connection dialog ---------------------------------------------------------------

TEST(ConnectionDialogRules, ListRules) {
    // Each case gives the INI value, the registered names, the expected combo items and the
    // expected selected index, where -1 means none is selected.
    const struct {
        std::string ini;
        std::vector<std::string> registered;
        std::vector<std::string> items;
        int selected;
    } cases[] = {
        {"", {}, {"data"}, -1},
        {"/srv/db", {}, {"/srv/db", "data"}, 0},
        {"DATA", {}, {"DATA"}, 0},  // the default in another letter case is not added twice
        {"data",
         {"MSSQLServer", "mssqlserver", "live", "DATA", "Test"},
         {"data", "data/live", "data/Test"},
         0},
        {"live", {"LIVE", "old"}, {"live", "data", "data/old"}, 0},
        // bare names are compared: an INI value written with the default in front does not suppress it
        {"data/live", {"live"}, {"data/live", "data", "data/live"}, 0},
    };
    for (const auto& c : cases) {
        // The arguments are the INI value, the default folder name and the registered names; the
        // result carries items and selected.
        const auto list = ConnectionCandidates(c.ini, "data", c.registered);
        EXPECT_EQ(list.items, c.items) << c.ini;
        EXPECT_EQ(list.selected, c.selected) << c.ini;
    }
}

TEST(ConnectionDialogRules, CountdownShowsNineToZeroAndPausesWhileUnticked) {
    AutoconnectCountdown countdown;
    std::vector<std::string> captions;
    // Ticked calls count down 9, 8, 7, 6, 5 and leave 4 as the next number to show.
    for (int i = 0; i < 5; ++i) {
        auto t = countdown.tick(true);
        captions.push_back(t.caption);
        EXPECT_FALSE(t.connect);
    }
    EXPECT_EQ(captions.front(), "Autoconnect in 9 sec.");
    EXPECT_EQ(captions.back(), "Autoconnect in 5 sec.");
    // Unticked while it shows 4: the number stays.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(countdown.tick(false).caption, "Autoconnect in 4 sec.");
    // After the pause these four ticked calls show 4, 3, 2 and 1. So ten ticked calls in all are
    // needed, and only the tenth, showing 0, asks to connect.
    for (int n = 4; n > 0; --n) EXPECT_FALSE(countdown.tick(true).connect);
    const auto last = countdown.tick(true);
    EXPECT_EQ(last.caption, "Autoconnect in 0 sec.");
    EXPECT_TRUE(last.connect);
}

TEST(ConnectionDialogWindow, CountdownConnectsWithTheChosenInstance) {
    // The arguments are the INI folder, the database name, the default folder and the registered
    // names. Following the list rules, the combo holds "/srv/db", "data" and "data/old", with
    // "/srv/db" selected.
    frm_SqlConnection dialog("/srv/db", "TarvolenDB", "data", {"old"});
    EXPECT_EQ(dialog.windowTitle(), " Tarvolen - SQL Server connection");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("Text1")->text(), "TarvolenDB");
    auto* combo = dialog.findChild<QComboBox*>("Combo1");
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "/srv/db");
    EXPECT_EQ(dialog.timer()->interval(), 1000);
    EXPECT_TRUE(dialog.timer()->isActive());
    // Nine ticks show 9 down to 1. The tenth shows 0, answers with the combo's current text and
    // stops the timer.
    for (int i = 0; i < 9; ++i) dialog.tick();  // the fake clock: ticks driven by the test
    EXPECT_EQ(dialog.findChild<QCheckBox*>("Check1")->text(), "Autoconnect in 1 sec.");
    EXPECT_TRUE(dialog.answer().empty());
    dialog.tick();
    EXPECT_EQ(dialog.answer(), "/srv/db");
    EXPECT_FALSE(dialog.timer()->isActive());
}

TEST(ConnectionDialogWindow, ButtonsAndClosingAnswer) {
    const struct {
        const char* button;
        const char* typed;
        const char* answer;
    } cases[] = {
        {"Command1_0", "/typed/elsewhere", "/typed/elsewhere"},  // a folder not in the list is tried
        {"Command1_0", "", "[cancel]"},                          // Connect with an empty field
        {"Command1_1", "/x", "[cancel]"},
        {"Command1_2", "/x", "[cancel]"},  // Exit Program
    };
    for (const auto& c : cases) {
        frm_SqlConnection dialog("", "", "data", {});
        // setEditText types into the combo's editable field, so the Connect case can try a folder
        // that is not among the items.
        dialog.findChild<QComboBox*>("Combo1")->setEditText(c.typed);
        QTest::mouseClick(dialog.findChild<QPushButton*>(c.button), Qt::LeftButton);
        EXPECT_EQ(dialog.answer(), c.answer) << c.button << " " << c.typed;
    }
    // Closing the window without pressing a button also gives "[cancel]", the same answer as
    // Cancel and Exit.
    frm_SqlConnection closed("", "", "data", {});
    closed.show();
    closed.close();
    EXPECT_EQ(closed.answer(), "[cancel]");
}

TEST(ConnectionDialogWindow, CountdownExpiringOnAnEmptyFieldCancels) {
    // An empty INI value leaves the list as just "data" with nothing selected, so the field is
    // empty when the countdown ends.
    frm_SqlConnection dialog("", "", "data", {});
    EXPECT_EQ(dialog.findChild<QComboBox*>("Combo1")->currentText(), "");
    for (int i = 0; i < 10; ++i) dialog.tick();
    EXPECT_EQ(dialog.answer(), "[cancel]");
}

// --- Login window --------------------------------------------------------------------

class LoginWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program folder is pointed at the temp directory so the window reads the tarvolen.ini
        // written by ini(). TearDown resets it to empty so later tests do not see this file.
        core::startup::SetProgramFolder(dir_.path());
        core::OpenLog(dir_.path() / "LogTarvolen.txt");
    }
    void TearDown() override {
        core::closeLog();
        core::startup::SetProgramFolder({});
    }
    void ini(const std::string& text) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any window is built. Binary mode keeps "\n" exactly as given.
        std::ofstream(dir_.path() / "tarvolen.ini", std::ios::binary) << text;
    }
    test::TempDir dir_{"tarvolen-login"};
};

TEST_F(LoginWindow, PrefillEntryPointsAndErrorColours) {
    // identity_host_global supplies the first entry point. The replies are used in order, and at()
    // throws if a fourth login attempt happens.
    ini("uid=practice\npwd=secret\nidentity_host_global=http://127.0.0.1:5555/\n");
    std::vector<std::string> urls;
    std::vector<LoginAttemptResult> replies = {
        {false, "", "401 HTTP_STATUS_DENIED", LoginAttemptResult::Colour::Red},
        {false, "", "0 broken", LoginAttemptResult::Colour::DarkRed},
        {true, "TOKEN", "", LoginAttemptResult::Colour::Black},
    };
    size_t next = 0;
    frm_LoginJ window([&](const std::string& url, const std::string& uid, const std::string& pwd) {
        urls.push_back(url);
        EXPECT_EQ(uid, "practice");
        EXPECT_EQ(pwd, "secret");
        return replies.at(next++);
    });
    EXPECT_EQ(window.windowTitle(), "Betfair Login");
    auto* error = window.findChild<QLabel*>("lbl_Error");
    EXPECT_EQ(error->text(), frm_LoginJ::kPrompt);
    EXPECT_EQ(window.findChild<QLineEdit*>("txtUid")->text(), "practice");
    auto* pwd = window.findChild<QLineEdit*>("txtPwd");
    EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
    auto* entry = window.findChild<QComboBox*>("lstEntryPoints");
    EXPECT_EQ(entry->count(), 3);
    EXPECT_EQ(entry->currentIndex(), 0);

    window.show();
    QTest::mouseClick(window.findChild<QPushButton*>("cmdLogIn"), Qt::LeftButton);
    EXPECT_EQ(error->text(), "401 HTTP_STATUS_DENIED");
    // Red shows as #c00000 and DarkRed as #800000.
    EXPECT_TRUE(error->styleSheet().contains("#c00000"));
    // Enter in the password box logs in (Login is the default button).
    pwd->setFocus();
    QTest::keyClick(pwd, Qt::Key_Return);
    EXPECT_EQ(error->text(), "0 broken");
    EXPECT_TRUE(error->styleSheet().contains("#800000"));
    EXPECT_TRUE(window.isVisible());
    // Index 2 selects the third entry point, which is the fixed URL last in the expected list
    // below.
    entry->setCurrentIndex(2);
    QTest::mouseClick(window.findChild<QPushButton*>("cmdLogIn"), Qt::LeftButton);
    EXPECT_EQ(window.loginStatus(), "SUCCESS");
    EXPECT_EQ(window.sessionToken(), "TOKEN");
    EXPECT_FALSE(window.isVisible());
    // The first two attempts used index 0, built from identity_host_global with "api/login"
    // appended.
    EXPECT_EQ(urls,
              (std::vector<std::string>{"http://127.0.0.1:5555/api/login", "http://127.0.0.1:5555/api/login",
                                        "https://identitysso.betfair.se/api/login"}));
}

TEST_F(LoginWindow, ClosingWithoutALoginCancelsAndEmptySettingsLeaveEmptyBoxes) {
    ini("");
    // Every attempt is refused, so closing after logIn() leaves no status but "[cancel]". The
    // refusal text is never taken as success.
    frm_LoginJ window([](const std::string&, const std::string&, const std::string&) {
        return LoginAttemptResult{false, "", "SUCCESS?: ", LoginAttemptResult::Colour::Red};
    });
    EXPECT_EQ(window.findChild<QLineEdit*>("txtUid")->text(), "");
    EXPECT_EQ(window.findChild<QLineEdit*>("txtPwd")->text(), "");
    window.show();
    window.logIn();
    window.close();
    EXPECT_EQ(window.loginStatus(), "[cancel]");
}

}  // namespace
}  // namespace tarvolen::app::startup

namespace tarvolen::app::startup {
namespace {

// Grabs the status window during start-up and the login window; with
// TARVOLEN_SCREENSHOT_DIR set the pictures are kept there as PNG files.
TEST(StartupScreenshots, StatusWindowDuringStartupAndLoginWindow) {
    // With no fixture, this test sets and resets the program folder and the log itself, and closes
    // the log at the end.
    test::TempDir dir("tarvolen-shots");
    core::startup::SetProgramFolder(dir.path());
    std::ofstream(dir.path() / "tarvolen.ini") << "uid=practice\npwd=practice\n";
    core::OpenLog(dir.path() / "LogTarvolen.txt");
    const QString out = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    {
        frm_Log status;
        status.show();
        // 30 lines out of 81 steps put the bar at about 37 percent full when the picture is taken.
        core::SetStartupProgress(0, 81);
        for (int i = 0; i < 30; ++i) core::WriteLog("step");
        status.setCaption("Creating New Service Broker...");
        // processEvents lets pending paints run, so grab() captures the updated caption and bar.
        QCoreApplication::processEvents();
        const QPixmap shot = status.grab();
        EXPECT_EQ(shot.size(), status.size());
        // Pictures are written only when TARVOLEN_SCREENSHOT_DIR is set; otherwise only the size
        // check runs.
        if (!out.isEmpty()) shot.save(out + "/frm_Log_startup.png");
        core::WriteLog("Exit program.");
        QCoreApplication::processEvents();
        if (!out.isEmpty()) status.grab().save(out + "/frm_Log_critical.png");
    }
    {
        frm_LoginJ login([](const std::string&, const std::string&, const std::string&) {
            return LoginAttemptResult{false, "",
                                      "INVALID_USERNAME_OR_PASSWORD: ", LoginAttemptResult::Colour::Red};
        });
        login.show();
        QCoreApplication::processEvents();
        const QPixmap shot = login.grab();
        EXPECT_FALSE(shot.isNull());
        if (!out.isEmpty()) shot.save(out + "/frm_LoginJ.png");
        login.logIn();
        QCoreApplication::processEvents();
        if (!out.isEmpty()) login.grab().save(out + "/frm_LoginJ_refused.png");
    }
    {
        frm_SqlConnection dialog("data", "TarvolenDB", "data", {"archive"});
        dialog.show();
        // One tick makes the check box show "Autoconnect in 9 sec." in the picture.
        dialog.tick();
        QCoreApplication::processEvents();
        if (!out.isEmpty()) dialog.grab().save(out + "/frm_SqlConnection.png");
    }
    core::closeLog();
    core::startup::SetProgramFolder({});
}

// Logging in with another account asks for the data reset: the question keeps its text and says,
// before asking, what the account used before still holds live on the exchange.
TEST(DataResetQuestion, SaysWhatTheAccountUsedBeforeLeavesOnTheExchange) {
    test::FreshDatabase fresh;
    auto db = fresh.open();
    // One tbl_Bets row is inserted; the expected question counts it as one order left live on the
    // exchange.
    db->exec(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
        "noTrig) "
        "VALUES (1, '1.1', 1, 11, 'LIMIT', 'P', 1001, 1)");
    const QString original = QString::fromUtf8(core::exchange::kDataResetText);
    // The text up to its last CRLF is kept, so the sentence about live orders is expected to sit
    // just before the closing question.
    const qsizetype ask = original.lastIndexOf("\r\n");
    EXPECT_EQ(
        ExchangeSession::DataResetQuestion(*db),
        original.left(ask) +
            "\r\nThe account used before holds 1 order live on the exchange: it stays there, held by no "
            "bet, and Tarvolen will neither follow nor cancel it.\r\nDo you want to continue?");
}

}  // namespace
}  // namespace tarvolen::app::startup
