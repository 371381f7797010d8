// The seeded scenario: one racing day per calendar day (horses in several countries,
// greyhounds) and a few football and tennis events, laid out in UTC so that at any hour
// some markets are before the off, some in play and some closed, and a race is never more
// than a quarter of an hour away.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "sim/world.h"

namespace tarvolen::sim {

// ---------------------------------------------------------------------------------------
// small helpers
// ---------------------------------------------------------------------------------------

std::uint64_t Rng::next() {
    // Advances the state by a fixed odd step and scrambles the result with xor-shifts and
    // multiplications, so one state always yields the same sequence. Every draw in the scenario
    // goes through here, which is what lets a seed reproduce a whole world.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double Rng::uniform() {
    // Keeps the top 53 bits and scales them by 2^-53, giving a value in [0, 1) that can be exactly
    // 0 but never 1.
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

// Box–Muller transform: two uniforms give one standard normal value, so each call consumes exactly
// two draws.
double Rng::normal() {
    double u1 = uniform();
    // Clamped because log(0) would be minus infinity, and uniform() can return exactly 0.
    if (u1 < 1e-12) u1 = 1e-12;
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Inclusive at both ends, so range(5, 14) picks among 10 values. An empty or reversed range
// returns lo without taking a draw, which leaves the stream where it was.
int Rng::range(int lo, int hi) {
    if (hi <= lo) return lo;
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
}

std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) {
    // Combines two values into one seed through a fresh generator, discarding its first output and
    // returning the second. The same pair always gives the same seed, which keeps the per-day,
    // per-market and per-account streams fixed for a given config seed.
    Rng r(a * 0x100000001B3ULL ^ (b + 0x9E3779B97F4A7C15ULL));
    r.next();
    return r.next();
}

std::string isoTime(std::int64_t ms) {
    // Floors toward minus infinity for negative times so the millisecond part stays in 0..999. For
    // example, ms = -1 gives secs = -1 and millis = 999, the last millisecond before the epoch.
    const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<std::int64_t>(secs) * 1000);
    std::tm tm{};
    // Formats in UTC whatever the host's time zone; the text always ends in Z after three
    // millisecond digits.
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::int64_t parseIsoTime(const std::string& text) {
    int y, mo, d, h = 0, mi = 0;
    double s = 0;
    // Needs at least year, month and day, and returns -1 without them. Hour, minute and seconds
    // default to 0. Anything after the seconds, such as a zone suffix, is ignored and the text is
    // read as UTC.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &h, &mi, &s) < 3) return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // Whole and fractional seconds both stay in s and are added as milliseconds below, so tm_sec
    // is 0; "...T10:20:30.5" adds 30500 ms.
    tm.tm_sec = 0;
    // timegm reads the fields as UTC, the inverse of gmtime_r in isoTime.
    const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm));
    return secs * 1000 + static_cast<std::int64_t>(std::llround(s * 1000.0));
}

double money(Cents c) {
    // Cents are whole hundredths: 250 cents is 2.5.
    return static_cast<double>(c) / 100.0;
}
Cents toCents(double amount) {
    // Rounds to the nearest cent rather than truncating, so a product that lands just below a
    // whole cent in floating point still gives that cent.
    return static_cast<Cents>(std::llround(amount * 100.0));
}

double Order::avgPrice() const {
    double value = 0;
    Cents size = 0;
    for (const Fill& f : fills) {
        value += f.price * static_cast<double>(f.size);
        size += f.size;
    }
    if (size == 0) return 0;
    return std::round(value / static_cast<double>(size) * 100.0) / 100.0;
}

namespace {

// All times in this file are milliseconds since the epoch; these convert minutes, hours and days
// into that unit.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Pools the generated names are drawn from, so editing or reordering them changes the names a
// given seed produces. Horse names pair an adjective with a noun, which gives 900 combinations.
const std::vector<std::string> kAdjectives = {
    "Golden",   "Silent", "Royal", "Wild",   "Crimson",  "Lucky",  "Brave",   "Misty",  "Swift",  "Noble",
    "Dancing",  "Shadow", "Bold",  "Silver", "Midnight", "Quiet",  "Blazing", "Gentle", "Iron",   "Velvet",
    "Northern", "Secret", "Rapid", "Frosty", "Highland", "Copper", "Sunny",   "Stormy", "Hidden", "Proud"};
const std::vector<std::string> kNouns = {"Arrow",   "Storm",   "Legend",   "Harbour",  "Whisper", "Falcon",
                                         "Comet",   "Meadow",  "Warrior",  "Echo",     "Breeze",  "Crown",
                                         "Voyager", "Spirit",  "Thunder",  "Lantern",  "Rebel",   "Orchid",
                                         "Summit",  "Tide",    "Rocket",   "Dancer",   "Monarch", "Cascade",
                                         "Ember",   "Pilgrim", "Rhapsody", "Sentinel", "Mariner", "Quest"};
const std::vector<std::string> kFirstNames = {
    "Tom",   "Ryan", "Oisin",  "Hollie", "William", "Rachael", "Paddy",  "Jack",  "Sean", "Kieran",
    "Rossa", "Luke", "Daniel", "Saffie", "James",   "Harry",   "Callum", "Jamie", "Ben",  "David"};
const std::vector<std::string> kLastNames = {
    "Marquand", "Moore", "Murphy",  "Doyle",   "Buick", "Blackmore", "Townend", "Kennedy", "Levey",
    "Keniry",   "Fahey", "Tudhope", "Osborne", "Walsh", "Hughes",    "Crowley", "Shortt",  "Quinn"};
const std::vector<std::string> kTrainers = {
    "J Gosden", "A P O'Brien", "W P Mullins", "N Henderson", "P Nicholls", "G Elliott", "M Johnston",
    "R Hannon", "K Ryan",      "W Haggas",    "D Skelton",   "C Appleby",  "H Palmer",  "R Varian"};
const std::vector<std::string> kOwners = {"Godolphin",
                                          "Mrs J Magnier",
                                          "J P McManus",
                                          "Gigginstown House Stud",
                                          "Cheveley Park Stud",
                                          "Juddmonte",
                                          "The Queen's Partnership",
                                          "Highclere Thoroughbred Racing",
                                          "R A Bartlett",
                                          "Mr M Tabor"};
// Only 16 names, but a race needs six distinct ones, so the draw loop in the race builder always
// ends.
const std::vector<std::string> kDogNames = {
    "Blue Rocket",  "Swift Hunter", "Droopys Jet",    "Ballymac Flash", "Slippy Cian",    "Romeo Magico",
    "King Turbo",   "Lenson Bocko", "Aayamza Royale", "Signet Ace",     "Coolavanny Jap", "Glengar Bale",
    "Kildare Hero", "Bubbly Bolt",  "Newinn Taylor",  "Skywalker Rico"};

// One country's racing on each day. Entries are brace-initialised by position in horseVenues and
// dogVenues, so the field order here fixes how those tables are read.
struct VenueSet {
    const char* country;
    const char* timezone;
    std::vector<std::string> venues;
    // Number of venues drawn at random, without repeats, for the meetings that start at
    // firstMinute.
    int pick;
    int firstMinute;  // UTC minutes after midnight of the first race of the first venue
    // Races per meeting, each gapMinutes after the previous one.
    int races;
    int gapMinutes;
    bool numberedNames;  // runner names carry the cloth number ("1. Name")
    // Whether these venues' racing markets turn in play; the race builder ignores it for
    // greyhounds.
    bool inPlay;
    // Sets bspMarket on the WIN and PLACE markets only.
    bool bsp;
    int venueOffsetMinutes = 10;  // start of each further venue after the previous one
    // UTC minutes after midnight of the first races of further meetings at venues left over.
    // They fill the gaps of the worldwide day and draw from a stream of their own, so that the
    // meetings above stay what the same seed always made of them.
    std::vector<int> furtherMeetings = {};
};

// Example, GB: three of nine venues at 12:15 UTC plus multiples of 150 minutes, so 12:15, 14:45
// and 17:15. Each meeting runs 7 races 30 minutes apart, so the first card ends at 15:15.
const std::vector<VenueSet>& horseVenues() {
    // Spread over the UTC day so that some racing is always before the off and some in play, and
    // with the further meetings the countries' races interleave: counted over the worldwide
    // racing (horses and greyhounds), a race starts at least every quarter of an hour.
    static const std::vector<VenueSet> v = {
        {"AU",
         "Australia/Sydney",
         {"Flemington", "Randwick", "Caulfield", "Doomben", "Morphettville"},
         2,
         30,
         9,
         35,
         true,
         true,
         true,
         10,
         {52}},
        {"ZA",
         "Africa/Johannesburg",
         {"Turffontein", "Kenilworth", "Greyville"},
         1,
         8 * 60 + 35,
         9,
         30,
         false,
         true,
         true,
         10,
         {8 * 60 + 50}},
        {"FR",
         "Europe/Paris",
         {"Deauville", "Chantilly", "ParisLongchamp", "Pau"},
         1,
         11 * 60 + 35,
         7,
         30,
         false,
         true,
         true},
        {"GB",
         "Europe/London",
         {"Ascot", "Kempton", "Lingfield", "Wolverhampton", "Newcastle", "Southwell", "Sandown", "Cheltenham",
          "Doncaster"},
         3,
         12 * 60 + 15,
         7,
         30,
         false,
         true,
         true,
         150},
        {"IE",
         "Europe/Dublin",
         {"Dundalk", "Leopardstown", "Fairyhouse", "Punchestown", "Naas"},
         2,
         12 * 60 + 40,
         7,
         35,
         false,
         true,
         true,
         165},
        {"US",
         "America/New_York",
         {"Aqueduct", "Gulfstream Park", "Santa Anita", "Laurel Park"},
         2,
         16 * 60 + 30,
         9,
         30,
         true,
         true,
         true,
         240,
         {20 * 60 + 45}},
        {"NZ",
         "Pacific/Auckland",
         {"Ellerslie", "Trentham", "Riccarton"},
         1,
         22 * 60 + 30,
         8,
         35,
         true,
         true,
         true,
         10,
         {22 * 60 + 45}},
    };
    return v;
}

// GB dogs: two of six tracks, at 11:03 and 424 minutes later at 18:07, with ten races 18 minutes
// apart, so 11:03–13:45 and 18:07–20:49. AU dogs: one track at 05:00 and a further one at 05:10,
// both with 20-minute gaps, so their races alternate every ten minutes.
const std::vector<VenueSet>& dogVenues() {
    static const std::vector<VenueSet> v = {
        {"AU",
         "Australia/Melbourne",
         {"The Meadows", "Sandown Park", "Wentworth Park"},
         1,
         5 * 60,
         12,
         20,
         true,
         false,
         false,
         10,
         {5 * 60 + 10}},
        {"GB",
         "Europe/London",
         {"Romford", "Towcester", "Monmore", "Sheffield", "Hove", "Nottingham"},
         2,
         11 * 60 + 3,
         10,
         18,
         true,
         false,
         true,
         424},
    };
    return v;
}

// The suffix comes from the last digit except for 11–13 within each hundred: 1 gives "1st", 12
// gives "12th", 13 gives "13th", 22 gives "22nd".
std::string ordinalDay(int d) {
    const char* suffix = "th";
    if (d % 100 < 11 || d % 100 > 13) {
        if (d % 10 == 1)
            suffix = "st";
        else if (d % 10 == 2)
            suffix = "nd";
        else if (d % 10 == 3)
            suffix = "rd";
    }
    return std::to_string(d) + suffix;
}

std::string dayLabel(std::int64_t dayStartMs) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The caller here passes day * kDay, a whole number of seconds, so plain division is exact
    // even before the epoch.
    const std::time_t secs = static_cast<std::time_t>(dayStartMs / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // Day of month with its ordinal suffix, then a three-letter month, both taken in UTC.
    return ordinalDay(tm.tm_mday) + " " + months[tm.tm_mon];
}

std::string distanceText(Rng& rng, bool jumps) {
    // Jump races run 16 to 28 furlongs, always at least two miles: 19 gives "2m3f" and 24 gives
    // "3m".
    if (jumps) {
        const int furlongs = rng.range(16, 28);
        std::string s = std::to_string(furlongs / 8) + "m";
        if (furlongs % 8) s += std::to_string(furlongs % 8) + "f";
        return s;
    }
    // Flat races run 5 to 16 furlongs, and under a mile no mile part is written: 7 gives "7f", 12
    // gives "1m4f", 16 gives "2m".
    const int furlongs = rng.range(5, 16);
    std::string s;
    if (furlongs >= 8) s = std::to_string(furlongs / 8) + "m";
    if (furlongs % 8) s += std::to_string(furlongs % 8) + "f";
    return s;
}

std::string fmtWeight(int pounds) {
    return std::to_string(pounds);
}

// Log-normal weights normalised to sum to 1; a larger spread gives a more lopsided field with a
// stronger favourite. It draws exactly n normals, two uniforms each.
std::vector<double> randomChances(Rng& rng, int n, double spread) {
    std::vector<double> w(static_cast<std::size_t>(n));
    double sum = 0;
    for (auto& x : w) {
        x = std::exp(rng.normal() * spread);
        sum += x;
    }
    for (auto& x : w) x /= sum;
    return w;
}

// Finishing order drawn from the chances (runner `excluded` takes no part).
std::vector<int> finishingOrder(Rng& rng, const std::vector<double>& p, int excluded) {
    // With excluded = -1 nobody is left out, since no index equals it. An excluded runner is
    // missing from the result, which then has one entry fewer than p.
    std::vector<int> left;
    for (int i = 0; i < static_cast<int>(p.size()); ++i)
        if (i != excluded) left.push_back(i);
    std::vector<int> order;
    // Draws without replacement: each place goes to a remaining runner with a probability in
    // proportion to its chance among those left.
    while (!left.empty()) {
        double sum = 0;
        for (int i : left) sum += p[static_cast<std::size_t>(i)];
        double x = rng.uniform() * sum;
        std::size_t k = 0;
        // Walks the running sum until x reaches zero or below. Stopping before the last element
        // means rounding can never step past the end. With p = {0.5, 0.3, 0.2} and x = 0.6: 0.6 −
        // 0.5 = 0.1 is still positive, then 0.1 − 0.3 < 0 stops at k = 1, so runner 1 finishes
        // first.
        for (; k + 1 < left.size(); ++k) {
            x -= p[static_cast<std::size_t>(left[k])];
            if (x <= 0) break;
        }
        order.push_back(left[k]);
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return order;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// World construction and calendar
// ---------------------------------------------------------------------------------------

World::World(const Config& config, std::int64_t startMs)
    : config_(config), now_(startMs), tokenRng_(mixSeed(config.seed, 77)) {
    // A thousand bet ids for each second of the start time: a program's database keeps the ids
    // of an earlier run's bets, and a later start never gives them out again.
    nextBetId_ = 300000000000LL + (startMs / 1000 % 100000000) * 1000 +
                 static_cast<std::int64_t>(mixSeed(config.seed, 5) % 1000);
    // The seed-derived term adds 0..999 to the thousand ids reserved for the start second.
    // Accounts are set up first; advanceTo then builds every day that the window around the start
    // time touches.
    setUpAccounts();
    advanceTo(startMs);
}

void World::setUpAccounts() {
    std::vector<Account> accounts = config_.accounts;
    // With no configured accounts a single demo account is created, so there is always at least
    // one.
    if (accounts.empty()) {
        Account demo;
        demo.username = "demo";
        demo.password = "demo";
        accounts.push_back(demo);
    }
    for (const Account& a : accounts) appendAccount(a);
}

void World::appendAccount(const Account& a) {
    AccountState s;
    s.cfg = a;
    s.balance = toCents(a.balance);
    s.exposureLimit = toCents(a.exposureLimit);
    const auto n = static_cast<std::uint64_t>(accounts_.size());
    // Derived from the seed and the account's position, in 4000000..4999999, so the same config
    // gives each account the same client id on every run.
    s.vendorClientId = std::to_string(4000000 + static_cast<int>(mixSeed(config_.seed, 100 + n) % 1000000));
    accounts_.push_back(s);
}

bool World::addAccount(const Account& account) {
    // Rejects an empty username or one already present (accountIndex is negative when absent). An
    // added account takes the next position and so the next seed-derived client id.
    if (account.username.empty() || accountIndex(account.username) >= 0) return false;
    appendAccount(account);
    return true;
}

void World::advanceTo(std::int64_t t) {
    // Time only moves forward; an earlier t still runs the day check below.
    if (t > now_) now_ = t;
    // Floors for negative times too, so a time before the epoch lands on the day that contains it.
    const auto floorDay = [](std::int64_t ms) { return ms >= 0 ? ms / kDay : (ms - kDay + 1) / kDay; };
    // Keeps days generated from 8 hours back to 14 hours ahead. At 03:00 UTC on day D, now − 8h is
    // D − 1 at 19:00 and now + 14h is D at 17:00, so D − 1 and D exist. From 10:00 on, D + 1 is
    // built too.
    const std::int64_t first = floorDay(now_ - 8 * kHour);
    const std::int64_t last = floorDay(now_ + 14 * kHour);
    for (std::int64_t d = first; d <= last; ++d) {
        // Each day is built only once, because generateDay records it in days_ first.
        if (!days_.count(d)) generateDay(d);
    }
}

std::string World::nextMarketId(bool further) {
    // The further meetings' markets count apart, so that they move no other market's id (a
    // market's prices follow from its id).
    std::int64_t& counter = further ? furtherMarketCounter_ : marketCounter_;
    // With seed offset X, the first main market is "1." followed by 230000000 + X + 1. Further
    // meetings count from the 260000000 base on their own counter.
    ++counter;
    return "1." + std::to_string((further ? 260000000 : 230000000) +
                                 static_cast<std::int64_t>(mixSeed(config_.seed, 9) % 5000000) + counter);
}

std::int64_t baseSelectionId(const std::string& name) {
    // A 64-bit xor-multiply hash of the name's bytes, mapped into 10000000..89999999, so a name
    // always starts from the same candidate id.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    return 10000000 + static_cast<std::int64_t>(h % 80000000ULL);
}

std::string World::nextEventId() {
    // Counts up from 33000000 plus a seed-derived offset below 100000. The counter is shared by
    // racing and sports events, so an event's id depends on the order of generation.
    return std::to_string(33000000 + eventCounter_++ +
                          static_cast<std::int64_t>(mixSeed(config_.seed, 3) % 100000));
}

std::int64_t World::selectionIdFor(const std::string& name) {
    // Memoised per name, so a horse, team or forecast pair keeps one id in every market. When the
    // hashed id is already taken, the next free id above it is used, which makes the id depend on
    // which names were assigned first.
    auto it = selectionIds_.find(name);
    if (it != selectionIds_.end()) return it->second;
    std::int64_t id = baseSelectionId(name);
    while (usedSelectionIds_.count(id)) ++id;
    usedSelectionIds_.insert(id);
    selectionIds_[name] = id;
    return id;
}

int World::addEvent(Event e) {
    // The event's position in events_ is what markets store as eventIdx.
    events_.push_back(std::move(e));
    return static_cast<int>(events_.size()) - 1;
}

void World::generateDay(std::int64_t day) {
    // Marks the day before building it and records the three counters as they stood before this
    // day took any ids.
    days_.insert(day);
    daysMade_.push_back({day, marketCounter_, furtherMarketCounter_, eventCounter_});
    const std::size_t first = markets_.size();
    // The day's draws depend only on the seed and the day number, not on when the day is built.
    // Racing draws come first and sports continue the same stream, so the two calls must stay in
    // this order.
    Rng rng(mixSeed(config_.seed, static_cast<std::uint64_t>(day)));
    generateRacing(day, rng);
    generateSports(day, rng);
    // Tags every market this call added, racing and sports alike, with its day.
    for (std::size_t i = first; i < markets_.size(); ++i) markets_[i].day = day;
}

namespace {

struct RaceShape {
    std::vector<std::string> names;
    std::vector<double> chances;
    std::vector<int> order;  // finishing order (runner indexes)
    // Index of the runner withdrawn before the race, or -1 for none; removalAt is the withdrawal
    // time in ms.
    int removed = -1;
    std::int64_t removalAt = 0;
};

}  // namespace

// Builds each country's meetings for one UTC day from the venue tables. It then brings each new
// racing market to the current time: settled if it has already closed, otherwise given a starting
// book.
void World::generateRacing(std::int64_t day, Rng& dayRng) {
    const std::int64_t dayStart = day * kDay;
    const std::string label = dayLabel(dayStart);
    static const std::vector<std::string> flatClasses = {"Hcap",    "Mdn Stks", "Class 4",
                                                         "Nursery", "Listed",   "Novice Stks"};
    static const std::vector<std::string> jumpClasses = {"Hcap Hrd",      "Nov Hrd", "Hcap Chs",
                                                         "Beginners Chs", "NHF",     "Mdn Hrd"};

    // Builds one race: it draws the field, chances, finishing order and runner metadata from rng,
    // then creates the race's markets. Draws happen in a fixed order, so adding, removing or
    // moving one changes every later race taken from the same stream.
    auto buildMarkets = [&](Rng& rng, bool further, int eventIdx, const VenueSet* vs, bool dogs, int raceNo,
                            std::int64_t start) {
        // Both branches give "GB"; the callers shown always pass a venue set.
        const std::string country = vs ? vs->country : (dogs ? "GB" : "GB");
        RaceShape race;
        // Horse fields of 5 to 14 runners; greyhound races always have six.
        const int n = dogs ? 6 : rng.range(5, 14);
        // Only GB and IE horse races can be jumps, about two in five. Because of short-circuiting,
        // the uniform is drawn only for those races.
        const bool jumps = !dogs && (country == "GB" || country == "IE") && rng.uniform() < 0.4;
        // Greyhound distances come from a fixed list in metres. US, AU, ZA and FR races are
        // 1000–2400 m in steps of 100. GB, IE and NZ races use miles and furlongs.
        std::string dist =
            dogs ? std::to_string(rng.pick(std::vector<int>{270, 380, 415, 450, 480, 500, 515, 525})) + "m"
                 : (country == "US" || country == "AU" || country == "ZA" || country == "FR"
                        ? std::to_string(rng.range(10, 24) * 100) + "m"
                        : distanceText(rng, jumps));
        std::vector<std::string> names;
        std::set<std::string> seen;
        // Redraws until the names are distinct within the race; the same name can appear in other
        // races.
        while (static_cast<int>(names.size()) < n) {
            std::string nm = dogs ? rng.pick(kDogNames) : rng.pick(kAdjectives) + " " + rng.pick(kNouns);
            if (seen.insert(nm).second) names.push_back(nm);
        }
        race.names = names;
        // Six dogs usually leave a clear favourite (priced between 1.5 and 4 in about nine races
        // of ten), as in greyhound racing; a big handicap field far less often.
        race.chances = randomChances(rng, n, dogs ? 0.7 : 0.8);
        // About one horse race in five with at least six runners loses a runner, never index 0,
        // between 15 and 120 minutes before the scheduled start.
        if (!dogs && n >= 6 && rng.uniform() < 0.2) {
            race.removed = rng.range(1, n - 1);
            race.removalAt = start - static_cast<std::int64_t>(rng.range(15, 120)) * kMinute;
        }
        race.order = finishingOrder(rng, race.chances, race.removed);
        // The actual off is up to 30 s late for dogs and up to 120 s late for horses.
        const std::int64_t off = start + static_cast<std::int64_t>(rng.range(0, dogs ? 30 : 120)) * 1000;
        const std::int64_t duration =
            dogs ? 30'000
                 : static_cast<std::int64_t>(jumps ? rng.range(240, 420) : rng.range(60, 160)) * 1000;
        const std::string raceType =
            dogs ? "" : (jumps ? (rng.uniform() < 0.5 ? "Hurdle" : "Chase") : "Flat");
        const std::string className =
            dogs ? "A" + std::to_string(rng.range(1, 9)) : rng.pick(jumps ? jumpClasses : flatClasses);
        std::string winName;
        // Examples: dogs "A3 480m", GB and IE "1m4f Hcap", elsewhere "R2 1600m Listed".
        if (dogs)
            winName = className + " " + dist;
        else if (country == "GB" || country == "IE")
            winName = dist + " " + className;
        else
            winName = "R" + std::to_string(raceNo) + " " + dist + " " + className;

        // Runner metadata, shared by the markets of the race.
        std::vector<std::vector<std::pair<std::string, std::string>>> meta(static_cast<std::size_t>(n));
        // Stall draws are a Fisher–Yates shuffle of 1..n; jump races report none.
        std::vector<int> draws(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) draws[static_cast<std::size_t>(i)] = i + 1;
        for (int i = n - 1; i > 0; --i)
            std::swap(draws[static_cast<std::size_t>(i)], draws[static_cast<std::size_t>(rng.range(0, i))]);
        // Folder of colours files: "c", then the day as yyyymmdd in UTC, then the venue set's
        // country code as given, or "gb" without a venue set.
        const std::string silkFolder = "c" + isoTime(dayStart).substr(0, 4) + isoTime(dayStart).substr(5, 2) +
                                       isoTime(dayStart).substr(8, 2) +
                                       (vs ? std::string(vs->country) : std::string("gb"));
        for (int i = 0; i < n; ++i) {
            auto& md = meta[static_cast<std::size_t>(i)];
            const std::string cloth = std::to_string(i + 1);
            // Greyhounds get the same keys set to the text "null", with only the cloth number and
            // runner id filled, and take no draws here. Each horse field below draws from rng in a
            // fixed order.
            if (dogs) {
                for (const char* k :
                     {"SIRE_NAME", "OFFICIAL_RATING", "COLOURS_FILENAME", "DAMSIRE_NAME", "WEIGHT_VALUE",
                      "SEX_TYPE", "DAYS_SINCE_LAST_RUN", "WEARING", "OWNER_NAME", "JOCKEY_NAME",
                      "TRAINER_NAME", "AGE", "FORM", "BRED", "DAM_NAME", "STALL_DRAW", "WEIGHT_UNITS"})
                    md.emplace_back(k, "null");
                md.emplace_back("CLOTH_NUMBER", cloth);
                md.emplace_back("runnerId",
                                std::to_string(selectionIdFor(names[static_cast<std::size_t>(i)])));
                continue;
            }
            static const char* forms = "1234567890PFU-/";
            std::string form;
            const int fl = rng.range(2, 6);
            // The first character uses indexes 0..8, digits 1 to 9. Later characters reach 0..12,
            // adding "0", "P", "F" and "U"; the last two characters of the string are never
            // picked.
            for (int k = 0; k < fl; ++k) form += forms[rng.range(0, k == 0 ? 8 : 12)];
            const int age = rng.range(2, 9);
            md.emplace_back("SIRE_NAME", rng.pick(kAdjectives) + " " + rng.pick(kNouns));
            md.emplace_back("CLOTH_NUMBER_ALPHA", cloth);
            md.emplace_back("OFFICIAL_RATING", std::to_string(rng.range(45, 150)));
            md.emplace_back("COLOURS_DESCRIPTION", "Royal blue, white cap");
            md.emplace_back("COLOURS_FILENAME",
                            silkFolder + "/" +
                                std::to_string(selectionIdFor(names[static_cast<std::size_t>(i)])) + ".png");
            md.emplace_back("DAMSIRE_NAME", rng.pick(kAdjectives) + " " + rng.pick(kNouns));
            md.emplace_back("WEIGHT_VALUE", fmtWeight(rng.range(112, 168)));
            md.emplace_back("SEX_TYPE", rng.pick(std::vector<std::string>{"g", "m", "c", "f", "h"}));
            md.emplace_back("DAYS_SINCE_LAST_RUN",
                            rng.uniform() < 0.1 ? "null" : std::to_string(rng.range(7, 300)));
            md.emplace_back("WEARING", rng.uniform() < 0.7
                                           ? "null"
                                           : rng.pick(std::vector<std::string>{"b", "t", "p", "h", "v"}));
            md.emplace_back("OWNER_NAME", rng.pick(kOwners));
            md.emplace_back("DAM_YEAR_BORN", std::to_string(2005 + rng.range(0, 12)));
            md.emplace_back("SIRE_BRED", rng.pick(std::vector<std::string>{"GB", "IRE", "USA", "FR"}));
            md.emplace_back("JOCKEY_NAME", rng.uniform() < 0.05
                                               ? "null"
                                               : rng.pick(kFirstNames) + " " + rng.pick(kLastNames));
            md.emplace_back("DAM_BRED", rng.pick(std::vector<std::string>{"GB", "IRE", "USA", "FR"}));
            md.emplace_back("runnerId", std::to_string(selectionIdFor(names[static_cast<std::size_t>(i)])));
            md.emplace_back("CLOTH_NUMBER", cloth);
            md.emplace_back("SIRE_YEAR_BORN", std::to_string(2000 + rng.range(0, 12)));
            md.emplace_back("TRAINER_NAME", rng.pick(kTrainers));
            md.emplace_back("COLOUR_TYPE", rng.pick(std::vector<std::string>{"b", "ch", "br", "gr"}));
            md.emplace_back("AGE", std::to_string(age));
            md.emplace_back("DAMSIRE_BRED", rng.pick(std::vector<std::string>{"GB", "IRE", "USA"}));
            md.emplace_back("FORM", form);
            md.emplace_back("BRED", rng.pick(std::vector<std::string>{"GB", "IRE", "USA", "FR"}));
            md.emplace_back("DAM_NAME", rng.pick(kAdjectives) + " " + rng.pick(kNouns));
            md.emplace_back("DAMSIRE_YEAR_BORN", std::to_string(1995 + rng.range(0, 10)));
            md.emplace_back("STALL_DRAW",
                            jumps ? "null" : std::to_string(draws[static_cast<std::size_t>(i)]));
            md.emplace_back("WEIGHT_UNITS", "pounds");
        }

        // Greyhound runner names always carry the cloth number, and greyhound markets never turn
        // in play. bsp comes from the venue set for both kinds.
        const bool numbered = dogs || (vs && vs->numberedNames);
        const bool inPlay = !dogs && vs && vs->inPlay;
        const bool bsp = vs && vs->bsp;
        // Places by field size: up to 4 runners one place, 5–7 two, 8–15 three, more than 15 four.
        // Fields here have 5–14 horses or 6 dogs, so every race gets a PLACE market with 2 or 3
        // places.
        const int places = n <= 4 ? 1 : (n <= 7 ? 2 : (n <= 15 ? 3 : 4));

        // Returns a reference into markets_ that is valid only until the next push_back. Each
        // block below therefore finishes its market before the next makeMarket call.
        auto makeMarket = [&](const std::string& type, const std::string& name, double liquidity) -> Market& {
            Market m;
            m.marketId = nextMarketId(further);
            m.eventIdx = eventIdx;
            m.marketType = type;
            m.marketName = name;
            m.raceType = raceType;
            m.startMs = start;
            m.offMs = off;
            m.endMs = off + duration;
            // Markets close one minute (dogs) or two (horses) after the race ends.
            m.closeMs = m.endMs + (dogs ? 60'000 : 120'000);
            m.racing = true;
            m.liquidity = liquidity;
            m.bspMarket = bsp && (type == "WIN" || type == "PLACE");
            // Forecast markets never turn in play, and persistence follows the in-play setting.
            m.turnInPlayEnabled = inPlay && type != "FORECAST";
            m.persistenceEnabled = m.turnInPlayEnabled;
            m.inplayDelay = 1;
            // Seeded from the config seed and the market id, so a market's later prices follow
            // from its id alone.
            m.rng = Rng(mixSeed(config_.seed, std::hash<std::string>{}(m.marketId)));
            markets_.push_back(std::move(m));
            marketIndex_[markets_.back().marketId] = static_cast<int>(markets_.size()) - 1;
            return markets_.back();
        };
        // Every market of a race lists the runners in cloth order with the same selection ids,
        // because ids are keyed on the bare name, not the numbered one.
        auto addRunners = [&](Market& m, const std::vector<double>& probs) {
            for (int i = 0; i < n; ++i) {
                Runner r;
                r.name = numbered ? std::to_string(i + 1) + ". " + names[static_cast<std::size_t>(i)]
                                  : names[static_cast<std::size_t>(i)];
                r.selectionId = selectionIdFor(names[static_cast<std::size_t>(i)]);
                r.sortPriority = i + 1;
                r.metadata = meta[static_cast<std::size_t>(i)];
                r.prob = probs[static_cast<std::size_t>(i)];
                m.runners.push_back(std::move(r));
            }
        };
        // Chance of finishing in the first k, taken as 1 − (1 − p)^k, rescaled so the field sums
        // to k, then capped at 0.97. For p = 0.5 and k = 2 the raw value is 0.75 before scaling.
        // After capping, the sum can fall below k.
        auto placeChances = [&](int k) {
            std::vector<double> p(static_cast<std::size_t>(n));
            double sum = 0;
            for (int i = 0; i < n; ++i) {
                p[static_cast<std::size_t>(i)] =
                    1.0 - std::pow(1.0 - race.chances[static_cast<std::size_t>(i)], k);
                sum += p[static_cast<std::size_t>(i)];
            }
            for (auto& x : p) x = std::min(0.97, x * k / sum);
            return p;
        };
        // Winners are the first `winners` entries of the finishing order, as runner indexes. A
        // withdrawn runner cannot be among them because the order leaves it out.
        auto finish = [&](Market& m, int winners) {
            m.numberOfWinners = winners;
            for (int i = 0; i < winners && i < static_cast<int>(race.order.size()); ++i)
                m.result.push_back(race.order[static_cast<std::size_t>(i)]);
            double sum = 0;
            for (const Runner& r : m.runners) sum += r.prob;
            m.probSum = sum;
            if (race.removed >= 0) {
                m.plannedRemoval = race.removed;
                m.removalAtMs = race.removalAt;
            }
        };

        {
            Market& m = makeMarket("WIN", winName, dogs ? 60 : 200);
            addRunners(m, race.chances);
            finish(m, 1);
        }
        if (places > 1) {
            Market& m = makeMarket("PLACE", "To Be Placed", dogs ? 25 : 80);
            addRunners(m, placeChances(places));
            finish(m, places);
        }
        // An extra place market only for GB and IE fields of 8 or more, paying one place beyond
        // the standard terms; with 3 places it is named "4 TBP".
        if (!dogs && (country == "GB" || country == "IE") && n >= 8) {
            Market& m = makeMarket("OTHER_PLACE", std::to_string(places + 1) + " TBP", 30);
            addRunners(m, placeChances(places + 1));
            finish(m, places + 1);
        }
        if (!dogs && (country == "GB" || country == "IE")) {
            // Forecast: the leading combinations of first and second.
            Market& m = makeMarket("FORECAST", "Forecast", 10);
            // Takes the four runners with the highest chances. Fields here have at least five
            // runners, so this always makes 4 × 3 = 12 ordered pairs.
            std::vector<int> top(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) top[static_cast<std::size_t>(i)] = i;
            std::sort(top.begin(), top.end(), [&](int a, int b) {
                return race.chances[static_cast<std::size_t>(a)] > race.chances[static_cast<std::size_t>(b)];
            });
            top.resize(std::min<std::size_t>(4, top.size()));
            int prio = 1;
            double sum = 0;
            for (int a : top)
                for (int b : top) {
                    if (a == b) continue;
                    Runner r;
                    r.name = names[static_cast<std::size_t>(a)] + " - " + names[static_cast<std::size_t>(b)];
                    r.selectionId = selectionIdFor(r.name);
                    r.sortPriority = prio++;
                    const double pa = race.chances[static_cast<std::size_t>(a)];
                    // Chance that a wins and b is second: pa × pb / (1 − pa), with the denominator
                    // kept at 0.05 or more. pa = 0.4 and pb = 0.3 give 0.12 / 0.6 = 0.2.
                    r.prob = pa * race.chances[static_cast<std::size_t>(b)] / std::max(0.05, 1.0 - pa);
                    sum += r.prob;
                    // A result is recorded only when the actual first two form one of these pairs;
                    // otherwise the forecast market has no winner.
                    if (race.order.size() >= 2 && race.order[0] == a && race.order[1] == b)
                        m.result.push_back(static_cast<int>(m.runners.size()));
                    m.runners.push_back(std::move(r));
                }
            m.numberOfWinners = 1;
            m.probSum = std::min(0.95, sum);
        }
    };

    // One meeting: its event and its races, the first of them at `first`.
    auto meeting = [&](Rng& rng, bool further, const VenueSet& vs, bool dogs, const std::string& venue,
                       std::int64_t first) {
        Event e;
        e.id = nextEventId();
        const std::string country = vs.country;
        // GB meetings, and IE horse meetings, show venue and day label only. All others put the
        // country code in brackets after the venue.
        e.name = country == "GB" || (!dogs && country == "IE") ? venue + " " + label
                                                               : venue + " (" + country + ") " + label;
        e.countryCode = vs.country;
        e.timezone = vs.timezone;
        e.venue = venue;
        e.openMs = first;
        e.eventTypeId = dogs ? "4339" : "7";
        const int eventIdx = addEvent(e);
        // Race r + 1 starts r × gapMinutes after the first; a 9-race card with 35-minute gaps
        // spans 4 hours 40 minutes.
        for (int r = 0; r < vs.races; ++r)
            buildMarkets(rng, further, eventIdx, &vs, dogs, r + 1,
                         first + static_cast<std::int64_t>(r * vs.gapMinutes) * kMinute);
    };
    // A separate stream for further meetings, seeded from an altered seed and the day, so they
    // take nothing from dayRng.
    Rng furtherRng(mixSeed(config_.seed ^ 0x5EEDF0F0ULL, static_cast<std::uint64_t>(day)));
    auto meetings = [&](const std::vector<VenueSet>& sets, bool dogs) {
        for (const VenueSet& vs : sets) {
            // A per-day copy of the venue list. Taking a venue removes it, so no venue hosts two
            // meetings of one set on a day, and further meetings use what the main ones left. AU
            // horses: 2 of 5 venues at 00:30 and 00:40, then one of the remaining 3 at 00:52.
            std::vector<std::string> venues = vs.venues;
            auto takeVenue = [&](Rng& rng) {
                const int vi = rng.range(0, static_cast<int>(venues.size()) - 1);
                const std::string venue = venues[static_cast<std::size_t>(vi)];
                venues.erase(venues.begin() + vi);
                return venue;
            };
            for (int k = 0; k < vs.pick && !venues.empty(); ++k) {
                // Main venues and their races draw from dayRng; further meetings below draw only
                // from furtherRng.
                const std::string venue = takeVenue(dayRng);
                meeting(dayRng, false, vs, dogs, venue,
                        dayStart +
                            static_cast<std::int64_t>(vs.firstMinute + k * vs.venueOffsetMinutes) * kMinute);
            }
            // Further meetings stop once the venue list runs out.
            for (int minute : vs.furtherMeetings) {
                if (venues.empty()) break;
                const std::string venue = takeVenue(furtherRng);
                meeting(furtherRng, true, vs, dogs, venue,
                        dayStart + static_cast<std::int64_t>(minute) * kMinute);
            }
        }
    };
    // Horses come before greyhounds; swapping them would change every draw from dayRng.
    meetings(horseVenues(), false);
    meetings(dogVenues(), true);

    // Markets that already lie in the past when they are created are closed and settled.
    for (Market& m : markets_) {
        // Only markets whose simMs is still 0 are prepared here; markets already prepared on
        // earlier days, and sports markets, already have it set.
        if (m.simMs != 0) continue;
        if (m.closeMs <= now_) {
            initialiseClosed(m);
        } else {
            std::int64_t from = now_;
            // If the withdrawal or the off has already passed, the simulation starts one
            // millisecond before the earlier of them so that event is replayed. With now 30 s
            // after the off and no withdrawal, simMs is off − 1.
            if (m.plannedRemoval >= 0 && m.removalAtMs < from) from = m.removalAtMs - 1;
            if (m.offMs < from) from = m.offMs - 1;
            m.simMs = from;
            seedBook(m);
        }
    }
}

// Builds fixtures for a fixed list of competitions each day, continuing the day stream used by
// racing, and prepares each market as it is created.
void World::generateSports(std::int64_t day, Rng& rng) {
    const std::int64_t dayStart = day * kDay;
    struct Comp {
        const char* id;
        const char* name;
        const char* region;
        const char* eventType;
        const char* country;
        std::vector<std::string> teams;
        std::vector<int> kickOffs;  // UTC minutes after midnight
    };
    static const std::vector<Comp> comps = {
        {"10932509",
         "English Premier League",
         "GBR",
         "1",
         "GB",
         {"Arsenal", "Chelsea", "Liverpool", "Man City", "Man Utd", "Tottenham", "Newcastle", "Aston Villa",
          "Brighton", "West Ham"},
         {12 * 60 + 30, 15 * 60}},
        {"81",
         "Italian Serie A",
         "ITA",
         "1",
         "IT",
         {"Inter", "Milan", "Juventus", "Napoli", "Roma", "Lazio", "Atalanta", "Fiorentina"},
         {17 * 60, 19 * 60 + 45}},
        {"117",
         "Spanish La Liga",
         "ESP",
         "1",
         "ES",
         {"Real Madrid", "Barcelona", "Atletico Madrid", "Sevilla", "Valencia", "Villarreal", "Real Sociedad",
          "Betis"},
         {14 * 60 + 15, 20 * 60}},
        {"228",
         "UEFA Champions League",
         "International",
         "1",
         "",
         {"Bayern Munich", "PSG", "Benfica", "Porto", "Ajax", "Celtic", "Dortmund", "Salzburg"},
         {17 * 60 + 45, 20 * 60}},
        {"12296235",
         "ATP Finals",
         "International",
         "2",
         "",
         {"C Alcaraz", "J Sinner", "N Djokovic", "D Medvedev", "A Zverev", "C Ruud", "H Rune", "T Fritz"},
         {13 * 60, 19 * 60}},
        {"11418298",
         "Australian A-League",
         "AUS",
         "1",
         "AU",
         {"Sydney FC", "Melbourne Victory", "Western Sydney", "Adelaide United", "Perth Glory",
          "Brisbane Roar"},
         {6 * 60 + 30, 8 * 60 + 45}},
        {"12283156",
         "ITF Men's Tour",
         "International",
         "2",
         "",
         {"M Arnaldi", "L Darderi", "J Munar", "T Machac", "A Kovacevic", "F Cobolli", "H Gaston", "L Nardi"},
         {45, 135, 225, 315, 405, 495, 585, 675, 765, 855, 945, 1035, 1125, 1215, 1305, 1395}},
        {"12281233",
         "Japanese J League",
         "JPN",
         "1",
         "JP",
         {"Kawasaki Frontale", "Urawa Reds", "Kashima Antlers", "Yokohama F Marinos"},
         {2 * 60, 4 * 60 + 30}},
    };
    // Registers each competition only once across all days, matched by id.
    for (const Comp& c : comps) {
        if (std::none_of(competitions_.begin(), competitions_.end(),
                         [&](const Competition& x) { return x.id == c.id; }))
            competitions_.push_back({c.id, c.name, c.region, c.eventType});
    }
    for (const Comp& c : comps) {
        const bool tennis = std::string(c.eventType) == "2";
        std::vector<std::string> teams = c.teams;
        // Teams are shuffled each day and paired two at a time, wrapping when there are more
        // kick-offs than pairs. The tennis tour has 16 slots and 8 players, so slot 4 repeats the
        // pairing of slot 0.
        for (int i = static_cast<int>(teams.size()) - 1; i > 0; --i)
            std::swap(teams[static_cast<std::size_t>(i)], teams[static_cast<std::size_t>(rng.range(0, i))]);
        for (std::size_t k = 0; k < c.kickOffs.size(); ++k) {
            const std::string home = teams[(2 * k) % teams.size()];
            const std::string away = teams[(2 * k + 1) % teams.size()];
            const std::int64_t start = dayStart + static_cast<std::int64_t>(c.kickOffs[k]) * kMinute;
            Event e;
            e.id = nextEventId();
            e.name = home + " v " + away;
            e.countryCode = c.country;
            e.timezone = "GMT";
            e.openMs = start;
            e.eventTypeId = c.eventType;
            e.competitionId = c.id;
            const int eventIdx = addEvent(e);
            // Home chance 0.25–0.60 and draw chance 0.22–0.30 leave the away side at least 0.10.
            // Tennis has no draw and takes no draw-chance draw.
            const double homeChance = 0.25 + rng.uniform() * 0.35;
            const double drawChance = tennis ? 0 : 0.22 + rng.uniform() * 0.08;
            const double u = rng.uniform();
            // Outcome indexes match the MATCH_ODDS runner order: 0 home, 1 away, 2 draw. u below
            // homeChance is a home win and the next drawChance band a draw; for tennis that band
            // is empty, so only 0 or 1 occur.
            const int outcome = u < homeChance ? 0 : (u < homeChance + drawChance ? 2 : 1);
            // Goals are drawn for tennis too and independently of the match result. The both-teams
            // uniform is drawn only when there are two or more goals, and then 60% of those
            // matches count as both scoring.
            const int goals = rng.range(0, 5);
            const bool btts = goals >= 2 && rng.uniform() < 0.6;
            auto make = [&](const std::string& type, const std::string& name,
                            std::vector<std::pair<std::string, double>> rs, int winner, double liq) {
                Market m;
                m.marketId = nextMarketId();
                m.eventIdx = eventIdx;
                m.marketType = type;
                m.marketName = name;
                m.startMs = start;
                m.offMs = start;
                // Football markets end 112 minutes after kick-off and tennis 100, each closing
                // five minutes later.
                m.endMs = start + (tennis ? 100 : 112) * kMinute;
                m.closeMs = m.endMs + 5 * kMinute;
                m.liquidity = liq;
                m.inplayDelay = tennis ? 3 : 5;
                m.turnInPlayEnabled = true;
                m.persistenceEnabled = true;
                m.rng = Rng(mixSeed(config_.seed, std::hash<std::string>{}(m.marketId)));
                int prio = 1;
                double sum = 0;
                for (auto& [rn, p] : rs) {
                    Runner r;
                    r.name = rn;
                    r.selectionId = selectionIdFor(rn);
                    r.sortPriority = prio++;
                    r.prob = p;
                    sum += p;
                    m.runners.push_back(std::move(r));
                }
                m.probSum = sum;
                m.result.push_back(winner);
                // Prepared before it is stored: settled if it has already closed, otherwise
                // simulated from now, or from just before kick-off if that has passed.
                if (m.closeMs <= now_) {
                    initialiseClosed(m);
                } else {
                    m.simMs = std::min(now_, m.offMs - 1);
                    seedBook(m);
                }
                markets_.push_back(std::move(m));
                marketIndex_[markets_.back().marketId] = static_cast<int>(markets_.size()) - 1;
            };
            if (tennis) {
                // With drawChance 0 the two prices are homeChance and 1 − homeChance, which sum to
                // 1.
                make("MATCH_ODDS", "Match Odds",
                     {{home, homeChance / (1 - drawChance)}, {away, 1 - homeChance / (1 - drawChance)}},
                     outcome == 0 ? 0 : 1, 1500);
            } else {
                make("MATCH_ODDS", "Match Odds",
                     {{home, homeChance}, {away, 1 - homeChance - drawChance}, {"The Draw", drawChance}},
                     outcome, 2000);
                // Fixed chances for the goals markets; runner 1 (Over) wins when goals > 2, runner
                // 0 otherwise.
                make("OVER_UNDER_25", "Over/Under 2.5 Goals",
                     {{"Under 2.5 Goals", 0.48}, {"Over 2.5 Goals", 0.52}}, goals > 2 ? 1 : 0, 800);
                make("BOTH_TEAMS_TO_SCORE", "Both teams to Score?", {{"Yes", 0.55}, {"No", 0.45}},
                     btts ? 0 : 1, 300);
            }
        }
    }
}

// For each runner, rebuilds its book, then records one trade at the first generated back level at
// simMs. The volume is liquidity × (0.5 to 1.5) in cents, so liquidity 200 gives 10000–30000. The
// volume draw happens for every runner, even those that get no trade.
void World::seedBook(Market& m) {
    // Some money has traded before the market is first seen, so prices have a last traded value.
    for (Runner& r : m.runners) {
        regenerateBook(m, r);
        const Cents vol = toCents(m.liquidity * (0.5 + m.rng.uniform()));
        if (r.status == "ACTIVE" && !r.genBack.empty())
            recordTrade(m, r, r.genBack.front().tick, vol, m.simMs);
    }
}

// Builds a settled end state directly, with no simulation.
void World::initialiseClosed(Market& m) {
    m.simMs = m.closeMs;
    m.status = "CLOSED";
    m.inplay = m.turnInPlayEnabled;
    m.settled = true;
    m.version = m.turnInPlayEnabled ? 4 : 3;
    for (std::size_t i = 0; i < m.runners.size(); ++i) {
        Runner& r = m.runners[i];
        // The fair price 1 / prob is kept within 1.01..1000 (a zero prob gives 1000), and the tick
        // at or below it takes the whole traded volume. For example, prob 0.25 gives price 4.0.
        // Volume is liquidity × (2 to 10) in cents.
        const double fair = std::min(1000.0, std::max(1.01, 1.0 / r.prob));
        const int tick = tickAtOrBelow(fair);
        const Cents vol = toCents(m.liquidity * (2.0 + m.rng.uniform() * 8.0));
        r.traded[tick] = vol;
        r.totalMatched = vol;
        m.totalMatched += vol;
        r.lastTradedTick = tick;
        r.actualSp = tickPrice(tick);
        r.status = "LOSER";
    }
    // Every runner starts as a loser and the result indexes then mark the winners; a forecast
    // market with an empty result keeps no winner.
    for (int w : m.result) {
        m.runners[static_cast<std::size_t>(w)].status = "WINNER";
        m.runners[static_cast<std::size_t>(w)].lastTradedTick = 0;
    }
    if (m.plannedRemoval >= 0) {
        Runner& r = m.runners[static_cast<std::size_t>(m.plannedRemoval)];
        r.status = "REMOVED";
        r.removalMs = m.removalAtMs;
        // The adjustment factor is the runner's chance as a percentage to one decimal: prob 0.1234
        // gives 12.3.
        r.adjustmentFactor = std::round(r.prob * 1000.0) / 10.0;
    }
    m.lastMatchMs = m.endMs;
}

}  // namespace tarvolen::sim
