#pragma once
// The market-type drop-down of the market strip: every market of the focused market's race
// whose runners were downloaded, with its traded amount and the figures of all strategies
// together.

#include <cstdint>
#include <string>
#include <vector>

#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

struct MarketTypeRow {
    std::string marketType;  // the market's name
    double tam = 0;
    double profitAndLoss = 0, liability = 0;
    int64_t id = 0;
    Cell ip;  // the market's race status
};

// By the market types' configured order, then by name.
std::vector<MarketTypeRow> ReadMarketTypes(db::Connection& db, int64_t raceId);

}  // namespace tarvolen::core::mainwindow
