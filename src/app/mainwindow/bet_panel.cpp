/*
 * A floating bet-entry panel that mirrors a panel model: user edits and option, persistence and
 * tick clicks are written into model_, and render() then redraws the widgets from it, with
 * rendering_ keeping the handlers from feeding render()'s own writes back. build() lays out three
 * editable boxes, two grey masks, persistence buttons, option checkboxes, tick and price-list
 * buttons and stake buttons, all placed in twips. open() loads a bet target and starting texts,
 * showPanel() shows the panel, and cmd_Input_Click() hands the model to cm::RunPanelCommand and
 * decides from its result whether the panel stays open with a message or hides and calls the host.
 */
#include "app/mainwindow/bet_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include "app/mainwindow/main_error_trap.h"
#include "app/mainwindow/panel_parts.h"
#include "app/mainwindow/price_list.h"
#include "app/mainwindow/stake_buttons.h"
#include "core/gui/twips.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using cm::PanelBox;
using cm::PanelOption;

namespace {

const QColor kGrey(0xE0, 0xE0, 0xE0);    // a locked box
const QColor kChosen(0xC0, 0xC0, 0xC0);  // the chosen persistence
const QColor kBackArea(200, 208, 229);   // the input area of a back bet
const QColor kLayArea(232, 172, 223);    // ... of a lay bet
// Masks sit at the boxes' own top (510 twips) when shown; -1510 puts them well above the panel,
// out of sight.
constexpr int kMaskShownTop = 510, kMaskHiddenTop = -1510;
// Also handed to the price list's placement input, so the list is placed relative to this button.
constexpr int kPriceListButtonLeft = 1425, kPriceListButtonTop = 525;
constexpr int kInputAreaLeft = 105;

// The place button's pictures pic_back and pic_lay.
QPixmap sidePicture(bool back) {
    return ActionPicture(back ? QColor(80, 130, 210) : QColor(210, 90, 170), back ? "BACK" : "LAY");
}

}  // namespace

BetPanel::BetPanel(Host host, cm::UserNumberFormat format, QWidget* parent)
    : FloatingPanel(parent), host_(std::move(host)), model_(std::move(format)) {
    setObjectName("pic_Input");
    build();
    render();
    hide();
}

BetPanel::~BetPanel() = default;

void BetPanel::build() {
    resize(gc::TwipsToPixels(kWidth), gc::TwipsToPixels(kHeight));
    const QFont bold = PanelFonts(this);
    const QFont small = font();

    runnerName_ = TwipsLabel(this, "lbl_HorseName_1", {}, 45, 60, 3885, 255);
    runnerName_->setFont(bold);
    runnerName_->setAlignment(Qt::AlignCenter);
    close_ = PanelCloseBox(this, "cmd_Input_1", 3675);
    connect(close_, &QToolButton::clicked, this, [this] { cmd_Input_Click(1); });

    picture5_ = PanelInputArea(this, "Picture5", kBackArea, kInputAreaLeft, 345, 3765, 1410);
    strategyName_ = TwipsLabel(picture5_, "lbl_HorseName_0", {}, 75, 45, 3645, 225);
    strategyName_->setFont(bold);
    strategyName_->setAlignment(Qt::AlignCenter);

    TwipsLabel(picture5_, "Label2_1", "Persist.", 150, 300, 600, 210);
    const char* persistCaptions[3] = {"VOID", "SP", "KEEP"};
    for (int i = 0; i < 3; ++i) {
        auto* b = PanelButton(picture5_, qPrintable(QString("btnPersist_%1").arg(i)), persistCaptions[i], 120,
                              510 + 270 * i, 555, 270);
        connect(b, &QPushButton::clicked, this, [this, i] { btnPersist_Click(i); });
        persist_[size_t(i)] = b;
    }

    TwipsLabel(picture5_, "Label2_0", "Price", 795, 300, 600, 210);
    currency_ = TwipsLabel(picture5_, "lbl_Input_1", QString::fromStdString(model_.format().currencySymbol),
                           1725, 300, 150, 210);
    TwipsLabel(picture5_, "Label2_2", "Size", 1875, 300, 700, 210);
    winCaption_ = TwipsLabel(picture5_, "Label2_3", "Potential win", 2745, 300, 1000, 210);

    // Rows give left, top, width and height in twips: box 0 under the Price caption, box 1 under
    // Size, box 2 under Potential win, then the two masks, each at the left of the box it covers
    // and at the hidden top.
    const int boxPlaces[5][4] = {{780, 510, 645, 270},
                                 {1725, 510, 915, 270},
                                 {2730, 510, 915, 270},
                                 {780, kMaskHiddenTop, 645, 285},
                                 {2730, kMaskHiddenTop, 915, 285}};
    for (int i = 0; i < 5; ++i) {
        auto* e = new QLineEdit(picture5_);
        e->setObjectName(QString("combo_Input_%1").arg(i));
        e->setFrame(true);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        PlaceTwips(e, boxPlaces[i][0], boxPlaces[i][1], boxPlaces[i][2], boxPlaces[i][3]);
        e->installEventFilter(this);
        if (i < 3) {
            const auto box = static_cast<PanelBox>(i);
            // textEdited fires on user typing only, so the model takes what the user typed and
            // render() then shows the model's view of all boxes.
            connect(e, &QLineEdit::textEdited, this, [this, box](const QString& text) {
                if (rendering_) return;
                model_.setText(box, text.toStdString());
                render();
            });
        } else {
            // The masks are grey, locked and empty.
            e->setReadOnly(true);
            e->setFocusPolicy(Qt::NoFocus);
            SetBack(e, kGrey, QPalette::Base);
        }
        boxes_[size_t(i)] = e;
    }
    pricelist_ = new QToolButton(picture5_);
    pricelist_->setObjectName("pricelist");
    pricelist_->setArrowType(Qt::DownArrow);
    pricelist_->setFocusPolicy(Qt::NoFocus);
    PlaceTwips(pricelist_, kPriceListButtonLeft, kPriceListButtonTop, 210, 240);
    connect(pricelist_, &QToolButton::clicked, this, &BetPanel::pricelist_Click);
    for (int i = 0; i < 2; ++i) {
        auto* t = new QToolButton(picture5_);
        t->setObjectName(QString("adjust_price_%1").arg(i));
        t->setArrowType(i == 0 ? Qt::DownArrow : Qt::UpArrow);
        t->setFocusPolicy(Qt::NoFocus);
        PlaceTwips(t, i == 0 ? 780 : 1110, 810, 315, 240);
        connect(t, &QToolButton::clicked, this, [this, i] { adjust_price_Click(i); });
        ticks_[size_t(i)] = t;
    }

    // The option boxes and their labels LabelInpOpt(0..4): Trail, Auto Size, SP Limit, Dutching
    // Ratio, SP Order.
    struct Option {
        const char* box;
        const char* caption;
        int left, top;
    };
    const Option opts[5] = {{"chk_Follow", "Trail", 780, 1110},
                            {"chk_AutoSize", "Auto Size", 2730, 840},
                            {"chk_splimit", "SP Limit", 1725, 1110},
                            {"chck_DutchRatio", "Dutching Ratio", 2730, 1110},
                            {"chk_sporder", "SP Order", 1725, 840}};
    for (int i = 0; i < 5; ++i) {
        auto* c = new QCheckBox(picture5_);
        c->setObjectName(opts[i].box);
        c->setFocusPolicy(Qt::NoFocus);
        PlaceTwips(c, opts[i].left, opts[i].top, 240, 240);
        const auto o = static_cast<PanelOption>(i);
        // clicked fires only on a user click, not on the setChecked() calls in render(), so only
        // real clicks reach the model.
        connect(c, &QCheckBox::clicked, this, [this, o](bool on) {
            if (rendering_) return;
            model_.setOption(o, on);
            render();
        });
        options_[size_t(i)] = c;
        // On the panel itself, so that "Dutching Ratio" may run past the input area's edge.
        QLabel* l = TwipsLabel(this, qPrintable(QString("LabelInpOpt_%1").arg(i)), opts[i].caption,
                               kInputAreaLeft + opts[i].left + 225, 345 + opts[i].top,
                               kWidth - kInputAreaLeft - opts[i].left - 240, 240);
        // The label just made sits in panel coordinates: for Trail its left is 105 + 780 + 225 =
        // 1110 twips and its top 345 + 1110 = 1455, and its width of kWidth - 105 - 780 - 240 ends
        // it 15 twips short of the panel's right edge.
        QFont f = small;
        f.setPixelSize(9);
        l->setFont(f);
        // The filter turns a mouse release on the label into LabelInpOpt_Click().
        l->installEventFilter(this);
        optionLabels_[size_t(i)] = l;
    }

    StakeButtons::Host stakeHost;
    stakeHost.db = [this]() -> core::db::Connection& { return host_.db(); };
    stakeHost.askSize = [this](const QString& prompt, const QString& initial) {
        // Without an askSize callback the prompt yields an empty string.
        return host_.askSize ? host_.askSize(prompt, initial) : QString();
    };
    stakeHost.clicked = [this](const QString& stake) { stakeButtonClicked(stake); };
    stakeButtons_ = new StakeButtons(this, std::move(stakeHost), model_.format());

    message_ = TwipsLabel(this, "lblStrategyActive_0", {}, 105, 2220, 1485, 405);
    StyleMessageLine(message_, bold);

    place_ = PanelButton(this, "cmd_Input_0", {}, 1650, 2235, 1275, 375);
    place_->setIconSize(QSize(72, 20));
    place_->setIcon(QIcon(sidePicture(true)));
    connect(place_, &QPushButton::clicked, this, [this] { cmd_Input_Click(0); });
    cancel_ = PanelButton(this, "cmd_Input_2", "CANCEL", 2970, 2235, 900, 375);
    connect(cancel_, &QPushButton::clicked, this, [this] { cmd_Input_Click(2); });
}

// Keeps the model, the currency label and the stake buttons on one number format; the Potential
// win caption picks up the new symbol only at the next open().
void BetPanel::setFormat(const cm::UserNumberFormat& format) {
    model_.setFormat(format);
    currency_->setText(QString::fromStdString(format.currencySymbol));
    stakeButtons_->setFormat(format);
}

void BetPanel::setPriceList(PriceList* list) {
    priceList_ = list;
}

QLineEdit* BetPanel::combo_Input(int index) const {
    // Indices 0 to 4 cover the three boxes and the two masks; anything else gives nullptr.
    return index >= 0 && index < 5 ? boxes_[size_t(index)] : nullptr;
}

// ---- drawing the model ----

void BetPanel::render() {
    // Set for the whole redraw so any handler that runs meanwhile returns at once instead of
    // writing back into the model.
    rendering_ = true;
    for (int i = 0; i < 3; ++i) {
        const cm::PanelBoxState& s = model_.box(static_cast<PanelBox>(i));
        QLineEdit* e = boxes_[size_t(i)];
        const QString text = QString::fromStdString(s.text);
        // Written only on change: setText() would move the cursor to the end and drop the
        // selection while the user is typing.
        if (e->text() != text) e->setText(text);
        e->setEnabled(s.enabled);
        e->setReadOnly(s.locked);
        SetBack(e, s.locked ? kGrey : QColor(Qt::white), QPalette::Base);
    }
    // A mask lies over its box while shown, out of the panel otherwise.
    const std::pair<QLineEdit*, bool> masks[2] = {{boxes_[3], model_.priceMaskShown()},
                                                  {boxes_[4], model_.winMaskShown()}};
    for (const auto& [mask, shown] : masks) {
        // Only the top changes; a shown mask is raised over the box it covers, so box 0 at left
        // 780, width 645 lies under mask 3 at the same place.
        mask->move(mask->x(), gc::TwipsToPixels(shown ? kMaskShownTop : kMaskHiddenTop));
        if (shown) mask->raise();
    }
    for (int i = 0; i < 5; ++i) {
        const cm::PanelOptionState& s = model_.option(static_cast<PanelOption>(i));
        // The blocker keeps setChecked() from emitting toggle signals while the model's state is
        // written back.
        const QSignalBlocker block(options_[size_t(i)]);
        options_[size_t(i)]->setChecked(s.on);
        options_[size_t(i)]->setEnabled(s.enabled);
        optionLabels_[size_t(i)]->setEnabled(s.labelEnabled);
    }
    for (int i = 0; i < 3; ++i) {
        const auto p = static_cast<cm::BetPersistence>(i);
        QPushButton* b = persist_[size_t(i)];
        QFont f = b->font();
        f.setBold(model_.persistence() == p);
        b->setFont(f);
        QPalette pal = b->palette();
        // The chosen persistence is bold on kChosen; the others fall back to the panel's own
        // button colour, undoing an earlier choice.
        pal.setColor(QPalette::Button,
                     model_.persistence() == p ? kChosen : palette().color(QPalette::Button));
        b->setPalette(pal);
        b->setEnabled(model_.persistenceEnabled(p));
    }
    for (QToolButton* t : ticks_) t->setEnabled(model_.ticksEnabled());
    pricelist_->setEnabled(model_.priceListEnabled());
    stakeButtons_->setEnabled(model_.stakeButtonsEnabled());
    place_->setEnabled(model_.placeEnabled());
    rendering_ = false;
}

void BetPanel::setBoxText(PanelBox box, const QString& text) {
    model_.setText(box, text.toStdString());
    render();
}

// ---- opening ----

void BetPanel::open(const Opening& o) {
    target_ = o.target;
    // The side picks the win caption, the place button's picture and the input area's colour: back
    // shows "Net Win" on kBackArea, lay "Liability" on kLayArea.
    const bool back = o.target.side == cm::BetSide::Back;
    winCaption_->setText(currency_->text() + " " + (back ? "Net Win" : "Liability"));
    strategyName_->setText(o.strategyName);
    runnerName_->setText(o.runnerCaption);
    place_->setIcon(QIcon(sidePicture(back)));
    // Both boxes are emptied first so nothing from the last opening survives; an empty stake then
    // leaves the stake box blank, while the price is set even when empty.
    model_.setText(PanelBox::Price, "");
    model_.setText(PanelBox::Stake, "");
    SetBack(picture5_, back ? kBackArea : kLayArea);
    if (!o.stake.isEmpty()) model_.setText(PanelBox::Stake, o.stake.toStdString());
    model_.setText(PanelBox::Price, o.price.toStdString());
    // Persistence comes after the texts, and a single render() then shows the whole opening.
    model_.setInputPersistence(o.market);
    render();
}

void BetPanel::showPanel() {
    raise();
    show();
    // Focus and a full selection in box 0 let the first keystroke replace its text; a disabled box
    // is left alone.
    if (boxes_[0]->isEnabled()) {
        boxes_[0]->setFocus();
        boxes_[0]->selectAll();
    }
}

void BetPanel::setMessageLine(const QString& text) {
    // Remembered so hourCapCheck() can put it back once an hour-cap refusal has ended; a new line
    // drops any pending refusal.
    openingLine_ = text;
    hourCapRefusal_.reset();
    SetMessageText(message_, text);
    message_->setToolTip({});
}

void BetPanel::hourCapCheck() {
    if (!hourCapRefusal_ || isHidden()) return;
    bool ended = false;
    // ended stays false unless the check inside MainWindowStep sets it, in which case the refusal
    // line stays shown.
    MainWindowStep("hourCapCheck", [&] { ended = cm::HourCapRefusalEnded(host_.db(), *hourCapRefusal_); });
    if (!ended) return;
    hourCapRefusal_.reset();
    SetMessageText(message_, openingLine_);
    message_->setToolTip({});
}

QString BetPanel::messageLine() const {
    return message_->text();
}

void BetPanel::SetInputPersistence(const QString& marketStatus, const QString& persistenceEnabled,
                                   const QString& spMarket) {
    model_.setInputPersistence(
        {marketStatus.toStdString(), persistenceEnabled.toStdString(), spMarket.toStdString()});
    render();
}

bool BetPanel::following() const {
    return model_.option(PanelOption::Trail).on;
}

void BetPanel::setFollowedPrice(const QString& price) {
    setBoxText(PanelBox::Price, price);
}

// ---- commands ----

void BetPanel::cmd_Input_Click(int index) {
    // The write lets pending events run (the grids refresh meanwhile): a second press of the place
    // button, Enter or a stake button queued behind the first must not write the bet again, or
    // the engine could make it twice once it has cleared the first.
    if (commandRunning_) return;
    commandRunning_ = true;
    const auto done = qScopeGuard([this] { commandRunning_ = false; });
    // Index 0 is the place button, Enter and the stake buttons, 2 the CANCEL button; both run
    // RunPanelCommand, with index 2 passed as true. Index 1, the close box, only hides.
    if (index == 0 || index == 2) {
        cm::PanelCommandResult r;
        // A step that MainWindowStep reports as failed counts as nothing written, with a fixed
        // message.
        if (!MainWindowStep("cmd_Input_Click", [&] {
                const cm::SpMinimums minimums = host_.minimums ? host_.minimums() : cm::SpMinimums{};
                r = cm::RunPanelCommand(host_.db(), model_, target_, index == 2, minimums);
            }))
            r = {false, "NOT SAVED: the database refused the bet"};
        // Rendered before the result is read so any change the command made to the model shows in
        // every branch.
        render();
        hourCapRefusal_ = r.hourCap;
        if (!r.written) {
            // Nothing was written: the panel stays open with the user's input.
            SetMessageText(message_, QString::fromStdString(r.message));
            message_->setToolTip(QString::fromStdString(r.detail));
            return;
        }
        if (!r.message.empty()) {
            // Written, yet no bet follows (no price): the panel stays open and says why, with the
            // user's input, so that the price can be given at once.
            SetMessageText(message_, QString::fromStdString(r.message));
            message_->setToolTip({});
            if (host_.afterWrite) host_.afterWrite();
            // Focus goes back to box 0 only when it is shown and can take input.
            if (!isHidden() && boxes_[0]->isEnabled() && !boxes_[0]->isReadOnly()) boxes_[0]->setFocus();
            return;
        }
        // Hidden before the pending events run: nothing queued reaches the written panel.
        lower();
        hide();
        hidePriceList();
        if (host_.afterWrite) host_.afterWrite();
    } else {
        lower();
        hide();
        hidePriceList();
    }
    // Reached after a written bet that hid the panel or after the close box, never from the
    // stay-open branches above.
    if (host_.closed) host_.closed();
}

void BetPanel::stakeButtonClicked(const QString& stake) {
    // A stake button fills the stake box and places at once, through the same re-entry guard as
    // the place button.
    setBoxText(PanelBox::Stake, stake);
    cmd_Input_Click(0);
}

void BetPanel::btnPersist_Click(int index) {
    if (index < 0 || index > 2) return;
    model_.clickPersistence(static_cast<cm::BetPersistence>(index));
    render();
}

void BetPanel::LabelInpOpt_Click(int index) {
    if (index < 0 || index > 4) return;
    model_.clickLabel(static_cast<PanelOption>(index));
    render();
}

void BetPanel::adjust_price_Click(int index) {
    // Index 0 (down arrow) moves one tick down, any other index one tick up.
    model_.tick(index == 0 ? -1 : 1);
    render();
    hidePriceList();
}

void BetPanel::pricelist_Click() {
    if (!priceList_) return;
    cm::PriceListPlacementInput in;
    // The placement works in twips: the host's own height when it gives one, else the parent
    // widget's pixel height converted.
    in.windowHeight = host_.windowHeight ? host_.windowHeight() : gc::PixelsToTwips(parentWidget()->height());
    in.panelLeft = gc::PixelsToTwips(x());
    in.panelTop = gc::PixelsToTwips(y());
    in.inputAreaLeft = kInputAreaLeft;
    in.buttonLeft = kPriceListButtonLeft;
    in.buttonTop = kPriceListButtonTop;
    // Reassigned on each click, so a picked price lands in this panel's price box.
    priceList_->picked = [this](const QString& price) { setBoxText(PanelBox::Price, price); };
    priceList_->toggle(in, boxes_[0]->text());
}

void BetPanel::hidePriceList() {
    if (priceList_) priceList_->hide();
}

// ---- keys, focus and clicks in the boxes ----

bool BetPanel::keyPress(int, QKeyEvent* event) {
    // Returning true swallows the key; false lets the box handle it.
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter places whatever the place button shows: with SP Order on and SP Limit off the price
        // box stays empty and the button disabled, yet the bet is whole. The place command itself
        // refuses a price or stake it cannot take.
        cmd_Input_Click(0);
        return true;
    }
    if (key == Qt::Key_Backspace) return false;
    // Shortcuts (copy, paste, select all) and keys that type nothing (arrows, Delete) pass.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
    const QString text = event->text();
    // Non-printing text passes; of printable keys only a single digit or the format's decimal
    // separator passes, so with "," as separator "7" and "," reach the box while "." and "x" are
    // swallowed.
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    if (text.size() == 1 && text.at(0) >= '0' && text.at(0) <= '9') return false;
    if (text == QString::fromStdString(model_.format().decimalSeparator)) return false;
    return true;
}

void BetPanel::gotFocus(int index) {
    const bool autoSize = model_.option(PanelOption::AutoSize).on;
    switch (index) {
        case 0:
            // With Trail on, box 0 is passed over and focus moves to box 1.
            if (model_.option(PanelOption::Trail).on) boxes_[1]->setFocus();
            break;
        case 1:
            // With Auto Size on, box 1 is passed over for box 2; otherwise its text is selected on
            // the next event-loop turn, after the focus change and any click that brought it have
            // been handled, so the selection is not undone.
            if (autoSize)
                boxes_[2]->setFocus();
            else
                QTimer::singleShot(0, boxes_[1], [box = boxes_[1]] { box->selectAll(); });
            break;
        case 2:
            // Box 2 keeps focus only with Auto Size on, its cursor at the end; otherwise focus
            // returns to box 1 when that is enabled.
            if (autoSize)
                boxes_[2]->end(false);
            else if (boxes_[1]->isEnabled())
                boxes_[1]->setFocus();
            break;
        default:
            break;
    }
}

bool BetPanel::eventFilter(QObject* watched, QEvent* event) {
    for (int i = 0; i < 5; ++i) {
        // A key press in a box returns keyPress()'s verdict directly, while focus and mouse
        // presses are handled and still passed on to the base filter.
        if (watched != boxes_[size_t(i)]) continue;
        switch (event->type()) {
            case QEvent::KeyPress:
                return keyPress(i, static_cast<QKeyEvent*>(event));
            case QEvent::FocusIn:
                gotFocus(i);
                break;
            case QEvent::MouseButtonPress:
                hidePriceList();
                break;
            default:
                break;
        }
        return FloatingPanel::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int i = 0; i < 5; ++i)
            if (watched == optionLabels_[size_t(i)]) LabelInpOpt_Click(i);
    }
    return FloatingPanel::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
