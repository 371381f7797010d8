// The price store as it was before it kept each market's state in memory: it
// reads back the stored ladder and runner values on every answer and writes
// what differs. Kept here as the reference that the store's tables are
// compared with (book_store_test.cpp).

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/returns.h"
#include "core/processor/marketdata/json_read.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/marketdata/parse_support.h"

namespace tarvolen::core::processor::reference_store {

namespace json = marketdata_json;
using namespace marketdata_detail;
using processor::fun_BFRollover;
using std::chrono::duration_cast;
using std::chrono::minutes;

namespace {

// Prefix of every lap name reported to the timer by parseBook.
constexpr std::string_view kTag = "[sp_parse_listMarketBook] ";
// Minutes before the start at which a runner's last traded price is kept once in QuotaBF<n>. Index
// n is also bit n of snapshotsAbsent and of the SELECT's bitmask, so this order must match the
// shift order in that SQL: 180 is bit 0 and 1 is bit 14.
constexpr int kSnapshotMinutes[15] = {180, 120, 60, 30, 15, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Rounds to hundredths, halves away from zero; for example 2.499 gives 2.5.
double round2(double v) {
    return std::round(v * 100) / 100;
}
// Ladder prices compared in hundredths (exchange prices have at most two decimals).
int64_t priceKey(double price) {
    // Multiplying by 100 and rounding to the nearest integer maps, for example, 1.01 to 101, even
    // when the product falls just above or below the integer.
    return std::llround(price * 100);
}

struct Level {
    double price = 0;
    double size = 0;
};

// One runner of the answer, joined with its stored tbl_Races_Horses row. Runners that find no row
// are dropped before any write.
struct BookRunner {
    std::string selectionId;
    std::optional<std::string> status;
    std::optional<double> adjustmentFactor, totalMatched, lastPriceTraded;
    std::vector<Level> back, lay,
        traded;  // back highest first, lay lowest first, offers below the limit dropped
    // Filled from the database.
    int64_t horseId = 0;
    int64_t rowId = 0;  // tbl_Races_Horses.ID
    bool stored = false;
    // The stored values the runner update may change, to skip runners whose row would stay as it is.
    struct Stored {
        std::optional<double> levels[20];  // B1 price, B1 amount, ... B5 amount, L1 price, ... L5 amount
        std::optional<double> quotaBF, reductionFactor, minPre, maxPre, minInPlay, maxInPlay;
        std::optional<int64_t> totalMatched, totalMatchedInPlay;
        bool inPlayDatestamp = false;
        int64_t snapshotsAbsent = 0;  // bit n: the snapshot of kSnapshotMinutes[n] is not yet taken
    } was;
    // Status, race time and position come from the stored row or are derived after the join.
    std::optional<std::string> storedStatus;
    std::optional<std::string> raceDateTime;
    // Rank by last traded price among the market's stored runners, with 1 for the lowest price.
    int position = 0;
};

// One market of the answer joined with its tbl_Races row. newInPlay is true once either the answer
// or the stored row says in play, so a market never turns back out of play here. statusChange also
// counts a turn into play.
struct BookMarket {
    std::string marketId;
    std::optional<std::string> status;
    bool inplay = false;
    std::optional<int64_t> numberOfWinners, numberOfActiveRunners;
    std::optional<double> totalMatched;
    std::optional<std::string> lastMatchTime;
    std::vector<BookRunner> runners;
    // Filled from the database.
    int64_t raceId = 0;
    bool isParent = false, turnInPlayEnabled = false;
    bool storedInPlay = false;
    std::optional<std::string> storedStatus;
    bool newInPlay = false, statusChange = false;
};

// Leaves out untouched when the key is missing or is not an array. Entries lacking a price or
// size, or with a size below minSize, are skipped, so a minSize of -1 keeps every level of
// non-negative size.
void readLevels(json::element ex, std::string_view key, std::vector<Level>& out, double minSize) {
    json::element arr;
    simdjson::dom::array levels;
    if (!json::member(ex, key, arr) || arr.get_array().get(levels) != simdjson::SUCCESS) return;
    for (json::element l : levels) {
        const auto price = json::number(l, "price");
        const auto size = json::number(l, "size");
        if (!price || !size) continue;
        if (*size < minSize) continue;
        out.push_back({*price, *size});
    }
}

// A missing status is not open; case is ignored.
bool isOpen(const std::optional<std::string>& s) {
    return s && equalsNoCase(*s, "OPEN");
}

// Two missing statuses count as the same, while one missing against one present counts as
// different; case is ignored.
bool sameStatus(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return equalsNoCase(*a, *b);
}

// Minute boundaries from `now` to `start` (datediff(minute, now, start)).
std::optional<int64_t> minuteBoundaries(db::DateTimeMs now, const std::optional<std::string>& start) {
    // Counts minute boundaries crossed, not elapsed minutes: for now 14:59:59 and start 15:00:01
    // it gives 1, though only two seconds pass. The count is negative once the start has passed.
    // It is nullopt when the start is missing or does not parse.
    if (!start) return std::nullopt;
    const auto s = db::parseDateTime(*start);
    if (!s) return std::nullopt;
    const auto a = std::chrono::floor<minutes>(now);
    const auto b = std::chrono::floor<minutes>(*s);
    return (b - a).count();
}

// Takes characters 11 to 18 and 20 to 22 of the formatted 'YYYY-MM-DD HH:MM:SS.mmm' text, so a
// text ending '14:05:09.123' gives '14:05:09:123'.
std::string noteTime(db::DateTimeMs local) {
    // hh:mi:ss:mmm
    const std::string t = db::formatDateTime(local);
    std::string out = t.substr(11, 8);
    out += ':';
    out += t.substr(20, 3);
    return out;
}

// The runner-update statement; with `levels` false the twenty best-level columns stay.
std::string runnerUpdateSql(bool levels) {
    // Most columns use COALESCE, so a parameter left unbound (NULL) keeps the stored value, while
    // the level columns and Status are set outright. Min/Max treat an empty column as 1000 or 0,
    // and a NULL price makes the test NULL, so CASE keeps the old value. In SQLite, column names
    // inside SET read the old row. PositionBF<n> is therefore set only in the statement that first
    // fills QuotaBF<n>.
    std::string sql = "UPDATE tbl_Races_Horses SET ";
    if (levels) {
        for (char side : {'B', 'L'}) {
            for (int i = 1; i <= 5; ++i) {
                const std::string n = std::string(1, side) + std::to_string(i);
                sql += n + "_Price = :" + n + "p, " + n + "_Amount = :" + n + "a, ";
            }
        }
    }
    sql +=
        "in_play_datestamp = COALESCE(in_play_datestamp, :ipds), "
        "QuotaBF = COALESCE(:qbf, QuotaBF), "
        "Status = :status, "
        "Reduction_Factor = COALESCE(:rf, Reduction_Factor), "
        "Total_Amount_Matched = COALESCE(:tam, Total_Amount_Matched), "
        "Total_Amount_Matched_inplay = COALESCE(:tamip, Total_Amount_Matched_inplay), "
        "Min_PriceW = CASE WHEN :lpre < IFNULL(Min_PriceW, 1000) THEN :lpre ELSE Min_PriceW END, "
        "Max_PriceW = CASE WHEN :lpre > IFNULL(Max_PriceW, 0) THEN :lpre ELSE Max_PriceW END, "
        "Min_PriceW_IP = CASE WHEN :lpip < IFNULL(Min_PriceW_IP, 1000) THEN :lpip ELSE Min_PriceW_IP END, "
        "Max_PriceW_IP = CASE WHEN :lpip > IFNULL(Max_PriceW_IP, 0) THEN :lpip ELSE Max_PriceW_IP END";
    for (int n : kSnapshotMinutes) {
        const std::string q = "QuotaBF" + std::to_string(n), p = "PositionBF" + std::to_string(n);
        sql += ", " + q + " = COALESCE(" + q + ", :q" + std::to_string(n) + ")";
        sql += ", " + p + " = CASE WHEN " + q + " IS NULL AND :q" + std::to_string(n) +
               " IS NOT NULL THEN :pos ELSE " + p + " END";
    }
    sql += " WHERE ID = :id";
    return sql;
}

// Both texts are built on the first call and the same string objects are returned afterwards, so
// each variant keeps one text for the statement cache.
const std::string& runnerUpdate(bool levels) {
    static const std::string with = runnerUpdateSql(true), without = runnerUpdateSql(false);
    return levels ? with : without;
}

// The parameter positions of the runner update, looked up once per statement text.
struct RunnerUpdateParams {
    // Indexes of the named parameters, so binds in the runner loop avoid looking names up per
    // runner.
    int backPrice[5], backAmount[5], layPrice[5], layAmount[5];
    int inPlayDatestamp, quotaBF, status, reductionFactor, totalMatched, totalMatchedInPlay, lastPricePre,
        lastPriceInPlay, position, id;
    int snapshot[15];
};

// Looked up once per variant, from the first statement given, and reused for every later statement
// of that text. In the variant without levels, the level indexes are left 0 and are never bound,
// because step 5 binds levels only with the other variant.
const RunnerUpdateParams& runnerUpdateParams(db::Statement& st, bool levels) {
    static std::once_flag once[2];
    static RunnerUpdateParams params[2];
    RunnerUpdateParams& p = params[levels ? 1 : 0];
    std::call_once(once[levels ? 1 : 0], [&] {
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i + 1);
            p.backPrice[i] = levels ? st.parameterIndex(":B" + n + "p") : 0;
            p.backAmount[i] = levels ? st.parameterIndex(":B" + n + "a") : 0;
            p.layPrice[i] = levels ? st.parameterIndex(":L" + n + "p") : 0;
            p.layAmount[i] = levels ? st.parameterIndex(":L" + n + "a") : 0;
        }
        p.inPlayDatestamp = st.parameterIndex(":ipds");
        p.quotaBF = st.parameterIndex(":qbf");
        p.status = st.parameterIndex(":status");
        p.reductionFactor = st.parameterIndex(":rf");
        p.totalMatched = st.parameterIndex(":tam");
        p.totalMatchedInPlay = st.parameterIndex(":tamip");
        p.lastPricePre = st.parameterIndex(":lpre");
        p.lastPriceInPlay = st.parameterIndex(":lpip");
        p.position = st.parameterIndex(":pos");
        p.id = st.parameterIndex(":id");
        for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
            p.snapshot[n] = st.parameterIndex(":q" + std::to_string(kSnapshotMinutes[n]));
        }
    });
    return p;
}

// One price of a runner's ladder: back amount, lay amount and traded total, each missing when not
// known.
struct LadderRow {
    std::optional<double> back, lay, total;
};

// Whether the runner update would change the runner's row (the same rules as its SQL).
bool runnerChanges(const BookRunner& r, bool keepLevels, bool inPlay, bool updateLpInPlay,
                   std::optional<int64_t> toStart) {
    // Mirrors the SQL so that runners whose row would not change are skipped; any rule changed in
    // one must change in the other. A missing answer status counts as REMOVED, while a missing
    // stored status counts as "", so the two always differ. A snapshot is due when toStart is at
    // most its minute and its bit is set: toStart 9 with QuotaBF9 empty (bit 6) returns true.
    const auto& was = r.was;
    if (!keepLevels) {
        for (size_t i = 0; i < 5; ++i) {
            const bool hasBack = i < r.back.size(), hasLay = i < r.lay.size();
            if (was.levels[2 * i] != (hasBack ? std::optional(r.back[i].price) : std::nullopt) ||
                was.levels[2 * i + 1] != (hasBack ? std::optional(r.back[i].size) : std::nullopt) ||
                was.levels[10 + 2 * i] != (hasLay ? std::optional(r.lay[i].price) : std::nullopt) ||
                was.levels[11 + 2 * i] != (hasLay ? std::optional(r.lay[i].size) : std::nullopt)) {
                return true;
            }
        }
    }
    if (inPlay && !was.inPlayDatestamp) return true;
    if (r.status.value_or("REMOVED") != r.storedStatus.value_or("")) return true;
    if (r.adjustmentFactor && r.adjustmentFactor != was.reductionFactor) return true;
    if (r.totalMatched) {
        // Truncated toward zero like the bound value, so 1234.9 compares as 1234.
        const int64_t tm = static_cast<int64_t>(std::trunc(*r.totalMatched));
        if ((inPlay ? was.totalMatchedInPlay : was.totalMatched) != tm) return true;
    }
    const auto lp = r.lastPriceTraded;
    if (!lp) return false;
    // QuotaBF is written before the off, or in play only when update_lp_inplay is 1, the same test
    // used when binding.
    if ((!inPlay || updateLpInPlay) && was.quotaBF != lp) return true;
    const auto& lo = inPlay ? was.minInPlay : was.minPre;
    const auto& hi = inPlay ? was.maxInPlay : was.maxPre;
    // A price outside the stored range moves Min or Max; 1000 and 0 stand for an empty bound, as
    // in the SQL's IFNULL.
    if (*lp < lo.value_or(1000) || *lp > hi.value_or(0)) return true;
    if (toStart) {
        for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
            if (*toStart <= kSnapshotMinutes[n] && (was.snapshotsAbsent >> n & 1)) return true;
        }
    }
    return false;
}
struct StoredPrice {
    int64_t horse = 0;
    int64_t key = 0;
    LadderRow row;
    int64_t rowid = 0;
};
struct AnswerPrice {
    int64_t key = 0;
    LadderRow row;
};

}  // namespace

// The answer is parsed whole first, so a malformed answer fails before any write. The rest runs in
// one transaction, committed only after step 11: join with stored markets and runners, then
// runners withdrawn, status notes, sound, runner rows, first-in-play bets, market rows, winners,
// trade ranges, the ladder and missing markets. Steps 2 and 3 read runner and market state loaded
// before step 5 writes it.
ParseOutcome parseBook(db::Connection& db, const MarketDataJob& job, std::string_view response,
                       const ParseContext& ctx) {
    StageLaps laps(ctx);
    const Clock& clock = clockOf(ctx);
    const auto nowUtc = db::nowUtc(clock);
    const auto nowLocal = db::nowLocal(clock);
    const std::string nowUtcText = db::formatDateTime(nowUtc);
    const std::string nowLocalText = db::formatDateTime(nowLocal);
    // A full answer lists every offer, which step 10 uses to zero the prices it does not list.
    const bool full = equalsNoCase(job.process, "listMarketBookFull");

    // 1. Read the answer whole before anything is written.
    json::element root;
    std::string error;
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    simdjson::dom::array result;
    if (!json::resultArray(root, result)) return ParseOutcome::failure("ERROR answer without result");

    const auto offsetSetting = db::fun_GetCfgDbl(db, "available_stakes_offset");
    // Offers below the limit are not levels (no limit when the setting is missing).
    const double minSize = offsetSetting ? round2(*offsetSetting) : -1.0;
    const bool updateLpInPlay = db::fun_GetCfgInt(db, "update_lp_inplay").value_or(0) == 1;
    const bool wavInPlay = db::fun_GetCfgInt(db, "wav_inplay_active").value_or(0) == 1;

    std::vector<BookMarket> answer;
    // Markets without a marketId, and runners without a selectionId, are skipped here and never
    // reach the database.
    for (json::element item : result) {
        BookMarket m;
        auto id = json::text(item, "marketId");
        if (!id) continue;
        m.marketId = std::move(*id);
        m.status = json::text(item, "status");
        m.inplay = json::flag(item, "inplay");
        if (auto v = json::number(item, "numberOfWinners")) m.numberOfWinners = static_cast<int64_t>(*v);
        if (auto v = json::number(item, "numberOfActiveRunners"))
            m.numberOfActiveRunners = static_cast<int64_t>(*v);
        m.totalMatched = json::number(item, "totalMatched");
        m.lastMatchTime = exchangeTime(json::text(item, "lastMatchTime"));
        json::element runners;
        simdjson::dom::array runnerArray;
        if (json::member(item, "runners", runners) &&
            runners.get_array().get(runnerArray) == simdjson::SUCCESS) {
            for (json::element r : runnerArray) {
                BookRunner x;
                auto sel = json::text(r, "selectionId");
                if (!sel) continue;
                x.selectionId = std::move(*sel);
                x.status = json::text(r, "status");
                x.adjustmentFactor = json::number(r, "adjustmentFactor");
                x.totalMatched = json::number(r, "totalMatched");
                x.lastPriceTraded = json::number(r, "lastPriceTraded");
                json::element ex;
                if (json::member(r, "ex", ex)) {
                    readLevels(ex, "availableToBack", x.back, minSize);
                    readLevels(ex, "availableToLay", x.lay, minSize);
                    readLevels(ex, "tradedVolume", x.traded, -1.0);
                }
                // Stable sorts keep answer order among equal prices. Back runs highest first and
                // lay lowest first, so back[0] and lay[0] are the best offers that the spread and
                // the level columns use.
                std::stable_sort(x.back.begin(), x.back.end(),
                                 [](const Level& a, const Level& b) { return a.price > b.price; });
                std::stable_sort(x.lay.begin(), x.lay.end(),
                                 [](const Level& a, const Level& b) { return a.price < b.price; });
                m.runners.push_back(std::move(x));
            }
        }
        answer.push_back(std::move(m));
    }

    // Holds every parsed market id, including markets with no stored row, so step 11 treats those
    // as answered too.
    std::vector<std::string> answered;
    for (const auto& m : answer) answered.push_back(m.marketId);
    laps.lap(std::string(kTag) + "01 openjson");

    db::Transaction tx(db);
    // The stored markets and runners of the answer; the rest is dropped.
    std::vector<BookMarket> markets;
    for (auto& m : answer) {
        {
            // The cached statement is reset before the continue, so the next market can bind it
            // again.
            auto& st = db.cached(
                "SELECT ID, IsParent, turnInPlayEnabled, in_play, MarketStatus FROM tbl_Races "
                "WHERE BFMarketID_W_J = ?");
            st.bindAll(m.marketId);
            const bool found = st.step();
            if (found) {
                m.raceId = st.getInt64(0);
                m.isParent = st.getOptInt64(1).value_or(0) == 1;
                m.turnInPlayEnabled = st.getOptInt64(2).value_or(0) == 1;
                m.storedInPlay = st.getOptInt64(3).value_or(0) == 1;
                m.storedStatus = st.getOptText(4);
            }
            st.reset();
            if (!found) continue;
        }
        // A stored in-play flag keeps the market in play even if the answer says otherwise.
        m.newInPlay = m.inplay || m.storedInPlay;
        // For example, stored OPEN and out of play with an answer of OPEN in play gives a status
        // change because newInPlay differs.
        m.statusChange = !sameStatus(m.storedStatus, m.status) || m.storedInPlay != m.newInPlay;

        // emplace keeps the first runner of a repeated selection id. A later duplicate is never
        // matched, so it stays unstored and erase_if drops it.
        std::unordered_map<std::string, size_t> bySelection;
        for (size_t i = 0; i < m.runners.size(); ++i) bySelection.emplace(m.runners[i].selectionId, i);
        auto& st = db.cached(
            "SELECT h.SelectionID, rh.ID_Horse, rh.Status, rh.RaceDateTime, rh.ID, "
            "B1_Price, B1_Amount, B2_Price, B2_Amount, B3_Price, B3_Amount, B4_Price, B4_Amount, B5_Price, "
            "B5_Amount, "
            "L1_Price, L1_Amount, L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, L4_Amount, L5_Price, "
            "L5_Amount, "
            "QuotaBF, Reduction_Factor, Total_Amount_Matched, Total_Amount_Matched_inplay, in_play_datestamp "
            "IS NOT NULL, "
            "Min_PriceW, Max_PriceW, Min_PriceW_IP, Max_PriceW_IP, "
            // Mended here too: the shifts were unparenthesised, and | and << bind alike in SQLite, so
            // some snapshots due were read as taken.
            "(QuotaBF180 IS NULL) | ((QuotaBF120 IS NULL) << 1) | ((QuotaBF60 IS NULL) << 2) | "
            "((QuotaBF30 IS NULL) << 3) | ((QuotaBF15 IS NULL) << 4) | ((QuotaBF10 IS NULL) << 5) | "
            "((QuotaBF9 IS NULL) << 6) | ((QuotaBF8 IS NULL) << 7) | ((QuotaBF7 IS NULL) << 8) | "
            "((QuotaBF6 IS NULL) << 9) | ((QuotaBF5 IS NULL) << 10) | ((QuotaBF4 IS NULL) << 11) | "
            "((QuotaBF3 IS NULL) << 12) | ((QuotaBF2 IS NULL) << 13) | ((QuotaBF1 IS NULL) << 14) "
            "FROM tbl_Races_Horses rh JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE rh.ID_Race = ?");
        st.bindAll(m.raceId);
        while (st.step()) {
            // Stored runners that the answer does not list are not touched.
            const auto it = bySelection.find(st.getText(0));
            if (it == bySelection.end()) continue;
            auto& r = m.runners[it->second];
            r.stored = true;
            r.horseId = st.getInt64(1);
            r.storedStatus = st.getOptText(2);
            r.raceDateTime = st.getOptText(3);
            r.rowId = st.getInt64(4);
            auto& was = r.was;
            for (int i = 0; i < 20; ++i) was.levels[i] = st.getOptDouble(5 + i);
            was.quotaBF = st.getOptDouble(25);
            was.reductionFactor = st.getOptDouble(26);
            was.totalMatched = st.getOptInt64(27);
            was.totalMatchedInPlay = st.getOptInt64(28);
            // Column 29 is the IS NOT NULL test, which is always 0 or 1.
            was.inPlayDatestamp = st.getInt64(29) != 0;
            was.minPre = st.getOptDouble(30);
            was.maxPre = st.getOptDouble(31);
            was.minInPlay = st.getOptDouble(32);
            was.maxInPlay = st.getOptDouble(33);
            was.snapshotsAbsent = st.getInt64(34);
        }
        st.reset();
        // Only runners joined with a stored row take part in the steps below.
        std::erase_if(m.runners, [](const BookRunner& r) { return !r.stored; });
        // Position by last traded price, the favourite first.
        std::vector<BookRunner*> order;
        for (auto& r : m.runners) order.push_back(&r);
        // A missing last price counts as 1000, so such runners go last, and ties keep answer
        // order. Prices 3.5, missing and 2.0 give positions 2, 3 and 1.
        std::stable_sort(order.begin(), order.end(), [](const BookRunner* a, const BookRunner* b) {
            return a->lastPriceTraded.value_or(1000) < b->lastPriceTraded.value_or(1000);
        });
        for (size_t i = 0; i < order.size(); ++i) order[i]->position = static_cast<int>(i + 1);
        markets.push_back(std::move(m));
    }

    // Each note line starts with the local time and ends with a carriage return, and is appended
    // to the existing note.
    auto appendLine = [&](std::string_view what, std::string_view detail) {
        return noteTime(nowLocal) + std::string(what) + std::string(detail) + "\r";
    };

    // 2. Withdrawn runners.
    for (const auto& m : markets) {
        // Only a runner newly withdrawn counts: the answer says REMOVED and the stored status does
        // not. Its levels are cleared, its strategy rows retired, its prices deleted and its bets
        // and trades closed with a note. The other live bets and trades of the race are flagged,
        // and returns are recalculated once per market.
        bool lostRunner = false;
        for (const auto& r : m.runners) {
            if (!(r.status && equalsNoCase(*r.status, "REMOVED"))) continue;
            if (r.storedStatus && equalsNoCase(*r.storedStatus, "REMOVED")) continue;
            lostRunner = true;
            const std::string name =
                db.queryText("SELECT Nome FROM tbl_Horses WHERE ID = ?", r.horseId).value_or("");
            db.execute(
                "UPDATE tbl_Races_Horses SET B1_Price = NULL, B1_Amount = NULL, B2_Price = NULL, B2_Amount = "
                "NULL, "
                "B3_Price = NULL, B3_Amount = NULL, B4_Price = NULL, B4_Amount = NULL, B5_Price = NULL, "
                "B5_Amount = NULL, L1_Price = NULL, L1_Amount = NULL, L2_Price = NULL, L2_Amount = NULL, "
                "L3_Price = NULL, L3_Amount = NULL, L4_Price = NULL, L4_Amount = NULL, L5_Price = NULL, "
                "L5_Amount = NULL WHERE ID_Race = ? AND ID_Horse = ?",
                m.raceId, r.horseId);
            db.execute(
                "UPDATE tbl_Races_Horses_Strategies SET Retired = 1 WHERE ID_Race = ? AND ID_Horse = ?",
                m.raceId, r.horseId);
            db.execute("DELETE FROM tbl_BFPrices WHERE ID_Race = ? AND ID_Horse = ?", m.raceId, r.horseId);
            const std::string deletedLine =
                appendLine(" * sp_parse_listMarketBook Deleted due horse retired:", name);
            db.execute(
                "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', Note = IFNULL(Note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse = ?",
                deletedLine, m.raceId, r.horseId);
            db.execute(
                "UPDATE tbl_Trades SET Deleted = 1, Status = 'C', note = IFNULL(note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse = ?",
                deletedLine, m.raceId, r.horseId);
            const std::string skipLine =
                appendLine(" * sp_parse_listMarketBook Skip throttle due horse retired:", name);
            db.execute(
                "UPDATE tbl_Bets SET SkipThrottle = 1, ReCheckRequired = 1, Note = IFNULL(Note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse <> ? AND IFNULL(Deleted, 0) = 0",
                skipLine, m.raceId, r.horseId);
            db.execute(
                "UPDATE tbl_Trades SET note = IFNULL(note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse <> ? AND IFNULL(Deleted, 0) = 0",
                skipLine, m.raceId, r.horseId);
        }
        if (lostRunner) engine::sp_CalcReturns(db, m.raceId, 0);
    }

    // 3. Status changes noted in the trades; the bets are flagged for the order-status check.
    for (const auto& m : markets) {
        // Every trade of the race gets the note, while only live bets are flagged.
        if (!m.statusChange) continue;
        const std::string line = noteTime(nowLocal) +
                                 " listMarketBook MARKET_STATUS=" + m.status.value_or("") +
                                 " INPLAY=" + (m.inplay ? "1" : "0") + "\r";
        db.execute("UPDATE tbl_Trades SET note = IFNULL(note, '') || ? WHERE ID_Race = ?", line, m.raceId);
        db.execute("UPDATE tbl_Bets SET MarketStatusChange = 1 WHERE ID_Race = ? AND IFNULL(Deleted, 0) = 0",
                   m.raceId);
    }

    // 4. One in-play sound per answer.
    if (wavInPlay) {
        // However many parent markets turn in play in one answer, at most one PlayWav job is
        // queued.
        const bool turned = std::any_of(markets.begin(), markets.end(), [](const BookMarket& m) {
            return m.isParent && m.turnInPlayEnabled && m.inplay && !m.storedInPlay;
        });
        if (turned) {
            db::QueueJob(db, {.process = "PlayWav", .parameters = "inplay", .datestamp = nowLocalText});
        }
    }

    // 5. Runners.
    for (const auto& m : markets) {
        // A closed or suspended market keeps its stored levels: the statement without level
        // columns is used, and runnerChanges does not compare them.
        const bool keepLevels =
            m.status && (equalsNoCase(*m.status, "CLOSED") || equalsNoCase(*m.status, "SUSPENDED"));
        auto& st = db.cached(runnerUpdate(!keepLevels));
        const RunnerUpdateParams& p = runnerUpdateParams(st, !keepLevels);
        for (const auto& r : m.runners) {
            if (!runnerChanges(r, keepLevels, m.newInPlay, updateLpInPlay,
                               minuteBoundaries(nowUtc, r.raceDateTime))) {
                continue;
            }
            // reset and clearBindings make sure no value of the previous runner remains; every
            // parameter left unbound binds as NULL.
            st.reset();
            st.clearBindings();
            if (!keepLevels) {
                for (size_t i = 0; i < 5; ++i) {
                    if (i < r.back.size())
                        st.bind(p.backPrice[i], r.back[i].price).bind(p.backAmount[i], r.back[i].size);
                    if (i < r.lay.size())
                        st.bind(p.layPrice[i], r.lay[i].price).bind(p.layAmount[i], r.lay[i].size);
                }
            }
            const auto lp = r.lastPriceTraded;
            // COALESCE in the SQL keeps the first in-play stamp, so later answers do not move it.
            if (m.newInPlay) st.bind(p.inPlayDatestamp, nowUtcText);
            if (lp && (!m.newInPlay || updateLpInPlay)) st.bind(p.quotaBF, *lp);
            st.bind(p.status, r.status.value_or("REMOVED"));
            st.bind(p.reductionFactor, r.adjustmentFactor);
            if (r.totalMatched) {
                // The runner's total goes to the in-play column or to the pre-off column, never to
                // both.
                st.bind(m.newInPlay ? p.totalMatchedInPlay : p.totalMatched,
                        static_cast<int64_t>(std::trunc(*r.totalMatched)));
            }
            if (lp) st.bind(m.newInPlay ? p.lastPriceInPlay : p.lastPricePre, *lp);
            if (lp) {
                // Every snapshot minute at or above toStart is bound, for example toStart 7 binds
                // q180 through q7 (nine entries). COALESCE keeps the snapshots already taken.
                const auto toStart = minuteBoundaries(nowUtc, r.raceDateTime);
                if (toStart) {
                    for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
                        if (*toStart <= kSnapshotMinutes[n]) st.bind(p.snapshot[n], *lp);
                    }
                    // Bound whenever a start time parses; the SQL uses it only for a snapshot
                    // filled in this statement.
                    st.bind(p.position, r.position);
                }
            }
            st.bind(p.id, r.rowId);
            st.run();
        }
    }

    // 6. Bets of markets turning in play.
    for (const auto& m : markets) {
        // Uses the answer's inplay, not newInPlay, so only an answer turning the market in play
        // flags the bets.
        if (m.inplay && !m.storedInPlay) {
            db.execute("UPDATE tbl_Bets SET FirstTimeInPlay = 1 WHERE ID_Race = ?", m.raceId);
        }
    }

    // 7. Markets.
    for (const auto& m : markets) {
        // OPEN gives 3 in play and 1 before the off; SUSPENDED or INACTIVE gives 2; any other
        // status, or none, gives 6.
        int raceStatus = 6;
        if (m.status) {
            if (equalsNoCase(*m.status, "OPEN"))
                raceStatus = m.inplay ? 3 : 1;
            else if (equalsNoCase(*m.status, "SUSPENDED") || equalsNoCase(*m.status, "INACTIVE"))
                raceStatus = 2;
        }
        // Computed before the update, after step 5 wrote the runners. While not in play, the PRE
        // columns take the previous W values, because SET reads the old row.
        const double overBack = fun_BFRollover(db, m.raceId, "B");
        const double overLay = fun_BFRollover(db, m.raceId, "L");
        auto& st = db.cached(
            "UPDATE tbl_Races SET MarketStatus = :st, RaceStatus = :rs, in_play = :ip, "
            "in_play_datestamp = CASE WHEN in_play_datestamp IS NULL AND :ip = 1 THEN :now ELSE "
            "in_play_datestamp END, "
            "StartDateStamp = CASE WHEN StartDateStamp IS NULL AND (:ip = 1 OR :open = 0) THEN :now ELSE "
            "StartDateStamp END, "
            "LastMatchTime = :lmt, "
            "last_active_datestamp = CASE WHEN :open = 1 THEN :now ELSE last_active_datestamp END, "
            "LastPriceDownload = :now, "
            "Partenti = CASE WHEN :nar > 0 THEN :nar ELSE Partenti END, "
            "numberOfWinners = :nw, "
            "TAM = CASE WHEN IFNULL(in_play, 0) = 0 AND :tm > 0 THEN :tm ELSE TAM END, "
            "TAMinplay = CASE WHEN IFNULL(in_play, 0) = 1 AND :tm > 0 THEN :tm ELSE TAMinplay END, "
            "Overround_Back_PRE = CASE WHEN :ip = 0 THEN Overround_Back_W ELSE Overround_Back_PRE END, "
            "Overround_Lay_PRE = CASE WHEN :ip = 0 THEN Overround_Lay_W ELSE Overround_Lay_PRE END, "
            "Overround_Back_W = :ob, Overround_Lay_W = :ol, "
            "CalcReturn = 1 "
            "WHERE ID = :race");
        // :ip is newInPlay, but TAM and TAMinplay choose by the stored in_play, so the answer that
        // first turns a market in play still writes its total to TAM.
        st.bind(":st", m.status)
            .bind(":rs", raceStatus)
            .bind(":ip", m.newInPlay ? 1 : 0)
            .bind(":now", nowUtcText)
            .bind(":open", isOpen(m.status) ? 1 : 0)
            .bind(":lmt", m.lastMatchTime)
            .bind(":nar", m.numberOfActiveRunners)
            .bind(":nw", m.numberOfWinners)
            .bind(":tm", m.totalMatched
                             ? std::optional<int64_t>(static_cast<int64_t>(std::trunc(*m.totalMatched)))
                             : std::nullopt)
            .bind(":ob", overBack)
            .bind(":ol", overLay)
            .bind(":race", m.raceId);
        st.run();
    }

    // 8. Winners of parent markets.
    for (const auto& m : markets) {
        // Winners are set only for parent markets. The subquery reads the runner's row after step
        // 5, so WinnerPrice is the QuotaBF that the current answer may have just written.
        if (!m.isParent) continue;
        for (const auto& r : m.runners) {
            if (!(r.status && equalsNoCase(*r.status, "WINNER"))) continue;
            db.execute(
                "UPDATE tbl_Races SET WinnerName = rh.RunnerName, WinnerPrice = rh.QuotaBF, "
                "WinnerNumber = rh.number_index FROM (SELECT RunnerName, QuotaBF, number_index "
                "FROM tbl_Races_Horses WHERE ID_Race = ?1 AND ID_Horse = ?2) AS rh WHERE tbl_Races.ID = ?1",
                m.raceId, r.horseId);
        }
    }

    // 9. Trades' price ranges before the off.
    for (const auto& m : markets) {
        // Runs only for open markets before the off that have at least one trade. Runners with no
        // back, lay or traded level are skipped. MinPrice and MaxPrice move only for a positive
        // price, with 1001 and 1 standing for no bound.
        if (!isOpen(m.status) || m.newInPlay) continue;
        if (!db.queryInt("SELECT 1 FROM tbl_Trades WHERE ID_Race = ? LIMIT 1", m.raceId)) continue;
        for (const auto& r : m.runners) {
            if (r.back.empty() && r.lay.empty() && r.traded.empty()) continue;
            db.execute(
                "UPDATE tbl_Trades SET SP = ?1, "
                "MinPrice = CASE WHEN ?1 > 0 AND ?1 < IFNULL(MinPrice, 1001) THEN ?1 ELSE MinPrice END, "
                "MaxPrice = CASE WHEN ?1 > 0 AND ?1 > IFNULL(MaxPrice, 1) THEN ?1 ELSE MaxPrice END "
                "WHERE ID_Race = ?2 AND ID_Horse = ?3",
                r.lastPriceTraded, m.raceId, r.horseId);
        }
    }
    laps.lap(std::string(kTag) + "02 tbl_Races_Horses update");

    // 10. The ladder of open markets: only rows whose values change are written.
    std::chrono::steady_clock::duration insertTime{};
    // Reused across markets and runners so that their capacity carries over.
    std::vector<StoredPrice> stored;
    std::vector<AnswerPrice> listed;
    // Closed, suspended and other non-open markets leave their ladder as stored.
    for (const auto& m : markets) {
        if (!isOpen(m.status)) continue;
        stored.clear();
        {
            auto& st = db.cached(
                "SELECT ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available, "
                "Total_Amount_Matched, rowid FROM tbl_BFPrices WHERE ID_Race = ? ORDER BY ID_Horse, Price");
            st.bindAll(m.raceId);
            while (st.step()) {
                stored.push_back({st.getInt64(0),
                                  priceKey(st.getDouble(1)),
                                  {st.getOptDouble(2), st.getOptDouble(3), st.getOptDouble(4)},
                                  st.getInt64(5)});
            }
            st.reset();
            // Prices stored with more than two decimals would compare unequal; keep the order by key.
            std::stable_sort(stored.begin(), stored.end(), [](const StoredPrice& x, const StoredPrice& y) {
                // The lower_bound below and the merge walk both need this order by horse, then
                // key.
                return x.horse != y.horse ? x.horse < y.horse : x.key < y.key;
            });
        }
        auto& insert = db.cached(
            "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available, "
            "Lay_Amount_Available, Total_Amount_Matched) VALUES (?, ?, ?, ?, ?, ?)");
        auto& update = db.cached(
            "UPDATE tbl_BFPrices SET Back_Amount_Available = ?, Lay_Amount_Available = ?, "
            "Total_Amount_Matched = ? WHERE rowid = ?");
        for (const auto& r : m.runners) {
            // The answer's prices of the runner, one entry per price.
            listed.clear();
            // Each level becomes one entry with one side set through the member pointer, so a
            // price both offered and traded yields two entries until folded.
            auto add = [&](const std::vector<Level>& levels, std::optional<double> LadderRow::*side) {
                for (const auto& l : levels) {
                    AnswerPrice e;
                    e.key = priceKey(l.price);
                    e.row.*side = l.size;
                    listed.push_back(e);
                }
            };
            add(r.back, &LadderRow::back);
            add(r.lay, &LadderRow::lay);
            add(r.traded, &LadderRow::total);
            std::stable_sort(listed.begin(), listed.end(),
                             [](const AnswerPrice& x, const AnswerPrice& y) { return x.key < y.key; });
            // Fold entries of one price together (a price can be offered and traded).
            size_t w = 0;
            // Equal keys are adjacent after the stable sort, and later entries overwrite earlier
            // sides. Back 2.0 for 10 and traded 2.0 for 50 become one entry with back 10 and total
            // 50, and a repeated back price keeps the later size.
            for (size_t i = 0; i < listed.size(); ++i) {
                if (w > 0 && listed[w - 1].key == listed[i].key) {
                    auto& t = listed[w - 1].row;
                    if (listed[i].row.back) t.back = listed[i].row.back;
                    if (listed[i].row.lay) t.lay = listed[i].row.lay;
                    if (listed[i].row.total) t.total = listed[i].row.total;
                } else {
                    listed[w++] = listed[i];
                }
            }
            listed.resize(w);

            // b1 and b2 exist only when both sides have offers. Without both, nothing is zeroed as
            // inside the spread.
            const bool spread = !r.back.empty() && !r.lay.empty();
            const int64_t b1 = spread ? priceKey(r.back[0].price) : 0;
            const int64_t l1 = spread ? priceKey(r.lay[0].price) : 0;
            // lo and hi bound the runner's stored prices; they are an empty range when it has
            // none.
            auto lo = std::lower_bound(stored.begin(), stored.end(), r.horseId,
                                       [](const StoredPrice& x, int64_t h) { return x.horse < h; });
            auto hi = lo;
            while (hi != stored.end() && hi->horse == r.horseId) ++hi;

            // Walk the stored prices and the listed prices together, in price order.
            auto si = lo;
            size_t li = 0;
            // At equal keys both flags are set, so the stored row is updated from the answer. A
            // stored-only price keeps its values unless the spread or a full ladder zeroes them,
            // and an answer-only price is inserted.
            while (si != hi || li < listed.size()) {
                const bool fromStore = si != hi && (li == listed.size() || si->key <= listed[li].key);
                const bool fromAnswer = li < listed.size() && (si == hi || listed[li].key <= si->key);
                const int64_t key = fromStore ? si->key : listed[li].key;
                const LadderRow before = fromStore ? si->row : LadderRow{};
                LadderRow next = before;
                if (fromAnswer) {
                    const LadderRow& a = listed[li].row;
                    // A price listed on one side zeroes the other side's amount, while a price
                    // listed only as traded leaves both. For example, stored back 5 and lay 7 with
                    // an answer listing back 8 gives back 8 and lay 0.
                    if (a.back)
                        next.back = a.back;
                    else if (a.lay)
                        next.back = 0.0;
                    if (a.lay)
                        next.lay = a.lay;
                    else if (a.back)
                        next.lay = 0.0;
                    if (a.total) next.total = a.total;
                }
                // No offers inside the spread.
                if (spread && key > b1 && key < l1) next.back = next.lay = 0.0;
                // A full ladder lists every offer: what it does not list is gone.
                if (full && !fromAnswer) next.back = next.lay = 0.0;

                // New rows take their price from the key, so 101 is inserted as 1.01. Stored rows
                // are updated by rowid and keep the price they had.
                const double price = static_cast<double>(key) / 100;
                if (!fromStore) {
                    const auto t0 = std::chrono::steady_clock::now();
                    insert.reset();
                    insert.bindAll(m.raceId, r.horseId, price, next.back, next.lay, next.total);
                    insert.run();
                    insertTime += std::chrono::steady_clock::now() - t0;
                } else if (next.back != before.back || next.lay != before.lay || next.total != before.total) {
                    update.reset();
                    update.bindAll(next.back, next.lay, next.total, si->rowid);
                    update.run();
                }
                if (fromStore) ++si;
                if (fromAnswer) ++li;
            }
        }
    }
    // The ladder is written in one pass (new rows, amounts, the spread and, for a
    // full ladder, the prices no longer listed): its time is split into the inserts
    // and the rest.
    if (ctx.timer) {
        // Only the inserts are timed within the ladder pass; the rest of the pass is reported as
        // the update time.
        const auto ladder = laps.take();
        ctx.timer(std::string(kTag) + "03 insert insert new records", insertTime);
        ctx.timer(std::string(kTag) + "03 insert update tbl_BFPrices", ladder - insertTime);
    }

    // 11. Markets asked for but missing from the answer.
    for (const auto& id : unquotedItems(job.parameters)) {
        // Requested markets that the answer does not list are handled below.
        if (std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
        std::optional<std::string> sport, data;
        bool found = false;
        {
            auto& st = db.cached("SELECT eventType, Data FROM tbl_Races WHERE BFMarketID_W_J = ?");
            st.bindAll(id);
            if (st.step()) {
                found = true;
                sport = st.getOptText(0);
                data = st.getOptText(1);
            }
            st.reset();
        }
        // Only horse or greyhound markets more than three hours past their start, counted in hour
        // boundaries, are closed. A start at 11:59 with now at 15:00 counts 4 hours, so the market
        // closes after 3 hours 1 minute.
        const bool racing =
            sport && (equalsNoCase(*sport, "Horse Racing") || equalsNoCase(*sport, "Greyhound Racing"));
        bool old = false;
        if (found && racing && data) {
            if (const auto start = db::parseDateTime(*data)) {
                const auto hours = (std::chrono::floor<std::chrono::hours>(nowUtc) -
                                    std::chrono::floor<std::chrono::hours>(*start))
                                       .count();
                old = hours > 3;
            }
        }
        if (old) {
            db.execute(
                "UPDATE tbl_Races SET MarketStatus = 'CLOSED', RaceStatus = 6 WHERE BFMarketID_W_J = ?", id);
            continue;
        }
        // Otherwise a single-market job is queued, unless one with the same quoted id was queued
        // within the last 120 seconds of local time. LastPriceDownload is stamped when the job is
        // queued.
        const std::string single = "\"" + id + "\"";
        const std::string cutoff = db::formatDateTime(nowLocal - std::chrono::seconds(120));
        const auto recent = db.queryInt(
            "SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'listMarketBook' "
            "AND Datestamp >= ? AND parameters = ? LIMIT 1",
            cutoff, single);
        if (recent) continue;
        db.execute("UPDATE tbl_Races SET LastPriceDownload = ? WHERE BFMarketID_W_J = ?", nowUtcText, id);
        db::QueueJob(db, {.process = "listMarketBook",
                          .parameters = single,
                          .note = "expected closed market",
                          .priority = 0,
                          .datestamp = nowLocalText});
    }
    laps.lap(std::string(kTag) + "05 single market closed");

    // Every write of steps 2 to 11 lands together here; a return before this line leaves none of
    // them committed.
    tx.commit();
    return ParseOutcome::success();
}

}  // namespace tarvolen::core::processor::reference_store
