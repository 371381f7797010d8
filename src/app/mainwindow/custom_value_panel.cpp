#include "app/mainwindow/custom_value_panel.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

#include "core/base/log.h"
#include "core/gui/twips.h"
#include "core/mainwindow/input_panel_model.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {

constexpr int kMessageShownLeft = -195, kMessageHiddenLeft = -2000;

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(gc::TwipsToPixels(left), gc::TwipsToPixels(top), gc::TwipsToPixels(width),
                   gc::TwipsToPixels(height));
}

QPixmap savePicture() {
    QPixmap pm(72, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 120, 60));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0.5, 0.5, 71, 19), 6, 6);
    QFont f("Verdana");
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 72, 20), Qt::AlignCenter, "SAVE");
    return pm;
}

}  // namespace

CustomValuePanel::CustomValuePanel(Host host, cm::UserNumberFormat format, QWidget* parent)
    : FloatingPanel(parent), host_(std::move(host)), format_(std::move(format)) {
    setObjectName("pic_customvalue");
    resize(gc::TwipsToPixels(kWidth), gc::TwipsToPixels(kHeight));
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    QFont bold = small;
    bold.setBold(true);

    caption_ = new QLabel(this);
    caption_->setObjectName("lbl_HorseName_5");
    caption_->setFont(bold);
    caption_->setAlignment(Qt::AlignCenter);
    placeTwips(caption_, 15, 60, 3330, 255);
    closeBox_ = new QToolButton(this);
    closeBox_->setObjectName("Command5");
    closeBox_->setText(QString::fromUtf8("\xC3\x97"));
    closeBox_->setAutoRaise(true);
    closeBox_->setFocusPolicy(Qt::NoFocus);
    placeTwips(closeBox_, 3060, 75, 195, 195);
    connect(closeBox_, &QToolButton::clicked, this, &CustomValuePanel::Command5_Click);

    picture7_ = new QFrame(this);
    picture7_->setObjectName("Picture7");
    picture7_->setAutoFillBackground(true);
    QPalette grey = picture7_->palette();
    grey.setColor(QPalette::Window, QColor(224, 224, 224));
    picture7_->setPalette(grey);
    placeTwips(picture7_, 105, 330, 3150, 645);
    auto* valueLabel = new QLabel("Value", picture7_);
    valueLabel->setObjectName("Label2_6");
    placeTwips(valueLabel, 120, 75, 1200, 210);
    value_ = new QLineEdit(picture7_);
    value_->setObjectName("txtCustomValue");
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    placeTwips(value_, 105, 285, 2925, 270);
    value_->installEventFilter(this);

    message_ = new QLabel("INACTIVE STRATEGY ", this);
    message_->setObjectName("lblStrategyActive_2");
    message_->setFont(bold);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    QPalette red = message_->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    message_->setPalette(red);
    placeTwips(message_, kMessageHiddenLeft, 1050, 1485, 405);

    save_ = new QPushButton(this);
    save_->setObjectName("cmdCustomValue_0");
    save_->setToolTip("Hedge");
    save_->setIconSize(QSize(72, 20));
    save_->setIcon(QIcon(savePicture()));
    save_->setFocusPolicy(Qt::NoFocus);
    placeTwips(save_, 1035, 1050, 1275, 375);
    connect(save_, &QPushButton::clicked, this, [this] { cmdCustomValue_Click(0); });
    cancel_ = new QPushButton("CANCEL", this);
    cancel_->setObjectName("cmdCustomValue_1");
    cancel_->setFocusPolicy(Qt::NoFocus);
    placeTwips(cancel_, 2355, 1050, 900, 375);
    connect(cancel_, &QPushButton::clicked, this, [this] { cmdCustomValue_Click(1); });
    hide();
}

void CustomValuePanel::open(const cm::RunnerStrategyKey& key, const QString& runnerCaption,
                            const QString& value, bool strategyActive) {
    key_ = key;
    caption_->setText(runnerCaption);
    value_->setText(value);
    message_->setText("INACTIVE STRATEGY ");
    message_->move(gc::TwipsToPixels(strategyActive ? kMessageHiddenLeft : kMessageShownLeft), message_->y());
}

void CustomValuePanel::showPanel() {
    raise();
    show();
    value_->setFocus();
    value_->selectAll();
}

void CustomValuePanel::showMessage(const QString& text) {
    message_->setText(text);
    message_->move(gc::TwipsToPixels(kMessageShownLeft), message_->y());
}

void CustomValuePanel::cmdCustomValue_Click(int index) {
    if (index == 0) {
        const cm::PanelNumber value = cm::ParsePanelValue(value_->text().toStdString(), format_);
        if (!value.ok()) {
            // Text that is no number (pasted text included) is refused and nothing is written.
            showMessage(QString::fromStdString(value.error));
            return;
        }
        bool written = false;
        try {
            written = cm::WriteCustomValue3(host_.db(), key_, value.value);
        } catch (const std::exception& e) {
            if (!core::manageErrors()) throw;
            core::WriteLog(std::string("ERROR: cmdCustomValue_Click: (frm_Main) ") + e.what());
            showMessage("NOT SAVED: the database refused the value");
            return;
        }
        if (!written) {
            showMessage(QString::fromStdString(std::string(cm::kNoRunnerRowMessage)));
            return;
        }
        if (host_.afterSave) host_.afterSave();
    }
    closePanel();
}

void CustomValuePanel::Command5_Click() {
    cmdCustomValue_Click(1);
}

void CustomValuePanel::closePanel() {
    hide();
    if (host_.closed) host_.closed();
}

bool CustomValuePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == value_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            cmdCustomValue_Click(0);
            return true;
        }
        if (key->key() == Qt::Key_Backspace) return false;
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
        const QString text = key->text();
        if (text.isEmpty() || !text.at(0).isPrint()) return false;
        if (text.size() == 1 && text.at(0) >= '0' && text.at(0) <= '9') return false;
        // The first character of the locale's separator; a minus sign cannot be typed.
        const QString separator = QString::fromStdString(format_.decimalSeparator);
        if (!separator.isEmpty() && text == separator.left(1)) return false;
        return true;
    }
    return FloatingPanel::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
