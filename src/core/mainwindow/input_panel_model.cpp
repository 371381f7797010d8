/*
 * Holds the bet input panel's state (boxes, options, persistence choice and buttons) and sends
 * what it holds as a bet. Box edits go through setText, which runs changeRule to recompute the
 * stake, the potential win and the place button. Option changes go through setOption to the
 * option's own rule, and a rule may set other options and boxes, so rules run nested inside one
 * another. setInputPersistence applies the market's status and must run whenever that status
 * changes, because a stopped market disables everything while the options keep their values.
 * RunPanelCommand reads the panel, then writes the bet's inputs and has the engine check them in
 * one transaction.
 */
#include "core/mainwindow/input_panel_model.h"

#include <cmath>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::mainwindow {

namespace {
// The Change rule writes the stake or the potential win, which runs it again; it settles at once
// because the recomputed text does not change, so a deeper nesting means a rule that does not.
constexpr int kMaxChangeDepth = 4;
}  // namespace

InputPanelModel::InputPanelModel(UserNumberFormat format) : format_(std::move(format)) {
    // As the panel is designed: the potential-win box grey and locked, SP Order, SP Limit and
    // Dutching Ratio disabled with their labels, VOID selected.
    boxRef(PanelBox::Win).locked = true;
    for (PanelOption o : {PanelOption::SpLimit, PanelOption::DutchingRatio, PanelOption::SpOrder}) {
        opt(o).enabled = false;
        opt(o).labelEnabled = false;
    }
}

// Only these two statuses stop the panel. In setInputPersistence, any status other than these,
// "Open" and "In-Play" leaves the panel as it is.
bool InputPanelModel::marketStopped() const {
    return market_.status == "Suspended" || market_.status == "Closed";
}

// Returning on unchanged text ends the nesting: changeRule writes the stake or win back through
// here, and the next pass finds the same text.
void InputPanelModel::setText(PanelBox box, std::string text) {
    PanelBoxState& b = boxRef(box);
    if (b.text == text) return;
    b.text = std::move(text);
    changeRule();
}

// An unchanged value runs no rule. Code that must rerun a rule on an unchanged option calls
// runRule or sets the flag directly.
void InputPanelModel::setOption(PanelOption option, bool on) {
    if (opt(option).on == on) return;
    opt(option).on = on;
    runRule(option);
}

// A click on a disabled label does nothing; otherwise it flips the option as its own box would.
void InputPanelModel::clickLabel(PanelOption option) {
    if (!opt(option).labelEnabled) return;
    setOption(option, !opt(option).on);
}

// Dutching Ratio has no rule of its own: it only changes how the stake is figured, so it reruns
// changeRule.
void InputPanelModel::runRule(PanelOption option) {
    switch (option) {
        case PanelOption::Trail:
            trailRule();
            break;
        case PanelOption::AutoSize:
            autoSizeRule();
            break;
        case PanelOption::SpLimit:
            spLimitRule();
            break;
        case PanelOption::DutchingRatio:
            changeRule();
            break;
        case PanelOption::SpOrder:
            spOrderRule();
            break;
    }
}

void InputPanelModel::setPriceOpen(bool open) {
    boxRef(PanelBox::Price).locked = !open;
}

// Each figure ComputeBetPanelFigures leaves unset keeps its box or the place button as it was.
// Writing the stake or the win runs changeRule again one level deeper.
void InputPanelModel::changeRule() {
    if (changeDepth_ >= kMaxChangeDepth) return;
    ++changeDepth_;
    const BetPanelFigures f = ComputeBetPanelFigures(
        box(PanelBox::Price).text, box(PanelBox::Stake).text, box(PanelBox::Win).text,
        option(PanelOption::AutoSize).on, option(PanelOption::DutchingRatio).on, format_);
    if (f.stakeText) setText(PanelBox::Stake, *f.stakeText);
    if (f.potentialWinText) setText(PanelBox::Win, *f.potentialWinText);
    // A stopped market keeps its place button off whatever the boxes hold (the Trail price still
    // moves while it is suspended).
    if (f.placeEnabled) placeEnabled_ = *f.placeEnabled && !marketStopped();
    --changeDepth_;
}

// Turning SP Order on switches off Dutching Ratio, AutoSize and Trail and runs each of their
// rules, so their locks and buttons return to the off state. Only afterwards are the price box,
// list and ticks closed and the three options disabled, because trailRule with Trail off reopens
// the price box.
void InputPanelModel::spOrderRule() {
    if (option(PanelOption::SpOrder).on) {
        for (PanelOption o : {PanelOption::DutchingRatio, PanelOption::AutoSize, PanelOption::Trail}) {
            opt(o).on = false;
            runRule(o);
        }
        opt(PanelOption::SpLimit).enabled = opt(PanelOption::SpLimit).labelEnabled = true;
        priceListEnabled_ = ticksEnabled_ = false;
        setPriceOpen(false);
        priceMask_ = winMask_ = true;
        for (PanelOption o : {PanelOption::Trail, PanelOption::AutoSize, PanelOption::DutchingRatio})
            opt(o).enabled = opt(o).labelEnabled = false;
    } else {
        setOption(PanelOption::SpLimit, false);
        opt(PanelOption::SpLimit).enabled = opt(PanelOption::SpLimit).labelEnabled = false;
        priceListEnabled_ = ticksEnabled_ = true;
        setPriceOpen(true);
        priceMask_ = winMask_ = false;
        for (PanelOption o : {PanelOption::Trail, PanelOption::AutoSize})
            opt(o).enabled = opt(o).labelEnabled = true;
        changeRule();
    }
}

// Matters only under SP Order; on a plain bet SP Limit is disabled and this returns at once.
void InputPanelModel::spLimitRule() {
    if (!option(PanelOption::SpOrder).on) return;
    const bool on = option(PanelOption::SpLimit).on;
    // With SP Limit the price box opens again for the limit price.
    priceListEnabled_ = ticksEnabled_ = on;
    setPriceOpen(on);
    priceMask_ = !on;
}

// AutoSize on locks the stake box and opens the potential-win box, so the win is typed and
// changeRule derives the stake; only then can Dutching Ratio be chosen. Off clears Dutching Ratio
// directly, without its rule, and recomputes once.
void InputPanelModel::autoSizeRule() {
    const bool on = option(PanelOption::AutoSize).on;
    boxRef(PanelBox::Stake).locked = on;
    boxRef(PanelBox::Win).locked = !on;
    stakeButtonsEnabled_ = !on;
    opt(PanelOption::DutchingRatio).enabled = opt(PanelOption::DutchingRatio).labelEnabled = on;
    if (!on) {
        opt(PanelOption::DutchingRatio).on = false;
        changeRule();
    }
}

// While Trail is on, the price box, price list and ticks are closed.
void InputPanelModel::trailRule() {
    const bool on = option(PanelOption::Trail).on;
    setPriceOpen(!on);
    ticksEnabled_ = priceListEnabled_ = !on;
}

// SP Order can be chosen only with MarketOnClose. Every choice clears both SP options, and then
// the market's state is applied again, which reruns every option rule.
void InputPanelModel::clickPersistence(BetPersistence choice) {
    persistence_ = choice;
    const bool sp = choice == BetPersistence::MarketOnClose;
    opt(PanelOption::SpOrder).enabled = opt(PanelOption::SpOrder).labelEnabled = sp;
    setOption(PanelOption::SpLimit, false);
    setOption(PanelOption::SpOrder, false);
    setInputPersistence(market_);
}

// The market is stored first, so marketStopped and later calls read the new status.
void InputPanelModel::setInputPersistence(const PanelMarketState& market) {
    market_ = market;
    if (marketStopped()) {
        // The options keep their values; only cancel and close stay usable.
        persistEnabled_ = {false, false, false};
        for (PanelBoxState& b : boxes_) b.enabled = false;
        ticksEnabled_ = priceListEnabled_ = placeEnabled_ = stakeButtonsEnabled_ = false;
        for (PanelOptionState& o : options_) o.enabled = o.labelEnabled = false;
        return;
    }
    // A status that is neither stopped nor "Open" nor "In-Play" leaves every enabled state as it
    // was.
    if (market_.status != "Open" && market_.status != "In-Play") return;

    persistEnabled_ = {true, true, true};
    for (PanelBoxState& b : boxes_) b.enabled = true;
    // The place button follows the boxes again through the Dutching Ratio rule below; where the
    // figures cannot be computed it stays off as the stopped market left it.
    for (PanelOption o : {PanelOption::Trail, PanelOption::AutoSize})
        opt(o).enabled = opt(o).labelEnabled = true;

    // persistEnabled_ is indexed by BetPersistence. When spMarket is not "1" and MarketOnClose is
    // chosen, the choice moves to Lapse. clickPersistence then runs this method again with Lapse,
    // which does not recurse further.
    auto& sp = persistEnabled_[static_cast<size_t>(BetPersistence::MarketOnClose)];
    if (market_.spMarket != "1") {
        sp = false;
        if (persistence_ == BetPersistence::MarketOnClose) clickPersistence(BetPersistence::Lapse);
    } else {
        sp = true;
    }
    const bool spChosen = persistence_ == BetPersistence::MarketOnClose;
    opt(PanelOption::SpOrder).enabled = opt(PanelOption::SpOrder).labelEnabled = spChosen;
    auto& keep = persistEnabled_[static_cast<size_t>(BetPersistence::Persist)];
    // The same for Persist: when persistenceEnabled is not "1", a Persist choice falls back to
    // Lapse and Persist is disabled.
    if (market_.persistenceEnabled != "1") {
        if (persistence_ == BetPersistence::Persist) clickPersistence(BetPersistence::Lapse);
        keep = false;
    } else {
        keep = true;
    }
    // The rules run last, so locks and enables follow each option's stored value again after a
    // stop disabled them all. SP Limit runs after Trail, so under SP Order the price box ends as
    // SP Limit sets it, even though trailRule with Trail off opened it.
    for (PanelOption o : {PanelOption::SpOrder, PanelOption::Trail, PanelOption::SpLimit,
                          PanelOption::DutchingRatio, PanelOption::AutoSize})
        runRule(o);
}

// The ticked price goes through setText, so the stake and the win are recomputed; when
// TickedPriceText gives nothing, the price stays.
void InputPanelModel::tick(int step) {
    if (const auto price = TickedPriceText(box(PanelBox::Price).text, step, format_))
        setText(PanelBox::Price, *price);
}

// The snapshot RunPanelCommand sends; the potential-win box is not part of it.
BetPanelEntry InputPanelModel::entry(BetSide side) const {
    BetPanelEntry e;
    e.priceText = box(PanelBox::Price).text;
    e.stakeText = box(PanelBox::Stake).text;
    e.side = side;
    e.persistence = persistence_;
    e.spOrder = option(PanelOption::SpOrder).on;
    e.spLimit = option(PanelOption::SpLimit).on;
    return e;
}

PanelCommandResult RunPanelCommand(db::Connection& db, InputPanelModel& panel, const PanelTarget& target,
                                   bool cancel, const SpMinimums& minimums) {
    const UserNumberFormat& format = panel.format();
    // The SP minimum is checked before anything is written. A stake that does not parse is left
    // for ReadBetPanel to report.
    if (panel.option(PanelOption::SpOrder).on) {
        const PanelNumber stake = ParsePanelStake(panel.box(PanelBox::Stake).text, format);
        if (stake.ok()) {
            std::string message = SpMinimumMessage(target.side, stake.value, minimums.minimumStake,
                                                   minimums.minimumBspLayLiability, format.decimalSeparator);
            if (!message.empty()) return {false, std::move(message)};
        }
    }
    BetInputs inputs;
    // Cancel clears the panel's price and stake, which runs changeRule, and sends cancelled inputs
    // built from the cleared entry.
    if (cancel) {
        panel.setText(PanelBox::Price, "");
        panel.setText(PanelBox::Stake, "");
        inputs = CancelledBetInputs(panel.entry(target.side));
    } else {
        const BetInputsRead read = ReadBetPanel(panel.entry(target.side), format);
        if (!read.ok()) return {false, read.error};
        inputs = read.inputs;
    }
    // The inputs are written and the engine's check reads them in one transaction: a refused bet
    // is rolled back before anyone else sees it.
    db::Transaction tx(db);
    // When no runner row matches the key, this returns before the commit.
    if (!WriteBetInputs(db, target.key, inputs)) return {false, std::string(kNoRunnerRowMessage)};
    // Only a new bet is checked by the engine; a cancel is written and committed without a check.
    if (!cancel) {
        const Clock& clock = Clock::program();
        const engine::EntryCheck check =
            engine::CheckEntryBet(db, clock, target.key.raceId, target.key.horseId, target.key.strategyId);
        if (check.refusal != engine::EntryCheck::Refusal::None) {
            tx.rollback();
            // The strategy's name is read after the rollback; a strategy with no row or no
            // description shows an empty name.
            const std::string name = db.queryText("SELECT ifnull(Descr, '') FROM tbl_Strategies WHERE ID = ?",
                                                  target.key.strategyId)
                                         .value_or("");
            EntryRefusalText text = EntryRefusalMessage(check, name, engine::NextWholeHour(clock), format);
            PanelCommandResult refused{false, std::move(text.line), std::move(text.detail), {}};
            // Only an hour-cap refusal carries what HourCapRefusalEnded needs later: the hour's
            // start and the cap at the time of refusal.
            if (check.refusal == engine::EntryCheck::Refusal::HourCap)
                refused.hourCap =
                    engine::HourCapHeld{engine::HourStartText(clock), check.hourCap.maxTransactionsHour};
            return refused;
        }
    }
    tx.commit();
    // A placed bet without a price still succeeds, but with a message. An SP order with SP Limit
    // gets kNoLimitPriceMessage, a non-SP bet gets kNoPriceMessage, and an SP order without a
    // limit needs no price.
    if (!cancel && !inputs.price && !(inputs.spOrder && !inputs.spLimit))
        return {true, std::string(inputs.spOrder ? kNoLimitPriceMessage : kNoPriceMessage)};
    return {true, {}};
}

// Tells whether a held hour-cap refusal has ended, from the cap in force now and the current
// hour's start.
bool HourCapRefusalEnded(db::Connection& db, const engine::HourCapHeld& held) {
    const Clock& clock = Clock::program();
    return engine::HourCapEnded(held, engine::CurrentHourCap(db, clock), engine::HourStartText(clock));
}

// Builds a refusal's short line and its longer detail, with numbers in the user's decimal
// separator; unset figures print as 0.
EntryRefusalText EntryRefusalMessage(const engine::EntryCheck& check, std::string_view strategyName,
                                     std::string_view until, const UserNumberFormat& format) {
    using Refusal = engine::EntryCheck::Refusal;
    using engine::StakeLimit;
    const auto number = [&format](std::optional<double> v) {
        return gui::FormatUserNumber(v.value_or(0), format.decimalSeparator);
    };
    const std::string strategy = "strategy " + std::string(strategyName);
    switch (check.refusal) {
        case Refusal::None:
            return {};
        case Refusal::HourCap: {
            const std::string max = std::to_string(check.hourCap.maxTransactionsHour);
            const std::string count = "Not sent: the hour's transactions (" +
                                      std::to_string(check.hourCap.transactions) +
                                      ") reached Max Transactions Hour (" + max + "). ";
            // A cap of 0 or below blocks every bet, so no time to wait for is named.
            if (check.hourCap.maxTransactionsHour <= 0)
                return {
                    "NOT SENT: Max Transactions Hour is 0 (Options)",
                    count + "No bet goes while it is 0; it is changed in Options, Max Transactions Hour."};
            return {"NOT SENT: Max Transactions Hour (Options) till " + std::string(until),
                    count + "New bets wait until " + std::string(until) +
                        ", when the count starts afresh; the cap is changed in Options, Max Transactions "
                        "Hour."};
        }
        // NoStake falls through to the stake limit that refused the bet.
        case Refusal::NoStake:
            break;
    }
    switch (check.stake.limit) {
        case StakeLimit::Capital: {
            // A small stake refused by a large capital: what the open bets hold says why (with the
            // results so far, which the capital rule adds to the capital). The line has room for
            // three short lines: where the capital is changed is left to the tip then.
            const double held = check.stake.heldByOpenBets, netPl = check.stake.netPl;
            const std::string capital = number(check.stake.capital);
            std::string line = "NOT SENT: over capital " + capital + " (strategy editor)";
            std::string money = "capital " + capital;
            // Open bets are named in the line only when they hold more than 0. The results so far
            // join the detail only in that case, and only when they are not 0.
            if (held > 0) {
                line = "NOT SENT: over capital " + capital + ", " + number(held) + " in open bets";
                money += "; its open bets hold " + number(held);
                if (netPl != 0) money += "; its results so far " + number(netPl);
            }
            return {line, "Not sent: the bet is over the money of " + strategy + " (" + money +
                              "). The capital is changed in the strategy editor, Initial Capital."};
        }
        case StakeLimit::StrategyMaxLiability:
            return {"NOT SENT: over Max Liability " + number(check.stake.maxLiability) + " (strategy editor)",
                    "Not sent: the bet is over the max liability of " + strategy + " (" +
                        number(check.stake.maxLiability) +
                        "). It is changed in the strategy editor, Max Liability."};
        case StakeLimit::MaxTotalLiability:
            return {
                "NOT SENT: over Max Total Liability " + number(check.maxTotalLiability) + " (Options)",
                "Not sent: the liability of all strategies with this bet would pass Max Total Liability (" +
                    number(check.maxTotalLiability) + "). It is changed in Options, Limits."};
        case StakeLimit::DailyLoss:
            return {"NOT SENT: Daily Stop Loss " + number(check.maxDailyLoss) + " reached (Options)",
                    "Not sent: today's P&L (" + number(check.dailyNetPl) + ") is below Daily Stop Loss (" +
                        number(check.maxDailyLoss) + "). It is changed in Options, Limits."};
        case StakeLimit::DailyWin:
            return {"NOT SENT: Daily Stop Win " + number(check.maxDailyWin) + " reached (Options)",
                    "Not sent: today's P&L (" + number(check.dailyNetPl) + ") is above Daily Stop Win (" +
                        number(check.maxDailyWin) + "). It is changed in Options, Limits."};
        case StakeLimit::None:
            break;
    }
    // No stake limit is named, so the stake rule itself gave no stake.
    return {"NOT SENT: the stake rule gives none (strategy editor)",
            "Not sent: the stake rule of " + strategy +
                " gives this bet no stake. It is changed in the strategy editor."};
}

// The list is 90% of the window's height, centred on the button and lowered by 150, then clamped
// at 0 and moved down 15. For example, a window 800 high gives height 720; with panelTop 100 and
// buttonTop 50, top = 150 - 360 + 150 = -60, so shift is 60 and top is 15.
PriceListPlacement PlacePriceList(const PriceListPlacementInput& in) {
    PriceListPlacement p;
    p.height = static_cast<int>(std::nearbyint(in.windowHeight * 0.9));
    const double top = in.panelTop + in.buttonTop - p.height / 2.0 + 150;
    p.shift = top < 0 ? static_cast<int>(std::nearbyint(-top)) : 0;
    p.top = (top < 0 ? 0 : static_cast<int>(std::nearbyint(top))) + 15;
    p.left = in.panelLeft + in.inputAreaLeft + in.buttonLeft + 210;
    return p;
}

// Scrolls so the row sits a little below the list's top; the amount shrinks by a fifteenth of the
// shift. With height 720 and shift 60, the offset is 24 + 10 - 4 = 30, so a row at 500 px gives
// 470.
int PriceListScroll(int rowTopPx, const PriceListPlacement& placement) {
    return static_cast<int>(
        std::nearbyint(rowTopPx - (placement.height / 30.0 + 10 - placement.shift / 15.0)));
}

}  // namespace tarvolen::core::mainwindow
