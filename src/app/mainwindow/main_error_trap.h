#pragma once
// The main window's one error trap, for its own handlers, its floating panels and their buttons.
// Each runs a step of its work through it. With error trapping off (`manage_errors`) an error goes
// on to the caller. With it on the step ends where it failed, the error is logged, and false is
// returned so that the caller takes its failure path (a panel keeps its input and says why).

#include <QString>
#include <exception>
#include <functional>
#include <string_view>

class QWidget;

namespace tarvolen::app::gui {
class Prompts;
}

namespace tarvolen::app::mainwindow {

// The title of the box in which the window's menu commands report an error.
inline constexpr const char* kGuiErrorTitle = "TARVOLEN GUI ERROR";

// A step of a handler: the log gets "ERROR: <handler>: (frm_Main) " + the error's number and text,
// or "ERROR: frm_Main: " + number and text for a step that names no handler. Nothing is shown,
// but that a user's command found the database busy.
bool MainWindowStep(std::string_view handler, const std::function<void()>& step);

// A command the user chose from a menu: the log gets "ERROR: " + the error's number and text, and
// the critical box kGuiErrorTitle over `owner` shows "The following error occurred :", an empty
// line and the text.
bool MainWindowCommand(gui::Prompts& prompts, QWidget* owner, const std::function<void()>& command);

// The error's number (SQLite's result code for a database error, else 0), a blank and its text.
QString ErrorNumberAndText(const std::exception& e);

}  // namespace tarvolen::app::mainwindow
