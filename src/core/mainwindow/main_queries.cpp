/*
 * Reads and writes the main window's database state through db::Connection. The hot-button and
 * selector rows come from cached statements that are stepped to the end and then reset, so the
 * next call can reuse them. PlanHotButtonLoad and RedirectHotButton touch no database: they turn
 * the rows, the buttons' current tags and the distinctEnable mode into each button's look and the
 * button to press. The price ladder is read highest first, and PriceKey gives each price the text
 * key its row carries. Writes go to the settings store through SetCfgNum or to the job queue.
 */
#include "core/mainwindow/main_queries.h"

#include <cstdio>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"

namespace tarvolen::core::mainwindow {

namespace {

// A button's row counts only while its strategy exists.
constexpr const char* kHotButtonRows =
    "SELECT 'ALL' AS value, 0 AS ord, 0 AS strategy, 15790320 AS colour "
    "UNION ALL "
    "SELECT CASE WHEN s.ID IS NULL THEN '' ELSE ifnull(c.value, '') END, c.Ord, "
    "CASE WHEN s.ID IS NULL THEN 0 ELSE s.ID END, "
    "CASE WHEN s.ID IS NULL THEN 0 ELSE CAST(ifnull(c.[Max], 15790320) AS INTEGER) END "
    "FROM tbl_SysCfg c LEFT JOIN tbl_Strategies s ON s.ID = ifnull(c.[Min], 0) "
    "WHERE c.Category = 'HOTBUTTONS' "
    "ORDER BY ord";

// The ALL STRATEGIES row's ord of eighteen zeros sorts ahead of names that begin with a letter,
// and ties on ord fall back to code. ?1 is the race; with no matching tbl_Races_Strategies row the
// LEFT JOIN yields NULLs, which ifnull turns into 0 and 'n'.
constexpr const char* kSelectorRows =
    "SELECT code, active, Strategy, profitandloss, liability, show_input_checks, show_input_back, "
    "show_input_lay, "
    "show_input_3, show_betting_frame_back, show_betting_frame_lay, show_betting_frame_3, select_all, "
    "market_check_presence, price_direct_save, price_direct_save_right_click FROM ("
    "SELECT 0 AS code, 1 AS active, 'ALL STRATEGIES' AS Strategy, '000000000000000000' AS ord, "
    "0.0 AS profitandloss, 0.0 AS liability, 'n' AS show_input_checks, 'n' AS show_input_back, "
    "'n' AS show_input_lay, 'n' AS show_input_3, 'n' AS show_betting_frame_back, 'n' AS "
    "show_betting_frame_lay, "
    "'n' AS show_betting_frame_3, 'n' AS select_all, 'n' AS market_check_presence, 'n' AS price_direct_save, "
    "'n' AS price_direct_save_right_click "
    "UNION ALL "
    "SELECT s.ID, ifnull(s.Active, 0), s.Descr, s.Descr, ifnull(rs.profitAndLoss, 0), ifnull(rs.Liability, "
    "0), "
    "ifnull(s.show_input_checks, 'n'), ifnull(s.show_input_back, 'n'), ifnull(s.show_input_lay, 'n'), "
    "ifnull(s.show_input_3, 'n'), ifnull(s.show_betting_frame_back, 'n'), ifnull(s.show_betting_frame_lay, "
    "'n'), "
    "ifnull(s.show_betting_frame_3, 'n'), ifnull(s.select_all, 'n'), ifnull(s.market_check_presence, 'n'), "
    "ifnull(s.price_direct_save, 'n'), ifnull(s.price_direct_save_right_click, 'n') "
    "FROM tbl_Strategies s LEFT JOIN tbl_Races_Strategies rs ON rs.ID_Strategy = s.ID AND rs.ID_Race = ?1"
    ") ORDER BY ord COLLATE NOCASE, code";

}  // namespace

std::vector<HotButtonRow> ReadHotButtonRows(db::Connection& conn) {
    std::vector<HotButtonRow> rows;
    // The statement is cached and shared, so it is reset after the loop to leave it ready for the
    // next caller.
    auto& st = conn.cached(kHotButtonRows);
    while (st.step()) {
        HotButtonRow r;
        r.caption = st.getText(0);
        r.ord = st.getInt(1);
        // Strategy 0 arrives both for the ALL row and for a setting whose Min names no existing
        // strategy.
        r.strategy = st.getInt64(2);
        r.colour = st.getInt64(3);
        rows.push_back(std::move(r));
    }
    st.reset();
    return rows;
}

// With distinctEnable false, any button carrying strategy 1 acts as button 1 (index 5 with tag 1
// gives 1). With it true, a button carrying 0 acts as button 0. Every other press keeps its index.
int RedirectHotButton(int index, int64_t tagStrategy, bool distinctEnable) {
    if (!distinctEnable && tagStrategy == 1) return 1;
    if (distinctEnable && tagStrategy == 0) return 0;
    return index;
}

HotButtonLoadPlan PlanHotButtonLoad(const std::vector<HotButtonRow>& rows,
                                    const std::array<std::string, 17>& tags, bool distinctEnable, int btn,
                                    int pressedButton) {
    HotButtonLoadPlan plan;
    // This is a local copy, so each row overwrites only its own slot, and buttons without a row
    // keep the caller's tag for the checks below.
    std::array<std::string, 17> tag = tags;
    for (const HotButtonRow& row : rows) {
        // Ords outside 0 to 16 are dropped. A repeated ord overwrites the earlier look, so the
        // later row wins.
        if (row.ord < 0 || row.ord > 16) continue;
        HotButtonLook& b = plan.buttons[size_t(row.ord)];
        b.assigned = true;
        // For the ALL row at ord 0, only the caption is set and the colour stays nullopt, so the
        // queried light grey is ignored. A blank button keeps an empty caption and takes the
        // system button face.
        if (row.strategy == 0) {
            b.tag = "0";
            if (row.ord == 0)
                b.caption = "ALL";
            else
                b.colour = kButtonFaceColour;
        } else {
            b.tag = std::to_string(row.strategy);
            b.caption = row.caption;
            b.colour = row.colour;
        }
        tag[size_t(row.ord)] = b.tag;
    }
    // An index outside 0 to 16 reads as blank ("0").
    auto tagOf = [&](int i) { return i >= 0 && i <= 16 ? tag[size_t(i)] : std::string("0"); };
    plan.btn = btn;
    // In per-strategy mode "ALL" is enabled. The preset is "0" only when the remembered button is
    // 0 or blank; otherwise it stays nullopt.
    if (distinctEnable) {
        plan.allEnabled = true;
        if (btn == 0 || tagOf(btn) == "0") plan.presetStrategy = "0";
    } else {
        plan.allEnabled = false;
        // In one view "ALL" is disabled. With btn 0 and pressedButton 0 the plan becomes btn 1,
        // preset "1", press 1. A blank btn keeps its index but still presets "1".
        if (btn == 0) {
            plan.btn = 1;
            plan.presetStrategy = "1";
        } else if (tagOf(btn) == "0") {
            plan.presetStrategy = "1";
        }
    }
    // A pressedButton of 0 means none was asked for, so the remembered button is pressed.
    plan.press = pressedButton != 0 ? pressedButton : plan.btn;
    return plan;
}

std::vector<SelectorRow> ReadStrategySelector(db::Connection& conn, int64_t raceId, bool distinctEnable) {
    std::vector<SelectorRow> rows;
    auto& st = conn.cached(kSelectorRows);
    // A raceId with no race rows, such as 0, leaves every strategy's figures at zero.
    st.bind(1, raceId);
    while (st.step()) {
        SelectorRow r;
        r.code = st.getInt64(0);
        r.active = st.getInt(1);
        r.strategy = st.getText(2);
        // A NULL figure reads as 0.
        r.profitAndLoss = st.isNull(3) ? 0 : st.getDouble(3);
        r.liability = st.isNull(4) ? 0 : st.getDouble(4);
        // Columns 5 to 15 fill options in the order of kSelectorOptions.
        for (size_t i = 0; i < r.options.size(); ++i) r.options[i] = st.getText(int(5 + i));
        // The row is read in full before the ALL row (code 0) is skipped in one view, so the
        // statement still steps through every row.
        if (!distinctEnable && r.code == 0) continue;
        rows.push_back(std::move(r));
    }
    st.reset();
    return rows;
}

std::optional<bool> ReadMarketPresence(db::Connection& conn, int64_t raceId, int64_t strategyId) {
    // No row gives nullopt, while a row with NULL Selected reads as 0 and so as false.
    auto v = conn.queryInt(
        "SELECT ifnull(Selected, 0) FROM tbl_Races_Strategies WHERE ID_Race = ? AND ID_Strategy = ?", raceId,
        strategyId);
    if (!v) return std::nullopt;
    return *v != 0;
}

std::vector<double> ReadPriceLadderDesc(db::Connection& conn) {
    std::vector<double> prices;
    auto& st = conn.cached("SELECT odd FROM vw_Ladder ORDER BY odd DESC");
    while (st.step()) prices.push_back(st.getDouble(0));
    st.reset();
    return prices;
}

// The price is rounded to two decimals, then trailing zeros and a bare point are cut: 1000 gives
// "1000.00" then "1000", 1.10 gives "1.1", and 1.01 stays "1.01". The point check stops the
// trimming from eating the integer's zeros.
std::string PriceKey(double price) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", price);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

void WriteDisplaySetting(db::Connection& conn, std::string_view key, int value) {
    db::SetCfgNum(conn, key, value);
}

int64_t QueueAccountFunds(db::Connection& conn) {
    db::NewJob job;
    job.process = "getAccountFunds";
    job.parameters = "";
    job.priority = 0;
    return db::QueueJob(conn, job);
}

void ClearRaceFocus(db::Connection& conn) {
    // Writing 0 as id_race_focus marks no market as focused.
    db::SetCfgNum(conn, "id_race_focus", 0);
}

}  // namespace tarvolen::core::mainwindow
