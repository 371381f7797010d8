/*
 * Builds the runners grid of one market from a single joined query, and ranks a market's runners
 * for the horse-selection function. readRunners steps the cached statement once per runner and
 * fills the per-runner cells from the runner and its two strategy rows. It composes the
 * market-wide cells from the first row only and copies them into every row. Statement columns come
 * from kCol by name and grid columns from the kRunner indices, so kNames, kRunnersSql and kCol
 * must stay in step. fun_tbl_HorseSelection filters and stable-sorts the non-removed runners by
 * the chosen criterion and returns the horse ids in a 1-based rank window.
 */
#include "core/mainwindow/runners_read.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/result_columns.h"
#include "core/gui/number_format.h"
#include "core/mainwindow/trade_row_fields.h"

namespace tarvolen::core::mainwindow {

namespace {

using core::Decimal;
using Opt = std::optional<double>;
using OptText = std::optional<std::string>;

// Grid header names, in the order of the kRunner* indices that readRunners writes through;
// RunnerColumnNames hands out this array as the ReadResult's columns.
constexpr std::array<std::string_view, kRunnerColumnCount> kNames = {
    "num",
    "Stall",
    "Runner",
    "Wgt",
    "Jockey",
    "Trainer",
    "Arrive",
    "ds",
    "TAM",
    "lp",
    "Back",
    "Back2",
    "Back3",
    "Back4",
    "Back5",
    "Lay",
    "Lay2",
    "Lay3",
    "Lay4",
    "Lay5",
    "comment",
    "P&L",
    "Worst",
    "Form",
    "ord",
    "selected",
    "notes",
    "Price Range",
    "Max_PriceW",
    "Min_PriceW_IP",
    "Max_PriceW_IP",
    "BSP_Back",
    "BSP_Lay",
    "BSP_Prev",
    "Red flag",
    "silk",
    "Input Back",
    "Input Lay",
    "Input",
    "id_horse",
    "Last Bet Price",
    "Owner",
    "status",
    "Rating",
    "Wearing",
    "Pedigree",
    "Sex",
    "Birth Year",
    "Days Since Last Run",
    "bfmarketid_w_j",
    "bfselectionid",
    "Pedigree_hidden",
    "note_hidden",
    "ID Horse",
    "Input_Back_Persistence",
    "Input_lay_Persistence",
    "Input_3_Persistence",
    "Hedge P&L",
    "Bet Size",
    "Price 180",
    "Price 120",
    "Price 60",
    "Price 30",
    "Price 15",
    "Price 10",
    "Price 9",
    "Price 8",
    "Price 7",
    "Price 6",
    "Price 5",
    "Price 4",
    "Price 3",
    "Price 2",
    "Price 1",
    "B1_Price_hidden",
    "L1_Price_hidden",
    "tam_hidden",
    "distanza",
    "Time",
    "data",
    "Racecourse",
    "tbl_corse_id",
    "deleted",
    "MarketStatus",
    "Time to start",
    "icon",
    "RaceDescription",
    "ord2",
    "number_index",
    "MarketType",
    "booked",
    "persistenceenabled",
    "bspmarket",
    "years",
    "marketbaserate",
    "RaceType",
    "numberOfWinners",
    "runners",
    "MarketTypeCode",
};

// One statement: the market (M), its runners (R) and the two strategy rows of each runner, S
// (returns and inputs) and S2 (selection and input of the checked strategy). kCol names its
// result columns in the same order.
constexpr const char* kRunnersSql =
    "SELECT R.Numero, R.Draw, R.RunnerName, R.Status, R.redflag, R.Weight, R.Jockey, R.Trainer, R.Distanze, "
    "R.Total_Amount_Matched, R.Total_Amount_Matched_inplay, R.QuotaBF, "
    "R.B1_Price, R.B1_Amount, R.B2_Price, R.B2_Amount, R.B3_Price, R.B3_Amount, R.B4_Price, R.B4_Amount, "
    "R.B5_Price, R.B5_Amount, R.L1_Price, R.L1_Amount, R.L2_Price, R.L2_Amount, R.L3_Price, R.L3_Amount, "
    "R.L4_Price, R.L4_Amount, R.L5_Price, R.L5_Amount, "
    "R.Commento, R.Form, R.number_index, R.order_index, R.RunnerNotes, R.Min_PriceW, R.Max_PriceW, "
    "R.Min_PriceW_IP, R.Max_PriceW_IP, R.BSP_Back, R.BSP_Lay, R.BSP_Prev, R.silkpath, R.ID_Horse, R.Owner, "
    "R.Official_Rating, R.Wearing, R.Pedigree, R.Sex, R.BirthYear, R.Days_Since_Last_Run, R.BFMarketID_W_J, "
    "R.BFSelectionID, R.QuotaBF180, R.QuotaBF120, R.QuotaBF60, R.QuotaBF30, R.QuotaBF15, R.QuotaBF10, "
    "R.QuotaBF9, R.QuotaBF8, R.QuotaBF7, R.QuotaBF6, R.QuotaBF5, R.QuotaBF4, R.QuotaBF3, R.QuotaBF2, "
    "R.QuotaBF1, R.ID_Race, "
    "S.RealReturn, S.IpoReturn, S.HedgeReturn, S.LastBetPrice, S.SumBack, S.SumLay, S.CustomValue1c, "
    "S.CustomValue2c, S.CustomValue3c, S2.Selected, S2.CustomValue3, "
    "M.Distanza_En, M.Data, M.Racecourse, M.EventName, M.Competition, M.MarketStatus, M.RaceStatus, "
    "M.Descrizione, M.MarketName, M.Booked, M.persistenceEnabled, M.bspMarket, M.Anni, M.Result, "
    "M.marketBaseRate, M.RaceType, M.numberOfWinners, M.Partenti, M.marketType, M.in_play, "
    "M.in_play_datestamp, M.last_active_datestamp, M.StartDateStamp "
    "FROM tbl_Races M JOIN tbl_Races_Horses R ON R.ID_Race = M.ID "
    "LEFT JOIN tbl_Races_Horses_Strategies S "
    "ON S.ID_Race = M.ID AND S.ID_Horse = R.ID_Horse AND S.ID_Strategy = :strategy "
    "LEFT JOIN tbl_Races_Horses_Strategies S2 "
    "ON S2.ID_Race = M.ID AND S2.ID_Horse = R.ID_Horse AND S2.ID_Strategy = :checks "
    "WHERE M.ID = :race AND CASE WHEN :retired = 1 THEN R.Status <> '' ELSE R.Status <> 'REMOVED' END "
    "ORDER BY R.ID";

// Must list the SELECT's result columns in exactly the order of kRunnersSql, since a name's
// position here is the column index read from the statement.
constexpr auto kCol = db::Columns(
    // The runner.
    "Numero", "Draw", "RunnerName", "Status", "redflag", "Weight", "Jockey", "Trainer", "Distanze",
    "Total_Amount_Matched", "Total_Amount_Matched_inplay", "QuotaBF", "B1_Price", "B1_Amount", "B2_Price",
    "B2_Amount", "B3_Price", "B3_Amount", "B4_Price", "B4_Amount", "B5_Price", "B5_Amount", "L1_Price",
    "L1_Amount", "L2_Price", "L2_Amount", "L3_Price", "L3_Amount", "L4_Price", "L4_Amount", "L5_Price",
    "L5_Amount", "Commento", "Form", "number_index", "order_index", "RunnerNotes", "Min_PriceW", "Max_PriceW",
    "Min_PriceW_IP", "Max_PriceW_IP", "BSP_Back", "BSP_Lay", "BSP_Prev", "silkpath", "ID_Horse", "Owner",
    "Official_Rating", "Wearing", "Pedigree", "Sex", "BirthYear", "Days_Since_Last_Run", "BFMarketID_W_J",
    "BFSelectionID", "QuotaBF180", "QuotaBF120", "QuotaBF60", "QuotaBF30", "QuotaBF15", "QuotaBF10",
    "QuotaBF9", "QuotaBF8", "QuotaBF7", "QuotaBF6", "QuotaBF5", "QuotaBF4", "QuotaBF3", "QuotaBF2",
    "QuotaBF1", "ID_Race",
    // Its strategy rows.
    "RealReturn", "IpoReturn", "HedgeReturn", "LastBetPrice", "SumBack", "SumLay", "CustomValue1c",
    "CustomValue2c", "CustomValue3c", "Selected", "CustomValue3",
    // The market.
    "Distanza_En", "Data", "Racecourse", "EventName", "Competition", "MarketStatus", "RaceStatus",
    "Descrizione", "MarketName", "Booked", "persistenceEnabled", "bspMarket", "Anni", "Result",
    "marketBaseRate", "RaceType", "numberOfWinners", "Partenti", "marketType", "in_play", "in_play_datestamp",
    "last_active_datestamp", "StartDateStamp");

// The best prices and amounts, back B1 to B5 then lay L1 to L5, as the grid's ten price columns.
constexpr std::array<int, 10> kLevelPrice = {
    kCol["B1_Price"], kCol["B2_Price"], kCol["B3_Price"], kCol["B4_Price"], kCol["B5_Price"],
    kCol["L1_Price"], kCol["L2_Price"], kCol["L3_Price"], kCol["L4_Price"], kCol["L5_Price"]};
// Index i of kLevelPrice and kLevelAmount pair the price and amount of the same level.
constexpr std::array<int, 10> kLevelAmount = {
    kCol["B1_Amount"], kCol["B2_Amount"], kCol["B3_Amount"], kCol["B4_Amount"], kCol["B5_Amount"],
    kCol["L1_Amount"], kCol["L2_Amount"], kCol["L3_Amount"], kCol["L4_Amount"], kCol["L5_Amount"]};
// The prices 180 to 1 minutes before the start, as the grid's "Price 180" to "Price 1".
constexpr std::array<int, 15> kPriceBefore = {
    kCol["QuotaBF180"], kCol["QuotaBF120"], kCol["QuotaBF60"], kCol["QuotaBF30"], kCol["QuotaBF15"],
    kCol["QuotaBF10"],  kCol["QuotaBF9"],   kCol["QuotaBF8"],  kCol["QuotaBF7"],  kCol["QuotaBF6"],
    kCol["QuotaBF5"],   kCol["QuotaBF4"],   kCol["QuotaBF3"],  kCol["QuotaBF2"],  kCol["QuotaBF1"]};

// Case-insensitive, so "removed" and "Removed" also count as retired.
bool isRemoved(std::string_view status) {
    return equalsNoCase(status, "REMOVED");
}

// A stored number as a cell (whole or real as stored), or `fallback` when it is null.
Cell number(const db::Statement& st, int col, Cell fallback = int64_t{0}) {
    // Dispatches on the value's storage class. A text value is converted through CellNumber, so a
    // stored "3.5" gives 3.5 and "abc" gives the fallback.
    switch (sqlite3_column_type(st.handle(), col)) {
        case SQLITE_INTEGER:
            return st.getInt64(col);
        case SQLITE_FLOAT:
            return st.getDouble(col);
        case SQLITE_NULL:
            return fallback;
        default:
            if (auto v = CellNumber(Cell(st.getText(col)))) return *v;
            return fallback;
    }
}
// Only NULL takes the fallback; an empty stored text stays empty.
Cell text(const db::Statement& st, int col, std::string_view fallback = "") {
    if (st.isNull(col)) return std::string(fallback);
    return st.getText(col);
}
// A stored whole number or flag as its text ("0" when null).
std::string intText(const db::Statement& st, int col) {
    // Goes through number(), so a flag stored as 1.0 or as text "1" is formatted by CellText from
    // its numeric cell.
    if (st.isNull(col)) return "0";
    return CellText(number(st, col));
}

// NULL gives nullopt before any parsing is tried, so callers can tell a missing date from a
// present one.
std::optional<db::DateTimeMs> date(const db::Statement& st, int col) {
    if (st.isNull(col)) return std::nullopt;
    return db::parseDateTime(st.getText(col));
}

// Seconds between two instants as the server's date difference counts them (second boundaries).
int64_t secondsBetween(db::DateTimeMs from, db::DateTimeMs to) {
    using std::chrono::floor;
    using std::chrono::seconds;
    // Both ends are floored before subtracting. From 10:00:00.900 to 10:00:01.100 gives 1,
    // although only 0.2 s passed.
    return (floor<seconds>(to) - floor<seconds>(from)).count();
}

// The market's clock in whole seconds: the time run in play (frozen at the last active moment once
// the market stops), else the time to the start (negative past it). nullopt when a date it needs
// is missing.
std::optional<int64_t> marketClock(const db::Statement& st, db::DateTimeMs now) {
    // Case-insensitive: "suspended" and "Closed" also stop the clock.
    const std::string status = st.getText(kCol["MarketStatus"]);
    const bool stopped = equalsNoCase(status, "SUSPENDED") || equalsNoCase(status, "CLOSED");
    const auto start = date(st, kCol["Data"]);
    const auto inPlayAt = date(st, kCol["in_play_datestamp"]);
    const auto lastActive = date(st, kCol["last_active_datestamp"]);
    // A NULL in_play counts as not in play.
    if (!st.isNull(kCol["in_play"]) && st.getInt64(kCol["in_play"]) == 1) {
        const auto from = inPlayAt ? inPlayAt : start;
        if (!from) return std::nullopt;
        db::DateTimeMs to = now;
        // A stopped market freezes at lastActive only when that is later than the in-play stamp.
        // Otherwise `to` equals `from` and the clock reads 0.
        if (stopped) to = (lastActive && inPlayAt && *lastActive > *inPlayAt) ? *lastActive : *from;
        return secondsBetween(*from, to);
    }
    if (stopped) {
        const auto startStamp = date(st, kCol["StartDateStamp"]);
        // A stopped market that is not in play measures from StartDateStamp to lastActive, each
        // replaced by now when missing; with both missing the result is 0.
        return secondsBetween(startStamp ? *startStamp : now, lastActive ? *lastActive : now);
    }
    if (!start) return std::nullopt;
    // The order is now then start, so the value is positive before the start and negative after
    // it.
    return secondsBetween(now, *start);
}

// Whole number of a stored amount, cut toward zero (12.75 gives 12).
int64_t cut(double value) {
    // trunc(0) drops the fraction toward zero, so -3.9 gives -3. Dividing the micro units by the
    // scale yields the whole number.
    return Decimal::fromDouble(value).trunc(0).micros() / Decimal::kScale;
}

// "N0": digit groups, no decimals, rounded half away from zero.
std::string groupedWhole(double value, const gui::FormatSettings& fs) {
    return gui::FormatNumber(value, "#,##0", fs);
}

// NULL gives an empty string, so a price range side with no value prints as nothing around the " -
// ".
std::string floatOrEmpty(const db::Statement& st, int col) {
    return st.isNull(col) ? std::string() : FloatText(st.getDouble(col));
}

// checksStrategy feeds the S2 join (Selected and CustomValue3), and a.strategyId feeds the S join
// (returns, sums and persistences). noPl changes only the Descrizione fallback.
ReadResult readRunners(db::Connection& db, const RunnersArgs& a, int64_t checksStrategy, bool noPl,
                       const Clock* clock) {
    ReadResult out;
    out.columns = RunnerColumnNames();
    // Without a given clock the program clock is used; `now` is shared by every row's market
    // clock.
    const db::DateTimeMs now = db::nowUtc(clock ? *clock : Clock::program());
    gui::FormatSettings grouping;
    grouping.decimalSeparator = a.decimalSeparator;
    // The group separator is the other of "." and ",": a "," decimal separator gets "." groups,
    // any other separator gets "," groups.
    grouping.groupSeparator = a.decimalSeparator == "." ? "," : ".";
    const std::string& sep = a.decimalSeparator;

    // The statement is cached and reused across calls, so every exit path below resets it.
    auto& st = db.cached(kRunnersSql);
    st.bind(":race", a.raceId)
        .bind(":strategy", a.strategyId)
        .bind(":checks", checksStrategy)
        .bind(":retired", a.retiredVisible == 1 ? 1 : 0);
    try {
        // Any throw from this check or from reading a row reaches the catch, which resets the
        // cached statement before rethrowing.
        kCol.check(st);
        // The market's columns are the same on every row: composed once, from the first row.
        std::vector<Cell> market;
        while (st.step()) {
            std::vector<Cell> r(kRunnerColumnCount);
            const std::string status = st.getText(kCol["Status"]);
            const bool removed = isRemoved(status);

            // Runner number kept as text, "0" when NULL.
            r[kRunnerNum] = text(st, kCol["Numero"], "0");
            r[kRunnerStall] = number(st, kCol["Draw"]);
            r[kRunnerName] = st.getText(kCol["RunnerName"]) + (removed ? " (RETIRED)" : "");
            {
                // A NULL weight shows 0. With weightInKilograms 1 it is scaled by 0.4536 and cut
                // toward zero: 130 gives 58 (58.968), and without the flag 130 stays 130.
                const double w = st.isNull(kCol["Weight"]) ? 0.0 : st.getDouble(kCol["Weight"]);
                Decimal d = Decimal::fromDouble(w);
                if (a.weightInKilograms == 1) d = d * Decimal::fromDouble(0.4536);
                r[kRunnerWgt] = d.trunc(0).micros() / Decimal::kScale;
            }
            r[kRunnerJockey] = text(st, kCol["Jockey"]);
            r[kRunnerTrainer] = text(st, kCol["Trainer"]);
            r[kRunnerArrive] = std::string();
            r[kRunnerDs] = text(st, kCol["Distanze"]);
            {
                constexpr int tc = kCol["Total_Amount_Matched"], ic = kCol["Total_Amount_Matched_inplay"];
                const double total = st.isNull(tc) ? 0.0 : st.getDouble(tc);
                std::string tam = groupedWhole(total, grouping) + a.symbol;
                // Second line of the cell: the in-play total minus the overall total. With total
                // 1000.4 and in-play 1500 the cell reads "1,000", the symbol, "\r", then "500"
                // (499.6 rounded) and the symbol.
                if (!st.isNull(ic)) tam += "\r" + groupedWhole(st.getDouble(ic) - total, grouping) + a.symbol;
                r[kRunnerTam] = std::move(tam);
            }
            r[kRunnerLp] = number(st, kCol["QuotaBF"]);
            // Levels 0 to 4 are the back prices and 5 to 9 the lay prices, written to consecutive
            // columns from kRunnerBack1. This relies on Back to Back5 and Lay to Lay5 being
            // contiguous in kNames.
            for (int level = 0; level < 10; ++level) {
                const int pc = kLevelPrice[level], ac = kLevelAmount[level];
                const Opt price = st.isNull(pc) ? Opt() : Opt(st.getDouble(pc));
                const Opt amount = st.isNull(ac) ? Opt() : Opt(st.getDouble(ac));
                r[kRunnerBack1 + level] = PriceCellText(price, amount, a.symbol, sep);
            }
            r[kRunnerComment] = text(st, kCol["Commento"]);
            // A removed runner shows 0 for P&L and Worst whatever its strategy row holds.
            r[kRunnerPnl] = removed ? Cell(int64_t{0}) : number(st, kCol["RealReturn"]);
            r[kRunnerWorst] = removed ? Cell(int64_t{0}) : number(st, kCol["IpoReturn"]);
            r[kRunnerForm] = text(st, kCol["Form"]);
            r[kRunnerOrd] = number(st, kCol["number_index"]);
            r[kRunnerSelected] = number(st, kCol["Selected"]);
            r[kRunnerNotes] = text(st, kCol["RunnerNotes"]);
            {
                // Each side is empty when NULL, so a runner with no window prices shows " - ".
                std::string range =
                    floatOrEmpty(st, kCol["Min_PriceW"]) + " - " + floatOrEmpty(st, kCol["Max_PriceW"]);
                // The in-play range is added as a second line only when its minimum is present and
                // above 0.
                if (!st.isNull(kCol["Min_PriceW_IP"]) && st.getDouble(kCol["Min_PriceW_IP"]) > 0)
                    range += "\r" + floatOrEmpty(st, kCol["Min_PriceW_IP"]) + " - " +
                             floatOrEmpty(st, kCol["Max_PriceW_IP"]);
                r[kRunnerPriceRange] = std::move(range);
            }
            r[kRunnerMaxPriceW] = number(st, kCol["Max_PriceW"]);
            r[kRunnerMinPriceWIp] = number(st, kCol["Min_PriceW_IP"]);
            r[kRunnerMaxPriceWIp] = number(st, kCol["Max_PriceW_IP"]);
            r[kRunnerBspBack] = number(st, kCol["BSP_Back"]);
            r[kRunnerBspLay] = number(st, kCol["BSP_Lay"]);
            r[kRunnerBspPrev] = number(st, kCol["BSP_Prev"]);
            r[kRunnerRedFlag] = intText(st, kCol["redflag"]);
            r[kRunnerSilk] = text(st, kCol["silkpath"]);
            // The back and lay input columns are always 0 as read here.
            r[kRunnerInputBack] = int64_t{0};
            r[kRunnerInputLay] = int64_t{0};
            // The input comes from the S2 row, so it follows checksStrategy, not the returns
            // strategy.
            r[kRunnerInput] = st.isNull(kCol["CustomValue3"])
                                  ? std::string()
                                  : WithDecimalSeparator(FloatText(st.getDouble(kCol["CustomValue3"])), sep);
            r[kRunnerIdHorse] = st.getInt64(kCol["ID_Horse"]);
            r[kRunnerLastBetPrice] = number(st, kCol["LastBetPrice"]);
            r[kRunnerOwner] = text(st, kCol["Owner"]);
            r[kRunnerStatus] = status;
            r[kRunnerRating] = number(st, kCol["Official_Rating"]);
            r[kRunnerWearing] = text(st, kCol["Wearing"]);
            r[kRunnerPedigree] = text(st, kCol["Pedigree"]);
            r[kRunnerSex] = text(st, kCol["Sex"]);
            r[kRunnerBirthYear] = number(st, kCol["BirthYear"]);
            r[kRunnerDaysSinceLastRun] = number(st, kCol["Days_Since_Last_Run"]);
            r[kRunnerBfMarketId] = text(st, kCol["BFMarketID_W_J"]);
            r[kRunnerBfSelectionId] = text(st, kCol["BFSelectionID"]);
            // Hidden copies duplicate the visible cells already filled above, so they must come
            // after them.
            r[kRunnerPedigreeHidden] = r[kRunnerPedigree];
            r[kRunnerNoteHidden] = r[kRunnerNotes];
            r[kRunnerIdHorse2] = r[kRunnerIdHorse];
            r[kRunnerInputBackPersistence] = text(st, kCol["CustomValue1c"]);
            r[kRunnerInputLayPersistence] = text(st, kCol["CustomValue2c"]);
            r[kRunnerInput3Persistence] = text(st, kCol["CustomValue3c"]);
            r[kRunnerHedgePnl] = number(st, kCol["HedgeReturn"]);
            {
                auto side = [&](int col) {
                    // A side at or below zero cents, or NULL, is empty; a runner with no bets
                    // shows just "\r".
                    if (st.isNull(col) || Cents(st.getDouble(col)) <= 0) return std::string();
                    return MoneyText(st.getDouble(col)) + a.symbol;
                };
                r[kRunnerBetSize] = side(kCol["SumBack"]) + "\r" + side(kCol["SumLay"]);
            }
            for (int i = 0; i < 15; ++i) r[kRunnerPrice180 + i] = number(st, kPriceBefore[i]);
            r[kRunnerB1PriceHidden] = number(st, kCol["B1_Price"]);
            r[kRunnerL1PriceHidden] = number(st, kCol["L1_Price"]);
            // The hidden total prefers the in-play amount when it is present, unlike the visible
            // TAM, which always starts from the overall total.
            r[kRunnerTamHidden] = !st.isNull(kCol["Total_Amount_Matched_inplay"])
                                      ? number(st, kCol["Total_Amount_Matched_inplay"])
                                      : number(st, kCol["Total_Amount_Matched"]);

            // Market columns run from kRunnerDistanza to the end and are the same on every row, so
            // they are composed from the first row only.
            if (market.empty()) {
                market.resize(kRunnerColumnCount);
                market[kRunnerDistanza] = StoredCell(st, kCol["Distanza_En"]);
                // Data is converted to local time. Time shows "hh:mm" and data shows the two-digit
                // day, the month abbreviation and that same "hh:mm". With a NULL Data both cells
                // keep their default value.
                if (const auto start = date(st, kCol["Data"])) {
                    const auto local = db::utcToLocal(*start);
                    const auto day = std::chrono::floor<std::chrono::days>(local);
                    const std::chrono::year_month_day ymd(day);
                    const std::chrono::hh_mm_ss hms(local - day);
                    const std::string hhmm =
                        db::TwoDigits(hms.hours().count()) + ":" + db::TwoDigits(hms.minutes().count());
                    market[kRunnerTime] = hhmm;
                    market[kRunnerData] = db::TwoDigits(static_cast<unsigned>(ymd.day())) + " " +
                                          db::MonthAbbreviation(static_cast<unsigned>(ymd.month())) + " " +
                                          hhmm;
                }
                {
                    std::string course = st.getText(kCol["Racecourse"]);
                    // When Competition is non-empty, EventName is appended directly to the
                    // racecourse text.
                    if (!st.getText(kCol["Competition"]).empty()) course += st.getText(kCol["EventName"]);
                    market[kRunnerRacecourse] = std::move(course);
                }
                market[kRunnerRaceId] = st.getInt64(kCol["ID_Race"]);
                market[kRunnerDeleted] = int64_t{0};
                market[kRunnerMarketStatus] = StoredCell(st, kCol["MarketStatus"]);
                // An empty cell when marketClock lacks a date it needs.
                if (const auto clockSeconds = marketClock(st, now))
                    market[kRunnerTimeToStart] = TimeToStartText(*clockSeconds);
                else
                    market[kRunnerTimeToStart] = std::string();
                market[kRunnerIcon] = StoredCell(st, kCol["RaceStatus"]);
                // A NULL description shows "" in the NoPL read and " " in the other.
                market[kRunnerRaceDescription] = text(st, kCol["Descrizione"], noPl ? "" : " ");
                market[kRunnerMarketType] = StoredCell(st, kCol["MarketName"]);
                market[kRunnerBooked] = StoredCell(st, kCol["Booked"]);
                market[kRunnerPersistenceEnabled] = StoredCell(st, kCol["persistenceEnabled"]);
                market[kRunnerBspMarket] = StoredCell(st, kCol["bspMarket"]);
                {
                    // Anni comes first, then Result, then a single space. The " Yr" suffix follows
                    // only a non-empty Anni text.
                    std::string years = !st.isNull(kCol["Anni"])     ? st.getText(kCol["Anni"])
                                        : !st.isNull(kCol["Result"]) ? st.getText(kCol["Result"])
                                                                     : std::string(" ");
                    if (!st.getText(kCol["Anni"]).empty()) years += " Yr";
                    market[kRunnerYears] = std::move(years);
                }
                // A NULL base rate shows as 0 in MoneyText's format with "%" appended.
                market[kRunnerMarketBaseRate] =
                    MoneyText(st.isNull(kCol["marketBaseRate"]) ? 0.0
                                                                : st.getDouble(kCol["marketBaseRate"])) +
                    "%";
                market[kRunnerRaceType] = StoredCell(st, kCol["RaceType"]);
                // A NULL winner count reads as 1.
                market[kRunnerNumberOfWinners] = number(st, kCol["numberOfWinners"], int64_t{1});
                market[kRunnerRunners] = StoredCell(st, kCol["Partenti"]);
                market[kRunnerMarketTypeCode] = StoredCell(st, kCol["marketType"]);
            }
            // The market cells are copied first; ord2 and number_index lie in the same range and
            // are overwritten next, so moving those lines above this one would lose them.
            for (int c = kRunnerDistanza; c < kRunnerColumnCount; ++c) r[c] = market[c];
            // Removed runners get 99, sorting them by exchange order after any runner whose
            // order_index is below 99.
            r[kRunnerOrd2] = removed ? Cell(int64_t{99}) : number(st, kCol["order_index"]);
            r[kRunnerNumberIndex] = number(st, kCol["number_index"]);
            out.rows.push_back(std::move(r));
        }
    } catch (...) {
        // Resetting before rethrow leaves the cached statement reusable by the next call.
        st.reset();
        throw;
    }
    st.reset();
    return out;
}

}  // namespace

// The span views the static kNames, so it stays valid for the whole program run.
std::span<const std::string_view> RunnerColumnNames() {
    return kNames;
}

ReadResult fun_tbl_Runners(db::Connection& db, const RunnersArgs& args, const Clock* clock) {
    // Selection and input follow the same strategy as the returns.
    return readRunners(db, args, args.strategyId, false, clock);
}

// Checks come from strategyChecks, and noPl is true, which affects only the description fallback.
ReadResult fun_tbl_RunnersNoPLDistinct(db::Connection& db, const RunnersArgs& args, const Clock* clock) {
    return readRunners(db, args, args.strategyChecks, true, clock);
}

void SortRunners(ReadResult& runners, bool byExchangeOrder) {
    // ord holds number_index and ord2 holds order_index (99 for removed runners). A non-numeric
    // key sorts as 0, and the stable sort keeps ties in the read order by R.ID.
    const int key = byExchangeOrder ? kRunnerOrd2 : kRunnerOrd;
    std::stable_sort(runners.rows.begin(), runners.rows.end(), [key](const auto& a, const auto& b) {
        return CellNumber(a[key]).value_or(0) < CellNumber(b[key]).value_or(0);
    });
}

std::string TimeToStartText(int64_t seconds) {
    std::string out = seconds < 0 ? "-" : "";
    const int64_t s = seconds < 0 ? -seconds : seconds;
    // The days part appears only for a full day or more: 90061 gives "1:01:01:01" and -75 gives
    // "-00:01:15".
    if (s / 86400 > 0) out += std::to_string(s / 86400) + ":";
    out += db::TwoDigits(s % 86400 / 3600) + ":" + db::TwoDigits(s / 60 % 60) + ":" + db::TwoDigits(s % 60);
    return out;
}

std::string PriceCellText(const std::optional<double>& price, const std::optional<double>& amount,
                          std::string_view symbol, std::string_view decimalSeparator) {
    // The price line and the amount line are always split by "\r", even when both are missing.
    std::string out = price ? WithDecimalSeparator(FloatText(*price), decimalSeparator) : std::string();
    out += '\r';
    if (amount) {
        out += std::to_string(cut(*amount));
        // The symbol follows only a positive amount: 12.75 gives "12" plus the symbol, while 0
        // gives just "0".
        if (*amount > 0) out += symbol;
    }
    return out;
}

// ---------------------------------------------------------------------------
// fun_tbl_HorseSelection

namespace {

// One non-removed runner as the rankings see it. NULL numbers read as 0, and `number` is parsed
// from numero only for the number ranking.
struct Candidate {
    int64_t id = 0;
    int64_t horse = 0;
    double quota = 0, back = 0, orderIndex = 0, rating = 0, weight = 0, draw = 0, tam = 0;
    std::string numero;
    int64_t number = 0;
};

// A runner number as a whole number; throws when it is not one.
int64_t wholeNumber(const std::string& text) {
    // Only spaces are trimmed. " 7 " gives 7, "+7" gives 7, and "7a" or a lone sign throws
    // runtime_error.
    const std::string_view t = trim(text, " ");
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    bool digits = i < t.size();
    for (std::size_t k = i; k < t.size(); ++k) digits = digits && t[k] >= '0' && t[k] <= '9';
    if (!digits)
        throw std::runtime_error("Conversion failed when converting the varchar value '" + text +
                                 "' to data type int.");
    return std::strtoll(std::string(t).c_str(), nullptr, 10);
}

// A criterion: its prop name, the filter a runner must pass, the numeric sort key and the
// direction. numberKey asks for Numero to be parsed first.
struct Ranking {
    std::string_view prop;
    std::function<bool(const Candidate&)> filter;
    std::function<double(const Candidate&)> key;
    bool descending;
    bool numberKey;
};

// Built once on first use. Each criterion adds its ascending name and then its descending one with
// the same filter and key.
const std::vector<Ranking>& rankings() {
    static const std::vector<Ranking> list = [] {
        // The price rankings admit runners with a QuotaBF above 0; every other ranking needs a
        // back price above 0 and a key above 0.
        auto traded = [](const Candidate& c) { return c.quota > 0; };
        auto priced = [](const Candidate& c) { return c.back > 0; };
        auto quota = [](const Candidate& c) { return c.quota; };
        std::vector<Ranking> v;
        auto both = [&](std::string_view asc, std::string_view desc, std::function<bool(const Candidate&)> f,
                        std::function<double(const Candidate&)> k, bool numberKey = false) {
            v.push_back({asc, f, k, false, numberKey});
            v.push_back({desc, f, k, true, numberKey});
        };
        both("favourite_by_odd", "favourite_by_odd_desc", traded, quota);
        both("favourite_by_bf", "favourite_by_bf_desc", priced,
             [](const Candidate& c) { return c.orderIndex; });
        both(
            "favourite_by_rating", "favourite_by_rating_desc",
            [](const Candidate& c) { return c.back > 0 && c.rating > 0; },
            [](const Candidate& c) { return c.rating; });
        both(
            "favourite_by_weight", "favourite_by_weight_desc",
            [](const Candidate& c) { return c.back > 0 && c.weight > 0; },
            [](const Candidate& c) { return c.weight; });
        both(
            "favourite_by_number", "favourite_by_number_desc",
            [](const Candidate& c) { return c.back > 0 && c.number > 0; },
            [](const Candidate& c) { return static_cast<double>(c.number); }, true);
        both(
            "favourite_by_stall", "favourite_by_stall_desc",
            [](const Candidate& c) { return c.back > 0 && c.draw > 0; },
            [](const Candidate& c) { return c.draw; });
        both(
            "favourite_by_tam", "favourite_by_tam_desc",
            [](const Candidate& c) { return c.back > 0 && c.tam > 0; },
            [](const Candidate& c) { return c.tam; });
        // The place for a criterion of the user's own; as delivered it repeats the price ranking.
        both("favourite_by_custom", "favourite_by_custom_desc", traded, quota);
        return v;
    }();
    return list;
}

}  // namespace

std::vector<int64_t> fun_tbl_HorseSelection(db::Connection& db, int64_t raceId, int64_t /*strategyId*/,
                                            std::string_view prop, int64_t indx, int64_t rows) {
    // favourite_by_random needs no ranking entry; any other prop that matches none returns an
    // empty list.
    const bool random = prop == "favourite_by_random";
    const Ranking* ranking = nullptr;
    for (const auto& r : rankings())
        if (r.prop == prop) ranking = &r;
    if (!random && !ranking) return {};

    std::vector<Candidate> all;
    {
        // A NULL Status compares as '' and so stays in; only exactly 'REMOVED' is left out.
        auto& st = db.cached(
            "SELECT ID, ID_Horse, QuotaBF, B1_Price, order_index, Official_Rating, Weight, Draw, "
            "Total_Amount_Matched, Numero FROM tbl_Races_Horses "
            "WHERE ID_Race = ? AND ifnull(Status, '') <> 'REMOVED' ORDER BY ID");
        st.bind(1, raceId);
        try {
            while (st.step()) {
                Candidate c;
                c.id = st.getInt64(0);
                c.horse = st.getInt64(1);
                // NULL numeric columns become 0, so such runners fail the "above 0" filters.
                auto d = [&](int col) { return st.isNull(col) ? 0.0 : st.getDouble(col); };
                c.quota = d(2);
                c.back = d(3);
                c.orderIndex = d(4);
                c.rating = d(5);
                c.weight = d(6);
                c.draw = d(7);
                c.tam = d(8);
                c.numero = st.getText(9);
                all.push_back(std::move(c));
            }
        } catch (...) {
            st.reset();
            throw;
        }
        st.reset();
    }

    std::vector<Candidate> ranked;
    if (random) {
        for (auto& c : all)
            if (c.back > 0) ranked.push_back(c);
        // A fixed order for a given set of rows, not drawn anew at each call.
        std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
            // The key is the absolute ID modulo 1972, so the same rows always come out in the same
            // order. Equal keys keep ID order.
            return std::llabs(a.id) % 1972 < std::llabs(b.id) % 1972;
        });
        // The random pick always starts at rank 1, whatever indx was passed.
        indx = 1;
    } else {
        for (auto& c : all) {
            // Only the number ranking parses Numero. A non-numeric one throws and ends the whole
            // call, while an empty one keeps number 0 and fails the filter.
            if (ranking->numberKey && !c.numero.empty()) c.number = wholeNumber(c.numero);
            if (ranking->filter(c)) ranked.push_back(c);
        }
        // Stable, so runners with equal keys keep their ID order in both directions.
        std::stable_sort(ranked.begin(), ranked.end(), [ranking](const Candidate& a, const Candidate& b) {
            return ranking->descending ? ranking->key(a) > ranking->key(b)
                                       : ranking->key(a) < ranking->key(b);
        });
    }
    std::vector<int64_t> out;
    // Ranks are 1-based over the window [indx, indx + rows); ranks outside the ranked list are
    // skipped. With 3 ranked runners, indx 2 and rows 3 return the horses of ranks 2 and 3, and
    // rows of 0 or less return nothing.
    for (int64_t rank = indx; rank < indx + rows; ++rank)
        if (rank >= 1 && rank <= static_cast<int64_t>(ranked.size())) out.push_back(ranked[rank - 1].horse);
    return out;
}

}  // namespace tarvolen::core::mainwindow
