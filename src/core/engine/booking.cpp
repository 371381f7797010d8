#include "core/engine/booking.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/db/timing.h"
#include "core/engine/money_math.h"

namespace tarvolen::core::engine {

namespace {

using db::Connection;
using db::Transaction;

bool marketHasAnyBet(Connection& db, int64_t raceId) {
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race = ?1) "
                 "OR EXISTS (SELECT 1 FROM tbl_Bets_old WHERE ID_Race = ?1)",
                 raceId)
               .value_or(0) != 0;
}

// A placed bet (it has an exchange bet id) that is not deleted and has no result yet,
// or a live bet whose placement is undecided (claimed, no exchange id yet): the
// exchange may hold it, and its look-up adopts it with its result.
bool hasUnsettledPlacedBet(Connection& db, const char* raceFilter, int64_t raceId) {
    const std::string cond =
        std::string(" WHERE ") + raceFilter +
        " AND ifnull(Deleted, 0) = 0 AND ifnull(BF_Bet_ID, 0) <> 0 AND ProfitLoss IS NULL";
    return db.queryInt("SELECT EXISTS (SELECT 1 FROM tbl_Bets" + cond +
                           ") OR EXISTS (SELECT 1 FROM tbl_Bets_old" + cond +
                           ") OR EXISTS (SELECT 1 FROM tbl_Bets WHERE " + raceFilter +
                           " AND ifnull(Deleted, 0) = 0 AND BF_Bet_ID IS NULL AND ReCheckRequired = 2)",
                       raceId)
               .value_or(0) != 0;
}

// The columns an archive copy carries, named: those of the archive that the live table has too.
// A copy by position (SELECT *) would stop the booking of every market as soon as a column is
// added to one of the two tables and not to the other (by an outside tool, say): the archive's
// extra column takes its default, the live table's extra column stays behind.
std::string archivedColumns(Connection& db, const char* live, const char* archive) {
    auto& st = db.cached(
        "SELECT group_concat('\"' || replace(a.name, '\"', '\"\"') || '\"', ', ') "
        "FROM pragma_table_info(?2) AS a WHERE a.name IN (SELECT name FROM pragma_table_info(?1))");
    st.bindAll(live, archive);
    std::string columns = st.step() && !st.isNull(0) ? st.getText(0) : std::string();
    st.reset();
    if (columns.empty()) throw std::runtime_error(std::string(archive) + " shares no column with " + live);
    return columns;
}

void archive(Connection& db, const char* live, const char* archive, int64_t raceId) {
    const std::string columns = archivedColumns(db, live, archive);
    db.execute(std::string("INSERT INTO ") + archive + " (" + columns + ") SELECT " + columns + " FROM " +
                   live + " WHERE ID_Race = ?1 AND ID NOT IN (SELECT ID FROM " + archive + ")",
               raceId);
}

Decimal feeFactor(Connection& db) {
    return Dec(db::fun_GetCfgDbl(db, "bf_fee_discount"));
}

// Live and archived trades of the market as one set.
constexpr const char* kTradesOfMarket =
    "(SELECT ID, ID_Strategy, NetProfit, Liability, Status, Deleted FROM tbl_Trades WHERE ID_Race = ?1 "
    " UNION ALL SELECT ID, ID_Strategy, NetProfit, Liability, Status, Deleted FROM tbl_Trades_old "
    " WHERE ID_Race = ?1 AND ID NOT IN (SELECT ID FROM tbl_Trades WHERE ID_Race = ?1))";

// A strategy's current-cycle settled trades, live and archived (an archived copy of a live trade
// counted once), since its newest such trade with a loss (`sign` "<") or a win (">"), or since
// 2001-01-01 when there is none. The archive is read through its index of those trades by
// strategy and time (whose terms the statement repeats as they stand): from the newest back to
// that trade, not every trade of the cycle.
int64_t cycleTradesSinceLast(Connection& db, int64_t strategy, const char* sign) {
    const std::string cycle =
        "ID_Strategy = ?1 AND ifnull(NumReset, 0) = 0 AND Status = 'S' AND ifnull(Deleted, 0) = 0";
    const std::string notLive = " AND ID NOT IN (SELECT ID FROM tbl_Trades)";
    const std::string result = std::string(" AND NetProfit ") + sign + " 0";
    return db
        .queryInt(
            "WITH since AS (SELECT ifnull(max(d), '2001-01-01') AS d FROM ("
            "SELECT max(Datestamp) AS d FROM tbl_Trades WHERE " +
                cycle + result +
                " UNION ALL SELECT d FROM (SELECT Datestamp AS d FROM tbl_Trades_old WHERE " + cycle +
                result + notLive +
                " AND Datestamp IS NOT NULL ORDER BY Datestamp DESC LIMIT 1))) "
                "SELECT (SELECT count(*) FROM tbl_Trades WHERE " +
                cycle +
                " AND Datestamp > (SELECT d FROM since)) + (SELECT count(*) FROM tbl_Trades_old WHERE " +
                cycle + notLive + " AND Datestamp > (SELECT d FROM since))",
            strategy)
        .value_or(0);
}

// A strategy's sums over its per-market rows with trades, as tbl_Strategies_Booked keeps them:
// of the current cycle and of every cycle, money and prices in millionths.
constexpr const char* kBookedSums =
    "(SELECT sum(TotTrades) FILTER (WHERE Cycle = 1) AS ct, sum(WinTrades) FILTER (WHERE Cycle = 1) AS ctOk, "
    "  sum(PL_Micros) FILTER (WHERE Cycle = 1) AS pl, sum(BFTaxes_Micros) FILTER (WHERE Cycle = 1) AS taxes, "
    "  sum(TotTrades) AS ctTotal, sum(WinTrades) AS ctOkTotal, sum(PL_Micros) AS plTotal, "
    "  sum(BFTaxes_Micros) AS taxesTotal, sum(Investment_Micros) AS investment, "
    "  sum(AvgPrice_Micros) AS prices, sum(Priced) AS priced "
    " FROM tbl_Strategies_Booked WHERE ID_Strategy = ?1)";

void bookStrategy(Connection& db, int64_t raceId, int64_t strategy, int64_t resetStrategy, Decimal fee,
                  std::optional<Decimal> baseRate, const Clock& clock) {
    // Net profit of each trade: the user's figure when set, else its bets' results.
    for (const char* pair : {"tbl_Trades|tbl_Bets", "tbl_Trades_old|tbl_Bets_old"}) {
        const std::string p(pair);
        const std::string trades = p.substr(0, p.find('|'));
        const std::string bets = p.substr(p.find('|') + 1);
        db.execute("UPDATE " + trades +
                       " SET NetProfit = CASE WHEN ifnull(ManualNetProfit, 0) <> 0 THEN ManualNetProfit "
                       "ELSE ifnull((SELECT round(sum(b.ProfitLoss), 2) FROM " +
                       bets + " b WHERE b.ID_Trade = " + trades +
                       ".ID AND ifnull(b.Deleted, 0) = 0), 0) END "
                       "WHERE ID_Race = ?1 AND ID_Strategy = ?2 AND ifnull(Deleted, 0) = 0",
                   raceId, strategy);
    }
    // The market row of the strategy.
    auto& st = db.cached(
        std::string("SELECT round(ifnull(sum(NetProfit), 0), 2), round(abs(ifnull(sum(Liability), 0)), 2), "
                    "sum(Status = 'S'), sum(Status = 'S' AND NetProfit > 0) FROM ") +
        kTradesOfMarket + " WHERE ID_Strategy = ?2 AND ifnull(Deleted, 0) = 0");
    st.bindAll(raceId, strategy);
    st.step();
    const Decimal profit = Dec(st.getOptDouble(0));
    const Decimal investment = Dec(st.getOptDouble(1));
    int64_t tot = st.getOptInt64(2).value_or(0);
    int64_t win = st.getOptInt64(3).value_or(0);
    st.reset();
    if (strategy == resetStrategy) tot = win = 0;
    const std::optional<double> avgPrice = db.queryDouble(
        "SELECT round(avg(Price), 2) FROM (SELECT Price FROM tbl_Bets WHERE ID_Race = ?1 AND ID_Strategy = "
        "?2 "
        "AND ifnull(Deleted, 0) = 0 AND Price > 0 UNION ALL SELECT Price FROM tbl_Bets_old WHERE ID_Race = "
        "?1 "
        "AND ID_Strategy = ?2 AND ifnull(Deleted, 0) = 0 AND Price > 0 "
        "AND ID NOT IN (SELECT ID FROM tbl_Bets WHERE ID_Race = ?1))",
        raceId, strategy);
    const Decimal commission = Commission(profit, baseRate, fee);
    db.execute(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, Liability, profitAndLoss, "
        "BFTaxes, "
        "Investment, TotTrades, WinTrades, AvgPrice) "
        "VALUES (?1, ?2, (SELECT Data FROM tbl_Races WHERE ID = ?1), 0, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT (ID_Race, ID_Strategy) DO UPDATE SET Liability = 0, profitAndLoss = ?3, BFTaxes = ?4, "
        "Investment = ?5, TotTrades = ?6, WinTrades = ?7, AvgPrice = ?8",
        raceId, strategy, Money(profit), Money(-commission), Money(investment), tot, win, avgPrice);

    db.execute("UPDATE tbl_Strategies SET Win_Row_Trades = ?2, Lose_Row_Trades = ?3 WHERE ID = ?1", strategy,
               cycleTradesSinceLast(db, strategy, "<"), cycleTradesSinceLast(db, strategy, ">"));

    // The strategy's results over its market rows with trades, from their sums kept beside them;
    // the liability over the rows that still hold one (those of its open markets).
    db.execute(
        std::string("UPDATE tbl_Strategies SET "
                    "liability = ifnull((SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies "
                    "  WHERE ID_Strategy = ?1 AND Liability <> 0), 0), "
                    "Ct = ifnull(b.ct, 0), Ct_OK = ifnull(b.ctOk, 0), "
                    "PL = round(ifnull(b.pl, 0) / 1000000.0, 2), "
                    "BFTaxes = round(ifnull(b.taxes, 0) / 1000000.0, 2), "
                    "Ct_Total = ifnull(b.ctTotal, 0), Ct_OK_Total = ifnull(b.ctOkTotal, 0), "
                    "TotalPL = round(ifnull(b.plTotal, 0) / 1000000.0, 2), "
                    "TotalBFTaxes = round(ifnull(b.taxesTotal, 0) / 1000000.0, 2), "
                    "Investment = round(ifnull(b.investment, 0) / 1000000.0, 2), "
                    "Open_Trades = (SELECT count(*) FROM tbl_Trades WHERE ID_Strategy = ?1 "
                    "  AND ifnull(Deleted, 0) = 0 AND Status IN ('O', 'F')), "
                    "AvgPrice = round(ifnull(b.prices, 0) / 1000000.0 / max(1, ifnull(b.priced, 0)), 2) "
                    "FROM ") +
            kBookedSums + " AS b WHERE ID = ?1",
        strategy);
    db.execute("UPDATE tbl_Strategies SET NetPL = round(ifnull(PL, 0) + ifnull(BFTaxes, 0), 2) WHERE ID = ?",
               strategy);

    // Today's profit: market rows whose start (UTC) falls on today's local date,
    // each start moved by the zone's offset at that very instant. No offset moves a
    // start's date by a day or more: only the rows of the days around today are read.
    const std::string today = db::formatDateTime(db::nowLocal(clock)).substr(0, 10);
    Decimal todayProfit;
    auto& rows = db.cached(
        "SELECT Datestamp, profitAndLoss, BFTaxes FROM tbl_Races_Strategies WHERE ID_Strategy = ?1 AND "
        "Datestamp >= date(?2, '-1 day') AND Datestamp < date(?2, '+2 days') AND TotTrades > 0");
    rows.bindAll(strategy, today);
    while (rows.step()) {
        const auto start = db::parseDateTime(rows.getText(0));
        if (!start || db::formatDateTime(db::utcToLocal(*start)).substr(0, 10) != today) continue;
        todayProfit = todayProfit + Dec(rows.getOptDouble(1)) + Dec(rows.getOptDouble(2));
    }
    rows.reset();
    db.execute("UPDATE tbl_Strategies SET Today_Profit = ? WHERE ID = ?", Money(todayProfit), strategy);
}

}  // namespace

bool ReadyToBook(Connection& db, int64_t raceId) {
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Races WHERE ID = ?1 AND upper(trim(ifnull(MarketStatus, "
                 "''))) "
                 "= 'CLOSED') AND EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race = ?1)",
                 raceId)
                   .value_or(0) != 0 &&
           !hasUnsettledPlacedBet(db, "ID_Race = ?1", raceId);
}

void sp_BookRace(Connection& db, int64_t raceId, int64_t resetStrategyId, const Clock& clock) {
    const auto started = clock.now();
    Transaction tx(db);
    const auto status = db.queryText("SELECT ifnull(MarketStatus, '') FROM tbl_Races WHERE ID = ?", raceId);
    if (!status) return;
    const bool closed = db.queryInt("SELECT upper(trim(?)) = 'CLOSED'", *status).value_or(0) != 0;
    if (!marketHasAnyBet(db, raceId)) {
        db.execute("UPDATE tbl_Races_Strategies SET TotTrades = 0 WHERE ID_Race = ? AND ID_Strategy = 0",
                   raceId);
        if (closed) db.execute("UPDATE tbl_Races SET Booked = 1 WHERE ID = ?", raceId);
        tx.commit();
        return;
    }
    if (!closed || hasUnsettledPlacedBet(db, "ID_Race = ?1", raceId)) return;

    // The note line: local time hh:mi:ss:mmm.
    std::string stamp = db::formatDateTime(db::nowLocal(clock)).substr(11);
    stamp[8] = ':';
    const std::string line = stamp + " sp_BookRace\r";
    for (const char* t : {"tbl_Trades", "tbl_Trades_old"}) {
        db.execute(std::string("UPDATE ") + t + " SET note = ifnull(note, '') || ?2 WHERE ID_Race = ?1",
                   raceId, line);
        db.execute(
            std::string("UPDATE ") + t + " SET Status = 'S' WHERE ID_Race = ? AND ifnull(Status, '') <> 'C'",
            raceId);
    }
    db.execute("UPDATE tbl_Trades SET NetProfit = 0 WHERE ID_Race = ? AND Status = 'C'", raceId);
    // Bets never placed hold nothing: cancelled.
    db.execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1 WHERE ID_Race = ? AND ifnull(BF_Bet_ID, 0) = 0",
               raceId);

    const Decimal fee = feeFactor(db);
    const auto rate = db.queryDouble("SELECT marketBaseRate FROM tbl_Races WHERE ID = ?", raceId);
    const std::optional<Decimal> baseRate = rate ? std::optional<Decimal>(Dec(*rate)) : std::nullopt;
    std::vector<int64_t> strategies;
    {
        auto& st = db.cached(std::string("SELECT DISTINCT ID_Strategy FROM ") + kTradesOfMarket +
                             " WHERE ID_Strategy IS NOT NULL ORDER BY ID_Strategy");
        st.bindAll(raceId);
        while (st.step()) strategies.push_back(st.getInt64(0));
        st.reset();
    }
    for (int64_t s : strategies) bookStrategy(db, raceId, s, resetStrategyId, fee, baseRate, clock);

    // The market as a whole; its commission is charged on its own total.
    auto& sums = db.cached(
        "SELECT round(ifnull(sum(profitAndLoss), 0), 2), round(ifnull(sum(BFTaxes), 0), 2), "
        "round(ifnull(sum(Investment), 0), 2), ifnull(sum(TotTrades), 0), ifnull(sum(WinTrades), 0) "
        "FROM tbl_Races_Strategies WHERE ID_Race = ? AND ID_Strategy <> 0");
    sums.bindAll(raceId);
    sums.step();
    const Decimal total = Dec(sums.getDouble(0));
    const double investment = sums.getDouble(2);
    const int64_t tot = sums.getInt64(3);
    const int64_t win = sums.getInt64(4);
    sums.reset();
    db.execute(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, Liability, profitAndLoss, "
        "BFTaxes, "
        "Investment, TotTrades, WinTrades) "
        "VALUES (?1, 0, (SELECT Data FROM tbl_Races WHERE ID = ?1), 0, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (ID_Race, ID_Strategy) DO UPDATE SET Liability = 0, profitAndLoss = ?2, BFTaxes = ?3, "
        "Investment = ?4, TotTrades = ?5, WinTrades = ?6",
        raceId, Money(total), Money(-Commission(total, baseRate, fee)), investment, tot, win);

    // The archive move: copy what is not there yet, then remove the live rows.
    archive(db, "tbl_Trades", "tbl_Trades_old", raceId);
    archive(db, "tbl_Bets", "tbl_Bets_old", raceId);
    db.execute("DELETE FROM tbl_Trades WHERE ID_Race = ?", raceId);
    db.execute("DELETE FROM tbl_Bets WHERE ID_Race = ?", raceId);  // bets without a trade of this market

    db.execute(
        "UPDATE tbl_Trades_old SET Score = (SELECT Result FROM tbl_Races WHERE ID = ?1) "
        "WHERE ID_Race = ?1 AND event_type = 'Soccer'",
        raceId);
    db.execute("UPDATE tbl_Races SET Booked = 1, LastPriceDownload = ? WHERE ID = ?", db::nowUtcText(clock),
               raceId);
    tx.commit();
    db::sp_TimStop(db, "sp_BookRace", started, &clock);
}

void sp_BookEvent(Connection& db, int64_t raceId, const Clock& clock) {
    Transaction tx(db);
    if (!db.queryInt("SELECT 1 FROM tbl_Races WHERE ID = ?", raceId)) return;
    // The markets of the event: those sharing its event id (the market alone when it has none).
    const char* eventMarkets =
        "(SELECT ID FROM tbl_Races WHERE ID = ?1 OR EventId = (SELECT EventId FROM tbl_Races WHERE ID = ?1))";
    const bool anyBet =
        db.queryInt(std::string("SELECT EXISTS (SELECT 1 FROM tbl_Bets WHERE ID_Race IN ") + eventMarkets +
                        ") OR EXISTS (SELECT 1 FROM tbl_Bets_old WHERE ID_Race IN " + eventMarkets + ")",
                    raceId)
            .value_or(0) != 0;
    const std::string now = db::nowUtcText(clock);
    if (!anyBet) {
        db.execute("UPDATE tbl_Races_Strategies SET TotTrades = 0 WHERE ID_Race = ? AND ID_Strategy = 0",
                   raceId);
        db.execute(
            "UPDATE tbl_Races SET Liability = 0, profitAndLoss = 0, BFTaxes = 0, EventIsBooked = 1, "
            "LastPriceDownload = ? WHERE ID = ?",
            now, raceId);
        tx.commit();
        return;
    }
    if (hasUnsettledPlacedBet(db, (std::string("ID_Race IN ") + eventMarkets).c_str(), raceId)) return;
    const auto parent = db.queryInt(std::string("SELECT ID FROM tbl_Races WHERE ID IN ") + eventMarkets +
                                        " AND IsParent = 1 ORDER BY ID LIMIT 1",
                                    raceId);
    if (!parent) return;
    auto& st = db.cached(
        std::string("SELECT round(ifnull(sum(Liability), 0), 2), round(ifnull(sum(profitAndLoss), 0), 2), "
                    "round(ifnull(sum(BFTaxes), 0), 2) FROM tbl_Races_Strategies "
                    "WHERE ID_Strategy = 0 AND ID_Race IN ") +
        eventMarkets);
    st.bindAll(raceId);
    st.step();
    const double liability = st.getDouble(0);
    const double profit = st.getDouble(1);
    const double taxes = st.getDouble(2);
    st.reset();
    db.execute(
        "UPDATE tbl_Races SET Liability = ?, profitAndLoss = ?, BFTaxes = ?, EventIsBooked = 1, "
        "LastPriceDownload = ? WHERE ID = ?",
        liability, profit, taxes, now, *parent);
    const auto active = db::fun_GetCfgInt(db, "wav_win_active");
    const auto minimum = db::fun_GetCfgDbl(db, "wav_win_min");
    if (active == 1 && Dec(profit) > Dec(minimum)) {
        db::QueueJob(db, {.process = "PlayWav", .parameters = "win"});
    }
    tx.commit();
}

}  // namespace tarvolen::core::engine
