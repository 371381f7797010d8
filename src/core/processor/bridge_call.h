#pragma once
// A job's call through the HTTP bridge, with the bookkeeping every calling job
// shares: the settings read at the job's start (time-outs, proxy, connection
// groups, call log), the request body kept when responses are logged, the
// network time, and on failure the call log and the classified result text.

#include <string>

namespace tarvolen::core::processor {

class JobContext;
struct JobOutcome;

struct BridgeReply {
    bool ok = false;       // the call log begins with "RESULT=OK"
    std::string response;  // "" when the bridge gave no answer
    std::string log;       // "empty log" when the bridge gave no log
};

// Calls the bridge for `job`: sets Request (a POST's body, only while response_log
// is 1) and ms_net on the job. The application key and the session token are the
// bridge's own business and never pass through here.
BridgeReply CallBridge(JobContext& job, const std::string& method, const std::string& url,
                       const std::string& headers, const std::string& request);

// How a job ends after a failed call: HttpLog = the log (and Response = the answer
// when `keepResponse`), closed as failed with fun_HttpGetErr of the log.
JobOutcome BridgeFailure(JobContext& job, const BridgeReply& reply, bool keepResponse = true);

}  // namespace tarvolen::core::processor
