#pragma once
// The runners grid LV(2) of the main window and the market strip above it: at each refresh the
// focused market is decided (the markets grid's current row, or the market picked from the
// market-type drop-down), `id_race_focus` follows a change of it, the runners are read through
// fun_tbl_Runners or fun_tbl_RunnersNoPLDistinct and the grid is loaded in full (after a change of
// market or when asked) or updated in place by runner; then the strip shows the market's status,
// countdown, traded amount, title and the strategy's figures.
//
// The window owns the widgets and its shared variables and hands them over in a RunnersHost; the
// loader keeps the state that is its own (market texts, last status, strip mode).

#include <QDateTime>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "app/gui/keyed_grid_refresh.h"
#include "core/mainwindow/runners_result.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
class crLabel;
}  // namespace tarvolen::app::gui

namespace tarvolen::app::mainwindow {

// A core result read as grid records (whole numbers, reals, texts, nulls).
class ReadResultRecords final : public gui::RecordSource {
  public:
    explicit ReadResultRecords(const core::mainwindow::ReadResult& result) : result_(result) {}
    int columnCount() const override { return int(result_.columns.size()); }
    QString columnName(int col) const override;
    bool next() override { return ++pos_ < int(result_.rows.size()); }
    QVariant value(int col) const override;

  private:
    const core::mainwindow::ReadResult& result_;
    int pos_ = -1;
};
QVariant CellVariant(const core::mainwindow::Cell& cell);
// A moment of the system clock as the window keeps it.
QDateTime ToDateTime(std::chrono::system_clock::time_point t);

// The market strip pic_tool(1).
struct MarketStripWidgets {
    QWidget* strip = nullptr;                  // pic_tool(1)
    gui::crLabel* startTime = nullptr;         // cr_Lbl(24)
    gui::crLabel* status = nullptr;            // cr_Lbl(4)
    gui::crLabel* countdown = nullptr;         // cr_Lbl(8)
    gui::crLabel* tradedAmount = nullptr;      // cr_Lbl(5)
    gui::crLabel* pnlCaption = nullptr;        // cr_Lbl(6)
    gui::crLabel* liabilityCaption = nullptr;  // cr_Lbl(7)
    gui::crLabel* years = nullptr;             // cr_Lbl(16)
    gui::crLabel* baseRate = nullptr;          // cr_Lbl(17)
    gui::crLabel* title = nullptr;             // cr_Lbl(18)
    gui::crLabel* marketType = nullptr;        // cr_Lbl(25)
    std::array<QLabel*, 4> money{};            // lbl_Money_Runners(0) to (3)
    QPushButton* hedgeAll = nullptr;           // pl_btn
    QLabel* persists = nullptr;                // lbl_persists: text "1"/"0", property "Tag" "1"/"0"
    QCheckBox* marketPresence = nullptr;       // chk_market_check_presence
    QWidget* strategyDropDown = nullptr;       // Picture2
};

// What the bet panel lends the runners grid while its price follows the market: filled by the
// bet entry; left empty, nothing follows.
struct BetPanelLink {
    std::function<bool()> following;               // chk_Follow is ticked
    std::function<int()> runnerRow;                // combo_Input(1).Tag: grid row of its runner, from 1
    std::function<QString()> side;                 // combo_Input(0).Tag: "1" back, "2" lay
    std::function<void(const QString&)> setPrice;  // writes the price box combo_Input(0)
};

// The settings the read uses (held in memory since the settings were last loaded).
struct RunnersSettings {
    bool strategyDistinct = false;  // strategy_distinct_enable is 1
    int64_t retiredVisible = 0;
    int64_t weightInKilograms = 0;
    int64_t runnersOrder = 1;  // 0 = by number, else by the exchange's order
    int64_t closedMarketFocus = 300;
    QString currencySymbol;
    QString decimalSeparator = ".";
};

struct RunnersHost {
    std::function<core::db::Connection&()> db;
    gui::Grid* markets = nullptr;  // LV(1)
    gui::Grid* runners = nullptr;  // LV(2)
    gui::Grid* trades = nullptr;   // LV(3)
    MarketStripWidgets strip;
    std::function<RunnersSettings()> settings;
    std::function<QString()> pickTag;          // Picture3's Tag ("0" = no pick)
    std::function<QString()> currentStrategy;  // CurrentStrategy
    // The window's variables shared with the other grids.
    int64_t* focusedRaceId = nullptr;             // FocusedRaceId
    int* reloadAllRunners = nullptr;              // reload_all_runners
    QString* laspricedownload = nullptr;          // "0" forces the runners timer's next refresh
    QDateTime* marketFocusTime = nullptr;         // MarketFocusTime
    std::function<QString()> defaultMarketTypes;  // DefaultMarketTypes of the focused sport
    std::function<QString()> caption;
    std::function<void(const QString&)> setCaption;
    // After a full load: sizes the runners and trades grids for the rows (twips arithmetic in core).
    std::function<void(int rows)> sizeGrids;
    // The silk pictures of the runners grid are dropped on a full load.
    std::function<void()> clearSilks;
    std::function<bool()> chartPanelVisible;
    // Makes a runner row current as the user would (the chart panel follows it).
    std::function<void(int row)> makeCurrentRow;
    // The chart and notes step that ends every refresh with rows.
    std::function<void()> chartAndNotes;
    // SetInputPersistence of the bet panel: status word, persistence flag, starting-price flag.
    std::function<void(const QString&, const QString&, const QString&)> setInputPersistence;
    BetPanelLink betPanel;
    // Timing of the in-place update ("gui:main_2_loop").
    std::function<void(const QString&)> timingStart, timingStop;
    const core::Clock* clock = nullptr;
};

class RunnersGridLoader final {
  public:
    explicit RunnersGridLoader(RunnersHost host);

    // The runners step of RefreshMainGrid (grid 2), strip included. Errors propagate (the
    // refresh frame handles them); a failed full load stays asked for.
    void refresh();

    // State of the strip, shared with the current-cell change.
    int lastRaceStatusIcon = 0;  // LastRaceStatusIcon; 0 forces the status repaint
    QString lastMarketStatus;    // LastMarketStatus
    QString marketTitleText, marketTypeText, feeRateText;
    QString stripMode = "1";  // "1" live figures, "2" closed-market figures

    const RunnersHost& host() const { return host_; }

  private:
    void fullLoad(const core::mainwindow::ReadResult& runners, const RunnersSettings& s, int64_t raceId);
    void followPrice();
    void paintStrip(const core::mainwindow::ReadResult& runners, const RunnersSettings& s, bool full,
                    int64_t raceId);

    RunnersHost host_;
    gui::KeyedGridRefresh refresh_;
};

// The runners grid's column keyed `key` gets `text` as header when it reads otherwise.
void SetColumnHeader(gui::Grid& grid, const QString& key, const QString& text);

}  // namespace tarvolen::app::mainwindow
