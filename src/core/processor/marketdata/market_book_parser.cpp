// The market book parser: every price poll ends here. It writes each market's
// status and in-play state, each runner's five best back and lay levels, last
// traded price with its ranges and pre-start snapshots, the price ladder, the
// winner and the trades' price ranges; it handles withdrawn runners and
// markets that stop answering, notes status changes in the trades, flags bets
// for the order-status jobs and marks every market for a recalculation.
//
// The runners' values and the ladder are compared with the price store's
// memory of what was last written (price_store.h), never read back, and only
// what changed is written.

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/base/utf8.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/returns.h"
#include "core/processor/marketdata/json_read.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/marketdata/parse_support.h"
#include "core/processor/marketdata/price_store.h"

namespace tarvolen::core::processor {

namespace json = marketdata_json;
using namespace marketdata_detail;
using std::chrono::duration_cast;
using std::chrono::minutes;

namespace {

// Prefix of this parser's stage names as passed to the timer.
constexpr std::string_view kTag = "[sp_parse_listMarketBook] ";
// Minutes before the start at which a QuotaBF<n>/PositionBF<n> snapshot is due. Entry n is also
// bit n of a runner's snapshotsAbsent and SQL parameter kSnapshot + n.
constexpr int kSnapshotMinutes[15] = {180, 120, 60, 30, 15, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Rounds to hundredths, halves away from zero: 103.456 gives 103.46.
double round2(double v) {
    return std::round(v * 100) / 100;
}

struct Level {
    double price = 0;
    double size = 0;
};

// One runner of the answer. stored points into the price store session's record of the runner;
// position is its 1-based rank by last traded price.
struct BookRunner {
    std::string selectionId;
    std::optional<std::string> status;
    std::optional<double> adjustmentFactor, totalMatched, lastPriceTraded;
    std::vector<Level> back, lay,
        traded;                      // back highest first, lay lowest first, offers below the limit dropped
    StoredRunner* stored = nullptr;  // the runner's row as last written; nullptr: not stored
    int position = 0;
};

// One market of the answer. The fields below the marker come from tbl_Races and the store;
// newInPlay and statusChange are derived from both sources.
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
    StoredMarket* stored = nullptr;
    bool isParent = false, turnInPlayEnabled = false;
    bool storedInPlay = false;
    std::optional<std::string> storedStatus;
    bool newInPlay = false, statusChange = false;
};

// A stable sort without allocation, for the few levels of a runner (the exchange sends them in order).
template <class T, class Less>
void sortStable(std::vector<T>& v, Less less) {
    // Insertion sort. It swaps only while strictly less, so equal prices keep their order, and
    // input already in order costs one comparison per element.
    for (size_t i = 1; i < v.size(); ++i) {
        for (size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
    }
}

// Appends to out without clearing it. A missing or non-array key adds nothing. A level that is not
// an object, or lacks a numeric price or size, is skipped, as is one whose size is below minSize;
// a minSize of -1 keeps every non-negative size.
void readLevels(json::element ex, std::string_view key, std::vector<Level>& out, double minSize) {
    json::element arr;
    simdjson::dom::array levels;
    if (!json::member(ex, key, arr) || arr.get_array().get(levels) != simdjson::SUCCESS) return;
    out.reserve(out.size() + levels.size());
    for (json::element l : levels) {
        // One pass over the level's fields (the first of each name counts, as a look-up finds it).
        simdjson::dom::object fields;
        if (l.get_object().get(fields) != simdjson::SUCCESS) continue;
        std::optional<double> price, size;
        bool seenPrice = false, seenSize = false;
        // The first field of each name wins, as a keyed look-up would find it. A repeated "price"
        // further on is ignored.
        for (const auto field : fields) {
            if (!seenPrice && field.key == "price") {
                seenPrice = true;
                price = json::number(field.value);
            } else if (!seenSize && field.key == "size") {
                seenSize = true;
                size = json::number(field.value);
            }
        }
        if (!price || !size) continue;
        if (*size < minSize) continue;
        out.push_back({*price, *size});
    }
}

// Case-insensitive; an absent status is not open.
bool isOpen(const std::optional<std::string>& s) {
    return s && equalsNoCase(*s, "OPEN");
}

// Two absent statuses are the same; one absent and one present differ; two present ones compare
// without case.
bool sameStatus(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return equalsNoCase(*a, *b);
}

// Minute boundaries from `now` to `start` (datediff(minute, now, start)).
std::optional<int64_t> minuteBoundaries(db::DateTimeMs now, const std::optional<std::string>& start) {
    if (!start) return std::nullopt;
    const auto s = db::parseDateTime(*start);
    if (!s) return std::nullopt;
    // Flooring both to the minute counts minute boundaries crossed, not elapsed minutes. With now
    // 10:59:50 and start 11:00:10, the result is 1. A start in the past gives a negative count.
    const auto a = std::chrono::floor<minutes>(now);
    const auto b = std::chrono::floor<minutes>(*s);
    return (b - a).count();
}

// Takes characters 11–18 and 20–22 of formatDateTime's text and joins them with ':'. This depends
// on that function's fixed layout.
std::string noteTime(db::DateTimeMs local) {
    // hh:mi:ss:mmm
    const std::string t = db::formatDateTime(local);
    std::string out = t.substr(11, 8);
    out += ':';
    out += t.substr(20, 3);
    return out;
}

// The runner update writes only the groups of columns whose values change; each
// group's SQL is the rule it follows. Parameters are numbered alike in every
// variant, the row id last, so that any of them may be bound.
enum RunnerGroup { kLevels = 1, kCore = 2, kRanges = 4, kSnapshots = 8 };
// Fixed parameter numbers. Levels take ?1–?20 (B1..B5 then L1..L5, price before amount), the core
// and range values ?21–?28, the 15 snapshots ?29–?43, the position ?44 and the row id ?45.
constexpr int kIpds = 21, kQuotaBF = 22, kStatus = 23, kReductionFactor = 24, kTotalMatched = 25,
              kTotalMatchedInPlay = 26, kLastPricePre = 27, kLastPriceInPlay = 28, kSnapshot = 29,
              kPosition = 44, kRowId = 45;

// Builds the SET list for one combination of groups. Core columns use COALESCE, so a null
// parameter keeps the stored value, and in_play_datestamp, once set, is kept. Status is always
// overwritten. In the range CASEs a null price compares as NULL and falls to ELSE, and the 1000/0
// defaults let the first price set both bounds. Each snapshot fills only an empty column, and its
// position is written only in that same step.
std::string runnerUpdateSql(int groups) {
    std::vector<std::string> sets;
    if (groups & kLevels) {
        int n = 1;
        for (char side : {'B', 'L'}) {
            for (int i = 1; i <= 5; ++i) {
                const std::string c = std::string(1, side) + std::to_string(i);
                sets.push_back(c + "_Price = ?" + std::to_string(n++));
                sets.push_back(c + "_Amount = ?" + std::to_string(n++));
            }
        }
    }
    auto p = [](int n) { return "?" + std::to_string(n); };
    if (groups & kCore) {
        sets.push_back("in_play_datestamp = COALESCE(in_play_datestamp, " + p(kIpds) + ")");
        sets.push_back("QuotaBF = COALESCE(" + p(kQuotaBF) + ", QuotaBF)");
        sets.push_back("Status = " + p(kStatus));
        sets.push_back("Reduction_Factor = COALESCE(" + p(kReductionFactor) + ", Reduction_Factor)");
        sets.push_back("Total_Amount_Matched = COALESCE(" + p(kTotalMatched) + ", Total_Amount_Matched)");
        sets.push_back("Total_Amount_Matched_inplay = COALESCE(" + p(kTotalMatchedInPlay) +
                       ", Total_Amount_Matched_inplay)");
    }
    if (groups & kRanges) {
        const std::string pre = p(kLastPricePre), ip = p(kLastPriceInPlay);
        sets.push_back("Min_PriceW = CASE WHEN " + pre + " < IFNULL(Min_PriceW, 1000) THEN " + pre +
                       " ELSE Min_PriceW END");
        sets.push_back("Max_PriceW = CASE WHEN " + pre + " > IFNULL(Max_PriceW, 0) THEN " + pre +
                       " ELSE Max_PriceW END");
        sets.push_back("Min_PriceW_IP = CASE WHEN " + ip + " < IFNULL(Min_PriceW_IP, 1000) THEN " + ip +
                       " ELSE Min_PriceW_IP END");
        sets.push_back("Max_PriceW_IP = CASE WHEN " + ip + " > IFNULL(Max_PriceW_IP, 0) THEN " + ip +
                       " ELSE Max_PriceW_IP END");
    }
    if (groups & kSnapshots) {
        for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
            const std::string q = "QuotaBF" + std::to_string(kSnapshotMinutes[n]),
                              pos = "PositionBF" + std::to_string(kSnapshotMinutes[n]),
                              v = p(kSnapshot + static_cast<int>(n));
            sets.push_back(q + " = COALESCE(" + q + ", " + v + ")");
            sets.push_back(pos + " = CASE WHEN " + q + " IS NULL AND " + v + " IS NOT NULL THEN " +
                           p(kPosition) + " ELSE " + pos + " END");
        }
    }
    std::string sql = "UPDATE tbl_Races_Horses SET ";
    for (size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i];
    return sql + " WHERE ID = " + p(kRowId);
}

// All 16 combinations are built once, on first use. groups must lie in 0..15.
const std::string& runnerUpdate(int groups) {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (int g = 0; g < 16; ++g) v.push_back(runnerUpdateSql(g));
        return v;
    }();
    return all[static_cast<size_t>(groups)];
}

// Whether the runner update would change the runner's row (the same rules as its SQL).
bool runnerChanges(const BookRunner& r, bool keepLevels, bool inPlay, bool updateLpInPlay,
                   std::optional<int64_t> toStart) {
    // A cheap test run before next is built, following the same rules. r.stored must be set.
    // Levels compare slot by slot (back i at 2i and 2i+1, lay i at 10+2i and 11+2i), and a missing
    // level counts as null. A stored runner with three back levels meeting two in the answer
    // therefore differs at slot 4.
    const StoredRunner& was = *r.stored;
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
    // The in-play time is written once, when the market is in play and none is stored.
    if (inPlay && !was.inPlayDatestamp) return true;
    // A runner without a status is written as "REMOVED", while a stored null compares as "". A
    // missing status therefore always counts as a change unless "REMOVED" is already stored.
    if (r.status.value_or("REMOVED") != was.status.value_or("")) return true;
    if (r.adjustmentFactor && r.adjustmentFactor != was.reductionFactor) return true;
    if (r.totalMatched) {
        // Truncated to whole units and compared with the in-play or pre-off total, whichever the
        // market's state selects.
        const int64_t tm = static_cast<int64_t>(std::trunc(*r.totalMatched));
        if ((inPlay ? was.totalMatchedInPlay : was.totalMatched) != tm) return true;
    }
    const auto lp = r.lastPriceTraded;
    if (!lp) return false;
    // The last price goes to QuotaBF before the off, and in play only when update_lp_inplay is 1.
    if ((!inPlay || updateLpInPlay) && was.quotaBF != lp) return true;
    const auto& lo = inPlay ? was.minInPlay : was.minPre;
    const auto& hi = inPlay ? was.maxInPlay : was.maxPre;
    // With nothing stored, the 1000 and 0 defaults put any price outside the range, so the first
    // price always counts.
    if (*lp < lo.value_or(1000) || *lp > hi.value_or(0)) return true;
    if (toStart) {
        for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
            // A snapshot is due once the start is no more than its minutes away, and it is still
            // missing. At toStart 7, entries 180 through 7 are due. A start already past makes
            // every missing one due.
            if (*toStart <= kSnapshotMinutes[n] && (was.snapshotsAbsent >> n & 1)) return true;
        }
    }
    return false;
}
// One price of the answer for one runner: its key and whichever amounts the answer gives there.
struct AnswerPrice {
    int64_t key = 0;
    LadderValues row;
};

// The ladder's writes of one answer, sent to the database many rows per
// statement: a single-row statement costs several times its row. Rows go out
// in the order they were added, in statements of 64 rows while the answer is
// walked and of 64, 16, 4 and 1 rows at its end (a few fixed shapes, each
// prepared once per connection).
//
// New amounts of stored rows are written as an insert of the row by its row id
// that turns into an update of the amounts on the row id's conflict: SQLite
// writes such a row with about a third fewer instructions than an UPDATE ...
// FROM a list of values, which first copies the list and the joined rows into
// temporary tables. The row's other values are those stored, so a row missing
// against all expectations comes back as it was, and a clash with another row
// of the same price fails the answer.
class LadderWriter final {
  public:
    // The datestamp is bound as ?1 in every statement, so it fills every inserted or revived row.
    LadderWriter(db::Connection& db, std::string datestamp) : db_(db), datestamp_(std::move(datestamp)) {}

    // A new row; its row id is set in `runner`'s ladder (which must hold the
    // row by then, with row id 0) when the row is written.
    void insert(int64_t raceId, StoredRunner& runner, int64_t key, const LadderValues& v) {
        // Keeps a pointer to the runner. That runner must still be held by the store session when
        // flushInserts assigns its row id.
        inserts_.push_back({raceId, &runner, key, v});
    }
    // New amounts of a stored row of `runner` in market `raceId`.
    void update(int64_t raceId, const StoredRunner& runner, const StoredPrice& row, const LadderValues& v) {
        // Copies the row id, keys, price and amounts, so the ladder entry may be replaced before
        // the flush.
        updates_.push_back({row.rowid, raceId, runner.horseId, row.price, v});
    }
    // After each runner, once its ladder holds its new rows: writes what fills whole statements
    // (the rest waits for more rows or the end).
    void runnerDone() {
        // Writes only whole 64-row statements. With 70 rows waiting, 64 go out and 6 wait.
        if (inserts_.size() >= kRows[0]) flushInserts(false);
        if (updates_.size() >= kRows[0]) flushUpdates(false);
    }
    // Whether rows of `runner` wait to be inserted (their row ids are not known yet).
    bool waiting(const StoredRunner& runner) const {
        // A linear scan of the waiting inserts.
        return std::any_of(inserts_.begin(), inserts_.end(),
                           [&](const PendingInsert& p) { return p.runner == &runner; });
    }
    void flush() {
        // Inserts go out before updates.
        flushInserts(true);
        flushUpdates(true);
    }
    // The time spent in flushInserts during this answer. It is used to split the ladder stage in
    // two.
    std::chrono::steady_clock::duration insertTime() const { return insertTime_; }

  private:
    // Statement sizes. At the end, leftovers break down greedily: 87 rows become 64 + 16 + 4 + 1 +
    // 1 + 1.
    static constexpr size_t kRows[] = {64, 16, 4, 1};
    static constexpr int kInsertColumns = 6;  // ID_Race, ID_Horse, Price and the three amounts
    static constexpr int kUpdateColumns = 7;  // rowid, ID_Race, ID_Horse, Price and the three amounts

    struct PendingInsert {
        int64_t raceId;
        StoredRunner* runner;
        int64_t key;
        LadderValues v;
    };
    struct PendingUpdate {
        int64_t rowid, raceId, horseId;
        double price;
        LadderValues v;
    };

    static const std::string& insertSql(size_t shape) {
        static const std::vector<std::string> all = [] {
            std::vector<std::string> out;
            for (const size_t rows : kRows) {
                std::string sql =
                    "INSERT INTO tbl_BFPricesLadder (ID_Race, ID_Horse, Price, Datestamp, "
                    "Back_Amount_Available, "
                    "Lay_Amount_Available, Total_Amount_Matched) VALUES ";
                for (size_t r = 0; r < rows; ++r) {
                    // Row r's values start at parameter 2 + 6r, with the shared datestamp at ?1.
                    // Row 1, for example, uses ?8 to ?13.
                    const size_t p = 2 + r * kInsertColumns;
                    sql += r ? ", (" : "(";
                    sql += "?" + std::to_string(p) + ", ?" + std::to_string(p + 1) + ", ?" +
                           std::to_string(p + 2) + ", ?1, ?" + std::to_string(p + 3) + ", ?" +
                           std::to_string(p + 4) + ", ?" + std::to_string(p + 5) + ")";
                }
                out.push_back(sql);
            }
            return out;
        }();
        return all[shape];
    }
    static const std::string& updateSql(size_t shape) {
        static const std::vector<std::string> all = [] {
            std::vector<std::string> out;
            for (const size_t rows : kRows) {
                std::string sql =
                    "INSERT INTO tbl_BFPricesLadder (rowid, ID_Race, ID_Horse, Price, Datestamp, "
                    "Back_Amount_Available, Lay_Amount_Available, Total_Amount_Matched) VALUES ";
                for (size_t r = 0; r < rows; ++r) {
                    const size_t p = 2 + r * kUpdateColumns;
                    sql += r ? ", (" : "(";
                    for (size_t c = 0; c < kUpdateColumns; ++c) {
                        // Per row, in order: rowid, race, horse, price, the shared ?1 time, then
                        // back, lay and total.
                        if (c == 4) sql += "?1, ";  // the time, for a row that comes back
                        sql += "?" + std::to_string(p + c) + (c + 1 < kUpdateColumns ? ", " : ")");
                    }
                }
                // On a row id that exists, only the three amounts change; the keys and Datestamp
                // stay as they were.
                out.push_back(sql +
                              " ON CONFLICT (rowid) DO UPDATE SET "
                              "Back_Amount_Available = excluded.Back_Amount_Available, "
                              "Lay_Amount_Available = excluded.Lay_Amount_Available, "
                              "Total_Amount_Matched = excluded.Total_Amount_Matched");
            }
            return out;
        }();
        return all[shape];
    }

    // Writes the waiting rows in whole statements of the largest shape, or all of them when `all`.
    void flushInserts(bool all) {
        if (inserts_.empty()) return;
        const auto t0 = std::chrono::steady_clock::now();
        size_t from = 0;
        // Before the end, only the 64-row shape is tried; at the end, every shape is tried in
        // turn.
        for (size_t shape = 0; shape < (all ? std::size(kRows) : 1); ++shape) {
            while (inserts_.size() - from >= kRows[shape]) {
                auto& st = db_.cached(insertSql(shape));
                st.bind(1, datestamp_);
                for (size_t r = 0; r < kRows[shape]; ++r) {
                    const auto& p = inserts_[from + r];
                    const int at = 2 + static_cast<int>(r) * kInsertColumns;
                    st.bind(at, p.raceId)
                        .bind(at + 1, p.runner->horseId)
                        .bind(at + 2, static_cast<double>(p.key) / 100)
                        .bind(at + 3, p.v.back)
                        .bind(at + 4, p.v.lay)
                        .bind(at + 5, p.v.total);
                }
                st.run();
                // Row ids are taken right after each statement, before the next insert moves
                // lastInsertRowId.
                assignRowIds(from, kRows[shape]);
                from += kRows[shape];
            }
        }
        // Drops the prefix just written; the rest keep their order.
        inserts_.erase(inserts_.begin(), inserts_.begin() + static_cast<std::ptrdiff_t>(from));
        insertTime_ += std::chrono::steady_clock::now() - t0;
    }

    // The row ids of the `count` rows just inserted from `from` on. SQLite numbers
    // new rows one above the table's largest row id, so the rows of one statement
    // are numbered in a row, the last one's known: one look-up of the first row
    // confirms it (a table whose largest row id reached the limit numbers them at
    // random), otherwise each row is looked up.
    void assignRowIds(size_t from, size_t count) {
        // For example, with count 4 and last 120, first is 117. If four rows changed and the first
        // one's look-up returns 117, the rows get 117 to 120; otherwise each row is looked up on
        // its own, and a row not found gets 0.
        const int64_t last = db_.lastInsertRowId();
        auto lookUp = [&](const PendingInsert& p) {
            return db_
                .queryInt(
                    "SELECT rowid FROM tbl_BFPricesLadder WHERE ID_Race = ? AND ID_Horse = ? AND Price = ?",
                    p.raceId, p.runner->horseId, static_cast<double>(p.key) / 100)
                .value_or(0);
        };
        const int64_t first = last - static_cast<int64_t>(count) + 1;
        const bool inARow = db_.changes() == static_cast<int>(count) && lookUp(inserts_[from]) == first;
        for (size_t i = 0; i < count; ++i) {
            const auto& p = inserts_[from + i];
            setRowId(p, inARow ? first + static_cast<int64_t>(i) : lookUp(p));
        }
    }

    // The ladder is sorted by key. The first entry of the key still holding row id 0 receives it;
    // if there is none, nothing changes.
    static void setRowId(const PendingInsert& p, int64_t rowid) {
        auto& ladder = p.runner->ladder;
        auto it = std::lower_bound(ladder.begin(), ladder.end(), p.key,
                                   [](const StoredPrice& a, int64_t key) { return a.key < key; });
        for (; it != ladder.end() && it->key == p.key; ++it) {
            if (it->rowid == 0) {
                it->rowid = rowid;
                return;
            }
        }
    }

    // Updates carry their row ids already, so nothing is read back after them.
    void flushUpdates(bool all) {
        size_t from = 0;
        for (size_t shape = 0; shape < (all ? std::size(kRows) : 1); ++shape) {
            while (updates_.size() - from >= kRows[shape]) {
                auto& st = db_.cached(updateSql(shape));
                st.bind(1, datestamp_);
                for (size_t r = 0; r < kRows[shape]; ++r) {
                    const auto& p = updates_[from + r];
                    const int at = 2 + static_cast<int>(r) * kUpdateColumns;
                    st.bind(at, p.rowid)
                        .bind(at + 1, p.raceId)
                        .bind(at + 2, p.horseId)
                        .bind(at + 3, p.price)
                        .bind(at + 4, p.v.back)
                        .bind(at + 5, p.v.lay)
                        .bind(at + 6, p.v.total);
                }
                st.run();
                from += kRows[shape];
            }
        }
        updates_.erase(updates_.begin(), updates_.begin() + static_cast<std::ptrdiff_t>(from));
    }

    db::Connection& db_;
    const std::string datestamp_;
    std::vector<PendingInsert> inserts_;
    std::vector<PendingUpdate> updates_;
    std::chrono::steady_clock::duration insertTime_{};
};

// fun_BFRollover of the market as the store last wrote it, summed in the same (row) order.
double overround(const StoredMarket& m, bool back) {
    double sum = 0;
    for (const auto& r : m.runners) {
        if (!(r.status && equalsNoCase(*r.status, "ACTIVE"))) continue;
        const auto& price = r.levels[back ? 0 : 10];
        sum += 1 / (price && *price != 0 ? *price : (back ? 1.01 : 1000.0));
    }
    return round2(100 * sum);
}

}  // namespace

// The same sum read from the database's active rows. Any side other than "B" (case ignored) means
// lay. The cached statement is reset after the walk so it can be run again.
double fun_BFRollover(db::Connection& db, int64_t raceId, std::string_view side) {
    const bool back = equalsNoCase(side, "B");
    auto& st =
        db.cached("SELECT B1_Price, L1_Price FROM tbl_Races_Horses WHERE ID_Race = ? AND Status = 'ACTIVE'");
    st.bindAll(raceId);
    double sum = 0;
    while (st.step()) {
        const auto price = st.getOptDouble(back ? 0 : 1);
        const double p = price && *price != 0 ? *price : (back ? 1.01 : 1000.0);
        sum += 1 / p;
    }
    st.reset();
    return round2(100 * sum);
}

ParseOutcome sp_parse_listMarketBook(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                     const ParseContext& ctx) {
    StageLaps laps(ctx);
    const Clock& clock = clockOf(ctx);
    // Each time is read once, so every row written for one answer carries the same time.
    const auto nowUtc = db::nowUtc(clock);
    const auto nowLocal = db::nowLocal(clock);
    const std::string nowUtcText = db::formatDateTime(nowUtc);
    const std::string nowLocalText = db::formatDateTime(nowLocal);
    // A full book changes how the ladder treats prices it does not list.
    const bool full = equalsNoCase(job.process, "listMarketBookFull");

    // 1. Read the answer whole before anything is written.
    json::element root;
    std::string error;
    // A refused answer fails the job before any write.
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    simdjson::dom::array result;
    if (!json::resultArray(root, result)) return ParseOutcome::failure("ERROR answer without result");

    const auto offsetSetting = db::fun_GetCfgDbl(db, "available_stakes_offset");
    // Offers below the limit are not levels (no limit when the setting is missing).
    const double minSize = offsetSetting ? round2(*offsetSetting) : -1.0;
    // Only the value 1 turns either setting on; a missing value reads as off.
    const bool updateLpInPlay = db::fun_GetCfgInt(db, "update_lp_inplay").value_or(0) == 1;
    const bool wavInPlay = db::fun_GetCfgInt(db, "wav_inplay_active").value_or(0) == 1;

    std::vector<BookMarket> answer;
    for (json::element item : result) {
        BookMarket m;
        auto id = json::text(item, "marketId");
        // An item without a marketId is skipped, and it is also left out of answered below.
        if (!id) continue;
        m.marketId = std::move(*id);
        m.status = json::text(item, "status");
        m.inplay = json::flag(item, "inplay");
        // Truncated to a whole number.
        if (auto v = json::number(item, "numberOfWinners")) m.numberOfWinners = static_cast<int64_t>(*v);
        if (auto v = json::number(item, "numberOfActiveRunners"))
            m.numberOfActiveRunners = static_cast<int64_t>(*v);
        m.totalMatched = json::number(item, "totalMatched");
        m.lastMatchTime = exchangeTime(json::text(item, "lastMatchTime"));
        json::element runners;
        simdjson::dom::array runnerArray;
        if (json::member(item, "runners", runners) &&
            runners.get_array().get(runnerArray) == simdjson::SUCCESS) {
            m.runners.reserve(runnerArray.size());
            for (json::element r : runnerArray) {
                BookRunner x;
                auto sel = json::text(r, "selectionId");
                // A runner without a selectionId is dropped.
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
                // After sorting, index 0 holds the best back (highest) and the best lay (lowest).
                sortStable(x.back, [](const Level& a, const Level& b) { return a.price > b.price; });
                sortStable(x.lay, [](const Level& a, const Level& b) { return a.price < b.price; });
                m.runners.push_back(std::move(x));
            }
        }
        answer.push_back(std::move(m));
    }

    // Taken before unknown markets are dropped, so step 11 does not requeue a market that answered
    // but has no tbl_Races row.
    std::vector<std::string> answered;
    for (const auto& m : answer) answered.push_back(m.marketId);
    laps.lap(std::string(kTag) + "01 openjson");

    // Every write below shares one transaction, committed at the end.
    db::Transaction tx(db);
    // Uses the context's store when one is given, otherwise the connection's own store.
    PriceStore::Session store(ctx.priceStore ? *ctx.priceStore : PriceStore::of(db), db);
    // The stored markets and runners of the answer; the rest is dropped.
    std::vector<BookMarket> markets;
    for (auto& m : answer) {
        std::optional<int64_t> stampOwner, stampSeq;
        {
            // The left join brings the market's store stamp, which is null when the market has
            // none.
            auto& st = db.cached(
                "SELECT r.ID, r.IsParent, r.turnInPlayEnabled, r.in_play, r.MarketStatus, s.Owner, s.Seq "
                "FROM tbl_Races r LEFT JOIN tbl_PriceStoreStamps s ON s.ID_Race = r.ID "
                "WHERE r.BFMarketID_W_J = ?");
            st.bindAll(m.marketId);
            const bool found = st.step();
            if (found) {
                m.raceId = st.getInt64(0);
                m.isParent = st.getOptInt64(1).value_or(0) == 1;
                m.turnInPlayEnabled = st.getOptInt64(2).value_or(0) == 1;
                m.storedInPlay = st.getOptInt64(3).value_or(0) == 1;
                m.storedStatus = st.getOptText(4);
                stampOwner = st.getOptInt64(5);
                stampSeq = st.getOptInt64(6);
            }
            st.reset();
            // A market not in tbl_Races is dropped.
            if (!found) continue;
        }
        // Once stored as in play, a market stays in play even when the answer says otherwise.
        m.newInPlay = m.inplay || m.storedInPlay;
        // Stored OPEN/not in play meeting an answer of OPEN/in play counts as a change, because
        // the in-play flag moved.
        m.statusChange = !sameStatus(m.storedStatus, m.status) || m.storedInPlay != m.newInPlay;
        m.stored = &store.market(m.raceId, stampOwner, stampSeq);

        // Each stored runner goes to the first runner of the answer with its selection id.
        std::unordered_map<std::string_view, size_t> bySelection;
        // emplace keeps the first index when a selection id repeats. The keys view m.runners'
        // strings, which stay put until the erase below.
        for (size_t i = 0; i < m.runners.size(); ++i) bySelection.emplace(m.runners[i].selectionId, i);
        for (auto& stored : m.stored->runners) {
            if (!stored.selectionId) continue;
            const auto it = bySelection.find(*stored.selectionId);
            if (it != bySelection.end()) m.runners[it->second].stored = &stored;
        }
        // Every runner left has a stored record; the later steps dereference r.stored without
        // checking.
        std::erase_if(m.runners, [](const BookRunner& r) { return r.stored == nullptr; });
        // Position by last traded price, the favourite first.
        std::vector<BookRunner*> order;
        for (auto& r : m.runners) order.push_back(&r);
        // A runner with no last price counts as 1000, and ties keep the answer's order. Position 1
        // goes to the lowest price.
        std::stable_sort(order.begin(), order.end(), [](const BookRunner* a, const BookRunner* b) {
            return a->lastPriceTraded.value_or(1000) < b->lastPriceTraded.value_or(1000);
        });
        for (size_t i = 0; i < order.size(); ++i) order[i]->position = static_cast<int>(i + 1);
        markets.push_back(std::move(m));
    }

    // The detail (a runner's name) and the market's status come from the exchange: written as plain text.
    auto appendLine = [&](std::string_view what, std::string_view detail) {
        // Each note line ends with a carriage return, so several lines appended to one note stay
        // apart.
        return noteTime(nowLocal) + std::string(what) + PlainText(detail) + "\r";
    };

    // 2. Withdrawn runners.
    for (const auto& m : markets) {
        bool lostRunner = false;
        for (const auto& r : m.runners) {
            // The runner must be REMOVED in the answer and not yet REMOVED in the store. Step 5
            // then stores the status, so each withdrawal is handled once.
            if (!(r.status && equalsNoCase(*r.status, "REMOVED"))) continue;
            StoredRunner& stored = *r.stored;
            if (stored.status && equalsNoCase(*stored.status, "REMOVED")) continue;
            lostRunner = true;
            const std::string name =
                db.queryText("SELECT Nome FROM tbl_Horses WHERE ID = ?", stored.horseId).value_or("");
            {
                PriceStore::Session::Exempt own(store);
                db.execute(
                    "UPDATE tbl_Races_Horses SET B1_Price = NULL, B1_Amount = NULL, B2_Price = NULL, "
                    "B2_Amount = "
                    "NULL, "
                    "B3_Price = NULL, B3_Amount = NULL, B4_Price = NULL, B4_Amount = NULL, B5_Price = NULL, "
                    "B5_Amount = NULL, L1_Price = NULL, L1_Amount = NULL, L2_Price = NULL, L2_Amount = NULL, "
                    "L3_Price = NULL, L3_Amount = NULL, L4_Price = NULL, L4_Amount = NULL, L5_Price = NULL, "
                    "L5_Amount = NULL WHERE ID_Race = ? AND ID_Horse = ?",
                    m.raceId, stored.horseId);
                db.execute("DELETE FROM tbl_BFPricesLadder WHERE ID_Race = ? AND ID_Horse = ?", m.raceId,
                           stored.horseId);
            }
            // The store's memory is cleared to match the nulled columns and the deleted ladder
            // rows, and the market is marked changed.
            for (auto& level : stored.levels) level.reset();
            stored.ladder.clear();
            m.stored->dirty = true;
            db.execute(
                "UPDATE tbl_Races_Horses_Strategies SET Retired = 1 WHERE ID_Race = ? AND ID_Horse = ?",
                m.raceId, stored.horseId);
            const std::string deletedLine =
                appendLine(" * sp_parse_listMarketBook Deleted due horse retired:", name);
            db.execute(
                "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', Note = IFNULL(Note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse = ?",
                deletedLine, m.raceId, stored.horseId);
            db.execute(
                "UPDATE tbl_Trades SET Deleted = 1, Status = 'C', note = IFNULL(note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse = ?",
                deletedLine, m.raceId, stored.horseId);
            const std::string skipLine =
                appendLine(" * sp_parse_listMarketBook Skip throttle due horse retired:", name);
            db.execute(
                "UPDATE tbl_Bets SET SkipThrottle = 1, ReCheckRequired = 1, Note = IFNULL(Note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse <> ? AND IFNULL(Deleted, 0) = 0",
                skipLine, m.raceId, stored.horseId);
            db.execute(
                "UPDATE tbl_Trades SET note = IFNULL(note, '') || ? "
                "WHERE ID_Race = ? AND ID_Horse <> ? AND IFNULL(Deleted, 0) = 0",
                skipLine, m.raceId, stored.horseId);
        }
        // Returns are recalculated once per market, after all of its withdrawals.
        if (lostRunner) engine::sp_CalcReturns(db, m.raceId, 0);
    }

    // 3. Status changes noted in the trades; the bets are flagged for the order-status check.
    for (const auto& m : markets) {
        if (!m.statusChange) continue;
        // One note per changed market, carrying the answer's status and in-play flag.
        const std::string line = noteTime(nowLocal) +
                                 " listMarketBook MARKET_STATUS=" + PlainText(m.status.value_or("")) +
                                 " INPLAY=" + (m.inplay ? "1" : "0") + "\r";
        db.execute("UPDATE tbl_Trades SET note = IFNULL(note, '') || ? WHERE ID_Race = ?", line, m.raceId);
        db.execute("UPDATE tbl_Bets SET MarketStatusChange = 1 WHERE ID_Race = ? AND IFNULL(Deleted, 0) = 0",
                   m.raceId);
    }

    // 4. One in-play sound per answer.
    if (wavInPlay) {
        // One PlayWav job, however many parent markets with turn-in-play enabled turned in play in
        // this answer.
        const bool turned = std::any_of(markets.begin(), markets.end(), [](const BookMarket& m) {
            return m.isParent && m.turnInPlayEnabled && m.inplay && !m.storedInPlay;
        });
        if (turned) {
            db::QueueJob(db, {.process = "PlayWav", .parameters = "inplay", .datestamp = nowLocalText});
        }
    }

    // 5. Runners.
    {
        PriceStore::Session::Exempt own(store);
        for (const auto& m : markets) {
            // A closed or suspended market keeps its stored levels; only the other columns follow
            // the answer.
            const bool keepLevels =
                m.status && (equalsNoCase(*m.status, "CLOSED") || equalsNoCase(*m.status, "SUSPENDED"));
            for (const auto& r : m.runners) {
                StoredRunner& was = *r.stored;
                const auto toStart = minuteBoundaries(nowUtc, was.raceDateTime);
                // Runners that the cheap test shows unchanged are skipped before next is built.
                if (!runnerChanges(r, keepLevels, m.newInPlay, updateLpInPlay, toStart)) continue;
                // The row's values after the update, by the same rules as its SQL.
                StoredRunner next;
                std::copy(std::begin(was.levels), std::end(was.levels), std::begin(next.levels));
                if (!keepLevels) {
                    for (size_t i = 0; i < 5; ++i) {
                        const bool hasBack = i < r.back.size(), hasLay = i < r.lay.size();
                        next.levels[2 * i] = hasBack ? std::optional(r.back[i].price) : std::nullopt;
                        next.levels[2 * i + 1] = hasBack ? std::optional(r.back[i].size) : std::nullopt;
                        next.levels[10 + 2 * i] = hasLay ? std::optional(r.lay[i].price) : std::nullopt;
                        next.levels[11 + 2 * i] = hasLay ? std::optional(r.lay[i].size) : std::nullopt;
                    }
                }
                const auto lp = r.lastPriceTraded;
                const bool stampInPlay = m.newInPlay && !was.inPlayDatestamp;
                // With no last price, or in play without update_lp_inplay, quota is null and
                // QuotaBF keeps its value.
                const std::optional<double> quota =
                    lp && (!m.newInPlay || updateLpInPlay) ? lp : std::optional<double>();
                const std::optional<int64_t> matched =
                    r.totalMatched ? std::optional(static_cast<int64_t>(std::trunc(*r.totalMatched)))
                                   : std::nullopt;
                next.quotaBF = quota ? quota : was.quotaBF;
                next.status = r.status.value_or("REMOVED");
                next.reductionFactor = r.adjustmentFactor ? r.adjustmentFactor : was.reductionFactor;
                // The truncated total goes to the in-play or pre-off column, depending on
                // newInPlay.
                next.totalMatched = matched && !m.newInPlay ? matched : was.totalMatched;
                next.totalMatchedInPlay = matched && m.newInPlay ? matched : was.totalMatchedInPlay;
                // When a last price exists, exactly one of these two is set. The null one leaves
                // its range unchanged.
                const std::optional<double> lpPre = m.newInPlay ? std::nullopt : lp;
                const std::optional<double> lpInPlay = m.newInPlay ? lp : std::nullopt;
                auto lower = [](std::optional<double> v, std::optional<double> stored) {
                    return v && *v < stored.value_or(1000) ? v : stored;
                };
                auto higher = [](std::optional<double> v, std::optional<double> stored) {
                    return v && *v > stored.value_or(0) ? v : stored;
                };
                next.minPre = lower(lpPre, was.minPre);
                next.maxPre = higher(lpPre, was.maxPre);
                next.minInPlay = lower(lpInPlay, was.minInPlay);
                next.maxInPlay = higher(lpInPlay, was.maxInPlay);
                int64_t taken = 0;  // snapshots taken now
                if (lp && toStart) {
                    for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
                        // Collects the due snapshots that are still missing. These are bound below
                        // and cleared from snapshotsAbsent.
                        if (*toStart <= kSnapshotMinutes[n]) taken |= was.snapshotsAbsent & (int64_t{1} << n);
                    }
                }

                int groups = 0;
                if (!std::equal(std::begin(next.levels), std::end(next.levels), std::begin(was.levels)))
                    groups |= kLevels;
                if (stampInPlay || next.quotaBF != was.quotaBF || next.status != was.status ||
                    next.reductionFactor != was.reductionFactor || next.totalMatched != was.totalMatched ||
                    next.totalMatchedInPlay != was.totalMatchedInPlay)
                    groups |= kCore;
                if (next.minPre != was.minPre || next.maxPre != was.maxPre ||
                    next.minInPlay != was.minInPlay || next.maxInPlay != was.maxInPlay)
                    groups |= kRanges;
                if (taken) groups |= kSnapshots;
                // A runner that passed runnerChanges may still have no group to write; it is
                // skipped here.
                if (!groups) continue;

                auto& st = db.cached(runnerUpdate(groups));
                if (groups & kLevels) {
                    for (int i = 0; i < 20; ++i) st.bind(i + 1, next.levels[i]);
                }
                if (groups & kCore) {
                    if (stampInPlay) st.bind(kIpds, nowUtcText);
                    st.bind(kQuotaBF, quota);
                    st.bind(kStatus, *next.status);
                    st.bind(kReductionFactor, r.adjustmentFactor);
                    // Only the total of the market's current state is bound.
                    st.bind(m.newInPlay ? kTotalMatchedInPlay : kTotalMatched, matched);
                }
                if (groups & kRanges) {
                    st.bind(kLastPricePre, lpPre);
                    st.bind(kLastPriceInPlay, lpInPlay);
                }
                if (groups & kSnapshots) {
                    for (size_t n = 0; n < std::size(kSnapshotMinutes); ++n) {
                        // Every due mark gets the current last price. The SQL's COALESCE fills
                        // only the columns still empty, and the position is written with them.
                        if (*toStart <= kSnapshotMinutes[n]) st.bind(kSnapshot + static_cast<int>(n), *lp);
                    }
                    st.bind(kPosition, r.position);
                }
                st.bind(kRowId, was.rowId);
                st.run();
                // The market is marked changed for the store.
                m.stored->dirty = true;

                // The store's memory takes on exactly the values just written.
                std::copy(std::begin(next.levels), std::end(next.levels), std::begin(was.levels));
                was.inPlayDatestamp = was.inPlayDatestamp || stampInPlay;
                was.quotaBF = next.quotaBF;
                was.status = next.status;
                was.reductionFactor = next.reductionFactor;
                was.totalMatched = next.totalMatched;
                was.totalMatchedInPlay = next.totalMatchedInPlay;
                was.minPre = next.minPre;
                was.maxPre = next.maxPre;
                was.minInPlay = next.minInPlay;
                was.maxInPlay = next.maxInPlay;
                // Clearing the taken bits means each snapshot is taken only once.
                was.snapshotsAbsent &= ~taken;
            }
        }
    }

    // 6. Bets of markets turning in play.
    for (const auto& m : markets) {
        // Tests the answer's in-play flag against the stored one, not newInPlay, so this fires
        // only on the answer that turns the market.
        if (m.inplay && !m.storedInPlay) {
            db.execute("UPDATE tbl_Bets SET FirstTimeInPlay = 1 WHERE ID_Race = ?", m.raceId);
        }
    }

    // 7. Markets.
    for (const auto& m : markets) {
        // OPEN gives 1 before the off and 3 in play; SUSPENDED or INACTIVE give 2; any other or
        // missing status gives 6.
        int raceStatus = 6;
        if (m.status) {
            if (equalsNoCase(*m.status, "OPEN"))
                raceStatus = m.inplay ? 3 : 1;
            else if (equalsNoCase(*m.status, "SUSPENDED") || equalsNoCase(*m.status, "INACTIVE"))
                raceStatus = 2;
        }
        // Read from the store's memory, which step 5 has already brought up to this answer's best
        // prices.
        const double overBack = overround(*m.stored, true);
        const double overLay = overround(*m.stored, false);
        // SQLite evaluates SET expressions on the old row. The _PRE overrounds therefore copy the
        // previous _W values before these are overwritten, and TAM or TAMinplay is chosen by the
        // stored in_play. Partenti changes only for a positive count.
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
        if (!m.isParent) continue;
        for (const auto& r : m.runners) {
            // For each winning runner of a parent market, the winner columns are copied from its
            // tbl_Races_Horses row.
            if (!(r.status && equalsNoCase(*r.status, "WINNER"))) continue;
            db.execute(
                "UPDATE tbl_Races SET WinnerName = rh.RunnerName, WinnerPrice = rh.QuotaBF, "
                "WinnerNumber = rh.number_index FROM (SELECT RunnerName, QuotaBF, number_index "
                "FROM tbl_Races_Horses WHERE ID_Race = ?1 AND ID_Horse = ?2) AS rh WHERE tbl_Races.ID = ?1",
                m.raceId, r.stored->horseId);
        }
    }

    // 9. Trades' price ranges before the off.
    for (const auto& m : markets) {
        // Only open markets before the off that have at least one trade.
        if (!isOpen(m.status) || m.newInPlay) continue;
        if (!db.queryInt("SELECT 1 FROM tbl_Trades WHERE ID_Race = ? LIMIT 1", m.raceId)) continue;
        for (const auto& r : m.runners) {
            // A missing last price sets SP to NULL. Its comparisons are then NULL, so both ranges
            // keep their values.
            if (r.back.empty() && r.lay.empty() && r.traded.empty()) continue;
            db.execute(
                "UPDATE tbl_Trades SET SP = ?1, "
                "MinPrice = CASE WHEN ?1 > 0 AND ?1 < IFNULL(MinPrice, 1001) THEN ?1 ELSE MinPrice END, "
                "MaxPrice = CASE WHEN ?1 > 0 AND ?1 > IFNULL(MaxPrice, 1) THEN ?1 ELSE MaxPrice END "
                "WHERE ID_Race = ?2 AND ID_Horse = ?3",
                r.lastPriceTraded, m.raceId, r.stored->horseId);
        }
    }
    laps.lap(std::string(kTag) + "02 tbl_Races_Horses update");

    // 10. The ladder of open markets: only rows whose values change are written.
    std::vector<AnswerPrice> listed;
    std::vector<StoredPrice> after;
    LadderWriter writer(db, nowLocalText);
    {
        PriceStore::Session::Exempt own(store);
        for (const auto& m : markets) {
            // Only open markets have their ladders written.
            if (!isOpen(m.status)) continue;
            for (const auto& r : m.runners) {
                // A runner met twice (a market listed twice) needs the row ids of its new prices.
                if (writer.waiting(*r.stored)) writer.flush();
                // The answer's prices of the runner, one entry per price.
                listed.clear();
                // The pointer to member picks which amount the entry carries.
                auto add = [&](const std::vector<Level>& levels, std::optional<double> LadderValues::*side) {
                    for (const auto& l : levels) {
                        AnswerPrice e;
                        e.key = priceKey(l.price);
                        e.row.*side = l.size;
                        listed.push_back(e);
                    }
                };
                add(r.back, &LadderValues::back);
                add(r.lay, &LadderValues::lay);
                add(r.traded, &LadderValues::total);
                // The sort is stable, so entries of one price keep the order back, lay, traded.
                sortStable(listed, [](const AnswerPrice& x, const AnswerPrice& y) { return x.key < y.key; });
                // Fold entries of one price together (a price can be offered and traded).
                size_t w = 0;
                // Merges entries of the same key. A back of 10 at 3.5 and a traded 200 at 3.5
                // become one entry carrying back 10 and total 200.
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

                // Keys of the best back and the best lay. Prices strictly between them are zeroed
                // below.
                const bool spread = !r.back.empty() && !r.lay.empty();
                const int64_t b1 = spread ? priceKey(r.back[0].price) : 0;
                const int64_t l1 = spread ? priceKey(r.lay[0].price) : 0;
                std::vector<StoredPrice>& ladder = r.stored->ladder;
                after.clear();

                // Walk the stored prices and the listed prices together, in price order.
                auto si = ladder.begin();
                const auto hi = ladder.end();
                size_t li = 0;
                while (si != hi || li < listed.size()) {
                    // A merge walk over two key-ordered lists. A key present in both sets both
                    // flags and advances both.
                    const bool fromStore = si != hi && (li == listed.size() || si->key <= listed[li].key);
                    const bool fromAnswer = li < listed.size() && (si == hi || listed[li].key <= si->key);
                    const int64_t key = fromStore ? si->key : listed[li].key;
                    const LadderValues before = fromStore ? si->row : LadderValues{};
                    LadderValues next = before;
                    if (fromAnswer) {
                        const LadderValues& a = listed[li].row;
                        // A price listed on one side only zeroes the other side: listed as back
                        // only at 3.5, its lay becomes 0.
                        if (a.back)
                            next.back = a.back;
                        else if (a.lay)
                            next.back = 0.0;
                        if (a.lay)
                            next.lay = a.lay;
                        else if (a.back)
                            next.lay = 0.0;
                        // The traded total changes only when the answer gives one.
                        if (a.total) next.total = a.total;
                    }
                    // No offers inside the spread.
                    if (spread && key > b1 && key < l1) next.back = next.lay = 0.0;
                    // A full ladder lists every offer: what it does not list is gone.
                    if (full && !fromAnswer) next.back = next.lay = 0.0;

                    // A new key is inserted with row id 0; setRowId fills it in once the insert is
                    // flushed.
                    if (!fromStore) {
                        writer.insert(m.raceId, *r.stored, key, next);
                        // Its row id comes with the insert.
                        after.push_back({key, next, 0, static_cast<double>(key) / 100});
                        m.stored->dirty = true;
                    } else {
                        // A stored row is written only when an amount changes.
                        if (next.back != before.back || next.lay != before.lay ||
                            next.total != before.total) {
                            writer.update(m.raceId, *r.stored, *si, next);
                            m.stored->dirty = true;
                        }
                        after.push_back({key, next, si->rowid, si->price});
                    }
                    if (fromStore) ++si;
                    if (fromAnswer) ++li;
                }
                // The ladder now holds the merged list in key order, which setRowId's lower_bound
                // relies on.
                ladder.swap(after);
                // Called after the swap, so the new rows are in the ladder when their row ids
                // arrive.
                writer.runnerDone();
            }
        }
        // Writes the remainder inside the exempt scope, like the rest of the ladder.
        writer.flush();
    }
    const auto insertTime = writer.insertTime();
    // The ladder is written in one pass (new rows, amounts, the spread and, for a
    // full ladder, the prices no longer listed): its time is split into the inserts
    // and the rest.
    if (ctx.timer) {
        // The ladder stage is split in two: the inserts, and everything else.
        const auto ladder = laps.take();
        ctx.timer(std::string(kTag) + "03 insert insert new records", insertTime);
        ctx.timer(std::string(kTag) + "03 insert update tbl_BFPrices", ladder - insertTime);
    }

    // 11. Markets asked for but missing from the answer.
    for (const auto& id : unquotedItems(job.parameters)) {
        // Markets that answered are skipped, even those unknown to tbl_Races.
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
        const bool racing =
            sport && (equalsNoCase(*sport, "Horse Racing") || equalsNoCase(*sport, "Greyhound Racing"));
        bool old = false;
        if (found && racing && data) {
            if (const auto start = db::parseDateTime(*data)) {
                // Counts hour boundaries. A start at 10:59 with now at 14:00 gives 4, and the
                // market is closed; with now at 13:59 it gives 3, and it is not.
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
        // The id in quotes, used both as the job's parameters and to match an earlier job.
        const std::string single = "\"" + id + "\"";
        const std::string cutoff = db::formatDateTime(nowLocal - std::chrono::seconds(120));
        // If a listMarketBook job for this market alone was logged in the last two minutes,
        // nothing more is queued.
        const auto recent = db.queryInt(
            "SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'listMarketBook' "
            "AND Datestamp >= ? AND parameters = ? LIMIT 1",
            cutoff, single);
        if (recent) continue;
        db.execute("UPDATE tbl_Races SET LastPriceDownload = ? WHERE BFMarketID_W_J = ?", nowUtcText, id);
        // Queues a single-market poll at priority 0.
        db::QueueJob(db, {.process = "listMarketBook",
                          .parameters = single,
                          .note = "expected closed market",
                          .priority = 0,
                          .datestamp = nowLocalText});
    }
    // The store is sealed before the commit and told after it, so its memory follows only writes
    // that are committed.
    store.seal();
    tx.commit();
    store.committed();
    // The last stage includes the commit, so that the stages add up to the whole store.
    laps.lap(std::string(kTag) + "05 single market closed");
    return ParseOutcome::success();
}

}  // namespace tarvolen::core::processor
