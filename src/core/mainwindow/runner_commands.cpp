#include "core/mainwindow/runner_commands.h"

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/engine/followups.h"
#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::mainwindow {

namespace {

std::optional<int64_t> allWhenZero(int64_t strategy) {
    if (strategy == 0) return std::nullopt;
    return strategy;
}

// The returns recomputed first, so that a computed hedge is the one at the runner's prices of this
// moment and not of the last time its position or its figures moved.
engine::PreparedRunnerHedge prepareAtCurrentPrices(db::Connection& db, int64_t raceId, int64_t horseId,
                                                   int64_t strategyId, BetPersistence persistence,
                                                   double price, double signedStake) {
    if (price == 0 || signedStake == 0) engine::sp_CalcReturns(db, raceId, strategyId);
    return engine::sp_PrepareRunnerHedge(db, raceId, horseId, strategyId,
                                         std::string(PersistenceWord(persistence)), price, signedStake);
}

// The command's transaction is kept only when it did something: a hedge requested, a pending bet
// cancelled or an input cleared. Otherwise it is rolled back, the RaceTrigger with it, and the
// window may truthfully say that nothing was done.
CommandResult outcome(db::Transaction& tx, const engine::PreparedRunnerHedge& prepared, int cleared) {
    if (prepared.hedged == 0 && prepared.cancelled == 0 && cleared == 0) {
        tx.rollback();
        return {false, kNothingToHedge};
    }
    tx.commit();
    return {true, {}};
}

}  // namespace

int ClearRunnerInputs(db::Connection& db, int64_t raceId, std::optional<int64_t> horseId,
                      std::optional<int64_t> strategyId) {
    db::Transaction tx(db);
    // Counted before the update, which touches every row of the runners (an SP flag of 0 becomes NULL).
    const int held = static_cast<int>(
        db.queryInt("SELECT count(*) FROM tbl_Races_Horses_Strategies "
                    "WHERE ID_Race = ?1 AND (?2 IS NULL OR ID_Horse = ?2) AND (?3 IS NULL OR "
                    "ID_Strategy = ?3) AND (ifnull(Selected, 0) <> 0 OR CustomValue1 IS NOT "
                    "NULL OR CustomValue1b IS NOT NULL OR ifnull(CustomValue2, 0) <> 0 OR "
                    "ifnull(CustomValue2b, 0) <> 0)",
                    raceId, horseId, strategyId)
            .value_or(0));
    db.execute(
        "UPDATE tbl_Races_Horses_Strategies SET Selected = 0, CustomValue1 = NULL, CustomValue1b = NULL, "
        "CustomValue2 = NULL, CustomValue2b = NULL "
        "WHERE ID_Race = ?1 AND (?2 IS NULL OR ID_Horse = ?2) AND (?3 IS NULL OR ID_Strategy = ?3)",
        raceId, horseId, strategyId);
    tx.commit();
    return held;
}

int64_t HedgeStrategy(int64_t currentStrategy, bool strategyDistinct) {
    return strategyDistinct ? currentStrategy : 0;
}

CommandResult HedgeRunner(db::Connection& db, int64_t raceId, int64_t horseId, int64_t currentStrategy,
                          bool strategyDistinct) {
    const int64_t s = HedgeStrategy(currentStrategy, strategyDistinct);
    db::Transaction tx(db);
    const auto prepared = prepareAtCurrentPrices(db, raceId, horseId, s, BetPersistence::Lapse, 0, 0);
    const int cleared = ClearRunnerInputs(db, raceId, horseId, allWhenZero(currentStrategy));
    engine::RaceTrigger(db, raceId);
    return outcome(tx, prepared, cleared);
}

CommandResult HedgeAllRunners(db::Connection& db, int64_t raceId, int64_t currentStrategy,
                              bool strategyDistinct) {
    const int64_t s = HedgeStrategy(currentStrategy, strategyDistinct);
    db::Transaction tx(db);
    const auto prepared = prepareAtCurrentPrices(db, raceId, 0, s, BetPersistence::Lapse, 0, 0);
    const int cleared = ClearRunnerInputs(db, raceId, std::nullopt, allWhenZero(currentStrategy));
    engine::RaceTrigger(db, raceId);
    return outcome(tx, prepared, cleared);
}

CommandResult HedgeRunnerAtPrice(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                 BetPersistence persistence, double price, double signedStake) {
    price = round2(price);
    signedStake = round2(signedStake);
    if (price != 0 && (price <= 1 || price > 1000)) return {false, "Invalid price"};
    db::Transaction tx(db);
    const auto prepared =
        prepareAtCurrentPrices(db, raceId, horseId, strategyId, persistence, price, signedStake);
    engine::RaceTrigger(db, raceId);
    return outcome(tx, prepared, 0);
}

double HedgeStake(db::Connection& db, const HedgeTarget& target, double price) {
    if (target.tradeId != 0) return engine::fun_HedgeSize(db, target.tradeId, price);
    return engine::fun_HedgeSizeRunner(db, target.raceId, target.horseId, target.strategyId, price);
}

std::optional<HedgeOffer> HedgePanelOffer(db::Connection& db, const HedgeTarget& target,
                                          std::string_view priceText, const UserNumberFormat& format) {
    const std::string_view text = trim(priceText, kSpaceTab);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto typed = gui::ParseUserNumber(text, format.decimalSeparator);
    if (!typed || !(*typed > 1) || *typed > 1000) return std::nullopt;
    // Sized for the typed price, a hedge sent at the ladder price above it would leave the runner
    // uneven (a lay sized for 10.3 and matched at 10.5 loses if it wins).
    const double price = engine::ManualHedgePrice(round2(*typed));
    return HedgeOffer{price, HedgeStake(db, target, price)};
}

const char* HedgePanelPriceRefusal(std::string_view priceText) {
    return trim(priceText, kSpaceTab).empty() ? kNoHedgePriceMessage : "Invalid price";
}

const char* HedgeSideLabel(std::optional<double> stake) {
    if (stake && *stake > 0) return "Back Size";
    if (stake && *stake < 0) return "Lay Size";
    return "Hedge Size";
}

}  // namespace tarvolen::core::mainwindow
