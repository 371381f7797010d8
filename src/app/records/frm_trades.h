#pragma once
// frm_Trades: the trades of every strategy, live and archived, under a date range, strategy,
// market-status, keyword and trade-status filter, with the gross profit of the listed trades;
// the commands on the trade of the current row (hedge, cancel its unmatched bets, close,
// recheck, edit its profit, delete, expression watcher, view log) and the CSV export.
//
// Openers: the tray's Trades item (its preparation resets the filters to today and all
// strategies and searches), the Strategies window (OpenArgs::strategyId: that strategy over
// 2001-01-01 to 2099-01-01) and the Statistics window (OpenArgs::dateFrom/dateTo: that period).
// Search reads the list on threads of its own while the window goes on answering (its caption
// says it is searching, its pointer shows it is busy), and the window thread only takes the rows
// read into the grid; a search started while another is under way replaces it (the other's read
// is abandoned and its rows are never shown). From then on the refresh timer brings the list up
// to date every `refresh_trades` milliseconds: the tick reads on a thread of its own only what
// changed since the last read (the live trades, and the archived trades the database's change log
// names), finds there which rows changed, came or went, and the GUI thread only applies those. A
// tick while a read is in flight, or while a search is under way, starts none; a search or the
// window's closing abandons the tick's read in flight and drops its result.

#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/background_read.h"
#include "app/gui/window_registry.h"
#include "core/gui/grid_fields.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace tarvolen::core::records {
class TradesListReaders;
class TradesListFollower;
}  // namespace tarvolen::core::records

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
class RecordSource;
class crCalendar;
class crLabel;
}  // namespace tarvolen::app::gui

namespace tarvolen::app::records {

class frm_Trades final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_Trades(const WindowContext& context, QWidget* parent = nullptr);
    ~frm_Trades() override;

    // How long a search's read connections are kept for the next search before they are given
    // back (a search started soon after reuses them and their threads instead of opening them
    // again).
    static constexpr int kSearchKeepMs = 20000;
    // How long after a search, when no other followed, what it left is given back to the system.
    static constexpr int kSearchGiveBackMs = 2000;

    // The filters as a search last applied them (the refresh reads only these).
    struct AppliedFilter {
        QString from, to;        // the date labels' captions
        int64_t strategyId = 0;  // 0: all strategies
        QString keyword;
        bool active = true, closed = true;
        std::string tradeStatus = ",O,F,S,";  // stored statuses
    };

    // Index 0 copies the filters and reloads the list; every index then sets the timer's interval.
    void btn_Search_Click(int index);
    // The refresh of the list (grid 1), on threads of its own: with reload_all 1 or an empty grid
    // the whole list read and shown anew, replacing a refresh under way; otherwise only what changed
    // since the last read, as a tick reads it.
    void RefreshTrades(int grid = 1);
    // A search is under way: its rows are not shown yet.
    bool searching() const { return searchAbandon_ != nullptr; }
    // Returns once no search and no tick's read is under way and what they read is shown, serving
    // the window's events meanwhile: for tests and benchmarks.
    void waitForSearch();
    // The timer's tick: starts the read of the list on the reading thread, unless one is in flight.
    void tickTrades();
    void InitTradeFilters();
    void lst_Date_Click();
    void txt_range_Click(int index);
    void crCalendar1_btnClick(int index);
    // The openers' presets, each followed by a full search.
    void openFromTray();
    void openOnStrategy(int64_t strategyId);
    void openOnPeriod(int64_t strategyId, const QString& from, const QString& to);
    // Sets the right-click menu's items for the current row (none: only the export and the grid).
    void preparePopup();

    // The commands on the current row's trade.
    void mnu_hedge_trade_Click();
    void mnu_delete_unmatched_Click();
    void mnu_closetrade_Click();
    void mnu_check_bets_Click();
    void mnueditpl_Click();
    void mnudeletetrade_Click();
    void mnu_exprwatch_Click();
    void mnu_tradedetails_Click();
    void mnu_csv_Click();

    int reload_all = 0;
    int64_t ID_Race = 0;
    const AppliedFilter& applied() const { return applied_; }
    gui::Grid* LV(int index) const { return index == 1 ? grid_ : nullptr; }
    QComboBox* lst_Date() const { return lstDate_; }
    QComboBox* lst_Strategy() const { return lstStrategy_; }
    QLabel* txt_range(int i) const { return txtRange_[size_t(i)]; }
    QCheckBox* Check1(int i) const { return check1_[size_t(i)]; }
    QCheckBox* Check2(int i) const { return check2_[size_t(i)]; }
    QLineEdit* txt_Horsename() const { return txtHorsename_; }
    gui::crCalendar* crCalendar1() const { return calendar_; }
    QLabel* label2() const { return label2_; }
    QTimer* Timer1() const { return timer_; }
    gui::BackgroundRead& backgroundRead() const { return *background_; }
    QMenu* mRightPopup() const { return popup_; }

    void retarget(const gui::OpenArgs& args) override;
    void prepareToShow() override;
    void applyRefreshTimers() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* item(const char* name, const QString& caption, void (frm_Trades::*slot)());
    void applyGridRules();
    // The trade id of the grid's current row; 0 when there is none.
    int64_t currentTrade() const;
    void fontChosen(bool family, int item);
    // Runs a command's step; a failure is logged and, when `title` is given, shown.
    bool trapped(const char* what, const std::function<void()>& step, const QString& title = {});
    void report(const QString& title, const std::string& message);

    const WindowContext& context_;
    gui::crLabel* crLbl0_ = nullptr;
    QLabel* label2_ = nullptr;
    QWidget* picture1_ = nullptr;
    QComboBox* lstDate_ = nullptr;
    std::array<QLabel*, 2> txtRange_{};
    QComboBox* lstStrategy_ = nullptr;
    std::array<QCheckBox*, 2> check1_{};
    std::array<QCheckBox*, 4> check2_{};
    QLineEdit* txtHorsename_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    gui::crCalendar* calendar_ = nullptr;
    gui::Grid* grid_ = nullptr;
    QTimer* timer_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* columnsMenu_ = nullptr;
    QMenu* fontFamilyMenu_ = nullptr;
    QMenu* fontSizeMenu_ = nullptr;
    core::gui::GridColumnFlags flags_;
    AppliedFilter applied_;
    bool searched_ = false;
    std::string lastRefreshError_;
    // The list as the last search read it, which the ticks bring up to date by reading only what
    // changed (shared with the tick's read in flight).
    std::shared_ptr<core::records::TradesListFollower> follower_;
    // The last search's read connections, kept for the next search until keepTimer_ fires (a
    // search under way holds them as well).
    std::shared_ptr<core::records::TradesListReaders> searchReaders_;
    QTimer* keepTimer_ = nullptr;
    // Held while searches follow one another: once giveBackTimer_ lets go of it (and what the searches
    // left is freed), the large blocks they left are given back (core/base/block_giver.h).
    std::shared_ptr<void> giveBackAfter_;
    QTimer* giveBackTimer_ = nullptr;
    // Gives back what the last search kept (on a pool thread).
    void releaseSearch();
    // The flag that abandons the tick's read in flight.
    std::shared_ptr<std::atomic<bool>> tickAbandon_;
    // A refresh asked for while a tick's read was in flight: another tick follows it at once.
    bool tickAgain_ = false;
    // The flag that abandons the search under way; null when none is.
    std::shared_ptr<std::atomic<bool>> searchAbandon_;
    std::unique_ptr<gui::BackgroundRead> background_;
    // The searches' reading thread, below the window thread and the trading's threads as its
    // readers are. Last: it goes first; the search in flight (abandoned by then) ends on its own.
    std::unique_ptr<gui::BackgroundRead> searchRead_;
    // Shows that a search is under way (the caption, the pointer), or no longer.
    void showSearching(bool on);
    // Abandons the search under way: its rows are never shown.
    void abandonSearch();
    // Brings what a search read into the grid.
    struct SearchFound;
    void applySearch(SearchFound& found);
    // The refresh on the window's own connection, for a database in memory (which no connection of
    // another thread reaches).
    void refreshInPlace();
    // The caption's row count and the gross profit.
    void showSummary(double total);
    // Runs a refresh's step; a failure is logged once (an abandoned read is no failure).
    void trappedRefresh(const std::function<void()>& step);
    // Abandons the read in flight and drops its result.
    void abandonTick();
    // Applies what a tick found.
    struct TickFound;
    void applyTick(TickFound& found);
    // Brings the rows of `changed` (every value fed to a grid column) into the grid and removes
    // the rows of `gone`, looking at no other row's cells; the last `filled` rows of `changed`,
    // when new, go after the last row.
    void applyChanges(gui::RecordSource& changed, const QStringList& gone, int filled);
};

}  // namespace tarvolen::app::records
