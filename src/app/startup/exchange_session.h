#pragma once
// The program's own exchange session at start-up and shut-down: the login with
// the login window, the account checks, the bridge's addresses and key, and the
// logout. Every address is a setting: the identity hosts of the login window,
// DefaultEndPoint (betting; the account service is the same address with
// "betting" replaced by "account") and the application key (installation
// setting application_key, else the key the program ships with).

#include <QString>
#include <memory>
#include <string>

#include "core/exchange/direct_requests.h"

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::service {
class frm_SysTray;
}

namespace tarvolen::app::startup {

class ExchangeSession final {
  public:
    ExchangeSession();

    // ExchangeLogin with frm_LoginJ: 1 logged in, 0 cancelled, -1 failed. The
    // bridge gets its addresses and key first. With the tray window loaded (a login of the
    // main clock), its menus are hidden while the login window is open and shown again after
    // a login, and the windows closed for the login go through the tray: those it reopens
    // (main, options, strategies, statistics) come back as they were visible.
    int login(core::db::Connection& conn, service::frm_SysTray* tray = nullptr);
    // LoginStatus of the last login window: "SUCCESS", "[cancel]" or what else it closed with.
    const std::string& loginStatus() const { return loginStatus_; }
    // The account-change check and the account details of start-up (1 = go on).
    int accountChangeCheck(core::db::Connection& conn);
    int readAccountDetails(core::db::Connection& conn);
    // The account-change check's data-reset question, with the orders the books hold live on
    // the exchange.
    static QString DataResetQuestion(core::db::Connection& conn);
    // Logs out when a token is held; the token is forgotten either way. Each of its attempts
    // waits at most kLogoutAttemptMs for the exchange (less when the request time-out is shorter).
    void logout();
    static constexpr long kLogoutAttemptMs = 1000;
    const std::string& sessionToken() const { return token_; }

    // The pieces of an address: "http://127.0.0.1:5/exchange/betting/json-rpc/v1" gives the
    // base "http://127.0.0.1:5/"; the account address has "betting" replaced by "account".
    static std::string apiBase(const std::string& endpoint);
    static std::string accountUrl(const std::string& endpoint);

  private:
    core::exchange::SessionContext context() const;
    void configure(core::db::Connection& conn);

    core::exchange::DirectRequestSettings http_;
    std::string applicationKey_;
    std::string endpoint_;
    std::string identityBase_;  // "https://identitysso.betfair.com" of the last login
    std::string token_;
    std::string loginStatus_;
};

}  // namespace tarvolen::app::startup
