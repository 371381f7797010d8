/*
 * Implements the window's error trap. Both public entry points run their work through one helper
 * that catches std::exception. When core::manageErrors() is off, the helper rethrows. Otherwise it
 * passes the error to a reporting lambda and returns false. The step variant only logs the error
 * and tells of a busy database; the command variant logs it and shows a critical box.
 */
#include "app/mainwindow/main_error_trap.h"

#include <exception>
#include <string>

#include "app/gui/database_waits.h"
#include "app/gui/prompts.h"
#include "core/base/log.h"
#include "core/db/connection.h"

namespace tarvolen::app::mainwindow {

namespace {

// Runs `step`; with trapping on, a failure goes to `failed` and the step reports false.
bool trap(const std::function<void()>& step, const std::function<void(const std::exception&)>& failed) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        // A bare throw rethrows the caught object with its own dynamic type, so a database error
        // reaches the caller unsliced.
        if (!core::manageErrors()) throw;
        failed(e);
        return false;
    }
}

}  // namespace

QString ErrorNumberAndText(const std::exception& e) {
    int number = 0;
    // The cast gives null for any error that is not a DbError, leaving the number 0. For example,
    // a DbError whose code() is 5 and whose what() is "locked" gives "5 locked".
    if (const auto* db = dynamic_cast<const core::db::DbError*>(&e)) number = db->code();
    return QString::number(number) + " " + QString::fromUtf8(e.what());
}

bool MainWindowStep(std::string_view handler, const std::function<void()>& step) {
    return trap(step, [handler](const std::exception& e) {
        // An empty handler name gives "ERROR: frm_Main: "; a handler named "Refresh" gives "ERROR:
        // Refresh: (frm_Main) ".
        const std::string where =
            handler.empty() ? std::string("frm_Main: ") : std::string(handler) + ": (frm_Main) ";
        core::WriteLog("ERROR: " + where + ErrorNumberAndText(e).toStdString());
        // A user's command that found the database busy is told so.
        gui::TellDatabaseBusy(e);
    });
}

bool MainWindowCommand(gui::Prompts& prompts, QWidget* owner, const std::function<void()>& command) {
    return trap(command, [&](const std::exception& e) {
        core::WriteLog("ERROR: " + ErrorNumberAndText(e).toStdString());
        prompts.message(owner, gui::Prompts::Icon::Critical, kGuiErrorTitle,
                        QString("The following error occurred :\r\n\r\n") + QString::fromUtf8(e.what()));
    });
}

}  // namespace tarvolen::app::mainwindow
