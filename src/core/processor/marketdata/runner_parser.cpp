// The runner parser: one market's catalogue with its runner metadata into the
// runner identities (tbl_Horses), the market's runners (tbl_Races_Horses), the
// market's trading flags and the name lists the market search looks in.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/sql_function_library.h"
#include "core/processor/marketdata/json_read.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/marketdata/parse_support.h"

namespace tarvolen::core::processor {

namespace json = marketdata_json;
using namespace marketdata_detail;

namespace {

// Prefix of every lap label this parser records.
constexpr std::string_view kTag = "[sp_parse_listMarketCatalogue_Runners] ";

using OptText = std::optional<std::string>;

// Only ASCII digits, and the empty text is false. This decides whether a name's prefix before "."
// is a cloth number, and whether the cloth number fills number_index.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of a metadata text; nullopt when it is none.
std::optional<int64_t> wholeNumber(const OptText& s) {
    if (!s) return std::nullopt;
    const std::string_view v = trim(*s, " ");
    int64_t out = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
    return out;
}

std::optional<double> decimalNumber(const OptText& s) {
    if (!s) return std::nullopt;
    double out = 0;
    // No trimming here, so " 9.5" fails. Infinite and NaN results are refused.
    const auto r = std::from_chars(s->data(), s->data() + s->size(), out);
    if (r.ec != std::errc() || r.ptr != s->data() + s->size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

bool isNullText(const OptText& s) {
    // Matches "null" in any letter case. An absent value is not null text.
    return s && equalsNoCase(*s, "null");
}

// "null" from the exchange replaced by `replacement`.
OptText orNull(const OptText& s, std::string_view replacement) {
    // An absent value stays absent, and only the literal null text is replaced.
    if (isNullText(s)) return std::string(replacement);
    return s;
}
// "NULL" gives the replacement and "12" gives 12. Unparsable text such as "x" gives nullopt, which
// is written as NULL.
std::optional<int64_t> intOrNull(const OptText& s, int64_t replacement) {
    if (isNullText(s)) return replacement;
    return wholeNumber(s);
}
// A weight is kept with two decimals.
std::optional<double> decimalOrNull(const OptText& s, double replacement) {
    if (isNullText(s)) return replacement;
    const auto v = decimalNumber(s);
    if (!v) return std::nullopt;
    // For example, "9.456" gives 945.6, which rounds to 946 and then becomes 9.46.
    return std::round(*v * 100) / 100;
}

// A silk file name the exchange sent, reduced to a safe file name: letters,
// digits, ".", "_" and "-" only, never starting with "." (no hidden files, no
// way out of the silks folder). Empty: nullopt.
OptText safeSilkFileName(const OptText& name) {
    if (!name) return std::nullopt;
    std::string out;
    for (char c : *name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (ok) out += c;
    }
    // For example, "../a b.bmp" keeps "..ab.bmp", and the leading dots are then cut, giving
    // "ab.bmp". A name made only of dots, or one with nothing left, gives nullopt.
    const size_t first = out.find_first_not_of('.');
    if (first == std::string::npos) return std::nullopt;
    out.erase(0, first);
    return out;
}

// Holds one selection of the answer. The metadata texts are kept as sent, except where steps 2 and
// 4 rewrite them. horseId is filled from tbl_Horses in step 5, and runners left without it are
// skipped by later writes.
struct Runner {
    std::string selectionId;
    OptText name;
    std::optional<int64_t> sortPriority;
    OptText cloth, stall, wearing, daysSinceLastRun, officialRating, form, jockey, trainer, owner, colours,
        weightUnits, weightValue, sex, bred, age;
    OptText pedigree;
    OptText silk;
    std::optional<int64_t> horseId;
};

// Holds one market of the answer. raceId, countryCode, eventType and data are filled only when
// tbl_Races holds the market. data becomes the runner rows' RaceDateTime.
struct Market {
    std::string marketId;
    int64_t raceId = 0;
    std::string countryCode, eventType, data;
    bool discountAllowed = false, persistenceEnabled = false, turnInPlayEnabled = false, bspMarket = false;
    std::optional<double> marketBaseRate;
    std::vector<Runner> runners;
};

// Every slot is closed by commas, and an absent value leaves an empty slot. For example, names A,
// absent and B give ",A,,B,", and no runners give ",".
std::string joinList(const std::vector<Runner>& runners, OptText Runner::*field) {
    std::string out = ",";
    for (const auto& r : runners) {
        if (r.*field) out += *(r.*field);
        out += ',';
    }
    return out;
}

}  // namespace

ParseOutcome sp_parse_listMarketCatalogue_Runners(db::Connection& db, const MarketDataJob&,
                                                  std::string_view response, const ParseContext& ctx) {
    StageLaps laps(ctx);
    json::element root;
    std::string error;
    // Both failures return before the transaction opens, so nothing is written.
    if (!json::parseAnswer(response, root, error)) return ParseOutcome::failure(error);
    simdjson::dom::array result;
    if (!json::resultArray(root, result)) return ParseOutcome::failure("ERROR answer without result");

    std::vector<Market> markets;
    for (json::element item : result) {
        Market m;
        auto id = json::text(item, "marketId");
        // Items without a marketId are skipped, as are runners without a selectionId below.
        if (!id) continue;
        m.marketId = std::move(*id);
        json::element description;
        if (json::member(item, "description", description)) {
            m.discountAllowed = json::flag(description, "discountAllowed");
            m.persistenceEnabled = json::flag(description, "persistenceEnabled");
            m.turnInPlayEnabled = json::flag(description, "turnInPlayEnabled");
            m.bspMarket = json::flag(description, "bspMarket");
            if (auto rate = json::number(description, "marketBaseRate"))
                m.marketBaseRate = std::round(*rate * 100) / 100;
        }
        json::element runners;
        simdjson::dom::array runnerArray;
        if (json::member(item, "runners", runners) &&
            runners.get_array().get(runnerArray) == simdjson::SUCCESS) {
            for (json::element r : runnerArray) {
                Runner x;
                auto sel = json::text(r, "selectionId");
                if (!sel) continue;
                x.selectionId = std::move(*sel);
                x.name = json::text(r, "runnerName");
                // The sort priority is truncated to an integer.
                if (auto p = json::number(r, "sortPriority")) x.sortPriority = static_cast<int64_t>(*p);
                json::element md;
                if (json::member(r, "metadata", md)) {
                    auto get = [&](std::string_view key) { return json::text(md, key); };
                    x.cloth = get("CLOTH_NUMBER");
                    x.stall = get("STALL_DRAW");
                    x.wearing = get("WEARING");
                    x.daysSinceLastRun = get("DAYS_SINCE_LAST_RUN");
                    x.officialRating = get("OFFICIAL_RATING");
                    x.form = get("FORM");
                    x.jockey = get("JOCKEY_NAME");
                    x.trainer = get("TRAINER_NAME");
                    x.owner = get("OWNER_NAME");
                    x.colours = get("COLOURS_FILENAME");
                    x.weightUnits = get("WEIGHT_UNITS");
                    x.weightValue = get("WEIGHT_VALUE");
                    x.sex = get("SEX_TYPE");
                    x.bred = get("BRED");
                    x.age = get("AGE");
                    // A "null" jockey, trainer, owner or age becomes absent. It then leaves an
                    // empty slot in the name lists and NULL in the rows.
                    for (OptText* f : {&x.jockey, &x.trainer, &x.owner, &x.age})
                        if (isNullText(*f)) f->reset();
                    // Missing parts are empty text. For example, dam X, bred GB, born 2010 with
                    // nothing else gives "X (GB 2010) -  ( ) [ ( )]".
                    auto part = [&](std::string_view key) { return get(key).value_or(""); };
                    x.pedigree = part("DAM_NAME") + " (" + part("DAM_BRED") + " " + part("DAM_YEAR_BORN") +
                                 ") - " + part("SIRE_NAME") + " (" + part("SIRE_BRED") + " " +
                                 part("SIRE_YEAR_BORN") + ") [" + part("DAMSIRE_NAME") + " (" +
                                 part("DAMSIRE_BRED") + " " + part("DAMSIRE_YEAR_BORN") + ")]";
                }
                // Without metadata the same empty skeleton is stored, so every runner has a
                // pedigree.
                if (!x.pedigree) x.pedigree = std::string(" ( ) -  ( ) [ ( )]");
                m.runners.push_back(std::move(x));
            }
        }
        markets.push_back(std::move(m));
    }
    laps.lap(std::string(kTag) + "01 openjson");

    const Clock& clock = clockOf(ctx);
    const auto nowLocal = db::nowLocal(clock);
    // The year is taken from the first four characters of the formatted local time. A birth year
    // is this year minus AGE, so age 4 gives the current year less 4.
    const int currentYear = std::stoi(db::formatDateTime(nowLocal).substr(0, 4));

    // Every write below happens inside this one transaction.
    db::Transaction tx(db);
    // Only markets the catalogue stored are read.
    std::vector<Market> known;
    for (auto& m : markets) {
        auto& st =
            db.cached("SELECT ID, CountryCode, eventType, Data FROM tbl_Races WHERE BFMarketID_W_J = ?");
        st.bindAll(m.marketId);
        // Markets not found in tbl_Races are dropped here. The cached statement is reset on both
        // paths so the next market can bind it.
        if (st.step()) {
            m.raceId = st.getInt64(0);
            m.countryCode = st.getText(1);
            m.eventType = st.getText(2);
            m.data = st.getText(3);
            st.reset();
            known.push_back(std::move(m));
        } else {
            st.reset();
        }
    }
    laps.restart();

    // 2. Cloth number in the name, then every name trimmed.
    for (auto& m : known) {
        const bool greyhounds = equalsNoCase(m.eventType, "Greyhound Racing");
        // Greyhounds always carry the cloth number in the name. Horse racing does so only in the
        // listed countries.
        bool clothInName = greyhounds;
        if (equalsNoCase(m.eventType, "Horse Racing")) {
            for (std::string_view c : {"US", "AU", "NZ", "SE", "FR", "DE", "SG", "ZA"})
                if (equalsNoCase(m.countryCode, c)) clothInName = true;
        }
        for (auto& r : m.runners) {
            if (!r.name) continue;
            if (clothInName) {
                const size_t dot = r.name->find('.');
                // "3. Fast Lad" gives cloth "3" and name " Fast Lad", which is trimmed below. This
                // replaces any CLOTH_NUMBER from the metadata. "Sea.Breeze" stays as it is,
                // because "Sea" is not all digits.
                if (dot != std::string::npos && allDigits(std::string_view(*r.name).substr(0, dot))) {
                    r.cloth = r.name->substr(0, dot);
                    r.name = r.name->substr(dot + 1);
                }
            }
            r.name = db::trimText(*r.name);
        }
    }
    laps.lap(std::string(kTag) + "02 remove number from name");

    // 3. Name lists.
    struct Lists {
        std::string runners, jockeys, trainers, owners;
    };
    std::vector<Lists> lists;
    for (const auto& m : known) {
        // The lists are built after names are cut and trimmed. lists[i] belongs to known[i], which
        // step 7 relies on.
        lists.push_back({joinList(m.runners, &Runner::name), joinList(m.runners, &Runner::jockey),
                         joinList(m.runners, &Runner::trainer), joinList(m.runners, &Runner::owner)});
    }
    laps.lap(std::string(kTag) + "03 prepared csv of names");

    // 4. Silk files.
    for (auto& m : known) {
        // US markets are checked first, so a US greyhound market uses cloth.bmp rather than the
        // GH_ form. Other markets use the COLOURS_FILENAME as sent.
        const bool us = equalsNoCase(m.countryCode, "US");
        const bool greyhounds = equalsNoCase(m.eventType, "Greyhound Racing");
        for (auto& r : m.runners) {
            OptText silk;
            if (us)
                silk = r.cloth.value_or("") + ".bmp";
            else if (greyhounds)
                silk = "GH_" + m.countryCode + "_" + r.cloth.value_or("") + ".bmp";
            else
                silk = r.colours;
            r.silk = safeSilkFileName(silk);
        }
    }
    // 5. Runner identities, one per selection id.
    for (auto& m : known) {
        for (auto& r : m.runners) {
            // Only a named runner can create an identity, and an existing selection keeps its
            // stored name. The id is looked up either way, so a nameless runner without a stored
            // identity stays without horseId.
            if (r.name && !r.name->empty()) {
                db.execute(
                    "INSERT INTO tbl_Horses (Nome, SelectionID) VALUES (?, ?) ON CONFLICT (SelectionID) DO "
                    "NOTHING",
                    *r.name, r.selectionId);
            }
            r.horseId = db.queryInt("SELECT ID FROM tbl_Horses WHERE SelectionID = ?", r.selectionId);
        }
    }
    laps.lap(std::string(kTag) + "04 update enum tables");

    // 6. The identities' metadata.
    for (const auto& m : known) {
        for (const auto& r : m.runners) {
            if (!r.horseId) continue;
            const auto age = wholeNumber(r.age);
            // Bred and sex "null" become empty text, while days and rating "null" become 0. A
            // selection running in several markets of one answer ends with the last market's
            // values.
            db.execute(
                "UPDATE tbl_Horses SET Bred = ?, BirthYear = ?, Sex = ?, Pedigree = ?, Days_Since_Last_Run = "
                "?, "
                "Official_Rating = ?, SilkPath = ?, EventType = ? WHERE ID = ?",
                orNull(r.bred, ""), age ? std::optional<int64_t>(currentYear - *age) : std::nullopt,
                orNull(r.sex, ""), r.pedigree, intOrNull(r.daysSinceLastRun, 0),
                intOrNull(r.officialRating, 0), r.silk, m.eventType, *r.horseId);
        }
    }
    laps.lap(std::string(kTag) + "05 update horse table");

    // 7. The markets' flags, ages and name lists.
    for (size_t i = 0; i < known.size(); ++i) {
        const auto& m = known[i];
        std::optional<int64_t> youngest, oldest;
        for (const auto& r : m.runners) {
            if (auto a = wholeNumber(r.age)) {
                youngest = youngest ? std::min(*youngest, *a) : *a;
                oldest = oldest ? std::max(*oldest, *a) : *a;
            }
        }
        OptText anni;
        // The ages give "4" when all are equal and "3-5" for a spread. With no parseable age, Anni
        // is NULL.
        if (youngest)
            anni = *youngest == *oldest ? std::to_string(*youngest)
                                        : std::to_string(*youngest) + "-" + std::to_string(*oldest);
        db.execute(
            "UPDATE tbl_Races SET Anni = ?, DiscountAllowed = ?, marketBaseRate = ?, persistenceEnabled = ?, "
            "turnInPlayEnabled = ?, bspMarket = ?, RunnersNames = ?, JockeyNames = ?, TrainersNames = ?, "
            "OwnersNames = ? WHERE ID = ?",
            anni, m.discountAllowed, m.marketBaseRate, m.persistenceEnabled, m.turnInPlayEnabled, m.bspMarket,
            lists[i].runners, lists[i].jockeys, lists[i].trainers, lists[i].owners, m.raceId);
    }
    laps.lap(std::string(kTag) + "06 update1 race table");

    // 8. New runners of the markets, their strategy rows, then every runner's row.
    int inserted = 0;
    for (const auto& m : known) {
        for (const auto& r : m.runners) {
            if (!r.horseId) continue;
            // Existing market/runner pairs are left untouched, so changes() counts only new rows.
            // RaceDateTime is NULL when the market has no Data.
            db.execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, RaceDateTime) VALUES (?, ?, ?) "
                "ON CONFLICT (ID_Race, ID_Horse) DO NOTHING",
                m.raceId, *r.horseId, m.data.empty() ? std::nullopt : std::optional(m.data));
            inserted += db.changes();
        }
    }
    laps.lap(std::string(kTag) + "07 insert tbl_races_horses");
    // One new runner row anywhere marks every known market of the answer. Each such market gets
    // GetMarket = 1 and has its strategy rows filled for strategy 0 and every active strategy.
    if (inserted > 0) {
        for (const auto& m : known) {
            db.execute("UPDATE tbl_Races SET GetMarket = 1 WHERE ID = ?", m.raceId);
            sp_Fill_Strategy(db, 0, m.raceId);
        }
    }
    laps.lap(std::string(kTag) + "08 insert tbl_races_horses table sp_Fill_Strategy");
    for (const auto& m : known) {
        for (const auto& r : m.runners) {
            if (!r.horseId) continue;
            const auto age = wholeNumber(r.age);
            // number_index is filled only when the cloth is all digits, while Numero keeps the
            // cloth text as it is.
            const std::optional<int64_t> clothNumber =
                r.cloth && allDigits(*r.cloth) ? wholeNumber(r.cloth) : std::nullopt;
            // Notes and the red flag are copied from the runner's identity row. The row being
            // updated is the one inserted above, or an older one for the same pair.
            auto& st = db.cached(
                "UPDATE tbl_Races_Horses SET BFMarketID_W_J = :market, BFSelectionID = :sel, RunnerName = "
                ":name, "
                "RunnerNotes = h.HorseNotes, silkpath = :silk, BirthYear = :birth, Sex = :sex, Pedigree "
                "= :ped, "
                "Days_Since_Last_Run = :days, Official_Rating = :rating, redflag = h.RedFlag, order_index = "
                ":ord, "
                "number_index = :num, Numero = :cloth, Draw = :draw, Wearing = :wearing, Weight_unit = "
                ":wunit, "
                "Weight = :weight, Form = :form, Owner = :owner, Jockey = :jockey, Trainer = :trainer "
                "FROM (SELECT HorseNotes, SilkPath, RedFlag FROM tbl_Horses WHERE ID = :horse) AS h "
                "WHERE ID_Race = :race AND ID_Horse = :horse");
            // The market's own silk: the identity's holds that of whichever of its markets in this
            // answer came last (in races whose silks go by number, another market's picture).
            st.bind(":market", m.marketId)
                .bind(":silk", r.silk)
                .bind(":sel", r.selectionId)
                .bind(":name", r.name)
                .bind(":birth", age ? std::optional<int64_t>(currentYear - *age) : std::nullopt)
                .bind(":sex", r.sex)
                .bind(":ped", r.pedigree)
                .bind(":days", intOrNull(r.daysSinceLastRun, 0))
                .bind(":rating", intOrNull(r.officialRating, 0))
                .bind(":ord", r.sortPriority)
                .bind(":num", clothNumber)
                .bind(":cloth", r.cloth)
                .bind(":draw", intOrNull(r.stall, 0))
                .bind(":wearing", orNull(r.wearing, ""))
                .bind(":wunit", r.weightUnits)
                .bind(":weight", decimalOrNull(r.weightValue, 0))
                .bind(":form", orNull(r.form, ""))
                .bind(":owner", r.owner)
                .bind(":jockey", r.jockey)
                .bind(":trainer", r.trainer)
                .bind(":horse", *r.horseId)
                .bind(":race", m.raceId);
            st.run();
        }
    }
    laps.lap(std::string(kTag) + "09 update tbl_races_horses table");

    // 9. The market's flag from its runners' flags.
    for (const auto& m : known) {
        // The flag is 1 if any runner's identity has flag 1, else 2 if any has 2, else 0. A market
        // with no runner rows gets 0, because the max over no rows is NULL.
        db.execute(
            "UPDATE tbl_Races SET RedFlag = (SELECT CASE WHEN max(h.RedFlag = 1) = 1 THEN 1 "
            "WHEN max(h.RedFlag = 2) = 1 THEN 2 ELSE 0 END FROM tbl_Races_Horses rh "
            "JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE rh.ID_Race = ?1) WHERE ID = ?1",
            m.raceId);
    }
    // Commits all the writes of the answer together. The last lap is recorded after the commit.
    tx.commit();
    laps.lap(std::string(kTag) + "10 update2 race table");
    return ParseOutcome::success();
}

}  // namespace tarvolen::core::processor
