/*
 * Window plumbing shared by the windows. It handles placement kept in twips through a
 * GuiValueStore, fitting windows to the screen, refilling the strategy combo and menu, the colour
 * dialog, stacking the header boxes, and an error trap around handler steps. The core::gui
 * functions (LoadPlacement, FitIntoArea, StackBoxes, GridHeightBelowBoxes, FitComboDropDown) do
 * the arithmetic; the functions here read widget geometry in pixels, convert it, and apply the
 * answer. RestoreBoxHeights and ToggleSearchBox share the "\<form>\boxes" keys; ToggleSearchBox
 * writes them before stacking again.
 */
#include "app/gui/window_helpers.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include "app/gui/database_waits.h"
#include "app/gui/prompts.h"
#include "core/base/log.h"
#include "core/gui/number_format.h"
#include "core/gui/panel_geometry.h"
#include "core/gui/twips.h"
#include "core/gui/window_placement.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

namespace {
// The whole screen, not its available area. It falls back to the primary screen, then to a fixed
// 1920x1080 when no screen exists.
QSize screenSize(QWidget* w) {
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(1920, 1080);
}
}  // namespace

void LoadWindowPosition(QWidget* window, gc::GuiValueStore& store) {
    const QSize screen = screenSize(window);
    const gc::StoredPlacement p =
        gc::LoadPlacement(store, window->objectName().toStdString(), gc::PixelsToTwips(screen.width()),
                          gc::PixelsToTwips(screen.height()));
    // Starts from the current geometry, so a value the store lacks keeps the present place or
    // size; width and height never drop below 1 pixel.
    QRect r = window->geometry();
    if (p.left) r.moveLeft(gc::TwipsToPixels(*p.left));
    if (p.top) r.moveTop(gc::TwipsToPixels(*p.top));
    if (p.width) r.setWidth(std::max(1, gc::TwipsToPixels(*p.width)));
    if (p.height) r.setHeight(std::max(1, gc::TwipsToPixels(*p.height)));
    window->setGeometry(r);
    // Fitting runs before the state is applied, so the remembered normal rectangle is on screen
    // when a maximised window is later restored.
    FitWindowToScreen(window);
    if (p.state) {
        // Both flags are cleared first, so the stored state replaces the current one; a stored
        // value other than 1 or 2 leaves the window normal.
        Qt::WindowStates s = window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
        if (*p.state == 2) s |= Qt::WindowMaximized;
        if (*p.state == 1) s |= Qt::WindowMinimized;
        window->setWindowState(s);
    }
}

void FitWindowToScreen(QWidget* window, const QRect& screenArea) {
    QRect usable = screenArea;
    // With no area given, the screen's available geometry is used; with no screen at all, the
    // window is left unchanged.
    if (usable.isEmpty()) {
        QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!s) return;
        usable = s->availableGeometry();
    }
    const QRect inside = window->geometry();
    const QRect outer = window->frameGeometry();
    const gc::PixelRect area{usable.left(), usable.top(), usable.width(), usable.height()};
    const gc::PixelRect now{inside.left(), inside.top(), inside.width(), inside.height()};
    gc::FrameMargins frame;
    // A shown window's margins are the gaps between frame and client rectangles, e.g. client left
    // 108, top 130 and frame left 100, top 100 give margins 8 and 30.
    if (outer != inside) {
        frame = {inside.left() - outer.left(), inside.top() - outer.top(), outer.right() - inside.right(),
                 outer.bottom() - inside.bottom()};
    } else {
        // Not shown yet, so without its frame: a window that lies inside the screen keeps its
        // place; one that does not is fitted allowing for a title bar and thin borders.
        if (gc::FitIntoArea(now, frame, area) == now) return;
        frame = {4, 30, 4, 4};
    }
    // FitIntoArea takes the client rectangle and the margins; an unchanged answer means the window
    // is not touched.
    const gc::PixelRect fitted = gc::FitIntoArea(now, frame, area);
    if (fitted == now) return;
    window->setGeometry(fitted.left, fitted.top, fitted.width, fitted.height);
}

void SaveWindowPosition(QWidget* window, gc::GuiValueStore& store) {
    gc::CurrentPlacement p;
    const Qt::WindowStates s = window->windowState();
    // When both flags are set, minimised wins.
    p.state = s & Qt::WindowMinimized   ? gc::WindowState::Minimised
              : s & Qt::WindowMaximized ? gc::WindowState::Maximised
                                        : gc::WindowState::Normal;
    // The client rectangle is converted to twips; the outer frame size goes along separately.
    const QRect r = window->geometry();
    p.left = gc::PixelsToTwips(r.left());
    p.top = gc::PixelsToTwips(r.top());
    p.width = gc::PixelsToTwips(r.width());
    p.height = gc::PixelsToTwips(r.height());
    const QRect outer = window->frameGeometry();
    gc::SavePlacement(store, window->objectName().toStdString(), p, gc::PixelsToTwips(outer.width()),
                      gc::PixelsToTwips(outer.height()));
}

// Every top-level widget is compared, hidden ones included, by exact name.
bool IsFormLoaded(const QString& name) {
    bool found = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) found = true;
    return found;
}

void FitComboDropDown(QComboBox* combo, int bottomPx) {
    const QRect g = combo->geometry();
    // When the core helper gives no answer, the visible count stays as it was; otherwise at least
    // one entry shows.
    if (auto fit = gc::FitComboDropDown(combo->count(), g.top(), g.height(), bottomPx))
        combo->setMaxVisibleItems(std::max(1, fit->shown));
}

void FillStrategyFilter(QComboBox* list, const QVector<StrategyFilterEntry>& entries) {
    // The list is disabled and its signals are blocked during the refill, so clear and addItem
    // reach no handler; both are undone at the end.
    list->setEnabled(false);
    // The old choice is read before the clear: its id (0 when nothing was chosen) and its group
    // name.
    const int64_t chosen = list->currentIndex() >= 0 ? list->currentData().toLongLong() : 0;
    const QString chosenGroup =
        list->currentIndex() >= 0 ? list->currentData(kStrategyGroupRole).toString() : QString();
    list->blockSignals(true);
    list->clear();
    int keep = -1;
    for (int n = 0; n < entries.size(); ++n) {
        const auto& e = entries[n];
        // Id 0 and group ids show descr alone; a strategy with id 17 and descr "Breakout" shows
        // "17) Breakout".
        const bool plain = e.id == 0 || e.id >= kStrategyGroupBase;
        list->addItem(plain ? e.descr : QString("%1) %2").arg(e.id).arg(e.descr),
                      QVariant::fromValue<qlonglong>(e.id));
        if (!e.group.isEmpty()) list->setItemData(n, e.group, kStrategyGroupRole);
        // A group is matched by name, ignoring case; any other entry is matched by id among the
        // entries without a group. When entries repeat, the first match wins.
        const bool same = chosenGroup.isEmpty() ? e.group.isEmpty() && e.id == chosen
                                                : e.group.compare(chosenGroup, Qt::CaseInsensitive) == 0;
        if (same && keep < 0) keep = n;
    }
    // With no match, the first entry is chosen; an empty list gets -1 (no selection), which goes
    // to "tag" too.
    const int pos = keep >= 0 ? keep : (entries.isEmpty() ? -1 : 0);
    list->setCurrentIndex(pos);
    list->setProperty("tag", pos);
    list->blockSignals(false);
    list->setEnabled(true);
}

void FillStrategiesMenu(QMenu* menu, const QVector<StrategyFilterEntry>& strategies) {
    // Only actions marked with strategyId are removed, and they are deleted through the event loop
    // rather than at once.
    for (QAction* a : menu->actions())
        if (a->property("strategyId").isValid()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    for (const auto& s : strategies) {
        QAction* a = menu->addAction(s.descr);
        a->setData(QVariant::fromValue<qlonglong>(s.id));
        // The property marks the action as a strategy item, so the next refill removes it.
        a->setProperty("strategyId", QVariant::fromValue<qlonglong>(s.id));
    }
}

QVector<QColor> ColourPresets() {
    // Eight set colours, padded with black to the sixteen custom slots.
    QVector<QColor> c = {{232, 172, 223}, {200, 208, 229}, {220, 40, 40}, {0, 128, 0},
                         {111, 111, 255}, {200, 80, 0},    {0, 192, 192}, {240, 240, 240}};
    while (c.size() < 16) c.push_back(QColor(0, 0, 0));
    return c;
}

int ChooseColour(QWidget* owner) {
    const QVector<QColor> presets = ColourPresets();
    // Bounded by the dialog's slot count as well, so no slot beyond it is written.
    for (int i = 0; i < presets.size() && i < QColorDialog::customCount(); ++i)
        QColorDialog::setCustomColor(i, presets[i]);
    const QColor c = QColorDialog::getColor(QColor(0, 0, 0), owner);
    // Starts at black; a cancel returns an invalid colour and gives -1. E.g. red 255, green 128,
    // blue 0 gives 255 | 128<<8 = 33023.
    return c.isValid() ? ToWindowsColour(c) : -1;
}

void LayoutBoxes(QWidget* window, const BoxPanels& panels, bool withBoxes) {
    const QSize inner = window->contentsRect().size();
    const int innerW = gc::PixelsToTwips(inner.width()), innerH = gc::PixelsToTwips(inner.height());
    std::vector<int> heights;
    // Boxes are widened only, and their heights feed the grid height; without boxes, heights stays
    // empty.
    if (withBoxes) {
        for (QWidget* box : panels.boxes) {
            if (!box) continue;
            if (box->width() != inner.width()) box->resize(inner.width(), box->height());
            heights.push_back(gc::PixelsToTwips(box->height()));
        }
    }
    const auto gridHeight = gc::GridHeightBelowBoxes(innerH, heights);
    for (QWidget* grid : panels.grids) {
        if (!grid) continue;
        const int w = gc::TwipsToPixels(gc::GridWidthFor(innerW));
        // With no height from GridHeightBelowBoxes, a grid keeps its own height.
        const int h = gridHeight ? gc::TwipsToPixels(*gridHeight) : grid->height();
        if (grid->size() != QSize(w, h)) grid->resize(w, h);
        // Grids are shown even if they were hidden before.
        grid->setVisible(true);
    }
}

void RestoreBoxHeights(const BoxPanels& panels, gc::GuiValueStore& store) {
    QWidget* first = panels.boxes.value(0);
    // Stacking starts at the first box's top, or at 0 when there is no first box.
    const int top = first ? gc::PixelsToTwips(first->y()) : 0;
    int current = 0;
    std::vector<std::optional<int>> stored;
    const std::string path = "\\" + panels.formName.toStdString() + "\\boxes";
    for (int i = 0; i < panels.boxes.size(); ++i) {
        // current sums the heights of the present boxes. A missing box still gets a slot in
        // stored, so indexes match box numbers.
        if (QWidget* b = panels.boxes[i]) current += gc::PixelsToTwips(b->height());
        const gc::StoredGuiValue v = store.read(path, "box" + std::to_string(i) + "_height");
        std::optional<int> h;
        // A missing or unparsable entry gives no stored height; a fractional number is truncated
        // by the cast.
        if (v.exists && v.value)
            if (auto n = gc::ParseNumber(*v.value)) h = static_cast<int>(*n);
        stored.push_back(h);
    }
    const gc::BoxStack s = gc::StackBoxes(top, stored, current);
    auto place = [&](int i) {
        if (QWidget* b = panels.boxes[i])
            b->setGeometry(b->x(), gc::TwipsToPixels(s.tops[size_t(i)]), b->width(),
                           gc::TwipsToPixels(s.heights[size_t(i)]));
    };
    // StackBoxes chooses the order of placing; each box keeps its x and width.
    if (s.applyFromLast)
        for (int i = int(panels.boxes.size()) - 1; i >= 0; --i) place(i);
    else
        for (int i = 0; i < panels.boxes.size(); ++i) place(i);
    // Grids move only vertically, and only when there are boxes.
    if (!panels.boxes.isEmpty())
        for (QWidget* grid : panels.grids)
            if (grid) grid->move(grid->x(), gc::TwipsToPixels(s.gridsTop));
}

bool ToggleSearchBox(const BoxPanels& panels, gc::GuiValueStore& store, int box, bool open) {
    const std::string path = "\\" + panels.formName.toStdString() + "\\boxes";
    const std::string name = "box" + std::to_string(box);
    if (open) {
        // `open` is the state before the toggle: an open box collapses by storing a height of 0.
        store.write(path, name + "_height", "0");
    } else {
        // Reopening uses the stored "_maxheight"; without one, the box stays at 0.
        store.write(path, name + "_height", store.text(path, name + "_maxheight").value_or("0"));
    }
    RestoreBoxHeights(panels, store);
    return !open;
}

BusyCursor::BusyCursor() {
    // Qt stacks override cursors, so nested BusyCursors each restore one level when they end.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QGuiApplication::restoreOverrideCursor();
}

bool TrappedStep(const char* window, const char* what, const std::function<void()>& step, QWidget* owner,
                 Prompts* prompts, const QString& boxTitle) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        // With error management off, `throw;` rethrows the original exception. Anything not
        // derived from std::exception is never caught here.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (") + window + ") " + what + ": " + e.what());
        // The box appears only when both prompts and a title are given; otherwise the exception
        // goes to TellDatabaseBusy.
        if (prompts && !boxTitle.isEmpty())
            prompts->message(owner, Prompts::Icon::Critical, boxTitle, QString::fromStdString(e.what()));
        else
            TellDatabaseBusy(e, owner);
        // false tells the handler that the step failed but that it may go on.
        return false;
    }
}

}  // namespace tarvolen::app::gui
