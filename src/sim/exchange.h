// The local exchange: an in-process HTTP server on loopback that answers the identity,
// betting, account and content calls as the real exchange does, over a seeded simulated
// racing day. Tests start it on a free port; `tarvolen-exchange` runs it standalone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvolen::sim {

struct Account {
    std::string username;
    std::string password;
    std::string currency = "GBP";
    double balance = 1000.0;
    double exposureLimit = -10000.0;  // negative, as the exchange reports it
    double discountRate = 0.0;        // commission discount in percent
    std::string firstName = "Demo";
    std::string lastName = "User";
};

struct Config {
    std::string host = "127.0.0.1";
    int port = 0;  // 0 = pick a free port
    std::uint64_t seed = 1;
    double speed = 1.0;            // simulated seconds per real second; 0 = the clock moves only by control
    std::int64_t startTimeMs = 0;  // simulated start (ms since the epoch, UTC); 0 = the wall clock
    std::string appKey = "Qw3TzPa8LmXe2RbK";
    std::vector<Account> accounts;  // empty = one practice account "demo"/"demo" in GBP
    // Worker threads; each keep-alive connection holds one while it stays open, and the program
    // keeps a connection for each of its queues' readers (many at once on a busy day).
    int threads = 160;
    // The file the exchange keeps its state in (accounts, bets, the markets that hold them, the
    // days made) and goes on from at the next start; empty = nothing is kept.
    std::string statePath;
    // How many of the newest requests the `requests` control keeps (older ones are let go, so
    // that an exchange left running all day does not grow without end); 0 = none.
    std::size_t keptRequests = 5000;
};

struct ReceivedRequest {
    std::int64_t seq = 0;  // the running number of the request since the start (1, 2, ...)
    std::int64_t simTimeMs = 0;
    std::string method;
    std::string path;  // with the query string
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // Value of the first header of this name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
};

// A failure to inject into the next matching call(s).
struct InjectedFailure {
    std::string pathContains;  // empty = any path
    std::string rpcMethod;     // operation name such as "placeOrders"; empty = any
    std::string bodyContains;  // only a call whose request body holds this text; empty = any
    std::string errorCode;     // exchange error code answered as an exception (e.g. "TOO_MANY_REQUESTS");
                               // for placeOrders also "TIMEOUT" (report TIMEOUT, the bet is placed all the
                               // same) and "TIMEOUT_LAPSED" (report TIMEOUT, nothing is placed)
    int httpStatus = 0;        // answer this HTTP status with a short body instead
    int delayMs = 0;           // wait this long (real time) before answering
    int count = 1;             // how many calls it applies to
    std::string answerBody;    // answer this text with HTTP 200 instead of the real answer
    bool truncate = false;     // answer only the first half of the real answer (HTTP 200)
    int padBytes = 0;          // perform the call and answer it whole, with this many blanks before its
                               // last brace: a huge answer that still reads as the real one
    bool process = false;  // with answerBody or httpStatus: perform the call all the same before answering
    int placeLateMs = 0;   // placeOrders with errorCode "TIMEOUT": the bet is placed this many
                           // simulated ms after the call instead of at once (a placement held up
                           // in the exchange past the program's last look-up)
    // Perform the call and leave this field out of the first object of the answer's result that
    // holds it (one order of a list answer; of each call's answer in a batch), e.g. "sizeCancelled".
    std::string omitField;
    // Never used up: applies to every matching call until cleared (clearFailures). A failure
    // armed for a number of calls is met before a persistent one.
    bool persistent = false;
    // Applies only to a call whose parameters name this market: its id, or the bet id of one of
    // its orders (as a look-up of settled bets names them); empty = any call.
    std::string marketId;
    // With marketId: applies only once that market is closed (the look-ups that follow its close).
    bool marketClosed = false;
    // With marketId: the call is performed and the market's orders are left out of every list of
    // its answer, as a settled list that lags behind the market's settle. Also met by a call that
    // names no market and no bet (it would list that market's orders too).
    bool withholdMarket = false;
    // A name that clearFailures can take it back by, leaving the failures of other names armed.
    std::string tag;
};

class Exchange {
  public:
    explicit Exchange(Config config = {});
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Binds and starts serving on a background thread. Throws std::runtime_error when it cannot bind.
    void start();
    void stop();
    int port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:<port>"
    // One line on what the start made of the state file: gone on from it, or a fresh day and why.
    // Empty without a state file.
    std::string stateReport() const;

    // --- control -----------------------------------------------------------------------
    std::int64_t nowMs() const;
    void advanceClock(std::int64_t ms);

    // Forces a market's state: "OPEN", "SUSPENDED", "INPLAY" (turns it in play now), "CLOSED"
    // (settles it with the simulated result). Returns false for an unknown market or state.
    bool forceMarketState(const std::string& marketId, const std::string& state);
    // Closes and settles a market with the given winners (selection ids).
    bool settleMarket(const std::string& marketId, const std::vector<std::int64_t>& winners);
    // Withdraws a runner with the given adjustment factor (percent).
    bool removeRunner(const std::string& marketId, std::int64_t selectionId, double adjustmentFactor);
    // Moves a runner's best available back price to `price` (a ladder price); the lay side
    // follows one tick above. Resting bets that the move reaches are matched.
    bool setRunnerPrice(const std::string& marketId, std::int64_t selectionId, double price);

    void injectFailure(const InjectedFailure& failure);
    // Takes back the failures not yet used up (persistent ones included) for calls whose
    // operation name contains `rpcMethod` (empty = all) and, when `tag` is given, that carry that
    // tag; returns how many were taken back.
    int clearFailures(const std::string& rpcMethod = "", const std::string& tag = "");
    // Places an order for an account as if another program of the account had sent it
    // (optionally with a customer order reference); returns the new bet id, or "" when
    // the exchange refused it. `username` empty: the first account.
    std::string placeOrder(const std::string& marketId, std::int64_t selectionId, const std::string& side,
                           double size, double price, const std::string& customerOrderRef,
                           const std::string& username = "");
    // The newest requests received (at most Config::keptRequests), oldest first.
    std::vector<ReceivedRequest> requests() const;
    void clearRequests();

    // The control interface as JSON (the same one that POST /control/<action> serves).
    // Returns the JSON answer text. Besides the calls above: "padded" answers how many padded
    // answers (InjectedFailure::padBytes) were answered and the most answered at once.
    std::string control(const std::string& action, const std::string& jsonBody);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvolen::sim
