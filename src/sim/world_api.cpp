// The JSON-RPC operations of the betting and account services, and the identity service's
// sessions. Answers keep the exchange's member names and order.
#include <algorithm>
#include <cmath>

#include "sim/json_util.h"
#include "sim/world.h"

namespace tarvolen::sim {
namespace {

// Maps the few known event type ids to display names. Any other id, including an empty one, is
// reported as "Other", so listEventTypes and the catalogue always have a name to show.
const char* eventTypeName(const std::string& id) {
    if (id == "7") return "Horse Racing";
    if (id == "4339") return "Greyhound Racing";
    if (id == "1") return "Soccer";
    if (id == "2") return "Tennis";
    return "Other";
}

// Standard Base64 encoding with '=' padding. The input is read in groups of three bytes, and each
// group produces four output characters.
std::string base64(const unsigned char* data, std::size_t n) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        // Packs up to three bytes into a 24-bit value, first byte highest. Bytes past the end
        // count as zero, so a short final group still yields two or three valid six-bit indices.
        const unsigned v = static_cast<unsigned>(data[i]) << 16 |
                           (i + 1 < n ? static_cast<unsigned>(data[i + 1]) << 8 : 0u) |
                           (i + 2 < n ? static_cast<unsigned>(data[i + 2]) : 0u);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        // A final group with one byte ends in two '=' and one with two bytes ends in one '='. For
        // example, 32 bytes make ten full groups plus a two-byte group, which gives 44 characters
        // ending in a single '='.
        out += i + 1 < n ? tbl[(v >> 6) & 63] : '=';
        out += i + 2 < n ? tbl[v & 63] : '=';
    }
    return out;
}

bool wildcardMatch(const std::string& text, const std::string& pattern) {
    // Case-insensitive search; '*' stands for any text.
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string t = lower(text);
    std::string p = lower(pattern);
    std::size_t pos = 0;
    std::size_t start = 0;
    // The pattern is split at each '*', and each non-empty piece must occur in the text, in order,
    // after the end of the previous piece's match. Text before the first piece and after the last
    // is never checked. "ch*sea" matches "Chelsea" because "ch" is found at 0 and "sea" at 4. A
    // pattern with no '*' is a plain substring search.
    while (start <= p.size()) {
        const std::size_t star = p.find('*', start);
        const std::string part =
            p.substr(start, star == std::string::npos ? std::string::npos : star - start);
        if (!part.empty()) {
            const std::size_t f = t.find(part, pos);
            if (f == std::string::npos) return false;
            pos = f + part.size();
        }
        // The last piece has been handled once no further '*' is found. Ending here stops start
        // from running past the pattern.
        if (star == std::string::npos) break;
        start = star + 1;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// identity
// ---------------------------------------------------------------------------------------

std::pair<std::string, std::string> World::login(const std::string& user, const std::string& password,
                                                 const std::string& appKey, std::string& token) {
    // The output token is cleared first, so every failing return leaves it empty.
    token.clear();
    if (appKey.empty() || user.empty() || password.empty()) return {"FAIL", "INPUT_VALIDATION_ERROR"};
    // The ban is checked before the credentials, so even a correct login is refused until
    // loginBanUntil_ has passed.
    if (now_ < loginBanUntil_) return {"FAIL", "TEMPORARY_BAN_TOO_MANY_REQUESTS"};
    int acc = -1;
    // The loop does not stop at the first hit, so if two accounts share a username the later one
    // is used.
    for (std::size_t i = 0; i < accounts_.size(); ++i)
        if (accounts_[i].cfg.username == user) acc = static_cast<int>(i);
    if (acc < 0 || accounts_[static_cast<std::size_t>(acc)].cfg.password != password)
        return {"FAIL", "INVALID_USERNAME_OR_PASSWORD"};
    while (!recentLogins_.empty() && now_ - recentLogins_.front() >= 60'000) recentLogins_.pop_front();
    // Only successful logins are recorded, in a sliding 60-second window. After stale entries are
    // dropped, a hundredth login within 60 seconds starts a 20-minute ban and is itself refused.
    if (recentLogins_.size() >= 100) {
        loginBanUntil_ = now_ + 20 * 60'000;
        return {"FAIL", "TEMPORARY_BAN_TOO_MANY_REQUESTS"};
    }
    recentLogins_.push_back(now_);
    unsigned char bytes[32];
    // Four 64-bit draws fill the 32 token bytes, each draw written low byte first.
    for (int i = 0; i < 32; i += 8) {
        const std::uint64_t v = tokenRng_.next();
        for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    token = base64(bytes, sizeof bytes);  // 44 characters of the Base64 alphabet
    Session s;
    s.token = token;
    s.accountIdx = acc;
    s.appKey = appKey;
    // A session lasts 24 hours from login. keepAlive pushes this back to 24 hours from the time of
    // that call.
    s.expiresMs = now_ + 24LL * 3600 * 1000;
    // Assignment replaces any existing session stored under the same token.
    sessions_[token] = s;
    return {"SUCCESS", ""};
}

// Looks up a live session. An expired session is erased on lookup and reported as absent, so stale
// entries only leave the map when someone asks for them. The returned pointer points into
// sessions_ and is invalidated once that entry is erased.
const Session* World::session(const std::string& token) {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return nullptr;
    if (it->second.expiresMs <= now_) {
        sessions_.erase(it);
        return nullptr;
    }
    return &it->second;
}

bool World::keepAlive(const std::string& token) {
    auto it = sessions_.find(token);
    // Unlike session(), an expired entry is not erased here; the call just returns false.
    if (it == sessions_.end() || it->second.expiresMs <= now_) return false;
    it->second.expiresMs = now_ + 24LL * 3600 * 1000;
    return true;
}

bool World::logout(const std::string& token) {
    // Going through session() means an expired token is erased and reported as false, the same as
    // an unknown one.
    if (!session(token)) return false;
    sessions_.erase(token);
    return true;
}

// Drops every session whatever its expiry time, so every token must log in again.
void World::expireSessions() {
    sessions_.clear();
}

// ---------------------------------------------------------------------------------------
// dispatch
// ---------------------------------------------------------------------------------------

int World::accountIndex(const std::string& username) const {
    // An empty username selects the first account, or -1 when there are no accounts. A name that
    // matches nothing also gives -1.
    if (username.empty()) return accounts_.empty() ? -1 : 0;
    for (std::size_t i = 0; i < accounts_.size(); ++i)
        if (accounts_[i].cfg.username == username) return static_cast<int>(i);
    return -1;
}

// Routes a betting operation to its handler. Params that are not a JSON object are replaced by an
// empty object, so handlers can call contains() and the text helpers without type checks. An
// unknown operation raises the JSON-RPC "Method not found" error -32601.
Json World::betting(const std::string& op, const Json& params, int acc) {
    const Json p = params.is_object() ? params : Json::object();
    if (op == "listEventTypes") return listEventTypes(p);
    if (op == "listCompetitions") return listCompetitions(p);
    if (op == "listCountries") return listCountries(p);
    if (op == "listMarketTypes") return listMarketTypes(p);
    if (op == "listEvents") return listEvents(p);
    if (op == "listVenues") return listVenues(p);
    if (op == "listMarketCatalogue") return listMarketCatalogue(p);
    if (op == "listMarketBook") return listMarketBook(p, acc);
    if (op == "placeOrders") return placeOrders(p, acc);
    if (op == "cancelOrders") return cancelOrders(p, acc);
    if (op == "replaceOrders") return replaceOrders(p, acc);
    if (op == "updateOrders") return updateOrders(p, acc);
    if (op == "listCurrentOrders") return listCurrentOrders(p, acc);
    if (op == "listClearedOrders") return listClearedOrders(p, acc);
    if (op == "listMarketProfitAndLoss") return listMarketProfitAndLoss(p, acc);
    throw RpcError{-32601, "Method not found"};
}

// A negative amount withdraws. The transfer is refused, with no change, when the account is
// unknown or the result would drop below zero. Available funds are worked out the same way as
// availableToBetBalance in getAccountFunds.
bool World::transferFunds(const std::string& username, Cents amount, Cents& balance, Cents& available) {
    const int acc = accountIndex(username);
    if (acc < 0) return false;
    AccountState& a = accounts_[static_cast<std::size_t>(acc)];
    if (a.balance + amount < 0) return false;
    a.balance += amount;
    balance = a.balance;
    available = a.balance + totalExposure(acc);
    return true;
}

Json World::account(const std::string& op, const Json& params, int acc) {
    // acc is used as an index without a range check, so callers must pass a valid account index.
    AccountState& a = accounts_[static_cast<std::size_t>(acc)];
    if (op == "getAccountFunds") {
        const Cents exposure = totalExposure(acc);
        Json j;
        // Available to bet is the balance plus totalExposure(acc), the same value that is reported
        // as exposure below.
        j["availableToBetBalance"] = money(a.balance + exposure);
        j["exposure"] = money(exposure);
        j["retainedCommission"] = 0.0;
        j["exposureLimit"] = money(a.exposureLimit);
        j["discountRate"] = a.cfg.discountRate;
        j["pointsBalance"] = 0;
        j["wallet"] = "UK";
        return j;
    }
    if (op == "getAccountDetails") {
        Json j;
        j["currencyCode"] = a.cfg.currency;
        j["firstName"] = a.cfg.firstName;
        j["lastName"] = a.cfg.lastName;
        j["localeCode"] = "en";
        j["region"] = "GBR";
        j["timezone"] = "GMT";
        j["discountRate"] = a.cfg.discountRate;
        j["pointsBalance"] = 0;
        j["countryCode"] = "GB";
        return j;
    }
    if (op == "listCurrencyRates") {
        // A missing fromCurrency counts as GBP. Any other value raises INVALID_INPUT_DATA, and the
        // fixed table below is returned unchanged.
        const std::string fromCurrency = textOr(params, "fromCurrency", "GBP");
        if (fromCurrency != "GBP") throw ApiError{"INVALID_INPUT_DATA", "only GBP is supported"};
        static const std::pair<const char*, double> rates[] = {
            {"AUD", 1.9123},  {"CAD", 1.7104},  {"DKK", 8.5321}, {"EUR", 1.1142}, {"HKD", 9.8712},
            {"NOK", 13.4176}, {"SEK", 13.2841}, {"SGD", 1.6893}, {"USD", 1.2634}, {"NZD", 2.0761}};
        Json list = Json::array();
        for (const auto& [code, rate] : rates) list.push_back({{"currencyCode", code}, {"rate", rate}});
        return list;
    }
    // Returns the bare stored id as the JSON result rather than an object.
    if (op == "getVendorClientId") return a.vendorClientId;
    throw RpcError{-32601, "Method not found"};
}

// Works out the data weight of a request for the operations that have one; every other operation
// weighs 0. For the catalogue, each of MARKET_DESCRIPTION and RUNNER_METADATA adds 1 and the total
// is multiplied by maxResults. Asking for both with maxResults 100 gives 200.
double World::requestWeight(const std::string& op, const Json& p) const {
    if (op == "listMarketCatalogue") {
        double w = 0;
        for (const std::string& proj : textList(p, "marketProjection"))
            if (proj == "MARKET_DESCRIPTION" || proj == "RUNNER_METADATA") w += 1;
        return w * numberOr(p, "maxResults", 0);
    }
    if (op == "listMarketBook") {
        const Json pp = p.contains("priceProjection") && p["priceProjection"].is_object()
                            ? p["priceProjection"]
                            : Json::object();
        const std::vector<std::string> data = textList(pp, "priceData");
        auto has = [&](const char* x) { return std::find(data.begin(), data.end(), x) != data.end(); };
        double w = 0;
        // EX_BEST_OFFERS is ignored when EX_ALL_OFFERS is also present, matching how
        // listMarketBook chooses between them.
        const bool all = has("EX_ALL_OFFERS"), best = has("EX_BEST_OFFERS") && !all,
                   traded = has("EX_TRADED");
        // Pairs with EX_TRADED have their own combined weights. Otherwise each part is added on
        // its own, so EX_ALL_OFFERS with SP_TRADED gives 17 + 7 = 24.
        if (all && traded)
            w += 32;
        else if (best && traded)
            w += 20;
        else {
            if (all) w += 17;
            if (best) w += 5;
            if (traded) w += 17;
        }
        if (has("SP_AVAILABLE")) w += 3;
        if (has("SP_TRADED")) w += 7;
        // A request with no recognised price data still weighs 2 per market.
        if (w == 0) w = 2;
        // The weight scales with the requested depth relative to the default of 3. EX_BEST_OFFERS
        // plus EX_TRADED (20) at depth 6 weighs 40 per market, so two market ids give 80.
        if (pp.contains("exBestOffersOverrides") && hasKey(pp["exBestOffersOverrides"], "bestPricesDepth"))
            w *= numberOr(pp["exBestOffersOverrides"], "bestPricesDepth", 3) / 3.0;
        return w * static_cast<double>(textList(p, "marketIds").size());
    }
    if (op == "listMarketProfitAndLoss") return 4.0 * static_cast<double>(textList(p, "marketIds").size());
    return 0;
}

// ---------------------------------------------------------------------------------------
// navigation
// ---------------------------------------------------------------------------------------

std::vector<int> World::filterMarkets(const Json& f, bool includeClosed) {
    // Each list filter is optional; an empty or missing list places no restriction on that field.
    const std::vector<std::string> eventTypeIds = textList(f, "eventTypeIds");
    const std::vector<std::string> eventIds = textList(f, "eventIds");
    const std::vector<std::string> competitionIds = textList(f, "competitionIds");
    const std::vector<std::string> marketIds = textList(f, "marketIds");
    const std::vector<std::string> venues = textList(f, "venues");
    const std::vector<std::string> countries = textList(f, "marketCountries");
    const std::vector<std::string> types = textList(f, "marketTypeCodes");
    const std::string textQuery = textOr(f, "textQuery");
    // -1 marks an unset time bound. Both bounds are inclusive on the market start time.
    std::int64_t from = -1, to = -1;
    if (f.is_object() && f.contains("marketStartTime") && f["marketStartTime"].is_object()) {
        if (hasKey(f["marketStartTime"], "from")) from = parseIsoTime(textOr(f["marketStartTime"], "from"));
        if (hasKey(f["marketStartTime"], "to")) to = parseIsoTime(textOr(f["marketStartTime"], "to"));
    }
    const bool inPlayOnly = f.is_object() && f.contains("inPlayOnly") && f["inPlayOnly"].is_boolean() &&
                            f["inPlayOnly"].get<bool>();
    // Membership test used for every list filter: true when the list is empty or contains the
    // value.
    auto in = [](const std::vector<std::string>& v, const std::string& x) {
        return v.empty() || std::find(v.begin(), v.end(), x) != v.end();
    };
    std::vector<int> out;
    for (std::size_t i = 0; i < markets_.size(); ++i) {
        Market& m = markets_[i];
        const Event& e = events_[static_cast<std::size_t>(m.eventIdx)];
        if (!in(eventTypeIds, e.eventTypeId) || !in(eventIds, e.id) || !in(competitionIds, e.competitionId) ||
            !in(marketIds, m.marketId) || !in(venues, e.venue) || !in(countries, e.countryCode) ||
            !in(types, m.marketType))
            continue;
        // This only matters when competitionIds holds an empty string. Events with no competition
        // are still excluded then, even though in() would have let them through.
        if (!competitionIds.empty() && e.competitionId.empty()) continue;
        if (from >= 0 && m.startMs < from) continue;
        if (to >= 0 && m.startMs > to) continue;
        // The text query is matched against the event name, not the market name.
        if (!textQuery.empty() && !wildcardMatch(e.name, textQuery)) continue;
        if (!includeClosed) {
            // Closed markets leave the catalogue; the schedule is applied first.
            if (m.closeMs <= now_ || m.settled) continue;
            // A market whose schedule has fallen behind the clock and whose off time has passed is
            // first brought up to now. This can settle it, which the next check then excludes.
            // Listing operations can therefore change market state.
            if (m.simMs < now_ && m.offMs <= now_) advanceMarket(m, now_);
            if (m.settled) continue;
        }
        // inPlayOnly is applied after the market has been advanced, so a market that has just gone
        // in play is included.
        if (inPlayOnly && !m.inplay) continue;
        out.push_back(static_cast<int>(i));
    }
    // The result is ordered by start time, then by market id compared as text. Every listing that
    // relies on first-appearance order inherits this order.
    std::stable_sort(out.begin(), out.end(), [&](int a, int b) {
        const Market& x = markets_[static_cast<std::size_t>(a)];
        const Market& y = markets_[static_cast<std::size_t>(b)];
        if (x.startMs != y.startMs) return x.startMs < y.startMs;
        return x.marketId < y.marketId;
    });
    return out;
}

Json World::listEventTypes(const Json& p) {
    const Json f = p.contains("filter") ? p["filter"] : Json::object();
    // Counts are kept in first-seen order and then sorted by numeric id, so "7" comes before
    // "4339". Every id must parse with std::stoll.
    std::vector<std::pair<std::string, int>> counts;
    for (int mi : filterMarkets(f)) {
        const std::string id =
            events_[static_cast<std::size_t>(markets_[static_cast<std::size_t>(mi)].eventIdx)].eventTypeId;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == id; });
        if (it == counts.end())
            counts.emplace_back(id, 1);
        else
            ++it->second;
    }
    std::sort(counts.begin(), counts.end(),
              [](const auto& a, const auto& b) { return std::stoll(a.first) < std::stoll(b.first); });
    Json out = Json::array();
    for (const auto& [id, n] : counts)
        out.push_back({{"eventType", {{"id", id}, {"name", eventTypeName(id)}}}, {"marketCount", n}});
    return out;
}

Json World::listCompetitions(const Json& p) {
    const Json f = p.contains("filter") ? p["filter"] : Json::object();
    std::vector<std::pair<std::string, int>> counts;
    for (int mi : filterMarkets(f)) {
        const std::string id =
            events_[static_cast<std::size_t>(markets_[static_cast<std::size_t>(mi)].eventIdx)].competitionId;
        // Markets whose event has no competition are not counted.
        if (id.empty()) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == id; });
        if (it == counts.end())
            counts.emplace_back(id, 1);
        else
            ++it->second;
    }
    Json out = Json::array();
    for (const auto& [id, n] : counts) {
        auto c = std::find_if(competitions_.begin(), competitions_.end(),
                              [&](const Competition& x) { return x.id == id; });
        // Competition ids that are not in competitions_ are left out of the answer even though
        // markets carry them.
        if (c == competitions_.end()) continue;
        out.push_back({{"competition", {{"id", c->id}, {"name", c->name}}},
                       {"marketCount", n},
                       {"competitionRegion", c->region}});
    }
    return out;
}

Json World::listCountries(const Json& p) {
    const Json f = p.contains("filter") ? p["filter"] : Json::object();
    // std::map keeps the countries in ascending code order. Events without a country code are
    // skipped.
    std::map<std::string, int> counts;
    for (int mi : filterMarkets(f)) {
        const std::string cc =
            events_[static_cast<std::size_t>(markets_[static_cast<std::size_t>(mi)].eventIdx)].countryCode;
        if (!cc.empty()) ++counts[cc];
    }
    Json out = Json::array();
    for (const auto& [cc, n] : counts) out.push_back({{"countryCode", cc}, {"marketCount", n}});
    return out;
}

Json World::listMarketTypes(const Json& p) {
    const Json f = p.contains("filter") ? p["filter"] : Json::object();
    std::map<std::string, int> counts;
    // Every filtered market is counted, and the types come out in ascending order of the type
    // string.
    for (int mi : filterMarkets(f)) ++counts[markets_[static_cast<std::size_t>(mi)].marketType];
    Json out = Json::array();
    for (const auto& [t, n] : counts) out.push_back({{"marketType", t}, {"marketCount", n}});
    return out;
}

Json World::listVenues(const Json& p) {
    const Json f = p.contains("filter") ? p["filter"] : Json::object();
    std::map<std::string, int> counts;
    for (int mi : filterMarkets(f)) {
        const std::string v =
            events_[static_cast<std::size_t>(markets_[static_cast<std::size_t>(mi)].eventIdx)].venue;
        if (!v.empty()) ++counts[v];
    }
    Json out = Json::array();
    for (const auto& [v, n] : counts) out.push_back({{"venue", v}, {"marketCount", n}});
    return out;
}

Json World::listEvents(const Json& p) {
    const Json f = p.contains("filter") ? p["filter"] : Json::object();
    // Events appear in the order their first market comes out of filterMarkets, so the earliest
    // start time comes first.
    std::vector<std::pair<int, int>> counts;  // event index, markets
    for (int mi : filterMarkets(f)) {
        const int ei = markets_[static_cast<std::size_t>(mi)].eventIdx;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == ei; });
        if (it == counts.end())
            counts.emplace_back(ei, 1);
        else
            ++it->second;
    }
    Json out = Json::array();
    for (const auto& [ei, n] : counts) {
        const Event& e = events_[static_cast<std::size_t>(ei)];
        Json ev;
        ev["id"] = e.id;
        ev["name"] = e.name;
        if (!e.countryCode.empty()) ev["countryCode"] = e.countryCode;
        ev["timezone"] = e.timezone;
        if (!e.venue.empty()) ev["venue"] = e.venue;
        ev["openDate"] = isoTime(e.openMs);
        out.push_back({{"event", ev}, {"marketCount", n}});
    }
    return out;
}

Json World::listMarketCatalogue(const Json& p) {
    // The filter is mandatory, and an empty object is enough. A missing filter raises -32602 with
    // the code DSC-0018.
    if (!p.contains("filter")) throw RpcError{-32602, "DSC-0018"};
    // maxResults is required: a missing value becomes -1 and fails the 1 to 1000 range check.
    const double maxResults = numberOr(p, "maxResults", -1);
    if (maxResults < 1 || maxResults > 1000)
        throw ApiError{"INVALID_INPUT_DATA", "maxResults must be 1 to 1000"};
    const std::vector<std::string> proj = textList(p, "marketProjection");
    auto has = [&](const char* x) { return std::find(proj.begin(), proj.end(), x) != proj.end(); };
    const bool metadata = has("RUNNER_METADATA");
    // Asking for RUNNER_METADATA implies the runner list even without RUNNER_DESCRIPTION.
    const bool runners = metadata || has("RUNNER_DESCRIPTION");
    std::vector<int> ids = filterMarkets(p["filter"]);
    const std::string sort = textOr(p, "sort", "FIRST_TO_START");
    // FIRST_TO_START, and any unrecognised sort value, keeps the start-time order from
    // filterMarkets. LAST_TO_START simply reverses it.
    if (sort == "LAST_TO_START")
        std::reverse(ids.begin(), ids.end());
    else if (sort == "MAXIMUM_TRADED" || sort == "MINIMUM_TRADED") {
        // The stable sort keeps the start-time order among markets with equal matched totals.
        std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
            const Cents x = markets_[static_cast<std::size_t>(a)].totalMatched,
                        y = markets_[static_cast<std::size_t>(b)].totalMatched;
            return sort == "MAXIMUM_TRADED" ? x > y : x < y;
        });
    }
    Json out = Json::array();
    for (int mi : ids) {
        // The cap is applied after sorting. A fractional maxResults is truncated, so 2.5 returns
        // at most 2 markets.
        if (out.size() >= static_cast<std::size_t>(maxResults)) break;
        const Market& m = markets_[static_cast<std::size_t>(mi)];
        const Event& e = events_[static_cast<std::size_t>(m.eventIdx)];
        Json j;
        j["marketId"] = m.marketId;
        j["marketName"] = m.marketName;
        if (has("MARKET_START_TIME")) j["marketStartTime"] = isoTime(m.startMs);
        if (has("MARKET_DESCRIPTION")) {
            Json d;
            d["persistenceEnabled"] = m.persistenceEnabled;
            d["bspMarket"] = m.bspMarket;
            d["marketTime"] = isoTime(m.startMs);
            // The suspend time is reported as the market start time.
            d["suspendTime"] = isoTime(m.startMs);
            d["bettingType"] = "ODDS";
            d["turnInPlayEnabled"] = m.turnInPlayEnabled;
            d["marketType"] = m.marketType;
            d["regulator"] = "GIBRALTAR REGULATOR";
            d["marketBaseRate"] = m.baseRate;
            d["discountAllowed"] = true;
            d["wallet"] = "UK wallet";
            d["rules"] = "Practice market on the local exchange.";
            d["rulesHasDate"] = true;
            if (m.marketType == "PLACE" || m.marketType == "OTHER_PLACE")
                d["eachWayDivisor"] = m.numberOfWinners >= 3 ? 5.0 : 4.0;
            if (!m.raceType.empty()) d["raceType"] = m.raceType;
            d["priceLadderDescription"] = {{"type", "CLASSIC"}};
            j["description"] = d;
        }
        j["totalMatched"] = money(m.totalMatched);
        if (runners) {
            Json rs = Json::array();
            for (const Runner& r : m.runners) {
                Json rj;
                rj["selectionId"] = r.selectionId;
                rj["runnerName"] = r.name;
                rj["handicap"] = 0.0;
                rj["sortPriority"] = r.sortPriority;
                if (metadata) {
                    Json md = Json::object();
                    for (const auto& [k, v] : r.metadata) md[k] = v;
                    // A runner with no metadata still gets an object, holding only its selection
                    // id as runnerId.
                    if (r.metadata.empty()) md["runnerId"] = std::to_string(r.selectionId);
                    rj["metadata"] = std::move(md);
                }
                rs.push_back(std::move(rj));
            }
            j["runners"] = std::move(rs);
        }
        if (has("EVENT_TYPE"))
            j["eventType"] = {{"id", e.eventTypeId}, {"name", eventTypeName(e.eventTypeId)}};
        // The competition is omitted when the event has none or its id is not in competitions_.
        if (has("COMPETITION") && !e.competitionId.empty()) {
            auto c = std::find_if(competitions_.begin(), competitions_.end(),
                                  [&](const Competition& x) { return x.id == e.competitionId; });
            if (c != competitions_.end()) j["competition"] = {{"id", c->id}, {"name", c->name}};
        }
        if (has("EVENT")) {
            Json ev;
            ev["id"] = e.id;
            ev["name"] = e.name;
            if (!e.countryCode.empty()) ev["countryCode"] = e.countryCode;
            ev["timezone"] = e.timezone;
            if (!e.venue.empty()) ev["venue"] = e.venue;
            ev["openDate"] = isoTime(e.openMs);
            j["event"] = std::move(ev);
        }
        out.push_back(std::move(j));
    }
    return out;
}

Json World::listMarketBook(const Json& p, int acc) {
    const std::vector<std::string> ids = textList(p, "marketIds");
    // marketIds is mandatory, and an empty list raises -32602 DSC-0018. Market ids plus bet ids
    // above 250 are rejected as too large.
    if (ids.empty()) throw RpcError{-32602, "DSC-0018"};
    if (ids.size() + textList(p, "betIds").size() > 250) throw ApiError{"REQUEST_SIZE_EXCEEDS_LIMIT", ""};
    const Json pp = p.contains("priceProjection") && p["priceProjection"].is_object() ? p["priceProjection"]
                                                                                      : Json::object();
    const std::vector<std::string> data = textList(pp, "priceData");
    auto has = [&](const char* x) { return std::find(data.begin(), data.end(), x) != data.end(); };
    const bool allOffers = has("EX_ALL_OFFERS");
    // EX_ALL_OFFERS takes precedence: when both are requested, the full ladders are returned
    // without rollup or depth cut.
    const bool bestOffers = has("EX_BEST_OFFERS") && !allOffers;
    const bool traded = has("EX_TRADED");
    const bool sp = has("SP_AVAILABLE") || has("SP_TRADED");
    const Json ov = pp.contains("exBestOffersOverrides") && pp["exBestOffersOverrides"].is_object()
                        ? pp["exBestOffersOverrides"]
                        : Json::object();
    // The depth is at least 1, so a requested depth of 0 or less still returns the single best
    // level.
    const int depth = std::max(1, static_cast<int>(numberOr(ov, "bestPricesDepth", 3)));
    const std::string rollupModel = textOr(ov, "rollupModel", "STAKE");
    // A rollup limit of 0, or a rollup model other than STAKE, disables merging of small levels.
    const double rollupLimit = numberOr(ov, "rollupLimit", 0);
    const std::string orderProjection = textOr(p, "orderProjection");
    const std::string matchProjection = textOr(p, "matchProjection");

    std::vector<int> found;
    // Unknown market ids are skipped silently. Each known market is advanced to now before its
    // status is read, so the answer reflects the current clock.
    for (const std::string& id : ids) {
        const int mi = findMarket(id);
        if (mi < 0) continue;
        advanceMarket(markets_[static_cast<std::size_t>(mi)], now_);
        found.push_back(mi);
    }
    // The exchange answers a request that mixes open and closed markets with the open ones only.
    const bool anyOpen = std::any_of(found.begin(), found.end(), [&](int mi) {
        return markets_[static_cast<std::size_t>(mi)].status != "CLOSED";
    });
    Json out = Json::array();
    for (int mi : found) {
        Market& m = markets_[static_cast<std::size_t>(mi)];
        if (anyOpen && m.status == "CLOSED") continue;
        // Price ladders are only built for OPEN markets. Suspended or closed markets report empty
        // offers and a totalAvailable of zero.
        const bool showPrices = m.status == "OPEN";
        Json j;
        j["marketId"] = m.marketId;
        j["isMarketDataDelayed"] = false;
        j["status"] = m.status;
        j["betDelay"] = m.betDelay;
        j["bspReconciled"] = m.offDone && m.bspMarket;
        j["complete"] = true;
        j["inplay"] = m.inplay;
        j["numberOfWinners"] = m.numberOfWinners;
        j["numberOfRunners"] = static_cast<int>(m.runners.size());
        int active = 0;
        for (const Runner& r : m.runners) active += r.status == "ACTIVE" ? 1 : 0;
        j["numberOfActiveRunners"] = active;
        if (m.lastMatchMs) j["lastMatchTime"] = isoTime(m.lastMatchMs);
        j["totalMatched"] = money(m.totalMatched);
        Cents available = 0;
        std::vector<std::vector<Level>> backs(m.runners.size()), lays(m.runners.size());
        if (showPrices)
            for (std::size_t ri = 0; ri < m.runners.size(); ++ri) {
                backs[ri] = displayBack(m, static_cast<int>(ri));
                lays[ri] = displayLay(m, static_cast<int>(ri));
                // totalAvailable sums every displayed level, back and lay, over all runners,
                // before any depth cut or rollup is applied.
                for (const Level& l : backs[ri]) available += l.size;
                for (const Level& l : lays[ri]) available += l.size;
            }
        j["totalAvailable"] = money(available);
        // Cross matching is reported as on exactly when the market is not in play.
        j["crossMatching"] = !m.inplay;
        j["runnersVoidable"] = false;
        j["version"] = m.version;
        Json runners = Json::array();
        for (std::size_t ri = 0; ri < m.runners.size(); ++ri) {
            const Runner& r = m.runners[ri];
            Json rj;
            rj["selectionId"] = r.selectionId;
            rj["handicap"] = 0.0;
            rj["status"] = r.status;
            rj["adjustmentFactor"] = r.adjustmentFactor;
            // The last traded price is hidden for removed runners and for runners that have never
            // traded.
            if (r.lastTradedTick >= 0 && r.status != "REMOVED")
                rj["lastPriceTraded"] = tickPrice(r.lastTradedTick);
            rj["totalMatched"] = money(r.totalMatched);
            if (r.removalMs) rj["removalDate"] = isoTime(r.removalMs);
            if (sp) {
                Json spj;
                // The near price is the tick at or below the runner's fair price, and only ACTIVE
                // runners have one. A runner with an actual SP reports that value for near, far
                // and actualSP instead. A runner with neither gets no price fields.
                const double near = r.status == "ACTIVE" ? tickPrice(tickAtOrBelow(fairPrice(m, r))) : 0;
                if (r.actualSp > 0) {
                    spj["nearPrice"] = r.actualSp;
                    spj["farPrice"] = r.actualSp;
                } else if (near > 0) {
                    spj["nearPrice"] = near;
                    spj["farPrice"] = near;
                }
                spj["backStakeTaken"] = Json::array();
                spj["layLiabilityTaken"] = Json::array();
                if (r.actualSp > 0) spj["actualSP"] = r.actualSp;
                rj["sp"] = std::move(spj);
            }
            if (allOffers || bestOffers || traded) {
                Json ex;
                // Builds one side of the ladder. Levels are taken in the order displayBack and
                // displayLay return them, and an empty array is returned when prices are hidden.
                auto side = [&](const std::vector<Level>& levels) {
                    Json arr = Json::array();
                    if (!showPrices) return arr;
                    if (bestOffers) {
                        // Roll small levels into the next one (STAKE model) and keep the best `depth`.
                        const Cents limit =
                            rollupModel == "STAKE" && rollupLimit > 0 ? toCents(rollupLimit) : 0;
                        Cents carried = 0;
                        // Sizes build up until they reach the limit, and the merged size is shown
                        // at the price of the level that crossed it. With a limit of 5 and levels
                        // of 2, 2 and 3, one entry of 7 appears at the third price. Sizes still
                        // below the limit when the levels run out are not shown. At most depth
                        // entries are kept.
                        for (const Level& l : levels) {
                            if (static_cast<int>(arr.size()) >= depth) break;
                            carried += l.size;
                            if (carried < limit) continue;
                            arr.push_back({{"price", tickPrice(l.tick)}, {"size", money(carried)}});
                            carried = 0;
                        }
                    } else {
                        for (const Level& l : levels)
                            arr.push_back({{"price", tickPrice(l.tick)}, {"size", money(l.size)}});
                    }
                    return arr;
                };
                // With only EX_TRADED requested, both offer sides are present but empty.
                ex["availableToBack"] = (allOffers || bestOffers) ? side(backs[ri]) : Json::array();
                ex["availableToLay"] = (allOffers || bestOffers) ? side(lays[ri]) : Json::array();
                Json tv = Json::array();
                if (traded)
                    for (const auto& [tick, size] : r.traded)
                        tv.push_back({{"price", tickPrice(tick)}, {"size", money(size)}});
                ex["tradedVolume"] = std::move(tv);
                rj["ex"] = std::move(ex);
            }
            if (!orderProjection.empty()) {
                Json orders = Json::array();
                Json matches = Json::array();
                for (int oi : m.orders) {
                    const Order& o = orders_[static_cast<std::size_t>(oi)];
                    // Only this account's orders on this runner are reported. Orders with nothing
                    // left to match and nothing matched, such as ones cancelled or lapsed in full,
                    // are skipped.
                    if (o.accountIdx != acc || o.runnerIdx != static_cast<int>(ri)) continue;
                    // A pending SP order counts as executable even with nothing remaining at a
                    // limit price.
                    const bool executable = o.spPending || o.remaining() > 0;
                    if (!executable && o.matched == 0) continue;
                    if (orderProjection == "EXECUTABLE" && !executable) continue;
                    if (orderProjection == "EXECUTION_COMPLETE" && executable) continue;
                    Json oj;
                    oj["betId"] = o.betId;
                    oj["orderType"] = o.orderType;
                    oj["status"] = executable ? "EXECUTABLE" : "EXECUTION_COMPLETE";
                    oj["persistenceType"] =
                        o.persistence == Persistence::Lapse
                            ? "LAPSE"
                            : (o.persistence == Persistence::Persist ? "PERSIST" : "MARKET_ON_CLOSE");
                    oj["side"] = o.side == Side::Back ? "BACK" : "LAY";
                    oj["price"] = o.tick >= 0 ? tickPrice(o.tick) : 0.0;
                    // Orders that are not LIMIT report their BSP liability as both size and
                    // bspLiability.
                    oj["size"] = money(o.orderType == "LIMIT" ? o.size : o.bspLiability);
                    oj["bspLiability"] = money(o.orderType == "LIMIT" ? 0 : o.bspLiability);
                    oj["placedDate"] = isoTime(o.placedMs);
                    oj["avgPriceMatched"] = o.avgPrice();
                    oj["sizeMatched"] = money(o.matched);
                    oj["sizeRemaining"] = money(o.remaining());
                    oj["sizeLapsed"] = money(o.lapsed);
                    oj["sizeCancelled"] = money(o.cancelled);
                    oj["sizeVoided"] = money(o.voided);
                    if (!o.customerOrderRef.empty()) oj["customerOrderRef"] = o.customerOrderRef;
                    orders.push_back(oj);
                    if (!matchProjection.empty() && o.matched > 0) {
                        // NO_ROLLUP gives one match entry per fill with its own price and time.
                        // Any other match projection gives a single entry per order, at the
                        // average matched price and the total matched size.
                        if (matchProjection == "NO_ROLLUP") {
                            for (const Fill& f : o.fills)
                                matches.push_back({{"betId", o.betId},
                                                   {"side", oj["side"]},
                                                   {"price", f.price},
                                                   {"size", money(f.size)},
                                                   {"matchDate", isoTime(f.timeMs)}});
                        } else {
                            matches.push_back(
                                {{"side", oj["side"]}, {"price", o.avgPrice()}, {"size", money(o.matched)}});
                        }
                    }
                }
                rj["orders"] = std::move(orders);
                // The matches array is present only when a match projection was requested, even if
                // it stays empty.
                if (!matchProjection.empty()) rj["matches"] = std::move(matches);
            }
            runners.push_back(std::move(rj));
        }
        j["runners"] = std::move(runners);
        out.push_back(std::move(j));
    }
    return out;
}

Json World::listMarketProfitAndLoss(const Json& p, int acc) {
    const std::vector<std::string> ids = textList(p, "marketIds");
    if (ids.empty()) throw RpcError{-32602, "DSC-0018"};
    Json out = Json::array();
    for (const std::string& id : ids) {
        const int mi = findMarket(id);
        if (mi < 0) continue;
        Market& m = markets_[static_cast<std::size_t>(mi)];
        // Each known market is advanced to now first. Markets where this account holds no orders
        // are left out of the answer.
        advanceMarket(m, now_);
        std::vector<double> winPl(m.runners.size(), 0.0), losePl(m.runners.size(), 0.0);
        bool any = false;
        for (int oi : m.orders) {
            const Order& o = orders_[static_cast<std::size_t>(oi)];
            if (o.accountIdx != acc) continue;
            any = true;
            for (const Fill& f : o.fills) {
                const double stake = money(f.size);
                const std::size_t r = static_cast<std::size_t>(o.runnerIdx);
                // Per runner, winPl is the fill result if that runner wins and losePl the result
                // if it loses. A back of 10 at 3.0 adds 20 to winPl and -10 to losePl; a lay
                // reverses the signs. Stakes are the fill sizes as converted by money().
                winPl[r] += o.side == Side::Back ? stake * (f.price - 1) : -stake * (f.price - 1);
                losePl[r] += o.side == Side::Back ? -stake : stake;
            }
        }
        if (!any) continue;
        double sumLose = 0;
        for (double x : losePl) sumLose += x;
        Json pl = Json::array();
        for (std::size_t r = 0; r < m.runners.size(); ++r) {
            // With one winner, a runner's ifWin is its own win result plus the lose result of
            // every other runner. Back 10 at 3.0 on A and lay 5 at 2.0 on B give A -5 - (-10) + 20
            // = 25 and B -5 - 5 + (-5) = -15. With several winners, only the runner's own win
            // result is used.
            const double ifWin = m.numberOfWinners == 1 ? sumLose - losePl[r] + winPl[r] : winPl[r];
            pl.push_back(
                {{"selectionId", m.runners[r].selectionId}, {"ifWin", std::round(ifWin * 100) / 100}});
        }
        // commissionApplied reports the market base rate. It is not applied to the ifWin figures
        // above.
        out.push_back({{"marketId", m.marketId}, {"commissionApplied", m.baseRate}, {"profitAndLosses", pl}});
    }
    return out;
}

}  // namespace tarvolen::sim
