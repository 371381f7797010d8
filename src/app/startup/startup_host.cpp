#include "app/startup/startup_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/gui/database_waits.h"
#include "app/service/frm_systray.h"
#include "app/startup/frm_log.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/os_version.h"
#include "core/gui/twips.h"
#include "core/startup/job_broker.h"

namespace tarvolen::app::startup {

AppStartup::AppStartup(frm_Log* status) : status_(status) {}
AppStartup::~AppStartup() = default;

void AppStartup::showStatusWindow() {
    status_->setFixedHeight(core::gui::TwipsToPixels(1965));
    status_->show();
    processEvents();
}

void AppStartup::setCaption(std::string_view text) {
    status_->setCaption(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    processEvents();
}

void AppStartup::bringStatusToFront() {
    status_->raise();
    status_->activateWindow();
}

void AppStartup::processEvents() {
    QCoreApplication::processEvents();
}

std::string AppStartup::windowsVersionText() {
    return core::gui::OsVersionText();
}

int AppStartup::createServiceBroker(bool databaseCreated) {
    return createServiceBroker_ ? createServiceBroker_(databaseCreated)
                                : core::startup::StartJobBroker(databaseCreated);
}

int AppStartup::exchangeLogin() {
    return exchangeLogin_ ? exchangeLogin_() : 0;
}

int AppStartup::accountChangeCheck() {
    return accountChangeCheck_ ? accountChangeCheck_() : 1;
}

int AppStartup::readAccountDetails() {
    return readAccountDetails_ ? readAccountDetails_() : 1;
}

void AppStartup::loadMainWindows() {
    if (loadMainWindows_) {
        loadMainWindows_();
        return;
    }
    // Without the tray and main windows the status window stays, with its Exit
    // button, as the way out.
    status_->showRunning();
}

void AppStartup::showWayOutNow() {
    // A status window already shown is the way out, or busy with a step that hides it again
    // when it is done (and looks then), or showing a critical error that must stay.
    if (shutDownRan_ || status_->isVisible() || (hasTray_ && hasTray_())) return;
    if (QWidget* main = mainWindow_ ? mainWindow_() : nullptr; main && main->isVisible()) return;
    status_->showRunning();
}

void AppStartup::connectStatusWindow(service::TrayEnvironment& tray) {
    tray.exitProgram = [this] { shutDown(); };
    tray.showStatusWindow = [this] { status_->show(); };
    // A step that hides the status window may leave no main window shown (the user had closed
    // it before the step began).
    tray.hideStatusWindow = [this] {
        status_->hide();
        showWayOutLater();
    };
    tray.setStatusExitEnabled = [this](bool enabled) { status_->setExitEnabled(enabled); };
    tray.setStatusCaption = [this](const QString& caption) { status_->setCaption(caption); };
    tray.showServiceState = [this](bool running) { status_->setServiceRunning(running); };
}

void AppStartup::standInForTrayIcon(service::frm_SysTray* tray) {
    QPointer<service::frm_SysTray> guarded(tray);
    status_->onLeftClick = [this, guarded] {
        if (!guarded || guarded->hasTray()) return;
        guarded->leftClick();
        hideWayOutOnceMainShows();
    };
    status_->onRightClick = [guarded](const QPoint& at) {
        if (guarded && !guarded->hasTray()) guarded->popUpMenu(at);
    };
    if (tray)
        QObject::connect(tray->menu(), &QMenu::triggered, status_, [this] { hideWayOutOnceMainShows(); });
}

void AppStartup::hideWayOutOnceMainShows() {
    // The running display is the way back while no main window shows; once it shows again, the
    // display goes (a step's captions or the critical-error display stay).
    QWidget* main = mainWindow_ ? mainWindow_() : nullptr;
    if (main && main->isVisible() && status_->runningDisplay()) status_->hide();
}

void AppStartup::showWayOutLater() {
    // The status window lives as long as the program's start-up host.
    QTimer::singleShot(0, status_, [this] { showWayOutNow(); });
}

std::string AppStartup::checkOrdersOnExchange() {
    return checkOrders_ ? checkOrders_() : "not checked (no exchange session)";
}

int AppStartup::releaseHeldJobs() {
    return core::startup::ReleaseHeldJobs();
}

void AppStartup::serviceRun(bool run) {
    if (serviceRun_) serviceRun_(run);
}

void AppStartup::shutDown() {
    // The sequence lets window events run between its steps: an Exit clicked meanwhile (a window
    // not yet closed) finds it under way.
    if (shutDownRan_) return;
    shutDownRan_ = true;
    if (shutDownBegins_) shutDownBegins_();
    // The shut-down's writes wait for the database as its own time limits say, not a window's.
    core::db::WaitLimit unbounded(std::nullopt);
    jobsLeftRunning_ = !core::startup::RunShutdown(*this, shutdownBounds_);
}

void AppStartup::showClosing() {
    status_->showClosing();
    // The next steps may keep the window thread waiting for seconds (a database whose write lock
    // another program holds): the window is on the screen and painted before they begin.
    QElapsedTimer shown;
    shown.start();
    while (!(status_->windowHandle() && status_->windowHandle()->isExposed()) && shown.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    status_->repaint();
}

void AppStartup::stopTrayClocks() {
    if (stopTrayClocks_) stopTrayClocks_();
}

void AppStartup::closeOtherWindows() {
    // A window closed here may take others with it (the main window its menus): hold them by
    // guarded pointers.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
    // Their layouts are saved under the shut-down's bound, not a user's command's.
    gui::ProgramClosesWindows programCloses;
    for (const QPointer<QWidget>& w : windows) {
        if (!w || w == status_ || w->objectName() == "frm_Log" || w->objectName() == "frm_SysTray") continue;
        if (w->isWindow() && (w->isVisible() || w->objectName().startsWith("frm_"))) w->close();
        processEvents();
    }
    // One line for all the windows that could not save their layouts: the reason is the same.
    const QStringList notSaved = programCloses.notSaved();
    if (!notSaved.isEmpty())
        core::WriteLog((QString(notSaved.size() == 1 ? "The window layout was not saved (%1): "
                                                     : "The window layouts were not saved (%1): ") +
                        "another program holds the database")
                           .arg(notSaved.join(", "))
                           .toStdString());
}

std::string AppStartup::sessionToken() {
    return sessionToken_ ? sessionToken_() : std::string();
}

void AppStartup::logout() {
    if (logout_) logout_();
}

bool AppStartup::stopBroker(const core::startup::BrokerStopTimes& times) {
    return stopBroker_ ? stopBroker_(times) : core::startup::StopJobBroker(times);
}

void AppStartup::unloadTray() {
    if (unloadTray_) unloadTray_();
}

void AppStartup::closeStatusWindow() {
    status_->close();
    QCoreApplication::quit();
}

}  // namespace tarvolen::app::startup
