// The market-data handlers: compose the body, make the call by the processor's
// pattern (the failed-call rule, then the error-code rule where it applies),
// run the parser, and record the parser's stage times.

#include "core/processor/marketdata/handlers.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/marketdata/json_read.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/processor.h"

namespace tarvolen::core::processor {

namespace {

// Guards the installed exchange call. SetMarketDataExchangeCall writes it and currentCall copies
// it, and the two may run on different job threads.
std::mutex callMutex;
// A function-local static, so it is built on first use. An empty std::function here means nothing
// is installed.
ExchangeCall& installedCall() {
    static ExchangeCall call;
    return call;
}

// The default call. It describes a POST to the exchange: proxy settings and the two timeouts come
// from the job's settings, and the proxy password comes from the bridge's registry. It then hands
// the bridge's response and log back as an ExchangeReply.
ExchangeReply bridgeCall(const JobContext& ctx, const std::string& url, const std::string& headers,
                         const std::string& body) {
    exchange::HttpGetCall call;
    call.method = "POST";
    call.url = url;
    call.headers = headers;
    call.proxyUrl = ctx.settings.proxyServer;
    call.proxyUid = ctx.settings.proxyServerUsername;
    call.proxyPwd = exchange::RegisteredProxyPassword();
    call.request = body;
    call.logEnabled = ctx.settings.responseLog;
    call.timeout1 = static_cast<int>(ctx.settings.requestTimeout);
    call.timeout2 = static_cast<int>(ctx.settings.responseTimeout);
    call.groups = static_cast<int>(ctx.settings.servicepointGroups);
    auto result = exchange::HttpGet(call);
    return {std::move(result.response), std::move(result.log)};
}

// Returns the installed call by value while holding the lock. A job that has taken its call keeps
// using it even if another thread installs a different one meanwhile. With nothing installed, it
// falls back to bridgeCall.
ExchangeCall currentCall() {
    std::lock_guard lock(callMutex);
    if (installedCall()) return installedCall();
    return bridgeCall;
}

// The job's id, process and three parameter strings, in the shape the request builders and parsers
// take.
MarketDataJob jobOf(const JobContext& ctx) {
    return MarketDataJob{ctx.id, ctx.process, ctx.parameters, ctx.parameters2, ctx.parameters3};
}

using Parser = ParseOutcome (*)(db::Connection&, const MarketDataJob&, std::string_view, const ParseContext&);

// Runs a parser, collecting its stage times and recording them afterwards while timing is on.
JobOutcome runParser(JobContext& ctx, Parser parser, const std::string& response) {
    // Tag and duration of each stage the parser reports, in the order reported.
    std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> stages;
    // Read once. When timing is off, pc.timer stays empty and the parser's stage reports go
    // nowhere.
    const bool timing = db::TimingEnabled(ctx.db());
    ParseContext pc{&ctx.clock(), {}};
    if (timing) {
        // Captures stages by reference. This holds up because the parser runs synchronously inside
        // this function and the ParseContext does not outlive it.
        pc.timer = [&stages](std::string_view tag, std::chrono::steady_clock::duration d) {
            stages.emplace_back(std::string(tag), d);
        };
    }
    const ParseOutcome outcome = parser(ctx.db(), jobOf(ctx), response, pc);
    // Done with the answer's document: the buffers a huge answer grew this thread's parser to go
    // now, with the answer itself, and are given back together.
    marketdata_json::ReleaseGrownParser();
    // All stages are recorded after the parser returns, each stopped at "now minus its own
    // duration". For example, stages of 5 ms and 40 ms are stopped at now-5ms and now-40ms.
    if (timing) {
        const auto now = ctx.clock().now();
        for (const auto& [tag, d] : stages) {
            db::sp_TimStop(ctx.db(), tag,
                           now - std::chrono::duration_cast<std::chrono::system_clock::duration>(d),
                           &ctx.clock());
        }
    }
    // A refused answer closes the job with the parser's error text.
    if (!outcome.ok) {
        // Keep what came, so the System Monitor can show why it was refused.
        ctx.response = response;
        return JobOutcome::failure(outcome.error);
    }
    return JobOutcome::success();
}

// One exchange call by the processor's pattern. Returns the outcome when the
// job ends here (failed call or error code); otherwise the response text.
std::optional<JobOutcome> call(JobContext& ctx, const std::string& body, bool errorCodeTest,
                               std::string& response, std::string& log) {
    // Each market-data call goes to the one configured endpoint.
    const std::string url = ctx.settings.defaultEndPoint;
    const std::string headers = "Accept-Encoding:gzip, deflate";
    // The request body is kept on the job only when response logging is on.
    if (ctx.settings.responseLog) ctx.request = body;
    // steady_clock, so a wall-clock change during the call cannot distort msNet, the call's
    // duration in milliseconds.
    const auto t1 = std::chrono::steady_clock::now();
    ExchangeReply reply = currentCall()(ctx, url, headers, body);
    ctx.msNet =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count();
    // An empty log is replaced with text. It still fails the RESULT=OK test below, but
    // fun_HttpGetErr then gets something to read.
    if (reply.log.empty()) reply.log = "empty log";
    // When no request could be made, the response is unset and becomes an empty string.
    response = reply.response.value_or("");
    log = reply.log;
    // A prefix test. A log shorter than nine characters compares unequal and counts as a failed
    // call.
    if (reply.log.compare(0, 9, "RESULT=OK") != 0) {
        ctx.httpLog = reply.log;
        ctx.response = response;
        // On a failed call the log and the response are kept whatever the logging setting, and the
        // result text is derived from the log.
        return JobOutcome::failure(fun_HttpGetErr(reply.log));
    }
    // Only handlers that pass true look for an exchange error code in an answer that arrived.
    if (errorCodeTest) {
        if (auto code = ExchangeErrorCode(response)) return JobOutcome::failure(*code);
    }
    // On success, the response and the log are kept only when logging is on.
    if (ctx.settings.responseLog) {
        ctx.response = response;
        ctx.httpLog = reply.log;
    }
    return std::nullopt;
}

// A null parser means the successful call alone ends the job, as listEventTypes does.
JobOutcome callAndParse(JobContext& ctx, const std::string& body, bool errorCodeTest, Parser parser) {
    std::string response, log;
    if (auto done = call(ctx, body, errorCodeTest, response, log)) return *done;
    if (!parser) return JobOutcome::success();
    auto outcome = runParser(ctx, parser, response);
    // On a parser failure, runParser has already kept the response; the call log is added here so
    // both can be shown.
    if (outcome.close == JobOutcome::Close::Failure) ctx.httpLog = log;
    return outcome;
}

}  // namespace

// Replaces the call used by every later currentCall. An empty function makes currentCall fall back
// to bridgeCall.
void SetMarketDataExchangeCall(ExchangeCall call) {
    std::lock_guard lock(callMutex);
    installedCall() = std::move(call);
}

// Registers one lambda per process name. Each lambda builds its request body from the job, and
// most then call and parse.
void RegisterMarketDataHandlers() {
    RegisterJobHandler("listEventTypes", [](JobContext& ctx) {
        return callAndParse(ctx, RequestListEventTypes(), false, nullptr);
    });
    RegisterJobHandler("listMarketTypes", [](JobContext& ctx) {
        return callAndParse(ctx, RequestListMarketTypes(jobOf(ctx)), false, &sp_parse_listMarketTypes);
    });
    RegisterJobHandler("listCompetitions", [](JobContext& ctx) {
        return callAndParse(ctx, RequestListCompetitions(jobOf(ctx)), true, &sp_parse_Competitions);
    });
    RegisterJobHandler("getMeetings", [](JobContext& ctx) {
        // Calls getMeetings directly with the job's clock and no timer. Whatever it does, the job
        // is reported as a success from here.
        getMeetings(ctx.db(), ParseContext{&ctx.clock(), {}});
        return JobOutcome::success();
    });
    RegisterJobHandler("listEvents", [](JobContext& ctx) {
        // A missing row or a null column reads as 0, so the request is then built as for a sport
        // without competitions.
        const bool hasCompetitions =
            ctx.db()
                .queryInt("SELECT HasCompetitions FROM tbl_EventTypes WHERE Code = ?", ctx.parameters)
                .value_or(0) == 1;
        return callAndParse(ctx, RequestListEvents(jobOf(ctx), hasCompetitions), true, &sp_parse_listEvents);
    });
    RegisterJobHandler("listMarketCatalogue", [](JobContext& ctx) {
        return callAndParse(ctx, RequestListMarketCatalogue(jobOf(ctx)), true, &sp_parse_listMarketCatalogue);
    });
    RegisterJobHandler("listMarketCatalogueRunners", [](JobContext& ctx) {
        return callAndParse(ctx, RequestListMarketCatalogueRunners(jobOf(ctx)), true,
                            &sp_parse_listMarketCatalogue_Runners);
    });
    RegisterJobHandler("listMarketBook", [](JobContext& ctx) {
        // Only listMarketBook passes the available-stakes offset. Both book handlers share one
        // parser, which tells a full book apart by the job's process name.
        return callAndParse(ctx, RequestListMarketBook(jobOf(ctx), ctx.settings.availableStakesOffset), true,
                            &sp_parse_listMarketBook);
    });
    RegisterJobHandler("listMarketBookFull", [](JobContext& ctx) {
        return callAndParse(ctx, RequestListMarketBookFull(jobOf(ctx)), true, &sp_parse_listMarketBook);
    });
}

}  // namespace tarvolen::core::processor
