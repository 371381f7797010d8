/*
 * Turns each read trade row into the 33 cells of the trades list, handed to a TradesRowSink in
 * column order, and returns the sum of the rows' profits. Each column shows the matched figure
 * where there is one, else the requested one, and the stored status becomes the letter shown. Race
 * texts are built once per distinct Racedate text and strategy labels once per strategy id, then
 * reused through pointers to the last one used, since consecutive rows mostly share them. A raised
 * abandon flag ends the run with TradesReadAbandoned.
 */
#include "core/records/trades_compose.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/text.h"
#include "core/db/datetime.h"
#include "core/mainwindow/trades_read.h"

namespace tarvolen::core::records::tradesread {

namespace {

// The value as stored: null, a whole number, a real or a text.
void stored(TradesRowSink& sink, int col, const Value& v) {
    switch (v.type) {
        case SQLITE_INTEGER:
            sink.integer(col, v.i);
            break;
        case SQLITE_FLOAT:
            sink.real(col, v.d);
            break;
        case SQLITE_NULL:
            sink.null(col);
            break;
        default:
            sink.text(col, v.s);
    }
}

// As stored, 0 (whole) for null.
void storedOr0(TradesRowSink& sink, int col, const Value& v) {
    // Null becomes the whole number 0; any other value keeps its stored type, so a real stays a
    // real.
    if (v.isNull())
        sink.integer(col, 0);
    else
        stored(sink, col, v);
}

// The matched figure when there is one, else the one the live bets request.
void matchedOrRequested(TradesRowSink& sink, int col, const Value& matched, const Value& requested) {
    // For the sizes, this choice is the one kTrBackIsReq and kTrLayIsReq report, since they apply
    // zeroOrEmpty to the same matched sizes.
    if (zeroOrEmpty(matched))
        storedOr0(sink, col, requested);
    else
        stored(sink, col, matched);
}

// A non-empty Error text replaces the status; otherwise stored C shows as X and stored F as C,
// compared without case, and any other letter shows as stored.
std::string_view statusText(const Value& status, const Value& error) {
    if (!error.isNull() && !error.s.empty()) return error.s;
    if (equalsNoCase(status.s, "C")) return "X";
    if (equalsNoCase(status.s, "F")) return "C";
    return status.s;
}

// "hh:mm" of a moment.
std::string clockText(const db::DateTimeMs& t) {
    // Floors to the day and keeps the time since midnight: 14:05:37.250 gives "14:05". The five
    // characters and the terminator fit in buf.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()));
    return buf;
}

// The texts of the rows' race start: many trades share a race.
struct RaceTexts {
    bool made = false;
    std::string dateTime, time;
};

}  // namespace

double compose(const Placed* begin, const Placed* end, TradesRowSink& sink,
               const std::atomic<bool>* abandon) {
    db::UtcToLocalCache toLocal;
    std::unordered_map<std::string_view, RaceTexts> races;
    std::unordered_map<int64_t, std::string> strategies;
    // Pointers to unordered_map elements stay valid when later insertions rehash the map, so the
    // last race and strategy used can be kept across rows.
    std::pair<const std::string_view, RaceTexts>* race = nullptr;
    std::pair<const int64_t, std::string>* strategy = nullptr;
    std::string runner;
    char number[24];
    std::array<Value, kSelCount> v;
    double total = 0;
    for (const Placed* p = begin; p != end; ++p) {
        // The first look comes at the run's first row; only the flag itself is read, so a relaxed
        // load is enough.
        if (abandon && (p - begin) % kRowsBetweenLooks == 0 && abandon->load(std::memory_order_relaxed))
            throw TradesReadAbandoned();
        RowStore::read(p->row, v);
        total += profitOf(v[sNetProfit]);
        sink.beginRow();
        // to_chars writes no terminator, so the view runs from number to the end it returns; 24
        // characters hold any int64, which needs at most 20 with its sign.
        sink.text(kTrId, std::string_view(
                             number, std::to_chars(number, number + sizeof number, v[sId].i).ptr - number));
        // Only a stored 1 marks the row deleted; null or any other value gives 0.
        sink.integer(kTrDel, !v[sDeleted].isNull() && v[sDeleted].i == 1 ? 1 : 0);
        {
            // Rows placed one after another are mostly of one race and strategy.
            if (!race || race->first != v[sRacedate].s) race = &*races.try_emplace(v[sRacedate].s).first;
            // made is set before parsing, so an unparsable Racedate is tried only once per
            // distinct text: its raw text is shown and the race time stays empty.
            if (!race->second.made) {
                race->second.made = true;
                if (const auto raceUtc = db::parseDateTime(v[sRacedate].s)) {
                    const db::DateTimeMs local = toLocal(*raceUtc);
                    race->second.dateTime = mainwindow::PlacedText(db::formatDateTime(local));
                    race->second.time = clockText(local);
                } else {
                    race->second.dateTime = std::string(v[sRacedate].s);
                }
            }
            sink.text(kTrRaceDateTime, race->second.dateTime);
            sink.text(kTrRacecourse, {});
            // Numero 7 and Nome Star give "7.Star"; the string is reused from row to row.
            runner.assign(v[sNumero].s).append(".").append(v[sNome].s);
            sink.text(kTrRunner, runner);
            if (!strategy || strategy->first != v[sStrategyId].i) {
                // The label is built only the first time an id is seen, from that row's Descr: id
                // 12 with Descr "Lay favourite" gives "12) Lay favourite".
                auto [at, first] = strategies.try_emplace(v[sStrategyId].i);
                if (first) at->second = std::to_string(v[sStrategyId].i) + ") " + std::string(v[sDescr].s);
                strategy = &*at;
            }
            sink.text(kTrStrategy, strategy->second);
            sink.text(kTrPlaced, mainwindow::PlacedText(v[sDatestamp].s));
            matchedOrRequested(sink, kTrBackSize, v[sBackSize], v[sReqBackSize]);
            matchedOrRequested(sink, kTrBackAvgPrice, v[sBackAvg], v[sReqBackAvg]);
            matchedOrRequested(sink, kTrLaySize, v[sLaySize], v[sReqLaySize]);
            matchedOrRequested(sink, kTrLayAvgPrice, v[sLayAvg], v[sReqLayAvg]);
            storedOr0(sink, kTrPnl, v[sNetProfit]);
            stored(sink, kTrScore, v[sScore]);
            stored(sink, kTrIcon, v[sRaceStatus]);
            sink.text(kTrNote, v[sNote].s);
            sink.text(kTrRaceTime, race->second.time);
        }
        sink.text(kTrStatus, statusText(v[sStatus], v[sError]));
        stored(sink, kTrHedgeRequest, v[sHedgeRequest]);
        // A Liability of 25.5 shows as -25.5; null shows as 0.0.
        sink.real(kTrInvestment, v[sLiability].isNull() ? 0.0 : -v[sLiability].d);
        sink.integer(kTrBackIsReq, zeroOrEmpty(v[sBackSize]) ? 1 : 0);
        sink.integer(kTrLayIsReq, zeroOrEmpty(v[sLaySize]) ? 1 : 0);
        storedOr0(sink, kTrLp, v[sSp]);
        storedOr0(sink, kTrMinPrice, v[sMinPrice]);
        storedOr0(sink, kTrMaxPrice, v[sMaxPrice]);
        storedOr0(sink, kTrRound, v[sNumReset]);
        sink.text(kTrMarketType, v[sMarketType].s);
        sink.text(kTrEventType, v[sEventType].s);
        sink.text(kTrCompetition, v[sCompetition].s);
        sink.text(kTrMarketName, v[sMarketName].s);
        stored(sink, kTrMarketStatus, v[sMarketStatus]);
        stored(sink, kTrIdHorse, v[sRhHorse]);
        if (v[sRhRace].isNull())
            sink.null(kTrIdRace);
        else
            sink.text(kTrIdRace,
                      std::string_view(
                          number, std::to_chars(number, number + sizeof number, v[sRhRace].i).ptr - number));
        stored(sink, kTrDatestamp, v[sDatestamp]);
        sink.endRow();
    }
    return total;
}

}  // namespace tarvolen::core::records::tradesread
