/*
 * Tests the strategy editor in three layers. The view loader LoadStrategyView turns a document and
 * a ViewContext into an EditorView of panel places, texts, lists, ticks and captions. The edit
 * rules EditCheck, EditChoice and EditText turn one control change into a new document. The store
 * helpers write strategy rows and roll back failed compiles. The loader takes the previous view
 * and updates it, so state such as the shown bet, expanded fields and open filter lists carries
 * from one load to the next. Documents are built from the template with the set helper, and the
 * list and store tests run on a fresh database.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "core/strategy/editor_rules.h"
#include "core/strategy/editor_store.h"
#include "core/strategy/editor_view.h"
#include "support/fresh_database.h"

namespace tarvolen::core::strategy::editor {
namespace {

using Tops = std::vector<std::pair<std::string, int>>;

// The panels a pass shows, in the column's order, with their Tops.
Tops shownPanels(const EditorView& v) {
    Tops out;
    for (size_t i = 0; i < v.panels.size(); ++i) {
        const PanelState& p = v.panels[i];
        // Only visible panels placed at kColumnLeft count, so hidden panels and those moved to
        // kOutOfSightLeft are skipped; each name comes from Panels() at the same index as the
        // view's panel.
        if (p.visible && p.left == kColumnLeft) out.emplace_back(std::string(Panels()[i].name), p.top);
    }
    return out;
}

std::vector<int> tops(const Tops& t) {
    std::vector<int> out;
    for (const auto& [name, top] : t) out.push_back(top);
    return out;
}

// Runs the loader with only the ID and the info switch set in the context. ID 0 loads as a new
// strategy, with the caption "Create New Strategy". Passing an earlier view carries its numBet,
// expanded fields and filters into this load.
EditorView loaded(const std::string& doc, int64_t id = 0, bool hideInfo = false, EditorView v = {}) {
    ViewContext ctx;
    ctx.idStrategy = id;
    ctx.hideInfo01 = hideInfo;
    LoadStrategyView(doc, ctx, v);
    return v;
}

// Applies SetAttrValue in list order, each on the previous result, so a later entry for the same
// attribute and bet wins.
std::string set(std::string doc, std::initializer_list<std::tuple<const char*, const char*, int>> values) {
    for (const auto& [attribute, value, bet] : values) doc = SetAttrValue(doc, value, attribute, bet);
    return doc;
}

// For a new strategy 32 panels stack down the column to fi_pic_end_frame at 16635, and the column
// height of 16845 lies 210 below that top.
TEST(EditorLayout, TemplateStacksThePanelsOfTheColumn) {
    const EditorView v = loaded(StrategyTemplate());
    const std::vector<int> expected = {0,     1260,  1980,  2385,  2985,  3585,  4185,  4785,
                                       5385,  6015,  6405,  6870,  7335,  7800,  8265,  8685,
                                       9285,  9900,  10560, 11160, 11760, 12015, 12615, 13215,
                                       13815, 14145, 14400, 14820, 15435, 16035, 16290, 16635};
    const Tops shown = shownPanels(v);
    EXPECT_EQ(tops(shown), expected);
    EXPECT_EQ(shown.back().first, "fi_pic_end_frame");
    EXPECT_EQ(v.columnHeight(), 16845);
    for (Panel hidden : {Panel::Alert, Panel::LinkStrategy, Panel::ManualInput, Panel::EventTypes,
                         Panel::Criteria, Panel::PriceRanges, Panel::WriteInput, Panel::RemoveCheck})
        EXPECT_FALSE(v.panel(hidden).visible) << Info(hidden).name;
    EXPECT_EQ(v.caption, "Create New Strategy");
    EXPECT_EQ(v.texts.at("fi_id"), "0");
    // The template's empty order_type matches no entry, so the list selects nothing (-1).
    EXPECT_EQ(v.lists.at("fi_ordertype").index, -1);
    EXPECT_EQ(v.texts.at("fi_groupname"), "");
    EXPECT_FALSE(v.ticks.at("fi_custom_option_10"));
    // With total_bets 1 the label reads "BET 1/1" and both bet-step buttons are disabled.
    EXPECT_EQ(v.captions.at("lbl_Bet"), "BET 1/1");
    EXPECT_FALSE(v.enabled.at("cmdBet_0"));
    EXPECT_FALSE(v.enabled.at("cmdBet_1"));
    EXPECT_FALSE(v.visible.at("fi_option_only_first_bet_trigs_trade"));
}

// With an ID set, seven panels show, plus the Alert notice at 4905 unless hideInfo is set. The
// notice keeps its top either way, EndFrame sits at 6495, and every panel from Reset to the last
// is moved out of sight.
TEST(EditorLayout, ResidentStrategyShowsItsSixPanelsAndTheNotice) {
    for (const bool hideInfo : {false, true}) {
        const EditorView v = loaded(StrategyTemplate(), 1, hideInfo);
        const Tops shown = shownPanels(v);
        std::vector<int> expected = {0, 1260, 1980, 2385, 2985, 3585, 4185};
        if (!hideInfo) expected.push_back(4905);
        EXPECT_EQ(tops(shown), expected) << hideInfo;
        EXPECT_EQ(v.panel(Panel::Alert).top, 4905);
        EXPECT_EQ(v.panel(Panel::Alert).visible, !hideInfo);
        EXPECT_EQ(v.panel(Panel::EndFrame).top, 6495);
        for (int i = index(Panel::Reset); i < kPanelCount; ++i)
            EXPECT_EQ(v.panels[size_t(i)].left, kOutOfSightLeft) << Panels()[size_t(i)].name;
    }
}

// Expanding the capital field pushes every panel below it down by 1880. Switching on market
// filters pushes them down by 4335 and colours that header as on; EndFrame moves by the same
// amounts.
TEST(EditorLayout, ExpandedFieldsGroupsAndBetRulesMoveThePanels) {
    const EditorView base = loaded(StrategyTemplate());
    const int end = base.panel(Panel::EndFrame).top;

    // The flag is set on the view before loading, and the loader keeps it and lays the panels out
    // with it.
    EditorView expanded;
    expanded.expanded[size_t(ExpandField::Capital)] = true;
    expanded = loaded(StrategyTemplate(), 0, false, expanded);
    EXPECT_EQ(expanded.panel(Panel::MaxLiability).top, base.panel(Panel::MaxLiability).top + 1880);
    EXPECT_EQ(expanded.panel(Panel::EndFrame).top, end + 1880);

    const EditorView market = loaded(set(StrategyTemplate(), {{"use_market_filters", "y", 0}}));
    EXPECT_EQ(market.panel(Panel::HeaderRunnerFilters).top,
              base.panel(Panel::HeaderRunnerFilters).top + 4335);
    EXPECT_EQ(market.panel(Panel::EndFrame).top, end + 4335);
    EXPECT_EQ(market.headerColours.at("pic_header_market_filters"), kHeaderMarketOn);

    // One bet-1 setting with the panels it must hide and the panels it must show.
    struct BetCase {
        const char* attribute;
        const char* value;
        std::vector<Panel> hidden;
        std::vector<Panel> shown;
    };
    const BetCase cases[] = {
        {"order_type",
         "SP Market On Close",
         {Panel::Price, Panel::PriceOffsetEntry, Panel::PriceOffsetEntry2, Panel::Spacer2, Panel::Update,
          Panel::Custom78Ranges, Panel::DeleteCondition},
         {Panel::Size2}},
        {"order_type",
         "SP Limit On Close",
         {Panel::Spacer2, Panel::Update, Panel::Custom78Ranges, Panel::DeleteCondition},
         {Panel::Price, Panel::PriceOffsetEntry, Panel::PriceOffsetEntry2}},
        {"bid_type",
         "Hedge",
         {Panel::Spacer1, Panel::Size2, Panel::SizeOffsetEntry, Panel::SizeOffsetEntry2, Panel::SizeOption},
         {Panel::Price, Panel::Update}},
    };
    for (const auto& c : cases) {
        const EditorView v = loaded(set(StrategyTemplate(), {{c.attribute, c.value, 1}}));
        for (Panel p : c.hidden) EXPECT_FALSE(v.panel(p).visible) << c.value << " " << Info(p).name;
        for (Panel p : c.shown) EXPECT_TRUE(v.panel(p).visible) << c.value << " " << Info(p).name;
    }

    // A bet whose order type matches no entry keeps the panels as the bet before had them.
    const std::string twoBets =
        set(StrategyTemplate(),
            {{"total_bets", "2", 0}, {"order_type", "SP Market On Close", 1}, {"order_type", "limit", 2}});
    // The first load shows bet 1, where "SP Market On Close" hides Price. The view then moves to
    // bet 2, whose "limit" differs in case from every entry, so nothing is selected and Price
    // stays hidden as bet 1 left it.
    EditorView v = loaded(twoBets);
    v.numBet = 2;
    v = loaded(twoBets, 0, false, v);
    EXPECT_EQ(v.lists.at("fi_ordertype").index, -1);
    EXPECT_FALSE(v.panel(Panel::Price).visible);
}

TEST(EditorView, LoadRulesAndConditionalEntries) {
    const std::string doc = set(StrategyTemplate(), {{"total_bets", " 3", 0},
                                                     {"capital", "a<b", 0},
                                                     {"use_manual_betting", "y", 0},
                                                     {"manual_betting_controls", "Show Price Input Frame", 0},
                                                     {"order_type", "Manual Input", 3},
                                                     {"persistence", "persist", 3},
                                                     {"use_runner_filters", "y", 0},
                                                     {"selection_criteria", "Manual Check", 0},
                                                     {"repeat_layed_bet", "Y", 0},
                                                     {"price_formula", "x<1", 3}});
    EditorView v;
    // numBet 5 exceeds total_bets " 3", which still parses despite its blank, so the loader clamps
    // it to 3: "BET 3/3", the back button is enabled and the forward button disabled.
    v.numBet = 5;
    v = loaded(doc, 12, false, v);
    EXPECT_EQ(v.numBet, 3);
    EXPECT_EQ(v.captions.at("lbl_Bet"), "BET 3/3");
    EXPECT_TRUE(v.enabled.at("cmdBet_0"));
    EXPECT_FALSE(v.enabled.at("cmdBet_1"));
    // An existing strategy's caption is "<id>) <name>".
    EXPECT_EQ(v.caption, "12) New Strategy");
    // Text boxes show values unescaped, except the custom price formula, which shows as stored.
    EXPECT_EQ(v.texts.at("fi_capital"), "a<b");                      // unescaped
    EXPECT_EQ(v.texts.at("fi_txt_custom_price_formula"), "x&lt;1");  // shown as stored
    EXPECT_FALSE(v.ticks.at("fi_repeat_layed_bets"));                // only "y" ticks
    // "Show Price Input Frame" offers "Manual Input" nowhere: the stored one shows no order type.
    for (const char* list : {"fi_ordertype", "fi_persistence", "fi_ddm_PriceCriteria"}) {
        EXPECT_EQ(v.lists.at(list).entries.back() == "Manual Input", false) << list;
    }
    EXPECT_EQ(v.lists.at("fi_ordertype").index, -1);
    EXPECT_EQ(v.lists.at("fi_persistence").index, -1);  // case counts
    EXPECT_TRUE(v.panel(Panel::WriteInput).visible);
    // The runner check box is not ticked: "Manual Check" is not offered and matches nothing.
    EXPECT_EQ(v.lists.at("fi_ddm_Criteria").entries.back(), "Draw If Score (IN)");
    EXPECT_EQ(v.lists.at("fi_ddm_Criteria").index, -1);

    // "Show All Frames" adds "Manual Input" to the three lists, the order type selects it, Price
    // shows and the bid-type list is hidden.
    const EditorView all =
        loaded(set(doc, {{"manual_betting_controls", "Show All Frames", 0}}), 12, false, v);
    for (const char* list : {"fi_ordertype", "fi_persistence", "fi_ddm_PriceCriteria"})
        EXPECT_EQ(all.lists.at(list).entries.back(), "Manual Input") << list;
    EXPECT_EQ(all.lists.at("fi_ordertype").selectedText(), "Manual Input");
    EXPECT_TRUE(all.panel(Panel::Price).visible);
    EXPECT_FALSE(all.visible.at("fi_bidtype"));

    // A strategy-level list keeps its choice when the stored value matches no entry.
    const EditorView inPlay =
        loaded(set(doc, {{"use_market_filters", "y", 0}, {"market_status", "InPlay", 0}}), 12);
    EXPECT_EQ(inPlay.lists.at("fi_betting_status").selectedText(), "InPlay");
    const EditorView lower =
        loaded(set(doc, {{"use_market_filters", "y", 0}, {"market_status", "inplay", 0}}), 12, false, inPlay);
    EXPECT_EQ(lower.lists.at("fi_betting_status").selectedText(), "InPlay");

    // An empty or zero total_bets makes the loader throw std::runtime_error.
    EXPECT_THROW(loaded(set(doc, {{"total_bets", "", 0}})), std::runtime_error);
    EXPECT_THROW(loaded(set(doc, {{"total_bets", "0", 0}})), std::runtime_error);
}

TEST(EditorView, PriceCriterionAndBidTypeEffects) {
    struct Case {
        const char* criterion;
        int priceHeight;
        bool ticks;
        const char* caption;
        int width;
    };
    // For each price criterion: the Price panel height, whether the ticks box shows, its caption
    // and its width.
    const Case cases[] = {
        {"SQL Expression", 2790, false, "Ticks", 465},
        {"BACK Stake Amount", 600, true, "Amount", 930},
        {"Best LAY Price +/- %", 600, true, "%", 465},
        {"Bet Avg Price + Ticks Of Gain", 600, true, "Ticks", 465},
    };
    for (const auto& c : cases) {
        const EditorView v = loaded(set(StrategyTemplate(), {{"price_criteria", c.criterion, 1}}));
        EXPECT_EQ(v.panel(Panel::Price).height, c.priceHeight) << c.criterion;
        EXPECT_EQ(v.visible.at("fi_price_ticks"), c.ticks) << c.criterion;
        EXPECT_EQ(v.captions.at("fi_lbl_price_ticks"), c.caption) << c.criterion;
        EXPECT_EQ(v.widths.at("fi_price_ticks"), c.width) << c.criterion;
    }
    // The bid type changes option 2's caption: BACK reads "Net Win" and Hedge reads "Liability".
    EXPECT_EQ(
        loaded(set(StrategyTemplate(), {{"bid_type", "BACK", 1}})).captions.at("fi_lbl_custom_option_2"),
        "Bet Size = Net Win");
    EXPECT_EQ(
        loaded(set(StrategyTemplate(), {{"bid_type", "Hedge", 1}})).captions.at("fi_lbl_custom_option_2"),
        "Bet Size = Liability");
    // With close on create and close on match both set, option 4 is ticked but disabled, while
    // option 11 stays enabled.
    const EditorView closing =
        loaded(set(StrategyTemplate(), {{"close_trade_oncreate", "y", 1}, {"close_trade_onmatch", "y", 1}}));
    EXPECT_FALSE(closing.enabled.at("fi_custom_option_4"));
    EXPECT_TRUE(closing.ticks.at("fi_custom_option_4"));
    EXPECT_TRUE(closing.enabled.at("fi_custom_option_11"));
}

TEST(EditorRules, CoupledRulesChangeExactlyTheirAttributes) {
    // MANUAL INPUT off: the group's attributes, then "Manual Input" persistence and price of the
    // bets in use; bet 4 is not in use and an order type stays.
    std::string doc = set(StrategyTemplate(), {{"total_bets", "3", 0},
                                               {"use_manual_betting", "y", 0},
                                               {"manual_trigger", "y", 0},
                                               {"persistence", "Manual Input", 1},
                                               {"price_criteria", "Manual Input", 2},
                                               {"persistence", "Manual Input", 3},
                                               {"order_type", "Manual Input", 3},
                                               {"persistence", "Manual Input", 4}});
    // The expected text is built with the same writer, so equality proves that the edit wrote
    // these attributes and no other byte. Bet 4's persistence and bet 3's order type stay as they
    // were.
    std::string expected = set(doc, {{"use_manual_betting", "n", 0},
                                     {"manual_trigger", "n", 0},
                                     {"persistence", "", 1},
                                     {"price_criteria", "", 2},
                                     {"persistence", "", 3}});
    Edit e = EditCheck(doc, "fi_manual_strategy_option", false, 1, 3);
    EXPECT_EQ(e.document, expected);
    EXPECT_TRUE(e.relayout);
    // Ticking it on writes the switch alone.
    EXPECT_EQ(EditCheck(e.document, "fi_manual_strategy_option", true, 1, 3).document,
              set(e.document, {{"use_manual_betting", "y", 0}}));

    // Order type "Manual Input" on bet 3: bet 3 only.
    doc = StrategyTemplate();
    // Choosing "Manual Input" as order type for bet 3 writes four attributes into bet 3 alone; bet
    // 2's bid_type stays empty.
    e = EditChoice(doc, "fi_ordertype", "Manual Input", 3, 3);
    EXPECT_EQ(e.document, set(doc, {{"order_type", "Manual Input", 3},
                                    {"bet_size_is_target_amount", "n", 3},
                                    {"bid_type", "Size Sign", 3},
                                    {"persistence", "Manual Input", 3}}));
    EXPECT_EQ(GetStrategyAttr(e.document, "bid_type", 2), "");

    struct ChoiceCase {
        const char* control;
        const char* entry;
        std::vector<std::tuple<const char*, const char*, int>> before, after;
    };
    // "Unlimited" resets max_market_trades to 1. "Red Flag" keeps the criteria string and "None"
    // empties it. "SQL Expression" resets price_betref but keeps price_formula. A total of " 1" is
    // stored as "1" and also sets only_first_bet_trigs_trade.
    const ChoiceCase cases[] = {
        {"fi_ddm_betsPerMarket",
         "Unlimited",
         {{"max_market_trades", "5", 0}},
         {{"bets_per_market_criteria", "Unlimited", 0}, {"max_market_trades", "1", 0}}},
        {"fi_ddm_Criteria",
         "Red Flag",
         {{"selection_criteria_string", "x", 0}},
         {{"selection_criteria", "Red Flag", 0}}},
        {"fi_ddm_Criteria",
         "None",
         {{"selection_criteria_string", "x", 0}},
         {{"selection_criteria", "None", 0}, {"selection_criteria_string", "", 0}}},
        {"fi_listStrategies", "7", {}, {{"link_strategy_id", "7", 0}}},
        {"fi_ddm_PriceCriteria",
         "SQL Expression",
         {{"price_formula", "f", 1}, {"price_betref", "2", 1}},
         {{"price_criteria", "SQL Expression", 1}, {"price_betref", "1", 1}}},
        {"fi_ddm_total_bets",
         " 1",
         {{"total_bets", "4", 0}},
         {{"total_bets", "1", 0}, {"only_first_bet_trigs_trade", "y", 0}}},
    };
    for (const auto& c : cases) {
        std::string before = StrategyTemplate();
        for (const auto& [a, val, bet] : c.before) before = SetAttrValue(before, val, a, bet);
        std::string after = before;
        for (const auto& [a, val, bet] : c.after) after = SetAttrValue(after, val, a, bet);
        // Each case starts from the template with its before values, and the whole document must
        // equal the template with the before and after writes applied.
        EXPECT_EQ(EditChoice(before, c.control, c.entry, 1, 1).document, after)
            << c.control << " " << c.entry;
    }
    // A list's entry is stored as it stands, a bare ">" included.
    EXPECT_EQ(
        GetStrategyAttr(EditChoice(doc, "fi_linkCriteria", "Consecutive Winning Trades >", 1, 1).document,
                        "link_criteria"),
        "Consecutive Winning Trades >");
    // The bid type "Hedge" empties the size of the bet shown.
    const std::string sized =
        set(StrategyTemplate(), {{"bet_size", "2", 2}, {"use_lacking_capital", "y", 2}});
    // Hedge on bet 2 empties that bet's size and sets use_lacking_capital to "n".
    e = EditChoice(sized, "fi_bidtype", "Hedge", 2, 2);
    EXPECT_EQ(GetStrategyAttr(e.document, "bet_size", 2), "");
    EXPECT_EQ(GetStrategyAttr(e.document, "use_lacking_capital", 2), "n");
    // Changing the total to " 5" asks the editor to show bet 5.
    EXPECT_EQ(EditChoice(sized, "fi_ddm_total_bets", " 5", 2, 2).showBet, 5);
}

TEST(EditorRules, TextFieldsFilterEscapeAndKeepCrLf) {
    const std::string doc = StrategyTemplate();
    // The digits-only field drops "a", both in the box and in the document. KeyAccepted refuses
    // letters there but passes digits and backspace, while the SQL field accepts "<".
    TextEdit t = EditText(doc, "fi_maxActiveMarkets", "1a2", 1);
    EXPECT_EQ(t.boxText, "12");
    EXPECT_EQ(GetStrategyAttr(t.document, "max_active_markets"), "12");
    EXPECT_FALSE(KeyAccepted("fi_maxActiveMarkets", "a"));
    EXPECT_TRUE(KeyAccepted("fi_maxActiveMarkets", "7"));
    EXPECT_TRUE(KeyAccepted("fi_maxActiveMarkets", "\b"));
    EXPECT_TRUE(KeyAccepted("fi_txt_sql_string", "<"));

    // The name filter drops the apostrophe and both double quotes.
    t = EditText(doc, "fi_name", "O'Brien \"x\"", 1);
    EXPECT_EQ(t.boxText, "OBrien x");

    // The SQL text box writes place_condition of the bet given, escaped, and leaves bet 1 empty.
    t = EditText(doc, "fi_txt_sql_string", "a<b", 2);
    EXPECT_EQ(GetStrategyAttr(t.document, "place_condition", 2), "a&lt;b");
    EXPECT_EQ(GetStrategyAttr(t.document, "place_condition", 1), "");

    // A quote typed into a free-text field is kept by the document's escape and shown back.
    t = EditText(doc, "fi_txt_Criteria_string", "say \"hi\"", 1);
    EXPECT_EQ(GetStrategyAttr(t.document, "selection_criteria_string"), "say &quot;hi&quot;");
    EXPECT_EQ(loaded(set(t.document, {{"use_runner_filters", "y", 0}})).texts.at("fi_txt_Criteria_string"),
              "say \"hi\"");

    // Line breaks go into the document as CR LF whatever the widget gives.
    const std::string stored = EditText(doc, "fi_txt_description", "one\ntwo", 1).document;
    EXPECT_EQ(GetStrategyAttr(stored, "description"), "one\r\ntwo");
    EXPECT_EQ(EditText(stored, "fi_txt_description", "one\r\ntwo", 1).document, stored);
    EXPECT_EQ(ToLf("a\r\nb\rc"), "a\nb\nc");
}

TEST(EditorLists, QueriesBindEveryValueAndPruneTheChoice) {
    test::FreshDatabase fresh;
    auto db = fresh.open();
    // Binds :selection and every named parameter of the query; column 0 marks a selected row with
    // "*" and column 1 gives its text.
    auto rows = [&](const ListQuery& q, const std::string& selection) {
        std::vector<std::string> out;
        auto st = db->prepare(q.sql);
        st.bind(":selection", selection);
        for (const auto& [name, value] : q.parameters) st.bind(name, value);
        while (st.step()) out.push_back(st.getText(1) + (st.getInt(0) ? "*" : ""));
        return out;
    };
    // Horse Racing offers six market types. The selection "WIN,place" marks both PLACE and WIN,
    // which also shows the match ignores case, and PLACE sorts first.
    const std::vector<std::string> horses = rows(MarketTypesQuery("Horse Racing"), "WIN,place");
    EXPECT_EQ(horses.size(), 6u);
    EXPECT_EQ(horses[0], "PLACE*");
    EXPECT_EQ(horses[1], "WIN*");
    // A quote in an imported choice is a value like any other.
    EXPECT_TRUE(rows(MarketTypesQuery("Horse Racing') OR 1=1 --"), "All").empty());
    EXPECT_TRUE(MarketTypesQuery("").sql.empty());
    // "All" offers more racecourses than "GB,IE", and "GB,IE" offers at least one.
    EXPECT_EQ(rows(RacecoursesQuery("O'Neill"), "All").size(), 0u);
    const size_t all = rows(RacecoursesQuery("All"), "").size();
    const size_t gbIe = rows(RacecoursesQuery("GB,IE"), "").size();
    EXPECT_GT(all, gbIe);
    EXPECT_GT(gbIe, 0u);

    // Pruning trims blanks and keeps only offered entries, so OTHER goes; "All" survives even
    // against an empty offer list. SelectionItems strips quotes and drops empty items.
    EXPECT_EQ(PruneSelection("WIN, PLACE ,OTHER", OfferedMarketTypes(*db, {"Horse Racing"})), "WIN,PLACE");
    EXPECT_EQ(PruneSelection("All,x", {}), "All");
    EXPECT_EQ(SelectionItems("a,'b',,c"), (std::vector<std::string>{"a", "b", "c"}));

    // The loader with the market-type list open: rebuilt from the sports and its choice pruned.
    EditorView v;
    // With the market-type list open, the loader rebuilds its entries through
    // ctx.offeredMarketTypes from the chosen sports, prunes OTHER from the selection, flags a
    // refresh and opens the panel to kListOpenHeight.
    v.filters.at("fi_market_types").open = true;
    ViewContext ctx;
    ctx.offeredMarketTypes = [&](const std::vector<std::string>& sports) {
        return OfferedMarketTypes(*db, sports);
    };
    const std::string doc = set(StrategyTemplate(), {{"use_market_filters", "y", 0},
                                                     {"playable_event_types", "Horse Racing", 0},
                                                     {"playable_market_types", "WIN,PLACE,OTHER", 0}});
    v.filters.at("fi_market_types").selection = "WIN,PLACE,OTHER";
    LoadStrategyView(doc, ctx, v);
    EXPECT_EQ(v.filters.at("fi_market_types").selection, "WIN,PLACE");
    EXPECT_TRUE(v.filters.at("fi_market_types").refresh);
    EXPECT_EQ(v.panel(Panel::MarketTypes).height, kListOpenHeight);
    EXPECT_EQ(v.filters.at("fi_Racecourses").query.parameters.at(0).second, "All");

    // The strategy list: by name, each as "<id>) <name>".
    db->exec("INSERT INTO tbl_Strategies (ID, Descr) VALUES (7, 'Beta'), (9, 'Alpha')");
    std::vector<std::string> texts;
    for (const auto& e : ReadStrategyList(*db)) texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"9) Alpha", "7) Beta"}));
}

TEST(EditorStore, CompileRollsBackAndNeverStoresAnEmptyText) {
    test::FreshDatabase fresh;
    auto db = fresh.open();
    int fills = 0;
    // Counts the calls, which happen only when the editor creates a new row.
    const FillStrategy fill = [&](db::Connection&, int64_t) { ++fills; };
    std::vector<std::string> compiled;
    // Stores the document; "bad" fails to compile.
    const StrategyCompiler compile = [&](db::Connection& c, std::string_view doc, int64_t id) -> std::string {
        c.execute("UPDATE tbl_Strategies SET Xml = ? WHERE ID = ?", doc, id);
        compiled.emplace_back(doc);
        return doc.find("bad") == std::string_view::npos ? "ok" : "syntax error";
    };
    auto xml = [&](int64_t id) {
        return db->queryText("SELECT Xml FROM tbl_Strategies WHERE ID=?", id).value_or("<none>");
    };
    auto active = [&](int64_t id) {
        return db->queryInt("SELECT Active FROM tbl_Strategies WHERE ID=?", id).value_or(-1);
    };

    // A new strategy whose first compile fails keeps its row, inactive, with the edited text.
    CompileOutcome o = CompileFromEditor(*db, {"bad text", "", 0, "Al'pha"}, compile, fill);
    EXPECT_FALSE(o.compiled);
    EXPECT_EQ(o.error, "syntax error");
    EXPECT_FALSE(o.restoreError);
    EXPECT_EQ(compiled, std::vector<std::string>{"bad text"});
    EXPECT_EQ(xml(o.strategyId), "bad text");
    EXPECT_EQ(active(o.strategyId), 0);
    EXPECT_EQ(db->queryText("SELECT Descr FROM tbl_Strategies WHERE ID=?", o.strategyId), "Al'pha");
    EXPECT_EQ(fills, 1);
    const int64_t id = o.strategyId;

    // The next compile updates the same row.
    o = CompileFromEditor(*db, {"good", "", id, "Al'pha"}, compile, fill);
    EXPECT_TRUE(o.compiled);
    EXPECT_EQ(o.strategyId, id);
    EXPECT_EQ(fills, 1);

    // A compiler error puts the last compiled text back.
    db->execute("UPDATE tbl_Strategies SET Active = 1 WHERE ID = ?", id);
    o = CompileFromEditor(*db, {"bad edit", "good", id, ""}, compile, fill);
    EXPECT_FALSE(o.compiled);
    EXPECT_EQ(xml(id), "good");
    EXPECT_EQ(active(id), 1);
    // When that fails too, the strategy is switched off.
    o = CompileFromEditor(*db, {"bad edit", "bad good", id, ""}, compile, fill);
    EXPECT_EQ(o.restoreError, "syntax error");
    EXPECT_EQ(active(id), 0);
    EXPECT_EQ(RestoreLastCompiled(*db, "good", id, compile), "ok");

    // Compiling is refused when ResetStatus is 1 or when no row has the ID.
    EXPECT_FALSE(CompileRefusal(*db, id));
    db->execute("UPDATE tbl_Strategies SET ResetStatus = 1 WHERE ID = ?", id);
    EXPECT_TRUE(CompileRefusal(*db, id));
    EXPECT_TRUE(CompileRefusal(*db, 999999));

    // The stamp keeps major and minor as numbers, so "3.03" becomes "3.3" and any third part is
    // dropped.
    EXPECT_EQ(GuiVersionStamp("3.0.0"), "3.0");
    EXPECT_EQ(GuiVersionStamp("3.03"), "3.3");
    EXPECT_EQ(GuiVersionStamp("10.12.1"), "10.12");
}

}  // namespace
}  // namespace tarvolen::core::strategy::editor
