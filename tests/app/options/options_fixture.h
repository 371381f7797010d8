/*
 * Gives each options-window test a new database, the program's own window registrations and
 * recorded message boxes and questions. It also offers helpers to open windows by registry name,
 * read settings back and flush deferred deletes. SetUp opens the connection before
 * RegisterWindows. The context reaches the connection through a lambda, so windows get the test's
 * db when they ask for it. TearDown tags and closes every top-level window and then sends deferred
 * deletes, so no window lingers into the next test.
 */
#pragma once
// The options windows on a new database: registered as the program registers them,
// on a connection of the test's, with a recording stand-in for message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "app/gui/window_registry.h"
#include "app/windows.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/options/download_scope.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "support/fresh_database.h"
#include "support/qt/recording_prompts.h"

namespace tarvolen::test {

// A clock standing at 2026-05-01 13:00 and `second` seconds.
class FixedClock final : public core::Clock {
  public:
    // The time is a fixed calendar day at 13:00 plus `second` seconds, letting tests pick an even
    // or odd second. steadyNow always returns a default-constructed time point.
    explicit FixedClock(int second)
        : t(std::chrono::sys_days{std::chrono::year{2026} / 5 / 1} + std::chrono::hours(13) +
            std::chrono::seconds(second)) {}
    TimePoint now() const override { return t; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    TimePoint t;
};

class OptionsWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Error management is switched on and the separator set to "." before the database opens,
        // so every test starts from the same number format.
        core::setManageErrors(true);
        core::startup::Startup().DecimalSeparator = ".";
        db = fresh.open();
        // A program past its first start: the settings load runs no first-run steps.
        db->exec("update tbl_SysCfg set value='0' where Codice='session_token'");
        app::RegisterWindows(context);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->setProperty("Tag", "[error]");  // closing asks nothing
            w->close();
        }
        // Windows closed with WA_DeleteOnClose are only destroyed once DeferredDelete events are
        // sent; this sends them before the fixture's members go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Restores "." for tests that switch the separator to ",".
        core::startup::Startup().DecimalSeparator = ".";
    }
    template <class W>
    W* open(const QString& name, const QString& text = {}) {
        app::gui::OpenArgs args;
        args.text = text;
        return dynamic_cast<W*>(registry.open(name, args));
    }
    // Runs pending events and then deferred deletes. After this a window closed by Save or Cancel
    // is gone from the registry, as the tests check with find.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string text(const char* key) {
        // "<null>" marks a missing row or null value, so it cannot match a real expected setting.
        return db->queryText("select value from tbl_SysCfg where Codice=?", key).value_or("<null>");
    }
    double num(const char* key) {
        // -999 marks a missing row or null number; count below uses -1 the same way.
        return db->queryDouble("select ValueNum from tbl_SysCfg where Codice=?", key).value_or(-999);
    }
    int64_t count(const std::string& sql) { return db->queryInt(sql).value_or(-1); }
    // Joins the title and text of the newest recorded message as "title|text". Returns an empty
    // string when no message was shown.
    QString lastMessage() const {
        return prompts.messages.empty() ? QString()
                                        : prompts.messages.back().title + "|" + prompts.messages.back().text;
    }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db;
    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    // Declared last because it holds references to registry and prompts, which must already be
    // constructed. Member destruction runs in reverse, so the context goes first.
    app::WindowContext context{registry, {}, [this] { return db.get(); }, &prompts};
};

}  // namespace tarvolen::test
