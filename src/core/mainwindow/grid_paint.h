#pragma once
// How the main window's three grids (1 markets, 2 runners, 3 trades) and its two drop-down lists
// paint a cell: its colours and font, its text and its icon, worked out from the cell's own value
// and a few other values of the same row, never from anything else (no database, no file).
//
// The window reads the row's values named below, asks these rules and applies what they set;
// what a rule leaves unset keeps the look the cell would have had (its column's colours and
// font).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/gui/grid_fields.h"
#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::mainwindow {

// The columns the rules name. A key is matched ignoring letter case, except by the icon rules,
// which match it as written.
enum class PaintColumn : uint8_t {
    Other,
    // markets
    Icon,  // "icon": the market's race status
    Ip,
    RedFlag,
    Market,
    Country,
    EventType,
    Fees,
    // shared
    Liability,
    Pnl,
    Silk,
    Status,
    Num,
    // runners
    Runner,
    HedgePnl,
    BetSize,
    Selected,
    Back,
    Back2,
    Back3,
    Back4,
    Back5,
    Lay,
    Lay2,
    Lay3,
    Lay4,
    Lay5,
    InputBack,
    InputLay,
    Input,
    // trades
    BackSize,
    BackPrice,
    Return,
    LaySize,
    LayPrice,
    Trade,
    Strategy,
    MarketType,
    Error,
    Cancel,
};
PaintColumn PaintColumnOf(std::string_view key, bool exactCase = false);
// One of the ten price columns "Back" to "Back5" and "Lay" to "Lay5".
bool IsPriceColumn(PaintColumn c);

// A column's flags from its layout row.
struct PaintFlags {
    bool greenRed = false;
    bool numeric = false;
    bool icon = false;
    bool check = false;
};

// The colours (and the struck-through font of a cancelled trade) a cell gets; unset members keep
// what the cell had.
struct CellColours {
    std::optional<gui::Rgb> fore, back;
    bool struckThrough = false;
};

// What a row holds that the rules read besides the painted cell.
struct MarketPaintRow {
    Cell status;   // the "icon" cell: 1 open, 2 suspended, 3 in play, 6 closed
    Cell redFlag;  // the "Red flag" cell: 0, 12 red or 13 black
};
struct RunnerPaintRow {
    std::string_view status;   // "WINNER", "LOSER", "REMOVED", ...
    std::string_view betSize;  // back stake, CR, lay stake; a lone CR when it has none
    Cell flag;                 // the runner's flag: 0 none, 1 red, 2 black
    bool noStake() const { return betSize == "\r"; }
};
struct TradePaintRow {
    std::string_view status;  // "Open", "Closed", "Cancelled", "Settled", or the trade's error text
    Cell matchedBack, matchedLay;
    Cell requiredBack, requiredLay;
    Cell spBetsBack, spBetsLay;                    // bets on the exchange's starting price, market on close
    Cell splBetsBack, splBetsLay;                  // limit on close
    Cell showPersistenceBack, showPersistenceLay;  // 1 while the side has an unmatched part
    std::string_view persistenceBack, persistenceLay;
};

CellColours MarketCellColours(PaintColumn column, const PaintFlags& flags, const Cell& value,
                              const MarketPaintRow& row);
CellColours RunnerCellColours(PaintColumn column, const PaintFlags& flags, const Cell& value,
                              const RunnerPaintRow& row);
CellColours TradeCellColours(PaintColumn column, const PaintFlags& flags, const Cell& value,
                             const TradePaintRow& row);

// What happens to the text a cell would show.
enum class TextRule : uint8_t {
    Keep,
    Empty,
    Blank,  // one space: a side placed only at the starting price has no price to show
};
TextRule MarketCellText(PaintColumn column, const PaintFlags& flags, const Cell& value);
TextRule RunnerCellText(PaintColumn column, const PaintFlags& flags, const Cell& value,
                        const RunnerPaintRow& row);
TextRule TradeCellText(PaintColumn column, const PaintFlags& flags, const Cell& value,
                       const TradePaintRow& row);

// An icon: the image list (counted from 1) and the image in it (from 1; 0 = none).
struct CellIcon {
    int list = 0;
    int index = 0;
};
// The image lists' keys as the window holds them.
class ImageKeys {
  public:
    virtual ~ImageKeys() = default;
    // The index of the image under `key` in list `list`, 0 when there is none.
    virtual int indexOf(int list, std::string_view key) const = 0;
};
// Lists of the markets grid: 1 status symbols, 2 country flags, 3 sport symbols.
// Lists of the runners and trades grids: 1 silks, 2 runner and trade marks.
inline constexpr int kSilkList = 1;
inline constexpr int kMarkList = 2;
inline constexpr const char* kFallbackImageKey = "00";
// The icon rules change `icon` only where a rule says so. The silk columns are left to the silk
// cache (SilkKey below).
void MarketCellIcon(PaintColumn column, const PaintFlags& flags, const Cell& value, const MarketPaintRow& row,
                    const ImageKeys& keys, CellIcon& icon);
void RunnerCellIcon(PaintColumn column, const RunnerPaintRow& row, CellIcon& icon);
// `marketClosed`: the market strip's status reads "Closed".
void TradeCellIcon(PaintColumn column, const Cell& value, const TradePaintRow& row, bool marketClosed,
                   CellIcon& icon);
// The tip of every cell of a trade the exchange refused (its status is the exchange's error code,
// shown by the error mark): "Refused by the exchange: INSUFFICIENT_FUNDS". Empty for any other trade.
std::string TradeRowTip(const TradePaintRow& row);

// The silk file of a runner's silk value (as stored, a leading "*" once downloaded): "/" and "*"
// dropped, ".png" and ".jpg" made ".bmp", only letters, digits, ".", "_" and "-" kept; "" when
// nothing usable is left (the value then shows no silk and asks for none).
std::string SilkKey(std::string_view silkValue);

// The strategy drop-down: a row's text by the strategy's state, and the colour of its liability
// and profit (grey for 0, red below, green above; a 0 shows no text).
gui::Rgb SelectorRowColour(const Cell& active);
gui::Rgb SelectorFigureColour(double value);
// The market-type drop-down: the market's name by its race status; nullopt keeps the colour.
std::optional<gui::Rgb> MarketTypeNameColour(const Cell& raceStatus);
// Hover colours of both drop-downs: white on dark blue.
inline constexpr gui::Rgb kHoverBack{51, 85, 119};
inline constexpr gui::Rgb kHoverFore{255, 255, 255};

}  // namespace tarvolen::core::mainwindow
