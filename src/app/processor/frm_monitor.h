#pragma once
// frm_Monitor, the System Monitor: the jobs passing through the queues (Tracer), the
// service's state, database size, request rates, table sizes, hourly transactions and
// messages (Summary), the accumulated timings (Timing) and the program's log (UI Log). From
// it the user starts and stops the service, retries a job, opens a job in the job viewer,
// filters the job list, switches the full request log and the timing, and clears timings.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/gui/background_read.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/window_registry.h"
#include "core/gui/grid_fields.h"

class QCheckBox;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QToolButton;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::processor {

class frm_Monitor final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_Monitor(const WindowContext& context, QWidget* parent = nullptr);
    ~frm_Monitor() override;

    // The view buttons: 0 UI Log, 4 Tracer, 6 Summary, 7 Timing.
    void btn_Search_Click(int index);
    // One grid's refresh (1 Tracer, 3 transactions, 4 processes, 5 timings, 6 table sizes,
    // 8 database size, 9 service, 10 messages). A failure leaves the grid as it was, drawn.
    void RefreshGrid(int n);
    void btn_Service_Click();
    // Shows or enables the popup's items for a right click on grid `n` (row -1: no row);
    // false when that grid has no popup.
    bool preparePopup(int n, int row);

    // The service button's picture and caption.
    void showMonitorServiceState(bool running) override;
    // The openers' preparation: the Summary view.
    void prepareToShow() override;

    int reload_all = 0;
    // 1 Tracer, 4 Summary, 5 Timing; 0 until a view is chosen.
    int currentView() const { return view_; }
    gui::Grid* LV(int n) const;
    QTimer* Timer1() const { return timer_; }
    QMenu* mRightPopup() const { return popup_; }
    QTextEdit* RTB() const { return rtb_; }
    QStackedWidget* layers() const { return layers_; }
    // The Summary timer's read, done on a thread of its own.
    gui::BackgroundRead& backgroundRead() const { return *background_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct GridInputs;
    void onTimer();
    GridInputs gridInputs() const;
    static gui::VectorRecordSource gridSource(int n, core::db::Connection& db, const GridInputs& in);
    // The Summary's tick: its grids read on the reading thread, applied when they come back.
    void tickSummary();
    void applyGrid(int n, gui::VectorRecordSource& records);
    // Runs a grid's refresh step with its error trap (a failure repeated at every tick is logged once).
    void gridStep(int n, const std::function<void()>& step);
    void mnu_retry_Click();
    void mnu_clear_Click();
    // Ticks or clears the Tracer filter `name` (mnu_onlyerrors or mnu_betting_only) and reloads
    // the Tracer under the filters as they now stand.
    void setTracerFilter(const char* name, bool on);
    void setSwitch(const char* codice, bool on);
    void styleViewButtons(int chosen);

    const WindowContext& context_;
    std::map<int, gui::Grid*> grids_;
    core::gui::GridColumnFlags flags_;
    QWidget* header_ = nullptr;
    QToolButton* service_ = nullptr;
    std::map<int, QPushButton*> viewButtons_;
    QCheckBox* fullLog_ = nullptr;
    QCheckBox* timing_ = nullptr;
    QStackedWidget* layers_ = nullptr;
    QWidget* summary_ = nullptr;
    QTextEdit* rtb_ = nullptr;
    QMenu* popup_ = nullptr;
    QTimer* timer_ = nullptr;
    int view_ = 0;
    std::map<int, std::string> lastErrors_;
    std::unique_ptr<gui::BackgroundRead> background_;
};

}  // namespace tarvolen::app::processor
