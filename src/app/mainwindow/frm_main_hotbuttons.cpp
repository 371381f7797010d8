// The hot buttons: their loader and the press that makes a button's strategy current.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFrame>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/frm_main.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/strategy_lists.h"
#include "core/gui/twips.h"
#include "core/mainwindow/hot_button_writes.h"
#include "core/mainwindow/main_layout.h"
#include "core/startup/settings_load.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using core::startup::Global;

// Copies the plan's tag and caption onto button i and returns at once if that slot has no button.
// The colour is touched only when the look carries one. The button-face value restores the
// application's own button colour and clears the BackColor property; any other value is converted
// from a Windows colour and kept in BackColor. The button always ends up not bold, so a caller
// that wants it marked must bold it afterwards.
void frm_Main::setHotButtonLook(int i, const cm::HotButtonLook& look) {
    QPushButton* b = hb_[size_t(i)];
    if (!b) return;
    b->setProperty("Tag", QString::fromStdString(look.tag));
    b->setText(QString::fromStdString(look.caption));
    if (look.colour) {
        QPalette pal = b->palette();
        if (*look.colour == cm::kButtonFaceColour) {
            pal.setColor(QPalette::Button, QApplication::palette().color(QPalette::Button));
            b->setProperty("BackColor", QVariant());
        } else {
            pal.setColor(QPalette::Button, gui::FromWindowsColour(int(*look.colour)));
            b->setProperty("BackColor", qlonglong(*look.colour));
        }
        b->setPalette(pal);
    }
    setHotButtonBold(i, false);
}

// The point size is forced to 8 on every call, so bolding or unbolding also resets any other size
// the button had.
void frm_Main::setHotButtonBold(int i, bool bold) {
    QPushButton* b = hb_[size_t(i)];
    if (!b) return;
    QFont f = b->font();
    f.setBold(bold);
    f.setPointSize(8);
    b->setFont(f);
}

void frm_Main::placeHalo(int i) {
    // The halo sits 15 twips left of button i and keeps its own top, so only its horizontal
    // position follows the button.
    const cm::Rect r = twipsRect(hb_[size_t(i)]);
    moveTwips(picHalo_, r.left - 15, twipsRect(picHalo_).top);
}

void frm_Main::LoadHotButtons(int pressedButton, bool setFocus) {
    // Re-entry guard: a load reached while one is running returns without doing anything.
    if (loadingHotButtons_) return;
    loadingHotButtons_ = true;
    try {
        const bool distinct = Global().StrategyDistinctEnable == 1;
        const std::vector<cm::HotButtonRow> rows = cm::ReadHotButtonRows(db());
        std::array<std::string, 17> tags;
        for (size_t i = 0; i < tags.size(); ++i)
            tags[i] = hb_[i] ? hb_[i]->property("Tag").toString().toStdString() : "0";
        const cm::HotButtonLoadPlan plan = cm::PlanHotButtonLoad(rows, tags, distinct, btn, pressedButton);
        for (int i = 0; i <= 16; ++i) {
            const cm::HotButtonLook& look = plan.buttons[size_t(i)];
            if (!look.assigned) continue;
            setHotButtonLook(i, look);
            // A loaded button whose tag is "0" moves the bold mark and the halo to button 0.
            if (look.tag == "0") {
                setHotButtonBold(0, true);
                placeHalo(0);
            }
        }
        hb_[0]->setEnabled(plan.allEnabled);
        // In distinct mode the halo is parked at left 0; otherwise button 1 is marked and raised.
        // The press below then moves the mark and halo to whichever button it settles on.
        if (distinct) {
            moveTwips(picHalo_, 0, twipsRect(picHalo_).top);
        } else {
            setHotButtonBold(1, true);
            placeHalo(1);
            hb_[1]->raise();
        }
        btn = plan.btn;
        if (plan.presetStrategy) crLbl_[11]->setProperty("Tag", QString::fromStdString(*plan.presetStrategy));
        // The guard is cleared before the press, so a LoadHotButtons reached from inside HB_Click
        // is not skipped.
        loadingHotButtons_ = false;
        HB_Click(plan.press);
        // Focus is given only for buttons 1 to 16; 0 means no button asked for it.
        if (pressedButton != 0 && setFocus && pressedButton <= 16) hb_[size_t(pressedButton)]->setFocus();
        // What the press asked for (the grids' refresh) runs once control is back in the event loop.
    } catch (const std::exception& e) {
        // The guard is reset first so later loads are not blocked. The error is rethrown when
        // manageErrors returns false and logged otherwise.
        loadingHotButtons_ = false;
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: LoadHotButtons: (frm_Main) ") + e.what());
    }
}

void frm_Main::HB_Click(int index) {
    // An index outside 0..16, or a slot with no button, is ignored.
    if (index < 0 || index > 16 || !hb_[size_t(index)]) return;
    const bool distinct = Global().StrategyDistinctEnable == 1;
    // RedirectHotButton can settle on a different button than the one pressed, depending on its
    // tag and the distinct setting. Everything below uses that index i, and i's Tag becomes the
    // current strategy.
    const int i =
        cm::RedirectHotButton(index, hb_[size_t(index)]->property("Tag").toString().toLongLong(), distinct);
    const QString strategy = hb_[size_t(i)]->property("Tag").toString();
    crLbl_[11]->setProperty("Tag", strategy);

    gui::GridModel* ls = ls_->gridModel();
    int row = ls->rowIndex(strategy);
    // When the strategy has no row, the first row stands in if the list has any rows. On an empty
    // list row stays -1, and applyStrategyOptions then turns every option off.
    if (row < 0 && ls->rowCount() > 0) row = 0;
    if (row >= 0) crLbl_[11]->setLabel(-1, ls->value(row, ls->columnIndex("Strategy")).toString());

    // All 17 marks are cleared so that only the chosen button stays bold.
    for (int k = 0; k <= 16; ++k) setHotButtonBold(k, false);
    setHotButtonBold(i, true);
    placeHalo(i);
    hb_[size_t(i)]->raise();

    applyStrategyOptions(row);

    // The presence box changes only when a race is focused and a stored value exists; a read error
    // is trapped.
    if (FocusedRaceId > 0) {
        trapped([&] {
            if (auto selected = cm::ReadMarketPresence(db(), FocusedRaceId, strategy.toLongLong()))
                chkMarketPresence_->setChecked(*selected);
        });
    }

    CloseFloatingPanels();
    closeDropDowns();

    gui::Grid* runners = LV(2);
    // The current cell is captured before the refreshes, which can reset it. With no runners grid
    // the index is invalid and nothing is restored.
    const QModelIndex current = runners ? runners->currentIndex() : QModelIndex();
    RefreshGridNow(2, false);
    RefreshGridNow(3, true);
    // The runners grid's row comes back once the queued refreshes ran.
    if (current.isValid()) {
        const int row = current.row(), col = current.column();
        // The timer is bound to the runners grid as its context, and the row is checked against
        // the new row count because the refresh can shrink the list.
        QTimer::singleShot(0, runners, [runners, row, col] {
            if (row < runners->gridModel()->rowCount())
                runners->setCurrentIndex(runners->gridModel()->index(row, col));
        });
    }
    laspricedownload = "0";
}

// Shows or hides the per-strategy inputs from the strategy list's row lsRow. A row of -1 reads
// every option as off, and only the exact value "y" counts as on.
void frm_Main::applyStrategyOptions(int lsRow) {
    gui::GridModel* ls = ls_->gridModel();
    auto option = [&](const char* key) {
        return lsRow >= 0 && ls->value(lsRow, ls->columnIndex(key)).toString() == "y";
    };
    if (gui::Grid* runners = LV(2)) {
        const std::pair<const char*, const char*> columns[] = {{"show_input_checks", "Selected"},
                                                               {"show_input_back", "Input Back"},
                                                               {"show_input_lay", "Input Lay"},
                                                               {"show_input_3", "Input"}};
        for (const auto& [setting, key] : columns) {
            const int c = runners->gridModel()->columnIndex(key);
            // A column missing from the runners model (index below 0) is skipped.
            if (c >= 0) runners->setColumnVisible(c, option(setting));
        }
    }
    const bool presence = option("market_check_presence");
    crLbl_[15]->setVisible(presence);
    // When presence is off, the checkbox is moved to -675, above the strip's visible area, rather
    // than hidden.
    moveTwips(chkMarketPresence_, twipsRect(chkMarketPresence_).left, presence ? 675 : -675);
    // The select-all box needs both the input checks and the select_all option.
    checkAll_->setVisible(option("show_input_checks") && option("select_all"));
}

}  // namespace tarvolen::app::mainwindow

// ---- the hot buttons' menu ----

namespace tarvolen::app::mainwindow {

void frm_Main::fillHotButtonMenu() {
    QVector<gui::StrategyFilterEntry> strategies;
    for (const auto& s : gc::ReadHotButtonStrategies(db()))
        strategies.push_back({s.id, QString::fromStdString(s.descr)});
    gui::FillStrategiesMenu(ddmstrategies_, strategies);
}

void frm_Main::HB_MouseUp(int index, Qt::MouseButton button) {
    // The menu is rebuilt on every mouse-up, and btn is recorded for any button, so menu actions
    // act on the last button released over.
    trapped([&] { fillHotButtonMenu(); });
    btn = index;
    // Only a right click on buttons 1 to 16 opens the menu, and it first makes that button
    // current.
    if (button != Qt::RightButton || index < 1 || index > 16) return;
    HB_Click(index);
    hb_[size_t(index)]->setFocus();
    const QString tag = hb_[size_t(index)]->property("Tag").toString();
    // Button 1 hides the disable item and every strategy item. The disable item is enabled only
    // for a tag other than "0" or "1".
    const bool freeHand = index == 1;
    for (QAction* a : ddmstrategies_->actions()) {
        const QString name = a->objectName();
        if (name == "mnudisable") {
            a->setVisible(!freeHand);
            a->setEnabled(tag != "0" && tag != "1");
        } else if (name == "mnuBackgroundColor") {
            // A background colour can be set on button 1, or on another button only while the
            // current strategy is non-zero.
            a->setEnabled(freeHand || CurrentStrategy().toLongLong() != 0);
        } else if (name == "trat200000") {
            a->setVisible(!freeHand);
        } else if (a->property("strategyId").isValid()) {
            a->setVisible(!freeHand);
        }
    }
    ddmstrategies_->popup(QCursor::pos());
}

void frm_Main::hotButtonMenuTriggered(QAction* item) {
    // Items that carry a strategyId are checked first, so such an item is never treated as one of
    // the named actions.
    if (item->property("strategyId").isValid())
        mnusubstrategies_Click(item->property("strategyId").toLongLong());
    else if (item->objectName() == "mnudisable")
        mnudisable_Click();
    else if (item->objectName() == "mnuBackgroundColor")
        mnuBackgroundColor_Click();
}

void frm_Main::mnusubstrategies_Click(int64_t strategyId) {
    if (btn < 1 || btn > 16) return;
    const QString caption =
        prompts().inputText(this, "Hot Button Text", "Insert a short text to show on the button", QString());
    // An empty caption, whether from a cancel or a blank entry, leaves the button as it was.
    if (caption.isEmpty()) return;
    hb_[size_t(btn)]->setText(caption);
    trapped([&] { cm::AssignHotButton(db(), btn, caption.toStdString(), strategyId); });
    // The reload presses the edited button and gives it focus.
    LoadHotButtons(btn, true);
}

void frm_Main::mnudisable_Click() {
    ClearHotButton();
    LoadHotButtons(btn, false);
}

void frm_Main::ClearHotButton() {
    if (btn < 1 || btn > 16) return;
    // The button is blanked and its Tag reset to "0" even if the database write fails, because the
    // error is trapped.
    trapped([&] { cm::ClearHotButton(db(), btn); });
    hb_[size_t(btn)]->setText(QString());
    hb_[size_t(btn)]->setProperty("Tag", "0");
}

void frm_Main::mnuBackgroundColor_Click() {
    if (btn < 1 || btn > 16) return;
    const int colour = prompts().chooseColour(this);
    // -1 from the colour prompt means nothing was chosen.
    if (colour == -1) return;
    trapped([&] { cm::ColourHotButton(db(), btn, colour); });
    LoadHotButtons(btn, false);
}

}  // namespace tarvolen::app::mainwindow
