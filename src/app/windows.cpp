/*
 * Wires up the window registry. RegisterWindows gives the registry one factory per window name,
 * each building its window from the shared WindowContext, and the two ConnectWindowHooks overloads
 * point the tray's and the settings loader's callbacks at the registry. WindowContext's accessors
 * fall back to process-wide defaults when a field is left empty.
 */
#include "app/windows.h"

#include "app/editor/frm_strategies_cfg.h"
#include "app/engine/frm_strategies.h"
#include "app/gui/prompts.h"
#include "app/gui/window_registry.h"
#include "app/mainwindow/frm_main.h"
#include "app/options/frm_about.h"
#include "app/options/frm_options.h"
#include "app/options/frm_options_api.h"
#include "app/options/frm_options_download.h"
#include "app/processor/frm_db_command.h"
#include "app/processor/frm_monitor.h"
#include "app/processor/frm_text.h"
#include "app/records/frm_bets.h"
#include "app/records/frm_exprwatch.h"
#include "app/records/frm_ladder.h"
#include "app/records/frm_masaniello.h"
#include "app/records/frm_statistic.h"
#include "app/records/frm_trades.h"
#include "app/service/frm_systray.h"
#include "core/db/connection.h"
#include "core/startup/connections.h"
#include "core/startup/settings_load.h"
#include "core/strategy/compile.h"

namespace tarvolen::app {

// The connection is resolved on every call, so one opened or replaced later is picked up. With
// neither an override nor an open application connection, it throws DbError code 1 rather than
// returning a null reference.
core::db::Connection& WindowContext::db() const {
    core::db::Connection* c = appDb ? appDb() : core::startup::AppDbConnection();
    if (!c) throw core::db::DbError(1, "the application connection is not open");
    return *c;
}

gui::Prompts& WindowContext::ask() const {
    // Without injected prompts the shared standard set is used.
    return prompts ? *prompts : gui::Prompts::standard();
}

core::strategy::StrategyCompiler WindowContext::compiler() const {
    // An empty compileStrategy selects the default compiler.
    return compileStrategy ? compileStrategy : core::strategy::DefaultStrategyCompiler();
}

// Every factory captures context by reference, so the context must outlive any use of these
// factories by the registry.
void RegisterWindows(const WindowContext& context) {
    // One line per window, in the order the refresh timers are set after a profile is applied
    // (frm_Main, frm_Trades, frm_Statistic, frm_Strategies, frm_ExprWatch, then the rest), as
    //   context.registry.registerWindow("frm_Trades", [&context](const gui::OpenArgs& args) {
    //       return new records::frm_Trades(context, args); });
    // The main window loads as it is made: its Load shows it, or leaves it hidden on a failure.
    context.registry.registerWindow("frm_Main", [&context](const gui::OpenArgs&) -> QWidget* {
        // The main window gets its collaborators from the context field by field; onUnload is
        // mainWindowClosed, so its closing reaches whoever supplied that hook.
        mainwindow::frm_Main::Environment env;
        env.registry = &context.registry;
        env.tray = context.tray;
        env.appDb = context.appDb;
        env.prompts = context.prompts;
        env.onUnload = context.mainWindowClosed;
        auto* w = new mainwindow::frm_Main(std::move(env));
        // Form_Load runs before the registry receives the pointer, so the window is already shown,
        // or left hidden, when it is returned.
        w->Form_Load();
        return w;
    });
    // Opened with a strategy (the Strategies window) or a period (the Statistics window) it lists
    // those at once; the tray's preparation searches otherwise.
    context.registry.registerWindow("frm_Trades", [&context](const gui::OpenArgs& args) {
        auto* w = new records::frm_Trades(context);
        // Every set of open args is passed to retarget, including empty ones, and the window
        // decides what to list.
        w->retarget(args);
        return w;
    });
    context.registry.registerWindow("frm_Statistic", [&context](const gui::OpenArgs& args) {
        auto* w = new records::frm_Statistic(context);
        // A strategy id of 0 means none, and the window opens without a strategy chosen.
        if (args.strategyId != 0) w->openOnStrategy(args.strategyId);
        return w;
    });
    context.registry.registerWindow(
        "frm_Strategies", [&context](const gui::OpenArgs&) { return new engine::frm_Strategies(context); });
    // One editor per stored strategy (keyed by its id); a new or imported strategy opens a new one.
    context.registry.registerWindow(
        "frm_StrategiesCfg",
        [&context](const gui::OpenArgs& args) { return new editor::frm_StrategiesCfg(context, args); },
        gui::WindowRegistry::Instances::PerKey);
    context.registry.registerWindow("frm_ExprWatch", [&context](const gui::OpenArgs& args) {
        auto* w = new records::frm_ExprWatch(context, args);
        // RefreshData(1) runs once at creation, so the window has its data before it is returned.
        w->RefreshData(1);
        return w;
    });
    context.registry.registerWindow(
        "frm_Monitor", [&context](const gui::OpenArgs&) { return new processor::frm_Monitor(context); });
    context.registry.registerWindow("frm_Text", [&context](const gui::OpenArgs& args) {
        auto* w = new processor::frm_Text(context);
        // A job id of 0 means none, and the window opens without showing a job's text.
        if (args.jobId != 0) w->ShowText(args.jobId);
        return w;
    });
    context.registry.registerWindow(
        "frm_DbCommand", [&context](const gui::OpenArgs&) { return new processor::frm_DbCommand(context); });
    context.registry.registerWindow(
        "frm_Options", [&context](const gui::OpenArgs&) { return new options::frm_Options(context); });
    context.registry.registerWindow("frm_Options_API", [&context](const gui::OpenArgs& args) {
        return new options::frm_Options_API(context, args);
    });
    context.registry.registerWindow("frm_Options_Download", [&context](const gui::OpenArgs& args) {
        return new options::frm_Options_Download(context, args);
    });
    context.registry.registerWindow(
        "frm_Bets", [&context](const gui::OpenArgs& args) { return new records::frm_Bets(context, args); });
    // The about window needs nothing from the context and captures nothing.
    context.registry.registerWindow("frm_About",
                                    [](const gui::OpenArgs&) { return new options::frm_About(); });
    context.registry.registerWindow("frm_Ladder", [&context](const gui::OpenArgs& args) {
        return new records::frm_Ladder(context, args);
    });
    context.registry.registerWindow(
        "frm_Masaniello", [&context](const gui::OpenArgs&) { return new records::frm_Masaniello(context); });
}

// The tray's callbacks capture the registry's address, so the registry must outlive the tray
// environment's use of them.
void ConnectWindowHooks(gui::WindowRegistry& registry, service::TrayEnvironment& tray) {
    gui::WindowRegistry* r = &registry;
    tray.openWindow = [r](const QString& name) { return r->get(name); };
    // The window name is ignored; the registry's static prepare works on the window itself.
    tray.prepareWindow = [](const QString&, QWidget* window) { gui::WindowRegistry::prepare(window); };
    tray.reloadMainWindow = [r](bool afterReset) { r->reloadMainWindow(afterReset); };
    tray.reloadMainStrategies = [r] { r->reloadMainStrategies(); };
    tray.showMonitorServiceState = [r](bool running) { r->showMonitorServiceState(running); };
}

void ConnectWindowHooks(gui::WindowRegistry& registry, core::startup::SettingsHooks& settings) {
    gui::WindowRegistry* r = &registry;
    // After the settings are applied, the loader calls this hook to have the registry set every
    // window's refresh timer.
    settings.applyRefreshTimers = [r] { r->applyRefreshTimers(); };
}

}  // namespace tarvolen::app
