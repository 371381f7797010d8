#pragma once
// The exchange requests the desktop program makes itself, on the GUI thread:
// the login, the account-change check, the account details and the logout.
// They go straight to the exchange (not through the engine's bridge), retry up
// to three times on transport errors and log every attempt with its number.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvolen::core::exchange {

using LogFn = std::function<void(std::string_view line)>;

// From the installation settings file, read once at start-up.
struct DirectRequestSettings {
    // WinHttpRequestOption_SecureProtocols: kept for the settings file's sake; TLS 1.2
    // or newer is always required and the peer always verified.
    std::string secureProtocols;
    bool enableRedirects = false;     // WinHttpRequestOption_EnableRedirects
    std::string timeout = "60000";    // WinHttpRequest_Timeout, ms, as read
    std::string proxyServer;          // ProxyServer; empty: no proxy
    std::string proxyServerUsername;  // both needed for proxy credentials
    std::string proxyServerPassword;  // held in memory only, never logged

    // The time-out of one attempt in ms (60000 when the text is no positive number).
    long timeoutMs() const;
};

// Everything the program's own requests need besides the request itself.
struct SessionContext {
    DirectRequestSettings http;
    std::string accountUrl;  // the account JSON-RPC endpoint
    std::string logoutUrl;   // the identity service's logout address
    std::string applicationKey;
    std::string sessionToken;             // the token of the last successful login
    LogFn log;                            // the program log (WriteLog)
    std::function<void()> processEvents;  // lets the window repaint; may be empty
};

struct DirectRequest {
    std::string method = "POST";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in this order
    std::string body;
    std::string label;  // logged as "<label> (n/3)"
    std::string errorPrefix = "ERROR: ";
    bool processEventsBeforeSend = false;
};

// What the request's own handling decides about a reply that arrived.
enum class ReplyVerdict { Success, Failure, TryAgain };

// Up to three attempts. A transport failure logs errorPrefix + its description and
// the next attempt follows; a reply is handed to `handle`, whose verdict ends the
// loop (Success: 1, Failure: 0) or asks for the next attempt. Returns 1 or 0.
int RunDirectRequest(const SessionContext& ctx, const DirectRequest& request,
                     const std::function<ReplyVerdict(const std::string& reply)>& handle);

// One request without retries; the reply's text and HTTP status, or the failure.
struct DirectReply {
    bool arrived = false;
    long status = 0;
    std::string text;
    std::string error;  // description when nothing arrived
    long errorNumber = 0;
};
DirectReply SendDirectRequest(const DirectRequestSettings& settings, const DirectRequest& request);

}  // namespace tarvolen::core::exchange
