/*
 * Turns database rows and grid state into the choices and texts of the runners grid and the market
 * strip. FocusTarget picks the market and WriteRaceFocus stores it. MarketTitleText and
 * MarketTypeText read the market columns from the first row of a runners result, which are alike
 * on every row. ComputeRunnersSplit is pure twip arithmetic, and each Read function runs a single
 * query.
 */
#include "core/mainwindow/runners_strip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/mainwindow/runners_read.h"

namespace tarvolen::core::mainwindow {

namespace {

// A whole number as the old conversion read it: blanks around allowed, nothing else.
int64_t toWhole(std::string_view text) {
    // Only spaces are trimmed and strtod must consume the rest, so "12 " reads 12 while "12a", ""
    // and "inf" throw; nearbyint rounds to nearest even under the default mode, so "2.5" gives 2.
    const std::string t(trim(text, " "));
    if (t.empty()) throw std::invalid_argument("Type mismatch: '" + std::string(text) + "'");
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        throw std::invalid_argument("Type mismatch: '" + std::string(text) + "'");
    return static_cast<int64_t>(std::nearbyint(v));
}

}  // namespace

std::optional<int64_t> FocusTarget(const std::optional<std::string>& currentRowKey,
                                   std::string_view pickTag) {
    if (!currentRowKey) return std::nullopt;
    // An empty tag counts as 0, like the tag "0", and both fall back to the row key; the tag is
    // never read when there is no current row.
    const int64_t picked = pickTag.empty() ? 0 : toWhole(pickTag);
    if (picked != 0) return picked;
    return toWhole(*currentRowKey);
}

bool WriteRaceFocus(db::Connection& db, int64_t raceId) {
    return db::SetCfgNum(db, "id_race_focus", static_cast<double>(raceId));
}

std::string ReadDefaultMarketTypes(db::Connection& db, int64_t raceId) {
    return db
        .queryText(
            "SELECT DefaultMarketType FROM tbl_EventTypes WHERE ID = (SELECT ID_EventType FROM tbl_Races "
            "WHERE ID = ?)",
            raceId)
        .value_or("");
}

std::chrono::system_clock::time_point FocusTimeAfterStatusChange(std::chrono::system_clock::time_point now,
                                                                 int64_t closedMarketFocusSeconds) {
    // A closed_market_focus of 20 gives now + 40 seconds; values above 60 put the moment in the
    // past.
    return now + std::chrono::seconds(60 - closedMarketFocusSeconds);
}

std::string MarketTitleText(const ReadResult& runners, std::string_view defaultMarketTypes,
                            const std::string& current) {
    if (runners.rows.empty()) return current;
    const std::string code = runners.text(0, kRunnerMarketTypeCode);
    // The code is looked up as a substring of the list, letter case counting; when it is absent,
    // the caller's title stays.
    if (defaultMarketTypes.find(code) == std::string_view::npos) return current;
    const std::string course = runners.text(0, kRunnerRacecourse);
    const std::string type = runners.text(0, kRunnerRaceType);
    return type.empty() ? course : course + " - " + type;
}

std::string MarketTypeText(const ReadResult& runners) {
    if (runners.rows.empty()) return {};
    std::string text = runners.text(0, kRunnerMarketType);
    // A missing or non-numeric winners cell counts as 1; 3 winners on "WIN" give "WIN(3x)", with
    // the count written by CellText.
    const auto winners = CellNumber(runners.at(0, kRunnerNumberOfWinners)).value_or(1);
    if (winners != 1) text += "(" + CellText(runners.at(0, kRunnerNumberOfWinners)) + "x)";
    return text;
}

RunnersSplit ComputeRunnersSplit(const RunnersSplitInput& in) {
    RunnersSplit out;
    const int footer = in.footerVisible ? in.footerHeight : 0;
    const double available = in.innerHeight - in.runnersTop - footer;
    // The grid needs 555 twips per row, never less than 3000. Example: innerHeight 10000,
    // runnersTop 1000, no footer, 5 rows, userPct 75: available 9000, needed 3000 < 6660, room
    // 9090, pct 100 * 3975 / 9090 = 43.73, runnersHeight round(3935.6 - 90) = 3846, tradesTop
    // 4936, tradesHeight 5049.
    const double needed = std::max(in.rows * kRunnerRowTwips, 3000);
    if (needed < available * in.userPct / 100 - 90) {
        const double room = in.innerHeight + 90 - in.runnersTop - footer;
        out.pct = room > 0 ? 100.0 * (in.rows * kRunnerRowTwips + 1200) / room : in.userPct;
    } else {
        out.pct = in.userPct;
    }
    // The floor of 39 also applies to the user's own share.
    if (out.pct < 39) out.pct = 39;
    out.runnersHeight = std::max(0, static_cast<int>(std::nearbyint(available * out.pct / 100 - 90)));
    out.tradesTop = in.runnersTop + out.runnersHeight + 90;
    out.tradesHeight =
        std::max(in.innerHeight - out.tradesTop, 15) - (in.footerTagShown ? in.footerHeight : 0) - 15;
    // Clamped again because subtracting the footer and 15 can go below 0 after the first max.
    out.tradesHeight = std::max(0, out.tradesHeight);
    out.dividerTop = in.runnersTop + out.runnersHeight;
    return out;
}

StripStatus StripStatusFor(const Cell& icon) {
    const auto code = CellNumber(icon);
    // A null or non-numeric code reads as 0 and fractions are truncated, so any code other than 1,
    // 2 or 3 shows as Closed.
    const int64_t c = code ? static_cast<int64_t>(*code) : 0;
    switch (c) {
        case 1:
            return {"Open", {0, 96, 0}, true, "Hedge P&L", false};
        case 2:
            return {"Suspended", {232, 0, 0}, false, "P&L", false};
        case 3:
            return {"In-Play", {236, 117, 0}, true, "Hedge P&L", false};
        default:
            return {"Closed", {120, 120, 120}, false, "P&L", true};
    }
}

gui::Rgb FigureColour(double value) {
    const int64_t c = Cents(value);
    // Compared in whole cents, so -0.004 is grey and -0.01 red.
    if (c == 0) return {96, 96, 96};
    return c > 0 ? gui::Rgb{0, 96, 0} : gui::Rgb{192, 0, 0};
}

std::optional<StripFigures> ReadStripFigures(db::Connection& db, int64_t raceId, int64_t strategyId) {
    auto& st = db.cached(
        "SELECT ifnull(Liability, 0), ifnull(profitAndLoss, 0), ifnull(BFTaxes, 0) FROM tbl_Races_Strategies "
        "WHERE ID_Race = ? AND ID_Strategy = ?");
    st.bindAll(raceId, strategyId);
    std::optional<StripFigures> out;
    // Only the first matching row is read; the reset lets the next call bind the cached statement
    // again.
    if (st.step()) {
        StripFigures f;
        const double liability = st.getDouble(0);
        // A positive stored liability is shown as 0; net profit adds the stored fees value as it
        // is.
        f.liability = liability > 0 ? 0 : liability;
        f.profitAndLoss = st.getDouble(1);
        f.fees = st.getDouble(2);
        f.netProfitAndLoss = f.profitAndLoss + f.fees;
        out = f;
    }
    st.reset();
    return out;
}

std::optional<MarketFigures> ReadMarketFigures(db::Connection& db, int64_t raceId) {
    auto& st = db.cached(
        "SELECT CASE WHEN MarketStatus = 'closed' THEN ifnull(Overround_Back_PRE, 0) "
        "ELSE ifnull(Overround_Back_W, 0) END, "
        "CASE WHEN MarketStatus = 'closed' THEN ifnull(Overround_Lay_PRE, 0) ELSE ifnull(Overround_Lay_W, 0) "
        "END, "
        "ifnull(TAMinplay, ifnull(TAM, 0)), Anni, Result FROM tbl_Races WHERE ID = ?");
    st.bindAll(raceId);
    std::optional<MarketFigures> out;
    if (st.step()) {
        MarketFigures f;
        f.backOverround = MoneyText(st.getDouble(0));
        f.layOverround = MoneyText(st.getDouble(1));
        f.tradedAmount = st.getDouble(2);
        const std::string anni = st.getText(3);
        // Anni when not null, else Result, else a single space; " Yr" follows only when Anni's
        // text is non-empty.
        f.years = !st.isNull(3) ? anni : !st.isNull(4) ? st.getText(4) : std::string(" ");
        if (!anni.empty()) f.years += " Yr";
        out = f;
    }
    st.reset();
    return out;
}

std::string ReadFeeRateText(db::Connection& db, int64_t raceId, std::string_view decimalSeparator) {
    // The base rate is 5 when the market row or its rate is missing; without a bf_fee_discount row
    // the text is "(0%)", and with "," a product of 4.9 reads "(4,9%)".
    const auto rate = db.queryDouble(
        "SELECT ifnull((SELECT marketBaseRate FROM tbl_Races WHERE ID = ?), 5) * 100.0 * ValueNum "
        "FROM tbl_SysCfg WHERE Codice = 'bf_fee_discount'",
        raceId);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", rate.value_or(0));
    return "(" + WithDecimalSeparator(buf, decimalSeparator) + "%)";
}

std::string StripMoneyText(double value, const gui::FormatSettings& format) {
    return gui::FormatNumber(value, "#,##0.00", format) + format.currencySymbol;
}

std::string TradedAmountText(double value, const gui::FormatSettings& format) {
    return gui::FormatNumber(value, "#,##0", format) + format.currencySymbol;
}

}  // namespace tarvolen::core::mainwindow

namespace tarvolen::core::mainwindow {

bool HedgeRequestPending(db::Connection& db, int64_t raceId, std::optional<int64_t> strategyId) {
    // ?2 IS NULL lets nullopt match every strategy; LIMIT 1 stops at the first waiting trade, and
    // any row found gives true.
    return db
        .queryInt(
            "SELECT 1 FROM tbl_Trades WHERE ID_Race = ?1 AND Deleted = 0 AND HedgeRequest = 1 "
            "AND (?2 IS NULL OR ID_Strategy = ?2) LIMIT 1",
            raceId, strategyId)
        .has_value();
}

}  // namespace tarvolen::core::mainwindow
