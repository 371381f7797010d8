#pragma once
// The HTTP bridge: the one way the engine reaches the exchange, the telemetry
// service and the sound player. Jobs call HttpGet with the same arguments the
// database-side procedure clr_HttpGet took; the bridge adds the application key
// and the session token itself, so neither ever passes through the job table.
//
// Thread-safe: the engine calls it from many worker threads at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::exchange {

// The key the system ships with; the setting that holds the key defaults to it.
inline constexpr const char* kShippedApplicationKey = "Qw3TzPa8LmXe2RbK";

// Where the exchange lives. Every address is a setting of the program.
struct BridgeSettings {
    // Calls whose URL begins with this text (case-sensitive) are exchange API calls:
    // they get X-Application and X-Authentication. For example "https://api.betfair.com/".
    std::string apiBase;
    // The identity service's keep-alive and logout addresses (whole URLs, compared
    // exactly): they get X-Authentication only.
    std::string keepAliveUrl;
    std::string logoutUrl;
    std::string applicationKey = kShippedApplicationKey;
    // IMG writes only inside this folder (empty: IMG is refused).
    std::filesystem::path silksFolder;
    // The content hosts of the silk images and the runner charts ("scheme://host[:port]";
    // the jobs append the paths). Empty: those downloads fail with a clear text.
    std::string silksBase = "https://content-cache.betfair.com";
    std::string chartBase = "https://xtsd.betfair.com";
};

// The bridge settings for the exchange of `defaultEndPoint` (the betting JSON-RPC
// endpoint) and the identity service at `identityBase` ("https://" + identity host).
// API calls are those whose URL begins with the endpoint's "scheme://host[:port]/".
BridgeSettings BridgeSettingsFor(const std::string& defaultEndPoint, const std::string& identityBase,
                                 const std::string& applicationKey, const std::filesystem::path& silksFolder);

// Sets the addresses and the key (start-up, after the settings load).
void ConfigureBridge(const BridgeSettings& settings);
BridgeSettings BridgeConfiguration();

// "Registration with the token": every later call carries this token. It lives
// only in memory; an empty text clears it.
void RegisterSessionToken(const std::string& token);
std::string RegisteredSessionToken();
// The sessions registered so far: each new token (a login) opens the next one; 0 before the
// first. Clearing the token opens none.
uint64_t SessionGeneration();
// The session (its generation) that the calling thread's last call to the exchange carried,
// since the thread last forgot it; nullopt when it made none. A request refused for want of a
// session that was sent under an earlier session than the current one tells of an expiry that a
// login has answered already.
std::optional<uint64_t> ThreadCallSession();
void ForgetThreadCallSession();

// The proxy password lives in memory only (the settings table never holds it in clear);
// the program sets it at start-up and jobs read it from here.
// The largest answer a call takes (the text after gzip or deflate are undone): a
// longer one fails the call with "The answer is larger than the limit of N MB" in its
// log. A setting of the installation; 32 MB unless set.
inline constexpr size_t kDefaultMaxAnswerBytes = size_t{32} * 1024 * 1024;
void SetMaxAnswerBytes(size_t bytes);
size_t MaxAnswerBytes();

void RegisterProxyPassword(const std::string& password);
std::string RegisteredProxyPassword();

// The arguments of one call, in the order clr_HttpGet took them.
struct HttpGetCall {
    std::string method;  // "POST", "GET", "IMG" or "IMGB64" (exactly)
    std::string url;
    std::string headers;   // "Name:value|Name:value"
    std::string proxyUrl;  // empty: no proxy
    std::string proxyUid;
    std::string proxyPwd;  // never logged
    std::string request;   // POST: the body; IMG: the destination file (inside the silks folder)
    bool logEnabled = false;
    int timeout1 = 60000;  // ms, the whole exchange
    int timeout2 = 60000;  // ms, a POST's wait for its response once the body is written
    int groups = 16;       // connection groups / connections to the API host
};

struct HttpGetResult {
    // The response text (gzip and deflate undone); "1" after IMG; Base64 after IMGB64.
    // Unset when the call failed before a request could be made.
    std::optional<std::string> response;
    // The call log: begins with "RESULT=OK" exactly when the call succeeded.
    std::string log;
    bool ok() const { return log.compare(0, 9, "RESULT=OK") == 0; }
};

HttpGetResult HttpGet(const HttpGetCall& call);

// Whether the exchange may get the POST `body` of call `name` (the JSON-RPC method without its
// prefix) twice without harm. The HTTP client sends a request again by itself when the connection
// it went out on closed before any answer came, and the exchange may have acted on the first copy:
// - a placement carrying its customer reference is refused the second time
//   (DUPLICATE_TRANSACTION), which leaves its bet to the look-ups; one without it is not safe;
// - a cancel of whole orders, or a change of persistence, finds its work done;
// - a cancel of part of an order (`sizeReduction`) is not safe: the copy cancels that much again;
// - a move (replaceOrders) is not safe: the copy of a move made already is refused
//   (BET_TAKEN_OR_LAPSED), and that refusal would stand as the move's answer, which leaves the new
//   order the move placed held by no bet; its answer lost, the move's look-up finds that order;
// - reads, the login and the keep-alive change nothing.
// A call that is not safe goes out once; when its answer is lost, the caller reads the order's state
// before it sends anything more.
bool SafeToSendTwice(std::string_view name, std::string_view body);

// The engine's entry points as the job processor calls them (clr_HttpGet took these
// arguments in this order and gave the two outputs).
void clr_HttpGet(const std::string& method, const std::string& url, const std::string& headers,
                 const std::string& proxyUrl, const std::string& proxyUid, const std::string& proxyPwd,
                 const std::string& request, bool logEnabled, int timeout1, int timeout2, int groups,
                 std::optional<std::string>& out_response, std::string& out_log);
std::string clr_TrackMetric(const std::string& key, const std::string& name, double value);
std::string clr_TrackEvent(const std::string& key, const std::string& name);
// Always "null": the result of a sound is never read.
std::optional<std::string> clr_PlayWav(const std::string& file);

// Closes the calling thread's kept-open connections (after the logout at shut-down).
void CloseThreadConnections();

}  // namespace tarvolen::core::exchange
