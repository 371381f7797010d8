// The world's state across runs: what a later start needs to give the same markets the same
// ids and to go on with the accounts and their bets. The markets themselves follow from the
// seed and the day; only the markets that hold bets are kept as they were.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "sim/world.h"

namespace tarvolen::sim {
namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr const char* kFormat = "tarvolen-exchange state";
constexpr int kVersion = 1;

// Gives the day number with rounding towards minus infinity, so times before zero fall on the day
// before. For example, ms = -1 gives (-1 - 86400000 + 1) / 86400000 = -1, where plain division
// would give 0. ms = 86400000 gives day 1.
std::int64_t floorDay(std::int64_t ms) {
    return ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
}

// Writes each level as a two-element array [tick, size]; levelsOf reads back the same shape.
Json levelsJson(const std::vector<Level>& levels) {
    Json a = Json::array();
    for (const Level& l : levels) a.push_back({l.tick, l.size});
    return a;
}

// Lets -1 through as well as every tick from 0 to kTickCount - 1; any other value throws, so a bad
// state file stops the start instead of indexing off the ladder.
int tickOf(const Json& j) {
    const int t = j.get<int>();
    if (t < -1 || t >= kTickCount) throw std::runtime_error("a price off the ladder");
    return t;
}

// Reads the pairs written by levelsJson. A missing element throws through at(), and the tick is
// checked by tickOf; the size is taken as it stands.
std::vector<Level> levelsOf(const Json& a) {
    std::vector<Level> out;
    for (const Json& l : a.get_ref<const Json::array_t&>())
        out.push_back({tickOf(l.at(0)), l.at(1).get<Cents>()});
    return out;
}

// Used for stakes, fills and taken-off amounts of restored bets, so a negative value in the file
// stops the start.
Cents amountOf(const Json& j) {
    const Cents c = j.get<Cents>();
    if (c < 0) throw std::runtime_error("a negative amount");
    return c;
}

// Any value other than Lapse or Persist is written as MARKET_ON_CLOSE. persistenceOf is its
// inverse and throws on any other text.
const char* persistenceName(Persistence p) {
    return p == Persistence::Lapse ? "LAPSE" : (p == Persistence::Persist ? "PERSIST" : "MARKET_ON_CLOSE");
}

Persistence persistenceOf(const std::string& s) {
    if (s == "LAPSE") return Persistence::Lapse;
    if (s == "PERSIST") return Persistence::Persist;
    if (s == "MARKET_ON_CLOSE") return Persistence::MarketOnClose;
    throw std::runtime_error("an unknown persistence " + s);
}

// The time a bet was done with (settled, or lapsed, cancelled or voided whole); 0 while it is not.
std::int64_t finishedAt(const Order& o) {
    if (o.settled) return o.settledMs;
    // A bet with something matched counts as done only through settling. A bet with nothing
    // matched, no SP pending and nothing left open counts from completedMs. A result of 0 is read
    // by saveState as "keep".
    if (o.matched == 0 && !o.spPending && o.remaining() == 0) return o.completedMs;
    return 0;
}

// A stamp of what can change in a bet after its placing: it moves with each of them.
std::uint64_t orderStamp(const Order& o) {
    // The stamp starts from 0 and mixes each field in turn, so the order of the add calls is part
    // of the stamp.
    std::uint64_t h = 0;
    const auto add = [&h](std::int64_t v) { h = mixSeed(h, static_cast<std::uint64_t>(v)); };
    add(o.seq);
    add(o.tick);
    add(o.size);
    add(o.bspLiability);
    add(static_cast<std::int64_t>(o.persistence));
    for (const Fill& f : o.fills) {
        // Prices are rounded to hundredths before mixing, so 2.5 adds 250 (250.5 truncated). Fill
        // times are not part of the stamp.
        add(static_cast<std::int64_t>(f.price * 100.0 + 0.5));
        add(f.size);
    }
    // The fill count is mixed in after the fills, so two lists with the same values but a
    // different split still differ.
    add(static_cast<std::int64_t>(o.fills.size()));
    add(o.matched);
    add(o.cancelled);
    add(o.lapsed);
    add(o.voided);
    add(o.matchedMs);
    add(o.completedMs);
    add(o.settled);
    add(o.settledMs);
    add(o.profit);
    add(o.won);
    add(o.spPending);
    add(o.priceReduced);
    return h;
}

}  // namespace

// Builds the state as JSON text and reuses cached texts of markets and bets from earlier saves.
// movedPrices tells it whether the prices of unsettled markets must be written again.
std::string World::saveState(bool movedPrices) const {
    // Bets done with more than the kept days ago are left out, and with them the days that
    // hold nothing else that is needed.
    const std::int64_t keepFrom = now_ - kKeptDays * kDayMs;
    // keptMarkets is ordered, so markets are written in index order, each once, however many bets
    // they hold.
    std::vector<int> keptOrders;
    std::set<int> keptMarkets;
    for (std::size_t i = 0; i < orders_.size(); ++i) {
        const std::int64_t done = finishedAt(orders_[i]);
        if (done != 0 && done < keepFrom) continue;
        keptOrders.push_back(static_cast<int>(i));
        keptMarkets.insert(orders_[i].marketIdx);
    }
    std::set<std::int64_t> neededDays;
    // Every day that holds a kept market must be made again at the next start, or the restored
    // bets would name unknown markets.
    for (int mi : keptMarkets) neededDays.insert(markets_[static_cast<std::size_t>(mi)].day);
    // The days of the current window are made again at the next start in any case; kept here
    // they keep their ids when that start is on the same day.
    const std::int64_t firstDay = floorDay(now_ - 8 * 60 * 60 * 1000);

    Json j;
    j["format"] = kFormat;
    j["version"] = kVersion;
    j["savedAt"] = isoTime(now_);
    j["nowMs"] = now_;
    j["seed"] = config_.seed;
    // The counters are written as they are now; the constructor sets them back after making the
    // saved days again, so markets made later go on from here.
    j["nextBetId"] = nextBetId_;
    j["nextSeq"] = nextSeq_;
    j["marketCounter"] = marketCounter_;
    j["furtherMarketCounter"] = furtherMarketCounter_;
    j["eventCounter"] = eventCounter_;
    Json days = Json::array();
    // Each saved day carries the counters it was made with, so the constructor can make it again
    // with the same ids.
    for (const DayMade& d : daysMade_)
        if (d.day >= firstDay || neededDays.count(d.day))
            days.push_back({d.day, d.markets, d.furtherMarkets, d.events});
    j["days"] = days;
    // Names whose id was moved on by an earlier name: that earlier name's day may not come back.
    Json moved = Json::object();
    // Only ids that differ from baseSelectionId are written; every other name gets its base id
    // again at the next start.
    for (const auto& [name, id] : selectionIds_)
        if (id != baseSelectionId(name)) moved[name] = id;
    j["movedSelectionIds"] = moved;

    // A settled market writes only its status, result and per-runner settling fields. The
    // constructor reads the moving fields only for markets saved as unsettled, so both sides must
    // agree on this split.
    auto marketState = [](const Market& m) {
        Json mj;
        mj["marketId"] = m.marketId;
        mj["status"] = m.status;
        mj["inplay"] = m.inplay;
        mj["version"] = m.version;
        mj["settled"] = m.settled;
        mj["result"] = m.result;
        Json runners = Json::array();
        for (const Runner& r : m.runners) {
            Json rj;
            rj["status"] = r.status;
            rj["adjustmentFactor"] = r.adjustmentFactor;
            rj["removalMs"] = r.removalMs;
            rj["actualSp"] = r.actualSp;
            rj["lastTradedTick"] = r.lastTradedTick;
            if (!m.settled) {
                // A market that goes on needs all it moves with.
                rj["prob"] = r.prob;
                rj["back"] = levelsJson(r.genBack);
                rj["lay"] = levelsJson(r.genLay);
                Json traded = Json::array();
                for (const auto& [tick, size] : r.traded) traded.push_back({tick, size});
                rj["traded"] = traded;
                rj["totalMatched"] = r.totalMatched;
                Json history = Json::array();
                for (const auto& [t, p] : r.history) history.push_back({t, p});
                rj["history"] = history;
            }
            runners.push_back(rj);
        }
        mj["runners"] = runners;
        if (!m.settled) {
            mj["betDelay"] = m.betDelay;
            mj["totalMatched"] = m.totalMatched;
            mj["lastMatchMs"] = m.lastMatchMs;
            mj["simMs"] = m.simMs;
            mj["forced"] = m.forced;
            mj["offDone"] = m.offDone;
            mj["endDone"] = m.endDone;
            mj["plannedRemoval"] = m.plannedRemoval;
            mj["removalAtMs"] = m.removalAtMs;
            mj["probSum"] = m.probSum;
            // The random state is saved so that an unsettled market goes on with the same sequence
            // after a restart.
            mj["rng"] = m.rng.state();
        }
        return mj.dump();
    };

    // Bets refer to their market and runner by id and to their account by username, not by index.
    // The constructor rebuilds every index from these, because indices can differ at the next
    // start.
    auto orderState = [this](const Order& o) {
        const Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
        Json oj;
        oj["betId"] = o.betId;
        oj["seq"] = o.seq;
        oj["marketId"] = m.marketId;
        oj["selectionId"] = m.runners[static_cast<std::size_t>(o.runnerIdx)].selectionId;
        oj["username"] = accounts_[static_cast<std::size_t>(o.accountIdx)].cfg.username;
        oj["side"] = o.side == Side::Back ? "BACK" : "LAY";
        oj["orderType"] = o.orderType;
        oj["persistence"] = persistenceName(o.persistence);
        oj["tick"] = o.tick;
        oj["size"] = o.size;
        oj["bspLiability"] = o.bspLiability;
        Json fills = Json::array();
        for (const Fill& f : o.fills) fills.push_back({f.price, f.size, f.timeMs});
        oj["fills"] = fills;
        oj["matched"] = o.matched;
        oj["cancelled"] = o.cancelled;
        oj["lapsed"] = o.lapsed;
        oj["voided"] = o.voided;
        oj["placedMs"] = o.placedMs;
        oj["matchedMs"] = o.matchedMs;
        oj["completedMs"] = o.completedMs;
        oj["customerOrderRef"] = o.customerOrderRef;
        oj["customerStrategyRef"] = o.customerStrategyRef;
        oj["priceReduced"] = o.priceReduced;
        oj["settled"] = o.settled;
        oj["settledMs"] = o.settledMs;
        oj["profit"] = o.profit;
        oj["won"] = o.won;
        oj["spPending"] = o.spPending;
        return oj.dump();
    };

    Json accounts = Json::array();
    for (const AccountState& a : accounts_) {
        Json aj;
        aj["username"] = a.cfg.username;
        aj["balance"] = a.balance;
        aj["commissionPaid"] = a.commissionPaid;
        Json refs = Json::object();
        for (const auto& [ref, t] : a.customerRefs)
            if (now_ - t < 60'000) refs[ref] = t;
        aj["customerRefs"] = refs;
        Json commission = Json::object();
        // Commission is written only for kept markets and keyed by marketId. The constructor
        // resolves each key with marketOf, which throws on a market that was not saved.
        for (const auto& [mi, c] : a.marketCommission)
            if (keptMarkets.count(mi)) commission[markets_[static_cast<std::size_t>(mi)].marketId] = c;
        aj["marketCommission"] = commission;
        accounts.push_back(aj);
    }

    // A settled market never changes again: its text is made once; a bet's again when it changed;
    // a market that still moves keeps the text of the last save that wrote its prices.
    savedMarketText_.resize(markets_.size());
    savedOrderText_.resize(orders_.size());
    // j is an object with keys, so its dump ends in '}'. Dropping that brace lets the three arrays
    // be appended by hand, and the closing "]}" finishes the object.
    std::string text = j.dump();
    text.pop_back();  // the object goes on with the markets, the accounts and the orders
    text += ",\"markets\":[";
    bool first = true;
    for (int mi : keptMarkets) {
        const Market& m = markets_[static_cast<std::size_t>(mi)];
        if (!first) text += ',';
        first = false;
        // Each cache entry pairs the settled flag the text was made with and the text itself. The
        // cache is indexed by market index and sized to markets_ above.
        auto& [settled, kept] = savedMarketText_[static_cast<std::size_t>(mi)];
        // The text is made again when none is cached, when the market has settled since, or, for
        // an unsettled market, when the caller says prices moved.
        if (kept.empty() || settled != m.settled || (!m.settled && movedPrices)) {
            kept = marketState(m);
            settled = m.settled;
        }
        text += kept;
    }
    text += "],\"accounts\":";
    text += accounts.dump();
    text += ",\"orders\":[";
    first = true;
    for (int oi : keptOrders) {
        const Order& o = orders_[static_cast<std::size_t>(oi)];
        if (!first) text += ',';
        first = false;
        // A bet's text is made again only when its stamp differs from the one cached; placedMs and
        // the customer refs are not in the stamp.
        auto& [stamp, kept] = savedOrderText_[static_cast<std::size_t>(oi)];
        const std::uint64_t now = orderStamp(o);
        if (kept.empty() || stamp != now) {
            kept = orderState(o);
            stamp = now;
        }
        text += kept;
    }
    text += "]}";
    return text;
}

// Folds into one number the counters, the sizes of the id, day and bet tables, each account's
// balances, and the state of every market that holds bets. Prices and books of unsettled markets
// are not in it.
std::uint64_t World::stateDigest() const {
    std::uint64_t h = 0;
    const auto add = [&h](std::int64_t v) { h = mixSeed(h, static_cast<std::uint64_t>(v)); };
    // Strings go through std::hash, which the standard keeps stable only within one run of the
    // program, so digests are comparable only within a run.
    const auto addText = [&add](const std::string& s) {
        add(static_cast<std::int64_t>(std::hash<std::string>{}(s)));
    };
    add(nextBetId_);
    add(nextSeq_);
    add(marketCounter_);
    add(furtherMarketCounter_);
    add(eventCounter_);
    add(static_cast<std::int64_t>(daysMade_.size()));
    add(static_cast<std::int64_t>(selectionIds_.size()));
    add(static_cast<std::int64_t>(orders_.size()));
    for (const AccountState& a : accounts_) {
        addText(a.cfg.username);
        add(a.balance);
        add(a.commissionPaid);
        // Only the times of customer refs are mixed, not the ref texts; commission is mixed
        // without its market index.
        for (const auto& [ref, t] : a.customerRefs) add(t);
        for (const auto& [mi, c] : a.marketCommission) add(c);
    }
    // A settled market's bets no longer change; the settling itself moves the market's version.
    for (std::size_t mi = 0; mi < markets_.size(); ++mi) {
        const Market& m = markets_[mi];
        // Markets without bets are skipped; the market index is mixed in so equal states on
        // different markets differ.
        if (m.orders.empty()) continue;
        add(static_cast<std::int64_t>(mi));
        add(m.version);
        add(m.settled);
        add(m.forced);
        add(m.inplay);
        addText(m.status);
        for (int w : m.result) add(w);
        // After settling, runners and bets are left out; the version and result above cover the
        // market from then on.
        if (m.settled) continue;
        for (const Runner& r : m.runners) {
            addText(r.status);
            add(r.removalMs);
        }
        for (int oi : m.orders)
            add(static_cast<std::int64_t>(orderStamp(orders_[static_cast<std::size_t>(oi)])));
    }
    return h;
}

// Rebuilds a world from a state written by saveState, then runs it forward to startMs.
World::World(const Config& config, std::int64_t startMs, const Json& st) : config_(config), now_(startMs) {
    // A state is refused unless it is an object with the expected format text and the same
    // version.
    if (!st.is_object() || !st.contains("format") || st["format"] != kFormat)
        throw std::runtime_error("not a saved state of the local exchange");
    if (st.at("version").get<int>() != kVersion)
        throw std::runtime_error("a saved state of another version (" + st.at("version").dump() + ")");
    // The world goes on with the seed it was made with, whatever this start was given.
    config_.seed = st.at("seed").get<std::uint64_t>();
    // New session tokens, not those of the run before.
    tokenRng_ = Rng(mixSeed(config_.seed, 77) ^ static_cast<std::uint64_t>(startMs));
    // Never an id given out before: neither one of the saved run nor one a start without this
    // state would have given (the program's database keeps both).
    nextBetId_ = std::max<std::int64_t>(st.at("nextBetId").get<std::int64_t>(),
                                        300000000000LL + (startMs / 1000 % 100000000) * 1000 +
                                            static_cast<std::int64_t>(mixSeed(config_.seed, 5) % 1000));
    nextSeq_ = st.at("nextSeq").get<std::int64_t>();
    // Accounts are set up from this start's config before the saved accounts and bets are matched
    // to them by username.
    setUpAccounts();

    // Moved selection ids are in place, and marked used, before any day is made again.
    for (const auto& [name, id] : st.at("movedSelectionIds").items()) {
        selectionIds_[name] = id.get<std::int64_t>();
        usedSelectionIds_.insert(id.get<std::int64_t>());
    }
    // Each saved day is made again with the counters it was first made with, so its markets get
    // the same ids. A day listed twice throws.
    for (const Json& d : st.at("days").get_ref<const Json::array_t&>()) {
        const std::int64_t day = d.at(0).get<std::int64_t>();
        if (days_.count(day)) throw std::runtime_error("a day made twice");
        marketCounter_ = d.at(1).get<std::int64_t>();
        furtherMarketCounter_ = d.at(2).get<std::int64_t>();
        eventCounter_ = d.at(3).get<std::int64_t>();
        generateDay(day);
    }
    // The final saved counters are set only after all days are made, so new days continue after
    // the saved ones.
    marketCounter_ = st.at("marketCounter").get<std::int64_t>();
    furtherMarketCounter_ = st.at("furtherMarketCounter").get<std::int64_t>();
    eventCounter_ = st.at("eventCounter").get<std::int64_t>();

    // Turns a saved marketId into a market index and throws on one not made again.
    auto marketOf = [&](const Json& id) {
        const int mi = findMarket(id.get<std::string>());
        if (mi < 0) throw std::runtime_error("an unknown market " + id.get<std::string>());
        return mi;
    };
    for (const Json& mj : st.at("markets").get_ref<const Json::array_t&>()) {
        Market& m = markets_[static_cast<std::size_t>(marketOf(mj.at("marketId")))];
        const Json& runners = mj.at("runners");
        // The market made again must have the saved number of runners, since runners are restored
        // by position.
        if (runners.size() != m.runners.size()) throw std::runtime_error("a market with other runners");
        const bool settled = mj.at("settled").get<bool>();
        // A market saved as settled but made again open goes through initialiseClosed first; the
        // saved fields below then overwrite what it set.
        if (settled && !m.settled) initialiseClosed(m);
        m.status = mj.at("status").get<std::string>();
        m.inplay = mj.at("inplay").get<bool>();
        m.version = mj.at("version").get<std::int64_t>();
        m.settled = settled;
        m.result.clear();
        for (const Json& w : mj.at("result").get_ref<const Json::array_t&>()) {
            const int wi = w.get<int>();
            // Each winner must be a runner index of this market.
            if (wi < 0 || wi >= static_cast<int>(m.runners.size()))
                throw std::runtime_error("a winner unknown");
            m.result.push_back(wi);
        }
        // Only an unsettled market carries the moving fields; a settled one keeps what it was made
        // with.
        if (!settled) {
            m.betDelay = mj.at("betDelay").get<int>();
            m.totalMatched = mj.at("totalMatched").get<Cents>();
            m.lastMatchMs = mj.at("lastMatchMs").get<std::int64_t>();
            m.simMs = mj.at("simMs").get<std::int64_t>();
            m.forced = mj.at("forced").get<bool>();
            m.offDone = mj.at("offDone").get<bool>();
            m.endDone = mj.at("endDone").get<bool>();
            m.plannedRemoval = mj.at("plannedRemoval").get<int>();
            // -1 is accepted along with any runner index.
            if (m.plannedRemoval < -1 || m.plannedRemoval >= static_cast<int>(m.runners.size()))
                throw std::runtime_error("a removal of an unknown runner");
            m.removalAtMs = mj.at("removalAtMs").get<std::int64_t>();
            m.probSum = mj.at("probSum").get<double>();
            m.rng = Rng(mj.at("rng").get<std::uint64_t>());
        }
        for (std::size_t i = 0; i < m.runners.size(); ++i) {
            const Json& rj = runners[i];
            Runner& r = m.runners[i];
            r.status = rj.at("status").get<std::string>();
            r.adjustmentFactor = rj.at("adjustmentFactor").get<double>();
            r.removalMs = rj.at("removalMs").get<std::int64_t>();
            r.actualSp = rj.at("actualSp").get<double>();
            // The last traded tick may be -1, as tickOf allows.
            r.lastTradedTick = tickOf(rj.at("lastTradedTick"));
            if (settled) continue;
            r.prob = rj.at("prob").get<double>();
            r.genBack = levelsOf(rj.at("back"));
            r.genLay = levelsOf(rj.at("lay"));
            r.traded.clear();
            for (const Json& t : rj.at("traded").get_ref<const Json::array_t&>())
                r.traded[tickOf(t.at(0))] = t.at(1).get<Cents>();
            r.totalMatched = rj.at("totalMatched").get<Cents>();
            r.history.clear();
            for (const Json& h : rj.at("history").get_ref<const Json::array_t&>())
                r.history.emplace_back(h.at(0).get<std::int64_t>(), h.at(1).get<double>());
        }
    }

    // Accounts not in this start's config are skipped, and so are their bets below.
    for (const Json& aj : st.at("accounts").get_ref<const Json::array_t&>()) {
        const int ai = accountIndex(aj.at("username").get<std::string>());
        if (ai < 0) continue;  // an account this start no longer has
        AccountState& a = accounts_[static_cast<std::size_t>(ai)];
        a.balance = aj.at("balance").get<Cents>();
        a.commissionPaid = aj.at("commissionPaid").get<Cents>();
        for (const auto& [ref, t] : aj.at("customerRefs").items())
            a.customerRefs[ref] = t.get<std::int64_t>();
        for (const auto& [id, c] : aj.at("marketCommission").items())
            a.marketCommission[marketOf(Json(id))] = c.get<Cents>();
    }

    // Each bet is checked field by field; any bad value throws and stops the start.
    for (const Json& oj : st.at("orders").get_ref<const Json::array_t&>()) {
        const int ai = accountIndex(oj.at("username").get<std::string>());
        if (ai < 0) continue;
        Order o;
        o.betId = oj.at("betId").get<std::string>();
        // An empty bet id, or one already restored, throws.
        if (o.betId.empty() || orderIndex_.count(o.betId)) throw std::runtime_error("a bet id twice");
        o.seq = oj.at("seq").get<std::int64_t>();
        o.marketIdx = marketOf(oj.at("marketId"));
        Market& m = markets_[static_cast<std::size_t>(o.marketIdx)];
        const std::int64_t sel = oj.at("selectionId").get<std::int64_t>();
        o.runnerIdx = -1;
        // The runner is found by selection id; if ids repeat, the last match wins.
        for (std::size_t i = 0; i < m.runners.size(); ++i)
            if (m.runners[i].selectionId == sel) o.runnerIdx = static_cast<int>(i);
        if (o.runnerIdx < 0) throw std::runtime_error("a bet on an unknown runner");
        o.accountIdx = ai;
        const std::string side = oj.at("side").get<std::string>();
        if (side != "BACK" && side != "LAY") throw std::runtime_error("a bet of an unknown side");
        o.side = side == "BACK" ? Side::Back : Side::Lay;
        o.orderType = oj.at("orderType").get<std::string>();
        if (o.orderType != "LIMIT" && o.orderType != "LIMIT_ON_CLOSE" && o.orderType != "MARKET_ON_CLOSE")
            throw std::runtime_error("a bet of an unknown type");
        o.persistence = persistenceOf(oj.at("persistence").get<std::string>());
        o.tick = tickOf(oj.at("tick"));
        o.size = amountOf(oj.at("size"));
        o.bspLiability = amountOf(oj.at("bspLiability"));
        for (const Json& f : oj.at("fills").get_ref<const Json::array_t&>())
            o.fills.push_back({f.at(0).get<double>(), amountOf(f.at(1)), f.at(2).get<std::int64_t>()});
        o.matched = amountOf(oj.at("matched"));
        o.cancelled = amountOf(oj.at("cancelled"));
        o.lapsed = amountOf(oj.at("lapsed"));
        o.voided = amountOf(oj.at("voided"));
        o.placedMs = oj.at("placedMs").get<std::int64_t>();
        o.matchedMs = oj.at("matchedMs").get<std::int64_t>();
        o.completedMs = oj.at("completedMs").get<std::int64_t>();
        o.customerOrderRef = oj.at("customerOrderRef").get<std::string>();
        o.customerStrategyRef = oj.at("customerStrategyRef").get<std::string>();
        o.priceReduced = oj.at("priceReduced").get<bool>();
        o.settled = oj.at("settled").get<bool>();
        o.settledMs = oj.at("settledMs").get<std::int64_t>();
        o.profit = oj.at("profit").get<Cents>();
        o.won = oj.at("won").get<bool>();
        o.spPending = oj.at("spPending").get<bool>();
        // matched, cancelled, lapsed and voided together may not exceed what was asked.
        if (o.remaining() < 0) throw std::runtime_error("a bet with more taken off than asked");
        // The bet's index is orders_.size() taken before the push, so both index entries must be
        // made before orders_ grows.
        orderIndex_[o.betId] = static_cast<int>(orders_.size());
        m.orders.push_back(static_cast<int>(orders_.size()));
        orders_.push_back(std::move(o));
    }

    // Races run while the exchange was stopped are run now, and their bets settled.
    for (Market& m : markets_)
        if (!m.orders.empty()) advanceMarket(m, now_);
    advanceTo(now_);
}

}  // namespace tarvolen::sim
