/*
 * Loads one stored strategy document into the editor's in-memory view, and builds the list queries
 * and field extracts the editor works from. A Pass object reads the document in a fixed order.
 * Each control is filled through its binding's load rule, and reading a switch sets the tags of
 * the panels it governs. Panels are then stacked down a running panelTop, so a hidden panel takes
 * no room. EditorView's constructor must run first, because it creates every control's entry and
 * the designed list entries that the pass later looks up with at() and matches against. The free
 * functions outside the pass add or remove an offered list entry, gather the fields for
 * validation, and build the filter-list SQL, keeping selections as bound parameters.
 */
#include "core/strategy/editor_view.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/base/text.h"
#include "core/strategy/document.h"

namespace tarvolen::core::strategy::editor {
namespace {

// The document's own escape for a double quote; decoded for every text shown, so a quote
// typed into a free-text field reads back as typed.
std::string decodeQuotes(std::string_view value) {
    // Only the &quot; escape is decoded here, and every other character is copied as is. For
    // example, a&quot;b becomes a"b. Near the end of the string, compare() clamps the length it
    // checks, so a short tail is simply copied.
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        if (value.compare(i, 6, "&quot;") == 0) {
            out += '"';
            i += 6;
        } else {
            out += value[i++];
        }
    }
    return out;
}

// Returns −1 when no entry equals the text. Callers use −1 to mean that nothing is selected.
int findFirst(const ListState& list, std::string_view text) {
    for (size_t i = 0; i < list.entries.size(); ++i) {
        if (list.entries[i] == text) return static_cast<int>(i);
    }
    return -1;
}

// The i-- > 0 form walks from the last entry to the first, and on an empty list the loop never
// runs.
int findLast(const ListState& list, std::string_view text) {
    for (size_t i = list.entries.size(); i-- > 0;) {
        if (list.entries[i] == text) return static_cast<int>(i);
    }
    return -1;
}

// A whole number as the editor reads a stored one: blanks around it allowed, a fraction
// rounded to the even neighbour. nullopt for no number.
std::optional<long> wholeNumber(std::string_view text) {
    // Spaces are trimmed first. A leading '+' is skipped because from_chars does not accept it.
    // The whole remaining text must be consumed, so "3x" gives nullopt. nearbyint rounds in the
    // current rounding mode, which by default sends halves to the even neighbour: "2.5" becomes 2
    // and "3.5" becomes 4. Values outside the 32-bit signed range give nullopt.
    text = trim(text, " ");
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* begin = text.data();
    if (*begin == '+') ++begin;
    const auto res = std::from_chars(begin, text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    const double r = std::nearbyint(value);
    if (!std::isfinite(r) || r < -2147483648.0 || r > 2147483647.0) return std::nullopt;
    return static_cast<long>(r);
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set) {
        if (value == s) return true;
    }
    return false;
}

// One load of a document into a view. The pass holds references to the document, the context and
// the view, so it lives only inside LoadStrategyView. Strategy id 1 is treated as the resident
// strategy.
class Pass {
  public:
    Pass(std::string_view doc, const ViewContext& ctx, EditorView& v)
        : doc_(doc), ctx_(ctx), v_(v), resident_(ctx.idStrategy == 1) {}

    void run();

  private:
    // A bet-level attribute is read from step numBet as it stands at the moment of the call.
    // betHeader may lower numBet, so bet fields loaded before it read the step the pass started
    // with.
    std::string attr(const Binding& b) const {
        return GetStrategyAttr(doc_, b.attribute, b.level == Level::Bet ? v_.numBet : 0);
    }
    std::string strategyAttr(std::string_view name) const { return GetStrategyAttr(doc_, name, 0); }
    // Asking for a control that has no binding is a logic error, so it throws instead of reading
    // nothing.
    static const Binding& binding(std::string_view control) {
        const Binding* b = FindBinding(control);
        if (!b) throw std::logic_error("no binding for " + std::string(control));
        return *b;
    }

    // Fills one control from its attribute by its load rule.
    void load(std::string_view control) { loadValue(binding(control), attr(binding(control))); }
    void loadValue(const Binding& b, const std::string& value);
    // at() throws for a control that EditorView's constructor did not create.
    bool tick(std::string_view control) const { return v_.ticks.at(std::string(control)); }
    std::string selected(std::string_view list) const {
        return v_.lists.at(std::string(list)).selectedText();
    }
    int selectedIndex(std::string_view list) const { return v_.lists.at(std::string(list)).index; }

    // stackPanel: a panel whose Tag is "1" goes to the running top.
    void place(Panel p) {
        // An untagged panel is hidden and the running top does not move. A tagged panel is placed
        // at the running top, which then advances by its height plus kPanelGap. For example, with
        // panelTop at 0 and a height of 1200, the panel gets top 0 and the next panel starts at
        // 1260.
        PanelState& s = v_.panel(p);
        if (!s.tag) {
            s.visible = false;
            return;
        }
        s.top = v_.panelTop;
        s.visible = true;
        v_.panelTop = s.top + s.height + kPanelGap;
    }
    // The range is inclusive at both ends and follows enum order, which matches the stacking order
    // of the panel table.
    void placeRange(Panel first, Panel last) {
        for (int i = index(first); i <= index(last); ++i) place(static_cast<Panel>(i));
    }
    void applyExpand(ExpandField f) {
        // The panel's height is set from the toggle's state before the panel is placed, so the
        // stacking uses the expanded or collapsed height.
        const Expandable& e = Expandables()[static_cast<size_t>(f)];
        v_.panel(e.panel).height = v_.isExpanded(f) ? kExpandedHeight : kCollapsedHeight;
    }
    void show(std::initializer_list<std::string_view> controls, bool on) {
        for (std::string_view c : controls) v_.visible[std::string(c)] = on;
    }

    void strategyPart();
    void linkGroup();
    void manualGroup();
    void marketGroup();
    void filterLists();
    void runnerGroup();
    void betHeader();
    void betShown();
    void orderTypeEffects();
    void priceCriterionEffects();

    std::string_view doc_;
    const ViewContext& ctx_;
    EditorView& v_;
    const bool resident_;
};

// Text and check rules always overwrite the control. List rules differ only in which equal entry
// they pick and in whether a value with no match keeps the current selection or clears it to −1.
void Pass::loadValue(const Binding& b, const std::string& value) {
    const std::string name(b.control);
    switch (b.load) {
        case Load::Text:
            v_.texts[name] = decodeQuotes(value);
            return;
        case Load::Unescaped:
            v_.texts[name] = UnescapeValue(value);
            return;
        case Load::Tick:
            // Any value other than "y", including an empty one, leaves the box unticked.
            v_.ticks[name] = value == "y";
            return;
        case Load::EntryKept: {
            ListState& l = v_.lists[name];
            // When no entry matches, the list keeps the index it had before this pass.
            if (const int i = findFirst(l, value); i >= 0) l.index = i;
            return;
        }
        case Load::EntryCleared:
            // The last equal entry wins, and a value with no match clears the selection to −1.
            v_.lists[name].index = findLast(v_.lists[name], value);
            return;
        case Load::LastEntryKept: {
            ListState& l = v_.lists[name];
            if (const int i = findLast(l, value); i >= 0) l.index = i;
            return;
        }
        case Load::ItemData: {
            // An empty value reads as id 0. A value that is not a number throws. When no item's
            // data equals the id, the selection is left unchanged.
            const auto id = wholeNumber(value.empty() ? "0" : value);
            if (!id) throw std::runtime_error("The linked strategy '" + value + "' is not a number.");
            ListState& l = v_.lists[name];
            for (size_t i = 0; i < l.itemData.size(); ++i) {
                if (l.itemData[i] == *id) {
                    l.index = static_cast<int>(i);
                    break;
                }
            }
            return;
        }
        case Load::TotalBets: {
            const auto n = wholeNumber(value);
            ListState& l = v_.lists[name];
            // A count outside the list would show a step that does not exist (a step 0 would
            // make the bet fields write into the strategy element).
            if (!n || *n < 1 || *n > static_cast<long>(l.entries.size()))
                throw std::runtime_error("The number of bets '" + value + "' is not one of 1 to 20.");
            // For example, a stored "3" selects index 2, which is the entry " 3".
            l.index = static_cast<int>(*n) - 1;
            return;
        }
        case Load::Fixed:
            // The first equal entry is chosen, and any other text leaves the list with nothing
            // selected (−1).
            v_.lists[name].index = findFirst(v_.lists[name], value);
            return;
    }
}

// Runs the groups in order from top to bottom, because each group places its panels at the running
// top that the groups above it left.
void Pass::run() {
    // Placement restarts from 0 on every pass.
    v_.panelTop = 0;
    // Panels 9 to 46 lie out of sight for the resident strategy; the notice in the column.
    for (int i = index(Panel::Reset); i < kPanelCount; ++i)
        v_.panels[size_t(i)].left = resident_ ? kOutOfSightLeft : kColumnLeft;
    v_.panel(Panel::Alert).left = kColumnLeft;

    // The description height is settled before the panel is placed a few lines below.
    applyExpand(ExpandField::Description);
    v_.texts["fi_id"] = std::to_string(ctx_.idStrategy);
    load("fi_name");
    // The caption needs the name, so it comes after the name is loaded. For example, id 7 named
    // Scalp gives "7) Scalp".
    v_.caption = ctx_.idStrategy == 0 ? "Create New Strategy"
                                      : std::to_string(ctx_.idStrategy) + ") " + v_.texts["fi_name"];
    load("fi_txt_description");
    load("fi_groupname");
    place(Panel::Name);
    place(Panel::Description);
    v_.panelTop += kCapitalGap;
    place(Panel::HeaderCapital);
    const std::pair<ExpandField, Panel> money[] = {{ExpandField::Capital, Panel::Capital},
                                                   {ExpandField::MaxLiability, Panel::MaxLiability},
                                                   {ExpandField::DayStopLoss, Panel::DayStopLoss},
                                                   {ExpandField::DayStopWin, Panel::DayStopWin}};
    for (const auto& [field, panel] : money) {
        applyExpand(field);
        place(panel);
    }
    // The Reset panel's height is set here, although it is placed only after strategyPart and only
    // for a non-resident strategy.
    applyExpand(ExpandField::Reset);

    strategyPart();
    // The resident strategy places only the name, description, capital and money panels, the
    // notice and the end frame. The panels of the groups below keep whatever top they had before
    // this pass.
    if (resident_) {
        v_.panelTop += kResidentGap;
        place(Panel::Alert);
        // The notice keeps its room even while hidden.
        v_.panel(Panel::Alert).visible = !ctx_.hideInfo01;
    } else {
        placeRange(Panel::Reset, Panel::RepeatLayedBets);
    }
    linkGroup();
    manualGroup();
    marketGroup();
    runnerGroup();
    // The SQL panel's height is fixed before the bet panels are placed.
    applyExpand(ExpandField::Sql);
    betHeader();
    betShown();
    // betShown has set the bet panels' tags by this point, so placing the range shows or skips
    // each one according to the current order type, bid type and controls.
    if (!resident_) {
        v_.panelTop += kGroupGap;
        placeRange(Panel::HeaderBetPrice, Panel::RemoveCheck);
    }
    // The end frame is placed for every strategy, so the running top ends just below the column's
    // last panel.
    place(Panel::EndFrame);
}

// The money and reset fields are filled even for the resident strategy, whose lower panels lie out
// of sight.
void Pass::strategyPart() {
    for (std::string_view c : {"fi_capital", "fi_max_liability", "fi_daily_stop_profit_lower",
                               "fi_daily_stop_profit_upper", "fi_max_reset", "fi_reset_condition"})
        load(c);
    // use_lacking_capital of the bet shown as the pass found it.
    load("fi_option_use_residual_capital");
    load("fi_repeat_layed_bets");
    load("fi_maxActiveMarkets");
    load("fi_ddm_betsPerMarket");
    // "Single trade per market" and "Unlimited" hide the maximum field. "Multiple trades one
    // runner" relabels it "Max Trades", and every other choice labels it "Max Runners".
    const std::string perMarket = selected("fi_ddm_betsPerMarket");
    show({"fi_lbl_maxBetsPerMarket", "fi_maxBetsPerMarket"},
         !oneOf(perMarket, {"Single trade per market", "Unlimited"}));
    v_.captions["fi_lbl_maxBetsPerMarket"] =
        perMarket == "Multiple trades one runner" ? "Max Trades" : "Max Runners";
    load("fi_maxBetsPerMarket");
}

// The switch is decided from the stored attribute, which agrees with the box because a Tick load
// ticks only for "y". While the switch is off, the link fields keep their previous contents.
void Pass::linkGroup() {
    load("fi_option_use_other");
    const bool on = strategyAttr("use_other") == "y";
    if (on) {
        load("fi_listStrategies");
        load("fi_linkCriteria");
        load("fi_linkAmount");
    }
    v_.headerColours["pic_header_other"] = on ? kHeaderOtherOn : kHeaderOff;
    v_.panel(Panel::LinkStrategy).tag = on;
    if (!resident_) {
        v_.panelTop += kGroupGap;
        placeRange(Panel::HeaderOther, Panel::LinkStrategy);
    }
}

// When MANUAL INPUT is off, the controls list goes back to index 0. betShown then offers no
// "Manual Input" entry and gives the write-input panel no tag, because both need index 1 to 4.
void Pass::manualGroup() {
    load("fi_manual_strategy_option");
    const bool on = strategyAttr("use_manual_betting") == "y";
    if (on) {
        load("fi_checkbox_runner_option");
        load("fi_checkbox_market_option");
        // The "only manually selected" option is shown only while the market check box is ticked.
        show({"fi_custom_option_1", "fi_lbl_custom_option_1"}, tick("fi_checkbox_market_option"));
        load("fi_manual_trigger_option");
        load("fi_listBettingControls");
        show({"fi_select_all_option", "Label35"}, tick("fi_checkbox_runner_option"));
        load("fi_select_all_option");
    } else {
        show({"fi_custom_option_1", "fi_lbl_custom_option_1"}, false);
        v_.lists["fi_listBettingControls"].index = 0;
    }
    v_.panel(Panel::ManualInput).tag = on;
    // The remove-check panel needs MANUAL INPUT on and a stored show_input_checks of "y".
    v_.panel(Panel::RemoveCheck).tag = on && strategyAttr("show_input_checks") == "y";
    v_.headerColours["pic_header_manual_input"] = on ? kHeaderManualOn : kHeaderOff;
    if (!resident_) {
        v_.panelTop += kGroupGap;
        placeRange(Panel::HeaderManualInput, Panel::ManualInput);
    }
}

// The switch tags the panels from event types through custom option 12 together. The fields in
// those panels are loaded only while the switch is on.
void Pass::marketGroup() {
    load("fi_option_market_filters");
    const bool on = strategyAttr("use_market_filters") == "y";
    v_.headerColours["pic_header_market_filters"] = on ? kHeaderMarketOn : kHeaderOff;
    for (int i = index(Panel::EventTypes); i <= index(Panel::CustomOption12); ++i)
        v_.panels[size_t(i)].tag = on;
    if (on) {
        filterLists();
        for (std::string_view c :
             {"fi_betting_time_range_lower", "fi_betting_time_range_upper", "fi_betting_status",
              "fi_event_time_range_lower", "fi_event_time_range_upper", "fi_event_time_timezone",
              "fi_custom_range_3_lower", "fi_custom_range_3_upper", "fi_custom_range_4_lower",
              "fi_custom_range_4_upper", "fi_overround_all_bets", "fi_custom_option_1", "fi_custom_option_7"})
            load(c);
    }
    if (!resident_) {
        v_.panelTop += kGroupGap;
        placeRange(Panel::HeaderMarketFilters, Panel::CustomOption12);
    }
}

// A closed list takes its selection from the document. An open list keeps the selection being
// edited, so reopening does not discard unsaved picks.
void Pass::filterLists() {
    for (const FilterList& f : FilterLists()) {
        FilterListState& list = v_.filters.at(std::string(f.control));
        PanelState& panel = v_.panel(f.panel);
        list.refresh = false;
        if (!list.open) {
            list.height = kListBoxClosedHeight;
            list.selection = strategyAttr(f.attribute);
            panel.height = kListClosedHeight;
        } else {
            list.height = kListBoxOpenHeight;
            panel.height = kListOpenHeight;
        }
        // An open market-type list is narrowed to the sports picked in the event-type list. With
        // no sports picked, its selection and query are emptied. Otherwise the selection is pruned
        // to the codes still on offer. Without an offeredMarketTypes callback nothing is on offer,
        // so only "All" survives the pruning.
        if (f.control == "fi_market_types" && list.open) {
            const std::string& sports = v_.filters.at("fi_event_types").selection;
            const std::vector<std::string> items = SelectionItems(sports);
            if (items.empty()) {
                list.selection.clear();
                list.query = {};
            } else {
                list.query = MarketTypesQuery(sports);
                const auto offered =
                    ctx_.offeredMarketTypes ? ctx_.offeredMarketTypes(items) : std::vector<std::string>{};
                list.selection = PruneSelection(list.selection, offered);
            }
            list.refresh = true;
        }
        // The racecourse query is rebuilt from the country selection on every pass, whether the
        // country list is open or closed.
        if (f.control == "fi_countries") {
            FilterListState& courses = v_.filters.at("fi_Racecourses");
            courses.query = RacecoursesQuery(list.selection);
            // An open country list rebuilds the racecourses it offers.
            courses.refresh = list.open;
        }
    }
}

void Pass::runnerGroup() {
    load("fi_option_runner_filters");
    const bool on = strategyAttr("use_runner_filters") == "y";
    v_.headerColours["pic_header_runner_filters"] = on ? kHeaderRunnerOn : kHeaderOff;
    v_.panel(Panel::Criteria).tag = on;
    v_.panel(Panel::PriceRanges).tag = on;
    if (on) {
        // "Manual Check" is offered only while the runner check box is ticked. It is offered
        // before the load, so a stored "Manual Check" can match it.
        OfferEntry(v_.lists["fi_ddm_Criteria"], kManualCheck, tick("fi_checkbox_runner_option"));
        load("fi_ddm_Criteria");
        const bool withText =
            oneOf(selected("fi_ddm_Criteria"),
                  {"SQL Assertion", "Runner Note (LIKE)", "Runner Name (IN)", "Jockey Name  (IN)",
                   "Trainer Name (IN)", "Owner Name (IN)", "Recent Form (LIKE)", "HomeTeam If Score (IN)",
                   "AwayTeam If Score (IN)", "Draw If Score (IN)"});
        // Criteria that take a typed value make the panel tall enough for the criteria text box.
        v_.panel(Panel::Criteria).height = withText ? kCriteriaTallHeight : kCriteriaShortHeight;
        for (std::string_view c :
             {"fi_ddm_RunnerOrder", "fi_txt_Criteria_string", "fi_back_odd_range_lower",
              "fi_back_odd_range_upper", "fi_lay_odd_range_lower", "fi_lay_odd_range_upper"})
            load(c);
    }
    if (!resident_) {
        v_.panelTop += kGroupGap;
        placeRange(Panel::HeaderRunnerFilters, Panel::PriceRanges);
    }
}

void Pass::betHeader() {
    load("fi_ddm_total_bets");
    // The TotalBets load throws for any count outside 1 to the number of entries, so total is
    // always a valid count here.
    const int total = selectedIndex("fi_ddm_total_bets") + 1;
    // A step beyond the new total is pulled back to the last step. For example, step 5 with 3 bets
    // shows step 3.
    if (v_.numBet > total) v_.numBet = total;
    v_.captions["lbl_Bet"] = "BET " + std::to_string(v_.numBet) + "/" + std::to_string(total);
    v_.enabled["cmdBet_0"] = v_.numBet != 1;
    v_.enabled["cmdBet_1"] = v_.numBet != total;
    show({"fi_option_only_first_bet_trigs_trade", "lbl_only_first_bet_trigs_trade"}, total != 1);
    load("fi_option_only_first_bet_trigs_trade");
}

void Pass::betShown() {
    // The betting-controls index decides two things: "Manual Input" is offered for indexes 1, 3
    // and 4, and the write-input panel is shown for indexes 2, 3 and 4.
    const int controls = selectedIndex("fi_listBettingControls");
    const bool manualOffered = controls == 1 || controls == 3 || controls == 4;
    load("fi_txt_sql_string");
    // Each list's "Manual Input" entry is added or removed before its load, so a stored "Manual
    // Input" selects only where it is offered and otherwise leaves nothing selected.
    OfferEntry(v_.lists["fi_ordertype"], kManualInput, manualOffered);
    load("fi_ordertype");
    orderTypeEffects();
    OfferEntry(v_.lists["fi_persistence"], kManualInput, manualOffered);
    load("fi_persistence");
    load("fi_bidtype");
    // A hedge bid untags every panel from Spacer1 through SizeOption.
    const bool hedge = selected("fi_bidtype") == "Hedge";
    for (int i = index(Panel::Spacer1); i <= index(Panel::SizeOption); ++i) v_.panels[size_t(i)].tag = !hedge;
    OfferEntry(v_.lists["fi_ddm_PriceCriteria"], kManualInput, manualOffered);
    load("fi_ddm_PriceCriteria");
    priceCriterionEffects();
    // Epure Stakes is loaded after the price criterion has decided whether it is shown.
    load("fi_option_EpureStakes");
    for (std::string_view c :
         {"fi_price_betref", "fi_price_ticks", "fi_UpdateInterval", "fi_txt_custom_price_formula"})
        load(c);
    load("fi_option_UpdatePrice");
    const bool update = tick("fi_option_UpdatePrice");
    show({"fi_lbl_UpdateInterval", "fi_UpdateInterval"}, update);
    v_.panel(Panel::Update).height = update ? kUpdateTallHeight : kUpdateShortHeight;
    applyExpand(ExpandField::PriceOffsetMin);
    applyExpand(ExpandField::PriceOffsetMax);
    load("fi_price_offset_min");
    load("fi_price_offset_max");
    applyExpand(ExpandField::BetSize);
    applyExpand(ExpandField::SizeOffsetMin);
    applyExpand(ExpandField::SizeOffsetMax);
    load("fi_custom_option_2");
    // The first bid type labels the size "Net Win", and every other bid type labels it
    // "Liability".
    v_.captions["fi_lbl_custom_option_2"] =
        selectedIndex("fi_bidtype") == 0 ? "Bet Size = Net Win" : "Bet Size = Liability";
    for (std::string_view c : {"fi_size_offset_min", "fi_size_offset_max", "fi_bet_size",
                               "fi_custom_range_7_lower", "fi_custom_range_8_lower"})
        load(c);
    // The close-trade, clear-input and clear-check rows: On Create, then On Match, On Delete.
    static constexpr std::array<std::array<std::string_view, 3>, 3> kRows = {{
        {"fi_custom_option_3", "fi_custom_option_4", "fi_custom_option_8"},
        {"fi_custom_option_10", "fi_custom_option_11", "fi_custom_option_12"},
        {"fi_custom_option_5", "fi_custom_option_6", "fi_custom_option_9"},
    }};
    // All nine boxes are loaded first and enabled afterwards. A ticked On Create disables the On
    // Match and On Delete boxes of its row.
    for (const auto& row : kRows)
        for (std::string_view c : row) load(c);
    for (const auto& row : kRows) {
        const bool onCreate = tick(row[0]);
        v_.enabled[std::string(row[1])] = !onCreate;
        v_.enabled[std::string(row[2])] = !onCreate;
    }
    load("fi_deletecondition");
    applyExpand(ExpandField::DeleteCondition);
    v_.panel(Panel::WriteInput).tag = controls == 2 || controls == 3 || controls == 4;
}

// Limit, SP Limit On Close and Manual Input tag the three price panels. Only Limit and Manual
// Input tag the update, range and delete-condition panels. Manual Input hides the bid type, and
// only Limit shows persistence and the size-meaning option.
void Pass::orderTypeEffects() {
    const std::string type = selected("fi_ordertype");
    if (type.empty()) return;  // no order type: the panels and fields stay as they were
    const bool limit = type == "Limit", manual = type == kManualInput;
    const bool spLimit = type == "SP Limit On Close";
    show({"Label13", "fi_bidtype"}, !manual);
    show({"Label3", "fi_persistence", "fi_custom_option_2", "fi_lbl_custom_option_2"}, limit);
    const bool ruleA = limit || spLimit || manual, ruleB = limit || manual;
    for (Panel p : {Panel::Price, Panel::PriceOffsetEntry, Panel::PriceOffsetEntry2}) v_.panel(p).tag = ruleA;
    for (Panel p : {Panel::Spacer2, Panel::Update, Panel::Custom78Ranges, Panel::DeleteCondition})
        v_.panel(p).tag = ruleB;
}

// Every optional control is first hidden and reset to the short height and narrow width, and then
// only the chosen criterion's controls are shown. A criterion not listed here leaves them all
// hidden. SQL Expression makes the panel tall and shows no ticks box.
void Pass::priceCriterionEffects() {
    show({"fi_lbl_price_ticks", "fi_price_ticks", "fi_lbl_price_betref", "fi_price_betref",
          "fi_lbl_EpureStakes", "fi_option_EpureStakes"},
         false);
    v_.widths["fi_price_ticks"] = 465;
    v_.panel(Panel::Price).height = kPriceShortHeight;
    const std::string c = selected("fi_ddm_PriceCriteria");
    auto ticks = [&](const char* caption) {
        v_.captions["fi_lbl_price_ticks"] = caption;
        show({"fi_lbl_price_ticks", "fi_price_ticks"}, true);
    };
    if (oneOf(c, {"Best BACK Price +/- Ticks", "Best LAY Price +/- Ticks"})) {
        ticks("Ticks");
    } else if (oneOf(c, {"Best BACK Price +/- %", "Best LAY Price +/- %"})) {
        ticks("%");
    } else if (oneOf(c, {"BACK Stake Amount", "LAY Stake Amount"})) {
        ticks("Amount");
        show({"fi_lbl_EpureStakes", "fi_option_EpureStakes"}, true);
        v_.widths["fi_price_ticks"] = 930;
    } else if (c == "Fixed Price") {
        ticks("Price");
    } else if (c == "Bet Avg Price + Ticks Of Gain") {
        ticks("Ticks");
        show({"fi_lbl_price_betref", "fi_price_betref"}, true);
    } else if (c == "Bet Size % Of Gain") {
        ticks("%");
        show({"fi_lbl_price_betref", "fi_price_betref"}, true);
    } else if (c == "SQL Expression") {
        v_.panel(Panel::Price).height = kPriceTallHeight;
    }
}

// The query compares the key column against :selection case-insensitively as a comma list, and
// marks every row when the selection is "All". For example, ",GB,IE," contains ",IE," for key
// "ie". Selected rows sort first, then rows sort by name. :selection is left for the caller to
// bind, and only the fixed table and column names are spliced into the text.
ListQuery selectionQuery(std::string_view keyColumn, std::string_view codeColumn, std::string_view nameColumn,
                         std::string_view table, std::string_view where = {}) {
    std::string sql = "SELECT CASE WHEN instr(',' || upper(:selection) || ',', ',' || upper(";
    sql.append(keyColumn)
        .append(") || ',') > 0 OR :selection = 'All' COLLATE NOCASE THEN 1 ELSE 0 END AS Selected, ")
        .append(codeColumn)
        .append(" AS code, ")
        .append(nameColumn)
        .append(" AS Name FROM ")
        .append(table);
    if (!where.empty()) sql.append(" WHERE ").append(where);
    sql.append(" ORDER BY Selected DESC, ").append(nameColumn);
    return ListQuery{std::move(sql), {}};
}

}  // namespace

// Returns an empty string for −1 or for any index past the last entry.
std::string ListState::selectedText() const {
    return index >= 0 && index < static_cast<int>(entries.size()) ? entries[size_t(index)] : std::string();
}

// Creates an entry for every bound control, filter list and panel height up front, so later at()
// lookups find them. The captions and width set here are the same defaults that the loader writes
// back before it changes them.
EditorView::EditorView() {
    for (const Binding& b : Bindings()) {
        const std::string name(b.control);
        switch (b.kind) {
            case Kind::Text:
                texts[name];
                break;
            case Kind::Check:
                ticks[name] = false;
                break;
            case Kind::List: {
                ListState& l = lists[name];
                for (std::string_view e : DesignedEntries(b.control)) l.entries.emplace_back(e);
                break;
            }
        }
    }
    texts["fi_id"];
    for (const FilterList& f : FilterLists()) filters[std::string(f.control)];
    filters["fi_event_types"].query = SportsQuery();
    filters["fi_countries"].query = CountriesQuery();
    for (size_t i = 0; i < panels.size(); ++i) panels[i].height = Panels()[i].height;
    panel(Panel::Alert).visible = false;
    captions["fi_lbl_price_ticks"] = "Ticks";
    captions["fi_lbl_maxBetsPerMarket"] = "Max Runners";
    captions["fi_lbl_custom_option_2"] = "Bet Size = Net Win";
    widths["fi_price_ticks"] = 465;
    caption = "Strategy Criteria";
}

// The pass is a temporary, so its references to the document and context end with this call.
void LoadStrategyView(std::string_view document, const ViewContext& context, EditorView& view) {
    Pass(document, context, view).run();
}

// A newly offered entry is appended at the end, and item data gets a 0 only when the list carries
// item data. When an entry is removed and it was selected, the selection clears to −1. A selection
// after it moves down by one: in [A, B, Manual Input, C] with index 3, removing index 2 leaves C
// still selected at index 2.
void OfferEntry(ListState& list, std::string_view entry, bool offered) {
    const int at = findLast(list, entry);
    if (offered && at < 0) {
        list.entries.emplace_back(entry);
        if (!list.itemData.empty()) list.itemData.push_back(0);
    } else if (!offered && at >= 0) {
        list.entries.erase(list.entries.begin() + at);
        if (static_cast<size_t>(at) < list.itemData.size()) list.itemData.erase(list.itemData.begin() + at);
        if (list.index == at)
            list.index = -1;
        else if (list.index > at)
            --list.index;
    }
}

// Each lookup uses at(), so a view that did not come from EditorView's constructor may throw. List
// fields carry their index, where −1 means nothing is selected.
EditorFields FieldsFromView(const EditorView& v) {
    auto text = [&](const char* c) { return v.texts.at(c); };
    auto check = [&](const char* c) { return v.ticks.at(c) ? CheckState::Ticked : CheckState::Unticked; };
    auto pos = [&](const char* c) { return v.lists.at(c).index; };
    EditorFields f;
    f.name = text("fi_name");
    f.capital = text("fi_capital");
    f.maxReset = text("fi_max_reset");
    f.resetCondition = text("fi_reset_condition");
    f.linkAmount = text("fi_linkAmount");
    f.eventTimeLower = text("fi_event_time_range_lower");
    f.eventTimeUpper = text("fi_event_time_range_upper");
    f.eventTimeTimezone = text("fi_event_time_timezone");
    f.bettingTimeLower = text("fi_betting_time_range_lower");
    f.bettingTimeUpper = text("fi_betting_time_range_upper");
    f.overroundBackMin = text("fi_custom_range_3_lower");
    f.overroundBackMax = text("fi_custom_range_3_upper");
    f.overroundLayMin = text("fi_custom_range_4_lower");
    f.overroundLayMax = text("fi_custom_range_4_upper");
    f.backPriceLower = text("fi_back_odd_range_lower");
    f.backPriceUpper = text("fi_back_odd_range_upper");
    f.layPriceLower = text("fi_lay_odd_range_lower");
    f.layPriceUpper = text("fi_lay_odd_range_upper");
    f.criteriaString = text("fi_txt_Criteria_string");
    f.useOther = check("fi_option_use_other");
    f.manualStrategy = check("fi_manual_strategy_option");
    f.marketFilters = check("fi_option_market_filters");
    f.runnerFilters = check("fi_option_runner_filters");
    f.marketCheckbox = check("fi_checkbox_market_option");
    f.runnerCheckbox = check("fi_checkbox_runner_option");
    f.selectAll = check("fi_select_all_option");
    f.onlyManuallySelected = check("fi_custom_option_1");
    f.onlyMarketsGoingInPlay = check("fi_custom_option_7");
    f.listStrategies = pos("fi_listStrategies");
    f.linkCriteria = pos("fi_linkCriteria");
    f.listBettingControls = pos("fi_listBettingControls");
    f.bettingStatus = pos("fi_betting_status");
    f.ddmCriteria = pos("fi_ddm_Criteria");
    f.ddmRunnerOrder = pos("fi_ddm_RunnerOrder");
    f.ddmTotalBets = pos("fi_ddm_total_bets");
    f.eventTypes = v.filters.at("fi_event_types").selection;
    f.marketTypes = v.filters.at("fi_market_types").selection;
    f.countries = v.filters.at("fi_countries").selection;
    f.racecourses = v.filters.at("fi_Racecourses").selection;
    return f;
}

// Sports are keyed by name, so the event-type selection holds sport names, which MarketTypesQuery
// then binds as sport parameters.
ListQuery SportsQuery() {
    return selectionQuery("Name", "Code", "Name", "tbl_EventTypes");
}

ListQuery CountriesQuery() {
    return selectionQuery("Code", "Code", "Nome", "tbl_Countries");
}

// Splits on commas, drops single quotes and skips empty items, but does not trim spaces. For
// example, 'Soccer',,Tennis gives Soccer and Tennis. An empty selection gives no items.
std::vector<std::string> SelectionItems(std::string_view selection) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= selection.size()) {
        const size_t comma = selection.find(',', start);
        const size_t end = comma == std::string_view::npos ? selection.size() : comma;
        std::string item;
        for (char c : selection.substr(start, end - start)) {
            if (c != '\'') item += c;
        }
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// Each sport is bound as :sport1, :sport2 and so on. A market type matches when its parent list,
// prefixed with All, holds that sport. For example, the parents Soccer,Tennis give
// ",ALL,SOCCER,TENNIS,", which holds ",SOCCER,". A sport of "All" therefore matches every row. A
// null parent list matches only "All".
ListQuery MarketTypesQuery(std::string_view eventTypesSelection) {
    const std::vector<std::string> sports = SelectionItems(eventTypesSelection);
    if (sports.empty()) return {};
    std::string where;
    std::vector<std::pair<std::string, std::string>> parameters;
    for (size_t i = 0; i < sports.size(); ++i) {
        const std::string name = ":sport" + std::to_string(i + 1);
        if (i > 0) where += " OR ";
        where += "instr(upper(',All,' || ifnull(ParentEventTypes, '') || ','), ',' || upper(" + name +
                 ") || ',') > 0";
        parameters.emplace_back(name, sports[i]);
    }
    ListQuery q = selectionQuery("Code", "Code", "Name", "tbl_MarketTypes", where);
    q.parameters = std::move(parameters);
    return q;
}

// Quotes are stripped before binding. "All" offers every racecourse, and otherwise a course is
// offered when its country code is in the list.
ListQuery RacecoursesQuery(std::string_view countriesSelection) {
    std::string countries;
    for (char c : countriesSelection) {
        if (c != '\'') countries += c;
    }
    ListQuery q = selectionQuery("Name", "CountryCode", "Name", "tbl_Racecourses",
                                 ":countries = 'All' COLLATE NOCASE OR instr(',' || upper(:countries) || "
                                 "',', ',' || upper(CountryCode) || ',') > 0");
    q.parameters.emplace_back(":countries", std::move(countries));
    return q;
}

// Keeps each trimmed item that is "All" or that equals a trimmed offered code, comparing
// case-insensitively. Kept items are joined with bare commas and keep the selection's own casing.
// For example, "All, AB,X" with AB on offer gives "All,AB". An empty selection gives "".
std::string PruneSelection(std::string_view selection, const std::vector<std::string>& offered) {
    std::string kept;
    size_t start = 0;
    while (true) {
        const size_t comma = selection.find(',', start);
        const std::string_view item = trim(
            selection.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
            " ");
        bool keep = !item.empty() && equalsNoCase(item, "All");
        for (size_t i = 0; !keep && i < offered.size(); ++i)
            keep = !item.empty() && equalsNoCase(trim(offered[i], " "), item);
        if (keep) {
            if (!kept.empty()) kept += ',';
            kept.append(item);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return kept;
}

}  // namespace tarvolen::core::strategy::editor
