// The simulated exchange world: sports, events, markets, runners, prices, orders and
// accounts, advanced by a simulated clock. Internal to the local exchange; every call is
// made under the owner's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/exchange.h"
#include "sim/ladder.h"

namespace tarvolen::sim {

using Json = nlohmann::ordered_json;
using Cents = std::int64_t;

// splitmix64: small, fast and the same on every platform, so a seed gives the same world.
class Rng {
  public:
    explicit Rng(std::uint64_t seed = 1) : state_(seed) {}
    std::uint64_t next();
    std::uint64_t state() const { return state_; }  // Rng(state()) goes on with the same numbers
    double uniform();                               // [0, 1)
    double normal();                                // standard normal
    int range(int lo, int hi);                      // [lo, hi]
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(range(0, static_cast<int>(v.size()) - 1))];
    }

  private:
    std::uint64_t state_;
};

std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b);
// The selection id a name gets unless an earlier name took it (then the next free one).
std::int64_t baseSelectionId(const std::string& name);

// An exchange exception (answered as a JSON-RPC error with code -32099).
struct ApiError {
    std::string code;
    std::string details;
};

// A JSON-RPC protocol error (no data member).
struct RpcError {
    int code;
    std::string message;
};

enum class Side { Back, Lay };
enum class Persistence { Lapse, Persist, MarketOnClose };

struct Fill {
    double price;
    Cents size;
    std::int64_t timeMs;
};

struct Order {
    std::string betId;
    std::int64_t seq = 0;
    int marketIdx = 0;
    int runnerIdx = 0;
    int accountIdx = 0;
    Side side = Side::Back;
    std::string orderType = "LIMIT";  // LIMIT, LIMIT_ON_CLOSE, MARKET_ON_CLOSE
    Persistence persistence = Persistence::Lapse;
    int tick = -1;           // requested price (LIMIT, LIMIT_ON_CLOSE)
    Cents size = 0;          // requested stake (LIMIT)
    Cents bspLiability = 0;  // liability (LIMIT_ON_CLOSE, MARKET_ON_CLOSE)
    std::vector<Fill> fills;
    Cents matched = 0, cancelled = 0, lapsed = 0, voided = 0;
    std::int64_t placedMs = 0, matchedMs = 0, completedMs = 0;
    std::string customerOrderRef, customerStrategyRef;
    bool priceReduced = false;
    bool settled = false;
    std::int64_t settledMs = 0;
    Cents profit = 0;
    bool won = false;
    bool spPending = false;  // waits for the starting price at the off

    Cents remaining() const { return spPending ? 0 : size - matched - cancelled - lapsed - voided; }
    bool executable() const { return !spPending && orderType == "LIMIT" && remaining() > 0; }
    double avgPrice() const;
};

struct Level {
    int tick;
    Cents size;
};

struct Runner {
    std::int64_t selectionId = 0;
    std::string name;
    int sortPriority = 0;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::string status = "ACTIVE";  // ACTIVE, WINNER, LOSER, REMOVED
    double adjustmentFactor = 0;
    std::int64_t removalMs = 0;
    double prob = 0;              // the market's current view of this runner's chance
    std::vector<Level> genBack;   // generated offers shown in availableToBack, best (highest) first
    std::vector<Level> genLay;    // generated offers shown in availableToLay, best (lowest) first
    std::map<int, Cents> traded;  // tick -> volume
    Cents totalMatched = 0;
    int lastTradedTick = -1;
    double actualSp = 0;
    std::deque<std::pair<std::int64_t, double>> history;  // (time, last traded price) for charts
};

struct Event {
    std::string id;
    std::string name;
    std::string countryCode;
    std::string timezone;
    std::string venue;
    std::int64_t openMs = 0;
    std::string eventTypeId;
    std::string competitionId;  // empty for racing
};

struct Competition {
    std::string id;
    std::string name;
    std::string region;
    std::string eventTypeId;
};

struct Market {
    std::string marketId;
    int eventIdx = 0;
    std::string marketType;
    std::string marketName;
    std::string raceType;  // racing only
    std::int64_t startMs = 0;
    std::int64_t offMs = 0, endMs = 0, closeMs = 0;
    std::string status = "OPEN";
    bool inplay = false;
    int betDelay = 0;
    int inplayDelay = 0;
    std::int64_t version = 1;
    int numberOfWinners = 1;
    bool turnInPlayEnabled = true;
    bool bspMarket = false;
    bool persistenceEnabled = true;
    double baseRate = 5.0;
    double liquidity = 100.0;  // typical size of a price level, in account money
    double probSum = 1.0;      // what the runners' chances add up to (places for place markets)
    bool racing = false;
    std::vector<Runner> runners;
    std::vector<int> result;  // runner indexes that win (place) at settlement
    Cents totalMatched = 0;
    std::int64_t lastMatchMs = 0;
    std::int64_t simMs = 0;  // the market has been advanced up to here
    bool settled = false;
    bool forced = false;  // a control call holds the status; the schedule no longer moves it
    bool offDone = false;
    bool endDone = false;
    int plannedRemoval = -1;  // runner index withdrawn at removalAtMs
    std::int64_t removalAtMs = 0;
    double plannedRf = 0;
    Rng rng;
    std::vector<int> orders;  // indexes into World::orders_
    std::int64_t day = 0;     // the racing day whose generation made the market
};

struct Session {
    std::string token;
    int accountIdx = 0;
    std::string appKey;
    std::int64_t expiresMs = 0;
};

struct AccountState {
    Account cfg;
    Cents balance = 0;
    Cents exposureLimit = 0;
    Cents commissionPaid = 0;
    std::string vendorClientId;
    std::map<std::string, std::int64_t> customerRefs;  // ref -> time of use
    std::map<int, Cents> marketCommission;             // market index -> commission charged
};

class World {
  public:
    World(const Config& config, std::int64_t startMs);
    // A world that goes on from a state that saveState() gave: the same days with the same
    // market, event and selection ids, the accounts and their orders. Markets with orders
    // continue from where they were and are brought up to `startMs`, so a race run meanwhile is
    // settled now; the other markets are made afresh for `startMs`. Throws std::exception when
    // the state cannot be taken whole (nothing of it is half used: the caller starts afresh).
    World(const Config& config, std::int64_t startMs, const Json& state);

    // What a later start needs to go on: the clock, the days made with the counters they
    // started from, the accounts, the orders (bets finished more than `kKeptDays` days ago are
    // left out) and the markets that hold them.
    // As the text of a JSON object; the parts that did not change since the last save (a bet, a
    // settled market) are not serialised again. `movedPrices` false: the markets that still move
    // are written as the last save wrote them (a save for the clock alone; a later start moves
    // them on from there in the same way).
    std::string saveState(bool movedPrices = true) const;
    static constexpr int kKeptDays = 90;
    // A digest of what saveState() keeps, time and prices aside: it moves when a bet, an account,
    // the status of a market that holds bets or the days made change. While it stays, a save
    // would differ only in the clock and in the prices of the markets that hold bets, which a
    // later start moves on from the state saved before in the same way.
    std::uint64_t stateDigest() const;
    // The seed of the world (a saved state keeps the seed it was made with).
    std::uint64_t seed() const { return config_.seed; }
    std::size_t orderCount() const { return orders_.size(); }

    // Brings the world's calendar up to `nowMs` (new racing days appear as time passes).
    void advanceTo(std::int64_t nowMs);
    std::int64_t nowMs() const { return now_; }

    // --- identity --------------------------------------------------------------------------
    // Returns the status and error of a login and sets `token` on success.
    std::pair<std::string, std::string> login(const std::string& user, const std::string& password,
                                              const std::string& appKey, std::string& token);
    const Session* session(const std::string& token);
    // The index of an account by user name (the first account for ""); -1 when unknown.
    int accountIndex(const std::string& username) const;
    // Adds an account (another customer of the exchange); false when its user name is taken.
    bool addAccount(const Account& account);
    // Money paid into (`amount` > 0) or taken out of (`amount` < 0) an account's balance, as its
    // owner would (0 only reads it); refused (false) for an unknown account or where the balance
    // would fall below 0. `balance` and `available` (the available-to-bet balance, less what the
    // account's bets hold) are those after it.
    bool transferFunds(const std::string& username, Cents amount, Cents& balance, Cents& available);
    bool keepAlive(const std::string& token);
    bool logout(const std::string& token);
    void expireSessions();

    // --- JSON-RPC operations (operation name without prefix) -------------------------------
    Json betting(const std::string& op, const Json& params, int accountIdx);
    Json account(const std::string& op, const Json& params, int accountIdx);
    // The weight of a market-data request (0 for other operations).
    double requestWeight(const std::string& op, const Json& params) const;
    // The bet delay (seconds) a placement on this market waits now: 0 before the off.
    int betDelayOf(const std::string& marketId);

    // --- control -----------------------------------------------------------------------------
    bool forceMarketState(const std::string& marketId, const std::string& state);
    bool settleMarket(const std::string& marketId, const std::vector<std::int64_t>& winners);
    bool removeRunner(const std::string& marketId, std::int64_t selectionId, double rf);
    bool setRunnerPrice(const std::string& marketId, std::int64_t selectionId, double price);
    Json marketSummaries(const Json& filter);
    // Another customer takes `size` of the resting order `betId`: an order of `accountIdx` on the
    // other side at the resting order's price, matched against that order alone (the offers in
    // front of it stay where they are). Returns the new order's bet id, or "" with `error` set
    // (an exchange error code) when the order is not resting, the size is not part of what
    // rests, the account is the order's own or lacks the funds.
    std::string crossOrder(const std::string& betId, Cents size, int accountIdx, std::string& error);
    // Whether a call's parameters name the market: by its id (marketId, marketIds) or by the bet
    // id of one of its orders (betIds).
    bool callNamesMarket(const Json& params, const std::string& marketId) const;
    // Whether the market is closed now; false for an unknown market.
    bool marketClosed(const std::string& marketId);

    // --- content ------------------------------------------------------------------------------
    // Chart data of a runner: (time, price) points; false for an unknown runner. The market is
    // given by its exchange id or by its number without the "1." prefix.
    bool chartPoints(const std::string& marketId, std::int64_t selectionId, std::vector<double>& prices);

  private:
    // scenario
    void setUpAccounts();
    void appendAccount(const Account& account);
    void generateDay(std::int64_t day);
    void generateRacing(std::int64_t day, Rng& rng);
    void generateSports(std::int64_t day, Rng& rng);
    int addEvent(Event e);
    // `further`: a market of a further meeting, numbered in a range of its own.
    std::string nextMarketId(bool further = false);
    std::string nextEventId();
    std::int64_t selectionIdFor(const std::string& name);

    // market life
    int findMarket(const std::string& marketId) const;
    void advanceMarket(Market& m, std::int64_t t);
    void priceStep(Market& m, std::int64_t t);
    void regenerateBook(Market& m, Runner& r);
    void matchResting(Market& m, int runnerIdx, std::int64_t t);
    void randomFlow(Market& m, int runnerIdx, std::int64_t t);
    void turnInPlay(Market& m, std::int64_t t);
    void suspendAtOff(Market& m, std::int64_t t);
    void closeAndSettle(Market& m, std::int64_t t);
    void applyRemoval(Market& m, int runnerIdx, double rf, std::int64_t t);
    void initialiseClosed(Market& m);
    void seedBook(Market& m);
    void reconcileStartingPrices(Market& m, std::int64_t t);
    void lapseRemaining(Market& m, std::int64_t t, bool onlyLapse);
    double fairPrice(const Market& m, const Runner& r) const;
    std::vector<Level> displayBack(const Market& m, int runnerIdx) const;
    std::vector<Level> displayLay(const Market& m, int runnerIdx) const;
    void recordTrade(Market& m, Runner& r, int tick, Cents size, std::int64_t t);
    void normalise(Market& m);

    // orders
    Cents matchIncoming(Market& m, Order& o, std::int64_t t, bool fillOrKill, Cents minFill);
    void addFill(Market& m, Order& o, double price, Cents size, std::int64_t t);
    void complete(Order& o, std::int64_t t);
    // The account's worst case over the market's outcomes (negative or 0), with `placing` counted
    // as unmatched bets of the account.
    Cents marketExposure(int accountIdx, int marketIdx, const std::vector<Order>& placing = {}) const;
    Cents totalExposure(int accountIdx) const;
    // Whether the account's funds and exposure limit let it add `placing` to the market.
    bool fundsAllow(int accountIdx, int marketIdx, const std::vector<Order>& placing) const;
    bool duplicateRef(int accountIdx, const Json& params);

    // operations
    Json listEventTypes(const Json& p);
    Json listCompetitions(const Json& p);
    Json listCountries(const Json& p);
    Json listMarketTypes(const Json& p);
    Json listEvents(const Json& p);
    Json listVenues(const Json& p);
    Json listMarketCatalogue(const Json& p);
    Json listMarketBook(const Json& p, int accountIdx);
    Json placeOrders(const Json& p, int accountIdx);
    Json cancelOrders(const Json& p, int accountIdx);
    Json replaceOrders(const Json& p, int accountIdx);
    Json updateOrders(const Json& p, int accountIdx);
    Json listCurrentOrders(const Json& p, int accountIdx);
    Json listClearedOrders(const Json& p, int accountIdx);
    Json listMarketProfitAndLoss(const Json& p, int accountIdx);

    std::vector<int> filterMarkets(const Json& filter, bool includeClosed = false);
    Json orderJson(const Order& o) const;
    Json placeInstructionEcho(const Order& o) const;

    Config config_;
    std::int64_t now_ = 0;
    Rng tokenRng_;
    std::set<std::int64_t> days_;
    // The days in the order they were made, each with the counters it started from: made again
    // from these, a day gets the same ids whatever else was made before it.
    struct DayMade {
        std::int64_t day;
        std::int64_t markets, furtherMarkets, events;
    };
    std::vector<DayMade> daysMade_;
    std::vector<Event> events_;
    std::vector<Competition> competitions_;
    std::vector<Market> markets_;
    std::map<std::string, int> marketIndex_;
    std::vector<Order> orders_;
    std::map<std::string, int> orderIndex_;
    std::vector<AccountState> accounts_;
    std::map<std::string, Session> sessions_;
    std::deque<std::int64_t> recentLogins_;
    std::int64_t loginBanUntil_ = 0;
    std::int64_t nextBetId_ = 0;
    std::int64_t nextSeq_ = 0;
    std::int64_t marketCounter_ = 0;
    std::int64_t furtherMarketCounter_ = 0;  // markets of the further meetings
    std::int64_t eventCounter_ = 0;
    std::map<std::string, std::int64_t> selectionIds_;
    std::set<std::int64_t> usedSelectionIds_;
    // The saved text of each bet with the stamp of the bet it was made from, and of each market
    // with whether it was settled then, by index: a save serialises only what changed since.
    mutable std::vector<std::pair<std::uint64_t, std::string>> savedOrderText_;
    mutable std::vector<std::pair<bool, std::string>> savedMarketText_;
};

// Helpers shared by the server and the world.
std::string isoTime(std::int64_t ms);
std::int64_t parseIsoTime(const std::string& text);  // -1 when not a time
double money(Cents c);
Cents toCents(double amount);

}  // namespace tarvolen::sim
