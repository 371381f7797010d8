/*
 * Sends the program's own requests through the transport layer and runs the retry loop around
 * them. SendDirectRequest copies the settings and the request onto one transport request. It
 * returns the reply text, or the failure with a number taken from the Windows HTTP service's
 * codes. RunDirectRequest calls it up to three times and lets a handler judge each reply that
 * arrived.
 */
#include "core/exchange/direct_requests.h"

#include <charconv>

#include "core/exchange/transport.h"

namespace tarvolen::core::exchange {

long DirectRequestSettings::timeoutMs() const {
    long value = 0;
    const char* b = timeout.data();
    const char* e = b + timeout.size();
    while (b < e && *b == ' ') ++b;
    // Only spaces are skipped. from_chars stops at the first non-digit, so "5000ms" gives 5000,
    // while "", "abc", "0", "-5" and "\t500" all give 60000.
    auto [p, ec] = std::from_chars(b, e, value);
    if (ec != std::errc() || value <= 0) return 60000;
    return value;
}

DirectReply SendDirectRequest(const DirectRequestSettings& settings, const DirectRequest& request) {
    transport::Request req;
    req.method = request.method;
    req.url = request.url;
    req.headers = request.headers;
    req.body = request.body;
    req.timeoutMs = settings.timeoutMs();
    req.followRedirects = settings.enableRedirects;
    if (!settings.proxyServer.empty()) {
        req.proxyUrl = settings.proxyServer;
        // Credentials are sent only when both the user name and the password are set; otherwise
        // the proxy is used without them.
        if (!settings.proxyServerUsername.empty() && !settings.proxyServerPassword.empty()) {
            req.proxyUser = settings.proxyServerUsername;
            req.proxyPassword = settings.proxyServerPassword;
        }
    }
    transport::Response res = transport::perform(req);
    DirectReply out;
    // The HTTP status is not checked here: an error page counts as arrived and goes to the
    // handler.
    if (res.failure == transport::Failure::None) {
        out.arrived = true;
        out.status = res.status;
        out.text = res.body;
        if (out.text.starts_with("\xEF\xBB\xBF")) out.text.erase(0, 3);
        return out;
    }
    out.error = res.message;
    // The numbers the Windows HTTP service gives these failures.
    switch (res.failure) {
        case transport::Failure::Resolve:
            out.errorNumber = 12007;
            break;
        case transport::Failure::Connect:
            out.errorNumber = 12029;
            break;
        case transport::Failure::RequestTimeout:
        case transport::Failure::ResponseTimeout:
            out.errorNumber = 12002;
            break;
        case transport::Failure::Refused:
            out.errorNumber = 12005;
            break;
        default:
            // Any other failure kind gets 12030.
            out.errorNumber = 12030;
            break;
    }
    return out;
}

int RunDirectRequest(const SessionContext& ctx, const DirectRequest& request,
                     const std::function<ReplyVerdict(const std::string& reply)>& handle) {
    auto log = [&](const std::string& line) {
        if (ctx.log) ctx.log(line);
    };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Logged before each try, for example "label (2/3)".
        log(request.label + " (" + std::to_string(attempt) + "/3)");
        if (request.processEventsBeforeSend && ctx.processEvents) ctx.processEvents();
        DirectReply reply = SendDirectRequest(ctx.http, request);
        if (!reply.arrived) {
            log(request.errorPrefix + reply.error);
            // A transport failure moves on to the next attempt at once, with no pause.
            continue;
        }
        switch (handle(reply.text)) {
            case ReplyVerdict::Success:
                return 1;
            case ReplyVerdict::Failure:
                return 0;
            case ReplyVerdict::TryAgain:
                // TryAgain leaves the switch and the loop goes on; after the third attempt the
                // result is 0.
                break;
        }
    }
    return 0;
}

}  // namespace tarvolen::core::exchange
