/*
 * Exposes a strategy step's price and stake as the rule variables `bet_price` and `bet_size`. Each
 * provider reads the step's settings from tbl_Strategies_defs and then calls the same engine
 * functions that place bets. bet_size first computes the price as bet_price does, so the stake is
 * sized at that price. Registration with the rule compiler happens once per process through
 * call_once, while the staking SQL functions are installed on each connection passed in.
 */
#include "core/engine/price_variables.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/engine/pricing.h"
#include "core/engine/staking.h"
#include "core/strategy/compiler/rules.h"

namespace tarvolen::core::engine {

namespace {

using strategy::compiler::ProviderArgs;
using strategy::compiler::ProviderValue;

// One row of tbl_Strategies_defs: the price rule (betRef, criteria, adjust) and the stake options
// passed on as text.
struct Step {
    int betRef = 1;
    std::string criteria, bidType, useLackingCapital, targetAmount;
    double adjust = 0;
};

// The step's price and stake settings; nullopt when the strategy has no such step.
std::optional<Step> readStep(db::Connection& db, int64_t strategy, int64_t nbet) {
    auto& st = db.cached(
        "SELECT ifnull(price_bet_ref, 1), ifnull(price_criteria, ''), ifnull(price_adjust, 0), "
        "ifnull(bidtype, ''), "
        "ifnull(use_lacking_capital, ''), ifnull(bet_size_is_target_amount, '') FROM tbl_Strategies_defs "
        "WHERE ID_Strategy = ? AND nBet = ?");
    // A step number of 0 is read as step 1, matching the nbet passed on to the price and stake
    // functions.
    st.bindAll(strategy, nbet == 0 ? 1 : nbet);
    std::optional<Step> out;
    if (st.step()) {
        // adjust is column 2 but the struct's last field, hence the out-of-order getters.
        out = Step{st.getInt(0), st.getText(1), st.getText(3), st.getText(4), st.getText(5), st.getDouble(2)};
    }
    // Resets the cached statement so the next call can rebind it.
    st.reset();
    return out;
}

std::optional<double> betPrice(db::Connection& db, const ProviderArgs& a, const Step& s) {
    return fun_StrategyPrice(db, a.strategy, a.race, a.horse, a.trade,
                             static_cast<int>(a.nbet == 0 ? 1 : a.nbet), s.betRef, s.criteria, s.adjust);
}

ProviderValue value(const std::optional<double>& v) {
    return v ? ProviderValue(*v) : ProviderValue();
}

ProviderValue betPriceVariable(const ProviderArgs& a) {
    // Without a connection the variable has no value.
    if (!a.db) return {};
    const auto step = readStep(*a.db, a.strategy, a.nbet);
    return step ? value(betPrice(*a.db, a, *step)) : ProviderValue();
}

ProviderValue betSizeVariable(const ProviderArgs& a) {
    if (!a.db) return {};
    db::Connection& db = *a.db;
    const auto step = readStep(db, a.strategy, a.nbet);
    if (!step) return {};
    StakeRequest r;
    r.strategyId = a.strategy;
    r.raceId = a.race;
    r.horseId = a.horse;
    r.tradeId = a.trade;
    r.nbet = static_cast<int>(a.nbet == 0 ? 1 : a.nbet);
    r.bidType = step->bidType;
    r.useLackingCapital = step->useLackingCapital;
    r.placePrice = betPrice(db, a, *step);
    r.betSizeIsTargetAmount = step->targetAmount;
    r.maxTotalLiability = db::fun_GetCfgDbl(db, "max_total_liability");
    r.dailyNetPl = db::fun_GetCfgDbl(db, "daily_net_pl");
    r.maxDailyLoss = db::fun_GetCfgDbl(db, "max_daily_loss");
    r.maxDailyWin = db::fun_GetCfgDbl(db, "max_daily_win");
    r.excludeBetId = 0;
    // With capital protection on, any refused limit yields a stake of 0, as it would for a placed
    // bet. excludeBetId 0 is passed as the bet to exclude.
    r.capitalProtection = true;
    return value(fun_StrategySize(db, r));
}

}  // namespace

void RegisterPriceAndStakeVariables() {
    strategy::compiler::RegisterVariableProvider("bet_price", betPriceVariable);
    strategy::compiler::RegisterVariableProvider("bet_size", betSizeVariable);
}

void registerMoneySqlFunctions(sqlite3* db) {
    registerStakingFunctions(db);
    // Providers are process-wide, so registering them on every new connection would repeat work;
    // call_once runs the registration only on the first call.
    static std::once_flag once;
    std::call_once(once, RegisterPriceAndStakeVariables);
}

}  // namespace tarvolen::core::engine
