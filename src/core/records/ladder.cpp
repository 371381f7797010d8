/*
 * Builds one runner's full price ladder. Every stored price level for the race and runner is read
 * into a map keyed by integer hundredths. The engine's price ladder is then walked from its end,
 * and each row is filled from the matching level, so a stored 1.0999999 still lands on entry 110.
 * The quota is read once and shows only on the row whose hundredths equal its own and that has a
 * stored level.
 */
#include "core/records/ladder.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "core/db/connection.h"
#include "core/engine/price_ladder.h"

namespace tarvolen::core::records {

namespace {

// Rounds to the nearest hundredth before truncating to int, so 19.499999 gives 1950 and not 1949.
int hundredths(double price) {
    return int(std::llround(price * 100.0));
}

struct Level {
    double back = 0, lay = 0, matched = 0;
};

}  // namespace

const std::vector<std::string>& LadderColumns() {
    static const std::vector<std::string> columns = {"price2", "Back", "Price", "Lay", "Matched", "LP"};
    return columns;
}

std::string LadderKey(double price2) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", price2);
    return b;
}

std::vector<LadderRow> fun_tbl_Ladder(db::Connection& db, int64_t raceId, int64_t horseId) {
    std::map<int, Level> levels;
    {
        auto& st = db.cached(
            "SELECT Price, ifnull(Back_Amount_Available, 0), ifnull(Lay_Amount_Available, 0), "
            "ifnull(Total_Amount_Matched, 0) FROM tbl_BFPrices WHERE ID_Race = ? AND ID_Horse = ?");
        st.bindAll(raceId, horseId);
        // Two stored rows with the same hundredths keep the later one.
        while (st.step())
            levels[hundredths(st.getDouble(0))] = {st.getDouble(1), st.getDouble(2), st.getDouble(3)};
        // Resetting lets the cached statement be bound and stepped again on the next call.
        st.reset();
    }
    const auto quota = db.queryDouble(
        "SELECT QuotaBF FROM tbl_Races_Horses WHERE ID_Race = ? AND ID_Horse = ?", raceId, horseId);
    std::vector<LadderRow> out;
    out.reserve(engine::kPriceLadder.size());
    for (auto it = engine::kPriceLadder.rbegin(); it != engine::kPriceLadder.rend(); ++it) {
        const int h = *it;
        LadderRow r;
        r.price2 = h / 100.0;
        // From 2000 hundredths the cents are dropped by integer division: 2000 gives "20", 1010
        // gives "10.10".
        r.price = h >= 2000 ? std::to_string(h / 100) : LadderKey(r.price2);
        if (auto l = levels.find(h); l != levels.end()) {
            r.back = l->second.back;
            r.lay = l->second.lay;
            r.matched = l->second.matched;
            if (quota && hundredths(*quota) == h) r.lp = *quota;
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tarvolen::core::records
