/*
 * Builds a large, aged test database. It first creates an empty database through the installation
 * path, then a seeded Generator fills it with twenty compiled strategies, a pool of horses, a year
 * of archived trades and bets, and sixty hours of stored markets with live trades and price
 * ladders. It also writes the strategies' summary figures, a day of job rows and system counters.
 * Every random choice made in C++ comes from one mt19937 seeded from the spec. Generator::run
 * fixes the order of the steps, because later steps read ids, counters and active strategies that
 * earlier ones left, and the returned AgedDatabaseSize counts what was written.
 */
#include "support/aged_database.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/master_folder.h"
#include "core/engine/price_ladder.h"
#include "core/startup/database_creation.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"

namespace tarvolen::test {

namespace {

namespace fs = std::filesystem;
using core::db::Connection;
using core::db::DateTimeMs;
using core::db::Transaction;
using namespace std::chrono;

// Strategy ids run from 1 to 20. Odd ids open their trades with a back and even ids with a lay, in
// strategies() and in trade().
constexpr int kStrategies = 20;
constexpr int kHistoryDays = 365;
// These are targets at scale 1. The spec's scales shrink them through scaled() or, for history,
// through the per-day formula.
constexpr double kTradesPerYear = 150000;
constexpr double kMarketsPerDay = 800;  // 50 meetings, 8 races, WIN and PLACE
constexpr double kJobsPerDay = 200000;
// Stored markets span from 40 hours before now to 20 hours after it. history() skips any race in
// or after that span and leaves it to liveMarkets().
constexpr int kLiveHoursBefore = 40, kLiveHoursAfter = 20;  // the 60 hours of stored markets

// Adapts MasterFolder to the DatabaseFolder interface the installation code takes, forwarding each
// call by database name.
class Folder final : public core::startup::DatabaseFolder {
  public:
    explicit Folder(std::string folder) : master_(std::move(folder)) {}
    bool exists(const std::string& name) override { return master_.databaseExists(name); }
    void create(const std::string& name) override { master_.createDatabase(name); }
    std::unique_ptr<Connection> open(const std::string& name) override {
        return Connection::open(master_.databasePath(name));
    }
    void drop(const std::string& name) override { master_.dropDatabase(name); }

  private:
    core::db::MasterFolder master_;
};

struct Venue {
    const char* name;
    const char* country;
    // Minutes after UTC midnight. For example, 780 is 13:00 UTC, and a venue's races then follow
    // every 30 minutes.
    int firstRaceUtcMinute;  // of the day
};
constexpr Venue kVenues[] = {
    {"Ascot", "GB", 780},
    {"Kempton", "GB", 1050},
    {"Newmarket", "GB", 790},
    {"Sandown", "GB", 800},
    {"Wolverhampton", "GB", 1020},
    {"Lingfield", "GB", 730},
    {"Doncaster", "GB", 770},
    {"York", "GB", 785},
    {"Haydock", "GB", 795},
    {"Chepstow", "GB", 740},
    {"Musselburgh", "GB", 760},
    {"Newcastle", "GB", 1030},
    {"Southwell", "GB", 720},
    {"Catterick", "GB", 750},
    {"Bath", "GB", 990},
    {"Ffos Las", "GB", 735},
    {"Leopardstown", "IE", 775},
    {"Curragh", "IE", 805},
    {"Dundalk", "IE", 1040},
    {"Punchestown", "IE", 745},
    {"Naas", "IE", 765},
    {"Fairyhouse", "IE", 755},
    {"Longchamp", "FR", 690},
    {"Chantilly", "FR", 660},
    {"Deauville", "FR", 700},
    {"Vincennes", "FR", 1110},
    {"Saint-Cloud", "FR", 675},
    {"Belmont Park", "US", 1020},
    {"Gulfstream Park", "US", 1050},
    {"Santa Anita", "US", 1260},
    {"Aqueduct", "US", 1005},
    {"Churchill Downs", "US", 1080},
    {"Keeneland", "US", 1035},
    {"Tampa Bay Downs", "US", 1010},
    {"Woodbine", "CA", 1140},
    {"Flemington", "AU", 60},
    {"Randwick", "AU", 20},
    {"Caulfield", "AU", 80},
    {"Eagle Farm", "AU", 0},
    {"Morphettville", "AU", 110},
    {"Ascot (AUS)", "AU", 240},
    {"Ellerslie", "NZ", 0},
    {"Sha Tin", "HK", 300},
    {"Happy Valley", "HK", 690},
    {"Kenilworth", "ZA", 690},
    {"Turffontein", "ZA", 640},
    {"Meydan", "AE", 900},
    {"Tokyo", "JP", 60},
    {"Nad Al Sheba", "AE", 930},
    {"Sapporo", "JP", 30},
};
// Used as the upper bound when picking a venue index and as the clamp on how many venues hold
// stored markets.
constexpr int kVenueCount = int(sizeof kVenues / sizeof kVenues[0]);
constexpr const char* kRaceTypes[] = {"Hcap", "Mdn Stks", "Nov Hrd", "Hcap Chs", "Stks", "Claim", "NHF"};
constexpr const char* kDistances[] = {"5f", "6f", "7f", "1m", "1m2f", "1m4f", "2m", "2m4f", "3m"};
constexpr const char* kSyllables[] = {"ka", "ro", "mi",  "den", "tor", "la", "vin", "sa", "bel", "quo",
                                      "ne", "ru", "dar", "shi", "mon", "fi", "gal", "te", "zan", "lo"};

// Formats a time as it stands; local() converts from UTC to local time before formatting.
std::string text(DateTimeMs t) {
    return core::db::formatDateTime(t);
}

// Rounds to two decimals, e.g. 3.456 becomes 3.46 and -0.004 becomes -0.0.
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

struct Runner {
    int64_t horse = 0;      // tbl_Horses.ID
    int64_t rowId = 0;      // tbl_Races_Horses.ID
    // Always 10000000 + 7 × horse, the same formula tbl_Horses.SelectionID gets; horse 3 gives
    // "10000021".
    std::string selection;  // the exchange's selection id
    std::string name;
    double price = 0;  // the best back price at the start
};

struct Market {
    // Row id in tbl_Races. marketId is derived from it as "1." followed by 200000000 + id, so id 5
    // gives "1.200000005".
    int64_t id = 0;
    DateTimeMs start{};  // UTC
    int venue = 0, raceOfDay = 0;
    // True for the PLACE market of a race, false for its WIN market.
    bool place = false;
    std::string marketId;  // "1.2xxxxxxxx"
    std::string name;      // "R3 2m Hcap"
    std::vector<Runner> runners;
};

// What one strategy's trades did on one market.
struct MarketResult {
    int64_t total = 0, won = 0;
    double pl = 0, investment = 0, priceSum = 0;
    // Counts the matched bets whose prices were added to priceSum. marketRow divides the two to
    // get AvgPrice.
    int64_t priced = 0;
    DateTimeMs lastPlaced{};
};

// Writes every table in one pass, with one random engine and running id counters. Each insert
// takes its id from the matching next* counter, so ids rise in the order rows are generated.
class Generator {
  public:
    // A historyScale of zero or less falls back to scale. now is floored to whole milliseconds and
    // defaults to the system clock.
    Generator(Connection& db, const AgedDatabaseSpec& spec)
        : db_(db),
          rng_(spec.seed),
          scale_(spec.scale),
          historyScale_(spec.historyScale > 0 ? spec.historyScale : spec.scale),
          now_(floor<milliseconds>(spec.now.value_or(system_clock::now()))) {}

    // The order is needed: strategies must be active before market() copies rows for them; the
    // pool must exist before history and live markets pick horses; history's market and runner ids
    // continue into liveMarkets; and figures and jobs read the trades and bet ids written before
    // them.
    AgedDatabaseSize run() {
        strategies();
        horsesPool();
        history();
        liveMarkets();
        strategyFigures();
        jobs();
        counters();
        // Counted after every step, so the count includes the strategy-0 total rows and the empty
        // rows inserted for live markets.
        size_.marketRows = db_.queryInt("SELECT count(*) FROM tbl_Races_Strategies").value_or(0);
        return size_;
    }

  private:
    // Scales a full-size count and keeps a floor. With scale 0.001, 200000 jobs become 200, raised
    // to the least of 500.
    int scaled(double full, int least) const { return std::max(least, int(std::lround(full * scale_))); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    std::string local(DateTimeMs utc) const { return text(core::db::utcToLocal(utc)); }

    // A runner of the pool not yet in the field.
    int64_t poolHorse(const std::vector<Runner>& field) {
        while (true) {
            const int64_t h = pick(1, poolSize_);
            if (std::none_of(field.begin(), field.end(), [&](const Runner& x) { return x.horse == h; }))
                return h;
        }
    }

    // Joins two to four lowercase syllables and capitalises the first letter by subtracting 32.
    // Three names in ten get a second word of a capital letter and a syllable, e.g.
    // "ka"+"ro"+"den" plus 'B'+"sa" gives "Karoden Bsa".
    std::string horseName() {
        std::string n;
        const int parts = pick(2, 4);
        for (int i = 0; i < parts; ++i) n += kSyllables[pick(0, 19)];
        n[0] = char(n[0] - 32);
        if (chance(0.3)) n += std::string(" ") + char('A' + pick(0, 25)) + kSyllables[pick(0, 19)];
        return n;
    }

    // ---- strategies: compiled documents, two bet steps each
    void strategies() {
        for (int s = 1; s <= kStrategies; ++s) {
            // For example, strategy 3 is "Strategy 3 Back" in group Flat and strategy 12 is
            // "Strategy 12 Lay" in group Jumps. Each starts inactive and is activated after all
            // are compiled.
            const std::string name = "Strategy " + std::to_string(s) + (s % 2 ? " Back" : " Lay");
            db_.execute(
                "INSERT INTO tbl_Strategies (ID, Descr, GroupNm, Active, Capital) VALUES (?, ?, ?, 0, '500')",
                s, name, s <= 10 ? "Flat" : "Jumps");
            // The document starts from the template and is rewritten one attribute at a time. Bet
            // 0 holds strategy-level attributes, and bets 1 and 2 are the two bet steps.
            std::string d = core::strategy::StrategyTemplate();
            const auto set = [&](const char* a, const std::string& v, int bet = 0) {
                d = core::strategy::SetAttrValue(d, v, a, bet);
            };
            set("name", name);
            set("capital", "500");
            set("total_bets", "2");
            set("max_active_markets", "50");
            set("bets_per_market_criteria", "Single trade per runner");
            set("max_market_trades", "3");
            set("selection_criteria", "None");
            set("market_status", "All");
            for (const char* a : {"playable_countries", "playable_event_types", "playable_market_types",
                                  "playable_racecourses"})
                set(a, "All");
            // Bet 1 takes the strategy's opening side and bet 2 the other. For s = 2: b = 1 gives
            // LAY and b = 2 gives BACK.
            for (int b = 1; b <= 2; ++b) {
                set("bid_type", (b == 1) == (s % 2 == 1) ? "BACK" : "LAY", b);
                set("order_type", "Limit", b);
                set("bet_size", std::to_string(2 + s % 5), b);
                set("persistence", "lapse", b);
                set("place_condition",
                    "@best_back_price between " + std::to_string(2 + s % 4) +
                        " and 8 and @best_lay_price - @best_back_price &lt; 0.01 and @runner_tam &gt; " +
                        std::to_string(100 * s),
                    b);
            }
            // Any answer but "ok" aborts the whole build with the strategy number and the message.
            const std::string r = core::strategy::CompileStrategy(db_, d, s);
            if (r != "ok") throw std::runtime_error("strategy " + std::to_string(s) + ": " + r);
        }
        // Runs only once all twenty documents have compiled, and activates both the strategies and
        // their definitions.
        db_.exec(
            "UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'n' WHERE ID > 0;"
            "UPDATE tbl_Strategies_defs SET Active = 1;");
    }

    // ---- the runners of a year: those of archived trades stay in tbl_Horses
    void horsesPool() {
        // One transaction and one cached statement for the whole pool, which holds 40000 horses at
        // scale 1.
        Transaction tx(db_);
        auto& st = db_.cached(
            "INSERT INTO tbl_Horses (ID, SelectionID, Nome, Datestamp, EventType, Official_Rating) "
            "VALUES (?, ?, ?, ?, 'Horse Racing', ?)");
        // The pool size: scale 0.01 gives 400, and anything below 0.0075 stays at the least of
        // 300.
        const int n = scaled(40000, 300);
        for (int h = 1; h <= n; ++h) {
            poolNames_.push_back(horseName());
            // Datestamp is a random day within the past year, stored as local time.
            st.bindAll(int64_t(h), std::to_string(10000000 + h * 7), poolNames_.back(),
                       local(now_ - days(pick(0, kHistoryDays))), pick(40, 120));
            st.run();
        }
        tx.commit();
        // New horses made in liveMarkets take ids from nextHorse_, after the pool, so they never
        // clash with pool ids.
        poolSize_ = n;
        nextHorse_ = n + 1;
        size_.horses = n;
    }

    // ---- a year of booked markets that were traded
    void history() {
        // Markets drawn per day: at historyScale 1, 150000 / 365 / 2.16 rounds to 190, and never
        // fewer than 2.
        const int perDay =
            std::max(2, int(std::lround(kTradesPerYear / kHistoryDays / 2.16 * historyScale_)));
        const DateTimeMs liveFrom = now_ - hours(kLiveHoursBefore);
        const auto today = floor<days>(now_);
        Transaction tx(db_);
        // Covers 366 days, oldest first. Sorting each day's markets by start makes market, trade
        // and bet ids rise with time across the history.
        for (int d = kHistoryDays; d >= 0; --d) {
            std::vector<Market> markets;
            for (int i = 0; i < perDay; ++i) {
                Market m;
                m.venue = pick(0, kVenueCount - 1);
                m.raceOfDay = pick(0, 7);
                // For example, a venue whose first race is at minute 780, race index 2, d days
                // ago, starts at 14:00 UTC that day. Two draws may give the same start.
                m.start = today - days(d) + minutes(kVenues[m.venue].firstRaceUtcMinute + 30 * m.raceOfDay);
                if (m.start >= liveFrom) continue;  // those are among the stored markets
                m.place = chance(0.3);
                for (int r = pick(6, 16); r > 0; --r) {
                    Runner x;
                    x.horse = poolHorse(m.runners);
                    x.name = poolNames_[size_t(x.horse - 1)];
                    x.rowId = nextRunnerRow_++;
                    x.selection = std::to_string(10000000 + x.horse * 7);
                    // The price is drawn uniformly between 1.5 and 25 and passed through
                    // fn_TickAdd with zero ticks; trade() bases its prices on it.
                    x.price = core::engine::fn_TickAdd(uniform(1.5, 25.0), 0);
                    m.runners.push_back(x);
                }
                markets.push_back(std::move(m));
            }
            std::sort(markets.begin(), markets.end(),
                      [](const Market& a, const Market& b) { return a.start < b.start; });
            for (Market& m : markets) {
                m.id = nextMarket_++;
                m.marketId = "1." + std::to_string(200000000 + m.id);
                m.name = "R" + std::to_string(m.raceOfDay + 1) + " " + kDistances[pick(0, 8)] + " " +
                         kRaceTypes[pick(0, 6)];
                tradeMarket(m, true);
            }
        }
        tx.commit();
    }

    // Trades of one to three strategies on a market, with their per-market rows; archived when the
    // market is booked, else live (open, partly matched).
    void tradeMarket(const Market& m, bool booked) {
        std::vector<int> chosen;
        // Half the markets get one strategy, 35% two and 15% three; repeated draws are discarded
        // until that many distinct ids are chosen.
        const int strategies = chance(0.5) ? 1 : chance(0.7) ? 2 : 3;
        while (int(chosen.size()) < strategies) {
            // Not every strategy trades as much: the first ones more.
            const int s = 1 + int(std::min(19.0, std::floor(std::pow(uniform(0, 1), 1.4) * 20)));
            if (std::find(chosen.begin(), chosen.end(), s) == chosen.end()) chosen.push_back(s);
        }
        MarketResult all;
        for (int s : chosen) {
            MarketResult res;
            // 70% of strategies make one trade, about 25% two and about 5% three, never more than
            // the runners. Runners are picked with repeats allowed.
            const int trades = chance(0.7) ? 1 : chance(0.83) ? 2 : 3;
            for (int t = 0; t < trades && t < int(m.runners.size()); ++t)
                trade(m, m.runners[size_t(pick(0, int(m.runners.size()) - 1))], s, booked, res);
            // Only booked markets get per-strategy rows. Live trades leave the rows market()
            // inserted.
            if (booked) marketRow(m, s, res);
            all.total += res.total;
            all.won += res.won;
            all.pl += res.pl;
            all.investment += res.investment;
        }
        // Strategy 0 carries the market's totals over all chosen strategies; its priced stays
        // zero, so marketRow gives it no AvgPrice.
        if (booked) marketRow(m, 0, all);
        // True only for markets booked from market(), because history() never keeps a race at or
        // after this bound. Such markets also get the totals and commission in tbl_Races.
        if (booked && m.start >= now_ - hours(kLiveHoursBefore)) {
            db_.execute("UPDATE tbl_Races SET profitAndLoss = ?, BFTaxes = ?, Liability = 0 WHERE ID = ?",
                        round2(all.pl), -commission(all.pl), m.id);
        }
    }

    // Five percent of a profit only, e.g. 12.34 gives 0.617, rounded to 0.62; losses pay nothing.
    // Callers store the result negated as BFTaxes.
    static double commission(double pl) { return pl > 0 ? round2(pl * 0.05) : 0.0; }

    void marketRow(const Market& m, int strategy, const MarketResult& r) {
        // This is an upsert because market() has already inserted an empty row for each active
        // strategy and strategy 0 on stored markets. Booking such a market then fills those rows
        // instead of failing on the (ID_Race, ID_Strategy) key.
        auto& st = db_.cached(
            "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, Liability, Selected, "
            "profitAndLoss, BFTaxes, Investment, AvgPrice, TotTrades, WinTrades, NumReset) "
            "VALUES (?, ?, ?, 0, 0, ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (ID_Race, ID_Strategy) DO UPDATE SET "
            "Liability = 0, profitAndLoss = excluded.profitAndLoss, BFTaxes = excluded.BFTaxes, "
            "Investment = excluded.Investment, AvgPrice = excluded.AvgPrice, TotTrades = excluded.TotTrades, "
            "WinTrades = excluded.WinTrades");
        // AvgPrice is null when no matched bet added a price.
        st.bindAll(m.id, int64_t(strategy), text(m.start), round2(r.pl), -commission(r.pl),
                   round2(r.investment),
                   r.priced ? std::optional<double>(round2(r.priceSum / double(r.priced))) : std::nullopt,
                   r.total, r.won);
        st.run();
    }

    void trade(const Market& m, const Runner& x, int strategy, bool booked, MarketResult& res) {
        const bool backFirst = strategy % 2 == 1;
        // The stake is 2 + strategy % 5, multiplied by five one time in five. For strategy 3: 5 or
        // 25.
        const double stake = double(2 + strategy % 5) * (chance(0.2) ? 5 : 1);
        const double price = core::engine::fn_TickAdd(x.price * uniform(0.9, 1.1), 0);
        // Only booked trades can be cancelled; live trades never are.
        const bool cancelled = chance(booked ? 0.04 : 0.0);
        // 15% of trades get one bet, about 70% two and about 15% three.
        const int bets = chance(0.15) ? 1 : chance(0.82) ? 2 : 3;
        // The trade is placed between 30 seconds and 30 minutes before the start.
        const DateTimeMs placed = m.start - seconds(pick(30, 1800));
        // A back risks its stake and a lay its liability. For example, a lay of 5 at 4.0 risks 15,
        // stored negated as Liability.
        const double risk = backFirst ? stake : stake * (price - 1);
        double pl = 0;
        if (booked && !cancelled) {
            // Mostly small wins and occasional losses of the whole risk.
            pl = chance(0.56) ? round2(stake * uniform(0.05, 0.9)) : -round2(risk * uniform(0.1, 1.0));
        }
        // Status is S for settled, C for cancelled and O for open live trades. Archived and live
        // trades go to separate tables.
        const std::string status = booked ? (cancelled ? "C" : "S") : "O";
        const int64_t id = nextTrade_++;
        const char* table = booked ? "tbl_Trades_old" : "tbl_Trades";
        auto& st =
            db_.cached(std::string("INSERT INTO ") + table +
                       " (ID, Datestamp, Racedate, ID_Race, ID_Horse, id_race_horse, ID_Strategy, "
                       "Back_Size, Back_AvgPrice, Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, "
                       "Status, HedgeRequest, HedgeProcessed, Deleted, SP, MinPrice, MaxPrice, NumReset, "
                       "Persistence_Back, Persistence_lay, market_type, event_type, competition, "
                       "market_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, "
                       "?, 0, 'LAPSE', 'LAPSE', ?, 'Horse Racing', '', ?)");
        // With two or more bets, both sizes are the stake; with one bet, only the opening side is.
        // A cancelled trade leaves both sizes and both average prices null.
        const bool hedged = bets >= 2 && !cancelled;
        const std::optional<double> backSize =
            cancelled ? std::nullopt : std::optional<double>(backFirst || hedged ? stake : 0);
        const std::optional<double> laySize =
            cancelled ? std::nullopt : std::optional<double>(!backFirst || hedged ? stake : 0);
        // Only trades placed in the last 24 hours get the note, which carries the local placement
        // time from character 11 on.
        const bool recent = placed > now_ - hours(24);
        st.bindAll(
            id, local(placed), text(m.start), m.id, x.horse, x.rowId, int64_t(strategy), backSize,
            backSize ? std::optional<double>(price) : std::nullopt, laySize,
            laySize ? std::optional<double>(core::engine::fn_TickAdd(price, -2)) : std::nullopt,
            booked ? std::optional<double>(pl) : std::nullopt, -round2(risk),
            recent ? std::optional<std::string>(local(placed).substr(11) + " sp_BookRace\r") : std::nullopt,
            status, round2(x.price * uniform(0.8, 1.3)), round2(price * 0.8), round2(price * 1.25),
            m.place ? "PLACE" : "WIN", m.name);
        st.run();
        for (int b = 1; b <= bets; ++b) {
            // Bets alternate sides starting from the opening side: for a back-first trade, bets 1
            // and 3 back and bet 2 lays.
            const bool back = (b % 2 == 1) == backFirst;
            // The first bet takes the trade price. Later backs go two ticks up and later lays two
            // ticks down.
            const double betPrice = b == 1 ? price : core::engine::fn_TickAdd(price, back ? 2 : -2);
            // Booked bets are matched unless the trade was cancelled. Live first bets are always
            // matched, and later ones three times in ten.
            const bool matched = !cancelled && (booked || b == 1 || chance(0.3));
            auto& bet = db_.cached(
                std::string("INSERT INTO ") + (booked ? "tbl_Bets_old" : "tbl_Bets") +
                " (ID, Data, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
                "RequiredSize, RequiredPrice, Size, Price, OriginalSize, OriginalPrice, ProfitLoss, Status, "
                "PlaceError, BidType, BF_Bet_ID, Deleted, noTrig, Matched_Date, Delayed, LastGet, "
                "LastUpdate, "
                "ID_Strategy, Persistence, SkipThrottle, ReCheckRequired, MarketStatusChange, "
                "FirstTimeInPlay) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'LIMIT', ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 0, 0, ?, 0, ?, ?, "
                "?, "
                "'LAPSE', 1, 0, 0, 0)");
            // Bet b is placed b × (1 to 90) seconds after the trade, so later bets tend to come
            // later.
            const DateTimeMs at = placed + seconds(b * pick(1, 90));
            const int64_t betId = nextBet_++;
            // Only the first bet carries the trade's profit and the others carry 0; live bets
            // carry null. BF_Bet_ID is 300000000000 plus the row id.
            bet.bindAll(betId, local(at), m.id, m.marketId, x.horse, int64_t(std::stoll(x.selection)), id,
                        int64_t(b), stake, betPrice, matched ? stake : 0.0, matched ? betPrice : 0.0, stake,
                        betPrice, booked ? std::optional<double>(b == 1 ? pl : 0.0) : std::nullopt,
                        cancelled ? "C"
                        : matched ? "EXECUTION_COMPLETE"
                                  : "EXECUTABLE",
                        back ? "B" : "L", int64_t(300000000000) + betId,
                        matched ? std::optional<std::string>(local(at + seconds(2))) : std::nullopt,
                        local(at + seconds(5)), local(at + seconds(5)), int64_t(strategy));
            bet.run();
            // Only matched bets add their price, which keeps unmatched live bets out of AvgPrice.
            if (matched) {
                res.priceSum += betPrice;
                ++res.priced;
            }
            if (booked)
                ++size_.archivedBets;
            else
                ++size_.liveBets;
        }
        if (booked)
            ++size_.archivedTrades;
        else
            ++size_.liveTrades;
        // Totals and wins count only booked, uncancelled trades. Investment adds the risk of every
        // trade, cancelled or live.
        if (!cancelled && booked) {
            ++res.total;
            if (pl > 0) ++res.won;
            res.pl += pl;
        }
        res.investment += risk;
        res.lastPlaced = std::max(res.lastPlaced, placed);
    }

    // ---- 60 hours of stored markets: meetings of every day, WIN and PLACE of each race
    void liveMarkets() {
        const DateTimeMs from = now_ - hours(kLiveHoursBefore), to = now_ + hours(kLiveHoursAfter);
        // At scale 1 this gives 800 / 16 = 50 venues, which is every one. Never fewer than 2 or
        // more than the list.
        const int venues = std::clamp(scaled(kMarketsPerDay / 16, 2), 2, kVenueCount);
        std::vector<Market> races;
        // Starting a day before the window catches races of the previous UTC day that run past
        // midnight. For example, a first race at minute 1260 has its eighth at 1260 + 210 = 1470.
        for (auto day = floor<days>(from) - days(1); day <= floor<days>(to); day += days(1)) {
            for (int v = 0; v < venues; ++v) {
                for (int r = 0; r < 8; ++r) {
                    Market m;
                    m.venue = v;
                    m.raceOfDay = r;
                    // Venues are staggered by 0, 5 or 10 minutes by index mod 3, so adjacent
                    // venues rarely share a start.
                    m.start = day + minutes(kVenues[v].firstRaceUtcMinute + 30 * r + 5 * (v % 3));
                    if (m.start < from || m.start >= to) continue;
                    races.push_back(m);
                }
            }
        }
        std::sort(races.begin(), races.end(),
                  [](const Market& a, const Market& b) { return a.start < b.start; });
        Transaction tx(db_);
        // Runner row ids continue from history's; they are written back after the loop.
        int64_t nextRow = nextRunnerRow_;
        int event = 0;
        for (Market& race : races) {
            ++event;
            race.name = "R" + std::to_string(race.raceOfDay + 1) + " " + kDistances[pick(0, 8)] + " " +
                        kRaceTypes[pick(0, 6)];
            const int runners = pick(6, 16);
            std::vector<Runner> field;
            for (int r = 0; r < runners; ++r) {
                Runner x;
                // Three runners in ten come from the pool. The rest are new horses inserted here
                // with the next free id and dated at the start of the window.
                if (chance(0.3)) {
                    x.horse = poolHorse(field);
                    x.name = poolNames_[size_t(x.horse - 1)];
                } else {
                    x.horse = nextHorse_++;
                    x.name = horseName();
                    db_.execute(
                        "INSERT INTO tbl_Horses (ID, SelectionID, Nome, Datestamp, EventType, "
                        "Official_Rating) "
                        "VALUES (?, ?, ?, ?, 'Horse Racing', ?)",
                        x.horse, std::to_string(10000000 + x.horse * 7), x.name, local(from), pick(40, 120));
                    ++size_.horses;
                }
                x.selection = std::to_string(10000000 + x.horse * 7);
                // The price is log-uniform between 1.6 and 60, so short prices are as common per
                // doubling as long ones.
                x.price = core::engine::fn_TickAdd(std::exp(uniform(std::log(1.6), std::log(60.0))), 0);
                field.push_back(x);
            }
            // Sorting puts the shortest price first. market() later marks runners[0] as winner on
            // closed markets.
            std::sort(field.begin(), field.end(),
                      [](const Runner& a, const Runner& b) { return a.price < b.price; });
            // Integer division groups races by eight in start order, and the venue index is added.
            // For example, events 8 to 15 at venue 2 give 30000010.
            const std::string eventId = std::to_string(30000000 + event / 8 * 8 + race.venue);
            for (int type = 0; type < 2; ++type) {
                // The WIN market comes first, then PLACE, each with its own market id and its own
                // runner row ids over the same horses.
                Market m = race;
                m.place = type == 1;
                m.id = nextMarket_++;
                m.marketId = "1." + std::to_string(200000000 + m.id);
                m.runners = field;
                for (Runner& x : m.runners) {
                    x.rowId = nextRow++;
                    // Place prices shrink the margin over 1 by 3.5, e.g. 8.0 becomes 1 + 7/3.5 =
                    // 3.0, passed through fn_TickAdd with zero ticks. The order of the field is
                    // kept.
                    if (m.place) x.price = core::engine::fn_TickAdd(1 + (x.price - 1) / 3.5, 0);
                }
                market(m, eventId);
                // Races are sorted by start, so this is the earliest WIN market starting more than
                // three minutes after now, or 0 if none.
                if (!focusMarket_ && m.start > now_ + minutes(3) && !m.place) focusMarket_ = m.id;
            }
        }
        nextRunnerRow_ = nextRow;
        tx.commit();
        size_.focusMarket = focusMarket_;
    }

    void market(const Market& m, const std::string& eventId) {
        const Venue& v = kVenues[m.venue];
        // For example, a start 15 minutes ago is closed, 5 minutes ago is in play, and 5 minutes
        // ahead is neither. RaceStatus follows as 6, 3 or 1.
        const bool closed = m.start < now_ - minutes(10);
        const bool inPlay = !closed && m.start <= now_;
        const std::string start = text(m.start);
        // Names are wrapped in commas, e.g. ",Kadenro,Lofi,".
        std::string names = ",";
        for (const Runner& x : m.runners) names += x.name + ",";
        auto& st = db_.cached(
            "INSERT INTO tbl_Races (ID, DateStamp, CountryCode, Racecourse, Data, StartDateStamp, Timezone, "
            "ID_EventType, IsParent, EventId, EventName, eventType, MarketName, marketType, RaceType, "
            "marketTypeOrd, numberOfWinners, Descrizione, Distanza_En, Partenti, LastPriceDownload, "
            "LastMatchTime, LastGetMarket, Scaricata, ScaricataCT, QuoteCT, BFMarketID_W_J, "
            "turnInPlayEnabled, "
            "persistenceEnabled, bspMarket, DiscountAllowed, marketBaseRate, GetMarket, Overround_Back_W, "
            "Overround_Lay_W, Overround_Back_PRE, Overround_Lay_PRE, in_play, in_play_datestamp, "
            "last_active_datestamp, MarketStatus, RaceStatus, TAM, Booked, WinnerName, RunnersNames, "
            "Competition, EventIsBooked, WinnerNumber, WinnerPrice, CalcReturn) VALUES (?, ?, ?, ?, ?, ?, "
            "'Europe/London', 7, 1, ?, ?, 'Horse Racing', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, 1, 1, "
            "1, "
            "1, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, 0)");
        const int64_t runners = int64_t(m.runners.size());
        const double overBack = 100 + uniform(0.5, 4), overLay = 100 - uniform(0.5, 4);
        // RaceType is the last word of the name and Distanza_En is the text from character 3 to
        // the next space. "R3 2m Hcap" gives "Hcap" and "2m"; race numbers stay single-digit. The
        // base rate is 5.0 for GB and 6.5 elsewhere.
        st.bindAll(m.id, local(m.start - hours(30)), std::string(v.country), std::string(v.name), start,
                   closed ? std::optional<std::string>(start) : std::nullopt, eventId,
                   std::string(v.name) + " " + start.substr(8, 2) + "th", m.name, m.place ? "PLACE" : "WIN",
                   m.name.substr(m.name.rfind(' ') + 1), m.place ? 2 : 1, m.place ? (runners > 7 ? 3 : 2) : 1,
                   m.name, m.name.substr(3, m.name.find(' ', 3) - 3), runners,
                   text(closed ? m.start + minutes(8) : now_ - seconds(pick(1, 20))),
                   text(closed ? m.start + minutes(6) : now_ - seconds(pick(1, 60))),
                   local(m.start - hours(30)), int64_t(pick(1, 40)), int64_t(pick(100, 5000)), m.marketId,
                   std::string(v.country) == "GB" ? 5.0 : 6.5, overBack, overLay, overBack, overLay,
                   int64_t(closed || inPlay ? 1 : 0),
                   closed || inPlay ? std::optional<std::string>(text(m.start + seconds(20))) : std::nullopt,
                   closed ? std::optional<std::string>(text(m.start + minutes(5))) : std::nullopt,
                   closed ? "CLOSED" : "OPEN",
                   int64_t(closed   ? 6
                           : inPlay ? 3
                                    : 1),
                   int64_t(pick(5000, 900000)), int64_t(closed ? 1 : 0),
                   closed ? std::optional<std::string>(m.runners[0].name) : std::nullopt, names,
                   int64_t(closed ? 1 : 0), closed ? std::optional<int64_t>(1) : std::nullopt,
                   closed ? std::optional<double>(m.runners[0].price) : std::nullopt);
        st.run();
        ++size_.markets;
        // runner() must run before the horse-strategy insert below, which reads tbl_Races_Horses
        // for this market.
        for (size_t i = 0; i < m.runners.size(); ++i) runner(m, m.runners[i], int(i), closed);
        // The rows every active strategy and strategy 0 get for a new market and its runners.
        db_.execute(
            "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp) SELECT ?1, s.ID, ?2 FROM "
            "(SELECT 0 AS ID UNION SELECT ID FROM tbl_Strategies WHERE Active = 1) s",
            m.id, start);
        // Gives every runner row of this market one row per active strategy and strategy 0, dated
        // 30 hours before the start.
        db_.execute(
            "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Datestamp) SELECT "
            "rh.ID_Race, rh.ID_Horse, s.ID, ?2 FROM tbl_Races_Horses rh, (SELECT 0 AS ID UNION SELECT ID "
            "FROM "
            "tbl_Strategies WHERE Active = 1) s WHERE rh.ID_Race = ?1",
            m.id, local(m.start - hours(30)));
        // A quarter of the run markets were traded and booked; those about to start or running
        // hold live trades.
        if (closed && chance(0.24)) {
            // Booking here goes through marketRow's upsert onto the rows just inserted, and also
            // updates this tbl_Races row.
            tradeMarket(m, true);
        } else if (!closed && m.start < now_ + minutes(90) && chance(0.8)) {
            // Live trades need no per-market result, so their tallies are discarded.
            MarketResult ignored;
            // Markets not yet closed and starting within 90 minutes get two to eight trades by
            // random strategies, four times in five.
            const int trades = pick(2, 8);
            for (int t = 0; t < trades; ++t)
                trade(m, m.runners[size_t(pick(0, int(m.runners.size()) - 1))], pick(1, kStrategies), false,
                      ignored);
            // Only strategies with live trades on the market get a Liability: the negated sum of
            // their trades' absolute liabilities, rounded to two decimals.
            db_.execute(
                "UPDATE tbl_Races_Strategies SET Liability = (SELECT -round(sum(abs(Liability)), 2) FROM "
                "tbl_Trades t WHERE t.ID_Race = ?1 AND t.ID_Strategy = tbl_Races_Strategies.ID_Strategy) "
                "WHERE ID_Race = ?1 AND ID_Strategy IN (SELECT ID_Strategy FROM tbl_Trades WHERE ID_Race = "
                "?1)",
                m.id);
        }
    }

    void runner(const Market& m, const Runner& x, int index, bool closed) {
        auto& st = db_.cached(
            "INSERT INTO tbl_Races_Horses (ID, ID_Race, ID_Horse, Numero, RunnerName, Official_Rating, "
            "number_index, Jockey, Trainer, Draw, Weight_unit, Weight, Form, SilkID, Status, QuotaBF, "
            "BFMarketID_W_J, BFSelectionID, order_index, Total_Amount_Matched, Last_Price_Matched, "
            "RaceDateTime, B1_Price, B1_Amount, B2_Price, B2_Amount, B3_Price, B3_Amount, B4_Price, "
            "B4_Amount, "
            "B5_Price, B5_Amount, L1_Price, L1_Amount, L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, "
            "L4_Amount, L5_Price, L5_Amount, Min_PriceW, Max_PriceW, QuotaBF60, QuotaBF30, QuotaBF10, "
            "QuotaBF5, "
            "QuotaBF1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'pounds', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const double p = x.price;
        // Back levels start at the runner's price and go down a tick each. Lay levels start one
        // tick above it and go up; level 0 is B1 and L1.
        auto back = [&](int l) { return core::engine::fn_TickAdd(p, -l); };
        auto lay = [&](int l) { return core::engine::fn_TickAdd(p, l + 1); };
        auto amount = [&] { return round2(uniform(2, 400)); };
        st.bindAll(x.rowId, m.id, x.horse, std::to_string(index + 1), x.name, int64_t(pick(40, 120)),
                   int64_t(index + 1), "J. Rider " + std::to_string(pick(1, 300)),
                   "T. Trainer " + std::to_string(pick(1, 200)), int64_t(pick(1, 16)), double(pick(120, 160)),
                   std::string("1-") + std::to_string(pick(1, 9)) + std::to_string(pick(1, 9)), x.selection,
                   closed ? (index == 0 ? "WINNER" : "LOSER") : "ACTIVE", p, m.marketId, x.selection,
                   int64_t(index + 1), int64_t(pick(100, 90000)), p, text(m.start), back(0), amount(),
                   back(1), amount(), back(2), amount(), back(3), amount(), back(4), amount(), lay(0),
                   amount(), lay(1), amount(), lay(2), amount(), lay(3), amount(), lay(4), amount(), back(8),
                   lay(8), round2(p * 1.1), round2(p * 1.05), p, p, p);
        st.run();
        ++size_.runners;
        // Closed markets get no ladder rows.
        if (closed) return;
        // The open markets' ladder: ten levels a side with traded volume.
        auto& level = db_.cached(
            "INSERT INTO tbl_BFPricesLadder (ID_Race, ID_Horse, Price, Datestamp, Back_Amount_Available, "
            "Lay_Amount_Available, nRet, Total_Amount_Matched) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        const std::string at = local(now_ - seconds(pick(1, 30)));
        for (int l = -10; l < 10; ++l) {
            // Negative l goes |l| ticks below the price with a back amount only; l ≥ 0 goes l+1
            // ticks above with a lay amount only. The price itself gets no level.
            const double price = core::engine::fn_TickAdd(p, l < 0 ? l : l + 1);
            level.bindAll(m.id, x.horse, price, at, l < 0 ? std::optional<double>(amount()) : std::nullopt,
                          l >= 0 ? std::optional<double>(amount()) : std::nullopt, int64_t(l), amount() * 3);
            level.run();
            // Adds the row count the connection reports for this insert.
            size_.ladderLevels += db_.changes();
        }
    }

    // ---- the strategies' figures, as booking leaves them
    void strategyFigures() {
        Transaction tx(db_);
        // Sums come from tbl_Races_Strategies rows with trades, so the empty rows of live markets
        // do not count. Open_Trades counts live trades in status O or F. Last_Trade_Datestamp
        // takes the latest of live and archived trades. The second statement copies totals and
        // computes ROI, with Investment floored at 1 to avoid dividing by zero.
        db_.exec(
            "UPDATE tbl_Strategies SET "
            "liability = ifnull((SELECT round(sum(Liability), 2) FROM tbl_Races_Strategies r WHERE "
            "r.ID_Strategy = tbl_Strategies.ID), 0), "
            "Ct = ifnull((SELECT sum(TotTrades) FROM tbl_Races_Strategies r WHERE r.ID_Strategy = "
            "tbl_Strategies.ID AND TotTrades > 0), 0), "
            "Ct_OK = ifnull((SELECT sum(WinTrades) FROM tbl_Races_Strategies r WHERE r.ID_Strategy = "
            "tbl_Strategies.ID AND TotTrades > 0), 0), "
            "PL = ifnull((SELECT round(sum(profitAndLoss), 2) FROM tbl_Races_Strategies r WHERE "
            "r.ID_Strategy = "
            "tbl_Strategies.ID AND TotTrades > 0), 0), "
            "BFTaxes = ifnull((SELECT round(sum(BFTaxes), 2) FROM tbl_Races_Strategies r WHERE r.ID_Strategy "
            "= "
            "tbl_Strategies.ID AND TotTrades > 0), 0), "
            "Investment = ifnull((SELECT round(sum(Investment), 2) FROM tbl_Races_Strategies r WHERE "
            "r.ID_Strategy = tbl_Strategies.ID AND TotTrades > 0), 0), "
            "AvgPrice = (SELECT round(avg(AvgPrice), 2) FROM tbl_Races_Strategies r WHERE r.ID_Strategy = "
            "tbl_Strategies.ID AND TotTrades > 0 AND AvgPrice > 0), "
            "Open_Trades = (SELECT count(*) FROM tbl_Trades t WHERE t.ID_Strategy = tbl_Strategies.ID AND "
            "Status IN ('O', 'F')), "
            "Last_Trade_Datestamp = (SELECT max(Datestamp) FROM (SELECT Datestamp FROM tbl_Trades t WHERE "
            "t.ID_Strategy = tbl_Strategies.ID UNION ALL SELECT Datestamp FROM tbl_Trades_old o WHERE "
            "o.ID_Strategy = tbl_Strategies.ID)), "
            "Ct_Req = 0, NumReset = 0, MaxReset = 0, ResetStatus = 0, Win_Row_Trades = abs(random() % 5), "
            "Lose_Row_Trades = abs(random() % 3), Win_Row_Reset = 0, Lose_Row_Reset = 0;"
            "UPDATE tbl_Strategies SET Ct_Total = Ct, Ct_OK_Total = Ct_OK, TotalPL = PL, TotalBFTaxes = "
            "BFTaxes, "
            "NetPL = round(PL + BFTaxes, 2), ROI = round((PL + BFTaxes) / max(Investment, 1), 4);");
        // Local midnight of now as text. The Today_ figures compare Datestamp texts against it,
        // which orders correctly because both use the same formatted layout.
        const std::string today = text(core::db::utcToLocal(now_)).substr(0, 10) + " 00:00:00";
        db_.execute(
            "UPDATE tbl_Strategies SET "
            "Today_Trades = (SELECT count(*) FROM tbl_Trades_old o WHERE o.ID_Strategy = tbl_Strategies.ID "
            "AND "
            "o.Datestamp >= ?1), "
            "Today_Trades_Win = (SELECT count(*) FROM tbl_Trades_old o WHERE o.ID_Strategy = "
            "tbl_Strategies.ID "
            "AND o.Datestamp >= ?1 AND NetProfit > 0), "
            "Today_Profit = ifnull((SELECT round(sum(NetProfit), 2) FROM tbl_Trades_old o WHERE "
            "o.ID_Strategy = "
            "tbl_Strategies.ID AND o.Datestamp >= ?1), 0)",
            today);
        // A reset a month, with the snapshot each took.
        for (int s = 1; s <= kStrategies; ++s)
            for (int k = 12; k >= 1; --k)
                db_.execute(
                    "INSERT INTO tbl_Strategies_History (ID_Strategy, Datestamp, Capital, Ct_Req, Ct, Ct_OK, "
                    "AvgPrice, PL, BFTaxes, NetPL, liability, Investment, ROI, Today_Profit, Win_Row_Trades, "
                    "Lose_Row_Trades, Win_Row_Reset, Lose_Row_Reset) VALUES (?, ?, '500', 0, ?, ?, 4.2, ?, "
                    "?, ?, "
                    "0, ?, 0.02, 0, 1, 0, 0, 0)",
                    int64_t(s), local(now_ - days(30 * k)), int64_t(pick(200, 900)), int64_t(pick(100, 500)),
                    round2(uniform(-80, 150)), -round2(uniform(0, 8)), round2(uniform(-80, 140)),
                    round2(uniform(800, 9000)));
        tx.commit();
    }

    // ---- 24 hours of jobs
    void jobs() {
        // weight is a relative share of the jobs drawn; priority and queue are stored as given.
        struct Kind {
            const char* process;
            double weight;
            int priority, queue;
        };
        static const Kind kinds[] = {
            {"sp_main", 30, 0, 13},
            {"trigbet", 20, 0, 14},
            {"listMarketBook", 20, 0, 0},
            {"listCurrentOrders", 8, 1, 0},
            {"listMarketBookFull", 3, 0, 0},
            {"placeOrders", 4, 1, 0},
            {"replaceOrders", 2, 1, 0},
            {"cancelOrders", 2, 1, 0},
            {"listClearedOrders", 2, 0, 0},
            {"getAccountFunds", 2, 0, 0},
            {"listMarketCatalogue", 2, 0, 0},
            {"KeepAlive", 0.5, 0, 0},
            {"getChart", 1, 0, 0},
            {"record_cleaning_4", 1, 0, 0},
            {"record_cleaning_3", 1, 0, 0},
            {"getTimeFormSilk", 1, 0, 0},
            {"listMarketCatalogueRunners", 1, 0, 0},
        };
        std::vector<double> weights;
        for (const Kind& k : kinds) weights.push_back(k.weight);
        // Picks an index in proportion to weight. The weights sum to 100.5, so sp_main is about
        // 30% of jobs and KeepAlive about 0.5%.
        std::discrete_distribution<int> which(weights.begin(), weights.end());
        static const char* errors[] = {"ERROR request timeout", "EVENT_SUSPENDED", "ERROR response timeout",
                                       "INSUFFICIENT_FUNDS", "ERROR INVALID_MARKET_ID"};
        // At scale 1 this is 200000 jobs; never fewer than 500.
        const int n = scaled(kJobsPerDay, 500);
        db_.exec("DELETE FROM tbl_SysRetrieve2");  // the placements the live bets' trigger queued
        Transaction tx(db_);
        auto& st = db_.cached(
            "INSERT INTO tbl_SysRetrieve2 (Datestamp, Started, completed, result, result_txt, process, "
            "parameters, "
            "parameters2, parameters3, attempts, MaxAttempts, DateStart, Request, Response, HttpLog, note, "
            "ms, "
            "ms_net, priority, queue, visible) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, "
            "1)");
        const DateTimeMs from = now_ - hours(24);
        // The day is split into n equal slots. With n = 500 each slot is 172800 ms, and each job
        // falls at a random point in its own slot, so times rise with i.
        const double step = 86400000.0 / n;
        int64_t tick = 0;
        for (int i = 0; i < n; ++i) {
            const Kind& k = kinds[which(rng_)];
            const DateTimeMs at = from + milliseconds(int64_t(step * i + uniform(0, step)));
            // Three jobs in a hundred fail, with result 0 and one of the error texts.
            const bool failed = chance(0.03);
            const std::string p = k.process;
            const bool order = p == "placeOrders" || p == "replaceOrders" || p == "cancelOrders";
            std::string parameters, request, response;
            if (p == "sp_main") {
                // sp_main jobs carry a running count of their own, starting at 1.
                parameters = std::to_string(++tick);
            } else if (order) {
                // Order jobs name a bet id among those already written, or 1 when there are none.
                parameters = std::to_string(pick(1, int(std::max<int64_t>(1, nextBet_ - 1))));
                // The request and response texts use random market and selection ids, not stored
                // markets. The bet id in the response is 300000000000 plus the job index.
                request = R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/)" + p +
                          R"(","params":{"marketId":"1.2)" + std::to_string(pick(10000000, 99999999)) +
                          R"(","instructions":[{"selectionId":)" + std::to_string(pick(1000000, 99999999)) +
                          R"(,"handicap":0,"side":"BACK","orderType":"LIMIT","limitOrder":{"size":4.0,)"
                          R"("price":3.45,"persistenceType":"LAPSE"}}],"customerRef":")" +
                          std::to_string(i) + R"("},"id":1})";
                response =
                    R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","marketId":"1.2)" +
                    std::to_string(pick(10000000, 99999999)) +
                    R"(","instructionReports":[{"status":"SUCCESS","instruction":{"selectionId":)" +
                    std::to_string(pick(1000000, 99999999)) +
                    R"(,"handicap":0,"limitOrder":{"size":4.0,"price":3.45,"persistenceType":"LAPSE"},)"
                    R"("orderType":"LIMIT","side":"BACK"},"betId":")" +
                    std::to_string(300000000000LL + i) +
                    R"(","placedDate":"2026-01-01T12:00:00.000Z","averagePriceMatched":3.45,)"
                    R"("sizeMatched":4.0,"orderStatus":"EXECUTION_COMPLETE"}]},"id":1})";
            } else if (p.rfind("list", 0) == 0) {
                // list* jobs carry 1 to 40 random comma-separated market ids.
                for (int m = pick(1, 40); m > 0; --m)
                    parameters += (parameters.empty() ? "" : ",") + std::string("1.2") +
                                  std::to_string(pick(10000000, 99999999));
            }
            // Order jobs take up to 40 ms and the rest up to 15. Network time of 20 to 300 ms is
            // given only to list* and order jobs.
            const int64_t ms = pick(0, order ? 40 : 15),
                          msNet = p.rfind("list", 0) == 0 || order ? pick(20, 300) : 0;
            // HttpLog is written only when network time was given. note is empty text for order
            // jobs and null otherwise.
            st.bindAll(
                local(at), local(at + milliseconds(pick(0, 40))), int64_t(1), int64_t(failed ? 0 : 1),
                std::string(failed ? errors[pick(0, 4)] : "OK"), p, parameters, std::optional<std::string>(),
                std::optional<std::string>(), local(at),
                request.empty() ? std::optional<std::string>() : std::optional<std::string>(request),
                response.empty() ? std::optional<std::string>() : std::optional<std::string>(response),
                msNet ? std::optional<std::string>("RESULT=OK " + std::to_string(msNet) + " ms, 200, gzip")
                      : std::nullopt,
                order ? std::optional<std::string>("") : std::nullopt, ms, msNet, int64_t(k.priority),
                int64_t(k.queue));
            st.run();
        }
        tx.commit();
        size_.jobs = n;
    }

    // ---- the counters kept beside them
    void counters() {
        Transaction tx(db_);
        // One counter per hour for the last 24 hours, each at 20 seconds past the hour.
        for (int h = 23; h >= 0; --h)
            db_.execute("INSERT INTO tbl_SysTranCt (Datestamp, Ct) VALUES (?, ?)",
                        local(floor<hours>(now_) - hours(h) + seconds(20)), int64_t(pick(40, 900)));
        db_.execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'transactions'",
                    double(pick(50, 400)));
        static const char* timed[] = {"sp_BookRace", "sp_CalcReturns", "sp_Strategy_Throttle",
                                      "gui:main_1",  "gui:main_2",     "gui:main_3",
                                      "gui:trades",  "gui:statistic",  "gui:monitor"};
        for (const char* t : timed)
            db_.execute(
                "INSERT INTO tbl_SysTiming (ProcedureName, Datestamp, Counter, TotMSec, MMsec, LastMsec) "
                "VALUES "
                "(?, ?, ?, ?, ?, ?)",
                std::string(t), local(now_ - seconds(pick(1, 600))), int64_t(pick(1000, 90000)),
                int64_t(pick(10000, 900000)), int64_t(pick(1, 20)), int64_t(pick(1, 30)));
        // One message a minute over the last hour. Every third is the funds warning, and priority
        // alternates between 0 and 1.
        for (int i = 0; i < 60; ++i)
            db_.execute(
                "INSERT INTO tbl_SysMessages (Datestamp, Text, Priority) VALUES (?, ?, ?)",
                local(now_ - minutes(60 - i)),
                std::string(i % 3 ? "Service started" : "Insufficient funds: the trigger clock slows down"),
                int64_t(i % 2));
        tx.commit();
    }

    // The connection is borrowed, so it must outlive the generator.
    Connection& db_;
    std::mt19937 rng_;
    double scale_;
    double historyScale_;
    DateTimeMs now_;
    AgedDatabaseSize size_;
    int poolSize_ = 0;
    std::vector<std::string> poolNames_;
    // Each counter is the id the next inserted row of its kind will take.
    int64_t nextHorse_ = 1, nextMarket_ = 1, nextRunnerRow_ = 1, nextTrade_ = 1, nextBet_ = 1;
    // Stays 0 when no WIN market starts more than three minutes after now.
    int64_t focusMarket_ = 0;
};

}  // namespace

// The path must end in .db. Its folder and stem become the master folder and database name, e.g.
// "out/aged.db" gives folder "out" and name "aged", and a bare name uses ".".
AgedDatabaseSize WriteAgedDatabase(const std::string& path, const AgedDatabaseSpec& spec) {
    const fs::path file(path);
    if (file.extension() != ".db")
        throw std::invalid_argument("the aged database's file must end in .db: " + path);
    const std::string folder = file.parent_path().empty() ? "." : file.parent_path().string();
    const std::string name = file.stem().string();
    Folder f(folder);
    core::startup::CreationSettings settings;
    settings.dbusr = "tarvolen";
    settings.ntusername = "trader";
    settings.startConfiguration = "0";
    // The installation must report 1, or nothing is generated.
    if (core::startup::CreateDatabase(f, name, settings) != 1)
        throw std::runtime_error("the installation script failed on " + path);
    auto db = Connection::open(core::db::MasterFolder(folder).databasePath(name));
    Generator g(*db, spec);
    AgedDatabaseSize size = g.run();
    // Moves the write-ahead log into the main file and truncates it, so the .db file on its own
    // holds everything written.
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return size;
}

}  // namespace tarvolen::test
