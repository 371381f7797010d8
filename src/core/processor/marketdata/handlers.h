#pragma once
// The market-data job handlers, registered with the job processor by process
// name: listEventTypes, listMarketTypes, listCompetitions, getMeetings,
// listEvents, listMarketCatalogue, listMarketCatalogueRunners, listMarketBook
// and listMarketBookFull. Each (but getMeetings) is one exchange call made by
// the processor's call pattern, then its parser.

#include <functional>
#include <optional>
#include <string>

namespace tarvolen::core::processor {

class JobContext;

// One POST to the exchange: the response text (unset when no request could be
// made) and the call log, which begins "RESULT=OK" exactly when the call succeeded.
struct ExchangeReply {
    std::optional<std::string> response;
    std::string log;
};
using ExchangeCall = std::function<ExchangeReply(const JobContext& job, const std::string& url,
                                                 const std::string& headers, const std::string& body)>;

// The way the handlers reach the exchange: the HTTP bridge by default (which
// adds the application key and the session token). Tests may put a stand-in
// here; an empty call restores the bridge.
void SetMarketDataExchangeCall(ExchangeCall call);

// Registers the handlers above (safe to call more than once).
void RegisterMarketDataHandlers();

}  // namespace tarvolen::core::processor
