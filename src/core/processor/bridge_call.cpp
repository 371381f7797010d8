/*
 * Sends one job's HTTP request through the exchange bridge with the job's proxy, timeout and
 * logging settings, and times the call. CallBridge returns the bridge's reply, and BridgeFailure
 * turns a failed reply into the job's failure outcome.
 */
#include "core/processor/bridge_call.h"

#include <chrono>

#include "core/exchange/http_bridge.h"
#include "core/processor/processor.h"

namespace tarvolen::core::processor {

BridgeReply CallBridge(JobContext& job, const std::string& method, const std::string& url,
                       const std::string& headers, const std::string& request) {
    const JobSettings& s = job.settings;
    // The request body is kept on the job only for a POST, and only while response logging is on.
    if (s.responseLog && method == "POST") job.request = request;
    exchange::HttpGetCall call;
    call.method = method;
    call.url = url;
    call.headers = headers;
    call.proxyUrl = s.proxyServer;
    call.proxyUid = s.proxyServerUsername;
    call.proxyPwd = s.proxyServerPassword;
    call.request = request;
    call.logEnabled = s.responseLog;
    call.timeout1 = static_cast<int>(s.requestTimeout);
    call.timeout2 = static_cast<int>(s.responseTimeout);
    call.groups = static_cast<int>(s.servicepointGroups);
    const auto t1 = std::chrono::steady_clock::now();
    exchange::HttpGetResult r = exchange::HttpGet(call);
    // msNet is the steady-clock time of the bridge call alone, in milliseconds, so a change of the
    // wall clock cannot skew it.
    job.msNet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count();
    BridgeReply out;
    out.response = r.response.value_or("");
    out.log = r.log.empty() ? "empty log" : r.log;
    // Success depends on the log alone: a log that does not begin with "RESULT=OK" fails, and so
    // does an empty log, which is replaced by "empty log" above.
    out.ok = out.log.compare(0, 9, "RESULT=OK") == 0;
    return out;
}

JobOutcome BridgeFailure(JobContext& job, const BridgeReply& reply, bool keepResponse) {
    job.httpLog = reply.log;
    // The failure's message is read from the bridge log, while the response body is kept only when
    // the caller asks for it.
    if (keepResponse) job.response = reply.response;
    return JobOutcome::failure(fun_HttpGetErr(reply.log));
}

}  // namespace tarvolen::core::processor
