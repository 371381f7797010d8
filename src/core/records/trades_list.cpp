#include "core/records/trades_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "core/base/processors.h"
#include "core/records/trades_compose.h"
#include "core/records/trades_list_follower.h"
#include "core/records/trades_list_read.h"
#include "core/records/trades_list_readers.h"

namespace tarvolen::core::records {

namespace tradesread {

Handed readTrades(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, TradesRowSink& sink,
                  TradesListReaders* readers, const ListedRows* listedRows) {
    // Every row is read first and ordered; only those listed are composed. The list is ordered
    // and limited here: a sort of every row of a year in SQL went through a temporary B-tree on
    // disk.
    auto read = std::make_shared<ReadRows>();
    std::deque<Slice>& slices = read->slices;
    // The rows used: those listed, and those kept below them for whoever keeps the list.
    const int64_t limit = filter ? filter->limit : -1;
    const size_t wanted =
        limit < 0 ? 0 : size_t(limit) + (listedRows ? size_t(TradesListFollower::kMostBelow) : 0);
    readSlices(db, a, filter, slices, readers, wanted);
    // Each slice comes ordered: merged at once, newest first, and cut to the limit.
    const std::atomic<bool>* abandon = filter ? filter->abandon : nullptr;
    std::vector<Placed>& placed = read->placed;
    placed = mergeSlices(slices);
    dropRepeatedTrades(placed);
    const bool cut = limit >= 0 && placed.size() > static_cast<size_t>(limit);
    const auto count = cut ? limit : int64_t(placed.size());
    // Only the rows listed, and those kept below them, are used from here on: the slices that
    // hold none of them are freed at once (of a long range, most of what was read).
    read->rowsRead = placed.size();
    for (const Slice& slice : slices) read->rowsRead += slice.dropped;
    const size_t used =
        std::min(placed.size(), size_t(count) + (listedRows ? size_t(TradesListFollower::kMostBelow) : 0));
    if (slices.size() > 1) {
        std::vector<bool> holds(slices.size());
        for (size_t k = 0; k < used; ++k) holds[placed[k].slice] = true;
        for (size_t k = 0; k < slices.size(); ++k) {
            std::vector<Placed>().swap(slices[k].placed);
            if (!holds[k]) slices[k].store = RowStore();
        }
    }
    if (used < placed.size()) {
        placed.resize(used);
        placed.shrink_to_fit();
    }
    // Whoever keeps the rows listed is given them before they are composed.
    if (listedRows) (*listedRows)(read, size_t(count));

    // A long list is composed in runs at once when the sink allows it, each run on its own
    // thread into its own part of the sink.
    sink.expect(count);
    // Composing needs no connection: as many runs as there are processors to run them.
    const int threads = readers ? UsableProcessors(kMostRunThreads) : 1;
    const int runs = int(std::clamp<int64_t>(count / kRowsPerRun, 1, threads * kRunsPerThread));
    std::vector<TradesRowSink*> parts;
    for (int k = 0; runs > 1 && k < runs; ++k) {
        TradesRowSink* part = sink.part(count * k / runs);
        if (!part) break;
        parts.push_back(part);
    }
    Handed handed{count, 0};
    if (parts.size() < size_t(runs) || runs == 1) {
        handed.total = compose(placed.data(), placed.data() + count, sink, abandon);
    } else {
        std::vector<double> totals(size_t(runs), 0.0);
        readers->workers().atOnce(
            runs,
            [&](int k, int) {
                totals[size_t(k)] =
                    compose(placed.data() + count * k / runs, placed.data() + count * (k + 1) / runs,
                            *parts[size_t(k)], abandon);
            },
            threads);
        for (const double t : totals) handed.total += t;
    }
    return handed;
}

}  // namespace tradesread

namespace {

using mainwindow::Cell;
using tradesread::readTrades;

constexpr std::array<std::string_view, kTradesColumnCount> kNames = {
    "ID trade",   "del",         "Race DateTime",  "racecourse",  "Runner",        "Strategy",
    "Placed",     "Back Size",   "Back Avg Price", "Lay Size",    "Lay Avg Price", "P&L",
    "Score",      "icon",        "note",           "Race time",   "Status",        "Hedge Request",
    "Investment", "back_is_req", "lay_is_req",     "LP",          "Min Price",     "Max Price",
    "Round",      "market_type", "event_type",     "competition", "market_name",   "MarketStatus",
    "ID_Horse",   "ID_Race",     "Datestamp",
};

// Gathers the rows as cells.
class CellRows final : public TradesRowSink {
  public:
    explicit CellRows(std::vector<std::vector<Cell>>& rows) : rows_(rows) {}
    void beginRow() override { rows_.emplace_back(kTradesColumnCount); }
    void null(int col) override { rows_.back()[col] = std::monostate{}; }
    void integer(int col, int64_t value) override { rows_.back()[col] = value; }
    void real(int col, double value) override { rows_.back()[col] = value; }
    void text(int col, std::string_view value) override { rows_.back()[col] = std::string(value); }
    void endRow() override {}

  private:
    std::vector<std::vector<Cell>>& rows_;
};

ReadResult readTradeCells(db::Connection& db, const TradesArgs& a, const TradesQuery* filter) {
    ReadResult out;
    out.columns = TradesColumnNames();
    CellRows sink(out.rows);
    readTrades(db, a, filter, sink);
    return out;
}

}  // namespace

std::span<const std::string_view> TradesColumnNames() {
    return kNames;
}

ReadResult fun_tbl_Trades(db::Connection& db, const TradesArgs& args) {
    return readTradeCells(db, args, nullptr);
}

ReadResult ReadTradesList(db::Connection& db, const TradesQuery& query) {
    return readTradeCells(db, query.args, &query);
}

int64_t ReadTradesList(db::Connection& db, const TradesQuery& query, TradesRowSink& sink,
                       TradesListReaders* readers) {
    return readTrades(db, query.args, &query, sink, readers).rows;
}

std::string TradeStatusList(bool open, bool closed, bool cancelled, bool settled) {
    std::string list = ",";
    if (open) list += "O,";
    if (closed) list += "F,";
    if (cancelled) list += "C,";
    if (settled) list += "S,";
    return list;
}

std::optional<std::pair<std::string, std::string>> TradeDateRange(TradeDateItem item,
                                                                  std::chrono::year_month_day today) {
    using namespace std::chrono;
    auto text = [](year_month_day d) {
        if (!d.ok()) d = d.year() / d.month() / last;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
        return std::string(buf);
    };
    const auto plus = [&](int n) { return year_month_day(sys_days(today) + days(n)); };
    std::string from, to;
    switch (item) {
        case TradeDateItem::Today:
            from = to = text(today);
            break;
        case TradeDateItem::TodayAndNext:
            from = text(today);
            to = text(today + years(1));
            break;
        case TradeDateItem::Yesterday:
            from = to = text(plus(-1));
            break;
        case TradeDateItem::Last3Days:
            from = text(plus(-2));
            to = text(today);
            break;
        case TradeDateItem::CustomRange:
            return std::nullopt;
    }
    return std::make_pair(from + " 00:00:00", to + " 23:59:59");
}

}  // namespace tarvolen::core::records
