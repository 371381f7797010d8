#include "core/service/messages.h"

#include <map>
#include <mutex>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/engine/entry_check.h"

namespace tarvolen::core::service {

namespace {

// What the last message said of the cap, per database file: reached or not; while reached, the
// hour and the cap the latest run met it at.
struct CapSaid {
    bool reached = false;
    std::string hour;
    int64_t maxTransactionsHour = 0;
};
std::mutex capMutex;
std::map<std::string, CapSaid>& capSaid() {
    static std::map<std::string, CapSaid> said;
    return said;
}

// What the cap holds back: new trades always, and the bets of open trades unless they are left
// out of it.
std::string heldBack(const engine::HourCapState& cap) {
    return cap.excludeOpenTrades ? "no new bets" : "no new bets, follow-up bets or bet changes";
}

// Until the counter starts afresh at the next whole hour; a cap of 0 holds until it is raised.
std::string untilText(const engine::HourCapState& cap, std::string_view until) {
    return cap.maxTransactionsHour > 0 ? "until " + std::string(until) : "while it is 0";
}

}  // namespace

std::string HourCapMessage(const engine::HourCapState& cap, std::string_view until) {
    return "Max Transactions Hour (" + std::to_string(cap.maxTransactionsHour) +
           ") reached: " + heldBack(cap) + " " + untilText(cap, until) + ".";
}

void SayHourCap(db::Connection& db, const Clock& clock, const std::optional<engine::HourCapState>& met) {
    if (!met) return;
    const std::string hour = engine::HourStartText(clock);
    const CapSaid now{met->reached, met->reached ? hour : std::string(), met->maxTransactionsHour};
    {
        std::lock_guard lock(capMutex);
        CapSaid& said = capSaid()[db.fileName()];
        if (met->reached && said.reached) {
            said = now;  // said already; the cap now holds in this hour, at this value
            return;
        }
        // Not reached at the program's start goes without saying. Once reached, the cap ends with
        // its hour or when it is raised.
        if (!met->reached &&
            (!said.reached || !engine::HourCapEnded({said.hour, said.maxTransactionsHour}, *met, hour)))
            return;
    }
    const std::string until = engine::NextWholeHour(clock);
    const std::string max = std::to_string(met->maxTransactionsHour);
    const std::string count = std::to_string(met->transactions);
    InsertEngineMessage(db, met->reached ? HourCapMessage(*met, until) : std::string(kMsgHourCapEnded));
    {
        std::lock_guard lock(capMutex);
        capSaid()[db.fileName()] = now;
    }
    if (met->reached)
        core::WriteLog("WARNING: the hour's transactions (" + count + ") reached Max Transactions Hour (" +
                       max + ", in Options): " + heldBack(*met) + " " + untilText(*met, until));
    else
        core::WriteLog("The hour's transactions (" + count + ") are below Max Transactions Hour (" + max +
                       ") again: betting goes on");
}

void InsertEngineMessage(db::Connection& db, std::string_view text) {
    db.execute("INSERT INTO tbl_SysMessages (Text, Priority) VALUES (?, 1)", text);
}

std::vector<EngineMessage> LatestEngineMessages(db::Connection& db, int limit) {
    std::vector<EngineMessage> out;
    auto& st = db.cached("SELECT ID, Datestamp, Text FROM tbl_SysMessages ORDER BY ID DESC LIMIT ?");
    st.bind(1, limit);
    while (st.step()) out.push_back({st.getInt64(0), st.getText(1), st.getText(2)});
    st.reset();
    return out;
}

void ClearEngineMessages(db::Connection& db) {
    db.exec("delete from tbl_sysmessages");
}

}  // namespace tarvolen::core::service
