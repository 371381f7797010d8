#pragma once
// The strategy editor's tables: its 46 panels in stacking order with their heights and
// show rules, the fields bound to document attributes (kind, level, character set, how
// the loader fills them and which coupled rule follows a change), the entries of its
// drop-down lists as designed, the expandable text fields, the four filter lists and the
// resets of the four group switches. The loader (editor_view.h) and the rules
// (editor_rules.h) read these tables; the window builds its controls from the same names.
//
// Every position and size here is in twips (15 to a pixel at 96 dpi).

#include <array>
#include <span>
#include <string_view>

namespace tarvolen::core::strategy::editor {

// ---- panels ----

enum class Panel : int {
    Name,                 // 1 fi_pic_name
    Description,          // 2
    HeaderCapital,        // 3
    Capital,              // 4
    MaxLiability,         // 5
    DayStopLoss,          // 6
    DayStopWin,           // 7
    Alert,                // 8 the resident strategy's notice
    Reset,                // 9
    BetCounter,           // 10
    RepeatLayedBets,      // 11
    HeaderOther,          // 12 LINK TO STRATEGY
    LinkStrategy,         // 13
    HeaderManualInput,    // 14
    ManualInput,          // 15
    HeaderMarketFilters,  // 16
    EventTypes,           // 17
    MarketTypes,          // 18
    Countries,            // 19
    Racecourses,          // 20
    BettingTimeRange,     // 21
    Custom34Ranges,       // 22
    CustomOption12,       // 23
    HeaderRunnerFilters,  // 24
    Criteria,             // 25
    PriceRanges,          // 26
    HeaderBetPrice,       // 27
    SqlExpression,        // 28
    Size,                 // 29
    Price,                // 30
    PriceOffsetEntry,     // 31
    PriceOffsetEntry2,    // 32
    Spacer1,              // 33
    Size2,                // 34
    SizeOffsetEntry,      // 35
    SizeOffsetEntry2,     // 36
    SizeOption,           // 37
    Spacer2,              // 38
    Update,               // 39
    Custom78Ranges,       // 40
    DeleteCondition,      // 41
    Spacer3,              // 42
    CustomOption34,       // 43
    WriteInput,           // 44
    RemoveCheck,          // 45
    EndFrame,             // 46
};
inline constexpr int kPanelCount = 46;
constexpr int index(Panel p) {
    return static_cast<int>(p);
}

// What decides whether the next placement shows a panel (its Tag).
enum class Shows {
    Always,
    UseOther,           // use_other is "y"
    UseManualBetting,   // use_manual_betting is "y"
    MarketFilters,      // use_market_filters is "y"
    RunnerFilters,      // use_runner_filters is "y"
    OrderTypeA,         // order type: all but "SP Market On Close"
    OrderTypeB,         // order type: "Limit" or "Manual Input"
    BidType,            // every bid type but "Hedge"
    PriceSizeControls,  // "Show Price Input Frame", "Show All Frames", "Single Click Price Selection"
    RemoveCheck,        // MANUAL INPUT on and show_input_checks "y"
    ResidentNotice,     // placed for the resident strategy only
};

// How a panel's height is decided.
enum class Sizing { Fixed, Expandable, FilterList, Criteria, Price, Update };

struct PanelInfo {
    std::string_view name;
    int height;  // the height the first pass gives it (the short one of two)
    Sizing sizing;
    Shows shows;
};
std::span<const PanelInfo> Panels();  // in stacking order, kPanelCount of them
const PanelInfo& Info(Panel p);

// Heights of the panels whose height changes.
inline constexpr int kCollapsedHeight = 540, kExpandedHeight = 2420;
inline constexpr int kListClosedHeight = 630, kListOpenHeight = 4400;
inline constexpr int kListBoxClosedHeight = 390, kListBoxOpenHeight = 4400;
inline constexpr int kCriteriaShortHeight = 600, kCriteriaTallHeight = 2790;
inline constexpr int kPriceShortHeight = 600, kPriceTallHeight = 2790;
inline constexpr int kUpdateShortHeight = 360, kUpdateTallHeight = 1365;
// Stacking: the gap under every placed panel, the gaps before groups.
inline constexpr int kPanelGap = 60, kCapitalGap = 120, kGroupGap = 60, kResidentGap = 120;
// Where a panel stands across: in the column, or out of its sight.
inline constexpr int kColumnLeft = 210, kOutOfSightLeft = 8000;
// The column's top when not scrolled, and the room under the end marker.
inline constexpr int kColumnTop = 120, kColumnBottomRoom = 210;

// ---- fields ----

enum class Level { Strategy, Bet };
enum class Kind { Text, Check, List };

// How the loader fills a control from its attribute.
enum class Load {
    Text,           // the value as stored
    Unescaped,      // the value with the document's escapes decoded
    Tick,           // ticked exactly for "y"
    EntryKept,      // the first equal entry; none equal: the selection stays
    EntryCleared,   // the last equal entry; none equal: nothing selected
    LastEntryKept,  // the last equal entry; none equal: the selection stays
    ItemData,       // the entry whose item data is the value ("" reads as 0); none: stays
    TotalBets,      // the entry numbered value - 1
    Fixed,          // the four bid types by their text; anything else: nothing selected
};

// What follows the write of a control's own attribute.
enum class Coupling {
    None,              // a simple field
    ManualInputOff,    // group switch MANUAL INPUT
    MarketFiltersOff,  // group switch MARKET FILTERS
    RunnerFiltersOff,  // group switch RUNNER FILTERS
    LinkOff,           // group switch LINK TO STRATEGY
    MarketCheck,       // "Market Checkbox"
    RunnerCheck,       // "Runner Checkbox"
    BettingControls,   // "Price/Size Controls"
    TotalBets,         // "Total Bets:"
    OrderType,
    BidType,
    PriceCriteria,
    TradesPerMarket,
    RunnerSelection,
    LinkedStrategy,
    Relayout,  // the view is laid out again, nothing more
};

struct Binding {
    std::string_view control;
    std::string_view attribute;
    Level level;
    Kind kind;
    Load load;
    std::string_view characterSet;  // text boxes; "" admits everything
    bool keyFilter;                 // typed keys outside the set are discarded
    bool multiLine;                 // the box keeps CR LF line breaks
    Coupling coupling;
};
std::span<const Binding> Bindings();
const Binding* FindBinding(std::string_view control);
// The simple fields (no coupled rule): 57 of them, plus the "Epure Stakes" box.
inline constexpr int kSimpleFieldCount = 58;

// ---- drop-down lists ----

// The entries of a drop-down list as the window is designed (the strategy list is filled
// from the database and has none here). Empty for an unknown name.
std::span<const std::string_view> DesignedEntries(std::string_view list);
// Names of the drop-down lists, the strategy list included (twelve).
std::span<const std::string_view> DropDownLists();
inline constexpr std::string_view kManualInput = "Manual Input";
inline constexpr std::string_view kManualCheck = "Manual Check";

// ---- expandable text fields ----

struct Expandable {
    std::string_view toggle;
    Panel panel;
    std::string_view textBox;
};
// In the order the loader treats them.
std::span<const Expandable> Expandables();
inline constexpr int kExpandableCount = 13;
enum class ExpandField : int {
    Description,
    Capital,
    MaxLiability,
    DayStopLoss,
    DayStopWin,
    Reset,
    Sql,
    PriceOffsetMin,
    PriceOffsetMax,
    BetSize,
    SizeOffsetMin,
    SizeOffsetMax,
    DeleteCondition,
};

// ---- filter lists ----

struct FilterList {
    std::string_view control;
    std::string_view attribute;
    Panel panel;
    std::string_view caption;
};
// Sports, market types, countries, racecourses, in this order.
std::span<const FilterList> FilterLists();

// ---- group switches ----

struct Reset {
    std::string_view attribute;
    std::string_view value;
};
// The strategy attributes a group switch puts back to their neutral values when it is
// cleared, in writing order.
std::span<const Reset> GroupResets(Coupling groupSwitch);

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb kHeaderOff{128, 128, 128};
inline constexpr Rgb kHeaderOtherOn{255, 184, 12};
inline constexpr Rgb kHeaderManualOn{64, 0, 64};
inline constexpr Rgb kHeaderMarketOn{0, 128, 128};
inline constexpr Rgb kHeaderRunnerOn{128, 0, 0};

}  // namespace tarvolen::core::strategy::editor
