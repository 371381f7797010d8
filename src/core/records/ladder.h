#pragma once
// One runner's whole price ladder: the 350 exchange prices, highest first, each with the money
// available to back and to lay and the money matched there, as the price polling last stored
// them (tbl_BFPrices), and the runner's last traded price on its own row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

struct LadderRow {
    double price2 = 0;         // the ladder price
    double back = 0;           // Back_Amount_Available there; 0 when none
    std::string price;         // two decimals below 20 ("19.50"), the whole number from 20 up ("20")
    double lay = 0;            // Lay_Amount_Available; 0 when none
    double matched = 0;        // Total_Amount_Matched; 0 when none
    std::optional<double> lp;  // the last traded price, on its row when a level is stored there
};

// The result columns, in order: price2 (the row key), Back, Price, Lay, Matched, LP.
const std::vector<std::string>& LadderColumns();

// Always 350 rows, from 1000 down to 1.01.
std::vector<LadderRow> fun_tbl_Ladder(db::Connection& db, int64_t raceId, int64_t horseId);

// The key of a ladder row: its price with two decimals ("19.50", "1000.00").
std::string LadderKey(double price2);

}  // namespace tarvolen::core::records
