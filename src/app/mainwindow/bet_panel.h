#pragma once
// The bet panel pic_Input: the user's manual bet on one runner of a market for one strategy, on
// one side. It shows the runner and the strategy it was opened for and writes for exactly those:
// a refresh that moves the runners grid's rows never sends its bet to another runner. Its rules
// live in InputPanelModel; the panel draws the model after every event.

#include <QPointer>
#include <array>
#include <memory>
#include <optional>

#include "app/mainwindow/floating_panel.h"
#include "core/mainwindow/input_panel_model.h"

class QCheckBox;

namespace tarvolen::app::mainwindow {

class PriceList;
class StakeButtons;

class BetPanel final : public FloatingPanel {
    Q_OBJECT
  public:
    struct Host {
        Db db;
        std::function<core::mainwindow::SpMinimums()> minimums;
        // The main window's outer height (twips), for the price list.
        std::function<int()> windowHeight;
        // After a written bet: pending events run and the runners grid refreshes at once.
        std::function<void()> afterWrite;
        // After place, cancel and close: the other floating panels hide, the runners grid takes
        // the focus.
        std::function<void()> closed;
        // The Edit Size question of the stake buttons; "" when cancelled.
        std::function<QString(const QString& prompt, const QString& initial)> askSize;
    };
    // Twips.
    static constexpr int kWidth = 3975, kHeight = 2700;

    BetPanel(Host host, core::mainwindow::UserNumberFormat format, QWidget* parent);
    ~BetPanel() override;

    // The user's number format and currency symbol, as the window's load reads them.
    void setFormat(const core::mainwindow::UserNumberFormat& format);
    // The price list the pricelist button opens (the window's ls_Prices).
    void setPriceList(PriceList* list);

    // What an opening fills in.
    struct Opening {
        core::mainwindow::PanelTarget target;
        QString strategyName;   // lbl_HorseName(0)
        QString runnerCaption;  // lbl_HorseName(1): "7 - Name"
        QString stake;          // "" leaves the stake box empty
        QString price;
        core::mainwindow::PanelMarketState market;
    };
    // Fills the panel for a runner and fits it to the market (the window places and shows it).
    void open(const Opening& opening);
    // Brings the panel to the front, shows it and puts the focus in the price box when it is enabled.
    void showPanel();

    // Who the panel writes for while it is open.
    const core::mainwindow::PanelTarget& target() const { return target_; }
    bool isOpen() const { return !isHidden(); }

    // The message line lblStrategyActive(0): the line the panel is opened with.
    void setMessageLine(const QString& text);
    QString messageLine() const;
    // While the line says the hour's transaction cap refused the bet: once the cap no longer holds
    // (the hour turned or the cap was raised), the line goes back to the one the panel was opened
    // with. The window asks on its runners timer.
    void hourCapCheck();

    // SetInputPersistence: fits the panel to the market's status and flags.
    void SetInputPersistence(const QString& marketStatus, const QString& persistenceEnabled,
                             const QString& spMarket);
    // Trail: the runners grid's refresh writes the followed price.
    bool following() const;
    void setFollowedPrice(const QString& price);

    // ---- handlers ----
    void cmd_Input_Click(int index);   // 0 place, 1 close, 2 cancel
    void btnPersist_Click(int index);  // 0 VOID, 1 SP, 2 KEEP
    void LabelInpOpt_Click(int index);
    void adjust_price_Click(int index);  // 0 down, 1 up
    void pricelist_Click();

    // ---- controls, for the window and tests ----
    QLineEdit* combo_Input(int index) const;  // 0 price, 1 stake, 2 potential win, 3 and 4 masks
    QCheckBox* option(core::mainwindow::PanelOption o) const { return options_[size_t(o)]; }
    QLabel* LabelInpOpt(int index) const { return optionLabels_[size_t(index)]; }
    QPushButton* btnPersist(int index) const { return persist_[size_t(index)]; }
    QPushButton* placeButton() const { return place_; }
    QPushButton* cancelButton() const { return cancel_; }
    QToolButton* closeButton() const { return close_; }
    QToolButton* adjust_price(int index) const { return ticks_[size_t(index)]; }
    QToolButton* pricelistButton() const { return pricelist_; }
    QLabel* lbl_HorseName(int index) const { return index == 0 ? strategyName_ : runnerName_; }
    QLabel* winCaption() const { return winCaption_; }  // Label2(3)
    QFrame* inputArea() const { return picture5_; }
    StakeButtons* stakeButtons() const { return stakeButtons_; }
    const core::mainwindow::InputPanelModel& model() const { return model_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void render();
    void setBoxText(core::mainwindow::PanelBox box, const QString& text);
    void runCommand(bool cancel);
    void stakeButtonClicked(const QString& stake);
    bool keyPress(int index, QKeyEvent* event);
    void gotFocus(int index);
    void hidePriceList();

    Host host_;
    core::mainwindow::InputPanelModel model_;
    core::mainwindow::PanelTarget target_;
    QPointer<PriceList> priceList_;

    QLabel* runnerName_ = nullptr;    // lbl_HorseName(1)
    QLabel* strategyName_ = nullptr;  // lbl_HorseName(0)
    QToolButton* close_ = nullptr;    // cmd_Input(1)
    QFrame* picture5_ = nullptr;
    std::array<QPushButton*, 3> persist_{};
    std::array<QLineEdit*, 5> boxes_{};
    QToolButton* pricelist_ = nullptr;
    std::array<QToolButton*, 2> ticks_{};
    QLabel* currency_ = nullptr;    // lbl_Input(1)
    QLabel* winCaption_ = nullptr;  // Label2(3)
    std::array<QCheckBox*, 5> options_{};
    std::array<QLabel*, 5> optionLabels_{};
    StakeButtons* stakeButtons_ = nullptr;
    QLabel* message_ = nullptr;      // lblStrategyActive(0)
    QPushButton* place_ = nullptr;   // cmd_Input(0)
    QPushButton* cancel_ = nullptr;  // cmd_Input(2)
    // The line the panel was opened with, and the hour's cap that refused its bet while the line
    // says so.
    QString openingLine_;
    std::optional<core::engine::HourCapHeld> hourCapRefusal_;
    bool rendering_ = false;
    bool commandRunning_ = false;  // a place, cancel or close command is under way
};

}  // namespace tarvolen::app::mainwindow
