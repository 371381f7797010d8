/*
 * Decides how each cell of the markets, runners and trades grids is painted: its colours, whether
 * its text is kept or cleared, and which icon it shows. A column key is first mapped to a
 * PaintColumn. The per-grid functions then read the cell's value, the row's other cells and the
 * column's flags and fill in a result. Later steps in a function override earlier ones, so their
 * order sets the priority. Amounts are compared in cents, with an empty cell counting as 0 for
 * comparisons but not as a zero to hide; the drop-down helpers at the end colour the strategy
 * selector and market-type names.
 */
#include "core/mainwindow/grid_paint.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "core/base/text.h"
#include "core/processor/session_jobs.h"

namespace tarvolen::core::mainwindow {

namespace {

using gui::Rgb;

constexpr Rgb kSignGreen{0, 128, 0};
constexpr Rgb kSignRed{255, 0, 0};
constexpr Rgb kZeroGrey{150, 150, 150};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kOpenGreen{0, 72, 0};
constexpr Rgb kInPlayOrange{236, 117, 0};
constexpr Rgb kClosedText{50, 50, 50};
constexpr Rgb kClosedBack{240, 240, 240};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kWinnerGold{255, 200, 90};
constexpr Rgb kRemovedGrey{120, 120, 120};
constexpr Rgb kUnmatchedGrey{92, 92, 92};
constexpr Rgb kStartingPriceOrange{255, 80, 0};

// Searched front to back, so the first name that matches wins; a key missing here maps to
// PaintColumn::Other.
constexpr std::array<std::pair<std::string_view, PaintColumn>, 39> kColumns = {{
    {"icon", PaintColumn::Icon},
    {"IP", PaintColumn::Ip},
    {"Red flag", PaintColumn::RedFlag},
    {"Market", PaintColumn::Market},
    {"Country", PaintColumn::Country},
    {"Event Type", PaintColumn::EventType},
    {"Fees", PaintColumn::Fees},
    {"Liability", PaintColumn::Liability},
    {"P&L", PaintColumn::Pnl},
    {"Silk", PaintColumn::Silk},
    {"Status", PaintColumn::Status},
    {"Num", PaintColumn::Num},
    {"Runner", PaintColumn::Runner},
    {"Hedge P&L", PaintColumn::HedgePnl},
    {"Bet Size", PaintColumn::BetSize},
    {"Selected", PaintColumn::Selected},
    {"Back", PaintColumn::Back},
    {"Back2", PaintColumn::Back2},
    {"Back3", PaintColumn::Back3},
    {"Back4", PaintColumn::Back4},
    {"Back5", PaintColumn::Back5},
    {"Lay", PaintColumn::Lay},
    {"Lay2", PaintColumn::Lay2},
    {"Lay3", PaintColumn::Lay3},
    {"Lay4", PaintColumn::Lay4},
    {"Lay5", PaintColumn::Lay5},
    {"Input Back", PaintColumn::InputBack},
    {"Input Lay", PaintColumn::InputLay},
    {"Input", PaintColumn::Input},
    {"Back Size", PaintColumn::BackSize},
    {"Back Price", PaintColumn::BackPrice},
    {"Return", PaintColumn::Return},
    {"Lay Size", PaintColumn::LaySize},
    {"Lay Price", PaintColumn::LayPrice},
    {"Trade", PaintColumn::Trade},
    {"Strategy", PaintColumn::Strategy},
    {"Market Type", PaintColumn::MarketType},
    {"Error", PaintColumn::Error},
    {"Cancel", PaintColumn::Cancel},
}};

// A number of the grid: a text that reads as one counts; an empty cell is no number.
std::optional<double> number(const Cell& c) {
    return CellNumber(c);
}
// An amount as the rules compare it with 0: at cent precision, an empty cell counting as 0.
int64_t cents(const Cell& c) {
    const auto n = number(c);
    // An empty or non-numeric cell gives 0 here, so positive() is false for it.
    return n ? Cents(*n) : 0;
}
bool positive(const Cell& c) {
    return cents(c) > 0;
}
bool isZeroNumber(const Cell& c) {
    const auto n = number(c);
    // Unlike cents(), an empty cell is not a zero here, so the zero-clearing rules leave it to the
    // other rules.
    return n && Cents(*n) == 0;
}

// Fore colour by the value's sign; a cell that holds no number keeps its colour.
void signColour(const Cell& value, const Rgb& zero, CellColours& out) {
    const auto n = number(value);
    if (!n) return;
    const int64_t c = Cents(*n);
    // A zero takes the caller's colour: grey on the markets grid, black on the runners and trades
    // grids.
    out.fore = c == 0 ? zero : c > 0 ? kSignGreen : kSignRed;
}

bool isInputColumn(PaintColumn c) {
    return c == PaintColumn::InputBack || c == PaintColumn::InputLay || c == PaintColumn::Input;
}

// The status cell holds the trade's error text in place of a status word.
bool hasError(const TradePaintRow& row) {
    const std::string_view s = row.status;
    // Any status other than the empty text and the four status words counts as an error text; it
    // drives the Cancel icon and the row tip.
    return s != "" && s != "Open" && s != "Closed" && s != "Cancelled" && s != "Settled";
}

}  // namespace

PaintColumn PaintColumnOf(std::string_view key, bool exactCase) {
    for (const auto& [name, column] : kColumns)
        if (exactCase ? key == name : equalsNoCase(key, name)) return column;
    return PaintColumn::Other;
}

bool IsPriceColumn(PaintColumn c) {
    // Relies on Back to Lay5 standing in a row in PaintColumn, so the ten price columns form one
    // range.
    return c >= PaintColumn::Back && c <= PaintColumn::Lay5;
}

// ---- colours ----

CellColours MarketCellColours(PaintColumn column, const PaintFlags& flags, const Cell& value,
                              const MarketPaintRow& row) {
    CellColours out;
    // The sign colour comes first; the status colours below replace it on columns that hold no
    // money.
    if (flags.greenRed) signColour(value, kZeroGrey, out);
    const auto status = number(row.status);
    // The market status is truncated to an int, and an empty or non-numeric status counts as 0,
    // which picks no status colour.
    const int s = status ? int(*status) : 0;
    const bool money =
        column == PaintColumn::Liability || column == PaintColumn::Pnl || column == PaintColumn::Fees;
    if (!money) {
        if (s == 1) out.fore = kOpenGreen;
        if (s == 2) out.fore = kSignRed;
        if (s == 3) out.fore = kInPlayOrange;
        if (s == 6) {
            out.fore = kClosedText;
            out.back = kClosedBack;
        }
    } else if (s == 6) {
        out.back = kClosedBack;
    }
    return out;
}

CellColours RunnerCellColours(PaintColumn column, const PaintFlags& flags, const Cell& value,
                              const RunnerPaintRow& row) {
    CellColours out;
    const bool winner = row.status == "WINNER";
    // The winner gold below also covers Hedge P&L, so a winner's hedge cell ends gold, not white.
    if (column == PaintColumn::HedgePnl && (row.noStake() || winner || row.status == "LOSER"))
        out.back = kWhite;
    if (winner && column != PaintColumn::Silk && !IsPriceColumn(column) && !isInputColumn(column))
        out.back = kWinnerGold;
    if (row.status == "REMOVED") {
        out.fore = kRemovedGrey;
        if (IsPriceColumn(column)) out.back = kWhite;
        // A removed runner returns before the sign colour, so its grey text stays even when
        // greenRed is set.
        return out;
    }
    if (flags.greenRed) signColour(value, kBlack, out);
    return out;
}

CellColours TradeCellColours(PaintColumn column, const PaintFlags& flags, const Cell& value,
                             const TradePaintRow& row) {
    CellColours out;
    const bool cancelled = row.status == "Cancelled";
    // Every cell of a cancelled trade except its status and error is struck through; money columns
    // get a white back, and the label columns get grey text.
    if (cancelled && column != PaintColumn::Status && column != PaintColumn::Error) {
        out.struckThrough = true;
        switch (column) {
            case PaintColumn::BackPrice:
            case PaintColumn::BackSize:
            case PaintColumn::Return:
            case PaintColumn::LayPrice:
            case PaintColumn::LaySize:
            case PaintColumn::Liability:
                out.back = kWhite;
                break;
            case PaintColumn::Num:
            case PaintColumn::Trade:
            case PaintColumn::Strategy:
            case PaintColumn::MarketType:
                out.fore = kRemovedGrey;
                break;
            default:
                break;
        }
    }
    const bool matched = positive(row.matchedBack) || positive(row.matchedLay);
    // P&L gets a white back once settled, or while neither side has matched more than 0.
    if (cancelled || (column == PaintColumn::Pnl && (row.status == "Settled" || !matched))) out.back = kWhite;
    if (flags.greenRed) signColour(value, kBlack, out);
    auto side = [&](const Cell& matchedSize, const Cell& sp, const Cell& spl, PaintColumn size,
                    PaintColumn price, PaintColumn money) {
        // The side rule works only on its own size, price and money columns, and only while
        // nothing is matched on that side; it overrides the sign colour.
        if (cents(matchedSize) != 0 || (column != size && column != price && column != money)) return;
        // Example: back matched 0 with spBetsBack 5 paints Back Price orange and Back Size and
        // Return black; with no SP or SPL bets all three go grey.
        if (positive(sp) || positive(spl))
            out.fore = column == price ? kStartingPriceOrange : kBlack;
        else
            out.fore = kUnmatchedGrey;
    };
    side(row.matchedBack, row.spBetsBack, row.splBetsBack, PaintColumn::BackSize, PaintColumn::BackPrice,
         PaintColumn::Return);
    side(row.matchedLay, row.spBetsLay, row.splBetsLay, PaintColumn::LaySize, PaintColumn::LayPrice,
         PaintColumn::Liability);
    return out;
}

// ---- texts ----

TextRule MarketCellText(PaintColumn, const PaintFlags& flags, const Cell& value) {
    // Icon and check columns never keep their text; a numeric zero is cleared too.
    if (flags.icon || flags.check) return TextRule::Empty;
    if (flags.numeric && isZeroNumber(value)) return TextRule::Empty;
    return TextRule::Keep;
}

TextRule RunnerCellText(PaintColumn column, const PaintFlags& flags, const Cell& value,
                        const RunnerPaintRow& row) {
    TextRule out = TextRule::Keep;
    if (flags.icon || flags.check) out = TextRule::Empty;
    if (flags.numeric && isZeroNumber(value)) {
        // On the runners grid a zero stays visible in P&L, and in Hedge P&L while the row has
        // stakes.
        const bool shown = column == PaintColumn::Pnl || (column == PaintColumn::HedgePnl && !row.noStake());
        if (!shown) out = TextRule::Empty;
    }
    // This step runs last, so a winner's or loser's hedge figure is cleared whatever the flags.
    if (column == PaintColumn::HedgePnl && (row.status == "WINNER" || row.status == "LOSER"))
        out = TextRule::Empty;
    return out;
}

TextRule TradeCellText(PaintColumn column, const PaintFlags& flags, const Cell& value,
                       const TradePaintRow& row) {
    TextRule out = TextRule::Keep;
    if (flags.icon || flags.check) out = TextRule::Empty;
    const bool matched = positive(row.matchedBack) || positive(row.matchedLay);
    // A zero P&L stays when either side has matched, so a trade that breaks even still shows its
    // figure.
    if (flags.numeric && isZeroNumber(value) && !(column == PaintColumn::Pnl && matched))
        out = TextRule::Empty;
    // The column rules below apply only to numeric columns.
    if (!flags.numeric) return out;
    const bool noBack = cents(row.matchedBack) == 0, noLay = cents(row.matchedLay) == 0;
    switch (column) {
        case PaintColumn::BackPrice:
            // With nothing matched on the back but SP bets asked for, the price becomes Blank
            // rather than Empty.
            if (noBack && positive(row.spBetsBack)) out = TextRule::Blank;
            break;
        case PaintColumn::LayPrice:
            if (noLay && positive(row.spBetsLay)) out = TextRule::Blank;
            break;
        // A side without any bet: nothing matched and nothing asked for. Read from the numbers,
        // so the rule holds whatever the decimal separator of the composed text.
        case PaintColumn::BackSize:
            if (cents(row.matchedBack) <= 0 && cents(row.requiredBack) == 0) out = TextRule::Empty;
            break;
        case PaintColumn::LaySize:
            if (cents(row.matchedLay) <= 0 && cents(row.requiredLay) == 0) out = TextRule::Empty;
            break;
        case PaintColumn::Return:
            // Return and Liability are cleared when their side has matched nothing and has SP or
            // SPL bets.
            if (noBack && (positive(row.spBetsBack) || positive(row.splBetsBack))) out = TextRule::Empty;
            break;
        case PaintColumn::Liability:
            if (noLay && (positive(row.spBetsLay) || positive(row.splBetsLay))) out = TextRule::Empty;
            break;
        default:
            break;
    }
    return out;
}

// ---- icons ----

void MarketCellIcon(PaintColumn column, const PaintFlags& flags, const Cell& value, const MarketPaintRow& row,
                    const ImageKeys& keys, CellIcon& icon) {
    switch (column) {
        case PaintColumn::Country: {
            icon.list = 2;
            const std::string code = CellText(value);
            // A code whose index is not above 0 falls back to kFallbackImageKey's index in the
            // same list 2.
            icon.index =
                keys.indexOf(2, keys.indexOf(2, code) > 0 ? std::string_view(code) : kFallbackImageKey);
            break;
        }
        case PaintColumn::Icon:
        case PaintColumn::Ip:
        case PaintColumn::RedFlag:
            if (flags.icon && !CellText(value).empty()) {
                // The list is left as the caller gave it; only the index is set, from the
                // truncated number, so 2.7 gives 2.
                if (const auto n = number(value)) icon.index = int(std::trunc(*n));
            }
            break;
        case PaintColumn::Market:
            // The Market cell shows the row's red-flag value as an icon from list 1, so 1 gives
            // index 1.
            if (!CellText(row.redFlag).empty()) {
                if (const auto n = number(row.redFlag)) {
                    icon.list = 1;
                    icon.index = int(std::trunc(*n));
                }
            }
            break;
        case PaintColumn::EventType: {
            icon.list = 3;
            // An empty cell sets the list but leaves the index as the caller gave it.
            if (std::holds_alternative<std::monostate>(value)) break;
            const std::string sport = CellText(value);
            icon.index =
                keys.indexOf(3, keys.indexOf(3, sport) > 0 ? std::string_view(sport) : kFallbackImageKey);
            break;
        }
        default:
            break;
    }
}

void RunnerCellIcon(PaintColumn column, const RunnerPaintRow& row, CellIcon& icon) {
    if (column != PaintColumn::Runner) return;
    const auto flag = number(row.flag);
    // Only a flag above 0 draws a mark; a flag of 2 gives index 2 of kMarkList.
    if (flag && *flag > 0) {
        icon.list = kMarkList;
        icon.index = int(std::trunc(*flag));
    }
}

void TradeCellIcon(PaintColumn column, const Cell& value, const TradePaintRow& row, bool marketClosed,
                   CellIcon& icon) {
    auto persistence = [&](const Cell& show, std::string_view kind, const Cell& sp, const Cell& spl,
                           int offset) {
        // No persistence icon is drawn on a closed market, or when the show cell is not exactly
        // "1".
        if (marketClosed || CellText(show) != "1") return;
        icon.list = kMarkList;
        // The kind is lowercased, so "PERSIST" and "persist" both match; an unknown kind sets the
        // list but not the index.
        const std::string k = toLower(std::string(kind));
        if (k == "market_on_close")
            icon.index = (positive(sp) || positive(spl) ? 12 : 8) + offset;
        else if (k == "persist")
            icon.index = 6 + offset;
        else if (k == "lapse")
            icon.index = 10 + offset;
    };
    switch (column) {
        case PaintColumn::Cancel: {
            const auto n = number(value);
            if (n && *n == 1) {
                icon.list = kMarkList;
                icon.index = 3;
            }
            // The error check comes second, so an errored trade shows index 5 even when it is
            // cancellable.
            if (hasError(row)) {
                icon.list = kMarkList;
                icon.index = 5;
            }
            break;
        }
        case PaintColumn::BackPrice:
            persistence(row.showPersistenceBack, row.persistenceBack, row.spBetsBack, row.splBetsBack, 0);
            break;
        case PaintColumn::LayPrice:
            persistence(row.showPersistenceLay, row.persistenceLay, row.spBetsLay, row.splBetsLay, 1);
            break;
        default:
            break;
    }
}

std::string TradeRowTip(const TradePaintRow& row) {
    // Empty when the status is blank or one of the status words, so such rows get no tip.
    return hasError(row) ? "Refused by the exchange: " + std::string(row.status) : std::string();
}

std::string SilkKey(std::string_view silkValue) {
    return processor::SilkFileName(std::string(silkValue));
}

// ---- drop-downs ----

gui::Rgb SelectorRowColour(const Cell& active) {
    const auto n = number(active);
    // Only an active value of exactly 1 paints the selector row black; anything else, empty
    // included, is grey.
    return n && *n == 1 ? kBlack : kRemovedGrey;
}

gui::Rgb SelectorFigureColour(double value) {
    const int64_t c = Cents(value);
    // Example: 0 is grey, -1.5 red and 2 green.
    return c == 0 ? kZeroGrey : c < 0 ? kSignRed : kSignGreen;
}

std::optional<gui::Rgb> MarketTypeNameColour(const Cell& raceStatus) {
    const auto n = number(raceStatus);
    if (!n) return std::nullopt;
    // Status values are truncated; 6 gives kRemovedGrey here rather than kClosedText, and codes
    // other than 1, 2, 3 and 6 give no colour.
    switch (int(*n)) {
        case 1:
            return kOpenGreen;
        case 2:
            return kSignRed;
        case 3:
            return kInPlayOrange;
        case 6:
            return kRemovedGrey;
        default:
            return std::nullopt;
    }
}

}  // namespace tarvolen::core::mainwindow
