#include "core/service/maintenance.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/processor/broker.h"

namespace tarvolen::core::service {

namespace {

bool tableExists(db::Connection& db, std::string_view name) {
    return db.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                       name)
               .value_or(0) > 0;
}

std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) {
        if (const std::string_view t = trim(item, " "); !t.empty()) out.emplace_back(t);
    }
    return out;
}

}  // namespace

void sp_Reset_Tarvolen(db::Connection& db) {
    db::Transaction tx(db);
    // Every table is emptied in this one transaction; the order of deletion
    // must not trip the keys between them.
    db.exec("PRAGMA defer_foreign_keys = ON");
    // The triggers that log the archived trades and markets that change (for the Trades window),
    // and those that keep the strategies' booked sums beside their per-market rows, would each
    // take in every row the reset removes, one by one, where the tables alone empty at once: they
    // step aside for it and come back, and what they keep is emptied with the rest (so that a
    // list that follows the log reads its whole list again).
    std::vector<std::pair<std::string, std::string>> logTriggers;
    {
        db::Statement st = db.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND ((tbl_name IN ('tbl_Trades_old', "
            "'tbl_Races') AND sql LIKE '%tbl_Trades_Changes%') OR (tbl_name = 'tbl_Races_Strategies' AND sql "
            "LIKE '%Strategies_Booked%'))");
        while (st.step()) logTriggers.emplace_back(st.getText(0), st.getText(1));
    }
    for (const auto& [name, sql] : logTriggers) db.exec("DROP TRIGGER \"" + name + "\"");
    std::vector<std::string> emptied;
    for (const char* t : kResetTables) {
        if (!tableExists(db, t)) continue;
        db.exec(std::string("DELETE FROM ") + t);
        emptied.push_back(t);
    }
    db.exec("DELETE FROM tbl_Trades");
    if (tableExists(db, "tbl_Trades_Changes")) db.exec("DELETE FROM tbl_Trades_Changes");
    for (const auto& [name, sql] : logTriggers) db.exec(sql);
    emptied.push_back("tbl_Trades");
    for (const auto& t : emptied) db.execute("DELETE FROM sqlite_sequence WHERE name = ? COLLATE NOCASE", t);
    for (const char* key : {"daily_fees", "daily_net_pl"}) db::SetCfgNum(db, key, 0);
    // The hour's count marks a job id, and job ids restart at 1: the mark goes, and the hour's
    // transactions are counted afresh from the emptied job table.
    db::SetCfgStr(db, "transactions_hour", std::nullopt);
    db::SetCfgNum(db, "transactions_job", std::nullopt);
    db.exec(
        "UPDATE tbl_Strategies SET Ct_Req = 0, Ct = 0, Ct_OK = 0, Ct_Total = 0, Ct_OK_Total = 0, Open_Trades "
        "= 0, "
        "AvgPrice = 0, PL = 0, BFTaxes = 0, NetPL = 0, liability = 0, Investment = 0, ROI = 0, "
        "Win_Row_Trades = 0, Lose_Row_Trades = 0, Today_Profit = 0, TotalPL = 0, TotalBFTaxes = 0, NumReset "
        "= 0, "
        "PlaceError = '', UpdateError = '', DeleteError = ''");
    // A chart answer is stored only when its job id is above last_com; ids restart at 1.
    if (tableExists(db, "tbl_SysChart")) db.exec("UPDATE tbl_SysChart SET last_com = 1");
    tx.commit();
}

void ResetTarvolenData(db::Connection& db, processor::Broker* broker, std::chrono::milliseconds bound) {
    // A job still running when its row is gone would close a new job that
    // reuses its id: the reset waits for every running job or is not done.
    if (broker && !broker->hold(bound)) {
        broker->resume();
        throw std::runtime_error("jobs are still running; the reset was not done");
    }
    try {
        sp_Reset_Tarvolen(db);
    } catch (...) {
        if (broker) broker->resume();
        throw;
    }
    // The emptied tables' pages went through the write-ahead log: over a gigabyte after a year
    // of trading. The automatic checkpoints copy them into the file but never shrink the log;
    // here it is copied and truncated, while no job writes. The reset is done either way.
    try {
        auto st = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        if (st.step() && st.getInt64(0) != 0)
            WriteLog(
                "WARNING: the write-ahead log was not emptied after the reset: another connection "
                "was using the database");
    } catch (const std::exception& e) {
        WriteLog(std::string("WARNING: the write-ahead log was not emptied after the reset: ") + e.what());
    }
    if (broker) broker->resume();
}

int64_t LiveOrdersOnExchange(db::Connection& db) {
    return db
        .queryInt(
            "SELECT count(DISTINCT BF_Bet_ID) FROM tbl_Bets WHERE Status IN ('N', 'U', 'P') AND "
            "ifnull(Deleted, 0) = 0 AND BF_Bet_ID > 0")
        .value_or(0);
}

std::string LiveOrdersSentence(std::optional<int64_t> count, bool accountUsedBefore) {
    const std::string account = accountUsedBefore ? "the account used before" : "the account";
    if (!count)
        return "How many orders " + account +
               " holds live on the exchange could not be read: any such order stays there, held by no bet.";
    const std::string holder = (accountUsedBefore ? "The account used before" : "The account");
    if (*count == 0) return holder + " holds no orders live on the exchange.";
    if (*count == 1)
        return holder +
               " holds 1 order live on the exchange: it stays there, held by no bet, and Tarvolen will "
               "neither follow nor cancel it.";
    return holder + " holds " + std::to_string(*count) +
           " orders live on the exchange: they stay there, held by no bet, and Tarvolen will neither follow "
           "nor cancel them.";
}

std::string LiveOrdersSentence(db::Connection& db, bool accountUsedBefore) {
    std::optional<int64_t> count;
    try {
        count = LiveOrdersOnExchange(db);
    } catch (const db::DbError& e) {
        WriteLog(std::string("ERROR: the orders live on the exchange could not be counted: ") + e.what());
    }
    return LiveOrdersSentence(count, accountUsedBefore);
}

int DeleteOldSilks(const std::filesystem::path& silksPath, const Clock& clock) {
    namespace fs = std::filesystem;
    using namespace std::chrono;
    std::error_code ec;
    fs::directory_iterator it(silksPath, ec);
    if (ec) return -1;
    // Calendar days in local time: today and the file's day.
    auto localDay = [](system_clock::time_point t) {
        return floor<days>(db::utcToLocal(floor<milliseconds>(t)));
    };
    const auto today = localDay(clock.now());
    int deleted = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code fe;
        if (!entry.is_regular_file(fe)) continue;
        const std::string name = entry.path().filename().string();
        if (name.rfind("gh_", 0) == 0 || name.size() <= 6) continue;
        auto ft = fs::last_write_time(entry.path(), fe);
        if (fe) continue;
        auto sys = time_point_cast<system_clock::duration>(fs::file_time_type::clock::to_sys(ft));
        if ((today - localDay(sys)).count() <= 3) continue;
        // Read-only files too.
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, fe);
        if (fs::remove(silksPath / name, fe)) ++deleted;
    }
    return deleted;
}

RemovedMarkets sp_RemoveMarkets(db::Connection& db) {
    struct Sport {
        int64_t id;
        bool competitions;
        std::string countries, countriesTmp, types, typesTmp;
    };
    std::vector<Sport> sports;
    {
        auto st = db.prepare(
            "SELECT ID, ifnull(HasCompetitions, 0), ifnull(Countries, ''), ifnull(CountriesTmp, ''), "
            "ifnull(MarketTypes, ''), ifnull(MarketTypesTmp, '') FROM tbl_EventTypes "
            "WHERE ifnull(Countries, '') <> ifnull(CountriesTmp, '') OR ifnull(MarketTypes, '') <> "
            "ifnull(MarketTypesTmp, '') ORDER BY ID");
        while (st.step())
            sports.push_back({st.getInt64(0), st.getInt64(1) == 1, st.getText(2), st.getText(3),
                              st.getText(4), st.getText(5)});
    }
    auto holds = [](const std::vector<std::string>& list, const std::string& code) {
        for (const auto& e : list)
            if (equalsNoCase(e, code)) return true;
        return false;
    };
    RemovedMarkets result;
    db::Transaction tx(db);
    for (const auto& s : sports) {
        // The sport's markets that left the scope, each once.
        std::vector<int64_t> out;
        auto pick = [&](const char* column, const std::function<bool(const std::string&)>& leaves) {
            auto st = db.prepare(std::string("SELECT ID, ifnull(") + column +
                                 ", '') FROM tbl_Races WHERE ID_EventType = ? ORDER BY ID");
            st.bind(1, s.id);
            while (st.step()) {
                const int64_t id = st.getInt64(0);
                if (leaves(st.getText(1)) && std::find(out.begin(), out.end(), id) == out.end())
                    out.push_back(id);
            }
        };
        const auto saved = splitList(s.countries), staged = splitList(s.countriesTmp);
        if (s.competitions) {
            pick("CompetitionID", [&](const std::string& c) { return holds(saved, c) && !holds(staged, c); });
        } else {
            // "WW" stands for every country: a list holding it covers all markets of the sport.
            const bool savedAll = holds(saved, "WW"), stagedAll = holds(staged, "WW");
            pick("CountryCode", [&](const std::string& c) {
                if (stagedAll) return false;
                return (savedAll || holds(saved, c)) && !holds(staged, c);
            });
        }
        const auto savedTypes = splitList(s.types), stagedTypes = splitList(s.typesTmp);
        pick("marketType",
             [&](const std::string& t) { return holds(savedTypes, t) && !holds(stagedTypes, t); });

        // Markets with unbooked trades or unsettled bets stay until they are booked.
        for (int64_t id : out) {
            const bool live =
                db.queryInt(
                      "SELECT EXISTS (SELECT 1 FROM tbl_Trades WHERE ID_Race = ?) OR EXISTS (SELECT 1 FROM "
                      "tbl_Bets WHERE ID_Race = ? AND ProfitLoss IS NULL AND ifnull(Deleted, 0) = 0)",
                      id, id)
                    .value_or(0) != 0;
            if (live) {
                ++result.kept;
                continue;
            }
            db.execute("DELETE FROM tbl_Races WHERE ID = ?", id);
            result.removed += db.changes();
        }
    }
    tx.commit();
    return result;
}

CompactResult CompactDatabaseFile(db::Connection& db) {
    namespace fs = std::filesystem;
    CompactResult r;
    const std::string file = db.fileName();
    std::error_code ec;
    auto size = [&] {
        uintmax_t total = fs::file_size(file, ec);
        if (ec) total = 0;
        auto wal = fs::file_size(file + "-wal", ec);
        return total + (ec ? 0 : wal);
    };
    r.before = size();
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.exec("VACUUM");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    r.after = size();
    return r;
}

}  // namespace tarvolen::core::service

#include "core/service/messages.h"

namespace tarvolen::core::service {

bool ShrinkDB(const ShrinkSteps& s) {
    using core::WriteLog;
    const Clock& clock = s.clock ? *s.clock : Clock::program();
    auto call = [](const auto& f, auto... args) {
        if (f) f(args...);
    };
    bool wasRunning = false;
    bool held = false;
    auto writeLastBackup = [&] {
        if (auto* db = s.appDb ? s.appDb() : nullptr)
            db::SetCfgStr(*db, "last_backup", db::nowLocalText(clock).substr(0, 19));
    };
    try {
        WriteLog("Shrink started");
        WriteLog("Stopping Tarvolen service");
        wasRunning = s.serviceRunning && s.serviceRunning();
        if (wasRunning) call(s.serviceRun, false);
        WriteLog("Waiting 10 secs for pending processes to complete");
        if (s.broker) s.broker->newBrokerIdentity(s.drainBound);
        call(s.setTrayItemsEnabled, false);
        call(s.closeOtherWindows);
        call(s.showStatusWindow);
        WriteLog("Releasing service broker");
        if (s.broker) {
            s.broker->hold(s.drainBound);
            held = true;
        }
        db::Connection* db = s.appDb ? s.appDb() : nullptr;
        if (!db) throw db::DbError(1, "the application connection is not open");
        WriteLog("Database shrink in progress...");
        auto r = CompactDatabaseFile(*db);
        WriteLog("Database shrink completed. " + std::to_string(r.before / 1024) + " KB -> " +
                 std::to_string(r.after / 1024) + " KB");
        WriteLog("Deleting old silks.");
        if (!s.silksPath.empty()) DeleteOldSilks(s.silksPath, clock);
        WriteLog("Deletion of old silks completed.");
        if (held) s.broker->resume();
        held = false;
        call(s.hideStatusWindow);
        call(s.reopenWindows);
        writeLastBackup();
        call(s.setTrayItemsEnabled, true);
        WriteLog("Starting Tarvolen service");
        if (wasRunning) call(s.serviceRun, true);
        InsertEngineMessage(*db, kMsgShrinkSucceeded);
        return true;
    } catch (const std::exception& e) {
        if (!core::manageErrors()) {
            if (held) s.broker->resume();
            throw;
        }
        auto guard = [](auto&& step) {
            try {
                step();
            } catch (...) {
            }
        };
        if (held) s.broker->resume();
        guard(writeLastBackup);
        guard([&] { call(s.reopenWindows); });
        guard([&] { call(s.setTrayItemsEnabled, true); });
        guard([&] { WriteLog("Starting Tarvolen service"); });
        guard([&] {
            if (wasRunning) call(s.serviceRun, true);
        });
        guard([&] {
            if (auto* db = s.appDb ? s.appDb() : nullptr) InsertEngineMessage(*db, kMsgShrinkError);
        });
        guard([&] { WriteLog(std::string("ERROR: frm_SysTray ") + e.what()); });
        return false;
    }
}

}  // namespace tarvolen::core::service
