#include "app/mainwindow/hedge_panel.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <cmath>

#include "app/mainwindow/main_error_trap.h"
#include "app/mainwindow/panel_parts.h"
#include "core/gui/number_format.h"
#include "core/gui/twips.h"
#include "core/mainwindow/trade_commands.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using cm::BetPersistence;

namespace {

const QColor kGrey(224, 224, 224);       // a locked box, and the stake with no side
const QColor kChosen(192, 192, 192);     // the chosen persistence
const QColor kBackStake(200, 208, 229);  // "Back Size"
const QColor kLayStake(232, 172, 223);   // "Lay Size"
const QColor kGreenArea(192, 240, 192);

// The action button's picture: "HEDGE" in green, "DELETE" in red.
QPixmap actionPicture(bool hedge) {
    return ActionPicture(hedge ? QColor(0, 120, 60) : QColor(190, 30, 30), hedge ? "HEDGE" : "DELETE");
}

}  // namespace

HedgePanel::HedgePanel(Host host, cm::UserNumberFormat format, QWidget* parent)
    : FloatingPanel(parent), host_(std::move(host)), format_(std::move(format)) {
    setObjectName("pic_hedge");
    resize(gc::TwipsToPixels(kWidth), gc::TwipsToPixels(kHeight));
    const QFont bold = PanelFonts(this);

    caption_ = TwipsLabel(this, "lbl_HorseName_3", {}, 15, 60, 3330, 255);
    caption_->setFont(bold);
    caption_->setAlignment(Qt::AlignCenter);
    close_ = PanelCloseBox(this, "cmd_Close2", 3060);
    connect(close_, &QToolButton::clicked, this, &HedgePanel::cmd_Close2_Click);

    picture4_ = PanelInputArea(this, "Picture4", kGreenArea, 105, 330, 3150, 1395);
    title_ = TwipsLabel(picture4_, "lbl_HorseName_2", {}, 60, 45, 3030, 225);
    title_->setFont(bold);
    title_->setAlignment(Qt::AlignCenter);
    TwipsLabel(picture4_, "Label2_4", "Persist.", 150, 300, 600, 210);
    const char* captions[3] = {"VOID", "SP", "KEEP"};
    for (int i = 0; i < 3; ++i) {
        auto* b = PanelButton(picture4_, qPrintable(QString("btnPersist2_%1").arg(i)), captions[i], 120,
                              510 + 270 * i, 555, 270);
        connect(b, &QPushButton::clicked, this, [this, i] { btnPersist2_Click(i); });
        persist_[size_t(i)] = b;
    }
    TwipsLabel(picture4_, "Label2_7", "Price", 780, 300, 600, 210);
    currency_ = TwipsLabel(picture4_, "lbl_Input_0", QString::fromStdString(format_.currencySymbol), 1530,
                           300, 165, 210);
    side_ = TwipsLabel(picture4_, "lbl_Hedge", "Hedge Size", 1695, 300, 1300, 210);
    // Under the stake: the price it is for, which is the typed one only when that is on the ladder.
    orderPrice_ = TwipsLabel(picture4_, "lbl_OrderPrice", {}, 1530, 810, 1095, 240);
    const int places[2][4] = {{780, 510, 645, 270}, {1530, 510, 1095, 270}};
    for (int i = 0; i < 2; ++i) {
        auto* e = new QLineEdit(picture4_);
        e->setObjectName(QString("combo_Input2_%1").arg(i));
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        PlaceTwips(e, places[i][0], places[i][1], places[i][2], places[i][3]);
        e->installEventFilter(this);
        // Any edit of either box computes the stake from the price again.
        connect(e, &QLineEdit::textChanged, this, [this] {
            if (!filling_) recomputeStake();
        });
        boxes_[size_t(i)] = e;
    }
    SetBack(boxes_[1], kGrey, QPalette::Base);
    for (int i = 0; i < 2; ++i) {
        auto* t = new QToolButton(picture4_);
        t->setObjectName(QString("adjust_price2_%1").arg(i));
        t->setArrowType(i == 0 ? Qt::DownArrow : Qt::UpArrow);
        t->setFocusPolicy(Qt::NoFocus);
        PlaceTwips(t, i == 0 ? 780 : 1110, 810, 315, 240);
        connect(t, &QToolButton::clicked, this, [this, i] { adjust_price2_Click(i); });
        ticks_[size_t(i)] = t;
    }

    message_ = TwipsLabel(this, "lblStrategyActive_1", "INACTIVE STRATEGY ", kMessageHiddenLeft, kMessageTop,
                          kMessageWidth, kMessageHeight);
    StyleMessageLine(message_, bold);

    action_ = PanelButton(this, "cmd_HedgeTrade_0", {}, kActionLeft, 1800, 1275, 375);
    action_->setToolTip("Hedge");
    action_->setIconSize(QSize(72, 20));
    action_->setIcon(QIcon(actionPicture(true)));
    connect(action_, &QPushButton::clicked, this, [this] { cmd_HedgeTrade_Click(0); });
    // A click on the button while it waits for a price reaches the filter only.
    action_->installEventFilter(this);
    cancel_ = PanelButton(this, "cmd_HedgeTrade_1", "CANCEL", 2355, 1800, 900, 375);
    connect(cancel_, &QPushButton::clicked, this, [this] { cmd_HedgeTrade_Click(1); });
    hide();
}

void HedgePanel::setFormat(const cm::UserNumberFormat& format) {
    format_ = format;
    currency_->setText(QString::fromStdString(format.currencySymbol));
}

void HedgePanel::open(const Opening& o) {
    grid_ = o.grid;
    target_ = o.target;
    caption_->setText(o.caption);
    strategyActive_ = o.strategyActive;
    restMessageLine();

    mode_ = o.grid == 3 && o.nothingMatched ? Mode::Delete : Mode::Hedge;
    const QString status = mode_ == Mode::Delete ? QString("Closed") : o.marketStatus;
    title_->setText(mode_ == Mode::Delete ? "Delete Trade"
                    : o.grid == 2         ? "Hedge Runner At Price"
                                          : "Hedge Trade At Price");
    action_->setIcon(QIcon(actionPicture(mode_ == Mode::Hedge)));
    action_->setToolTip(mode_ == Mode::Hedge ? "Hedge" : "Delete Trade");

    auto inputs = [&](bool on) {
        for (QLineEdit* e : boxes_) e->setEnabled(on);
        for (QToolButton* t : ticks_) t->setEnabled(on);
        SetBack(boxes_[0], on ? QColor(Qt::white) : kGrey, QPalette::Base);
    };
    if (status == "Closed" || status == "Suspended") {
        for (QPushButton* b : persist_) b->setEnabled(false);
        inputs(false);
    } else if (status == "In-Play") {
        for (QPushButton* b : persist_) b->setEnabled(false);
        inputs(true);
    } else if (status == "Open") {
        persist_[0]->setEnabled(true);
        persist_[1]->setEnabled(o.spMarket);
        persist_[2]->setEnabled(o.persistenceEnabled);
        if (o.spMarket) persist_[1]->show();
        if (o.persistenceEnabled) persist_[2]->show();
        inputs(true);
    }
    // A hedge needs a price first; a delete is ready at once.
    action_->setEnabled(mode_ == Mode::Delete);

    filling_ = true;
    boxes_[0]->clear();
    boxes_[1]->clear();
    filling_ = false;
    recomputeStake();
    // KEEP is preset only where it can be chosen (an open BSP market with persistence); else VOID.
    selectPersistence(persist_[1]->isEnabled() && persist_[2]->isEnabled() ? BetPersistence::Persist
                                                                           : BetPersistence::Lapse);
}

void HedgePanel::showPanel() {
    show();
    raise();
    if (boxes_[0]->isEnabled()) boxes_[0]->setFocus();
}

void HedgePanel::setStakeLook(const char* side) {
    side_->setText(side);
    const QString s = side;
    SetBack(boxes_[1], s == "Back Size" ? kBackStake : s == "Lay Size" ? kLayStake : kGrey, QPalette::Base);
}

void HedgePanel::recomputeStake() {
    // Why the last hedge was not sent says nothing of the price now typed.
    if (saying_) restMessageLine();
    offer_.reset();
    const QString price = boxes_[0]->text();
    auto noStake = [&](bool actionOn) {
        filling_ = true;
        boxes_[1]->clear();
        filling_ = false;
        orderPrice_->clear();
        action_->setEnabled(actionOn);
        setStakeLook("Hedge Size");
    };
    if (price.trimmed().isEmpty()) {
        noStake(mode_ == Mode::Delete);
        return;
    }
    std::optional<cm::HedgeOffer> offer;
    MainWindowStep("combo_Input2_Change",
                   [&] { offer = cm::HedgePanelOffer(host_.db(), target_, price.toStdString(), format_); });
    if (!offer) {
        noStake(false);
        return;
    }
    // The stake as shown is the stake sent: rounded to cents as the bet columns keep it.
    offer->stake = std::round(offer->stake * 100) / 100;
    offer_ = offer;
    setStakeLook(cm::HedgeSideLabel(offer->stake));
    filling_ = true;
    boxes_[1]->setText(
        QString::fromStdString(gc::FormatUserNumber(std::fabs(offer->stake), format_.decimalSeparator)));
    filling_ = false;
    orderPrice_->setText(
        "Order at " + QString::fromStdString(gc::FormatUserNumber(offer->price, format_.decimalSeparator)));
    action_->setEnabled(true);
}

void HedgePanel::selectPersistence(BetPersistence p) {
    persistence_ = p;
    for (int i = 0; i < 3; ++i) {
        const bool chosen = static_cast<BetPersistence>(i) == p;
        QPushButton* b = persist_[size_t(i)];
        QFont f = b->font();
        f.setBold(chosen);
        b->setFont(f);
        SetBack(b, chosen ? kChosen : palette().color(QPalette::Button), QPalette::Button);
    }
}

void HedgePanel::btnPersist2_Click(int index) {
    if (index < 0 || index > 2) return;
    selectPersistence(static_cast<BetPersistence>(index));
}

void HedgePanel::adjust_price2_Click(int index) {
    const auto ticked = cm::TickedPriceText(boxes_[0]->text().toStdString(), index == 0 ? -1 : 1, format_);
    if (ticked) boxes_[0]->setText(QString::fromStdString(*ticked));
}

void HedgePanel::showMessage(const QString& text) {
    SetMessageText(message_, text);
    ShowMessageLine(message_, true);
    saying_ = true;
}

void HedgePanel::restMessageLine() {
    placeMessageLine(false);
    SetMessageText(message_, "INACTIVE STRATEGY ");
    ShowMessageLine(message_, !strategyActive_);
    saying_ = false;
}

void HedgePanel::placeMessageLine(bool overInputs) {
    // Over the inputs it hides them: its own background is painted.
    message_->setAutoFillBackground(overInputs);
    if (overInputs) {
        // The whole width of the panel, from below the caption down to the buttons.
        PlaceTwips(message_, 60, 330, kWidth - 120, kMessageTop - 330 - 45);
        message_->raise();
    } else {
        PlaceTwips(message_, kMessageHiddenLeft, kMessageTop, kMessageWidth, kMessageHeight);
    }
    // Shown beside the buttons, the line starts left of the panel and runs on under the action
    // button: its text keeps to the part in sight between the two (a smaller font where needed).
    const int left = overInputs ? 0 : -kMessageShownLeft;
    const int right = overInputs ? 0 : kMessageShownLeft + kMessageWidth - kActionLeft + 30;
    message_->setContentsMargins(gc::TwipsToPixels(left), 0, gc::TwipsToPixels(right), 0);
}

void HedgePanel::showRefusal(const QString& text) {
    // The line beside the buttons holds a few words; what stays on the exchange needs every bet
    // named in full, so it is shown over the (locked) inputs instead.
    placeMessageLine(true);
    SetMessageText(message_, text);
}

void HedgePanel::cmd_HedgeTrade_Click(int index) {
    if (index == 0) {
        // No price that gives a stake (Enter on an empty or wrong price): nothing is sent, and the
        // panel says why, as it does for every other hedge it does not send.
        if (mode_ == Mode::Hedge && !offer_) {
            showMessage(cm::HedgePanelPriceRefusal(boxes_[0]->text().toStdString()));
            return;
        }
        cm::CommandResult result;
        std::string spRefusal;  // a placed SP bet that the delete leaves on the exchange
        if (!MainWindowStep("cmd_HedgeTrade_Click", [&] {
                if (mode_ == Mode::Delete) {
                    const auto queued = cm::CancelTradeBets(host_.db(), target_.tradeId, &spRefusal);
                    result =
                        queued ? cm::CommandResult{true, {}} : cm::CommandResult{false, cm::kTradeNotFound};
                    return;
                }
                // The price and stake shown: the stake was sized for this price, not the typed one.
                const auto [price, stake] = *offer_;
                result = target_.tradeId != 0
                             ? cm::HedgeTradeAtPrice(host_.db(), target_.tradeId, price, stake, persistence_)
                             : cm::HedgeRunnerAtPrice(host_.db(), target_.raceId, target_.horseId,
                                                      target_.strategyId, persistence_, price, stake);
            }))
            result = {false, "NOT SENT: the database refused the hedge"};
        if (!result.done) {
            // Nothing was written (a hedge that finds nothing to do writes not even the trigger):
            // the panel stays open and says why. After any write it closes.
            showMessage(QString::fromStdString(result.message));
            return;
        }
        if (host_.afterWrite) host_.afterWrite();
        if (!spRefusal.empty()) {
            // The trade's other bets are cancelled; the panel stays open to say what stays on.
            showRefusal(QString::fromStdString(spRefusal));
            return;
        }
    }
    closePanel();
}

void HedgePanel::cmd_Close2_Click() {
    closePanel();
}

void HedgePanel::closePanel() {
    hide();
    lower();
}

bool HedgePanel::eventFilter(QObject* watched, QEvent* event) {
    const bool box = watched == boxes_[0] || watched == boxes_[1];
    if (box && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            cmd_HedgeTrade_Click(0);
            return true;
        }
        return RefusedNumberKey(*key, format_.decimalSeparator);
    }
    // HEDGE is disabled until the price gives a stake; clicked all the same, it says why rather
    // than nothing (not where the market's state locks the whole panel).
    if (watched == action_ && !action_->isEnabled() && mode_ == Mode::Hedge && boxes_[0]->isEnabled() &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        action_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        cmd_HedgeTrade_Click(0);
        return true;
    }
    return FloatingPanel::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
