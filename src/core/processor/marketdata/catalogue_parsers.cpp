// The catalogue parsers: market types and competitions of a sport, events
// batched into market-catalogue requests, and one tbl_Races row per market
// with the program's own event id that groups all markets of one race.

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/db/sql_function_library.h"
#include "core/processor/marketdata/json_read.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/marketdata/parse_support.h"

namespace tarvolen::core::processor {

namespace json = marketdata_json;
using namespace marketdata_detail;

namespace {

// Drops every double quote, so a quoted sport code such as "\"7\"" matches the Code column as 7.
std::string unquoted(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '"') out += c;
    return out;
}

// Compared without regard to case; decides below whether WIN and DAILY_WIN_DIST markets are
// renamed.
bool isRacing(std::string_view sportName) {
    return equalsNoCase(sportName, "Horse Racing") || equalsNoCase(sportName, "Greyhound Racing");
}

// A number of a distance text; throws std::invalid_argument when it is none.
double distancePart(std::string_view s) {
    // An empty part counts as 0. from_chars must consume the whole trimmed text, so "2.5x" throws
    // rather than giving 2.5.
    s = trim(s, " ");
    if (s.empty()) return 0;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        throw std::invalid_argument("not a distance: " + std::string(s));
    }
    return v;
}

// The words of a text separated by single blanks.
std::vector<std::string_view> words(std::string_view s) {
    // Splits at every single blank, so two blanks in a row give an empty word and an empty text
    // gives one empty word: the result never is empty, which lets the caller take the first word
    // unchecked.
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= s.size()) {
        const size_t j = s.find(' ', i);
        const size_t end = j == std::string_view::npos ? s.size() : j;
        out.push_back(s.substr(i, end - i));
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return out;
}

// Removes each part from a '(' to the next ')' until none is closed, then collapses blank runs:
// "Ascot (AUS)  7th" becomes "Ascot 7th".
std::string cleanEventName(std::string name) {
    for (;;) {
        const size_t open = name.find('(');
        if (open == std::string::npos) break;
        const size_t close = name.find(')', open);
        if (close == std::string::npos) break;
        name.erase(open, close - open + 1);
    }
    auto replaceAll = [&](std::string_view from, std::string_view to) {
        size_t pos = 0;
        while ((pos = name.find(from, pos)) != std::string::npos) {
            name.replace(pos, from.size(), to);
            pos += to.size();
        }
    };
    replaceAll("   ", " ");
    replaceAll("  ", " ");
    return name;
}

// ddMMHHmm of a database date text ("2026-12-12 14:30:00.000" gives 12121430).
std::string eventTimeDigits(const std::string& data) {
    // Texts too short to hold the minutes give nothing, and the event id is then its base alone.
    if (data.size() < 16) return {};
    return data.substr(8, 2) + data.substr(5, 2) + data.substr(11, 2) + data.substr(14, 2);
}

// found tells whether the tbl_EventTypes row exists; without it the race row gets NULL for the
// sport id and type.
struct Sport {
    int64_t id = 0;
    std::string name;
    std::string defaultMarketType;
    bool found = false;
};

}  // namespace

// Reads optional miles ('m'), furlongs ('f') and yards ('y') in that order and rounds the metres
// to two decimals: "1m2f" gives 1609 + 402.34 = 2011.34, "5f" gives 1005.85. A miles part above
// 100 is returned truncated as it stands, so "1200m" gives 1200. A part that is not a number
// throws std::invalid_argument.
std::optional<double> fun_CDst2(std::string_view distance) {
    if (distance.empty()) return std::nullopt;
    const size_t m = distance.find_first_of("mM");
    const double miles = m == std::string_view::npos ? 0 : distancePart(distance.substr(0, m));
    if (std::trunc(miles) > 100) return std::trunc(miles);
    const size_t afterM = m == std::string_view::npos ? 0 : m + 1;
    const size_t f = distance.find_first_of("fF", afterM);
    const double furlongs =
        f == std::string_view::npos ? 0 : distancePart(distance.substr(afterM, f - afterM));
    const size_t yStart = f != std::string_view::npos ? f + 1 : afterM;
    // The yards mark is searched from after the miles mark; one found before the end of the
    // furlongs counts as no yards.
    const size_t y = distance.find_first_of("yY", afterM);
    const double yards =
        (y == std::string_view::npos || y < yStart) ? 0 : distancePart(distance.substr(yStart, y - yStart));
    const double metres = miles * 1609 + furlongs * 201.17 + yards * 0.91;
    return std::round(metres * 100) / 100;
}

// The answer is parsed before the transaction; an answer without a result array still succeeds,
// writing nothing. Each market type is inserted once, and while the sport is found its name is
// added to the type's ParentEventTypes list unless already there.
ParseOutcome sp_parse_listMarketTypes(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                      const ParseContext&) {
    json::element root;
    std::string error;
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    std::vector<std::string> types;
    simdjson::dom::array result;
    if (json::resultArray(root, result)) {
        for (json::element item : result) {
            if (auto t = json::text(item, "marketType")) types.push_back(std::move(*t));
        }
    }
    db::Transaction tx(db);
    // When no sport has this code, the types are still inserted but no parent list changes.
    const auto sportName =
        db.queryText("SELECT Name FROM tbl_EventTypes WHERE Code = ?", unquoted(job.parameters));
    for (const auto& code : types) {
        db.execute(
            "INSERT INTO tbl_MarketTypes (Code, Name, Ord) SELECT ?1, ?1, NULL "
            "WHERE NOT EXISTS (SELECT 1 FROM tbl_MarketTypes WHERE Code = ?1)",
            code);
        if (!sportName) continue;
        const auto parents =
            db.queryText("SELECT ParentEventTypes FROM tbl_MarketTypes WHERE Code = ?", code);
        bool listed = false;
        if (parents) {
            for (const auto& [i, item] : db::splitText(*parents, ",")) {
                if (equalsNoCase(item, *sportName)) listed = true;
            }
        }
        if (!listed) {
            // A NULL list becomes the sport name alone; "Soccer" becomes "Soccer,Tennis".
            db.execute(
                "UPDATE tbl_MarketTypes SET ParentEventTypes = CASE WHEN ParentEventTypes IS NULL THEN ?1 "
                "ELSE ParentEventTypes || ',' || ?1 END WHERE Code = ?2",
                *sportName, code);
        }
    }
    tx.commit();
    return ParseOutcome::success();
}

// Entries without a competition id are skipped, and a competition already stored by its exchange
// id is left unchanged. Country name and code are looked up by the three-letter region; an unknown
// region leaves them NULL.
ParseOutcome sp_parse_Competitions(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                   const ParseContext&) {
    json::element root;
    std::string error;
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    simdjson::dom::array result;
    if (!json::resultArray(root, result)) return ParseOutcome::failure("ERROR answer without result");
    struct Competition {
        std::string id;
        std::optional<std::string> name, region;
    };
    std::vector<Competition> items;
    for (json::element item : result) {
        auto id = json::text(item, "competition", "id");
        if (!id) continue;
        items.push_back(
            {std::move(*id), json::text(item, "competition", "name"), json::text(item, "competitionRegion")});
    }
    db::Transaction tx(db);
    const auto sportId = db.queryInt("SELECT ID FROM tbl_EventTypes WHERE Code = ?", job.parameters);
    for (const auto& c : items) {
        db.execute(
            "INSERT INTO tbl_Competitions (ID_EventType, ID_Betfair, Name, Country, CountryCode) "
            "SELECT ?1, ?2, ?3, (SELECT Nome FROM tbl_Countries WHERE Code3 = ?4), "
            "(SELECT Code FROM tbl_Countries WHERE Code3 = ?4) "
            "WHERE NOT EXISTS (SELECT 1 FROM tbl_Competitions WHERE ID_Betfair = ?2)",
            sportId, c.id, c.name, c.region);
    }
    tx.commit();
    return ParseOutcome::success();
}

// Groups the events not requested lately into listMarketCatalogue jobs of fewer than 200 markets
// each, carrying the sport's ID in parameters2 for the catalogue parser.
ParseOutcome sp_parse_listEvents(db::Connection& db, const MarketDataJob& job, std::string_view response,
                                 const ParseContext& ctx) {
    json::element root;
    std::string error;
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    simdjson::dom::array result;
    if (!json::resultArray(root, result)) return ParseOutcome::failure("ERROR answer without result");
    struct Event {
        std::string id;
        int64_t marketCount = 0;
    };
    std::vector<Event> events;
    for (json::element item : result) {
        auto id = json::text(item, "event", "id");
        if (!id) continue;
        events.push_back(
            {std::move(*id), static_cast<int64_t>(json::number(item, "marketCount").value_or(0))});
    }

    const Clock& clock = clockOf(ctx);
    const auto nowLocal = db::nowLocal(clock);
    const std::string now = db::formatDateTime(nowLocal);
    // An event whose quoted id appears in a listMarketCatalogue job queued in the last 300 s is
    // skipped. The quotes keep "12" from matching inside "123".
    const std::string cutoff = db::formatDateTime(nowLocal - std::chrono::seconds(300));

    db::Transaction tx(db);
    const auto sportId = db.queryInt("SELECT ID FROM tbl_EventTypes WHERE Code = ?", job.parameters);
    // An unknown sport queues nothing and still counts as success.
    if (!sportId) {
        tx.commit();
        return ParseOutcome::success();
    }
    std::string batch;
    int64_t running = 0;
    auto queueBatch = [&] {
        if (batch.empty()) return;
        // The datestamp is what the recency check above compares against on later event lists;
        // parameters3 passes on from this job.
        db::QueueJob(db, {.process = "listMarketCatalogue",
                          .parameters = batch,
                          .parameters2 = std::to_string(*sportId),
                          .parameters3 = job.parameters3,
                          .priority = 0,
                          .datestamp = now});
    };
    for (const auto& e : events) {
        const std::string quoted = "\"" + e.id + "\"";
        const auto recent = db.queryInt(
            "SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'listMarketCatalogue' "
            "AND Datestamp >= ? AND instr(parameters, ?) > 0 LIMIT 1",
            cutoff, quoted);
        if (recent) continue;
        // Market counts 150, 40, 30: the first two go together (190); 220 would reach the limit,
        // so they are queued and the third starts a new batch at 30. An event of 250 markets, met
        // with an empty batch, ends up in a job of its own.
        if (running + e.marketCount < 200) {
            if (!batch.empty()) batch += ',';
            batch += quoted;
            running += e.marketCount;
        } else {
            queueBatch();
            batch = quoted;
            running = e.marketCount;
        }
    }
    queueBatch();
    tx.commit();
    return ParseOutcome::success();
}

ParseOutcome sp_parse_listMarketCatalogue(db::Connection& db, const MarketDataJob& job,
                                          std::string_view response, const ParseContext& ctx) {
    json::element root;
    std::string error;
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    simdjson::dom::array result;
    if (!json::resultArray(root, result)) return ParseOutcome::failure("ERROR answer without result");

    struct Market {
        std::string marketId;
        std::string marketName, marketType;
        std::optional<std::string> start;  // database text, UTC
        std::string venue, eventId, eventName, countryCode;
        std::optional<std::string> timezone;
        std::string competition, competitionId, raceType;
    };
    std::vector<Market> markets;
    for (json::element item : result) {
        Market m;
        auto id = json::text(item, "marketId");
        if (!id) continue;
        m.marketId = std::move(*id);
        m.marketName = json::text(item, "marketName").value_or("");
        m.marketType = json::text(item, "description", "marketType").value_or("");
        m.start = exchangeTime(json::text(item, "marketStartTime"));
        m.venue = json::text(item, "event", "venue").value_or("");
        m.eventId = json::text(item, "event", "id").value_or("");
        m.eventName = json::text(item, "event", "name").value_or("");
        // A missing country code is stored as "WW".
        m.countryCode = json::text(item, "event", "countryCode").value_or("WW");
        m.timezone = json::text(item, "event", "timezone");
        m.competition = json::text(item, "competition", "name").value_or("");
        m.competitionId = json::text(item, "competition", "id").value_or("");
        m.raceType = json::text(item, "description", "raceType").value_or("");
        markets.push_back(std::move(m));
    }

    const std::string nowLocal = db::nowLocalText(clockOf(ctx));
    int64_t sportParam = 0;
    {
        const std::string& p = job.parameters2;
        // A parameters2 that is not a number leaves the sport id 0 for the lookup below.
        std::from_chars(p.data(), p.data() + p.size(), sportParam);
    }

    db::Transaction tx(db);
    Sport sport;
    {
        auto& st = db.cached("SELECT ID, Name, DefaultMarketType FROM tbl_EventTypes WHERE ID = ?");
        st.bindAll(sportParam);
        if (st.step()) sport = {st.getInt64(0), st.getText(1), st.getText(2), true};
        // Reset after its single step so the cached statement is ready for its next use.
        st.reset();
    }
    const bool racing = isRacing(sport.name);
    std::vector<std::string> parentTypes;
    // Market types listed as the sport's default count as parent markets below.
    for (const auto& [i, item] : db::splitText(sport.defaultMarketType, ",")) parentTypes.push_back(item);

    for (auto& m : markets) {
        // 1. Venue.
        if (!m.venue.empty()) {
            db.execute(
                "INSERT INTO tbl_Racecourses (CountryCode, Name) SELECT ?1, ?2 WHERE NOT EXISTS "
                "(SELECT 1 FROM tbl_Racecourses WHERE CountryCode = ?1 AND Name = ?2)",
                m.countryCode, m.venue);
        }
        // 2. Distance text of win markets.
        std::string distanceText;
        // The distance is the first word of a win market's name, or the second for horse-racing
        // names starting with R or r: "R3 2m4f Hcap" gives "2m4f", "5f Mdn" gives "5f".
        if (m.marketType == "WIN") {
            const auto w = words(m.marketName);
            const bool second = !m.marketName.empty() && (m.marketName[0] == 'R' || m.marketName[0] == 'r') &&
                                equalsNoCase(sport.name, "Horse Racing");
            if (second)
                distanceText = w.size() > 1 ? std::string(w[1]) : std::string();
            else
                distanceText = std::string(w[0]);
        }
        // 3. Event name.
        const std::string eventName = cleanEventName(m.eventName);
        // 4. Event id.
        const std::string data = m.start.value_or("");
        std::string base = m.eventId;
        // Outside daily win-distance markets, a market with a venue and start reuses the id of the
        // first racing row stored at the same racecourse and start, less its last 8 characters
        // (its ddMMHHmm), so every market of one race shares one event id even when the exchange's
        // event ids differ: a stored "98765412121430" gives the base "987654".
        if (!equalsNoCase(m.marketType, "DAILY_WIN_DIST") && !m.venue.empty() && m.start) {
            const auto stored = db.queryText(
                "SELECT EventId FROM tbl_Races WHERE eventType IN ('Horse Racing', 'Greyhound Racing') "
                "AND Racecourse = ? AND Data = ? ORDER BY ID LIMIT 1",
                m.venue, data);
            if (stored && stored->size() >= 8) base = stored->substr(0, stored->size() - 8);
        }
        std::string eventId = base + eventTimeDigits(data);
        std::string marketName = m.marketName;
        std::string raceType = m.raceType;
        std::string racecourse = m.venue;
        // 5. and 6. Racing win and daily win-distance markets.
        if (racing && equalsNoCase(m.marketType, "WIN")) {
            raceType = m.marketName;
            marketName = "Win";
        } else if (racing && equalsNoCase(m.marketType, "DAILY_WIN_DIST")) {
            racecourse = m.marketName;
            marketName = "Daily Win Distances";
            eventId += "1";
        }

        // Markets are matched by their exchange market id: unknown ones are inserted, known ones
        // updated.
        const auto storedId = db.queryInt("SELECT ID FROM tbl_Races WHERE BFMarketID_W_J = ?", m.marketId);
        if (!storedId) {
            // 7. A new market.
            double metres = 0;
            // A distance that is not a number counts as 0 metres; Distanza keeps the whole metres.
            try {
                metres = fun_CDst2(distanceText).value_or(0);
            } catch (const std::invalid_argument&) {
                metres = 0;
            }
            const int64_t distanza = static_cast<int64_t>(std::trunc(metres));
            bool isParent = false;
            for (const auto& t : parentTypes)
                if (equalsNoCase(t, m.marketType)) isParent = true;
            // A name holding "W/O", in any case, is never a parent, even for a listed type.
            if (containsNoCase(marketName, "W/O")) isParent = false;
            // The start fills both Data and StartDateStamp; the type's order comes from
            // tbl_MarketTypes, and MaxIPSec from the first tbl_DistIPSeconds band that holds the
            // distance.
            db.execute(
                "INSERT INTO tbl_Races (BFMarketID_W_J, CountryCode, Timezone, Racecourse, Data, "
                "StartDateStamp, "
                "ID_EventType, EventId, EventName, eventType, MarketName, marketType, marketTypeOrd, "
                "Distanza_En, "
                "Distanza, MarketStatus, Competition, CompetitionID, RaceType, IsParent, IsInternational, "
                "MaxIPSec) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                "(SELECT Ord FROM tbl_MarketTypes WHERE Code = ?11), ?12, ?13, 'OPEN', ?14, ?15, ?16, ?17, "
                "EXISTS (SELECT 1 FROM tbl_Competitions WHERE CountryCode = 'WW' AND ID_Betfair = ?15), "
                "(SELECT sec FROM tbl_DistIPSeconds WHERE ?13 BETWEEN from_m AND to_m ORDER BY rowid LIMIT "
                "1))",
                m.marketId, m.countryCode, m.timezone, racecourse, m.start,
                sport.found ? std::optional(sport.id) : std::nullopt, eventId, eventName,
                sport.found ? std::optional(sport.name) : std::nullopt, marketName, m.marketType,
                distanceText, distanza, m.competition, m.competitionId, raceType, isParent ? 1 : 0);
            // Only a new market stamps its competition's LastMarket, in local time.
            if (!m.competitionId.empty()) {
                db.execute("UPDATE tbl_Competitions SET LastMarket = ? WHERE ID_Betfair = ?", nowLocal,
                           m.competitionId);
            }
        } else {
            // 8. A stored market: a start moved by a minute or more moves everywhere.
            const auto storedData = db.queryText("SELECT Data FROM tbl_Races WHERE ID = ?", *storedId);
            const auto oldT = storedData ? db::parseDateTime(*storedData) : std::nullopt;
            const auto newT = m.start ? db::parseDateTime(*m.start) : std::nullopt;
            // A start at 14:30:40 against a stored 14:30:00 is left alone; 14:31:00 moves the
            // race, its horses and its strategies. A missing or unreadable new start never changes
            // the stored one.
            if (newT && (!oldT || std::chrono::abs(*newT - *oldT) >= std::chrono::minutes(1))) {
                db.execute("UPDATE tbl_Races SET Data = ? WHERE ID = ?", m.start, *storedId);
                db.execute("UPDATE tbl_Races_Horses SET RaceDateTime = ? WHERE ID_Race = ?", m.start,
                           *storedId);
                db.execute("UPDATE tbl_Races_Strategies SET Datestamp = ? WHERE ID_Race = ?", m.start,
                           *storedId);
            }
            // Empty new values keep the stored ones.
            db.execute(
                "UPDATE tbl_Races SET "
                "EventId = CASE WHEN ?2 <> '' THEN ?2 ELSE EventId END, "
                "EventName = CASE WHEN ?3 <> '' THEN ?3 ELSE EventName END, "
                "Competition = CASE WHEN ?4 <> '' THEN ?4 ELSE Competition END, "
                "RaceType = CASE WHEN ?5 <> '' THEN ?5 ELSE RaceType END, "
                "Racecourse = CASE WHEN ?6 <> '' THEN ?6 ELSE Racecourse END "
                "WHERE ID = ?1",
                *storedId, eventId, eventName, m.competition, raceType, racecourse);
        }
    }
    // The whole answer is committed at once.
    tx.commit();
    return ParseOutcome::success();
}

}  // namespace tarvolen::core::processor
