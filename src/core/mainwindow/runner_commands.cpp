#include "core/mainwindow/runner_commands.h"

#include <vector>

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::mainwindow {

namespace {

bool hasLiveTrades(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId) {
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Trades WHERE ID_Race = ?1 AND ID_Horse = ?2 "
                 "AND ifnull(Deleted, 0) = 0 AND (?3 = 0 OR ID_Strategy = ?3))",
                 raceId, horseId, strategyId)
               .value_or(0) != 0;
}

// Whether the hedge the engine keeps for the runner and strategy has a price and a stake.
bool hasComputedHedge(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId) {
    auto& st = db.cached(
        "SELECT ifnull(HedgePrice, 0), ifnull(HedgeSize, 0) FROM tbl_Races_Horses_Strategies "
        "WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?");
    st.bindAll(raceId, horseId, strategyId);
    bool has = false;
    if (st.step()) has = round2(st.getDouble(0)) != 0 && round2(st.getDouble(1)) != 0;
    st.reset();
    return has;
}

bool hedgeable(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId) {
    return hasLiveTrades(db, raceId, horseId, strategyId) &&
           hasComputedHedge(db, raceId, horseId, strategyId);
}

std::optional<int64_t> allWhenZero(int64_t strategy) {
    if (strategy == 0) return std::nullopt;
    return strategy;
}

CommandResult nothingToHedge() {
    return {false, kNothingToHedge};
}

}  // namespace

int ClearRunnerInputs(db::Connection& db, int64_t raceId, std::optional<int64_t> horseId,
                      std::optional<int64_t> strategyId) {
    db::Transaction tx(db);
    db.execute(
        "UPDATE tbl_Races_Horses_Strategies SET Selected = 0, CustomValue1 = NULL, CustomValue1b = NULL, "
        "CustomValue2 = NULL, CustomValue2b = NULL "
        "WHERE ID_Race = ?1 AND (?2 IS NULL OR ID_Horse = ?2) AND (?3 IS NULL OR ID_Strategy = ?3)",
        raceId, horseId, strategyId);
    const int changed = db.changes();
    tx.commit();
    return changed;
}

int64_t HedgeStrategy(int64_t currentStrategy, bool strategyDistinct) {
    return strategyDistinct ? currentStrategy : 0;
}

CommandResult HedgeRunner(db::Connection& db, int64_t raceId, int64_t horseId, int64_t currentStrategy,
                          bool strategyDistinct) {
    const int64_t s = HedgeStrategy(currentStrategy, strategyDistinct);
    db::Transaction tx(db);
    if (!hedgeable(db, raceId, horseId, s)) return nothingToHedge();
    engine::sp_PrepareRunnerHedge(db, raceId, horseId, s, "lapse", 0, 0);
    ClearRunnerInputs(db, raceId, horseId, allWhenZero(currentStrategy));
    engine::RaceTrigger(db, raceId);
    tx.commit();
    return {true, {}};
}

CommandResult HedgeAllRunners(db::Connection& db, int64_t raceId, int64_t currentStrategy,
                              bool strategyDistinct) {
    const int64_t s = HedgeStrategy(currentStrategy, strategyDistinct);
    db::Transaction tx(db);
    std::vector<int64_t> horses;
    {
        auto& st = db.cached(
            "SELECT DISTINCT ID_Horse FROM tbl_Trades WHERE ID_Race = ?1 AND ifnull(Deleted, 0) = 0 "
            "AND (?2 = 0 OR ID_Strategy = ?2) ORDER BY ID_Horse");
        st.bindAll(raceId, s);
        while (st.step()) horses.push_back(st.getInt64(0));
        st.reset();
    }
    bool any = false;
    for (int64_t horse : horses) any = any || hasComputedHedge(db, raceId, horse, s);
    if (!any) return nothingToHedge();
    engine::sp_PrepareRunnerHedge(db, raceId, 0, s, "lapse", 0, 0);
    ClearRunnerInputs(db, raceId, std::nullopt, allWhenZero(currentStrategy));
    engine::RaceTrigger(db, raceId);
    tx.commit();
    return {true, {}};
}

CommandResult HedgeRunnerAtPrice(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                 BetPersistence persistence, double price, double signedStake) {
    price = round2(price);
    signedStake = round2(signedStake);
    if (price == 0 || signedStake == 0) return nothingToHedge();
    if (price <= 1 || price > 1000) return {false, "Invalid price"};
    db::Transaction tx(db);
    if (!hasLiveTrades(db, raceId, horseId, strategyId)) return nothingToHedge();
    engine::sp_PrepareRunnerHedge(db, raceId, horseId, strategyId, std::string(PersistenceWord(persistence)),
                                  price, signedStake);
    engine::RaceTrigger(db, raceId);
    tx.commit();
    return {true, {}};
}

double HedgeStake(db::Connection& db, const HedgeTarget& target, double price) {
    if (target.tradeId != 0) return engine::fun_HedgeSize(db, target.tradeId, price);
    return engine::fun_HedgeSizeRunner(db, target.raceId, target.horseId, target.strategyId, price);
}

std::optional<double> HedgePanelStake(db::Connection& db, const HedgeTarget& target,
                                      std::string_view priceText, const UserNumberFormat& format) {
    const std::string_view text = trim(priceText, kSpaceTab);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto price = gui::ParseUserNumber(text, format.decimalSeparator);
    if (!price || !(*price > 1) || *price > 1000) return std::nullopt;
    return HedgeStake(db, target, round2(*price));
}

const char* HedgeSideLabel(std::optional<double> stake) {
    if (stake && *stake > 0) return "Back Size";
    if (stake && *stake < 0) return "Lay Size";
    return "Hedge Size";
}

}  // namespace tarvolen::core::mainwindow
