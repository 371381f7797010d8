/*
 * Reads the parent markets in tbl_Races whose stored UTC start lies between two bounds, then
 * filters each row in C++ by keyword, sport, country, market type, status and, on request, bets,
 * and composes it into a MarketRow of grid cells. fun_tbl_Markets returns those rows.
 * ReadMarketsList also drops rows that are not open, suspended or closed and orders the rest.
 * FindFirstActiveMarket picks one row from that ordered list, ranked with the display order in
 * tbl_MarketTypes. Every read runs the one cached statement and resets it afterwards, on failure
 * as well.
 */
#include "core/mainwindow/markets_read.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/result_columns.h"
#include "core/db/sql_function_library.h"

namespace tarvolen::core::mainwindow {

namespace {

using db::DateTimeMs;
using namespace std::chrono;

// Header names in the order of the MarketColumn enum, which the two lists must share. More names
// than kMarketColumnCount does not compile; fewer would leave the last names empty.
constexpr std::array<std::string_view, kMarketColumnCount> kNames = {"ID Race",
                                                                     "Date",
                                                                     "Start",
                                                                     "Timer",
                                                                     "Datetime",
                                                                     "Country",
                                                                     "Market",
                                                                     "Category",
                                                                     "Purse",
                                                                     "Years",
                                                                     "Market Description",
                                                                     "Runners",
                                                                     "Going",
                                                                     "Description",
                                                                     "Selected",
                                                                     "icon",
                                                                     "IP",
                                                                     "tam",
                                                                     "Red flag",
                                                                     "Liability",
                                                                     "P&L",
                                                                     "Fees",
                                                                     "Back Overround",
                                                                     "Lay overround",
                                                                     "Updated",
                                                                     "Market Type",
                                                                     "Event Type",
                                                                     "Market Name",
                                                                     "Score",
                                                                     "Competition",
                                                                     "Event Name",
                                                                     "markettypeOrd",
                                                                     "Base Rate",
                                                                     "Market ID",
                                                                     "Race Type",
                                                                     "Winner Name",
                                                                     "DatetimeOrd",
                                                                     "EventId",
                                                                     "isParent",
                                                                     "Winner Number",
                                                                     "Winner Price",
                                                                     "MarketStatus",
                                                                     "ScaricataCT",
                                                                     "Abandoned",
                                                                     "dfsec"};

// Case-blind "contains" of a literal part (no pattern characters); "" is in no text, as the
// keyword rule wants it handled by the caller.
bool containsNoCase(const std::optional<std::string>& text, std::string_view part) {
    // A NULL field never contains anything; a result of 0 from charIndex counts as not found.
    return text && db::charIndex(part, *text) > 0;
}

// Every occurrence of `what` (case ignored, ASCII) removed.
std::string removeAllNoCase(std::string_view text, std::string_view what) {
    // Scans left to right, skipping each whole match and copying every other character. Removal
    // does not rescan what it joins: removing "r:" from "rr::" copies 'r', skips "r:", copies ':'
    // and gives "r:" again.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (i + what.size() <= text.size() && equalsNoCase(text.substr(i, what.size()), what)) {
            i += what.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Splits at every comma and keeps empty entries and blanks: "" gives one empty entry, "a,,b" gives
// "a", "" and "b". The views point into `list`, which must outlive them.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        out.push_back(
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The civil fields of a time point.
struct Civil {
    // Filled by civil(), which floors to days so that a time point before the epoch still falls on
    // its own calendar day.
    int year, month, day, hour, minute, second;
};
Civil civil(DateTimeMs t) {
    const auto dp = floor<days>(t);
    const year_month_day ymd{dp};
    const hh_mm_ss hms{floor<seconds>(t - dp)};
    return {int(ymd.year()),          int(unsigned(ymd.month())), int(unsigned(ymd.day())),
            int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count())};
}

// Seconds boundaries crossed from a to b, as the server's date difference counts them.
int64_t secondsCrossed(DateTimeMs a, DateTimeMs b) {
    // Each end is floored on its own, so 10:00:00.900 to 10:00:01.100 counts 1 although 0.2 s
    // pass, and 10:00:00.100 to 10:00:00.900 counts 0. The result is negative when b is before a.
    return floor<seconds>(b).time_since_epoch().count() - floor<seconds>(a).time_since_epoch().count();
}

// A text that parseDateTime cannot read gives nullopt, the same as NULL.
std::optional<DateTimeMs> timeOf(const db::Statement& st, int col) {
    if (st.isNull(col)) return std::nullopt;
    return db::parseDateTime(st.getText(col));
}

// std::round rounds halves away from zero, so 2.345 becomes 2.35 here only if the product is not
// just below the half.
double round2(double v) {
    return std::round(v * 100.0) / 100.0;
}

// The UTC bounds of a local range, wide enough for stored starts with or without a fraction.
std::pair<std::string, std::string> utcBounds(const MarketsFilter& f) {
    // Both bounds are checked before any database work, so a bad date throws std::invalid_argument
    // without touching the statement. Each local bound is converted to UTC, then cut to its first
    // 19 characters. The upper one gets ".999", so as text it also covers a stored start with a
    // fraction in its last second.
    const auto lo = db::parseDateTime(f.lower);
    const auto hi = db::parseDateTime(f.upper);
    if (!lo) throw std::invalid_argument("not a date: " + f.lower);
    if (!hi) throw std::invalid_argument("not a date: " + f.upper);
    const std::string l = db::formatDateTime(db::localToUtc(*lo)).substr(0, 19);
    const std::string h = db::formatDateTime(db::localToUtc(*hi)).substr(0, 19) + ".999";
    return {l, h};
}

// Bounds are bound as text. ORDER BY Data, ID is the order in which fun_tbl_Markets returns its
// rows. The column list must match kCol position for position.
constexpr const char* kSelect =
    "SELECT ID, Data, CountryCode, IsInternational, Abandoned, Excluded, Racecourse, Category, Premio, Anni, "
    "Partenti, Terreno, Descrizione, RaceStatus, turnInPlayEnabled, TAMinplay, TAM, MarketStatus, "
    "ScaricataCT, "
    "Liability, profitAndLoss, BFTaxes, in_play, in_play_datestamp, last_active_datestamp, StartDateStamp, "
    "Overround_Back_PRE, Overround_Back_W, Overround_Lay_PRE, Overround_Lay_W, RedFlag, LastPriceDownload, "
    "marketType, marketTypeOrd, marketBaseRate, MarketName, eventType, Result, Competition, EventName, "
    "EventId, "
    "BFMarketID_W_J, RaceType, WinnerName, WinnerNumber, WinnerPrice, Distanza_En, IsParent, RunnersNames, "
    "JockeyNames, TrainersNames, OwnersNames "
    "FROM tbl_Races WHERE IsParent = 1 AND GetMarket = 1 AND Data >= ? AND Data <= ? ORDER BY Data, ID";

// Maps each SELECT column name to its position, usable in constant expressions below.
// appendMarkets checks it against the prepared statement before reading any row.
constexpr auto kCol = db::Columns(
    "ID", "Data", "CountryCode", "IsInternational", "Abandoned", "Excluded", "Racecourse", "Category",
    "Premio", "Anni", "Partenti", "Terreno", "Descrizione", "RaceStatus", "turnInPlayEnabled", "TAMinplay",
    "TAM", "MarketStatus", "ScaricataCT", "Liability", "profitAndLoss", "BFTaxes", "in_play",
    "in_play_datestamp", "last_active_datestamp", "StartDateStamp", "Overround_Back_PRE", "Overround_Back_W",
    "Overround_Lay_PRE", "Overround_Lay_W", "RedFlag", "LastPriceDownload", "marketType", "marketTypeOrd",
    "marketBaseRate", "MarketName", "eventType", "Result", "Competition", "EventName", "EventId",
    "BFMarketID_W_J", "RaceType", "WinnerName", "WinnerNumber", "WinnerPrice", "Distanza_En", "IsParent",
    "RunnersNames", "JockeyNames", "TrainersNames", "OwnersNames");

// Cell readers: the *Or forms turn NULL into the fallback, the *OrNull forms keep NULL as an empty
// cell.
std::optional<std::string> optText(const db::Statement& st, int c) {
    return st.getOptText(c);
}
MarketCell textOr(const db::Statement& st, int c, std::string fallback) {
    return st.isNull(c) ? MarketCell(std::move(fallback)) : MarketCell(st.getText(c));
}
MarketCell textOrNull(const db::Statement& st, int c) {
    return st.isNull(c) ? MarketCell() : MarketCell(st.getText(c));
}
MarketCell intOr(const db::Statement& st, int c, int64_t fallback) {
    return st.isNull(c) ? MarketCell(fallback) : MarketCell(st.getInt64(c));
}
MarketCell intOrNull(const db::Statement& st, int c) {
    return st.isNull(c) ? MarketCell() : MarketCell(st.getInt64(c));
}
MarketCell realOr(const db::Statement& st, int c, double fallback) {
    return st.isNull(c) ? MarketCell(fallback) : MarketCell(st.getDouble(c));
}
// intValue and realValue read NULL as 0 for arithmetic and comparisons, so NULL and 0 behave alike
// wherever they are used.
int64_t intValue(const db::Statement& st, int c) {
    return st.isNull(c) ? 0 : st.getInt64(c);
}
double realValue(const db::Statement& st, int c) {
    return st.isNull(c) ? 0.0 : st.getDouble(c);
}

// A search text split by keywordOf into the part matched against the market fields and the part
// matched against one name list.
struct Keyword {
    std::string text;   // searched in the market's own fields
    std::string names;  // searched in the name list of `list` (empty: none)
    int list = -1;      // raw column of the name list
};

// `text` always keeps the whole search text, prefix included. With a prefix, `names` is the text
// with every occurrence of that prefix removed, not just the leading one. For example, "j:smith"
// gives names "smith" and the JockeyNames column. The four prefixes differ in their first letter,
// so at most one matches.
Keyword keywordOf(const std::string& searchText) {
    Keyword k{searchText, {}, -1};
    static constexpr std::pair<std::string_view, int> kPrefixes[] = {{"r:", kCol["RunnersNames"]},
                                                                     {"j:", kCol["JockeyNames"]},
                                                                     {"t:", kCol["TrainersNames"]},
                                                                     {"o:", kCol["OwnersNames"]}};
    for (auto [prefix, column] : kPrefixes) {
        if (startsWithNoCase(searchText, prefix)) {
            k.names = removeAllNoCase(searchText, prefix);
            k.list = column;
        }
    }
    return k;
}

// A market passes if any of the five fields contains the text. Failing that, it passes through the
// name list of a prefix, if that list is not NULL. An empty names part, as for a bare "r:", lets
// through any market whose list is not NULL. Without a prefix, list is -1 and the field test alone
// decides.
bool passesKeyword(const db::Statement& st, const Keyword& k) {
    static constexpr int kFields[] = {kCol["marketType"], kCol["eventType"], kCol["MarketName"],
                                      kCol["Racecourse"], kCol["Competition"]};
    if (k.text.empty()) {
        // An empty keyword lets through every market that has any of the searched fields.
        for (int c : kFields)
            if (!st.isNull(c)) return true;
    } else {
        for (int c : kFields)
            if (containsNoCase(optText(st, c), k.text)) return true;
    }
    if (k.list < 0 || st.isNull(k.list)) return false;
    return k.names.empty() || containsNoCase(optText(st, k.list), k.names);
}

// Compares the whole list with each word, so "all,GB" is not a no-filter list.
bool noFilter(std::string_view list, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (equalsNoCase(list, w)) return true;
    return false;
}

// A NULL status never matches.
bool isStatus(const std::optional<std::string>& s, std::string_view word) {
    return s && equalsNoCase(*s, word);
}

// The country a market counts under: "WW" for an international market or one without a code.
std::string filterCountry(const db::Statement& st) {
    // IsInternational is tested first, so an international market with a code such as "GB" still
    // counts as "WW".
    if (intValue(st, kCol["IsInternational"]) == 1 || st.isNull(kCol["CountryCode"]) ||
        st.getText(kCol["CountryCode"]).empty())
        return "WW";
    return st.getText(kCol["CountryCode"]);
}

// The filter lists parsed once per read instead of once per row.
struct Filters {
    bool allSports, allCountries, allMarkets, allStatuses;
    std::vector<std::string> countries;  // valid two-letter codes of the list
    bool aband, open, closed;
};

// Country entries that are not two letters, " GB" with its blank among them, are dropped silently.
// If all of them are dropped, `countries` stays empty and no row passes the country test.
Filters filtersOf(const MarketsFilter& f) {
    Filters x{};
    x.allSports = noFilter(f.sports, {"all", "nosport"});
    x.allCountries = noFilter(f.countries, {"all", ""});
    x.allMarkets = noFilter(f.markets, {"all", "nomarket"});
    x.allStatuses = noFilter(f.statuses, {"all", "nostatus", "With bets"});
    if (!x.allCountries)
        for (auto e : entries(f.countries))
            if (auto c = CountryCode(e)) x.countries.push_back(*c);
    x.aband = ListHoldsEntry(f.statuses, "Aband");
    x.open = ListHoldsEntry(f.statuses, "Open");
    x.closed = ListHoldsEntry(f.statuses, "Closed");
    return x;
}

// With a sport or market-type filter, a NULL eventType or marketType fails. For statuses, an
// abandoned market passes only through "Aband", whatever its MarketStatus. "Open" covers OPEN and
// SUSPENDED. A market that is not abandoned and has any other status, or NULL, fails.
bool passesFilters(const db::Statement& st, const MarketsFilter& f, const Filters& x) {
    if (!x.allSports &&
        (st.isNull(kCol["eventType"]) || !ListHoldsEntry(f.sports, st.getText(kCol["eventType"]))))
        return false;
    if (!x.allCountries) {
        const std::string c = filterCountry(st);
        if (std::none_of(x.countries.begin(), x.countries.end(),
                         [&](const std::string& e) { return equalsNoCase(e, c); }))
            return false;
    }
    if (!x.allMarkets &&
        (st.isNull(kCol["marketType"]) || !ListHoldsEntry(f.markets, st.getText(kCol["marketType"]))))
        return false;
    if (!x.allStatuses) {
        const bool abandoned = intValue(st, kCol["Abandoned"]) == 1;
        const auto status = optText(st, kCol["MarketStatus"]);
        const bool ok =
            (abandoned && x.aband) ||
            (!abandoned && x.open && (isStatus(status, "OPEN") || isStatus(status, "SUSPENDED"))) ||
            (!abandoned && x.closed && isStatus(status, "CLOSED"));
        if (!ok) return false;
    }
    return true;
}

// Seconds of the countdown column (all times UTC).
std::optional<int64_t> dfsecOf(const db::Statement& st, DateTimeMs now, bool suspendedOrClosed) {
    const auto data = timeOf(st, kCol["Data"]);
    const auto inPlayAt = timeOf(st, kCol["in_play_datestamp"]);
    const auto lastActive = timeOf(st, kCol["last_active_datestamp"]);
    if (intValue(st, kCol["in_play"]) == 1) {
        const auto from = inPlayAt ? inPlayAt : data;
        if (!from) return std::nullopt;
        DateTimeMs to = now;
        if (suspendedOrClosed) to = (lastActive && inPlayAt && *lastActive > *inPlayAt) ? *lastActive : *from;
        return secondsCrossed(*from, to);
    }
    if (suspendedOrClosed) {
        const auto from = timeOf(st, kCol["StartDateStamp"]).value_or(now);
        return secondsCrossed(from, lastActive.value_or(now));
    }
    if (!data) return std::nullopt;
    return secondsCrossed(now, *data);
}

// Builds every grid cell from the statement's current row. Cells never assigned stay NULL: the
// date cells when Data is NULL or unreadable, Updated without a price download, Dfsec when dfsecOf
// gives nothing.
MarketRow compose(const db::Statement& st, DateTimeMs now) {
    MarketRow row;
    auto& c = row.cells;
    const auto status = optText(st, kCol["MarketStatus"]);
    const bool closed = isStatus(status, "CLOSED");
    const bool suspendedOrClosed = closed || isStatus(status, "SUSPENDED");
    const bool abandoned = intValue(st, kCol["Abandoned"]) == 1;
    const bool excluded = intValue(st, kCol["Excluded"]) == 1;

    c[kMcIdRace] = st.getInt64(kCol["ID"]);
    // Local time. Datetime and DatetimeOrd are zero-padded, so their text order is time order,
    // which the sort in ReadMarketsList relies on. Start writes the hour without padding.
    if (auto start = timeOf(st, kCol["Data"])) {
        const Civil l = civil(db::utcToLocal(*start));
        const std::string day =
            std::to_string(l.year) + "-" + db::TwoDigits(l.month) + "-" + db::TwoDigits(l.day);
        c[kMcDate] = db::MonthAbbreviation(l.month) + " " + db::TwoDigits(l.day);
        c[kMcStart] = db::TwoDigits(l.day) + " " + db::MonthAbbreviation(l.month) + " " +
                      std::to_string(l.hour) + ":" + db::TwoDigits(l.minute);
        c[kMcDatetime] = day + " " + db::TwoDigits(l.hour) + ":" + db::TwoDigits(l.minute);
        c[kMcDatetimeOrd] =
            day + " " + db::TwoDigits(l.hour) + ":" + db::TwoDigits(l.minute) + ":" + db::TwoDigits(l.second);
    }
    // Timer precedence: abandoned, then excluded, then the countdown for OPEN (empty without
    // dfsec), then any other status lower-cased. A NULL status leaves it empty.
    const auto dfsec = dfsecOf(st, now, suspendedOrClosed);
    std::string timer;
    if (abandoned) {
        timer = "Abandoned";
    } else if (excluded) {
        timer = "Excluded";
    } else if (isStatus(status, "OPEN")) {
        timer = dfsec ? CountdownText(*dfsec) : "";
    } else if (status) {
        timer = toLower(*status);
    }
    while (!timer.empty() && timer.back() == ' ') timer.pop_back();
    c[kMcTimer] = timer;

    // When Competition is not empty, EventName is appended straight after the racecourse, with no
    // separator.
    c[kMcCountry] = textOr(st, kCol["CountryCode"], "WW");
    const std::string competition = st.getText(kCol["Competition"]);
    c[kMcMarket] = st.getText(kCol["Racecourse"]) +
                   (competition.empty() ? std::string() : st.getText(kCol["EventName"]));
    c[kMcCategory] = textOr(st, kCol["Category"], "");
    c[kMcPurse] = realOr(st, kCol["Premio"], 0);
    c[kMcYears] = textOr(st, kCol["Anni"], "-");
    if (competition.empty()) {
        c[kMcMarketDescription] = textOrNull(st, kCol["marketType"]);
    } else {
        c[kMcMarketDescription] = toUpper(st.getText(kCol["MarketName"]));
    }
    c[kMcRunners] = intOr(st, kCol["Partenti"], 0);
    c[kMcGoing] = textOr(st, kCol["Terreno"], "");
    c[kMcDescription] = textOr(st, kCol["Descrizione"], "");
    c[kMcSelected] = int64_t{0};
    // Icon keeps the raw RaceStatus, NULL included. IP is 15 when excluded. With turnInPlayEnabled
    // = 1 it is 14 when closed, 9 for RaceStatus 3, else 11. In every other case it is 10.
    const int64_t raceStatus = intValue(st, kCol["RaceStatus"]);
    c[kMcIcon] = intOrNull(st, kCol["RaceStatus"]);
    int64_t ip = 10;
    if (excluded)
        ip = 15;
    else if (intValue(st, kCol["turnInPlayEnabled"]) == 1)
        ip = closed ? 14 : raceStatus == 3 ? 9 : 11;
    c[kMcIP] = ip;
    // TAMinplay is preferred, then TAM, then 0.
    c[kMcTam] = !st.isNull(kCol["TAMinplay"]) ? MarketCell(st.getInt64(kCol["TAMinplay"]))
                                              : intOr(st, kCol["TAM"], 0);
    const int64_t redFlag = intValue(st, kCol["RedFlag"]);
    // A positive flag is shifted by 11, so 1 becomes 12; 0 or a negative value becomes 0.
    c[kMcRedFlag] = redFlag > 0 ? 11 + redFlag : int64_t{0};
    // P&L includes the fees: profitAndLoss -5 with fees 0.25 gives -4.75. A positive liability is
    // shown as 0.
    const double liability = realValue(st, kCol["Liability"]);
    const double fees = realValue(st, kCol["BFTaxes"]);
    const double pl = realValue(st, kCol["profitAndLoss"]) + fees;
    c[kMcLiability] = liability > 0 ? 0.0 : liability;
    c[kMcPL] = pl;
    c[kMcFees] = fees;
    // Closed markets take the PRE columns, others the W columns. The value is truncated toward
    // zero, so 104.9 gives 104.
    const auto overround = [&](int pre, int w) {
        return static_cast<int64_t>(std::trunc(closed ? realValue(st, pre) : realValue(st, w)));
    };
    c[kMcBackOverround] = overround(kCol["Overround_Back_PRE"], kCol["Overround_Back_W"]);
    c[kMcLayOverround] = overround(kCol["Overround_Lay_PRE"], kCol["Overround_Lay_W"]);
    // A closed market shows -1. Otherwise it shows the seconds since the last price download, or
    // NULL when there was none.
    if (closed) {
        c[kMcUpdated] = int64_t{-1};
    } else if (auto lpd = timeOf(st, kCol["LastPriceDownload"])) {
        c[kMcUpdated] = secondsCrossed(*lpd, now);
    }
    c[kMcMarketType] = textOrNull(st, kCol["marketType"]);
    c[kMcEventType] = textOr(st, kCol["eventType"], "");
    c[kMcMarketName] = textOrNull(st, kCol["MarketName"]);
    c[kMcScore] = textOr(st, kCol["Result"], "");
    // Order of choice: the competition, then RaceType when Distanza_En is not empty, then
    // MarketName.
    if (!competition.empty())
        c[kMcCompetition] = competition;
    else if (!st.getText(kCol["Distanza_En"]).empty())
        c[kMcCompetition] = textOrNull(st, kCol["RaceType"]);
    else
        c[kMcCompetition] = textOrNull(st, kCol["MarketName"]);
    c[kMcEventName] = textOr(st, kCol["EventName"], "");
    c[kMcMarketTypeOrd] = intOr(st, kCol["marketTypeOrd"], 0);
    // The stored rate is divided by 100 and rounded to two places: 5 gives 0.05.
    c[kMcBaseRate] = round2(realValue(st, kCol["marketBaseRate"]) / 100.0);
    c[kMcMarketId] = textOrNull(st, kCol["BFMarketID_W_J"]);
    c[kMcRaceType] = textOrNull(st, kCol["RaceType"]);
    c[kMcWinnerName] = textOr(st, kCol["WinnerName"], "");
    c[kMcEventId] = textOr(st, kCol["EventId"], "");
    // Stored as text, "1" or "", not as a number.
    c[kMcIsParent] = std::string(intValue(st, kCol["IsParent"]) != 0 ? "1" : "");
    c[kMcWinnerNumber] = intOr(st, kCol["WinnerNumber"], 0);
    c[kMcWinnerPrice] = realOr(st, kCol["WinnerPrice"], 0);
    c[kMcMarketStatus] = textOrNull(st, kCol["MarketStatus"]);
    c[kMcScaricataCT] = intOrNull(st, kCol["ScaricataCT"]);
    c[kMcAbandoned] = intOrNull(st, kCol["Abandoned"]);
    if (dfsec) c[kMcDfsec] = *dfsec;
    return row;
}

// Only a text status of OPEN, SUSPENDED or CLOSED (any case) is listed; NULL is not.
bool listed(const MarketRow& r) {
    const auto* s = std::get_if<std::string>(&r.cells[kMcMarketStatus]);
    return s && (equalsNoCase(*s, "OPEN") || equalsNoCase(*s, "SUSPENDED") || equalsNoCase(*s, "CLOSED"));
}

// Non-text cells read as "". The reference to a static avoids a copy on each comparison in the
// sort.
const std::string& textRef(const MarketCell& c) {
    static const std::string kEmpty;
    const auto* s = std::get_if<std::string>(&c);
    return s ? *s : kEmpty;
}

// ASCII case folding with bytes compared unsigned. On a common prefix the shorter text sorts
// first, so "abc" comes before "ABCD".
int compareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = asciiLower(a[i]), y = asciiLower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

const std::array<std::string_view, kMarketColumnCount>& MarketColumnNames() {
    return kNames;
}

// std::get throws std::bad_variant_access if the ID cell does not hold a whole number; compose
// always stores one there.
int64_t MarketRow::id() const {
    return std::get<int64_t>(cells[kMcIdRace]);
}

// Doubles use %.15g, so 0.05 gives "0.05" and 12.0 gives "12". NULL gives "".
std::string MarketRow::text(int column) const {
    const MarketCell& c = cells[size_t(column)];
    if (const auto* s = std::get_if<std::string>(&c)) return *s;
    if (const auto* i = std::get_if<int64_t>(&c)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&c)) {
        char b[32];
        std::snprintf(b, sizeof b, "%.15g", *d);
        return b;
    }
    return {};
}

// Whole numbers widen to double. Texts are not parsed.
std::optional<double> MarketRow::number(int column) const {
    const MarketCell& c = cells[size_t(column)];
    if (const auto* i = std::get_if<int64_t>(&c)) return double(*i);
    if (const auto* d = std::get_if<double>(&c)) return *d;
    return std::nullopt;
}

// Days, then hours; minutes only below a day and above 59 s; seconds only below 119 s. So 3725
// gives "1h 2m", 90 gives "1m 30s", 119 gives "1m", 90000 gives "1d 1h", and -30 gives "-30s".
std::string CountdownText(int64_t seconds) {
    const int64_t a = seconds < 0 ? -seconds : seconds;
    std::string out;
    if (seconds < 0) out += "-";
    if (a >= 86400) out += std::to_string(a / 86400) + "d ";
    if (a >= 3600) out += std::to_string((a % 86400) / 3600) + "h ";
    if (a < 86400 && a > 59) out += std::to_string((a / 60) % 60) + "m ";
    if (a < 119) out += std::to_string(a % 60) + "s";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Whole entries with their blanks: "Open, Closed" does not hold "Closed", because its entry is "
// Closed".
bool ListHoldsEntry(std::string_view list, std::string_view entry) {
    for (auto e : entries(list))
        if (equalsNoCase(e, entry)) return true;
    return false;
}

bool StatusesAskWithBets(std::string_view statuses) {
    return ListHoldsEntry(statuses, "With bets");
}

// Bytes outside A to Z after upper-casing, non-ASCII included, are rejected.
std::optional<std::string> CountryCode(std::string_view text) {
    if (text.size() != 2) return std::nullopt;
    const std::string out = toUpper(text);
    for (char ch : out)
        if (ch < 'A' || ch > 'Z') return std::nullopt;
    return out;
}

namespace {
// Declared ahead because fun_tbl_Markets, defined before it, calls it.
void appendMarkets(db::Connection& db, const MarketsFilter& filter, const Clock& clock,
                   std::vector<MarketRow>& out);
}  // namespace

// Takes onlyWithBets as the filter gives it; unlike ReadMarketsList, it does not derive it from
// the status list.
std::vector<MarketRow> fun_tbl_Markets(db::Connection& db, const MarketsFilter& filter, const Clock& clock) {
    std::vector<MarketRow> out;
    appendMarkets(db, filter, clock, out);
    return out;
}

namespace {

// Appends to `out` without clearing it. The bounds, keyword and filters are worked out before the
// statement is bound. The statement is reset both after the last row and on any exception, so its
// next use starts fresh.
void appendMarkets(db::Connection& db, const MarketsFilter& filter, const Clock& clock,
                   std::vector<MarketRow>& out) {
    const auto [lo, hi] = utcBounds(filter);
    const Keyword keyword = keywordOf(filter.searchText);
    const Filters x = filtersOf(filter);
    const DateTimeMs now = db::nowUtc(clock);
    auto& st = db.cached(kSelect);
    st.bindAll(lo, hi);
    try {
        kCol.check(st);
        while (st.step()) {
            if (!passesKeyword(st, keyword) || !passesFilters(st, filter, x)) continue;
            if (filter.onlyWithBets) {
                // A market has bets when its liability or its fee-inclusive P&L is not zero.
                // `!(weight > 0)` also skips a NaN weight.
                const double weight =
                    std::abs(realValue(st, kCol["Liability"])) +
                    std::abs(realValue(st, kCol["profitAndLoss"]) + realValue(st, kCol["BFTaxes"]));
                if (!(weight > 0)) continue;
            }
            out.push_back(compose(st, now));
        }
    } catch (...) {
        st.reset();
        throw;
    }
    st.reset();
}

}  // namespace

std::vector<MarketRow> ReadMarketsList(db::Connection& db, MarketsFilter filter, const Clock& clock) {
    std::vector<MarketRow> rows, spare;
    ReadMarketsList(db, std::move(filter), clock, rows, spare);
    return rows;
}

void ReadMarketsList(db::Connection& db, MarketsFilter filter, const Clock& clock,
                     std::vector<MarketRow>& rows, std::vector<MarketRow>& spare) {
    // Any onlyWithBets in the caller's filter is replaced by what the status list asks for.
    filter.onlyWithBets = StatusesAskWithBets(filter.statuses);
    rows.clear();
    appendMarkets(db, filter, clock, rows);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const MarketRow& r) { return !listed(r); }),
               rows.end());
    // Ordered through their positions (a sort of the rows themselves takes a buffer of rows).
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const MarketRow& a = rows[x];
        const MarketRow& b = rows[y];
        const std::string& da = textRef(a.cells[kMcDatetime]);
        const std::string& dbb = textRef(b.cells[kMcDatetime]);
        if (da != dbb) return da < dbb;
        const int e = compareNoCase(textRef(a.cells[kMcEventName]), textRef(b.cells[kMcEventName]));
        if (e != 0) return e < 0;
        const double ta = a.number(kMcMarketTypeOrd).value_or(0), tb = b.number(kMcMarketTypeOrd).value_or(0);
        if (ta != tb) return ta < tb;
        return a.id() < b.id();
    });
    // The rows move into `spare` in sorted order, then the buffers swap. The old buffer of `rows`,
    // holding moved-from rows, becomes the spare that the next call clears and reuses.
    spare.clear();
    for (uint32_t i : order) spare.push_back(std::move(rows[i]));
    rows.swap(spare);
}

std::optional<FirstActiveMarket> FindFirstActiveMarket(db::Connection& db, MarketsFilter filter,
                                                       const Clock& clock) {
    // Only the upper bound is widened; the caller's lower bound still applies.
    filter.upper = "2099-01-01";
    std::vector<MarketRow> rows = ReadMarketsList(db, filter, clock);
    // An empty list returns before tbl_MarketTypes is read.
    if (rows.empty()) return std::nullopt;
    std::unordered_map<std::string, int64_t> typeOrd;
    {
        auto st =
            db.prepare("SELECT Name, ifnull(Ord, 0) FROM tbl_MarketTypes WHERE Name IS NOT NULL ORDER BY ID");
        while (st.step()) {
            // Keys are upper-cased names. On duplicate names emplace keeps the first, the row with
            // the lowest ID.
            typeOrd.emplace(toUpper(st.getText(0)), st.getInt64(1));
        }
    }
    struct Key {
        int ord;
        std::string datetime;
        std::optional<int64_t> typeOrd;  // a market type without a row sorts first, as NULL does
        size_t index;
    };
    std::optional<Key> best;
    for (size_t i = 0; i < rows.size(); ++i) {
        const MarketRow& r = rows[i];
        const auto icon = r.number(kMcIcon);
        // Icon 1 ranks first, 3 second, anything else third; a NULL icon never equals 1.0 or 3.0.
        // An empty std::optional sorts before any value, so a type missing from the table wins the
        // type tie. The index then settles remaining ties in list order.
        Key k{icon == 1.0 ? 1 : icon == 3.0 ? 2 : 3, r.text(kMcDatetime), std::nullopt, i};
        if (auto it = typeOrd.find(toUpper(r.text(kMcMarketType))); it != typeOrd.end())
            k.typeOrd = it->second;
        const auto less = [](const Key& a, const Key& b) {
            if (a.ord != b.ord) return a.ord < b.ord;
            if (a.datetime != b.datetime) return a.datetime < b.datetime;
            if (a.typeOrd != b.typeOrd) return a.typeOrd < b.typeOrd;
            return a.index < b.index;
        };
        if (!best || less(k, *best)) best = k;
    }
    // `best` is always set here, since the list is not empty.
    const MarketRow& r = rows[best->index];
    return FirstActiveMarket{r.id(), r.text(kMcMarketType), r.text(kMcDatetime)};
}

}  // namespace tarvolen::core::mainwindow
