/*
 * Resets or deletes a strategy, mostly through queued jobs. For a hard reset or a deletion,
 * ResetStrategy refuses while bets are live; otherwise it zeroes and snapshots the strategy and
 * queues one reset_strategy_race job per market. Each race job rebooks its market and counts
 * itself in ResetRacesCt, and the job that reaches ResetRacesTotal queues
 * reset_strategy_completion. That job clears the strategy's trades and counters, then deletes the
 * strategy or reactivates and refills it. A soft reset does its whole work in one transaction. The
 * booking and fill procedures come from a ResetServices set that can be replaced at run time.
 */
#include "core/engine/strategy_reset.h"

#include <charconv>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/booking.h"
#include "core/engine/throttle.h"

namespace tarvolen::core::engine {

namespace {

// Guards the installed ResetServices, read by services() and replaced by SetResetServices.
std::mutex servicesMutex;
// Fills in bookRace and bookEvent only; fillStrategy stays empty, so completion only logs and a
// soft reset skips the fill until one is installed.
ResetServices makeDefaultServices() {
    ResetServices s;
    s.bookRace = [](db::Connection& db, int64_t r, int64_t strategy) { sp_BookRace(db, r, strategy); };
    s.bookEvent = [](db::Connection& db, int64_t r) { sp_BookEvent(db, r); };
    return s;
}
ResetServices& installed() {
    static ResetServices s = makeDefaultServices();
    return s;
}
// Returns a copy, so a job keeps the services it started with even if SetResetServices runs while
// it works.
ResetServices services() {
    std::lock_guard lock(servicesMutex);
    return installed();
}

// Copies the strategy's current figures into tbl_Strategies_History. A jobId of 0 or less stores
// NULL in ID_Job; a positive one lets ResetStrategySoft recognise a retry of the same job.
void snapshot(db::Connection& db, const Clock& clock, int64_t s, int64_t jobId) {
    db.execute(
        "INSERT INTO tbl_Strategies_History (ID_Strategy, Datestamp, Capital, Ct_Req, Ct, Ct_OK, AvgPrice, "
        "PL, "
        "BFTaxes, NetPL, liability, Investment, ROI, Today_Profit, Win_Row_Trades, Lose_Row_Trades, "
        "Win_Row_Reset, "
        "Lose_Row_Reset, ID_Job) SELECT ID, ?1, Capital, Ct_Req, Ct, Ct_OK, AvgPrice, PL, BFTaxes, NetPL, "
        "liability, "
        "Investment, ROI, Today_Profit, Win_Row_Trades, Lose_Row_Trades, Win_Row_Reset, Lose_Row_Reset, ?2 "
        "FROM "
        "tbl_Strategies WHERE ID = ?3",
        db::nowLocalText(clock), jobId > 0 ? std::optional<int64_t>(jobId) : std::nullopt, s);
}

// The job that ends a reset once every market of the strategy is booked again.
void queueCompletion(db::Connection& db, const Clock& clock, int64_t s, const std::string& activate) {
    const std::string now = db::nowLocalText(clock);
    // Queue 15 and a start of now, like the race jobs, with the strategy in parameters and the
    // activate flag ("1" or "0") in parameters3.
    db::QueueJob(db, {.process = "reset_strategy_completion",
                      .parameters = std::to_string(s),
                      .parameters3 = db::TextOrAbsent(activate),
                      .queue = 15,
                      .dateStart = now,
                      .datestamp = now});
}

void raiseMainRefresh(db::Connection& db) {
    // Sets main_refresh_request to 1 in the configuration.
    db::SetCfgNum(db, "main_refresh_request", 1);
}

void activateStrategy(db::Connection& db, int64_t s) {
    db.execute("UPDATE tbl_Strategies SET Active = 1 WHERE ID = ?", s);
    db.execute("UPDATE tbl_Strategies_defs SET Active = 1 WHERE ID_Strategy = ?", s);
}

// Leading blanks are skipped and the number is read from there; "0", "-3", "" or text without
// leading digits throws, naming `what` and the text.
int64_t toId(const std::string& text, const char* what) {
    int64_t v = 0;
    const char* b = text.data();
    while (b != text.data() + text.size() && *b == ' ') ++b;
    auto [p, ec] = std::from_chars(b, text.data() + text.size(), v);
    if (ec != std::errc() || v <= 0)
        throw std::runtime_error(std::string("ERROR bad ") + what + " '" + text + "'");
    return v;
}

// Blanks are trimmed first, so " 1 " counts as 1; any other text, "" included, counts as not 1.
bool isOne(const std::string& text) {
    return trim(text, " ") == "1";
}

}  // namespace

void SetResetServices(ResetServices s) {
    std::lock_guard lock(servicesMutex);
    installed() = std::move(s);
}

ResetServices DefaultResetServices() {
    return makeDefaultServices();
}

void SetDefaultResetServices() {
    SetResetServices(makeDefaultServices());
}

// Counts bets not deleted that are placed, on their way or matched but unsettled (N, U, P, M).
int64_t LiveBetsOfStrategy(db::Connection& db, int64_t s) {
    return db
        .queryInt(
            "SELECT count(*) FROM tbl_Bets WHERE ID_Strategy = ? AND ifnull(Deleted, 0) = 0 AND "
            "Status IN ('N', 'U', 'P', 'M')",
            s)
        .value_or(0);
}

ResetResult ResetStrategy(db::Connection& db, const Clock& clock, int64_t s, int mode, bool activate) {
    db::Transaction tx(db);
    const int64_t open = LiveBetsOfStrategy(db, s);
    // The refusal is written to PlaceError and committed, so the list's Status column shows it;
    // nothing else is changed.
    if (open > 0) {
        const std::string what = mode == 2 ? "deletion" : "hard reset";
        ResetResult r{false, "The " + what + " is refused: the strategy has " + std::to_string(open) +
                                 " bets live or unsettled on the exchange. Try again once they are settled."};
        db.execute("UPDATE tbl_Strategies SET PlaceError = ? WHERE ID = ?",
                   NoteTime(clock) + " RESET " + r.message, s);
        tx.commit();
        return r;
    }
    // ResetStatus takes the mode (1 hard reset, 2 deletion). While it is not 0 the list shows
    // progress and SetStrategyActive refuses.
    db.execute(
        "UPDATE tbl_Strategies SET Active = 0, NumReset = 0, ResetStatus = ?, TotalPL = 0 WHERE ID = ?", mode,
        s);
    db.execute("UPDATE tbl_Strategies_defs SET Active = 0 WHERE ID_Strategy = ?", s);
    // This snapshot has no job, so it stores NULL in ID_Job.
    snapshot(db, clock, s, 0);
    db.execute(
        "UPDATE tbl_Races_Horses_Strategies SET Selected = 0, CustomValue1 = NULL, CustomValue1b = NULL, "
        "CustomValue2 = NULL, CustomValue2b = NULL, CustomValue3 = NULL, CustomValue3b = NULL, IpoReturn = "
        "0, "
        "RealReturn = 0 WHERE ID_Strategy = ?",
        s);
    // The strategy's per-market figures are subtracted from the rows with ID_Strategy 0 for the
    // same markets. Those rows hold every strategy's sums, so they lose this strategy's share: 50
    // minus this strategy's 20 leaves 30.
    db.execute(
        "UPDATE tbl_Races_Strategies AS z SET profitAndLoss = ifnull(z.profitAndLoss, 0) - "
        "ifnull(x.profitAndLoss, "
        "0), BFTaxes = ifnull(z.BFTaxes, 0) - ifnull(x.BFTaxes, 0), Investment = ifnull(z.Investment, 0) - "
        "ifnull(x.Investment, 0), TotTrades = ifnull(z.TotTrades, 0) - ifnull(x.TotTrades, 0), WinTrades = "
        "ifnull(z.WinTrades, 0) - ifnull(x.WinTrades, 0) FROM (SELECT * FROM tbl_Races_Strategies WHERE "
        "ID_Strategy = ?) AS x WHERE z.ID_Strategy = 0 AND z.ID_Race = x.ID_Race",
        s);
    for (const char* t : {"tbl_Trades", "tbl_Trades_old"})
        db.execute(std::string("UPDATE ") + t +
                       " SET NetProfit = 0, Liability = 0, NumReset = 0 WHERE ID_Strategy = ?",
                   s);
    for (const char* t : {"tbl_Bets", "tbl_Bets_old"})
        db.execute(std::string("UPDATE ") + t + " SET Size = 0, ProfitLoss = 0 WHERE ID_Strategy = ?", s);
    std::vector<int64_t> markets;
    {
        // UNION removes markets found in both trade tables, so each market gets one race job.
        auto st = db.prepare(
            "SELECT ID_Race FROM tbl_Trades WHERE ID_Strategy = ?1 AND ID_Race IS NOT NULL UNION SELECT "
            "ID_Race FROM "
            "tbl_Trades_old WHERE ID_Strategy = ?1 AND ID_Race IS NOT NULL ORDER BY 1");
        st.bind(1, s);
        while (st.step()) markets.push_back(st.getInt64(0));
    }
    const std::string p3 = activate ? "1" : "0";
    const std::string now = db::nowLocalText(clock);
    for (int64_t r : markets)
        db::QueueJob(db, {.process = "reset_strategy_race",
                          .parameters = std::to_string(s),
                          .parameters2 = std::to_string(r),
                          .parameters3 = p3,
                          .queue = 15,
                          .dateStart = now,
                          .datestamp = now});
    // With no markets no race job will ever count up to the total, so the completion is queued
    // straight away.
    if (markets.empty()) queueCompletion(db, clock, s, p3);
    // The total is set in the same transaction as the queued jobs, before any of them can count.
    db.execute("UPDATE tbl_Strategies SET ResetRacesTotal = ?, ResetRacesCt = 0 WHERE ID = ?",
               int64_t(markets.size()), s);
    tx.commit();
    return {};
}

void ResetStrategyRace(db::Connection& db, const Clock& clock, int64_t s, int64_t r,
                       const std::string& activate) {
    const ResetServices svc = services();
    const auto& money = CurrentMoneyRules();
    // Checks each procedure before any booking starts, so a job without them throws without
    // touching the market.
    if (!money.calcReturns || !svc.bookRace || !svc.bookEvent)
        throw std::runtime_error("ERROR booking procedures are not installed");
    // Book first, count after: a failed market job leaves the count as it was.
    money.calcReturns(db, r, 0);
    // The bookings run outside the transaction below. An exception here skips the count, so the
    // completion cannot be queued while a market is left unbooked.
    svc.bookRace(db, r, s);
    svc.bookEvent(db, r);
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Strategies SET ResetRacesCt = ifnull(ResetRacesCt, 0) + 1 WHERE ID = ?", s);
    // The count was raised just above; with a total of 3, the third job brings the difference to 0
    // and queues the completion.
    if (db.queryInt("SELECT 1 FROM tbl_Strategies WHERE ID = ? AND ifnull(ResetRacesTotal, 0) - "
                    "ifnull(ResetRacesCt, 0) = 0",
                    s))
        queueCompletion(db, clock, s, activate);
    tx.commit();
}

void ResetStrategyCompletion(db::Connection& db, const Clock&, int64_t s, bool activate) {
    const ResetServices svc = services();
    db::Transaction tx(db);
    // tbl_Bets itself is not deleted here; its sizes and results were zeroed by ResetStrategy.
    db.execute("DELETE FROM tbl_Trades WHERE ID_Strategy = ?", s);
    db.execute("DELETE FROM tbl_Trades_old WHERE ID_Strategy = ?", s);
    db.execute("DELETE FROM tbl_Bets_old WHERE ID_Strategy = ?", s);
    db.execute(
        "UPDATE tbl_Races_Strategies SET Selected = 0, Liability = 0, profitAndLoss = 0, BFTaxes = 0, "
        "Investment = "
        "0, AvgPrice = 0, TotTrades = 0, WinTrades = 0, NumReset = 0 WHERE ID_Strategy = ?",
        s);
    db.execute(
        "UPDATE tbl_Strategies SET Ct_Req = 0, Ct = 0, Ct_OK = 0, Ct_Total = 0, Ct_OK_Total = 0, Open_Trades "
        "= 0, "
        "AvgPrice = 0, PL = 0, BFTaxes = 0, NetPL = 0, liability = 0, Investment = 0, ROI = 0, "
        "Win_Row_Trades = 0, "
        "Lose_Row_Trades = 0, Win_Row_Reset = 0, Lose_Row_Reset = 0, Today_Profit = 0, TotalPL = 0, "
        "TotalBFTaxes = "
        "0, NumReset = 0, PlaceError = '', UpdateError = '', DeleteError = '', Last_Trade_Datestamp = NULL "
        "WHERE "
        "ID = ?",
        s);
    // ResetStatus is read after the counters are zeroed; that update leaves it alone, so it still
    // holds the mode given to ResetStrategy.
    const bool deletion =
        db.queryInt("SELECT ResetStatus FROM tbl_Strategies WHERE ID = ?", s).value_or(0) == 2;
    if (deletion) {
        db.execute("DELETE FROM tbl_Strategies_defs WHERE ID_Strategy = ?", s);
        db.execute("DELETE FROM tbl_Strategies WHERE ID = ?", s);
        // After these deletes the final ResetStatus update below finds no row to change.
        db.execute("DELETE FROM tbl_Strategies_History WHERE ID_Strategy = ?", s);
    } else if (activate) {
        // A deleted strategy is neither activated nor filled: nothing may create its rows again.
        activateStrategy(db, s);
        if (svc.fillStrategy) {
            db::Transaction fill(db);
            svc.fillStrategy(db, s, 0);
            fill.commit();
        } else {
            // Activation stands without the fill; the strategy's rows are left for a later fill.
            core::WriteLog("reset_strategy_completion: no strategy fill installed; strategy " +
                           std::to_string(s) + " is filled at the next fill");
        }
    }
    db.execute(
        "UPDATE tbl_Strategies SET ResetStatus = 0, ResetRacesTotal = 0, ResetRacesCt = 0, "
        "LastResetHistoricalPL = 0 "
        "WHERE ID = ?",
        s);
    raiseMainRefresh(db);
    tx.commit();
}

void ResetStrategySoft(db::Connection& db, const Clock& clock, int64_t s, bool activate, int64_t jobId) {
    const ResetServices svc = services();
    db::Transaction tx(db);
    // A row in the history with this job's ID means an earlier run of the job already committed,
    // so it returns before changing anything.
    if (jobId > 0 &&
        db.queryInt("SELECT 1 FROM tbl_Strategies_History WHERE ID_Job = ? AND ID_Strategy = ?", jobId, s))
        return;  // this job's reset was already applied; a retry does it once
    // A strategy that no longer exists is left alone, without a snapshot.
    if (!db.queryInt("SELECT 1 FROM tbl_Strategies WHERE ID = ?", s)) return;
    db.execute("UPDATE tbl_Strategies SET Active = 0, NumReset = ifnull(NumReset, 0) + 1 WHERE ID = ?", s);
    // Read back to stamp this round's number on the market and trade rows; it falls back to 1 if
    // the row gives none.
    const int64_t n = db.queryInt("SELECT NumReset FROM tbl_Strategies WHERE ID = ?", s).value_or(1);
    snapshot(db, clock, s, jobId);
    db.execute("UPDATE tbl_Races_Horses_Strategies SET IpoReturn = 0, RealReturn = 0 WHERE ID_Strategy = ?",
               s);
    // Only market rows not stamped yet whose market is neither OPEN nor SUSPENDED take the round
    // number and lose their liability; rows of markets still running keep them.
    db.execute(
        "UPDATE tbl_Races_Strategies SET NumReset = ?1, Liability = 0 WHERE ID_Strategy = ?2 AND "
        "ifnull(NumReset, 0) "
        "= 0 AND NOT EXISTS (SELECT 1 FROM tbl_Races r WHERE r.ID = tbl_Races_Strategies.ID_Race AND "
        "r.MarketStatus IN ('OPEN', 'SUSPENDED'))",
        n, s);
    for (const char* t : {"tbl_Trades", "tbl_Trades_old"})
        db.execute(std::string("UPDATE ") + t +
                       " SET NumReset = ?1 WHERE ID_Strategy = ?2 AND ifnull(NumReset, 0) = 0",
                   n, s);
    const double level =
        db.queryDouble("SELECT ResetWinLevel FROM tbl_Strategies WHERE ID = ?", s).value_or(0);
    // Counts the newest snapshots, the one just written included, taken since the last one whose
    // NetPL fell below ResetWinLevel. With NetPL 5, -3, 8, 10 and a level of 0, the last one below
    // is -3, giving a win run of 2.
    const int64_t winRun =
        db.queryInt(
              "SELECT count(*) FROM tbl_Strategies_History WHERE ID_Strategy = ?1 AND ID > ifnull((SELECT "
              "max(ID) FROM tbl_Strategies_History WHERE ID_Strategy = ?1 AND ifnull(NetPL, 0) < ?2), 0)",
              s, level)
            .value_or(0);
    // The same count against the last snapshot at or above the level; in the example above that is
    // 10, the newest, so the lose run is 0.
    const int64_t loseRun =
        db.queryInt(
              "SELECT count(*) FROM tbl_Strategies_History WHERE ID_Strategy = ?1 AND ID > ifnull((SELECT "
              "max(ID) FROM tbl_Strategies_History WHERE ID_Strategy = ?1 AND ifnull(NetPL, 0) >= ?2), 0)",
              s, level)
            .value_or(0);
    db.execute(
        "UPDATE tbl_Strategies SET Ct = 0, Ct_OK = 0, Open_Trades = 0, PL = 0, BFTaxes = 0, NetPL = 0, "
        "liability = 0, "
        "Win_Row_Trades = 0, Lose_Row_Trades = 0, Win_Row_Reset = ?, Lose_Row_Reset = ?, PlaceError = '', "
        "UpdateError = '' WHERE ID = ?",
        winRun, loseRun, s);
    if (activate) {
        activateStrategy(db, s);
        if (svc.fillStrategy) {
            // A failed fill is swallowed, so the reset commits anyway with the strategy active.
            try {
                db::Transaction fill(db);
                svc.fillStrategy(db, s, 0);
                fill.commit();
            } catch (const std::exception&) {
                // The reset stands without the fill; the next fill completes the rows.
            }
        }
    }
    // LastResetHistoricalPL stores TotalPL + TotalBFTaxes as they stand at this reset.
    db.execute(
        "UPDATE tbl_Strategies SET ResetStatus = 0, ResetRacesTotal = 0, ResetRacesCt = 0, "
        "LastResetHistoricalPL = "
        "ifnull(TotalPL, 0) + ifnull(TotalBFTaxes, 0) WHERE ID = ?",
        s);
    raiseMainRefresh(db);
    tx.commit();
}

ResetResult RunResetStrategyJob(db::Connection& db, const Clock& clock, const ResetJob& job) {
    const int64_t s = toId(job.parameters, "strategy");
    const std::string_view p2 = trim(job.parameters2, " ");
    // A bad mode is reported in the result rather than thrown; a bad strategy ID above throws
    // instead.
    if (p2 != "1" && p2 != "2") return {false, "bad reset mode '" + job.parameters2 + "'"};
    const int mode = p2 == "1" ? 1 : 2;
    return ResetStrategy(db, clock, s, mode, isOne(job.parameters3));
}

void RunResetStrategyRaceJob(db::Connection& db, const Clock& clock, const ResetJob& job) {
    // The activate text is passed on unparsed; it reaches the completion job, where isOne reads
    // it.
    ResetStrategyRace(db, clock, toId(job.parameters, "strategy"), toId(job.parameters2, "market"),
                      job.parameters3);
}

void RunResetStrategyCompletionJob(db::Connection& db, const Clock& clock, const ResetJob& job) {
    ResetStrategyCompletion(db, clock, toId(job.parameters, "strategy"), isOne(job.parameters3));
}

void RunResetStrategySoftJob(db::Connection& db, const Clock& clock, const ResetJob& job) {
    // The job's ID is passed on so that a retried job applies the reset only once.
    ResetStrategySoft(db, clock, toId(job.parameters, "strategy"), isOne(job.parameters3), job.id);
}

}  // namespace tarvolen::core::engine
