#pragma once
// The program's windows, put together in one place: every window registers with
// the window registry here (one line each), and the tray, the settings load and
// the service reach the windows only through the registry.

#include <functional>

#include "core/strategy/compiler_seam.h"

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::core::startup {
struct SettingsHooks;
}

namespace tarvolen::app {

namespace gui {
class Prompts;
class WindowRegistry;
}  // namespace gui
namespace service {
class frm_SysTray;
struct TrayEnvironment;
}  // namespace service

// What a window's factory may reach besides core's program-wide values.
struct WindowContext {
    gui::WindowRegistry& registry;
    // The tray window once start-up has loaded it; nullptr before that and after the shut-down.
    std::function<service::frm_SysTray*()> tray;
    // The application connection; left empty, the program's (AppDbConnection).
    std::function<core::db::Connection*()> appDb = {};
    // The questions, messages and file dialogs; nullptr: the standard dialogs.
    gui::Prompts* prompts = nullptr;
    // Told when the main window has closed.
    std::function<void()> mainWindowClosed = {};
    // Stores and compiles a strategy document (CompileStrategy); left empty, the strategy compiler.
    core::strategy::StrategyCompiler compileStrategy = {};

    // The application connection; throws when it is not open.
    core::db::Connection& db() const;
    gui::Prompts& ask() const;
    core::strategy::StrategyCompiler compiler() const;
    service::frm_SysTray* trayWindow() const { return tray ? tray() : nullptr; }
};

// Registers every window of the program. The context lives as long as the program's windows, so
// a factory may keep a reference to it.
void RegisterWindows(const WindowContext& context);

// The tray's window hooks (open, prepare, the main window's reloads, the monitor's service
// state) through the registry.
void ConnectWindowHooks(gui::WindowRegistry& registry, service::TrayEnvironment& tray);
// The settings load's refresh-timer hook through the registry.
void ConnectWindowHooks(gui::WindowRegistry& registry, core::startup::SettingsHooks& settings);

}  // namespace tarvolen::app
