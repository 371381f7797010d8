/*
 * A gtest fixture that fills a fresh database with one strategy, one runner, three markets and
 * four trades, then registers the application's windows against a manual clock, a fixed time zone
 * and recorded prompts. Tests open the Trades window through fromTray(), rerun its search with
 * search(), and read the grid by trade ID and column key. Members are built in declaration order,
 * so the zone, clock and connection exist before SetUp runs. The context's lambdas fetch db each
 * time they are called. The grid helpers use window, which stays null until fromTray() sets it.
 */
#pragma once
// The Trades window and the trade log on a real database, London time, SQL's clock at
// 2021-06-15 09:00 UTC. Today three trades of strategy 5 on runner "O'Brien": stored O (an open
// market, a requested back bet of 5), F (a closed market, P&L -2.50) and C; one more yesterday.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <map>
#include <memory>
#include <variant>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_registry.h"
#include "app/records/frm_trades.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "support/fresh_database.h"
#include "support/insert_row.h"
#include "support/manual_clock.h"
#include "support/qt/qt_print.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"

namespace tarvolen::test {

class TradesWindowTest : public ::testing::Test {
  protected:
    using Value = std::variant<std::monostate, int64_t, double, std::string>;
    using Fields = std::map<std::string, Value>;

    void SetUp() override {
        core::setManageErrors(true);
        // The clock is a fixture member, so TearDown must unset it before the fixture is
        // destroyed.
        core::SetProgramClock(&clock);
        core::startup::Global().RefreshTradesInterval = 1000;
        // Startup() is global state, which is why TearDown clears this folder again.
        core::startup::Startup().ExportCsvFolder = exportDir.path().string() + "/csv/";
        // Registration must come before any registry.get or registry.open.
        app::RegisterWindows(context);

        insert("tbl_Strategies", {{"ID", int64_t{5}}, {"Descr", std::string("Back fav")}});
        brienHorse =
            insert("tbl_Horses", {{"SelectionID", std::string("1")}, {"Nome", std::string("O'Brien")}});
        // Market IDs come out as "1.1", "1.2" and "1.3" in creation order; an OPEN market gets
        // RaceStatus 1, any other status gets 6.
        openRace = market("OPEN", "2021-06-15 13:05:00.000", "1m Hcap");
        closedRace = market("CLOSED", "2021-06-15 12:00:00.000", "6f, Mdn");
        yesterdayRace = market("CLOSED", "2021-06-14 13:05:00.000", "7f Hcap");
        // The open trade carries an unmatched back bet for 5 at 2.0 (Status "U").
        open = trade(openRace, "O", {{"NetProfit", 0.0}});
        bet(open, "B", {{"RequiredSize", 5.0}, {"RequiredPrice", 2.0}, {"Status", std::string("U")}});
        closed = trade(closedRace, "F",
                       {{"NetProfit", -2.5},
                        {"Back_Size", 5.0},
                        {"Back_AvgPrice", 2.0},
                        {"Lay_Size", 5.0},
                        {"Lay_AvgPrice", 2.5}});
        cancelled = trade(openRace, "C");
        yesterday = trade(yesterdayRace, "S");
    }
    // Each window is captured as a QPointer before any deletion, so if deleting one window
    // destroys another, the later entry reads null, and deleting null does nothing.
    void TearDown() override {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().startsWith("frm_")) windows << w;
        for (const QPointer<QWidget>& w : windows) delete w.data();
        core::SetProgramClock(nullptr);
        core::startup::Startup().ExportCsvFolder.clear();
    }

    int64_t insert(const std::string& table, const Fields& fields) { return InsertRow(*db, table, fields); }
    int64_t market(const std::string& status, const std::string& startUtc, const std::string& name) {
        const int64_t id = insert("tbl_Races", {{"MarketStatus", status},
                                                {"Data", startUtc},
                                                {"MarketName", name},
                                                {"BFMarketID_W_J", "1." + std::to_string(++markets_)},
                                                {"RaceStatus", int64_t{status == "OPEN" ? 1 : 6}}});
        // trade() reads this map to fill id_race_horse, so trades should only be placed on races
        // made by market().
        runners_[id] = insert("tbl_Races_Horses",
                              {{"ID_Race", id}, {"ID_Horse", brienHorse}, {"Numero", std::string("3")}});
        return id;
    }
    int64_t trade(int64_t race, const std::string& status, const Fields& fields = {},
                  const std::string& table = "tbl_Trades") {
        // The market name and start time are copied from the race; the dereference requires that
        // the race row exists.
        Fields f{{"ID_Race", race},
                 {"ID_Horse", brienHorse},
                 {"id_race_horse", runners_[race]},
                 {"ID_Strategy", int64_t{5}},
                 {"Status", status},
                 {"market_name", *db->queryText("SELECT MarketName FROM tbl_Races WHERE ID = ?", race)},
                 {"Racedate", *db->queryText("SELECT Data FROM tbl_Races WHERE ID = ?", race)},
                 {"Datestamp", "2021-06-15 09:00:0" + std::to_string(++trades_) + ".000"}};
        // Fields passed by the caller override the defaults key by key.
        for (const auto& [k, v] : fields) f[k] = v;
        return insert(table, f);
    }
    int64_t bet(int64_t tradeId, const std::string& side, const Fields& fields = {},
                const std::string& table = "tbl_Bets") {
        // The race is looked up in both tbl_Trades and tbl_Trades_old, so bets can also be
        // attached to archived trades; the trade must exist in one of them.
        Fields f{
            {"ID_Race", *db->queryInt("SELECT ID_Race FROM (SELECT ID, ID_Race FROM tbl_Trades UNION ALL "
                                      "SELECT ID, ID_Race FROM tbl_Trades_old) WHERE ID = ?",
                                      tradeId)},
            {"MarketID", std::string("1.1")},
            {"ID_Horse", brienHorse},
            {"BFSelectionID", int64_t{1}},
            {"ID_Trade", tradeId},
            {"nBet", int64_t{1}},
            {"OrderType", std::string("LIMIT")},
            {"BidType", side},
            {"Status", std::string("M")},
            {"noTrig", int64_t{1}}};
        for (const auto& [k, v] : fields) f[k] = v;
        return insert(table, f);
    }
    // Returns -1 when the query yields no value.
    int64_t count(const std::string& sql) { return db->queryInt(sql).value_or(-1); }

    // The window as the tray opens it, once its search has shown its rows.
    app::records::frm_Trades& fromTray() {
        QWidget* w = registry.get("frm_Trades");
        // The window is prepared the way the tray prepares it, then shown, and the call returns
        // only after its first search has filled the grid.
        app::gui::WindowRegistry::prepare(w);
        w->show();
        window = static_cast<app::records::frm_Trades*>(w);
        window->waitForSearch();
        return *window;
    }
    // A search as the user starts it, once its rows are shown.
    void search() {
        window->btn_Search_Click(0);
        window->waitForSearch();
    }
    app::gui::GridModel& model() { return *window->LV(1)->gridModel(); }
    // Rows are keyed by the trade ID as text.
    int row(int64_t id) { return model().rowIndex(QString::number(id)); }
    int col(const char* key) { return model().columnIndex(key); }
    QString text(int64_t id, const char* key) {
        return model().data(model().index(row(id), col(key)), Qt::DisplayRole).toString();
    }
    QColor fore(int64_t id, const char* key) {
        return model().data(model().index(row(id), col(key)), Qt::ForegroundRole).value<QColor>();
    }
    void select(int64_t id) {
        // std::max falls back to column 0 if col() returns a negative index for "Runner".
        window->LV(1)->setCurrentIndex(model().index(row(id), std::max(0, col("Runner"))));
    }
    QAction* action(const char* name) { return window->mRightPopup()->findChild<QAction*>(name); }

    ScopedZone zone{"Europe/London"};
    ManualClock clock{"2021-06-15 09:00:00"};
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    // The tray getter returns null, so the windows run without a tray.
    app::WindowContext context{registry, [] { return static_cast<app::service::frm_SysTray*>(nullptr); },
                               [this] { return db.get(); }, &prompts};
    TempDir exportDir{"tarvolen-trades"};
    app::records::frm_Trades* window = nullptr;
    int64_t brienHorse = 0, openRace = 0, closedRace = 0, yesterdayRace = 0;
    int64_t open = 0, closed = 0, cancelled = 0, yesterday = 0;

  private:
    std::map<int64_t, int64_t> runners_;
    int markets_ = 0, trades_ = 0;
};

}  // namespace tarvolen::test
