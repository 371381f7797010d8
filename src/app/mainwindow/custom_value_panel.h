#pragma once
// The custom-value panel pic_customvalue: one number for a runner of the focused market under the
// chosen strategy (CustomValue3, the "Input" column, `input_price` of the strategies). It writes
// for the market, runner and strategy it was opened for, whatever the grid's rows do meanwhile.

#include "app/mainwindow/floating_panel.h"
#include "core/mainwindow/bet_inputs.h"

namespace tarvolen::app::mainwindow {

class CustomValuePanel final : public FloatingPanel {
    Q_OBJECT
  public:
    struct Host {
        Db db;
        // After a save: the runners grid refreshes at once.
        std::function<void()> afterSave;
        // After every close (save, CANCEL, the close box): the runners grid is rebuilt at once.
        std::function<void()> closed;
    };
    // Twips.
    static constexpr int kWidth = 3360, kHeight = 1515;

    CustomValuePanel(Host host, core::mainwindow::UserNumberFormat format, QWidget* parent);

    void setFormat(core::mainwindow::UserNumberFormat format) { format_ = std::move(format); }
    // Fills the panel for a runner (the window places and shows it).
    void open(const core::mainwindow::RunnerStrategyKey& key, const QString& runnerCaption,
              const QString& value, bool strategyActive);
    void showPanel();
    const core::mainwindow::RunnerStrategyKey& target() const { return key_; }

    void cmdCustomValue_Click(int index);  // 0 save, 1 CANCEL
    void Command5_Click();                 // the close box

    QLineEdit* txtCustomValue() const { return value_; }
    QLabel* caption() const { return caption_; }
    QLabel* message() const { return message_; }  // lblStrategyActive(2)
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void closePanel();
    void showMessage(const QString& text);

    Host host_;
    core::mainwindow::UserNumberFormat format_;
    core::mainwindow::RunnerStrategyKey key_;
    QLabel* caption_ = nullptr;        // lbl_HorseName(5)
    QToolButton* closeBox_ = nullptr;  // Command5
    QFrame* picture7_ = nullptr;
    QLineEdit* value_ = nullptr;     // txtCustomValue
    QPushButton* save_ = nullptr;    // cmdCustomValue(0)
    QPushButton* cancel_ = nullptr;  // cmdCustomValue(1)
    QLabel* message_ = nullptr;      // lblStrategyActive(2)
};

}  // namespace tarvolen::app::mainwindow
