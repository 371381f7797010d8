/*
 * Applies a change of one editor control to the document in two steps: the control's Binding,
 * found by name, decides which attribute is written and at which level, then its coupling picks a
 * rule that adjusts dependent attributes and asks for a relayout. Text boxes skip the coupled step
 * and hand back the reduced box text instead. Multi-line values are kept as CR LF in the document,
 * while widgets get LF.
 */
#include "core/strategy/editor_rules.h"

#include <stdexcept>

#include "core/strategy/editor_tables.h"

namespace tarvolen::core::strategy::editor {
namespace {

// Each Edit function looks its control up here, so an unknown control name throws invalid_argument
// and nothing is written.
const Binding& binding(std::string_view control) {
    const Binding* b = FindBinding(control);
    if (!b) throw std::invalid_argument("The editor has no field " + std::string(control));
    return *b;
}

// A strategy-level field writes into element 0 whatever bet is shown, while a bet-level field
// writes into bet numBet; for example, numBet 3 targets `<bet index="3"`.
int levelOf(const Binding& b, int numBet) {
    return b.level == Level::Bet ? numBet : 0;
}

// The bet price's resets of the bet shown: price_betref, then price_formula.
struct PriceResets {
    std::string_view criterion;
    bool betRef;   // price_betref "1"
    bool formula;  // price_formula ""
};
// Looked up by exact criterion text, and a criterion not listed resets nothing; for example, "SQL
// Expression" sets price_betref to "1" but keeps the formula.
constexpr PriceResets kPriceResets[] = {
    {"Best BACK Price +/- Ticks", true, true},
    {"Best LAY Price +/- Ticks", true, true},
    {"Best BACK Price +/- %", true, true},
    {"Best LAY Price +/- %", true, true},
    {"BACK Stake Amount", true, true},
    {"LAY Stake Amount", true, true},
    {"Bet Avg Price + Ticks Of Gain", false, true},
    {"Bet Size % Of Gain", false, true},
    {"SQL Expression", true, false},
    {"Fixed Price", true, true},
};

// The rule after the own write; `value` is what the control wrote.
std::string coupledRule(std::string doc, const Binding& b, std::string_view value, int numBet, int betsInUse,
                        Edit& edit) {
    // Coupled writes go through SetAttrValue, so each value is escaped and a missing attribute is
    // inserted; each write works on the text the previous one left.
    auto set = [&](std::string_view attribute, std::string_view v, int bet) {
        doc = SetAttrValue(doc, v, attribute, bet);
    };
    switch (b.coupling) {
        case Coupling::None:
            return doc;
        case Coupling::ManualInputOff:
        case Coupling::MarketFiltersOff:
        case Coupling::RunnerFiltersOff:
        case Coupling::LinkOff:
            // Ticking a switch on restores nothing.
            if (value == "y") break;
            // Unticking resets the group's attributes in the strategy element; for manual input,
            // it also clears the Manual Input choices of the bets in use.
            for (const Reset& r : GroupResets(b.coupling)) set(r.attribute, r.value, 0);
            if (b.coupling == Coupling::ManualInputOff) doc = DropManualInput(doc, betsInUse);
            break;
        case Coupling::MarketCheck:
            if (value != "y") set("only_manually_selected_option", "n", 0);
            break;
        case Coupling::RunnerCheck:
            if (value != "y") set("select_all", "n", 0);
            break;
        case Coupling::BettingControls:
            if (value != "Show Betting Frames" && value != "Show All Frames" &&
                value != "Single Click Price Selection")
                doc = DropManualInput(doc, betsInUse);
            break;
        case Coupling::TotalBets: {
            // std::stoi throws on an entry that does not start with a number; the count also
            // becomes the bet to show, so going from 5 bets to 2 shows bet 2.
            const int count = std::stoi(std::string(value));
            if (count == 1) set("only_first_bet_trigs_trade", "y", 0);
            edit.showBet = count;
            break;
        }
        case Coupling::OrderType:
            if (value == kManualInput) {
                set("bet_size_is_target_amount", "n", numBet);
                set("bid_type", "Size Sign", numBet);
                set("persistence", kManualInput, numBet);
            }
            break;
        case Coupling::BidType:
            if (value == "Hedge") {
                set("bet_size", "", numBet);
                set("offset_min_size", "", numBet);
                set("offset_max_size", "", numBet);
                set("use_lacking_capital", "n", numBet);
                set("bet_size_is_target_amount", "n", numBet);
            }
            break;
        case Coupling::PriceCriteria:
            for (const PriceResets& r : kPriceResets) {
                if (r.criterion != value) continue;
                if (r.betRef) set("price_betref", "1", numBet);
                if (r.formula) set("price_formula", "", numBet);
            }
            break;
        case Coupling::TradesPerMarket:
            if (value == "Single trade per market" || value == "Unlimited") set("max_market_trades", "1", 0);
            break;
        case Coupling::RunnerSelection:
            if (value != "Red Flag") set("selection_criteria_string", "", 0);
            break;
        case Coupling::LinkedStrategy:
        case Coupling::Relayout:
            break;
    }
    // Every coupling except None ends here, including a switch ticked on and the couplings that
    // write nothing, so each of them asks for a relayout.
    edit.relayout = true;
    return doc;
}

}  // namespace

// The CR of a CR LF pair consumes its LF, so the pair is not doubled; for example, "a\rb\nc\r\nd"
// becomes "a\r\nb\r\nc\r\nd".
std::string ToCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// A lone CR or a CR LF pair becomes one LF, and a lone LF stays as it is.
std::string ToLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TextEdit EditText(std::string_view document, std::string_view control, std::string_view boxText, int numBet) {
    const Binding& b = binding(control);
    TextEdit out;
    // The reduction runs before the CR LF conversion, so the box gets its text back with the
    // widget's own line breaks.
    out.boxText = FilterToCharacterSet(boxText, b.characterSet);
    const std::string value = b.multiLine ? ToCrLf(out.boxText) : out.boxText;
    out.document = SetAttrFromTextBox(document, value, b.attribute, b.characterSet, levelOf(b, numBet));
    return out;
}

bool KeyAccepted(std::string_view control, std::string_view character) {
    const Binding* b = FindBinding(control);
    if (!b || !b->keyFilter) return true;
    // A key passes when the reduction leaves it whole, so a backspace always passes and an invalid
    // byte, being dropped, is refused.
    return FilterToCharacterSet(character, b->characterSet) == character;
}

Edit EditCheck(std::string_view document, std::string_view control, bool ticked, int numBet, int betsInUse) {
    const Binding& b = binding(control);
    Edit edit;
    const std::string doc = SetAttrFromCheckBox(document, ticked ? CheckState::Ticked : CheckState::Unticked,
                                                b.attribute, levelOf(b, numBet));
    // The coupled rule sees the same "y" or "n" just written, so the reset rules run on every
    // untick.
    edit.document = coupledRule(doc, b, ticked ? "y" : "n", numBet, betsInUse, edit);
    return edit;
}

Edit EditChoice(std::string_view document, std::string_view control, std::string_view entry, int numBet,
                int betsInUse) {
    const Binding& b = binding(control);
    Edit edit;
    // The coupled rule compares the trimmed entry, so " Hedge " still triggers the Hedge resets.
    const std::string_view value = TrimBlanks(entry);
    const std::string doc = SetAttrFromComboBox(document, value, b.attribute, levelOf(b, numBet));
    edit.document = coupledRule(doc, b, value, numBet, betsInUse, edit);
    return edit;
}

ListWrite EditFilterList(std::string_view document, std::string_view control, std::string_view selection) {
    for (const FilterList& f : FilterLists()) {
        if (f.control == control) return SetAttrFromListBox(document, selection, f.attribute);
    }
    throw std::invalid_argument("The editor has no filter list " + std::string(control));
}

std::string DropManualInput(std::string_view document, int betsInUse) {
    std::string doc(document);
    // Only bets 1 to betsInUse are cleared, and each check reads the text as rewritten so far.
    for (int n = 1; n <= betsInUse; ++n) {
        if (GetStrategyAttr(doc, "persistence", n) == kManualInput)
            doc = SetAttrValue(doc, "", "persistence", n);
        if (GetStrategyAttr(doc, "price_criteria", n) == kManualInput)
            doc = SetAttrValue(doc, "", "price_criteria", n);
    }
    return doc;
}

}  // namespace tarvolen::core::strategy::editor
