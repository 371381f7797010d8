/*
 * Prepares each main-window test on a fresh database: SetUp writes an ini and one delivered
 * strategy file into the program folder, runs the global settings load on that database and
 * captures every log line in logLines. Tests then open main windows either with open(), which
 * keeps them in windows until TearDown, or through the registry using environment(). The helper
 * methods read and write configuration, layout, grid, job, strategy and market rows directly, so a
 * test can arrange state before a window loads and check afterwards what a close stored.
 */
#pragma once
// A fresh database after the first start's settings load (the delivered "Manual - Free Hand"
// strategy imported as strategy 1), a window registry, and main windows opened on them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/gui/window_registry.h"
#include "app/mainwindow/frm_main.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/ini.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "support/fresh_database.h"
#include "support/qt/recording_prompts.h"
#include "support/test_paths.h"

namespace tarvolen::test {

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setManageErrors(true);
        core::setLogOnlyErrors(false);
        // The sink appends the text of each log event, so tests can count or filter lines such as
        // errors; TearDown removes it by the id kept in sinkId_.
        sinkId_ = core::addLogSink([this](const core::LogEvent& e) {
            logLines << QString::fromUtf8(e.text.data(), int(e.text.size()));
        });
        const auto folder = fresh.dir().path();
        core::startup::SetProgramFolder(folder);
        // Written before LoadGlobal, and after SetProgramFolder, so the settings load finds these
        // keys in this test's folder.
        std::ofstream(folder / "tarvolen.ini")
            << "start_api=api_standard\nimport_strategies=0\ncommonappdata_path=data\n";
        const auto strategies = folder / "strategies" / "Tarvolen Strategies";
        std::filesystem::create_directories(strategies);
        std::filesystem::copy_file(std::filesystem::path(TARVOLEN_SOURCE_DIR) /
                                       "resources/strategies/Tarvolen Strategies/Manual - Free Hand.xml",
                                   strategies / "Manual - Free Hand.xml");
        // Resets the process-wide settings and hooks so a value set by an earlier test, such as
        // StrategyDistinctEnable, cannot reach this one; TearDown resets them again.
        core::startup::Global() = core::startup::GlobalSettings{};
        core::startup::setSettingsHooks({});
        core::startup::LoadGlobal(*db);
        // Pins the decimal separator to a dot so stake captions and price text do not depend on
        // the machine; a test may change it before calling open().
        core::startup::Startup().DecimalSeparator = std::string(1, '.');
        core::startup::Startup().chmPath.clear();
    }
    void TearDown() override {
        // Destroys the windows that open() made first, while the log sink and the database they
        // use still exist.
        windows.clear();
        core::removeLogSink(sinkId_);
        core::startup::SetProgramFolder({});
        core::startup::Global() = core::startup::GlobalSettings{};
    }

    // Each call builds a new environment on this fixture's registry, database and prompts; tests
    // change fields such as screenSize or tray before passing it to open(env).
    app::mainwindow::frm_Main::Environment environment() {
        app::mainwindow::frm_Main::Environment env;
        env.registry = &registry;
        env.appDb = [this] { return db.get(); };
        env.prompts = &prompts;
        return env;
    }
    // A main window made and loaded as the registry's factory does.
    app::mainwindow::frm_Main* open(app::mainwindow::frm_Main::Environment env) {
        // The fixture owns the window, so it lives until windows.clear() or TearDown;
        // processEvents lets work posted by Form_Load run before the test looks at it.
        windows.push_back(std::make_unique<app::mainwindow::frm_Main>(std::move(env)));
        windows.back()->Form_Load();
        QApplication::processEvents();
        return windows.back().get();
    }
    app::mainwindow::frm_Main* open() { return open(environment()); }

    void setCfg(const char* key, double valueNum) {
        // Only updates an existing row; a key with no row changes nothing.
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", valueNum, std::string(key));
    }
    void setCfgText(const char* key, const char* value) {
        db->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = ?", std::string(value), std::string(key));
    }
    // Yields no value when no row matches both path and name.
    std::optional<std::string> guiValue(const char* path, const char* name) {
        return db->queryText("SELECT value FROM tbl_SysGuiPositions WHERE path = ? AND name = ?",
                             std::string(path), std::string(name));
    }
    int64_t jobs(const char* process) {
        // -1 only when the count query returns no value, so a failed query is not mistaken for
        // zero jobs.
        return db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ?", std::string(process))
            .value_or(-1);
    }
    int64_t addStrategy(const std::string& name, int active = 1) {
        db->execute("INSERT INTO tbl_Strategies (Descr, Active) VALUES (?, ?)", name, active);
        // The new row's id, which tests use as the strategy id, for example as a hot button's Min.
        return db->lastInsertRowId();
    }
    int64_t addMarket(const std::string& start, const std::string& venue) {
        // The start text is stored both as the market's Data and as its LastGetMarket.
        db->execute(
            "INSERT INTO tbl_Races (Data, Racecourse, CountryCode, eventType, MarketName, marketType, "
            "MarketStatus, "
            "LastGetMarket) VALUES (?, ?, 'GB', 'Horse Racing', 'R1 1m Hcap', 'WIN', 'OPEN', ?)",
            start, venue, start);
        return db->lastInsertRowId();
    }

    FreshDatabase fresh;
    // Declared after fresh, so member initialisation opens the connection only once the fresh
    // database exists.
    std::unique_ptr<core::db::Connection> db = fresh.open();
    app::gui::WindowRegistry registry;
    std::vector<std::unique_ptr<app::mainwindow::frm_Main>> windows;
    QStringList logLines;
    RecordingPrompts prompts;

  private:
    // -1 until SetUp registers the sink.
    int sinkId_ = -1;
};

}  // namespace tarvolen::test
