/*
 * Implements the hidden tray window: it builds the notification-area icon, its popup menu and two
 * QTimers, and hands the service logic to a ServiceController, acting as that controller's
 * ServiceHost. Timer1 and Timer2 drive mainClockTick and triggerClockTick through QtClockTimer
 * wrappers, while the controller switches the clocks, the icon and the Start/Stop items back
 * through the host overrides. Everything program-specific comes through TrayEnvironment callbacks,
 * and the constructor fills the empty ones with start-up defaults. Compaction and reset first
 * probe the write lock, then close the other windows while remembering the visible ones in
 * reopenList_, work behind the status window, and reopen those windows at the end.
 */
#include "app/service/frm_systray.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <locale>
#include <sstream>

#include "app/gui/database_waits.h"
#include "app/gui/window_helpers.h"
#include "app/service/clock_timer.h"
#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/options/download_scope.h"
#include "core/service/maintenance.h"
#include "core/startup/connections.h"

namespace tarvolen::app::service {

namespace svc = core::service;

// Ids 1001, 1002, 1004 and 1005 each get their own colour; any other id, including 1000, falls to
// red. The result is a filled 26-pixel circle with a 2-pixel black outline on a 32-pixel
// transparent pixmap, drawn anew at each call.
QIcon TrayIconImage(int iconId) {
    QColor colour;
    switch (iconId) {
        case 1001:
            colour = QColor(0, 160, 60);
            break;  // running
        case 1002:
            colour = QColor(230, 190, 0);
            break;  // suspended
        case 1004:
            colour = QColor(150, 90, 30);
            break;  // stopped, orange set
        case 1005:
            colour = QColor(255, 140, 0);
            break;  // running, orange set
        default:
            colour = QColor(200, 40, 40);
            break;  // stopped
    }
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(3, 3, 26, 26);
    return QIcon(pix);
}

frm_SysTray::frm_SysTray(TrayEnvironment env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    namespace st = core::startup;
    // The defaults are filled before controller_ is built, because the controller's connection
    // lambda reads env_.appDb.
    if (!env_.appDb) env_.appDb = [] { return st::AppDbConnection(); };
    if (!env_.releaseConnections) {
        env_.releaseConnections = [] {
            st::releaseMasterDbConnection();
            st::releaseAppDbConnection();
            st::SetDataSource("[error]");
        };
    }
    if (!env_.connectMasterDatabase) env_.connectMasterDatabase = [] { return st::ConnectMasterDatabase(); };
    if (!env_.connectDatabase) env_.connectDatabase = [] { return st::ConnectDatabase(); };
    setObjectName("frm_SysTray");
    setWindowTitle("Tarvolen");
    // Both QTimers are children of this window. The wrappers hold them by raw pointer and, being
    // members, are destroyed before the QWidget base deletes its children.
    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer2_ = new QTimer(this);
    timer2_->setObjectName("Timer2");
    mainTimer_ = std::make_unique<QtClockTimer>(timer1_);
    triggerTimer_ = std::make_unique<QtClockTimer>(timer2_);
    // The controller gets the connection through a lambda, so env_.appDb is called anew at each
    // use. It uses the injected clock if there is one, otherwise the program clock.
    controller_ = std::make_unique<svc::ServiceController>(
        [this]() -> core::db::Connection* { return env_.appDb ? env_.appDb() : nullptr; }, *mainTimer_,
        *triggerTimer_, static_cast<svc::ServiceHost&>(*this),
        env_.clock ? *env_.clock : core::Clock::program());
    icons_ = svc::IconsFor(env_.systrayicon);
    controller_->setIcons(icons_);
    controller_->setBases(env_.mainClockBase, env_.triggerClockBase);
    // Connecting with this as the context ends both connections when the window is destroyed.
    connect(timer1_, &QTimer::timeout, this, [this] { controller_->mainClockTick(); });
    connect(timer2_, &QTimer::timeout, this, [this] { controller_->triggerClockTick(); });

    menu_ = new QMenu("&PopupMenu", this);
    menu_->setObjectName("mPopupMenu");
    addItem("mRaces", "Markets", &frm_SysTray::mRaces_Click);
    addItem("mStrategies", "Strategies", &frm_SysTray::mStrategies_Click);
    addItem("mBets", "Trades", &frm_SysTray::mBets_Click);
    addItem("mStatistic", "Statistic", &frm_SysTray::mStatistic_Click);
    addItem("mOptions", "Options", &frm_SysTray::mOptions_Click);
    menu_->addSeparator()->setObjectName("tratbigwin");
    addItem("mnu_service_monitor", "System Monitor", &frm_SysTray::mnu_service_monitor_Click);
    menu_->addSeparator()->setObjectName("tratvideo");
    // Start and Stop get no slot from addItem because they need an argument; each is connected to
    // ServiceRun by a lambda next. The backup item is wired the same way.
    addItem("mStart", "Start service", nullptr);
    addItem("mStop", "Stop service", nullptr);
    connect(findChild<QAction*>("mStart"), &QAction::triggered, this, [this] { ServiceRun(true); });
    connect(findChild<QAction*>("mStop"), &QAction::triggered, this, [this] { ServiceRun(false); });
    // Backup and Reset are created hidden; they stay in the menu for code that makes them visible.
    addItem("mnu_backup", "Backup database", nullptr)->setVisible(false);
    addItem("mnu_reset", "Reset Tarvolen", &frm_SysTray::resetTarvolen)->setVisible(false);
    connect(findChild<QAction*>("mnu_backup"), &QAction::triggered, this, [this] { askAndShrink(); });
    menu_->addSeparator()->setObjectName("trat77");
    addItem("mExit", "Exit", &frm_SysTray::mExit_Click);
    connect(menu_, &QMenu::aboutToShow, this, &frm_SysTray::prepareContextMenu);

    // Load steps: stopped icon, the program's name and version as the tip,
    // the icon added, both clocks off, both service items off.
    iconId_ = icons_.stopped;
    // The program's base name is capitalised, so a base name of "TARVOLEN" becomes "Tarvolen".
    // With a version of "3.2.7", section 0 to 1 gives the tooltip "Tarvolen v3.2".
    QString exe = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (exe.isEmpty()) exe = "tarvolen";
    exe = exe.left(1).toUpper() + exe.mid(1).toLower();
    const QString version = QStringLiteral(TARVOLEN_VERSION);
    tooltip_ = exe + " v" + version.section('.', 0, 1);
    // Without a notification area tray_ stays null, and every method that uses the icon checks for
    // that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(TrayIconImage(iconId_), this);
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger) leftClick();
        });
    }
    // This shows the stopped icon with its tooltip. The clocks and the service items then stay off
    // until the controller changes them.
    updateIcon();
    mainTimer_->setEnabled(false);
    triggerTimer_->setEnabled(false);
    findChild<QAction*>("mStart")->setEnabled(false);
    findChild<QAction*>("mStop")->setEnabled(false);
}

frm_SysTray::~frm_SysTray() {
    // The timers are stopped first, so no tick runs while the window is being torn down.
    timer1_->stop();
    timer2_->stop();
    if (tray_) tray_->hide();
}

QAction* frm_SysTray::addItem(const char* name, const QString& caption, void (frm_SysTray::*slot)()) {
    QAction* a = menu_->addAction(caption);
    a->setObjectName(name);
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
}

bool frm_SysTray::hasTray() const {
    return tray_ != nullptr;
}

// Only std::exception is caught. When manageErrors is off the failure is rethrown; otherwise it is
// logged and the caller goes on.
void frm_SysTray::trapped(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_SysTray ") + e.what());
    }
}

// Only DbBusy is handled here; any other failure from the controller propagates to the caller.
void frm_SysTray::ServiceRun(bool start) {
    try {
        controller_->ServiceRun(start);
    } catch (const core::db::DbBusy& e) {
        // Nothing was switched: the one who asked is told why.
        core::WriteLog(std::string("ERROR: frm_SysTray ") + e.what());
        QMessageBox::warning(nullptr, "Tarvolen", QString::fromUtf8(e.what()));
    }
}
void frm_SysTray::fireTriggerNow() {
    // This relies on QtClockTimer::setInterval restarting an enabled timer, so the trigger clock
    // fires about 1 ms later. While that clock is disabled, the interval is only stored.
    triggerTimer_->setInterval(1);
}
void frm_SysTray::stopClocksAndRemoveIcon() {
    mainTimer_->setEnabled(false);
    triggerTimer_->setEnabled(false);
    if (tray_) tray_->hide();
}
bool frm_SysTray::serviceRunning() const {
    // Whether the service is running is read from the main clock wrapper's enabled flag, not from
    // the QTimer itself.
    return mainTimer_->enabled();
}
void frm_SysTray::applyServiceIcon() {
    setTrayIcon(serviceRunning() ? icons_.running : icons_.stopped);
}

// ---- icon, tooltip, menus

void frm_SysTray::setTrayIcon(int iconId) {
    // The id is stored before updateIcon so the redraw uses it. The window icon is set even when
    // there is no tray.
    iconId_ = iconId;
    setWindowIcon(TrayIconImage(iconId));
    updateIcon();
}

void frm_SysTray::updateIcon() {
    if (!tray_) return;
    tray_->setIcon(TrayIconImage(iconId_));
    // The tip is a fixed field of 64 characters.
    tray_->setToolTip(tooltip_.left(64));
    // A tray hidden by stopClocksAndRemoveIcon shows again at the next icon change.
    if (!tray_->isVisible()) tray_->show();
}

void frm_SysTray::pointerResting() {
    // This only rebuilds tooltip_, and the tray shows it at the next updateIcon. A missing balance
    // reads as 0. The classic locale and the default precision of 6 digits turn 1234.5678 with the
    // symbol "€" into "Balance: 1234.57€\r\n".
    trapped([&] {
        auto* db = env_.appDb ? env_.appDb() : nullptr;
        if (!db) return;
        auto balance =
            db->queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'bf_balance_available'");
        std::string symbol = env_.currencySymbol
                                 ? env_.currencySymbol()
                                 : core::db::fun_GetCfgStr(*db, "user_currency_symbol").value_or("");
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << balance.value_or(0);
        tooltip_ = QString("Balance: %1%2\r\n")
                       .arg(QString::fromStdString(os.str()), QString::fromStdString(symbol));
    });
}

void frm_SysTray::setServiceMenus(bool running) {
    // Stop is enabled only while the service runs, and Start only while it is stopped.
    findChild<QAction*>("mStop")->setEnabled(running);
    findChild<QAction*>("mStart")->setEnabled(!running);
    if (env_.showServiceState) env_.showServiceState(running);
}

void frm_SysTray::showMonitorServiceState(bool running) {
    if (env_.showMonitorServiceState) env_.showMonitorServiceState(running);
}

void frm_SysTray::HideMenus() {
    // The System Monitor, Start/Stop, Backup and Reset items are not affected by this.
    for (const char* n : {"mOptions", "mStrategies", "mRaces", "mBets", "mStatistic", "mExit"})
        findChild<QAction*>(n)->setVisible(false);
}
void frm_SysTray::ShowMenus() {
    for (const char* n : {"mOptions", "mStrategies", "mRaces", "mBets", "mStatistic", "mExit"})
        findChild<QAction*>(n)->setVisible(true);
}

void frm_SysTray::setTrayItemsEnabled(bool on) {
    for (const char* n : {"mRaces", "mStrategies", "mStatistic", "mBets", "mOptions", "mExit"})
        findChild<QAction*>(n)->setEnabled(on);
}

static bool anyLoaded(std::initializer_list<const char*> names) {
    // Returns true at the first name that is loaded.
    for (const char* n : names)
        if (gui::IsFormLoaded(n)) return true;
    return false;
}

void frm_SysTray::leftClick() {
    // While a compaction has the windows closed, Markets is off in the menu and off here.
    if (!findChild<QAction*>("mRaces")->isEnabled()) return;
    // The main window opens only when no login, connection or download/API options window is
    // loaded. Then every login window, including one the main window may just have opened, is
    // activated and raised.
    if (!anyLoaded({"frm_LoginJ", "frm_SqlConnection", "frm_Options_Download", "frm_Options_API"}))
        mRaces_Click();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "frm_LoginJ") {
            w->activateWindow();
            w->raise();
        }
    }
}

void frm_SysTray::prepareContextMenu() {
    pointerResting();
    // Before the menu shows, the balance tooltip is refreshed and Exit is disabled while the
    // connection or options windows are open.
    findChild<QAction*>("mExit")->setEnabled(
        !anyLoaded({"frm_SqlConnection", "frm_Options_Download", "frm_Options_API"}));
}

void frm_SysTray::popUpMenu(const QPoint& globalPos) {
    // The menu's aboutToShow prepares it (the tip's balance, Exit's guard).
    menu_->popup(globalPos);
    menu_->activateWindow();
}

// ---- the menu actions

void frm_SysTray::showNamed(const QString& name, bool callShow) {
    // If several top-level widgets share the name, the last one wins. If none matches, openWindow
    // is asked for one; a null result ends the step quietly. A minimized window is restored before
    // it is raised.
    trapped([&] {
        QWidget* w = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == name) w = t;
        if (!w && env_.openWindow) w = env_.openWindow(name);
        if (!w) return;
        if (env_.prepareWindow) env_.prepareWindow(name, w);
        if (callShow) w->show();
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
    });
}

void frm_SysTray::mRaces_Click() {
    showNamed("frm_Main", true);
    // Pending events are processed before the click returns.
    QCoreApplication::processEvents();
}
void frm_SysTray::mStrategies_Click() {
    showNamed("frm_Strategies", true);
}
void frm_SysTray::mBets_Click() {
    showNamed("frm_Trades", true);
}
void frm_SysTray::mStatistic_Click() {
    showNamed("frm_Statistic", true);
}
void frm_SysTray::mOptions_Click() {
    trapped([&] {
        // The download scope's staging columns start from the saved scope.
        if (auto* db = env_.appDb ? env_.appDb() : nullptr) core::options::StageCommittedScope(*db);
    });
    showNamed("frm_Options", true);
}
void frm_SysTray::mnu_service_monitor_Click() {
    showNamed("frm_Monitor", true);
}
void frm_SysTray::mExit_Click() {
    if (env_.exitProgram) env_.exitProgram();
}

// ---- windows

bool frm_SysTray::isFormLoaded(const std::string& name) {
    return gui::IsFormLoaded(QString::fromStdString(name));
}

void frm_SysTray::CloseOtherWindows(bool markFailed, bool pumpEvents) {
    // The list is cleared at each close, so only the windows visible at the most recent close are
    // remembered.
    reopenList_.clear();
    // A window closed here may take others with it: hold them by guarded pointers.
    QList<QPointer<QWidget>> windows;
    // The snapshot is taken before anything closes; windows deleted along the way turn into null
    // pointers and are skipped.
    for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
    for (const QPointer<QWidget>& w : windows) {
        if (!w) continue;
        const QString name = w->objectName();
        // Skipped: names that do not start with "frm_", the log window, the tray window itself and
        // the watched status window.
        if (!name.startsWith("frm_") || name == "frm_Log" || name == "frm_SysTray" || w == status_) continue;
        // The failure mark is set before close, so the window carries it while it closes.
        if (markFailed) w->setProperty("Tag", "[error]");
        if (w->isVisible()) reopenList_ << name;
        w->close();
        w->deleteLater();
        // Pumping lets each window finish closing before the next one; the compaction and the
        // reset ask for this.
        if (pumpEvents) QCoreApplication::processEvents();
    }
    // Unloaded windows are gone before anything asks whether they are loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void frm_SysTray::ReopenWindows(bool afterReset) {
    // The loop iterates a copy, so a reopening step that changes reopenList_ does not disturb it.
    const QStringList names = reopenList_;
    for (const QString& name : names) ReopenWindow(name, afterReset);
}

void frm_SysTray::ReopenWindow(const QString& name, bool afterReset) {
    // Only the main, options, strategies and statistics windows reopen. After a reset,
    // country_distinct is cleared before the main window shows and reloads.
    if (name == "frm_Main") {
        trapped([&] {
            if (afterReset) {
                if (auto* db = env_.appDb ? env_.appDb() : nullptr)
                    core::db::SetCfgStr(*db, "country_distinct", "");
            }
            showNamed("frm_Main", true);
            if (env_.reloadMainWindow) env_.reloadMainWindow(afterReset);
        });
    } else if (name == "frm_Options") {
        mOptions_Click();
    } else if (name == "frm_Strategies") {
        mStrategies_Click();
    } else if (name == "frm_Statistic") {
        mStatistic_Click();
    }
}

void frm_SysTray::watchStatusWindow(QWidget* status) {
    status_ = status;
    if (!status) return;
    // When the status window is destroyed, the icon is hidden and the tray window deletes itself.
    connect(status, &QObject::destroyed, this, [this] {
        if (tray_) tray_->hide();
        deleteLater();
    });
}

// ---- ServiceHost: the rest

void frm_SysTray::reloadMainStrategies() {
    if (env_.reloadMainStrategies) env_.reloadMainStrategies();
}
int frm_SysTray::exchangeLogin() {
    // Without a callback, the login returns -1 and the two connects below return 0.
    return env_.exchangeLogin ? env_.exchangeLogin() : -1;
}
std::string frm_SysTray::loginStatus() {
    return env_.loginStatus ? env_.loginStatus() : "";
}
void frm_SysTray::shrinkDatabase() {
    // The backup hour's compaction, a clock's work: skipped (and logged) while the lock is held.
    if (!writeLockFree(false)) return;
    ShrinkDB();
}
void frm_SysTray::closeOtherWindows(bool failed) {
    CloseOtherWindows(failed);
}
void frm_SysTray::reopenWindows() {
    ReopenWindows(false);
}
void frm_SysTray::showStatusWindow() {
    if (env_.showStatusWindow) env_.showStatusWindow();
}
void frm_SysTray::hideStatusWindow() {
    if (env_.hideStatusWindow) env_.hideStatusWindow();
}
void frm_SysTray::unloadTrayWindow() {
    if (tray_) tray_->hide();
    // The clocks stop before the unload, so no new tick starts once the window is being let go.
    timer1_->stop();
    timer2_->stop();
    // Whoever owns the window lets it go; the running tick ends before it is deleted.
    if (env_.unloadTray)
        env_.unloadTray();
    else
        deleteLater();
}
void frm_SysTray::releaseConnections() {
    if (env_.releaseConnections) env_.releaseConnections();
}
int frm_SysTray::connectMasterDatabase() {
    return env_.connectMasterDatabase ? env_.connectMasterDatabase() : 0;
}
int frm_SysTray::connectDatabase() {
    return env_.connectDatabase ? env_.connectDatabase() : 0;
}

// ---- compaction and reset

bool frm_SysTray::askAndShrink() {
    auto answer = QMessageBox::warning(nullptr, "Compact Datatabase",
                                       "This will stop the service and compact the database.\r\n"
                                       "No data will be deleted or altered.\r\nDo you want to continue?",
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The default button is No; only Yes goes on to the lock probe, which uses the user's bound.
    if (answer != QMessageBox::Yes) return false;
    if (!writeLockFree(true)) return false;
    ShrinkDB();
    return true;
}

bool frm_SysTray::writeLockFree(bool tellUser) {
    core::db::Connection* db = env_.appDb ? env_.appDb() : nullptr;
    // With no connection there is no lock to wait for, so the probe passes.
    if (!db) return true;
    try {
        // A clock's turn (the backup hour's compaction) waits as a timer's work does and comes
        // again at the next tick; a user's command waits its own bound.
        core::db::WaitLimit bound(
            tellUser ? env_.lockWait : gui::kTimerWriteWait,
            tellUser ? core::db::WaitLimit::Kind::Command : core::db::WaitLimit::Kind::Tick);
        core::db::Transaction probe(*db);  // BEGIN IMMEDIATE takes the lock; the rollback gives it back
    } catch (const core::db::DbBusy& e) {
        // A user's probe that TellDatabaseBusy handles returns without logging. Otherwise the
        // warning is written once per run of failures: three skipped backup hours give one line.
        if (tellUser && gui::TellDatabaseBusy(e)) return false;
        if (!lockSkipLogged_)
            core::WriteLog(
                "WARNING: the database compaction waits: another connection holds the database's "
                "write lock");
        lockSkipLogged_ = true;
        return false;
    }
    // A success re-arms the warning, so the next put-off compaction is logged again.
    lockSkipLogged_ = false;
    return true;
}

void frm_SysTray::ShrinkDB() {
    // The compaction runs behind the status window and waits for the database as long as it takes.
    core::db::WaitLimit unbounded(std::nullopt);
    svc::ShrinkSteps s;
    // ShrinkSteps wires this window's operations into the shared compaction. The lambdas capture
    // this and are used only while svc::ShrinkDB runs.
    s.appDb = [this]() -> core::db::Connection* { return env_.appDb ? env_.appDb() : nullptr; };
    s.broker = env_.broker;
    s.serviceRunning = [this] { return serviceRunning(); };
    s.serviceRun = [this](bool on) { ServiceRun(on); };
    s.setTrayItemsEnabled = [this](bool on) {
        setTrayItemsEnabled(on);
        // Disabling the items also shows the stopped icon; enabling them leaves the icon as it is.
        if (!on) setTrayIcon(icons_.stopped);
    };
    s.closeOtherWindows = [this] { CloseOtherWindows(false, true); };
    s.showStatusWindow = [this] {
        // The status window's exit is disabled before the window shows, and events are pumped so
        // it paints.
        if (env_.setStatusExitEnabled) env_.setStatusExitEnabled(false);
        showStatusWindow();
        QCoreApplication::processEvents();
    };
    s.hideStatusWindow = [this] { hideStatusWindow(); };
    s.reopenWindows = [this] { ReopenWindows(false); };
    s.silksPath = env_.silksPath;
    s.clock = env_.clock;
    svc::ShrinkDB(s);
}

void frm_SysTray::resetTarvolen() {
    // A refused probe returns before the service is stopped or any window is closed.
    if (!writeLockFree(true)) return;
    // As the compaction: never left half done for want of the database's lock.
    core::db::WaitLimit unbounded(std::nullopt);
    // The former service state is restored after the reset, whether it succeeded or its failure
    // was trapped inside ResetTarvolen. A rethrown failure skips the restore.
    const bool wasRunning = serviceRunning();
    ServiceRun(false);
    ResetTarvolen();
    ServiceRun(wasRunning);
}

void frm_SysTray::ResetTarvolen() {
    core::WriteLog("Reset requested.");
    // The windows are closed, with events pumped, before the status window appears.
    CloseOtherWindows(false, true);
    try {
        if (env_.setStatusExitEnabled) env_.setStatusExitEnabled(false);
        showStatusWindow();
        QCoreApplication::processEvents();
        if (env_.setStatusCaption) env_.setStatusCaption("Reset in progress...please wait");
        QCoreApplication::processEvents();
        auto* db = env_.appDb ? env_.appDb() : nullptr;
        // A missing connection throws into the catch below: it is logged, the status window is
        // hidden and the closed windows stay closed.
        if (!db) throw core::db::DbError(1, "the application connection is not open");
        svc::ResetTarvolenData(*db, env_.broker);
        if (env_.setStatusCaption) env_.setStatusCaption("Reset completed");
        if (env_.setStatusCaption) env_.setStatusCaption("Deleting silks...");
        // The silks are deleted only when a path is set, using the injected clock or else the
        // program clock.
        if (!env_.silksPath.empty())
            svc::DeleteOldSilks(env_.silksPath, env_.clock ? *env_.clock : core::Clock::program());
        core::WriteLog("Deletion completed.");
        hideStatusWindow();
        QCoreApplication::processEvents();
        // afterReset true makes the main window's reopening clear country_distinct before it
        // reloads.
        ReopenWindows(true);
        core::WriteLog("Reset performed.");
    } catch (const std::exception& e) {
        // As in trapped: when manageErrors is off the failure is rethrown, leaving the status
        // window as it was.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_SysTray ") + e.what());
        hideStatusWindow();
    }
}

}  // namespace tarvolen::app::service
