#pragma once
// frm_SysTray: the window that is never shown. It owns the program's icon in
// the notification area with its tooltip and popup menu, the two service
// clocks (Timer1, Timer2) and the service switch, the compaction and the
// reset. Where the desktop has no notification area the menu stays available
// through menu() for the main window to offer.

#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "core/service/service_control.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::core::processor {
class Broker;
}

namespace tarvolen::app::service {

class QtClockTimer;

// What the tray needs of the rest of the program. Every member may be left
// empty; the tray then does the nearest safe thing (nothing, or a failure).
struct TrayEnvironment {
    // Left empty: the program's application connection.
    std::function<core::db::Connection*()> appDb;
    core::processor::Broker* broker = nullptr;
    // Opens (or finds) a window by name: frm_Main, frm_Strategies, frm_Trades,
    // frm_Statistic, frm_Options, frm_Monitor. Null when it cannot be opened.
    std::function<QWidget*(const QString& name)> openWindow;
    // The main window's reload after the reset (true) or after a compaction or recovery (false).
    std::function<void(bool afterReset)> reloadMainWindow;
    std::function<void()> reloadMainStrategies;
    // Each window's own preparation before the tray shows it (filters, search with index 0).
    std::function<void(const QString& name, QWidget* window)> prepareWindow;
    std::function<int()> exchangeLogin;
    std::function<std::string()> loginStatus;
    // The shut-down (the status window's exit).
    std::function<void()> exitProgram;
    // Unloads the tray window (a cancelled login mid-run): its owner lets it go. Left empty:
    // the window deletes itself.
    std::function<void()> unloadTray;
    std::function<void()> showStatusWindow;
    std::function<void()> hideStatusWindow;
    std::function<void(bool enabled)> setStatusExitEnabled;
    std::function<void(const QString& caption)> setStatusCaption;
    // Left empty: the program's own connections (released, and data_source set
    // to "[error]" so the next attempt shows the connection dialog).
    std::function<void()> releaseConnections;
    std::function<int()> connectMasterDatabase;
    std::function<int()> connectDatabase;
    // CurrencySymbol (the tip's balance); left empty: the setting user_currency_symbol.
    std::function<std::string()> currencySymbol;
    std::function<void(bool running)> showMonitorServiceState;
    // The service's state wherever else it shows (the status window standing in for the icon).
    std::function<void(bool running)> showServiceState;
    std::string silksPath;
    std::string systrayicon;  // INI systrayicon ("orange" for the orange icons)
    const core::Clock* clock = nullptr;
    // Base intervals (clock_main, clock_trig) as the settings load read them.
    int mainClockBase = 500;
    int triggerClockBase = 500;
    // How long the compaction and the reset wait, before they begin, for the database's write
    // lock that another program holds (a user's command's bound).
    std::chrono::milliseconds lockWait{5000};
};

class frm_SysTray final : public QWidget, private core::service::ServiceHost {
    Q_OBJECT
  public:
    explicit frm_SysTray(TrayEnvironment env, QWidget* parent = nullptr);
    ~frm_SysTray() override;

    // The service switch: true starts, false stops.
    void ServiceRun(bool start);
    bool serviceRunning() const;
    // The tray icon of the service's state (running or stopped), as the System Monitor shows it.
    void applyServiceIcon();
    core::processor::Broker* broker() const { return env_.broker; }
    core::service::ServiceController& controller() { return *controller_; }

    // The compaction question, then the compaction. Returns true when it ran.
    bool askAndShrink();
    // The compaction itself (also run by the main clock at the backup hour).
    void ShrinkDB();
    // The data reset around a stopped service (the Reset menu).
    void resetTarvolen();
    void ResetTarvolen();

    // Whether the database's write lock can be had within lockWait. The compaction and the reset
    // stop the service and close the windows, then wait for the lock as long as it takes (they
    // are never left half done): they do not begin while another program holds it. Told to the
    // user (a box), or to the log.
    bool writeLockFree(bool tellUser);

    // Close every window but the status and tray windows, remembering the visible ones.
    void CloseOtherWindows(bool markFailed, bool pumpEvents = false);
    // Reopen the remembered main, options, strategies and statistics windows.
    void ReopenWindows(bool afterReset);
    // Reopen one of them by name (any other name stays closed); the exchange login reopens
    // its own list so, with the main window's action of the compaction (afterReset false).
    void ReopenWindow(const QString& name, bool afterReset);
    const QStringList& reopenList() const { return reopenList_; }

    // The tray window watches the status window: when it goes, the icon goes and the tray unloads.
    void watchStatusWindow(QWidget* status);

    void HideMenus();
    void ShowMenus();

    QMenu* menu() const { return menu_; }
    bool hasTray() const;
    QString tooltip() const { return tooltip_; }
    int iconId() const { return iconId_; }
    // Shut-down: both clocks off and the icon removed (the window stays until unloaded).
    void stopClocksAndRemoveIcon();
    // The main window's click: the trigger clock fires at once, then paces as before.
    void fireTriggerNow();
    QTimer* Timer1() const { return timer1_; }
    QTimer* Timer2() const { return timer2_; }

    // The menu actions (public: other windows run them).
    void mRaces_Click();
    void mStrategies_Click();
    void mBets_Click();
    void mStatistic_Click();
    void mOptions_Click();
    void mnu_service_monitor_Click();
    void mExit_Click();
    // The notification callbacks: left button released, right button released, pointer resting.
    void leftClick();
    void prepareContextMenu();
    void pointerResting();
    // The right button released: the menu, its items enabled as the moment allows, at `globalPos`.
    void popUpMenu(const QPoint& globalPos);

  private:
    // ServiceHost
    void setTrayIcon(int iconId) override;
    void updateIcon() override;
    void setServiceMenus(bool running) override;
    void showMonitorServiceState(bool running) override;
    bool isFormLoaded(const std::string& name) override;
    void reloadMainStrategies() override;
    int exchangeLogin() override;
    std::string loginStatus() override;
    void shrinkDatabase() override;
    void closeOtherWindows(bool failed) override;
    void reopenWindows() override;
    void showStatusWindow() override;
    void hideStatusWindow() override;
    void unloadTrayWindow() override;
    void releaseConnections() override;
    int connectMasterDatabase() override;
    int connectDatabase() override;

    QAction* addItem(const char* name, const QString& caption, void (frm_SysTray::*slot)());
    void showNamed(const QString& name, bool callShow);
    void setTrayItemsEnabled(bool on);
    void trapped(const std::function<void()>& step);

    TrayEnvironment env_;
    QTimer* timer1_ = nullptr;
    QTimer* timer2_ = nullptr;
    std::unique_ptr<QtClockTimer> mainTimer_, triggerTimer_;
    std::unique_ptr<core::service::ServiceController> controller_;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QString tooltip_;
    int iconId_ = 0;
    QStringList reopenList_;
    QPointer<QWidget> status_;
    core::service::ServiceIcons icons_;
    bool lockSkipLogged_ = false;  // the backup hour's compaction put off, said once
};

// The icon for a resource id (1000 stopped, 1001 running, 1002 suspended, 1004/1005 orange).
QIcon TrayIconImage(int iconId);

}  // namespace tarvolen::app::service
