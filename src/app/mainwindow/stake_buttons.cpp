/*
 * Builds the bet panel's five stake buttons, fills their captions and Tags from the stored sizes,
 * and routes their clicks. A left click turns the button's caption into a stake through
 * cm::StakeFromCaption and hands it to host_.clicked. A right click is caught by the event filter,
 * which records lastSizeBtn and pops up the edit menu. The menu's action asks for a new size,
 * rewrites that button when the answer is accepted, then saves all five Tags. lastSizeBtn is the
 * state that links a right click to the later menu action.
 */
#include "app/mainwindow/stake_buttons.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include "app/mainwindow/main_error_trap.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_state.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {
// The lefts are in twips, each 765 twips after the previous one, and are turned into pixels at
// construction.
constexpr int kButtonLefts[5] = {90, 855, 1620, 2385, 3150};
constexpr int kButtonTop = 1830, kButtonWidth = 720, kButtonHeight = 315;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
}  // namespace

StakeButtons::StakeButtons(QWidget* panel, Host host, cm::UserNumberFormat format)
    : QObject(panel), host_(std::move(host)), format_(std::move(format)) {
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(panel);
        b->setObjectName(QString("btnSize_%1").arg(i));
        // Tag stays empty until load fills it, and mnusubeditsize_Click saves whatever each Tag
        // holds.
        b->setProperty("Tag", QString());
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(gc::TwipsToPixels(kButtonLefts[i]), gc::TwipsToPixels(kButtonTop),
                       gc::TwipsToPixels(kButtonWidth), gc::TwipsToPixels(kButtonHeight));
        connect(b, &QPushButton::clicked, this, [this, i] { btnSize_Click(i); });
        // The filter is the only route from a right click to btnSize_MouseUp, because clicked
        // fires for left clicks only by default.
        b->installEventFilter(this);
        buttons_[size_t(i)] = b;
    }
    mnuEditSize_ = new QMenu(panel);
    mnuEditSize_->setObjectName("mnuEditSize");
    QAction* edit = mnuEditSize_->addAction("Edit Size");
    edit->setObjectName("mnusubeditsize");
    connect(edit, &QAction::triggered, this, &StakeButtons::mnusubeditsize_Click);
}

void StakeButtons::load(const std::optional<std::string>& btnSizes) {
    const auto buttons = cm::StakeButtons(btnSizes, format_.currencySymbol, format_.decimalSeparator);
    for (size_t i = 0; i < buttons.size(); ++i) {
        buttons_[i]->setText(qs(buttons[i].caption));
        buttons_[i]->setProperty("Tag", qs(buttons[i].tag));
    }
}

QPushButton* StakeButtons::button(int index) const {
    // An index outside 0 to 4 yields null, which every caller here tests before use.
    return index >= 0 && index < 5 ? buttons_[size_t(index)] : nullptr;
}

void StakeButtons::setEnabled(bool enabled) {
    for (QPushButton* b : buttons_) b->setEnabled(enabled);
}

void StakeButtons::btnSize_Click(int index) {
    QPushButton* b = button(index);
    // When no clicked callback is set, a click does nothing.
    if (!b || !host_.clicked) return;
    host_.clicked(qs(cm::StakeFromCaption(b->text().toStdString(), format_)));
}

void StakeButtons::btnSize_MouseUp(int index, Qt::MouseButton button, const QPoint& globalPos) {
    if (button != Qt::RightButton || !this->button(index)) return;
    lastSizeBtn = index;
    mnuEditSize_->popup(globalPos);
}

void StakeButtons::mnusubeditsize_Click() {
    // lastSizeBtn starts at 0, so the menu edits button 0 if it fires before any right click.
    QPushButton* b = button(lastSizeBtn);
    if (!b) return;
    const QString initial = qs(cm::StakeFromCaption(b->text().toStdString(), format_));
    const QString answer =
        host_.askSize ? host_.askSize("Insert the size of the button", initial) : QString();
    // When EditedStakeButton returns no tag, the caption and Tag stay as they were.
    if (const auto tag = cm::EditedStakeButton(answer.toStdString(), format_)) {
        // The caption shows the amount as typed (without a currency symbol typed with it).
        const QString typed = qs(cm::StakeFromCaption(answer.trimmed().toStdString(), format_)).trimmed();
        b->setText(typed + qs(format_.currencySymbol));
        b->setProperty("Tag", qs(*tag));
    }
    // The amounts are stored every time, changed or not.
    cm::StakeButtonTags tags;
    for (size_t i = 0; i < tags.size(); ++i) tags[i] = buttons_[i]->property("Tag").toString().toStdString();
    MainWindowStep("mnusubeditsize_Click", [&] { cm::SaveStakeButtons(host_.db(), tags); });
}

bool StakeButtons::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int i = 0; i < 5; ++i) {
            if (watched != buttons_[size_t(i)]) continue;
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::RightButton) {
                btnSize_MouseUp(i, me->button(), me->globalPosition().toPoint());
                // Returning true consumes the right-button release, so the button itself never
                // sees it.
                return true;
            }
        }
    }
    // Left releases and all other events pass on to the normal handling.
    return QObject::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
