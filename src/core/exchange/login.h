#pragma once
// ExchangeLogin: gives the whole system a new exchange session. The windows are
// the app's; this is everything around them: closing and reopening windows
// through LoginHost, registering the new token with the bridge, clearing
// login_error and queueing again the jobs that failed for want of a session.

#include <chrono>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/exchange/direct_requests.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::exchange {

// What the login window left behind.
struct LoginWindowResult {
    std::string loginStatus;   // "SUCCESS", "[cancel]" or anything else
    std::string sessionToken;  // the token on "SUCCESS"
};

// The windows side, provided by the app.
class LoginHost {
  public:
    virtual ~LoginHost() = default;
    virtual bool trayLoaded() = 0;
    virtual void hideTrayMenus() = 0;
    virtual void showTrayMenus() = 0;
    // Closes every loaded window but frm_SysTray and frm_Log, letting pending events run
    // after each; returns the names of those that were visible, in order.
    virtual std::vector<std::string> closeOtherWindows() = 0;
    // Shows frm_LoginJ modally (LoginStatus set to "" first) and returns when it has closed.
    virtual LoginWindowResult showLoginWindow() = 0;
    // Reopens one remembered window: frm_Main (reload_all_runners = 1, then its Search),
    // frm_Options, frm_Strategies or frm_Statistic (the tray menu handlers).
    virtual void reopenWindow(const std::string& name) = 0;
};

struct LoginOptions {
    // A placeOrders or replaceOrders job that lost its session longer ago than this is
    // not sent again: its bet was decided on prices that are old by now.
    std::chrono::seconds maxOrderAge = kMaxOrderAge;
    const Clock* clock = &Clock::program();
};

// 1: logged in and the session registered; 0: cancelled or a step failed; -1: the
// window closed with another status. The token is kept in `sessionToken` on success.
int ExchangeLogin(LoginHost& host, db::Connection& conn, const LogFn& log, std::string& sessionToken,
                  const LoginOptions& options = {});

// Whether a token may be registered: the exchange issues Base64 text; anything that
// could break the header string ("|", ":", blanks, line breaks) is refused.
bool IsUsableSessionToken(const std::string& token);

// The order jobs (placeOrders, replaceOrders, cancelOrders, updateOrders): sent again after a
// lost session, they keep their priority and queue.
bool IsOrderJob(const std::string& process);
// The order jobs that put a bet on the market at the prices they were decided on (placeOrders,
// replaceOrders): not sent again once those prices are old.
bool PlacesOnOldPrices(const std::string& process);

// Queues again every job marked NO_SESSION and marks exactly those NO__SESSION, in one
// transaction. Order jobs keep their priority and queue; stale placeOrders/replaceOrders
// jobs are marked without a copy (their note says why). Returns the number of copies.
int RequeueSessionlessJobs(db::Connection& conn, const LoginOptions& options = {});

}  // namespace tarvolen::core::exchange
