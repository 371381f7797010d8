#pragma once
// The exchange session as the desktop program sees it: one login attempt (the
// login window's request), the account-change check and the account details at
// start-up, and the logout at shut-down.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/exchange/direct_requests.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::exchange {

// ---- Login attempt (the window's "Login" button) ------------------------------

struct LoginForm {
    std::string loginUrl;  // "https://" + identity host of the chosen jurisdiction + "/api/login"
    std::string userName;
    std::string password;  // never logged
    std::string applicationKey;
    int versionMajor = 3;
    int versionMinor = 0;
};

struct LoginOutcome {
    enum class Colour { Black, Red, DarkRed };
    bool success = false;
    std::string loginStatus;   // "SUCCESS" on success, else ""
    std::string sessionToken;  // the reply's token on success
    std::string message;       // for lbl_Error when not successful
    Colour colour = Colour::Black;
};

// Posts the form once (no retries) and judges the reply.
LoginOutcome LoginAttempt(const DirectRequestSettings& settings, const LoginForm& form, const LogFn& log);

// The text between the first `keyMarker` and the next `endMarker` after it; "" when either is missing.
std::string ExtractJsonValue(std::string_view text, std::string_view keyMarker, std::string_view endMarker);
// The name of an HTTP status or URL-moniker error code, "UNDEFINED" when unknown.
std::string HttpStatusName(long long code);

// ---- Account-change check -----------------------------------------------------

inline constexpr const char* kDataResetTitle = "Data reset";
inline constexpr const char* kDataResetText =
    "*** PLEASE READ CAREFULLY ***\r\n"
    "Some information, like the bets, are strictly related to a Betfair account.\r\n"
    "Tarvolen cannot manage more than one account at the same time. Since you are logging in with a "
    "different "
    "account, if you choose to proceed, all the trades, the bets and the downloaded market data will be "
    "deleted. "
    "Strategies code and Options will be kept unchanged.\r\n"
    "Do you want to continue?";

struct AccountChangeHooks {
    // Shows the data-reset question (Yes/No, warning icon, No by default); true on Yes.
    std::function<bool()> askDataReset;
    // The full data reset (sp_Reset_Tarvolen) on the given connection.
    std::function<void(db::Connection&)> resetData;
};

// 1 when the account's vendor client id was obtained and stored, else 0.
int getVendorClientID(const SessionContext& ctx, db::Connection& conn, const AccountChangeHooks& hooks);

// ---- Account details ------------------------------------------------------------

struct AccountDetails {
    int result = 0;              // 1 when read and applied
    std::string currencySymbol;  // AccountCurrencySymbol
};

AccountDetails ReadAccountDetails(const SessionContext& ctx, db::Connection& conn);

// ---- Logout -------------------------------------------------------------------------

// 1 when the exchange confirmed the logout, else 0.
int logOutBetfair(const SessionContext& ctx);

// The text between the first `marker` and the next double quote, as fun_Clip gives it.
std::optional<std::string> ClipAfter(std::string_view text, std::string_view marker);

}  // namespace tarvolen::core::exchange
