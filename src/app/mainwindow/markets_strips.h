#pragma once
// The strips around the markets grid: the day strip (tiles of market days and the Old, Next and
// All tiles), the search strip (sport, country and status chips and the keyword box) and the
// footer with the money labels and status icons. Each works on the main window's widgets, which
// it is handed.

#include <QDateTime>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <optional>

#include "core/gui/number_format.h"
#include "core/mainwindow/markets_filters.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class crCal2;
class crLabel;
}  // namespace tarvolen::app::gui

namespace tarvolen::app::mainwindow {

// ---- day strip ----

struct DayStripWidgets {
    QWidget* strip = nullptr;                // pic_tool(2)
    QVector<gui::crCal2*>* tiles = nullptr;  // crCal; crCal(0) is made on first use
    gui::crCal2* crCalOne = nullptr;
    QPushButton* cmdCloseCal = nullptr;
    // Wires a new tile's Click and DblClick (its index given).
    std::function<void(gui::crCal2* tile, int index)> connectTile;
};

// Rebuilds the strip from the days of the database and marks the tile of `selectedDate`'s day
// (crCalIndex keeps its value when that day is not shown).
void LoadCalendarDays(DayStripWidgets& w, const QDateTime& selectedDate, int& crCalIndex,
                      core::db::Connection& db, const core::Clock& clock);
// A tile's click: it becomes the chosen one and crCalOne shows its date. Returns whether the
// focus should move to the first active market (today's tile or the All tile).
bool ChooseDayTile(DayStripWidgets& w, int index, int& crCalIndex, const core::Clock& clock);

// ---- search strip ----

struct SearchStripWidgets {
    QWidget* strip = nullptr;  // pic_tool(4)
    QVector<gui::crLabel*>* sports = nullptr;
    QVector<gui::crLabel*>* countries = nullptr;
    QVector<gui::crLabel*>* statuses = nullptr;
    gui::crLabel* keyword = nullptr;  // crSearchKeyword
    QLineEdit* txtHorsename = nullptr;
    QFont measureFont;  // the header strip's font: chip widths follow their captions in it
    // Wires a new chip's Click (its group and index given).
    std::function<void(gui::crLabel* chip, core::mainwindow::ChipGroup group, int index)> connectChip;
};

// Chip colours (Windows colour values).
inline constexpr int kChipChosen = 6568990;
inline constexpr int kChipNotChosen = 8421504;

// Lays out the chips and the keyword box within `maxX` twips; the sport list in memory becomes
// "nosport" when there are no sport chips. Returns the number of chip rows.
int LoadFilters(SearchStripWidgets& w, int maxX, core::db::Connection& db, const QString& countryDistinct,
                std::string& searchSports, const std::string& searchCountries,
                const std::string& searchStatuses);
// A chip's click: flips it and answers the group's new list (as it is stored).
std::string FlipChip(SearchStripWidgets& w, core::mainwindow::ChipGroup group, int index);

// ---- footer ----

struct FooterWidgets {
    QWidget* footer = nullptr;  // pic_tool(3)
    std::array<QLabel*, 4> money{};
    std::array<QLabel*, 8> syspic{};
};
// The footer line (while the footer is shown), the money labels and the status icons. A label's
// caption and colour are written only when they change.
void RefreshFooter(FooterWidgets& w, core::db::Connection& db, const core::Clock& clock,
                   std::optional<int64_t> queueDepth, const core::gui::FormatSettings& format,
                   const std::string& currencySymbol);
// The footer line's label (made on first use).
QLabel* FooterLine(QWidget* footer);

}  // namespace tarvolen::app::mainwindow
