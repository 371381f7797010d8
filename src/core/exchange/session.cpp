/*
 * Carries out the exchange's login and logout requests, along with the text helpers used to judge
 * their replies. LoginAttempt posts the user name and password once as a form through
 * SendDirectRequest. It then sorts the reply into a LoginOutcome, checking in turn for transport
 * failure, the HTTP status, and the reply's product, status and token fields. logOutBetfair posts
 * the session token through RunDirectRequest and lets its callback decide whether each reply
 * counts as a success. Replies are read by plain text search (ExtractJsonValue, ClipAfter) rather
 * than parsed, and any reply text that is logged has the session token masked first.
 */
#include "core/exchange/session.h"

#include <utility>

#include "core/base/url_encoding.h"
#include "core/exchange/cipher.h"
#include "core/exchange/enciphered_texts.h"

namespace tarvolen::core::exchange {

namespace {

namespace enc = enciphered;

constexpr std::string_view kRpcErrorOpening = R"("error":{"code":)";
constexpr const char* kUnexpectedResult = "The Betfair API returned an unexpected result. Cannot continue.";

bool contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// A reply may echo the session token: it is masked before the reply is logged.
std::string masked(std::string text, const std::string& token) {
    // Tokens shorter than eight characters are left as they are. This also keeps an empty token
    // out of the loop, where find would match at every position and never stop. Searching again
    // from p + 3 starts just past the inserted mask, so the scan always moves forward.
    if (token.size() >= 8)
        for (size_t p = text.find(token); p != std::string::npos; p = text.find(token, p + 3))
            text.replace(p, token.size(), "***");
    return text;
}

// Masks whatever token the reply itself carries. It is used for logging a reply whose product did
// not match, when no token has been accepted yet.
std::string maskedTokenValue(std::string text) {
    std::string token = ExtractJsonValue(text, "token\":\"", "\"");
    return masked(std::move(text), token);
}

// The logger is optional: an empty LogFn drops the line.
void writeLog(const LogFn& log, const std::string& line) {
    if (log) log(line);
}

}  // namespace

// Example: with keyMarker status":" and endMarker ", the text {"status":"SUCCESS","error":""}
// gives SUCCESS. Only the first keyMarker counts, and the value ends at the first endMarker after
// it, so an escaped quote inside a value cuts the value short.
std::string ExtractJsonValue(std::string_view text, std::string_view keyMarker, std::string_view endMarker) {
    size_t start = text.find(keyMarker);
    if (start == std::string_view::npos) return "";
    start += keyMarker.size();
    size_t end = text.find(endMarker, start);
    if (end == std::string_view::npos) return "";
    return std::string(text.substr(start, end - start));
}

// Unlike ExtractJsonValue, a missing marker gives no value at all rather than "". A missing
// closing quote gives everything after the marker.
std::optional<std::string> ClipAfter(std::string_view text, std::string_view marker) {
    size_t start = text.find(marker);
    if (start == std::string_view::npos) return std::nullopt;
    start += marker.size();
    size_t end = text.find('"', start);
    if (end == std::string_view::npos) return std::string(text.substr(start));
    return std::string(text.substr(start, end - start));
}

std::string HttpStatusName(long long code) {
    struct Entry {
        long long code;
        const char* name;
    };
    // The moniker codes lie above the int range (0x800C0002 is 2148270082), hence long long. The
    // list is scanned in full on each call, so its order does not matter. For example, 404 gives
    // HTTP_STATUS_NOT_FOUND and 418 gives UNDEFINED.
    static constexpr Entry kNames[] = {
        {100, "HTTP_STATUS_Continue"},
        {101, "HTTP_STATUS_Switching_protocols"},
        {200, "HTTP_STATUS_OK"},
        {201, "HTTP_STATUS_Created"},
        {202, "HTTP_STATUS_Accepted"},
        {203, "HTTP_STATUS_Non-Authoritative_Information"},
        {204, "HTTP_STATUS_No_Content"},
        {205, "HTTP_STATUS_Reset_Content"},
        {206, "HTTP_STATUS_Partial_Content"},
        {300, "HTTP_STATUS_Multiple_Choices"},
        {301, "HTTP_STATUS_Moved_Permanently"},
        {302, "HTTP_STATUS_Found"},
        {303, "HTTP_STATUS_See_Other"},
        {304, "HTTP_STATUS_Not_Modified"},
        {305, "HTTP_STATUS_Use_Proxy"},
        {307, "HTTP_STATUS_Temporary_Redirect"},
        {400, "HTTP_STATUS_BAD_REQUEST"},
        {401, "HTTP_STATUS_DENIED"},
        {402, "HTTP_STATUS_PAYMENT_REQ"},
        {403, "HTTP_STATUS_FORBIDDEN"},
        {404, "HTTP_STATUS_NOT_FOUND"},
        {405, "HTTP_STATUS_BAD_METHOD"},
        {406, "HTTP_STATUS_NONE_ACCEPTABLE"},
        {407, "HTTP_STATUS_PROXY_AUTH_REQ"},
        {408, "HTTP_STATUS_REQUEST_TIMEOUT"},
        {409, "HTTP_STATUS_CONFLICT"},
        {410, "HTTP_STATUS_GONE"},
        {411, "HTTP_STATUS_LENGTH_REQUIRED"},
        {412, "HTTP_STATUS_PRECOND_FAILED"},
        {413, "HTTP_STATUS_REQUEST_TOO_LARGE"},
        {414, "HTTP_STATUS_URI_TOO_LONG"},
        {415, "HTTP_STATUS_UNSUPPORTED_MEDIA"},
        {449, "HTTP_STATUS_RETRY_WITH"},
        {500, "HTTP_STATUS_SERVER_ERROR"},
        {501, "HTTP_STATUS_NOT_SUPPORTED"},
        {502, "HTTP_STATUS_BAD_GATEWAY"},
        {503, "HTTP_STATUS_SERVICE_UNAVAIL"},
        {504, "HTTP_STATUS_GATEWAY_TIMEOUT"},
        {505, "HTTP_STATUS_VERSION_NOT_SUP"},
        {0x800C0002, "INET_E_INVALID_URL"},
        {0x800C0003, "INET_E_NO_SESSION"},
        {0x800C0004, "INET_E_CANNOT_CONNECT"},
        {0x800C0005, "INET_E_RESOURCE_NOT_FOUND"},
        {0x800C0006, "INET_E_OBJECT_NOT_FOUND"},
        {0x800C0007, "INET_E_DATA_NOT_AVAILABLE"},
        {0x800C0008, "INET_E_DOWNLOAD_FAILURE"},
        {0x800C0009, "INET_E_AUTHENTICATION_REQUIRED"},
        {0x800C000A, "INET_E_NO_VALID_MEDIA"},
        {0x800C000B, "INET_E_CONNECTION_TIMEOUT"},
        {0x800C000C, "INET_E_INVALID_REQUEST"},
        {0x800C000D, "INET_E_UNKNOWN_PROTOCOL"},
        {0x800C000E, "INET_E_SECURITY_PROBLEM"},
        {0x800C000F, "INET_E_CANNOT_LOAD_DATA"},
        {0x800C0010, "INET_E_CANNOT_INSTANTIATE_OBJECT"},
        {0x800C0014, "INET_E_REDIRECT_FAILED"},
        {0x800C0015, "INET_E_REDIRECT_TO_DIR"},
        {0x800C0016, "INET_E_CANNOT_LOCK_REQUEST"},
        {0x800C0017, "INET_E_USE_EXTEND_BINDING"},
        {0x800C0018, "INET_E_TERMINATED_BIND"},
        {0x800C0019, "INET_E_INVALID_CERTIFICATE"},
        {0x800C0100, "INET_E_CODE_DOWNLOAD_DECLINED"},
        {0x800C0200, "INET_E_RESULT_DISPATCHED"},
        {0x800C0300, "INET_E_CANNOT_REPLACE_SFP_FILE"},
        {0x800C0500, "INET_E_CODE_INSTALL_BLOCKED_BY_HASH_POLICY"},
        {0x800C0400, "INET_E_CODE_INSTALL_SUPPRESSED"},
    };
    for (const auto& e : kNames)
        if (e.code == code) return e.name;
    return "UNDEFINED";
}

// The outcome's colour grades the result: DarkRed when nothing arrived, Red for any reply that is
// not a usable success, and Black only on success.
LoginOutcome LoginAttempt(const DirectRequestSettings& settings, const LoginForm& form, const LogFn& log) {
    LoginOutcome out;
    writeLog(log, DecipherText(enc::kTrace1));
    DirectRequest req;
    req.method = "POST";
    req.url = form.loginUrl;
    writeLog(log, DecipherText(enc::kTrace2));
    writeLog(log, DecipherText(enc::kTrace3));
    writeLog(log, DecipherText(enc::kTrace4));
    // The deciphered trace lines are written only through the logger. Which of them appear depends
    // on whether a proxy is set, and whether both proxy credentials are set.
    if (!settings.proxyServer.empty()) {
        if (!settings.proxyServerPassword.empty() && !settings.proxyServerUsername.empty())
            writeLog(log, DecipherText(enc::kTrace5));
        writeLog(log, DecipherText(enc::kTrace6));
    } else {
        writeLog(log, DecipherText(enc::kTrace7));
    }
    writeLog(log, DecipherText(enc::kTrace8));
    req.headers = {
        {"User-Agent",
         "Tarvolen " + std::to_string(form.versionMajor) + "." + std::to_string(form.versionMinor)},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept", "application/json"},
        {"X-Application", form.applicationKey},
    };
    writeLog(log, DecipherText(enc::kTrace9));
    // Both fields are URL-encoded so that an "&" or "=" in a password cannot split the form body.
    req.body = "username=" + core::UrlEncode(form.userName) + "&password=" + core::UrlEncode(form.password);

    DirectReply reply = SendDirectRequest(settings, req);
    // Only a transport failure is logged here, with its error number. A non-200 status below
    // returns its message without logging.
    if (!reply.arrived) {
        out.message = std::to_string(reply.errorNumber) + " " + reply.error;
        out.colour = LoginOutcome::Colour::DarkRed;
        writeLog(log, out.message);
        return out;
    }
    if (reply.status != 200) {
        out.message = std::to_string(reply.status) + " " + HttpStatusName(reply.status);
        out.colour = LoginOutcome::Colour::Red;
        return out;
    }
    const std::string& text = reply.text;
    out.colour = LoginOutcome::Colour::Red;
    // The reply must name this program's application key as its product before its status is
    // believed. Otherwise the reply is logged whole, with its own token masked.
    if (ExtractJsonValue(text, "product\":\"", "\"") != form.applicationKey) {
        out.message = kUnexpectedResult;
        writeLog(log, std::string("login_status=") + kUnexpectedResult);
        writeLog(log, maskedTokenValue(text));
        return out;
    }
    std::string status = ExtractJsonValue(text, "status\":\"", "\"");
    // The message joins the status and the error field; for example, status FAIL with error X
    // gives "FAIL: X". A missing field contributes "", so a reply with neither field yields ": ".
    if (status != "SUCCESS") {
        out.message = status + ": " + ExtractJsonValue(text, "error\":\"", "\"");
        writeLog(log, "login_status=" + out.message);
        return out;
    }
    out.success = true;
    out.loginStatus = "SUCCESS";
    // A SUCCESS reply without a token field still counts as a success, with an empty token.
    out.sessionToken = ExtractJsonValue(text, "token\":\"", "\"");
    out.colour = LoginOutcome::Colour::Black;
    writeLog(log, "login_status=SUCCESS");
    return out;
}

// Returns whatever RunDirectRequest makes of the callback's verdicts. The callback accepts a reply
// only when it contains the text status":"SUCCESS; any other reply is logged with the session
// token masked and answered with TryAgain.
int logOutBetfair(const SessionContext& ctx) {
    DirectRequest req;
    req.method = DecipherText(enc::kMethodPost);
    req.url = ctx.logoutUrl;
    req.headers = {
        {"Accept", "application/json"},
        {DecipherText(enc::kTokenHeader), ctx.sessionToken},
        {DecipherText(enc::kFixedHeader2), DecipherText(enc::kFixedHeader2Logout)},
    };
    req.label = DecipherText(enc::kLabelLogout);
    req.processEventsBeforeSend = true;
    return RunDirectRequest(ctx, req, [&](const std::string& reply) {
        if (!contains(reply, R"(status":"SUCCESS)")) {
            writeLog(ctx.log, "ERROR: " + masked(reply, ctx.sessionToken));
            return ReplyVerdict::TryAgain;
        }
        writeLog(ctx.log, "logOutBetfair success");
        return ReplyVerdict::Success;
    });
}

}  // namespace tarvolen::core::exchange
