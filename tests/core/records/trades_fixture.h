#pragma once
// Markets with runners, strategies, trades and bets written field by field (London time, the
// clock at 2021-06-15 09:00 UTC).

#include <string>

#include "support/insert_row.h"
#include "support/markets_fixture.h"

namespace tarvolen::test {

class TradesFixture : public MarketsFixture {
  protected:
    // Inserts one row; a monostate value stores NULL. Returns its rowid.
    int64_t insert(const std::string& table, const Fields& fields) { return InsertRow(*conn, table, fields); }
    int64_t strategy(const std::string& descr, int64_t id) {
        return insert("tbl_Strategies", {{"ID", id}, {"Descr", descr}});
    }
    int64_t horse(const std::string& name) {
        return insert("tbl_Horses", {{"SelectionID", std::to_string(++horses_)}, {"Nome", name}});
    }
    // The runner row of `horseId` in `raceId`, numbered `numero`.
    int64_t runner(int64_t raceId, int64_t horseId, const std::string& numero) {
        return insert("tbl_Races_Horses", {{"ID_Race", raceId}, {"ID_Horse", horseId}, {"Numero", numero}});
    }
    // A trade on the runner row `rh` (market and runner taken from it), placed at `placed` (local)
    // for a race starting at `raceUtc`; `fields` over those.
    int64_t trade(int64_t rh, int64_t strategyId, const std::string& status, const std::string& raceUtc,
                  const Fields& fields = {}, const std::string& table = "tbl_Trades") {
        Fields f{{"ID_Race", *conn->queryInt("SELECT ID_Race FROM tbl_Races_Horses WHERE ID = ?", rh)},
                 {"ID_Horse", *conn->queryInt("SELECT ID_Horse FROM tbl_Races_Horses WHERE ID = ?", rh)},
                 {"id_race_horse", rh},
                 {"ID_Strategy", strategyId},
                 {"Status", status},
                 {"Racedate", raceUtc},
                 {"Datestamp", std::string("2021-06-15 09:00:00.000")}};
        for (const auto& [k, v] : fields) f[k] = v;
        return insert(table, f);
    }
    // A bet of `tradeId` (never queued for placing).
    int64_t bet(int64_t tradeId, const std::string& side, const Fields& fields = {},
                const std::string& table = "tbl_Bets") {
        const auto race = conn->queryInt(
            "SELECT ID_Race FROM (SELECT ID, ID_Race FROM tbl_Trades UNION ALL SELECT ID, ID_Race FROM "
            "tbl_Trades_old) WHERE ID = ?",
            tradeId);
        const auto horseId = conn->queryInt(
            "SELECT ID_Horse FROM (SELECT ID, ID_Horse FROM tbl_Trades UNION ALL SELECT ID, ID_Horse FROM "
            "tbl_Trades_old) WHERE ID = ?",
            tradeId);
        Fields f{{"ID_Race", race.value_or(0)},
                 {"MarketID", std::string("1.1")},
                 {"ID_Horse", horseId.value_or(0)},
                 {"BFSelectionID", int64_t{1}},
                 {"ID_Trade", tradeId},
                 {"nBet", int64_t{1}},
                 {"OrderType", std::string("LIMIT")},
                 {"BidType", side},
                 {"Status", std::string("M")},
                 {"noTrig", int64_t{1}},
                 {"Deleted", int64_t{0}}};
        for (const auto& [k, v] : fields) f[k] = v;
        return insert(table, f);
    }
    int64_t count(const std::string& sql) { return conn->queryInt(sql).value_or(-1); }

  private:
    int horses_ = 0;
};

}  // namespace tarvolen::test
