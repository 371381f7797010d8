// The main grids' paint rules on fixture rows: colours, texts and icons of markets, runners and
// trades, and the drop-downs' colours; then the header sorting plan.
#include "core/mainwindow/grid_paint.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/mainwindow/grid_sort.h"

namespace tarvolen::core::mainwindow {
namespace {

using gui::Rgb;

// Writes an unset colour as "-", so the expectations can tell "no colour applied" apart from
// black.
std::string show(const std::optional<Rgb>& c) {
    if (!c) return "-";
    return std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b);
}

// Cases for grid 1 call the market functions, grid 2 the runner functions and grid 3 the trade
// functions. A key missing from the map gets default flags.
PaintFlags flagsOf(std::string_view key, int grid) {
    // The installed layout's flags of the columns these cases paint.
    PaintFlags f;
    static const std::map<std::pair<int, std::string>, PaintFlags> installed = {
        {{1, "Liability"}, {true, true, false, false}},  {{1, "P&L"}, {true, true, false, false}},
        {{1, "Fees"}, {true, true, false, false}},       {{1, "Runners"}, {false, true, false, false}},
        {{1, "IP"}, {false, false, true, false}},        {{2, "P&L"}, {true, true, false, false}},
        {{2, "Worst"}, {true, true, false, false}},      {{2, "Hedge P&L"}, {true, true, false, false}},
        {{2, "Silk"}, {false, false, true, false}},      {{2, "Selected"}, {false, false, false, true}},
        {{3, "P&L"}, {true, true, false, false}},        {{3, "Back Size"}, {false, true, false, false}},
        {{3, "Lay Size"}, {false, true, false, false}},  {{3, "Back Price"}, {false, true, false, false}},
        {{3, "Lay Price"}, {false, true, false, false}}, {{3, "Return"}, {false, true, false, false}},
        {{3, "Liability"}, {false, true, false, false}}, {{3, "Cancel"}, {false, false, true, false}},
    };
    // The lookup matches the exact grid and key. Any other pair keeps the default flags.
    if (auto it = installed.find({grid, std::string(key)}); it != installed.end()) f = it->second;
    return f;
}

TEST(MarketPaint, StatusTintsTheRowAndMoneyKeepsItsSign) {
    struct Case {
        int status;
        const char* column;
        Cell value;
        const char* fore;
        const char* back;
    } cases[] = {
        {1, "Market", std::string("R1 2m"), "0,72,0", "-"},
        {1, "Liability", -12.5, "255,0,0", "-"},
        {1, "P&L", 3.0, "0,128,0", "-"},
        {1, "Fees", 0.0, "150,150,150", "-"},
        {2, "Market", std::string("x"), "255,0,0", "-"},
        {3, "Start", std::string("14:00"), "236,117,0", "-"},
        {6, "Market", std::string("x"), "50,50,50", "240,240,240"},
        {6, "P&L", -1.0, "255,0,0", "240,240,240"},  // sign fore on the closed back
        {4, "P&L", 2.0, "0,128,0", "-"},             // no tint for another status
        {4, "Market", std::string("x"), "-", "-"},
    };
    for (const Case& c : cases) {
        // The row's second field is the red-flag index, which is 0 here, so no icon field affects
        // the colours.
        const MarketPaintRow row{int64_t{c.status}, int64_t{0}};
        const CellColours out =
            MarketCellColours(PaintColumnOf(c.column), flagsOf(c.column, 1), c.value, row);
        EXPECT_EQ(show(out.fore), c.fore) << c.status << " " << c.column;
        EXPECT_EQ(show(out.back), c.back) << c.status << " " << c.column;
    }
}

TEST(RunnerPaint, WinnersRemovedRunnersAndStakes) {
    struct Case {
        const char* status;
        const char* betSize;
        const char* column;
        Cell value;
        const char* fore;
        const char* back;
    } cases[] = {
        {"WINNER", "4.00\r", "Runner", std::string("Dancer"), "-", "255,200,90"},
        {"WINNER", "4.00\r", "Back3", std::string("2.5\r12"), "-", "-"},
        {"WINNER", "4.00\r", "Silk", std::string("a.png"), "-", "-"},
        {"WINNER", "4.00\r", "Input Lay", std::string(""), "-", "-"},
        {"WINNER", "\r", "Hedge P&L", 0.0, "0,0,0", "255,200,90"},  // gold over the white of no stake
        {"LOSER", "\r", "Hedge P&L", 1.0, "0,128,0", "255,255,255"},
        {"REMOVED", "\r", "Runner", std::string("Dancer (RETIRED)"), "120,120,120", "-"},
        {"REMOVED", "\r", "Lay2", std::string(""), "120,120,120", "255,255,255"},
        {"REMOVED", "\r", "P&L", -3.0, "120,120,120", "-"},  // no sign colour
        {"ACTIVE", "\r4.00", "Worst", 0.0, "0,0,0", "-"},
        {"ACTIVE", "\r4.00", "P&L", -0.4, "255,0,0", "-"},
    };
    for (const Case& c : cases) {
        const RunnerPaintRow row{c.status, c.betSize, int64_t{0}};
        const CellColours out =
            RunnerCellColours(PaintColumnOf(c.column), flagsOf(c.column, 2), c.value, row);
        EXPECT_EQ(show(out.fore), c.fore) << c.status << " " << c.column;
        EXPECT_EQ(show(out.back), c.back) << c.status << " " << c.column;
    }
}

// Starts from zero in every numeric field, with the persistence texts left at their defaults, so
// each test sets only what its case needs.
TradePaintRow trade(std::string_view status, double mb, double ml) {
    TradePaintRow r;
    r.status = status;
    r.matchedBack = mb;
    r.matchedLay = ml;
    r.requiredBack = r.requiredLay = 0.0;
    r.spBetsBack = r.spBetsLay = r.splBetsBack = r.splBetsLay = int64_t{0};
    r.showPersistenceBack = r.showPersistenceLay = int64_t{0};
    return r;
}

TEST(TradePaint, CancelledStruckOnWhiteAndUnmatchedSidesGrey) {
    const TradePaintRow cancelled = trade("Cancelled", 0, 0);
    // Every tested column of a cancelled trade is struck through on white.
    for (const char* column : {"Back Size", "Trade", "P&L", "Liability"}) {
        const CellColours out = TradeCellColours(PaintColumnOf(column), flagsOf(column, 3), 0.0, cancelled);
        EXPECT_TRUE(out.struckThrough) << column;
        EXPECT_EQ(show(out.back), "255,255,255") << column;
    }
    EXPECT_EQ(show(TradeCellColours(PaintColumn::Trade, {}, std::string("Dancer"), cancelled).fore),
              "120,120,120");
    // The Status column of a cancelled trade is not struck through, even though it holds
    // "Cancelled".
    EXPECT_FALSE(
        TradeCellColours(PaintColumn::Status, {}, std::string("Cancelled"), cancelled).struckThrough);

    // A market-on-close back bet not matched yet: its price orange, size and return black; an
    // ordinary unmatched back bet grey; nothing matched leaves P&L on white.
    TradePaintRow onClose = trade("Open", 0, 0);
    onClose.spBetsBack = int64_t{1};
    // A market-on-close count on the back side turns its price orange, while size and return stay
    // black.
    EXPECT_EQ(show(TradeCellColours(PaintColumn::BackPrice, {}, 2.0, onClose).fore), "255,80,0");
    EXPECT_EQ(show(TradeCellColours(PaintColumn::BackSize, {}, std::string(" 2.00"), onClose).fore), "0,0,0");
    EXPECT_EQ(show(TradeCellColours(PaintColumn::Return, {}, 0.0, onClose).fore), "0,0,0");
    const TradePaintRow plain = trade("Open", 0, 0);
    // A plain unmatched back price is grey. The P&L cell gets a white back only while nothing is
    // matched.
    EXPECT_EQ(show(TradeCellColours(PaintColumn::BackPrice, {}, 2.0, plain).fore), "92,92,92");
    EXPECT_EQ(show(TradeCellColours(PaintColumn::Pnl, flagsOf("P&L", 3), 0.0, plain).back), "255,255,255");
    const TradePaintRow matched = trade("Open", 2, 0);
    EXPECT_EQ(show(TradeCellColours(PaintColumn::Pnl, flagsOf("P&L", 3), 0.0, matched).back), "-");
    // Once the back side is matched, its price has no colour, while the unmatched lay price stays
    // grey.
    EXPECT_EQ(show(TradeCellColours(PaintColumn::BackPrice, {}, 2.0, matched).fore), "-");
    EXPECT_EQ(show(TradeCellColours(PaintColumn::LayPrice, {}, 0.0, matched).fore), "92,92,92");
}

TEST(GridTexts, ZerosBlankedWhereTheyMeanNothing) {
    // Runners at 0 is blanked and kept at 8. The IP text is always empty because its value is
    // shown as an icon instead.
    EXPECT_EQ(MarketCellText(PaintColumn::Other, flagsOf("Runners", 1), int64_t{0}), TextRule::Empty);
    EXPECT_EQ(MarketCellText(PaintColumn::Ip, flagsOf("IP", 1), int64_t{11}), TextRule::Empty);
    EXPECT_EQ(MarketCellText(PaintColumn::Other, flagsOf("Runners", 1), int64_t{8}), TextRule::Keep);

    const RunnerPaintRow noStake{"ACTIVE", "\r", int64_t{0}};
    const RunnerPaintRow staked{"ACTIVE", "4.00\r", int64_t{0}};
    const RunnerPaintRow loser{"LOSER", "4.00\r", int64_t{0}};
    // Worst at 0 is blanked. A zero P&L without a stake is kept. Hedge P&L needs a stake and is
    // blanked for a LOSER even when it is non-zero.
    EXPECT_EQ(RunnerCellText(PaintColumn::Other, flagsOf("Worst", 2), 0.0, staked), TextRule::Empty);
    EXPECT_EQ(RunnerCellText(PaintColumn::Pnl, flagsOf("P&L", 2), 0.0, noStake), TextRule::Keep);
    EXPECT_EQ(RunnerCellText(PaintColumn::HedgePnl, flagsOf("Hedge P&L", 2), 0.0, noStake), TextRule::Empty);
    EXPECT_EQ(RunnerCellText(PaintColumn::HedgePnl, flagsOf("Hedge P&L", 2), 0.0, staked), TextRule::Keep);
    EXPECT_EQ(RunnerCellText(PaintColumn::HedgePnl, flagsOf("Hedge P&L", 2), 5.0, loser), TextRule::Empty);
    // Silk and Selected are icon columns, so their text is always empty.
    EXPECT_EQ(RunnerCellText(PaintColumn::Silk, flagsOf("Silk", 2), std::string("a.png"), staked),
              TextRule::Empty);
    EXPECT_EQ(RunnerCellText(PaintColumn::Selected, flagsOf("Selected", 2), int64_t{1}, staked),
              TextRule::Empty);

    // A back-only trade: its lay side has no bet, read from the numbers (the text reads " 0,00€").
    TradePaintRow backOnly = trade("Open", 2, 0);
    // The lay side is judged from requiredLay and matchedLay, which are both 0, not from the text.
    backOnly.requiredBack = 5.0;
    EXPECT_EQ(TradeCellText(PaintColumn::LaySize, flagsOf("Lay Size", 3), std::string(" 0,00\xE2\x82\xAC"),
                            backOnly),
              TextRule::Empty);
    EXPECT_EQ(TradeCellText(PaintColumn::BackSize, flagsOf("Back Size", 3),
                            std::string(" (40%) 2,00\xE2\x82\xAC"), backOnly),
              TextRule::Keep);
    // A zero P&L is kept once something is matched and emptied when nothing is.
    EXPECT_EQ(TradeCellText(PaintColumn::Pnl, flagsOf("P&L", 3), 0.0, backOnly), TextRule::Keep);
    EXPECT_EQ(TradeCellText(PaintColumn::Pnl, flagsOf("P&L", 3), 0.0, trade("Open", 0, 0)), TextRule::Empty);

    TradePaintRow onClose = trade("Open", 0, 0);
    onClose.requiredBack = 5.0;
    onClose.spBetsBack = int64_t{1};
    // An unmatched on-close back price is Blank, not Empty, while its return is Empty. Once part
    // of the back is matched, the price is kept.
    EXPECT_EQ(TradeCellText(PaintColumn::BackPrice, flagsOf("Back Price", 3), 3.5, onClose), TextRule::Blank);
    EXPECT_EQ(TradeCellText(PaintColumn::Return, flagsOf("Return", 3), 12.5, onClose), TextRule::Empty);
    onClose.matchedBack = 1.0;
    EXPECT_EQ(TradeCellText(PaintColumn::BackPrice, flagsOf("Back Price", 3), 3.5, onClose), TextRule::Keep);
}

class Keys final : public ImageKeys {
  public:
    // Stub lookup: list 2 knows "00" (1) and "GB" (8), and list 3 knows "00" (1) and "Horse
    // Racing" (2). Every other key gives 0.
    int indexOf(int list, std::string_view key) const override {
        if (list == 2) return key == "00" ? 1 : key == "GB" ? 8 : 0;
        if (list == 3) return key == "00" ? 1 : key == "Horse Racing" ? 2 : 0;
        return 0;
    }
};

TEST(GridIcons, FlagsSportsAndMarks) {
    const Keys keys;
    const MarketPaintRow market{int64_t{1}, int64_t{12}};
    auto marketIcon = [&](const char* column, Cell value) {
        CellIcon icon{1, 0};
        MarketCellIcon(PaintColumnOf(column, true), flagsOf(column, 1), value, market, keys, icon);
        return std::to_string(icon.list) + ":" + std::to_string(icon.index);
    };
    // Country looks in list 2, and an unknown country falls back to the "00" key's index.
    EXPECT_EQ(marketIcon("Country", std::string("GB")), "2:8");
    EXPECT_EQ(marketIcon("Country", std::string("ZZ")), "2:1");  // the "00" flag
    // A null sport gives index 0, while an unknown sport falls back to "00" in list 3.
    EXPECT_EQ(marketIcon("Event Type", Cell{}), "3:0");          // a null sport: no image
    EXPECT_EQ(marketIcon("Event Type", std::string("Curling")), "3:1");
    // IP uses the cell value itself as the index in list 1. Market takes the row's red-flag index
    // of 12.
    EXPECT_EQ(marketIcon("IP", int64_t{11}), "1:11");
    EXPECT_EQ(marketIcon("Market", std::string("R1")), "1:12");  // the market's red flag
    EXPECT_EQ(marketIcon("market", std::string("R1")), "1:0");   // icon keys count their capitals

    CellIcon runner;
    RunnerCellIcon(PaintColumn::Runner, RunnerPaintRow{"ACTIVE", "\r", int64_t{2}}, runner);
    // The row's third field, 2, becomes list 2, index 2. A third field of 0 leaves the index at 0.
    EXPECT_EQ(runner.list * 100 + runner.index, 202);
    CellIcon none;
    RunnerCellIcon(PaintColumn::Runner, RunnerPaintRow{"ACTIVE", "\r", int64_t{0}}, none);
    EXPECT_EQ(none.index, 0);

    struct Case {
        const char* persistence;
        int sp, spl;
        bool closed;
        int index;
    } marks[] = {
        {"LAPSE", 0, 0, false, 10},           {"MARKET_ON_CLOSE", 1, 0, false, 12},
        {"MARKET_ON_CLOSE", 0, 1, false, 12}, {"MARKET_ON_CLOSE", 0, 0, false, 8},
        {"PERSIST", 0, 0, false, 6},          {"LAPSE", 0, 0, true, 0},
    };
    for (const Case& c : marks) {
        TradePaintRow t = trade("Open", 0, 0);
        t.showPersistenceBack = int64_t{1};
        t.persistenceBack = c.persistence;
        t.spBetsBack = int64_t{c.sp};
        t.splBetsBack = int64_t{c.spl};
        CellIcon icon;
        TradeCellIcon(PaintColumn::BackPrice, 2.0, t, c.closed, icon);
        EXPECT_EQ(icon.index, c.index) << c.persistence << " " << c.closed;
        t.showPersistenceLay = int64_t{1};
        t.persistenceLay = c.persistence;
        t.spBetsLay = int64_t{c.sp};
        t.splBetsLay = int64_t{c.spl};
        CellIcon lay;
        TradeCellIcon(PaintColumn::LayPrice, 2.0, t, c.closed, lay);
        // The lay price uses the next index after the back one, and 0 stays 0.
        EXPECT_EQ(lay.index, c.index == 0 ? 0 : c.index + 1) << c.persistence;
    }
    CellIcon cancel;
    TradeCellIcon(PaintColumnOf("Cancel", true), int64_t{1}, trade("Open", 0, 0), false, cancel);
    // An open trade's Cancel cell shows index 3.
    EXPECT_EQ(cancel.index, 3);
    CellIcon error;
    TradeCellIcon(PaintColumn::Cancel, int64_t{1}, trade("INSUFFICIENT_FUNDS", 0, 0), false, error);
    // An INSUFFICIENT_FUNDS status switches to list 2, index 5.
    EXPECT_EQ(error.list * 100 + error.index, 205);
}

TEST(GridIcons, SilkKeysStayInsideTheSilksFolder) {
    // The extension becomes ".bmp" and a leading "*" is dropped.
    EXPECT_EQ(SilkKey("12345.png"), "12345.bmp");
    EXPECT_EQ(SilkKey("*12345.png"), "12345.bmp");
    // "/", spaces and ";" are removed, so the key has no path separators. Names left with no
    // usable base give "".
    EXPECT_EQ(SilkKey("*dir/../x.jpg"), "dir..x.bmp");
    EXPECT_EQ(SilkKey(".."), "");
    EXPECT_EQ(SilkKey("*/."), "");
    EXPECT_EQ(SilkKey("a b;c.png"), "abc.bmp");
}

TEST(DropDownPaint, FiguresStateAndStatus) {
    // Figures follow the sign: red when negative, green when positive, grey at zero.
    EXPECT_EQ(show(SelectorFigureColour(-2.5)), "255,0,0");
    EXPECT_EQ(show(SelectorFigureColour(2.5)), "0,128,0");
    EXPECT_EQ(show(SelectorFigureColour(0)), "150,150,150");
    // State 1 is black and state 0 is grey.
    EXPECT_EQ(show(SelectorRowColour(int64_t{1})), "0,0,0");
    EXPECT_EQ(show(SelectorRowColour(int64_t{0})), "120,120,120");
    // Market type names use the status colours of the market grid: 3 orange, 6 grey, and no colour
    // for 4.
    EXPECT_EQ(show(MarketTypeNameColour(int64_t{3})), "236,117,0");
    EXPECT_EQ(show(MarketTypeNameColour(int64_t{6})), "120,120,120");
    EXPECT_EQ(show(MarketTypeNameColour(int64_t{4})), "-");
}

TEST(GridSorting, CompanionColumns) {
    auto plan = [](int grid, const char* key) {
        // No plan means the header sorts by its own column. Otherwise it sorts by a companion
        // column, optionally always ascending and then by a second column.
        const auto s = HeaderSortFor(grid, key);
        if (!s) return std::string("own");
        return std::string(s->column) + (s->alwaysAscending ? " asc" : "") +
               (s->thenBy.empty() ? "" : " then " + std::string(s->thenBy));
    };
    // Start and Timer always sort ascending by DatetimeOrd. Market and Country break ties by
    // DatetimeOrd.
    EXPECT_EQ(plan(1, "Start"), "DatetimeOrd asc");
    EXPECT_EQ(plan(1, "Timer"), "DatetimeOrd asc");
    EXPECT_EQ(plan(1, "Market"), "Market then DatetimeOrd");
    EXPECT_EQ(plan(1, "Country"), "Country then DatetimeOrd");
    EXPECT_EQ(plan(1, "TAM"), "own");
    EXPECT_EQ(plan(2, "Num"), "ord");
    // Back levels map to b1_price_hidden and lay levels to l1_price_hidden. "lay5" in lower case
    // matches as well.
    EXPECT_EQ(plan(2, "Back3"), "b1_price_hidden");
    EXPECT_EQ(plan(2, "lay5"), "l1_price_hidden");
    EXPECT_EQ(plan(2, "Price Range"), "LP");
    EXPECT_EQ(plan(2, "Runner"), "own");
    EXPECT_EQ(plan(3, "P&L"), "own");
    // Price levels and Selected are fixed columns, and Runner is not.
    EXPECT_TRUE(IsFixedRunnersColumn("Lay3"));
    EXPECT_TRUE(IsFixedRunnersColumn("Selected"));
    EXPECT_FALSE(IsFixedRunnersColumn("Runner"));
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
