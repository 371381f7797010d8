/*
 * Reads a trade's bets from the live and archived bet tables, a bet's order jobs from
 * tbl_SysRetrieve2, and notes. Each row becomes display cells in the order of kDetailNames or
 * kLogNames. Both readers step a cached statement through every row and then reset it so it can be
 * bound again. The order of emplace_back calls must match the name arrays. The select positions
 * follow the enum in fun_tbl_Trade_Detail, and they differ from the display order: "Matched" is
 * derived, and "Below minimum" shows after the horse name.
 */
#include "core/records/trade_detail.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/mainwindow/trade_row_fields.h"

namespace tarvolen::core::records {

namespace {

using mainwindow::Cell;
using mainwindow::StoredCell;

// The detail names, in the order fun_tbl_Trade_Detail appends its cells.
constexpr std::array<std::string_view, 27> kDetailNames = {
    "ID Bet",     "ID_Trade",     "ID_Betfair",    "Placed date", "Matched date",      "Bet num",
    "Bid type",   "Size",         "Price",         "Req. size",   "Req. price",        "Status",
    "P&L",        "NoTrig",       "Delayed",       "Note",        "Reduction factors", "Deleted",
    "Matched",    "Horse name",   "Below minimum", "Orig. size",  "Orig. price",       "Upd. size",
    "Upd. price", "SkipThrottle", "To run bet",
};

// The log names, in the order fun_tbl_Bet_Log appends its cells.
constexpr std::array<std::string_view, 18> kLogNames = {
    "id",      "datestamp", "Timestamp",  "Start timestamp", "sec",      "user",
    "process", "parameter", "parameter2", "parameter3",      "priority", "note",
    "Result",  "att",       "max",        "completed",       "res",      "ms",
};

// Both bet tables, each read by its own column list.
constexpr const char* kBetColumns =
    "ID, ID_Trade, BF_Bet_ID, Data, Matched_Date, nBet, BidType, Size, Price, RequiredSize, RequiredPrice, "
    "Status, ProfitLoss, noTrig, Delayed, Note, Reduction_Factors, Deleted, IsBelowMin, OriginalSize, "
    "OriginalPrice, UpdateSize, UpdatePrice, SkipThrottle, ID_Scommessa_torun, ID_Race, ID_Horse";

// A numeric(18,2) column: rounded to the cent, 0 when empty.
Cell money(const db::Statement& st, int col) {
    // NULL gives 0.0; otherwise the value is rounded to the cent by round2.
    return st.isNull(col) ? 0.0 : round2(st.getDouble(col));
}
// NULL gives 0 rather than a missing cell.
int64_t intOr0(const db::Statement& st, int col) {
    return st.isNull(col) ? 0 : st.getInt64(col);
}

// 'yyyy-mm-dd hh:mi:ss.mmm' of a stored date, or the stored text when it is no date.
std::string fullDate(const std::string& text) {
    // Text that is not a date is passed through unchanged.
    const auto t = db::parseDateTime(text);
    return t ? db::formatDateTime(*t) : text;
}

// 'hh:mi:ss:mmm' of a stored date ("" when empty).
std::string timeWithMs(const std::optional<std::string>& text) {
    // NULL gives "", and text that is not a date is returned as stored.
    if (!text) return {};
    const auto t = db::parseDateTime(*text);
    if (!t) return *text;
    // Taking off the start of the day leaves the time of day: 14:05:09.123 gives "14:05:09:123".
    const auto day = std::chrono::floor<std::chrono::days>(*t);
    const std::chrono::hh_mm_ss hms(*t - day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return buf;
}

// Only the first row is read; with no row the result is nullopt, so the caller can tell a missing
// record from an empty note.
std::optional<std::string> readNote(db::Connection& db, std::string_view sql, int64_t id) {
    auto& st = db.cached(sql);
    st.bindAll(id);
    std::optional<std::string> note;
    if (st.step()) note = st.getText(0);
    st.reset();
    return note;
}

}  // namespace

std::span<const std::string_view> TradeDetailColumnNames() {
    return kDetailNames;
}

std::span<const std::string_view> BetLogColumnNames() {
    return kLogNames;
}

ReadResult fun_tbl_Trade_Detail(db::Connection& db, int64_t tradeId) {
    // The single parameter ?1 feeds both halves of the UNION ALL. The inner joins drop any bet
    // whose runner lacks a horse or race-runner row.
    const std::string sql = std::string("SELECT b.*, RH.Numero, H.Nome FROM (SELECT ") + kBetColumns +
                            " FROM tbl_Bets WHERE ID_Trade = ?1 UNION ALL SELECT " + kBetColumns +
                            " FROM tbl_Bets_old WHERE ID_Trade = ?1) b "
                            "JOIN tbl_Horses H ON H.ID = b.ID_Horse "
                            "JOIN tbl_Races_Horses RH ON RH.ID_Race = b.ID_Race AND RH.ID_Horse = b.ID_Horse";
    auto& st = db.cached(sql);
    st.bindAll(tradeId);
    ReadResult out;
    out.columns = kDetailNames;
    // Mirrors the select list: the 27 columns of kBetColumns taken through b.*, then RH.Numero and
    // H.Nome, 29 in all.
    enum {
        cId,
        cTrade,
        cBf,
        cData,
        cMatched,
        cNBet,
        cBid,
        cSize,
        cPrice,
        cReqSize,
        cReqPrice,
        cStatus,
        cPl,
        cNoTrig,
        cDelayed,
        cNote,
        cReduction,
        cDeleted,
        cBelow,
        cOrigSize,
        cOrigPrice,
        cUpdSize,
        cUpdPrice,
        cSkip,
        cToRun,
        cRace,
        cHorse,
        cNumero,
        cNome
    };
    while (st.step()) {
        std::vector<Cell> r;
        r.reserve(kDetailNames.size());
        r.emplace_back(st.getInt64(cId));
        r.emplace_back(StoredCell(st, cTrade));
        r.emplace_back(intOr0(st, cBf));
        // A NULL placed date gives an empty cell, while a NULL matched date below gives text.
        r.emplace_back(st.isNull(cData) ? Cell() : Cell(fullDate(st.getText(cData))));
        // The 23 blanks match the width of a formatted date such as "2024-02-29 14:05:09.123".
        r.emplace_back(st.isNull(cMatched) ? std::string(23, ' ') : fullDate(st.getText(cMatched)));
        r.emplace_back(StoredCell(st, cNBet));
        r.emplace_back(StoredCell(st, cBid));
        r.emplace_back(money(st, cSize));
        r.emplace_back(money(st, cPrice));
        r.emplace_back(money(st, cReqSize));
        r.emplace_back(money(st, cReqPrice));
        // A NULL status shows as a single blank.
        r.emplace_back(st.isNull(cStatus) ? std::string(" ") : st.getText(cStatus));
        r.emplace_back(money(st, cPl));
        r.emplace_back(StoredCell(st, cNoTrig));
        r.emplace_back(StoredCell(st, cDelayed));
        r.emplace_back(st.getText(cNote));
        r.emplace_back(st.getText(cReduction));
        r.emplace_back(StoredCell(st, cDeleted));
        // "Matched" is not stored: it is 1 when Size is present and above 0, else 0.
        r.emplace_back(int64_t{!st.isNull(cSize) && st.getDouble(cSize) > 0 ? 1 : 0});
        // The runner's number is cut to 30 characters and joined to its name with a dot, such as
        // "7.Name".
        r.emplace_back(st.getText(cNumero).substr(0, 30) + "." + st.getText(cNome));
        r.emplace_back(intOr0(st, cBelow));
        r.emplace_back(money(st, cOrigSize));
        r.emplace_back(money(st, cOrigPrice));
        r.emplace_back(money(st, cUpdSize));
        r.emplace_back(money(st, cUpdPrice));
        // SkipThrottle is text, "1" only for exactly 1; NULL and any other value give "0".
        r.emplace_back(std::string(intOr0(st, cSkip) == 1 ? "1" : "0"));
        r.emplace_back(intOr0(st, cToRun));
        out.rows.push_back(std::move(r));
    }
    st.reset();
    return out;
}

ReadResult fun_tbl_Bet_Log(db::Connection& db, int64_t betId, const Clock& clock) {
    auto& st = db.cached(
        "SELECT ID, Datestamp, DateStart, process, parameters, parameters2, parameters3, priority, note, "
        "result_txt, attempts, MaxAttempts, completed, result, ms FROM tbl_SysRetrieve2 "
        "WHERE process IN ('placeOrders', 'cancelOrders', 'replaceOrders') AND rtrim(parameters, ' ') = ?");
    // The id is bound as decimal text and compared with the job's parameters after their right
    // blanks are trimmed.
    st.bindAll(std::to_string(betId));
    ReadResult out;
    out.columns = kLogNames;
    using namespace std::chrono;
    // Now is floored to seconds and so is each start, so "sec" counts second boundaries:
    // 10:00:00.900 to 10:00:01.100 gives 1.
    const auto nowSeconds = floor<seconds>(db::nowLocal(clock));
    while (st.step()) {
        std::vector<Cell> r;
        r.reserve(kLogNames.size());
        r.emplace_back(st.getInt64(0));
        // The stored Datestamp comes first; its time of day follows in "Timestamp".
        r.emplace_back(StoredCell(st, 1));
        r.emplace_back(timeWithMs(st.getOptText(1)));
        r.emplace_back(timeWithMs(st.getOptText(2)));
        const auto start = st.isNull(2) ? std::nullopt : db::parseDateTime(st.getText(2));
        r.emplace_back(start ? Cell(int64_t((nowSeconds - floor<seconds>(*start)).count())) : Cell());
        // The user column is always empty.
        r.emplace_back(std::string());
        r.emplace_back(st.getText(3));
        r.emplace_back(st.getText(4));
        r.emplace_back(st.getText(5));
        r.emplace_back(st.getText(6));
        // Priority shows "1" only for exactly 1, else an empty text; "completed" below is shown
        // the same way.
        r.emplace_back(std::string(intOr0(st, 7) == 1 ? "1" : ""));
        r.emplace_back(st.getText(8));
        // The result text is cut to its first 25 characters.
        r.emplace_back(st.getText(9).substr(0, 25));
        r.emplace_back(StoredCell(st, 10));
        r.emplace_back(StoredCell(st, 11));
        r.emplace_back(std::string(intOr0(st, 12) == 1 ? "1" : ""));
        // The numeric result is shown as text, empty when NULL.
        r.emplace_back(st.isNull(13) ? std::string() : std::to_string(st.getInt64(13)));
        // A NULL duration shows as -1.
        r.emplace_back(st.isNull(14) ? int64_t{-1} : st.getInt64(14));
        out.rows.push_back(std::move(r));
    }
    st.reset();
    return out;
}

std::optional<std::string> ReadTradeNote(db::Connection& db, int64_t tradeId) {
    // The live table comes first in the union; LIMIT 1 takes the first match, and ifnull turns a
    // NULL note into "".
    return readNote(db,
                    "SELECT ifnull(note, '') FROM (SELECT ID, note FROM tbl_Trades UNION ALL "
                    "SELECT ID, note FROM tbl_Trades_old) WHERE ID = ? LIMIT 1",
                    tradeId);
}

std::optional<std::string> ReadBetNote(db::Connection& db, int64_t betId) {
    return readNote(db,
                    "SELECT ifnull(Note, '') FROM (SELECT ID, Note FROM tbl_Bets UNION ALL "
                    "SELECT ID, Note FROM tbl_Bets_old) WHERE ID = ? LIMIT 1",
                    betId);
}

std::string LogText(const std::optional<std::string>& note) {
    // A missing record shows the fixed text, not an empty log.
    if (!note) return kNoLongerAvailable;
    std::string out;
    out.reserve(note->size() + 16);
    for (char c : *note) {
        out += c;
        // Each carriage return gets a line feed, so entries ending in a lone '\r' break onto
        // separate lines.
        if (c == '\r') out += '\n';
    }
    return out;
}

}  // namespace tarvolen::core::records
