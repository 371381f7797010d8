#pragma once
// The window registry: every window of the program registers a factory under its
// object name ("frm_Main", "frm_Strategies", ...), and everything that opens,
// finds or talks to a window goes through here, so no opener needs to know the
// window's class and an opener whose window is not part of the program yet can
// tell (and stay disabled).
//
// A window exists once (a second open brings the open one to the front), or once
// per instance key (one strategy editor per stored strategy). Asking to open a
// name nobody registered writes one log line per name and does nothing.

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarvolen::app::gui {

// What an opener hands to the window it opens. Each window reads the members it needs.
struct OpenArgs {
    // The instance of a keyed window (a strategy editor: the strategy id as text). An empty
    // key opens a new instance every time (a strategy not stored yet).
    QString key;
    int64_t strategyId = 0;
    int64_t tradeId = 0;
    int64_t raceId = 0;
    int64_t horseId = 0;
    int64_t jobId = 0;
    // A text the window starts from (the document of a new or imported strategy).
    QString text;
    // A period the window starts from, as the Statistics window's rows give it ("2024-02-01
    // 00:00:00" to "2024-02-29 23:59:59", or one day "2024-02-10" twice): the Trades window then
    // lists that custom range. Empty: the window's own default.
    QString dateFrom, dateTo;
    // Whether a minimised window comes back to its normal size.
    bool restoreMinimized = true;
};

// What a registered window may do beyond being a widget. A window derives from it (beside its
// Qt base) and overrides what it owns; everything here does nothing by default.
class RegisteredWindow {
  public:
    virtual ~RegisteredWindow() = default;
    // A second open that carries arguments (another trade's log, another runner to watch).
    virtual void retarget(const OpenArgs&) {}
    // The tray's own preparation before it shows the window (filters reset, first search).
    virtual void prepareToShow() {}
    // The main window's reload after a reset (true) or a compaction or recovery (false).
    virtual void reloadMainWindow(bool /*afterReset*/) {}
    // The main window's strategy lists (the engine raised main_refresh_request).
    virtual void reloadMainStrategies() {}
    // The main window's full reload (a strategy was copied, or saved by its editor or the options).
    virtual void refreshMainWindow() {}
    // The main window's hot buttons, pressing `pressedButton` (a strategy was deleted).
    virtual void reloadMainHotButtons(int /*pressedButton*/) {}
    // The System Monitor's service button.
    virtual void showMonitorServiceState(bool /*running*/) {}
    // The window's refresh timers from the program-wide settings (after a profile is applied).
    virtual void applyRefreshTimers() {}
    // The day the main window lists ("yyyy-MM-dd", the tile's own date for Old, Next and All;
    // empty when no tile is chosen), and that day shown again by a rebuilt main window.
    virtual QString shownDay() const { return {}; }
    virtual void showDay(const QString& /*day*/) {}
};

class WindowRegistry final {
  public:
    // Makes the window, not shown yet. The registry gives it the registered name as object name
    // and makes it unload (delete itself) when it closes; a window that must only hide on close
    // handles its close event itself.
    using Factory = std::function<QWidget*(const OpenArgs& args)>;
    enum class Instances { Single, PerKey };

    WindowRegistry() = default;
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // Registers (or replaces) the factory of `name`. Windows already open stay as they are.
    void registerWindow(const QString& name, Factory factory, Instances instances = Instances::Single);
    // Forgets the factory (tests swap stand-ins); windows already open stay open and findable.
    void unregisterWindow(const QString& name);
    bool isRegistered(const QString& name) const;

    // The open window of `name` (for a keyed window, the one of `key`; an empty key finds none),
    // or nullptr. Never creates and never logs.
    QWidget* find(const QString& name, const QString& key = {}) const;
    // Every open instance of `name`, in the order they were made.
    QList<QWidget*> openInstances(const QString& name) const;
    // Gives a keyed instance its key once known (a new strategy once it is stored).
    void setKey(QWidget* window, const QString& key);

    // The open window, or a new one made by the factory; not shown, no arguments handed on.
    // nullptr when `name` is not registered (logged once per name) or the factory made nothing.
    QWidget* get(const QString& name);
    // get(), then the window is shown, restored when minimised, brought to the front and
    // activated.
    QWidget* open(const QString& name);
    // The same with arguments: a new window gets them from its factory; one already open gets
    // them through retarget().
    QWidget* open(const QString& name, const OpenArgs& args);

    // Unloads the open window of `name` and opens it afresh, so it loads again from the current
    // settings (the main window after the Options changed its scope). Nothing when none is open or
    // the window refuses to close; the new window otherwise (nullptr when it cannot be made).
    QWidget* reload(const QString& name);

    // The tray's preparation of a window it is about to show.
    static void prepare(QWidget* window);

    // The program's window hooks: each reaches the window that owns it while that window is
    // open, and does nothing otherwise (it never opens a window).
    void reloadMainWindow(bool afterReset) const;
    void reloadMainStrategies() const;
    void refreshMainWindow() const;
    void reloadMainHotButtons(int pressedButton) const;
    void showMonitorServiceState(bool running) const;
    QString mainWindowDay() const;
    void showMainWindowDay(const QString& day) const;
    // Every open registered window, in the order of registration.
    void applyRefreshTimers() const;

  private:
    struct Instance {
        QPointer<QWidget> window;
        QString key;
    };
    struct Entry {
        QString name;
        Factory factory;
        Instances instances = Instances::Single;
        std::vector<Instance> open;
    };
    Entry* entry(const QString& name);
    const Entry* entry(const QString& name) const;
    // find-or-make; `made` tells which.
    QWidget* obtain(const QString& name, const OpenArgs& args, bool& made);
    RegisteredWindow* hooksOf(const QString& name) const;

    std::vector<Entry> entries_;
    QSet<QString> reportedMissing_;
};

}  // namespace tarvolen::app::gui
