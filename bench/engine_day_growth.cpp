// What one market's engine run costs as the day's settled bets pile up: the same markets, the
// same strategies and the same decisions, over the tables of a day at 0, 2,500, 5,000 and 10,000
// settled bets. A run must cost the same at the day's last bet as at its first.
//
// The day: the practice runs' two strategies (one trade per runner; many trades and runners with
// a fill-or-kill of 60 s), each market settled with 100 bets (50 trades of a back and a lay, the
// lay matched or cancelled), its rows archived (tbl_Trades_old, tbl_Bets_old) once booked, the
// last quarter of them still in the live tables. The job table grows as the day's order jobs do
// (a placement for every bet, a move for every other, a cancel for every other; record cleaning
// keeps them three hours) beside five minutes of the rest (price polls, current-orders asks, the
// clock), each row with the answer it keeps, and record cleaning's count of the hour, made 20 s
// before the run.
//
// The measured markets stay the same at every size: 10 open markets of 15 runners, each with six
// open trades of each strategy holding an unmatched bet placed two minutes ago, beside the day's
// trades of the second strategy whose fill-or-kill ran out, cancelled (one for every 24 settled
// bets: a market open all day is traded all day, about 420 trades by the 10,000th). At each run the
// engine opens two trades of each strategy (the runners priced below 4 without a trade), cancels
// the second strategy's six bets (their fill-or-kill has run out) and moves the first's. The bench
// takes these decisions back between rounds. Before every market another connection writes a job
// row, as the broker's threads do all day: the engine's connection reads its pages anew.
//
// Reported for every size: the median processor time (of the engine's thread, so that a busy
// machine's other work counts little) of one market's run, and of its parts (the entry
// section with its conditions, one test of the hour's cap, the delete section, one recent-cancel
// test), beside the floor: one read, by their keys, of the market's runners, its live trades and
// bets, what any run must read.
//
// Then, beside the engine, what the program runs for the same bets, each after a price poll of
// the market (its runners' best prices moved, as the parser writes them): the returns worked out
// after every placement and every cancel (sp_CalcReturns and the trades' profit loop, for the
// market and the bet's strategy), the profit loop of them alone, a tick of the clock (the mean of
// a minute's ticks, one measured market repriced before each, with the returns the clock works out
// for it, and the jobs each tick queues answered after it, as the broker does) and the clock's
// look-up step of the open bets alone; and what they make per bet placed at the day's rate (two
// returns and the clock's ticks of one bet), beside the same floor.
//
// Usage: bench_engine_day_growth [--smoke] [rounds]   (--smoke: one round, sizes 0 and 2,500)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_args.h"
#include "core/base/clock.h"
#include "core/db/cfg.h"
#include "core/db/checkpointer.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/master_folder.h"
#include "core/engine/entry_bets.h"
#include "core/engine/followups.h"
#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/processor/orders/order_common.h"
#include "core/service/clock_procedure.h"
#include "core/startup/database_creation.h"
#include "core/startup/sql_function_groups.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/temp_dir.h"

namespace {
using namespace tarvolen::core;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kMeasured = 10;  // open markets the engine runs over
constexpr int kRunners = 15;
constexpr int kBetsPerMarket = 100;  // settled bets of a settled market
constexpr int kStrategies = 2;
constexpr double kBetsPerSecond = 165.0 / 60.0;  // the day's steady rate
constexpr int64_t kBetsPerHistoryTrade = 24;     // settled bets of the day per cancelled trade
constexpr int kClockTicks = 120;                 // the clock's ticks of a minute (clock_main 500 ms)
constexpr int kOpenBetLookUps = 10;              // the look-up step of the open bets, per round

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The calling thread's processor time, in ms: what the engine's thread spends, whatever else
// the machine runs.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename F>
double msOf(F&& f) {
    const double start = threadMs();
    f();
    return threadMs() - start;
}

struct Day {
    tarvolen::test::TempDir dir{"tarvolen-bench-growth"};
    std::string file;
    // As the broker's connections: the log is copied back into the file on a thread of its own.
    std::unique_ptr<db::Checkpointer> checkpointer;
    std::unique_ptr<db::Connection> db;     // the engine's
    std::unique_ptr<db::Connection> other;  // the broker's threads
    int64_t settledBets = 0;
    int settledMarkets = 0;
    int64_t nextRace = 1000;
    int64_t history = 0;  // history trades of each measured market

    Day() {
        db::MasterFolder folder(dir.path().string());
        startup::CreationSettings settings;
        settings.dbusr = "tarvolen";
        settings.ntusername = "bench";
        settings.startConfiguration = "0";
        if (startup::CreateDatabase(folder, "TarvolenDB", settings) != 1)
            throw std::runtime_error("the installation script failed on a new database");
        file = folder.databasePath("TarvolenDB");
        checkpointer = std::make_unique<db::Checkpointer>(file);
        db = db::Connection::open(file, {.oneThread = true, .checkpointer = checkpointer.get()});
        other = db::Connection::open(file, {.oneThread = true, .checkpointer = checkpointer.get()});
        db::SetCfgNum(*db, "max_transactions_hour", 1'000'000);
        strategies();
        measuredMarkets();
    }

    void strategies() {
        const char* criteria[] = {"Single trade per runner", "Multiple trades and runners"};
        const char* fillKill[] = {"", "60"};
        for (int i = 0; i < kStrategies; ++i) {
            const int64_t s = i + 1;
            db->execute("INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (?, ?, 1)", s,
                        "Day " + std::to_string(s));
            std::string d = strategy::StrategyTemplate();
            const auto set = [&](const char* a, const std::string& v, int bet = 0) {
                d = strategy::SetAttrValue(d, v, a, bet);
            };
            set("name", "Day " + std::to_string(s));
            set("capital", "1000");
            set("total_bets", "2");
            set("max_active_markets", "500");
            set("bets_per_market_criteria", criteria[i]);
            set("max_market_trades", "40");
            set("max_market_open_trades", "40");
            set("selection_criteria", "None");
            set("market_status", "All");
            set("daily_stop_profit_lower", "200");
            set("playable_countries", "GB,IE");
            set("playable_event_types", "All");
            set("playable_market_types", "All");
            set("playable_racecourses", "All");
            set("only_first_bet_trigs_trade", "y");
            for (int b = 1; b <= 2; ++b) {
                set("bid_type", b == 1 ? "BACK" : "LAY", b);
                set("order_type", "Limit", b);
                set("bet_size", "2", b);
                set("persistence", "lapse", b);
                set("update_option", "y", b);
                set("price_ticks", "3", b);
                set("price_criteria", b == 1 ? "Best BACK Price +/- Ticks" : "Best LAY Price +/- Ticks", b);
                set("fill_kill_seconds", fillKill[i], b);
                set("fill_kill_ticks", "", b);
                set("place_condition", "@best_back_price &lt; 4", b);
            }
            const std::string r = strategy::CompileStrategy(*db, d, s);
            if (r != "ok") throw std::runtime_error(r);
            db->execute("UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'n' WHERE ID = ?", s);
            db->execute("UPDATE tbl_Strategies_defs SET Active = 1 WHERE ID_Strategy = ?", s);
        }
    }

    void market(int64_t race, const char* status) {
        db->execute(
            "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, Data, MarketStatus, "
            "Excluded, Abandoned, Overround_Back_W, BFMarketID_W_J) VALUES (?, 'Ascot', 'GB', 'WIN', 'Horse "
            "Racing', '2030-01-01 15:00:00.000', ?, 0, 0, 101.2, ?)",
            race, status, "1." + std::to_string(race));
        for (int h = 1; h <= kRunners; ++h)
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, BFSelectionID, B1_Price, L1_Price, "
                "QuotaBF, "
                "Status, Total_Amount_Matched, RaceDateTime) VALUES (?, ?, ?, ?, ?, ?, 'ACTIVE', 1000, "
                "'2030-01-01 15:00:00.000')",
                race, h, std::to_string(h), 1.5 + h * 0.5, 1.52 + h * 0.5, 1.51 + h * 0.5);
    }

    // The measured markets: runners 3 to 8 traded by both strategies, each trade open with its
    // back bet placed two minutes ago and unmatched.
    void measuredMarkets() {
        db::Transaction tx(*db);
        for (int h = 1; h <= kRunners; ++h)
            db->execute("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", h,
                        std::to_string(h), "Runner " + std::to_string(h));
        const std::string placed =
            db::formatDateTime(db::nowLocal(Clock::system()) - std::chrono::minutes(2));
        for (int r = 1; r <= kMeasured; ++r) {
            market(r, "OPEN");
            for (int s = 1; s <= kStrategies; ++s)
                for (int h = 3; h <= 8; ++h) {
                    db->execute(
                        "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, Datestamp) VALUES "
                        "(?, ?, "
                        "?, 'O', ?)",
                        r, h, s, placed);
                    const int64_t trade = db->lastInsertRowId();
                    db->execute(
                        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, "
                        "ID_Strategy, "
                        "nBet, OrderType, BidType, Size, RequiredSize, Price, RequiredPrice, Status, Data, "
                        "LastUpdate, BF_Bet_ID, noTrig) VALUES (?, ?, ?, ?, ?, ?, 1, 'LIMIT', 'B', 0, 2, 3, "
                        "3, 'U', ?, "
                        "?, ?, 1)",
                        r, "1." + std::to_string(r), h, std::to_string(h), trade, s, placed, placed,
                        900000 + trade);
                }
        }
        tx.commit();
        keptTrades = db->queryInt("SELECT max(ID) FROM tbl_Trades").value_or(0);
        keptBets = db->queryInt("SELECT max(ID) FROM tbl_Bets").value_or(0);
    }
    int64_t keptTrades = 0, keptBets = 0;

    // Five minutes of the jobs record cleaning prunes after five minutes, as any moment holds them
    // (those of the five minutes before dropped): a price poll or a current-orders ask every 0.2 s
    // with the answer its row keeps, the clock's jobs between them.
    void otherJobs() {
        const auto now = db::nowLocal(Clock::system());
        const char* others[] = {"listMarketBook", "sp_main", "listCurrentOrders", "trigbet"};
        const std::size_t kept[] = {8000, 0, 3000, 0};  // bytes of the answer a row keeps
        db->execute(
            "DELETE FROM tbl_SysRetrieve2 WHERE process NOT IN ('placeOrders', 'replaceOrders', "
            "'cancelOrders')");
        for (int i = 0; i < 3000; ++i) {
            const std::string at = db::formatDateTime(now - milliseconds(100) * (3000 - i));
            db->execute(
                "INSERT INTO tbl_SysRetrieve2 (process, parameters, Datestamp, DateStart, completed, result, "
                "result_txt, Response) VALUES (?, '', ?, ?, 1, 1, 'OK', ?)",
                others[i % 4], at, at, answer(kept[i % 4]));
        }
    }

    // An answer of `bytes` as a job row keeps it (none for 0).
    static std::optional<std::string> answer(std::size_t bytes) {
        if (bytes == 0) return std::nullopt;
        std::string text = "{\"jsonrpc\":\"2.0\",\"result\":[";
        while (text.size() < bytes)
            text += "{\"selectionId\":12345678,\"status\":\"ACTIVE\",\"price\":3.45},";
        text += "{}]}";
        return text;
    }

    // The day grown to `target` settled bets: whole markets settled, their order jobs spread over
    // the time the day's rate took; record cleaning's count of the hour 20 s before now.
    void growTo(int64_t target) {
        const auto now = db::nowLocal(Clock::system());
        db::Transaction tx(*db);
        while (settledBets < target) {
            const int64_t race = nextRace++;
            market(race, "CLOSED");
            const bool booked = settledMarkets % 4 != 3;
            for (int t = 0; t < kBetsPerMarket / 2; ++t) {
                const int s = 1 + t % kStrategies, h = 1 + t % kRunners;
                // The bet's time: as far back as the day's rate puts it.
                const auto at = now - milliseconds(int64_t((target - settledBets) * 1000 / kBetsPerSecond));
                const std::string when = db::formatDateTime(at);
                const bool matched = t % 2 == 0;
                const double profit = matched ? (t % 3 ? 1.5 : -2.0) : 0.0;
                for (const char* table : {"tbl_Trades", "tbl_Trades_old"}) {
                    if (std::string(table) == "tbl_Trades_old" && !booked) continue;
                    if (std::string(table) == "tbl_Trades_old")
                        db->execute(
                            "INSERT INTO tbl_Trades_old (ID, ID_Race, ID_Horse, ID_Strategy, Status, "
                            "NetProfit, "
                            "Deleted, Datestamp) SELECT ID, ID_Race, ID_Horse, ID_Strategy, Status, "
                            "NetProfit, "
                            "Deleted, Datestamp FROM tbl_Trades WHERE ID = ?",
                            db->lastInsertRowId());
                    else
                        db->execute(
                            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, NetProfit, "
                            "Deleted, "
                            "Datestamp) VALUES (?, ?, ?, ?, ?, 0, ?)",
                            race, h, s, matched ? "S" : "C", profit, when);
                }
                const int64_t trade = db->queryInt("SELECT max(ID) FROM tbl_Trades").value_or(0);
                for (int n = 1; n <= 2; ++n) {
                    const bool betMatched = n == 1 || matched;
                    db->execute(
                        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, "
                        "ID_Strategy, "
                        "nBet, OrderType, BidType, Size, RequiredSize, Price, RequiredPrice, Status, Data, "
                        "LastUpdate, BF_Bet_ID, ProfitLoss, Deleted, noTrig) VALUES (?, ?, ?, ?, ?, ?, ?, "
                        "'LIMIT', "
                        "?, ?, 2, 3, 3, ?, ?, ?, ?, ?, ?, 1)",
                        race, "1." + std::to_string(race), h, std::to_string(h), trade, s, n,
                        n == 1 ? "B" : "L", betMatched ? 2.0 : 0.0, betMatched ? "M" : "C", when, when,
                        100000 + trade * 2 + n, betMatched ? profit / 2 : 0.0, betMatched ? 0 : 1);
                    const int64_t bet = db->lastInsertRowId();
                    if (booked)
                        db->execute(
                            "INSERT INTO tbl_Bets_old (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, "
                            "ID_Trade, "
                            "ID_Strategy, nBet, OrderType, BidType, Size, RequiredSize, Price, "
                            "RequiredPrice, "
                            "Status, Data, LastUpdate, BF_Bet_ID, ProfitLoss, Deleted) SELECT ID, ID_Race, "
                            "MarketID, ID_Horse, BFSelectionID, ID_Trade, ID_Strategy, nBet, OrderType, "
                            "BidType, "
                            "Size, RequiredSize, Price, RequiredPrice, Status, Data, LastUpdate, BF_Bet_ID, "
                            "ProfitLoss, Deleted FROM tbl_Bets WHERE ID = ?",
                            bet);
                    // Its order jobs: the placement, every other bet moved, every other cancelled.
                    job("placeOrders", bet, when);
                    if (bet % 2 == 0) job("replaceOrders", bet, when);
                    if (!betMatched || bet % 4 == 1) job("cancelOrders", bet, when);
                    ++settledBets;
                }
            }
            if (booked) {
                db->execute("DELETE FROM tbl_Bets WHERE ID_Race = ?", race);
                db->execute("DELETE FROM tbl_Trades WHERE ID_Race = ?", race);
                db->execute("UPDATE tbl_Races SET Booked = 1 WHERE ID = ?", race);
            }
            ++settledMarkets;
        }
        // The measured markets' own history: the second strategy's trades on runners 9 to 15 whose
        // fill-or-kill ran out unmatched, cancelled with their bets, one for every 24 settled bets
        // of the day (a market open all day is traded all day: about 420 trades by the day's
        // 10,000th bet, as the practice hour's busiest markets held).
        for (int r = 1; r <= kMeasured; ++r)
            for (int64_t t = history; t < target / kBetsPerHistoryTrade; ++t) {
                const int h = 9 + int(t % 7);
                const std::string when = db::formatDateTime(now - seconds(60 + t));
                db->execute(
                    "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, NetProfit, Deleted, "
                    "Datestamp) "
                    "VALUES (?, ?, 2, 'C', 0, 1, ?)",
                    r, h, when);
                const int64_t trade = db->lastInsertRowId();
                db->execute(
                    "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, "
                    "ID_Strategy, nBet, "
                    "OrderType, BidType, Size, RequiredSize, Price, RequiredPrice, Status, Data, LastUpdate, "
                    "BF_Bet_ID, Deleted, noTrig) VALUES (?, ?, ?, ?, ?, 2, 1, 'LIMIT', 'B', 0, 2, 3, 3, 'C', "
                    "?, ?, ?, "
                    "1, 1)",
                    r, "1." + std::to_string(r), h, std::to_string(h), trade, when, when, 800000 + trade);
                const int64_t bet = db->lastInsertRowId();
                job("placeOrders", bet, when);
                job("cancelOrders", bet, when);
            }
        history = std::max(history, target / kBetsPerHistoryTrade);
        keptTrades = db->queryInt("SELECT max(ID) FROM tbl_Trades").value_or(0);
        keptBets = db->queryInt("SELECT max(ID) FROM tbl_Bets").value_or(0);
        otherJobs();
        // Record cleaning's count of the hour, 20 s of jobs before now.
        const std::string hour = engine::HourStartText(Clock::system());
        const int64_t mark =
            db->queryInt("SELECT ifnull(max(ID), 0) FROM tbl_SysRetrieve2 WHERE Datestamp <= ?",
                         db::formatDateTime(now - seconds(20)))
                .value_or(0);
        db->execute(
            "UPDATE tbl_SysCfg SET ValueNum = (SELECT count(*) FROM tbl_SysRetrieve2 WHERE ID <= ? AND "
            "process "
            "IN ('placeOrders', 'replaceOrders') AND ifnull(result_txt, '') <> 'SKIP' AND Datestamp >= ?) "
            "WHERE "
            "Codice = 'transactions'",
            mark, hour);
        db::SetCfgStr(*db, "transactions_hour", hour);
        db::SetCfgNum(*db, "transactions_job", static_cast<double>(mark));
        tx.commit();
        db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    void job(const char* process, int64_t bet, const std::string& when) {
        auto& st = db->cached(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, Datestamp, DateStart, completed, result, "
            "result_txt, priority, MaxAttempts, Response) VALUES (?, ?, ?, ?, 1, 1, 'OK', 1, 3, ?)");
        st.bindAll(process, std::to_string(bet), when, when, answer(process[0] == 'c' ? 400 : 900));
        st.run();
        st.reset();
    }

    // The measured markets as they were before a run: the engine's trades, bets and jobs of the
    // run removed, its cancels and moves taken back.
    void takeBack(int64_t jobsFrom) {
        db::Transaction tx(*other);
        other->execute("DELETE FROM tbl_Bets WHERE ID > ? AND ID_Race <= ?", keptBets, kMeasured);
        other->execute("DELETE FROM tbl_Trades WHERE ID > ? AND ID_Race <= ?", keptTrades, kMeasured);
        other->execute(
            "UPDATE tbl_Bets SET SkipThrottle = 0, UpdatePrice = NULL, UpdateSize = NULL, RequiredPrice = 3, "
            "LastUpdate = Data WHERE ID_Race <= ?",
            kMeasured);
        other->execute("DELETE FROM tbl_SysRetrieve2 WHERE ID > ?", jobsFrom);
        other->execute("DELETE FROM tbl_SysThrottle");
        other->execute(
            "UPDATE tbl_Races_Horses SET B1_Price = 1.5 + ID_Horse * 0.5, L1_Price = 1.52 + ID_Horse * 0.5 "
            "WHERE ID_Race <= ?",
            kMeasured);
        other->execute("UPDATE tbl_Races SET CalcReturn = 0 WHERE ID <= ?", kMeasured);
        tx.commit();
    }

    // A price poll of market `race` as the parser writes it: every runner's best prices a step up,
    // or back, and the market flagged for the clock's returns.
    void reprice(int64_t race) {
        const double step = repriced++ % 2 == 0 ? 0.02 : 0.0;
        db::Transaction tx(*other);
        other->execute(
            "UPDATE tbl_Races_Horses SET B1_Price = 1.5 + ID_Horse * 0.5 + ?2, L1_Price = 1.52 + ID_Horse * "
            "0.5 + ?2 WHERE ID_Race = ?1",
            race, step);
        other->execute("UPDATE tbl_Races SET CalcReturn = 1 WHERE ID = ?", race);
        tx.commit();
    }
    int64_t repriced = 0;

    // The jobs queued since `jobsFrom` answered, as the broker's threads answer them.
    void answerJobs(int64_t jobsFrom) {
        db::Transaction tx(*other);
        other->execute(
            "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 1, result_txt = 'OK' WHERE ID > ? AND "
            "ifnull(completed, 0) = 0",
            jobsFrom);
        tx.commit();
    }

    // The clock books a closed market whose bets all carry their results (bench_engine_booking
    // measures that): while it runs here, the day's closed markets left in the live tables count as
    // booked (Booked 2: this bench's mark, which the clock reads as neither to book nor booked
    // lately), so that every round meets the same day.
    void holdBooking(bool hold) {
        db::Transaction tx(*other);
        if (hold)
            other->execute(
                "UPDATE tbl_Races SET Booked = 2 WHERE ID > ? AND MarketStatus = 'CLOSED' AND ifnull(Booked, "
                "0) "
                "= 0",
                kMeasured);
        else
            other->execute("UPDATE tbl_Races SET Booked = NULL WHERE Booked = 2");
        tx.commit();
    }

    // A job row written by another connection: what the broker's threads do all day.
    void otherWrites() {
        db::Transaction tx(*other);
        const std::string now = db::nowLocalText(Clock::system());
        other->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, Datestamp, DateStart, completed, result, "
            "result_txt, Response) VALUES ('listMarketBook', '', ?, ?, 1, 1, 'OK', ?)",
            now, now, answer(8000));
        tx.commit();
    }

    int64_t lastJob() { return db->queryInt("SELECT ifnull(max(ID), 0) FROM tbl_SysRetrieve2").value_or(0); }
};

struct Figures {
    std::vector<double> run, entries, hourCap, deletes, recentCancel, floor;
    // Besides the engine: the returns after a placement or cancel, the trades' profit loop alone,
    // a tick of the clock (the mean of a minute's), the clock's look-up step of the open bets.
    std::vector<double> returns, profitLoop, clockTick, openBets;
    int64_t decisions = 0;  // trades opened, cancels and moves queued, of the last round
};

// One round over the measured markets: the whole run of each, then each part alone.
void round(Day& day, Figures& f) {
    const int64_t jobsFrom = day.lastJob();
    const int64_t tradesBefore = day.db->queryInt("SELECT count(*) FROM tbl_Trades").value_or(0);
    for (int r = 1; r <= kMeasured; ++r) {
        day.otherWrites();
        engine::EngineRun run(*day.db, Clock::system());
        f.run.push_back(msOf([&] { engine::sp_Strategy_Throttle(run, r); }));
    }
    f.decisions = day.db->queryInt("SELECT count(*) FROM tbl_Trades").value_or(0) - tradesBefore +
                  day.db
                      ->queryInt(
                          "SELECT count(*) FROM tbl_SysRetrieve2 WHERE ID > ? AND process IN "
                          "('cancelOrders', 'replaceOrders')",
                          jobsFrom)
                      .value_or(0);
    day.takeBack(jobsFrom);
    for (int r = 1; r <= kMeasured; ++r) {
        engine::EngineRun run(*day.db, Clock::system());
        engine::MarketRun m{run, r};
        m.marketId = "1." + std::to_string(r);
        m.marketType = "WIN";
        m.eventType = "Horse Racing";
        engine::ReadMarketSettings(m);
        strategy::compiler::MarketEvaluation evaluation(*day.db);
        day.otherWrites();
        f.hourCap.push_back(msOf([&] { (void)m.hourCap(); }));
        day.otherWrites();
        f.entries.push_back(msOf([&] { engine::PlaceEntryBets(m); }));
        std::vector<int64_t> bets;
        {
            auto st =
                day.db->prepare("SELECT ID FROM tbl_Bets WHERE ID_Race = ? AND Status = 'U' ORDER BY ID");
            st.bind(1, r);
            while (st.step()) bets.push_back(st.getInt64(0));
        }
        day.otherWrites();
        f.recentCancel.push_back(msOf([&] {
                                     for (int64_t b : bets) (void)engine::RecentCancel(m, b, 5, false);
                                 }) /
                                 double(std::max<size_t>(bets.size(), 1)));
        day.otherWrites();
        f.deletes.push_back(msOf([&] { engine::DeleteBets(m); }));
    }
    day.takeBack(jobsFrom);
    // The floor: the market's runners, live trades and bets read once by their keys (the market, the
    // strategies and the status: past the market's cancelled trades).
    auto& runners = day.db->cached(
        "SELECT ID_Horse, B1_Price, L1_Price, Total_Amount_Matched, Status FROM tbl_Races_Horses WHERE "
        "ID_Race = "
        "? ORDER BY ID");
    auto& trades = day.db->cached(
        "SELECT ID, ID_Strategy, ID_Horse, Status FROM tbl_Trades INDEXED BY IX_tbl_Trades_Race_Strategy "
        "WHERE ID_Race = ? AND ID_Strategy IN (1, 2) AND Status = 'O' ORDER BY ID");
    auto& bets = day.db->cached(
        "SELECT b.ID, b.ID_Trade, b.Status, b.RequiredPrice, b.Data FROM tbl_Trades t INDEXED BY "
        "IX_tbl_Trades_Race_Strategy JOIN tbl_Bets b ON b.ID_Trade = t.ID WHERE t.ID_Race = ? AND "
        "t.ID_Strategy IN (1, 2) AND t.Status = 'O' ORDER BY b.ID");
    int64_t rows = 0;
    for (int r = 1; r <= kMeasured * 4; ++r) {  // the floor is short: more of it
        day.otherWrites();
        f.floor.push_back(msOf([&] {
            db::Transaction tx(*day.db, db::Transaction::Mode::Deferred);
            for (auto* st : {&runners, &trades, &bets}) {
                st->bind(1, 1 + (r - 1) % kMeasured);
                while (st->step()) ++rows;
                st->reset();
            }
            tx.commit();
        }));
    }
    day.takeBack(jobsFrom);
    if (rows == 0) throw std::runtime_error("the floor read nothing");

    // Besides the engine: the returns worked out after a placement or a cancel of each strategy's
    // bet, and the trades' profit loop of them alone, each after a price poll of the market.
    for (int r = 1; r <= kMeasured; ++r)
        for (int s = 1; s <= kStrategies; ++s) {
            day.reprice(r);
            f.returns.push_back(msOf([&] { processor::orders::Recalculate(*day.db, r, s, true); }));
            day.reprice(r);
            f.profitLoop.push_back(msOf([&] { engine::sp_TradeProfit_Loop(*day.db, r, s); }));
        }
    day.takeBack(jobsFrom);
    // The clock: a minute of its ticks, a measured market repriced before each as the price polls
    // do, what each tick queued answered after it. Then its look-up step of the open bets alone.
    day.holdBooking(true);
    double clockMs = 0;
    for (int tick = 1; tick <= kClockTicks; ++tick) {
        day.reprice(1 + tick % kMeasured);
        clockMs += msOf([&] { (void)service::sp_main(*day.db, tick, Clock::system()); });
        day.answerJobs(jobsFrom);
    }
    f.clockTick.push_back(clockMs / kClockTicks);
    int64_t asked = 0;
    for (int i = 0; i < kOpenBetLookUps; ++i) {
        day.otherWrites();
        const int64_t before = day.lastJob();
        f.openBets.push_back(msOf([&] { service::CheckOpenBets(*day.db, Clock::system()); }));
        asked += day.lastJob() > before;
        day.answerJobs(jobsFrom);
    }
    day.holdBooking(false);
    day.takeBack(jobsFrom);
    if (asked == 0) throw std::runtime_error("the look-up step of the open bets asked for nothing");
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[rounds]");
    const int rounds = args.number(0, args.smoke() ? 1 : 9);
    if (!args.ok()) return 2;
    startup::RegisterProgramSqlFunctions();
    Day day;
    const std::vector<int64_t> sizes =
        args.smoke() ? std::vector<int64_t>{0, 2500} : std::vector<int64_t>{0, 2500, 5000, 10000};
    std::printf(
        "one market's engine run over a growing day: %d markets of %d runners, %d strategies; processor ms, "
        "medians "
        "of %d rounds\n",
        kMeasured, kRunners, kStrategies, rounds);
    std::printf("%8s %8s %8s %7s | %8s %8s %8s %8s %8s | %8s %6s\n", "settled", "jobs", "old bets", "decide",
                "run", "entries", "hour cap", "deletes", "recent c", "floor", "x floor");
    double first = 0, last = 0, firstFloors = 0, lastFloors = 0;
    int failed = 0;
    // Besides the engine, per size.
    struct Beside {
        int64_t settled, trades;
        double returns, profitLoop, clockTick, openBets, floor;
        // What the program runs besides the engine for one bet placed: the returns after its
        // placement and after its cancel, and the clock's ticks of the time the day's rate gives it.
        double perBet() const { return 2 * returns + clockTick * (kClockTicks / 60.0) / kBetsPerSecond; }
    };
    std::vector<Beside> beside;
    for (int64_t size : sizes) {
        day.growTo(size);
        Figures f;
        round(day, f);  // a first round fills the statement caches, as in a program that has been running
        Figures kept;
        for (int i = 0; i < rounds; ++i) round(day, kept);
        const double run = median(kept.run);
        if (size == sizes.front()) first = run, firstFloors = run / median(kept.floor);
        last = run;
        lastFloors = run / median(kept.floor);
        if (kept.decisions == 0) failed = 1;
        std::printf(
            "%8lld %8lld %8lld %7lld | %8.3f %8.3f %8.4f %8.3f %8.4f | %8.3f %6.1f\n",
            static_cast<long long>(day.settledBets),
            static_cast<long long>(day.db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2").value_or(0)),
            static_cast<long long>(day.db->queryInt("SELECT count(*) FROM tbl_Bets_old").value_or(0)),
            static_cast<long long>(kept.decisions), run, median(kept.entries), median(kept.hourCap),
            median(kept.deletes), median(kept.recentCancel), median(kept.floor), run / median(kept.floor));
        std::fflush(stdout);
        beside.push_back({day.settledBets,
                          day.db->queryInt("SELECT count(*) FROM tbl_Trades WHERE ID_Race = 1").value_or(0),
                          median(kept.returns), median(kept.profitLoop), median(kept.clockTick),
                          median(kept.openBets), median(kept.floor)});
    }
    std::printf(
        "the run at %lld settled bets: %.2fx the run at %lld, %.2fx in floors (the aim: within 1.2x)\n",
        static_cast<long long>(sizes.back()), last / first, static_cast<long long>(sizes.front()),
        lastFloors / firstFloors);

    std::printf(
        "\nbesides the engine: the returns after a placement or cancel (the profit loop of them alone), "
        "a clock tick (the mean of a minute's %d, one market repriced before each), the clock's look-up of "
        "the open bets; processor ms, medians of %d rounds; per bet: two returns and the clock's ticks of "
        "one bet at %.0f bets a minute\n",
        kClockTicks, rounds, kBetsPerSecond * 60);
    std::printf("%8s %8s | %8s %8s %8s %8s | %8s | %8s %8s %8s\n", "settled", "trades", "returns", "loop",
                "tick", "open bet", "per bet", "floor", "x floor", "tick xf");
    for (const auto& b : beside)
        std::printf("%8lld %8lld | %8.3f %8.3f %8.3f %8.3f | %8.3f | %8.3f %8.1f %8.1f\n",
                    static_cast<long long>(b.settled), static_cast<long long>(b.trades), b.returns,
                    b.profitLoop, b.clockTick, b.openBets, b.perBet(), b.floor, b.returns / b.floor,
                    b.clockTick / b.floor);
    const Beside& a = beside.front();
    const Beside& z = beside.back();
    std::printf(
        "at %lld settled bets against %lld: returns %.2fx, profit loop %.2fx, clock tick %.2fx, look-up of "
        "the open bets %.2fx; per bet %.2fx, %.2fx in floors (the aim: within 1.2x)\n",
        static_cast<long long>(z.settled), static_cast<long long>(a.settled), z.returns / a.returns,
        z.profitLoop / a.profitLoop, z.clockTick / a.clockTick, z.openBets / a.openBets,
        z.perBet() / a.perBet(), (z.perBet() / z.floor) / (a.perBet() / a.floor));
    if (failed) std::fprintf(stderr, "a round decided nothing: the figures measure the wrong case\n");
    return failed;
}
