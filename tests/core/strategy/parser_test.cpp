/*
 * Tests how ParseStrategyDocument turns a strategy document into SQL condition text, namely one
 * guard for the whole strategy and a place, update and delete condition for each bet step, plus
 * the column values stored for the strategy and its steps. Each test starts from the editor's
 * template through the Doc builder, changes a few attributes, and compares the produced text
 * exactly, spacing included. twoSteps sets every filter to "All" or "None". Its guard therefore
 * reduces to the bet-count and active-market clauses, and each case shows one added clause on top
 * of that base.
 */
#include "core/strategy/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"

namespace tarvolen::core::strategy {
namespace {

// The editor's template with the given attributes set.
struct Doc {
    std::string text = StrategyTemplate();
    // Index 0 addresses the strategy element and 1, 2 and onward address bet elements. The builder
    // is returned so calls can be chained.
    Doc& set(const char* attr, const char* value, int bet = 0) {
        text = SetAttrValue(text, value, attr, bet);
        return *this;
    }
    ParsedStrategy parse() const { return ParseStrategyDocument(text); }
};

Doc twoSteps() {
    Doc d;
    // Two bet steps and a limit of five markets produce the base guard "(@count_of_nbet = 0) and
    // (@active_markets <= 5)". Step 1 bids BACK and step 2 bids LAY.
    d.set("total_bets", "2").set("max_active_markets", "5").set("bets_per_market_criteria", "None");
    d.set("playable_event_types", "All").set("playable_market_types", "All").set("playable_countries", "All");
    d.set("playable_racecourses", "All").set("market_status", "All").set("selection_criteria", "None");
    d.set("bid_type", "BACK", 1).set("bid_type", "LAY", 2);
    return d;
}

TEST(StrategyParser, OnlyFirstBetTriggersTheTrade) {
    // With the option set, only step 1 uses the strategy guard, wrapped in parentheses. Step 2 is
    // placed only while no bet exists and bet 1 reports a non-zero status, so it follows the first
    // bet rather than the market filters.
    auto p = twoSteps().set("only_first_bet_trigs_trade", "y").parse();
    ASSERT_EQ(p.steps.size(), 2u);
    EXPECT_EQ(p.strategyGuard, "(@count_of_nbet = 0) and (@active_markets <= 5)");
    EXPECT_EQ(p.steps[0].placeCondition, "((@count_of_nbet = 0) and (@active_markets <= 5))");
    EXPECT_EQ(p.steps[1].placeCondition,
              "(@count_of_nbet = 0) AND (dbo.fn_BetProperty (@id_trade, 1, 'status') <> 0)");
    auto all = twoSteps()
                   .set("only_first_bet_trigs_trade", "y")
                   .set("overround_all_bets", "y")
                   .set("overround_back_max", "1.1")
                   .set("place_condition", "@best_back_price &lt; 3", 2)
                   .parse();
    // The minimum defaults to 1 and overround_back_max gives 1.1, so the range is 1 to 1.1 times
    // the number of winners. The double space is part of the produced text.
    const std::string og =
        "(1=1) and (@overround_back between 1*@number_of_winners  and 1.1*@number_of_winners)";
    EXPECT_EQ(all.overroundGuard, og);
    // Because overround_all_bets is set, step 2 also carries the overround guard, followed by its
    // own place_condition. That condition keeps its "&lt;" entity as written in the document.
    EXPECT_EQ(all.steps[1].placeCondition,
              "(@count_of_nbet = 0) AND (dbo.fn_BetProperty (@id_trade, 1, 'status') <> 0)"
              " and (" +
                  og + ") and (@best_back_price &lt; 3)");
    // An update condition left unset becomes "(1=0)", which never holds.
    EXPECT_EQ(all.steps[0].updateCondition, "(1=0)");
    auto n = twoSteps().set("only_first_bet_trigs_trade", "n").parse();
    // Without the option, step 2 gets the same place condition as step 1.
    EXPECT_EQ(n.steps[1].placeCondition, n.steps[0].placeCondition);
}

TEST(StrategyParser, DeleteConditionWithFillOrKill) {
    auto p = twoSteps()
                 .set("delete_condition", "", 1)
                 .set("fill_kill_ticks", "", 1)
                 .set("fill_kill_seconds", "30", 1)
                 .set("delete_condition", "", 2)
                 .set("fill_kill_ticks", "", 2)
                 .set("fill_kill_seconds", "", 2)
                 .parse();
    // An empty delete_condition becomes "(1=0)", and fill-or-kill is joined with OR. With seconds
    // set to 30 and ticks empty, ticks falls back to 99999999. A BACK step measures the tick
    // distance from the best lay price.
    EXPECT_EQ(p.steps[0].deleteCondition,
              "(1=0) OR (abs(dbo.fn_tickdiff(@best_lay_price, "
              "dbo.fn_BetProperty(@id_trade,1,'required_price'))) >= "
              "99999999 or datediff(second,dbo.fn_BetDateTime(@id_trade, 1, 'place'),getdate()) >= 30)");
    // With neither ticks nor seconds set, no fill-or-kill part is added.
    EXPECT_EQ(p.steps[1].deleteCondition, "(1=0)");
    auto lay = twoSteps().set("fill_kill_ticks", "3", 2).set("delete_condition", "@tam > 5", 2).parse();
    // A LAY step measures from the best back price. Here the missing seconds take the 99999999
    // fallback, and the '>' of the condition reaches the SQL as "&gt;".
    EXPECT_EQ(lay.steps[1].deleteCondition,
              "(@tam &gt; 5) OR (abs(dbo.fn_tickdiff(@best_back_price, "
              "dbo.fn_BetProperty(@id_trade,1,'required_price'))) "
              ">= 3 or datediff(second,dbo.fn_BetDateTime(@id_trade, 1, 'place'),getdate()) >= 99999999)");
}

TEST(StrategyParser, GuardClauses) {
    struct Case {
        const char* attr;
        const char* value;
        const char* clause;
    } cases[] = {
        {"playable_countries", "GB,IE", " and (',GB,IE,' like CONCAT('%,',@country_code,',%'))"},
        {"playable_countries", "all", ""},
        {"playable_racecourses", "O'Hara", " and (',O''Hara,' like CONCAT('%,',@racecourse,',%'))"},
        {"market_status", "Pre", " and (@is_in_play=0)"},
        {"market_status", "InPlay", " and (@is_in_play=1)"},
        {"bets_per_market_criteria", "Single trade per market", " and (@count_of_market_trades = 0)"},
        {"daily_stop_profit_lower", "50",
         " and (dbo.fn_StrategyProperty(@id_strategy, 'today_profit') between -(select 50) and (select "
         "999999999))"},
        {"event_time_range_lower", "10:00:00",
         " and (dbo.fn_RaceTimeBetween(@id_race,'10:00:00', '23:59:59',0) =1)"},
        {"only_manually_selected_option", "y", " and (@is_market_selected=1)"},
        {"only_markets_with_inplay_option", "y", " and (@turned_in_play_enabled=1)"},
        {"overround_lay_min", "1.05",
         " and ((1=1) and (@overround_lay between 1.05*@number_of_winners and "
         "999999999*@number_of_winners))"},
    };
    for (const auto& c : cases) {
        auto p = twoSteps().set(c.attr, c.value).parse();
        std::string want = "(@count_of_nbet = 0)";
        std::string rest = " and (@active_markets <= 5)";
        // Overround and daily profit clauses go between the bet-count and active-market clauses;
        // every other clause is appended after both.
        if (std::string(c.attr).rfind("overround", 0) == 0 || std::string(c.attr).rfind("daily", 0) == 0)
            want += c.clause + rest;
        else
            want += rest + c.clause;
        EXPECT_EQ(p.strategyGuard, want) << c.attr << "=" << c.value;
    }
}

TEST(StrategyParser, SelectionAndLinkClauses) {
    auto in = twoSteps()
                  .set("selection_criteria", "Runner Name (IN)")
                  .set("selection_criteria_string", "O'Brien,Kauto");
    // Names are passed to dbo.fun_split as one quoted string, with the quote doubled. The double
    // space before the clause is part of the produced text.
    EXPECT_EQ(in.parse().strategyGuard,
              "(@count_of_nbet = 0) and (@active_markets <= 5) and  (@horse_name in "
              "(select [value] from dbo.fun_split('O''Brien,Kauto',',')))");
    auto sql = twoSteps().set("selection_criteria", "SQL Assertion").set("selection_criteria_string", "");
    // An empty SQL assertion becomes "(1=1)", which always holds.
    EXPECT_EQ(sql.parse().strategyGuard, "(@count_of_nbet = 0) and (@active_markets <= 5) and (1=1)");
    auto link = twoSteps()
                    .set("use_other", "y")
                    .set("link_strategy_id", "7")
                    .set("link_criteria", "Day PL Less Than")
                    .set("link_amount", "-20");
    // A link compares the linked strategy's profit for today with link_amount, taken as written.
    EXPECT_EQ(link.parse().strategyGuard,
              "(@count_of_nbet = 0) and (@active_markets <= 5) and "
              "(dbo.fn_StrategyProperty(7,'today_profit') < -20)");
    auto noLink = twoSteps()
                      .set("use_other", "y")
                      .set("link_strategy_id", "0")
                      .set("link_criteria", "Day PL Less Than");
    // A link strategy id of 0 drops the link clause even though use_other is "y".
    EXPECT_EQ(noLink.parse().strategyGuard, "(@count_of_nbet = 0) and (@active_markets <= 5)");
}

TEST(StrategyParser, StepColumnsAndStrategyColumns) {
    Doc d = twoSteps();
    d.set("order_type", "SP Market On Close", 1).set("price_criteria", "Best BACK Price +/- Ticks", 1);
    d.set("price_ticks", "5", 1).set("bid_type", "", 2).set("offset_max_price", "", 1);
    d.set("persistence", "Persist", 1).set("manual_betting_controls", "Show All Frames");
    d.set("back_odd_range_lower", "").set("max_reset", "");
    auto p = d.parse();
    // With "SP Market On Close", step 1 reads back as "Fixed Price" with an adjust of 2.0, despite
    // the price criteria and the 5 ticks set above. The following lines show the defaults for
    // empty values: a maximum price of "1000", a minimum back price of 1.01, bid type "h" and max
    // reset 0.
    EXPECT_EQ(p.steps[0].orderType, "MARKET_ON_CLOSE");
    EXPECT_EQ(p.steps[0].priceCriteria, "Fixed Price");
    EXPECT_EQ(p.steps[0].priceAdjust, 2.0);
    EXPECT_EQ(p.steps[0].placeMaxPrice, "1000");
    EXPECT_EQ(p.steps[0].placeMinBackPrice, 1.01);
    EXPECT_EQ(p.steps[0].placePersistence, "persist");
    EXPECT_EQ(p.steps[1].bidType, "h");
    EXPECT_EQ(p.row.maxReset, 0);
    // "Show All Frames" sets the back frame and input 3 flags to "y" and leaves input back and
    // direct price save at "n".
    EXPECT_EQ(p.row.showBettingFrameBack, "y");
    EXPECT_EQ(p.row.showInput3, "y");
    EXPECT_EQ(p.row.showInputBack, "n");
    EXPECT_EQ(p.row.priceDirectSave, "n");

    // total_bets picks the first bet elements in text order; absent or empty gives none.
    EXPECT_EQ(twoSteps().set("total_bets", "3").parse().steps.size(), 3u);
    EXPECT_TRUE(twoSteps().set("total_bets", "").parse().steps.empty());
    // A non-numeric number in a bet attribute stops parsing with std::runtime_error.
    EXPECT_THROW(twoSteps().set("price_ticks", "abc", 1).parse(), std::runtime_error);
}

}  // namespace
}  // namespace tarvolen::core::strategy
