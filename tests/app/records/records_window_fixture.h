/*
 * Gives each analysis-window test a new database connection, a window registry, recorded prompts
 * and a context whose database getter reads that connection. SetUp turns on error managing, zeroes
 * the statistics, watcher and monitor refresh intervals and sets the currency symbol in the global
 * settings. Members are built in declaration order, so the database exists before the context that
 * reads it.
 */
#pragma once
// A fresh database, the window registry and recorded prompts for the analysis windows' tests.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "app/gui/window_registry.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/settings_load.h"
#include "support/fresh_database.h"
#include "support/qt/qt_print.h"
#include "support/qt/recording_prompts.h"

namespace tarvolen::test {

class RecordsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setManageErrors(true);
        auto& g = core::startup::Global();
        // The tests refresh by themselves.
        g.RefreshStatisticsInterval = 0;
        g.RefreshExprWatcherInterval = 0;
        g.RefreshSysMonitorInterval = 0;
        g.CurrencySymbol = "\xE2\x82\xAC";
    }
    static void settle() {
        // Three passes also run events that were posted while handling earlier ones.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    FreshDatabase fresh;
    // Opened from fresh, which must stay declared above it to be built first.
    std::unique_ptr<core::db::Connection> db = fresh.open();
    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [this] { return db.get(); }, &prompts};
};

}  // namespace tarvolen::test
