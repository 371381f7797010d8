/*
 * Checks ValidateFields, which takes an EditorFields set (built from a strategy document by
 * FieldsFromDocument and then edited) together with the document, and returns "ok" or a single
 * message. Most cases apply one edit to a copy of a passing base and compare the exact text. That
 * pins the wording and shows which rule wins when several apply. A name-taken callback decides
 * uniqueness, and an exception it throws comes back as the message.
 */
#include "core/strategy/validation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"

namespace tarvolen::core::strategy {
namespace {

// The template with `steps` complete steps in use.
std::string completeDocument(int steps) {
    // Bet number 0 addresses a strategy-wide attribute, so total_bets here sets how many steps
    // validation looks at. In StepRules, a fault in step 4 of a three-step document still yields
    // "ok".
    std::string d = SetAttrValue(StrategyTemplate(), std::to_string(steps), "total_bets", 0);
    for (int n = 1; n <= steps; ++n) {
        // Combo box attributes are set by the item's shown text, while SetAttrValue writes a raw
        // value.
        d = SetAttrFromComboBox(d, "Limit", "order_type", n);
        d = SetAttrFromComboBox(d, "BACK", "bid_type", n);
        d = SetAttrFromComboBox(d, "Lapse", "persistence", n);
        d = SetAttrFromComboBox(d, "Best BACK Price +/- Ticks", "price_criteria", n);
        d = SetAttrValue(d, "2", "bet_size", n);
        // A non-blank place_condition is what makes the document pass the runner-selection check.
        // Blanking it gives the "cannot be compiled" message tested below.
        d = SetAttrValue(d, "@best_back_price<3", "place_condition", n);
    }
    return d;
}

// Defaults to id 0 and no callback. Tests that pass no callback reach "ok", so the name check only
// runs when one is given.
std::string validate(const EditorFields& f, const std::string& doc, int64_t id = 0,
                     const NameTakenFn& taken = nullptr) {
    return ValidateFields(f, doc, id, taken);
}

TEST(FieldValidation, TemplateAsNewStrategyNeedsAnOrderType) {
    const std::string& t = StrategyTemplate();
    // The bare template fails on bet 1's order type first, so it has at least one step in use but
    // none filled in.
    EXPECT_EQ(validate(FieldsFromDocument(t), t), "'Order Type' of bet 1 cannot be empty.");
    const std::string d = completeDocument(1);
    EXPECT_EQ(validate(FieldsFromDocument(d), d), "ok");
}

TEST(FieldValidation, TimeTest) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"-00:10:00", true}, {"00:00:00", true},  {"23:59:59", true},  {"24:00:00", false},
                 {"7:00:00", false},  {"00:60:00", false}, {"29:00:00", false}, {"00:00:5a", false},
                 {"00-00-00", false}, {"", false},         {"-23:59:59-", true}};
    // The streamed text names the failing case, because the expectation alone shows only true or
    // false.
    for (const auto& c : cases) EXPECT_EQ(IsTime(c.text), c.ok) << c.text;
}

TEST(FieldValidation, MarketFilterRules) {
    const std::string d = completeDocument(1);
    EditorFields base = FieldsFromDocument(d);
    // Ticking the group makes its rules apply. The country "GB" gives it one criterion, so the
    // unedited base validates.
    base.marketFilters = CheckState::Ticked;
    base.countries = "GB";
    struct Case {
        const char* what;
        void (*edit)(EditorFields&);
        const char* expected;
    } cases[] = {
        {"betting time -00:10:00", [](EditorFields& f) { f.bettingTimeLower = "-00:10:00"; }, "ok"},
        {"betting time 24:00:00", [](EditorFields& f) { f.bettingTimeLower = "24:00:00"; },
         "'Betting Time (start)' must be in time format (from -23:59:59 to +23:59:59)"},
        {"betting end 7:00:00", [](EditorFields& f) { f.bettingTimeUpper = "7:00:00"; },
         "'Betting Time (end)' must be in time format (from -23:59:59 to 23:59:59)"},
        {"event start 00:60:00", [](EditorFields& f) { f.eventTimeLower = "00:60:00"; },
         "'Event Start Time Range (lower)' must be in time format (from 00:00:00 to 23:59:59)"},
        {"tz +14", [](EditorFields& f) { f.eventTimeTimezone = "+14"; }, "ok"},
        {"tz 14.5 rounds to 14", [](EditorFields& f) { f.eventTimeTimezone = "14.5"; }, "ok"},
        {"tz -14.5 rounds to -14", [](EditorFields& f) { f.eventTimeTimezone = "-14.5"; }, "ok"},
        {"tz 13.5 rounds to 14", [](EditorFields& f) { f.eventTimeTimezone = "13.5"; }, "ok"},
        {"tz 14.6", [](EditorFields& f) { f.eventTimeTimezone = "14.6"; },
         "'Tmz (Timezone)' must be a value from -14 to +14"},
        {"tz 12.5 rounds to 12", [](EditorFields& f) { f.eventTimeTimezone = " 12.5 "; }, "ok"},
        {"tz 15.5 rounds to 16", [](EditorFields& f) { f.eventTimeTimezone = "15.5"; },
         "'Tmz (Timezone)' must be a value from -14 to +14"},
        {"tz -15", [](EditorFields& f) { f.eventTimeTimezone = "-15"; },
         "'Tmz (Timezone)' must be a value from -14 to +14"},
        {"tz no number", [](EditorFields& f) { f.eventTimeTimezone = "-"; },
         "'Tmz (Timezone)' is not a number."},
        {"empty list", [](EditorFields& f) { f.marketTypes = ""; }, "'Market Types' cannot be empty."},
        {"only Tmz is no filter",
         [](EditorFields& f) {
             // "All" countries counts as no filter, and a timezone alone is not a filter
             // criterion, so the group reports it has nothing selected.
             f.countries = "All";
             f.eventTimeTimezone = "2";
         },
         "The group 'MARKET FILTERS' is active but no filter criteria is selected."},
    };
    // Each case edits a fresh copy of base, so edits never add up. The timezone cases show the
    // value is trimmed and rounded half to even before the -14..+14 check: 12.5 becomes 12, 13.5
    // becomes 14, 14.5 becomes 14, 15.5 becomes 16 (fails), and 14.6 becomes 15 (fails).
    for (const auto& c : cases) {
        EditorFields f = base;
        c.edit(f);
        EXPECT_EQ(validate(f, d), c.expected) << c.what;
    }
    // A locale whose decimal separator is a comma changes nothing (when the machine has one).
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // If the locale is not installed, setlocale returns null and the check is skipped. Nothing was
    // changed, so nothing needs restoring.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EditorFields f = base;
        f.eventTimeTimezone = "14.6";
        EXPECT_EQ(validate(f, d), "'Tmz (Timezone)' must be a value from -14 to +14");
        std::setlocale(LC_NUMERIC, previous.c_str());
    }
}

TEST(FieldValidation, RuleOrderAndReplacingGroupRules) {
    const std::string d = completeDocument(1);
    const EditorFields base = FieldsFromDocument(d);
    struct Case {
        const char* what;
        void (*edit)(EditorFields&);
        const char* expected;
    } cases[] = {
        {"empty name", [](EditorFields& f) { f.name = ""; }, "'Strategy name' cannot be empty"},
        {"link group replaces the name message",
         [](EditorFields& f) {
             f.name = "";
             // With the link group ticked, its message is reported instead of the empty-name one.
             f.useOther = CheckState::Ticked;
         },
         "The group 'LINK TO STRATEGY' is active but no strategy-criteria-amount is selected."},
        {"empty link criteria item counts as chosen",
         [](EditorFields& f) {
             f.useOther = CheckState::Ticked;
             f.linkAmount = "5";
             f.listStrategies = 2;
             // Item 0 of the link criteria list counts as chosen, so amount and strategy are
             // enough.
             f.linkCriteria = 0;
         },
         "ok"},
        {"max reset without condition", [](EditorFields& f) { f.maxReset = "3"; },
         "'Reset Condition' cannot be empty if 'Max Reset' is specified."},
        {"condition with max reset 0",
         [](EditorFields& f) {
             f.maxReset = "0";
             f.resetCondition = "1=1";
         },
         "'Reset Condition' is useless if 'Max Reset' is not specified or equals to zero."},
        {"manual group without control", [](EditorFields& f) { f.manualStrategy = CheckState::Ticked; },
         "The group 'MANUAL INPUT' is active but no manual control is selected."},
        {"greyed box counts as a control",
         [](EditorFields& f) {
             f.manualStrategy = CheckState::Ticked;
             // A greyed check box counts as a chosen manual control, just as a ticked one does.
             f.selectAll = CheckState::Greyed;
         },
         "ok"},
        {"runner filters without criteria", [](EditorFields& f) { f.runnerFilters = CheckState::Ticked; },
         "The group 'RUNNER FILTERS' is active but no filter criteria is selected."},
        {"sql assertion empty",
         [](EditorFields& f) {
             f.runnerFilters = CheckState::Ticked;
             // Choosing criteria item 1 makes the SQL assertion (criteriaString) required.
             f.ddmCriteria = 1;
         },
         "'SQL Assertion' cannot be empty if it is required as 'Runner Selection Criteria'."},
        {"runner text brackets even with filters off", [](EditorFields& f) { f.criteriaString = "(a"; },
         "Runners 'SQL Assertion' contains a number of opening brackets that doesn't match with the number "
         "of "
         "closing brackets."},
    };
    for (const auto& c : cases) {
        EditorFields f = base;
        c.edit(f);
        EXPECT_EQ(validate(f, d), c.expected) << c.what;
    }
}

TEST(FieldValidation, StepRules) {
    struct Case {
        const char* what;
        int bet;
        const char* attribute;
        const char* value;
        const char* expected;
    } cases[] = {
        {"first failing step decides", 2, "bid_type", "", "'Bid Type' of bet 2 cannot be empty."},
        {"hedge needs no size", 2, "bet_size", "", "ok"},
        {"size needed", 3, "bet_size", " ", "'Bet Size' of bet 3 cannot be empty."},
        {"update needs interval", 1, "update_option", "y",
         "'Interval Seconds' of bet 1 cannot be empty if 'Update' is active."},
        {"brackets", 2, "price_formula", "fn_x((1)",
         "Price 'SQL Expression' of bet 2 contains a number of opening brackets that doesn't match with the "
         "number of closing brackets."},
        {"ticks of gain", 1, "price_criteria", "Bet Size % Of Gain",
         "Ticks of gain must be a positive number."},
        {"ticks no number", 3, "price_ticks", "", "'Ticks' of bet 3 is not a number."},
        {"step beyond total not checked", 4, "bid_type", "", "ok"},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh three-step document whose step 2 is a Hedge bid. That is
        // why step 2 may have an empty size while step 3 may not.
        std::string d = completeDocument(3);
        d = SetAttrFromComboBox(d, "Hedge", "bid_type", 2);
        // Only the hedge step gets an empty size, for the "hedge needs no size" case.
        if (std::string(c.attribute) == "bet_size" && c.bet == 2)
            d = SetAttrValue(d, "", "bet_size", 2);
        else if (std::string(c.attribute) == "price_criteria") {
            // The price criteria is a combo item. A ticks value of -1 is set with it, so "Bet Size
            // % Of Gain" fails on non-positive ticks.
            d = SetAttrFromComboBox(d, c.value, c.attribute, c.bet);
            d = SetAttrValue(d, "-1", "price_ticks", c.bet);
        } else
            d = SetAttrValue(d, c.value, c.attribute, c.bet);
        if (std::string(c.attribute) == "bid_type") d = SetAttrValue(d, "", "bid_type", c.bet);
        EXPECT_EQ(validate(FieldsFromDocument(d), d), c.expected) << c.what;
    }
    // Three steps, faults in steps 2 and 3: step 2 is reported.
    std::string d = completeDocument(3);
    d = SetAttrValue(d, "", "bid_type", 2);
    d = SetAttrValue(d, "", "order_type", 3);
    EXPECT_EQ(validate(FieldsFromDocument(d), d), "'Bid Type' of bet 2 cannot be empty.");
}

TEST(FieldValidation, RunnerSelectionAndUniqueName) {
    std::string d = completeDocument(1);
    // A place condition of only spaces counts as no runner-selection criterion.
    d = SetAttrValue(d, "  ", "place_condition", 1);
    EXPECT_EQ(
        validate(FieldsFromDocument(d), d),
        "This strategy cannot be compiled because it doesn't contain any criteria for runner selection.");

    const std::string ok = completeDocument(1);
    int64_t askedId = -1;
    std::string askedName;
    // Records what it was asked and reports the name taken only for id 0. A new strategy (id 0)
    // then collides, while stored id 7 does not.
    const auto taken = [&](std::string_view name, int64_t id) {
        askedName = name;
        askedId = id;
        return id == 0;  // a stored strategy excludes its own row
    };
    EXPECT_EQ(validate(FieldsFromDocument(ok), ok, 0, taken), "A strategy with this name already exists.");
    // The name asked about is the template's default name, since completeDocument never changes
    // it.
    EXPECT_EQ(askedName, "New Strategy");
    EXPECT_EQ(validate(FieldsFromDocument(ok), ok, 7, taken), "ok");
    EXPECT_EQ(askedId, 7);
    const auto failing = [](std::string_view, int64_t) -> bool {
        throw std::runtime_error("database is locked");
    };
    // The exception's text is returned as the validation message instead of propagating.
    EXPECT_EQ(validate(FieldsFromDocument(ok), ok, 0, failing), "database is locked");
}

}  // namespace
}  // namespace tarvolen::core::strategy
