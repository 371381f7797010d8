/*
 * Builds the custom-value frame and writes one number for the runner–strategy key the panel was
 * last opened with. open stores the key and fills the caption and value, showing the message line
 * only for an inactive strategy. Save (button 0, or Return/Enter in the box) parses with the
 * user's number format, writes, calls afterSave and closes. Any failure shows a message and leaves
 * the panel open. Cancel and the close box only hide it and call closed.
 */
#include "app/mainwindow/custom_value_panel.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "app/mainwindow/main_error_trap.h"
#include "app/mainwindow/panel_parts.h"
#include "core/gui/twips.h"
#include "core/mainwindow/input_panel_model.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

CustomValuePanel::CustomValuePanel(Host host, cm::UserNumberFormat format, QWidget* parent)
    : FloatingPanel(parent), host_(std::move(host)), format_(std::move(format)) {
    setObjectName("pic_customvalue");
    resize(gc::TwipsToPixels(kWidth), gc::TwipsToPixels(kHeight));
    const QFont bold = PanelFonts(this);

    caption_ = TwipsLabel(this, "lbl_HorseName_5", {}, 15, 60, 3330, 255);
    caption_->setFont(bold);
    caption_->setAlignment(Qt::AlignCenter);
    closeBox_ = PanelCloseBox(this, "Command5", 3060);
    connect(closeBox_, &QToolButton::clicked, this, &CustomValuePanel::Command5_Click);

    picture7_ = PanelInputArea(this, "Picture7", QColor(224, 224, 224), 105, 330, 3150, 645);
    TwipsLabel(picture7_, "Label2_6", "Value", 120, 75, 1200, 210);
    value_ = new QLineEdit(picture7_);
    value_->setObjectName("txtCustomValue");
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PlaceTwips(value_, 105, 285, 2925, 270);
    value_->installEventFilter(this);

    message_ =
        TwipsLabel(this, "lblStrategyActive_2", "INACTIVE STRATEGY ", kMessageHiddenLeft, 1050, 1485, 405);
    StyleMessageLine(message_, bold);

    save_ = PanelButton(this, "cmdCustomValue_0", {}, 1035, 1050, 1275, 375);
    save_->setToolTip("Hedge");
    save_->setIconSize(QSize(72, 20));
    save_->setIcon(QIcon(ActionPicture(QColor(0, 120, 60), "SAVE")));
    connect(save_, &QPushButton::clicked, this, [this] { cmdCustomValue_Click(0); });
    cancel_ = PanelButton(this, "cmdCustomValue_1", "CANCEL", 2355, 1050, 900, 375);
    connect(cancel_, &QPushButton::clicked, this, [this] { cmdCustomValue_Click(1); });
    hide();
}

void CustomValuePanel::open(const cm::RunnerStrategyKey& key, const QString& runnerCaption,
                            const QString& value, bool strategyActive) {
    // The key is kept until the next open, so a save writes for this runner and strategy even if
    // the grid's current row has moved.
    key_ = key;
    caption_->setText(runnerCaption);
    value_->setText(value);
    // The text is reset on each open so a message from an earlier failed save does not carry over.
    SetMessageText(message_, "INACTIVE STRATEGY ");
    ShowMessageLine(message_, !strategyActive);
}

void CustomValuePanel::showPanel() {
    raise();
    show();
    value_->setFocus();
    // Selecting the whole value lets typing replace it.
    value_->selectAll();
}

void CustomValuePanel::showMessage(const QString& text) {
    SetMessageText(message_, text);
    ShowMessageLine(message_, true);
}

void CustomValuePanel::cmdCustomValue_Click(int index) {
    if (index == 0) {
        const cm::PanelNumber value = cm::ParsePanelValue(value_->text().toStdString(), format_);
        // The message shown is the parser's own error text.
        if (!value.ok()) {
            // Text that is no number (pasted text included) is refused and nothing is written.
            showMessage(QString::fromStdString(value.error));
            return;
        }
        bool written = false;
        // Two failures are told apart: MainWindowStep returning false means the database call
        // failed, and written being false means no runner row matched the key.
        if (!MainWindowStep("cmdCustomValue_Click",
                            [&] { written = cm::WriteCustomValue3(host_.db(), key_, value.value); })) {
            showMessage("NOT SAVED: the database refused the value");
            return;
        }
        if (!written) {
            showMessage(QString::fromStdString(std::string(cm::kNoRunnerRowMessage)));
            return;
        }
        if (host_.afterSave) host_.afterSave();
    }
    // Reached by any index other than 0 and by a successful save.
    closePanel();
}

void CustomValuePanel::Command5_Click() {
    // The close box behaves as cancel: nothing is written.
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
            // Consumed so the line edit does not also handle Return.
            return true;
        }
        // Any other key is passed to RefusedNumberKey with the format's decimal separator; a true
        // result swallows the key.
        return RefusedNumberKey(*key, format_.decimalSeparator);
    }
    return FloatingPanel::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
