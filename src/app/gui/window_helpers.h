#pragma once
// Helpers every window shares: remembered placement, the open-window test, combo drop-down
// sizing, the strategy filter and hot-button strategies menu, the colour chooser, and the
// header box panels.

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/gui/gui_value_store.h"

class QComboBox;
class QMenu;
class QWidget;

namespace tarvolen::app::gui {

// The hourglass while a command works (for as long as the object lives).
class BusyCursor final {
  public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

class Prompts;

// Runs a handler's step. With error trapping on, a failure is logged as "ERROR: (<window>)
// <what>: <reason>", shown in a box titled `boxTitle` over `owner` when a title is given, and the
// handler goes on (false); with trapping off the failure propagates.
bool TrappedStep(const char* window, const char* what, const std::function<void()>& step,
                 QWidget* owner = nullptr, Prompts* prompts = nullptr, const QString& boxTitle = {});

// Restores the window's rectangle (twips in the store) and then its state, so a window stored
// maximised returns to its remembered rectangle when restored. Uses the window's objectName.
void LoadWindowPosition(QWidget* window, core::gui::GuiValueStore& store);
// Moves the window, and shrinks it when it is larger, so that it lies whole inside the usable
// part of its screen (`screenArea`; empty: the window's screen). A window not shown yet, which has
// no frame, is left where it is when it lies inside; else a title bar and borders are allowed for.
void FitWindowToScreen(QWidget* window, const QRect& screenArea = {});
// Stores the rectangle (normal state) or the outer size (maximised) and the state; a minimised
// window stores nothing.
void SaveWindowPosition(QWidget* window, core::gui::GuiValueStore& store);

// True when an open top-level window of the program has exactly this objectName (case counts).
bool IsFormLoaded(const QString& name);

// Lets the combo's open list show as many entries as fit above `bottomPx` (window coordinates).
void FitComboDropDown(QComboBox* combo, int bottomPx);

// One entry of a strategy filter list: id 0 = all strategies, 900000000 = the groups'
// separator, above it a strategy group.
struct StrategyFilterEntry {
    int64_t id = 0;
    QString descr;
    QString group;  // a strategy group's name; "" for the other entries
};
inline constexpr int64_t kStrategyGroupBase = 900000000;
// The item role that holds a group entry's name (the item data holds its id).
inline constexpr int kStrategyGroupRole = Qt::UserRole + 7;
// Refills the list keeping the chosen entry (a group by its name, any other by its id; the
// first entry when it is gone); strategies show as "<id>) <descr>". The chosen position goes
// to the list's "tag" property too.
void FillStrategyFilter(QComboBox* list, const QVector<StrategyFilterEntry>& entries);
// Rebuilds the hot-button strategies menu: one item per strategy, id as data, after the
// menu's fixed items (those without a strategy id are kept).
void FillStrategiesMenu(QMenu* menu, const QVector<StrategyFilterEntry>& strategies);

// The colour chooser's eight preset custom colours (the other slots black).
QVector<QColor> ColourPresets();
// Shows the colour dialog with the presets; the chosen colour as a Windows colour value (red in
// the low byte), or -1 when cancelled.
int ChooseColour(QWidget* owner);
inline int ToWindowsColour(const QColor& c) {
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}
inline QColor FromWindowsColour(int v) {
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// Header box panels (Picture1(0..3), nullptr for a missing element) above the grids (LV(1..)).
// Heights come from "\<form>\boxes" "box<i>_height" (twips).
struct BoxPanels {
    QString formName;
    QList<QWidget*> boxes;
    QList<QWidget*> grids;
};
// Stretches the boxes to the window's inner width and the grids to the width and the
// remaining height.
void LayoutBoxes(QWidget* window, const BoxPanels& panels, bool withBoxes);
// Gives every box its stored height, stacks them downward from the first and puts the grids
// under the last.
void RestoreBoxHeights(const BoxPanels& panels, core::gui::GuiValueStore& store);
// The Search toggle: collapses box i (stores "0") or opens it to its stored maximum height;
// returns whether it is open now. Then lays the boxes out again.
bool ToggleSearchBox(const BoxPanels& panels, core::gui::GuiValueStore& store, int box, bool open);

}  // namespace tarvolen::app::gui
