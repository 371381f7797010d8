/*
 * Runs the interactive login through a LoginHost and brings the job queue back to work under the
 * new session. ExchangeLogin shows the login window and checks the token. It then registers the
 * token with the HTTP bridge, runs the login error reset, and calls RequeueSessionlessJobs, which
 * copies jobs refused with NO_SESSION and marks the originals done. Windows it closed are reopened
 * when their names are on a fixed list.
 */
#include "core/exchange/login.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/exchange/cipher.h"
#include "core/exchange/enciphered_texts.h"
#include "core/exchange/http_bridge.h"

namespace tarvolen::core::exchange {

namespace {

constexpr size_t kReopenListSize = 21;

// A null log function turns logging into a no-op.
void writeLog(const LogFn& log, const std::string& line) {
    if (log) log(line);
}

// 'YYYY-MM-DD HH:MM:SS.fff' local time, the form the job table stamps.
std::string localStamp(Clock::TimePoint tp) {
    // The milliseconds are the remainder of the epoch count: 1234 ms past a whole second prints
    // ".234". The fixed-width form sorts as text in time order, which the cutoff comparison below
    // relies on.
    std::time_t t = Clock::TimePoint::clock::to_time_t(tp);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

}  // namespace

bool PlacesOnOldPrices(const std::string& process) {
    return equalsNoCase(process, "placeOrders") || equalsNoCase(process, "replaceOrders");
}

bool IsOrderJob(const std::string& process) {
    return PlacesOnOldPrices(process) || equalsNoCase(process, "cancelOrders") ||
           equalsNoCase(process, "updateOrders");
}

// A token must be 1 to 512 characters, each a letter, a digit or one of + / = - _ . so a token
// holding a space is refused.
bool IsUsableSessionToken(const std::string& token) {
    if (token.empty() || token.size() > 512) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=' || c == '-' ||
               c == '_' || c == '.';
    });
}

int RequeueSessionlessJobs(db::Connection& conn, const LoginOptions& options) {
    // A placement or move queued before now minus maxOrderAge counts as decided on old prices.
    const std::string cutoff = localStamp(options.clock->now() - options.maxOrderAge);
    db::Transaction tx(conn);
    struct Row {
        int64_t id;
        std::string process, datestamp;
    };
    std::vector<Row> rows;
    {
        auto st = conn.prepare(
            "select ID, process, Datestamp from tbl_SysRetrieve2 where result_txt='NO_SESSION' order by ID");
        while (st.step()) rows.push_back({st.getInt64(0), st.getText(1), st.getText(2)});
    }
    int copies = 0;
    for (const Row& row : rows) {
        // Stale placements and moves are closed with a note and never copied.
        if (PlacesOnOldPrices(row.process) && row.datestamp < cutoff) {
            conn.execute(
                "update tbl_SysRetrieve2 set result_txt='NO__SESSION', "
                "note=coalesce(note,'') || ' not sent again after the login: decided on old prices' where "
                "ID=?",
                row.id);
            continue;
        }
        // The copy: an order job keeps its priority and queue, any other job is routed afresh; a
        // placement or move keeps the time it was queued, so that its bet's prices age from its
        // decision however many logins send it again.
        std::optional<db::NewJob> copy;
        {
            auto& st = conn.cached(
                "select process,parameters,parameters2,parameters3,priority,queue from tbl_SysRetrieve2 "
                "where ID=?");
            st.bind(1, row.id);
            if (st.step()) {
                copy = db::NewJob{.process = st.getText(0),
                                  .parameters = st.getOptText(1),
                                  .parameters2 = st.getOptText(2),
                                  .parameters3 = st.getOptText(3)};
                if (IsOrderJob(row.process)) {
                    copy->priority = db::JobNumber::orNull(st.getOptInt64(4));
                    copy->queue = db::JobNumber::orNull(st.getOptInt64(5));
                }
                if (PlacesOnOldPrices(row.process) && !row.datestamp.empty()) copy->datestamp = row.datestamp;
            }
            // The cached statement is reset so that it can be bound again for the next row.
            st.reset();
        }
        if (copy) db::QueueJob(conn, *copy);
        ++copies;
        // The original leaves 'NO_SESSION', so a later login does not copy it a second time.
        conn.execute("update tbl_SysRetrieve2 set result_txt='NO__SESSION' where ID=?", row.id);
    }
    tx.commit();
    return copies;
}

int ExchangeLogin(LoginHost& host, db::Connection& conn, const LogFn& log, std::string& sessionToken,
                  const LoginOptions& options) {
    int result = 0;
    try {
        writeLog(log, DecipherText(enciphered::kLineLoginStart));
        const bool tray = host.trayLoaded();
        if (tray) host.hideTrayMenus();
        std::vector<std::string> reopen = host.closeOtherWindows();
        if (reopen.size() > kReopenListSize) reopen.resize(kReopenListSize);

        LoginWindowResult window = host.showLoginWindow();
        result = 0;
        // The result is 0 when the user cancels, -1 for any other status that is not "SUCCESS",
        // and 1 after a full login.
        if (window.loginStatus == "[cancel]") {
            writeLog(log, DecipherText(enciphered::kLineLoginCancel));
        } else if (window.loginStatus != "SUCCESS") {
            result = -1;
        } else {
            // A bad token throws before anything is registered, so the catch logs it and returns
            // 0.
            if (!IsUsableSessionToken(window.sessionToken))
                throw std::runtime_error("the login gave no usable session token");
            sessionToken = window.sessionToken;
            // The token is registered before the requeue, so every copied job goes out carrying
            // the new session.
            RegisterSessionToken(window.sessionToken);
            conn.exec(DecipherText(enciphered::kStatementLoginErrorReset));
            RequeueSessionlessJobs(conn, options);
            result = 1;
            writeLog(log, DecipherText(enciphered::kLineLoginOk));
        }
        if (tray && result == 1) host.showTrayMenus();
        static const char* kReopenable[] = {"frm_Main", "frm_Options", "frm_Strategies", "frm_Statistic"};
        for (const std::string& name : reopen)
            if (std::find(std::begin(kReopenable), std::end(kReopenable), name) != std::end(kReopenable))
                host.reopenWindow(name);
        return result;
    } catch (const std::exception& e) {
        writeLog(log, std::string("ERROR: ") + e.what());
        // An error raised after result became 1 still reports 0, while -1 stays -1.
        return result == 1 ? 0 : result;
    }
}

}  // namespace tarvolen::core::exchange
