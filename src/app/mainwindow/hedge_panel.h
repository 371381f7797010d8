#pragma once
// The hedge panel pic_hedge: closes out the position of one runner (all its bets under the
// strategy) or of one trade at a price the user picks. It shows the price the hedge bet goes at (a
// price typed between two ladder prices goes up to the next one) and the stake that evens the result
// there and, on confirmation, writes the hedge request the engine turns into a bet at the market's
// next evaluation. A trade with nothing matched turns it into a delete panel that cancels the
// trade's unmatched bets.
//
// The panel keeps the runner or trade it was opened for: a refresh that moves the grids' rows never
// sends its hedge or cancel elsewhere, and the RaceTrigger it raises is that of the trade's own
// market. No request is written at a price or stake of 0. A hedge it does not send (no price, one
// it cannot take, nothing to hedge) is said on its message line.

#include <array>
#include <optional>

#include "app/mainwindow/floating_panel.h"
#include "core/mainwindow/bet_inputs.h"
#include "core/mainwindow/runner_commands.h"

namespace tarvolen::app::mainwindow {

class HedgePanel final : public FloatingPanel {
    Q_OBJECT
  public:
    struct Host {
        Db db;
        // After a hedge or a delete was written: the runners grid refreshes.
        std::function<void()> afterWrite;
    };
    // Twips.
    static constexpr int kWidth = 3360, kHeight = 2265;
    // The message line beside the buttons (its left is the shown or hidden one).
    static constexpr int kMessageTop = 1800, kMessageWidth = 1485, kMessageHeight = 405;
    // The action button's left: the line beside the buttons runs on under it.
    static constexpr int kActionLeft = 1035;

    HedgePanel(Host host, core::mainwindow::UserNumberFormat format, QWidget* parent);

    void setFormat(const core::mainwindow::UserNumberFormat& format);

    enum class Mode { Hedge, Delete };
    struct Opening {
        int grid = 2;                          // 2 runners, 3 trades
        core::mainwindow::HedgeTarget target;  // the trade, or the runner with its strategy
        QString caption;                       // "7 - Name" or the trade's caption
        bool nothingMatched = false;           // a trade: delete mode
        QString marketStatus;                  // "Open", "In-Play", "Suspended", "Closed"
        bool spMarket = false;                 // lbl_persists.Tag "1"
        bool persistenceEnabled = false;       // lbl_persists.Caption "1"
        bool strategyActive = true;
    };
    // Fills the panel (the window places and shows it).
    void open(const Opening& opening);
    void showPanel();

    Mode mode() const { return mode_; }
    int grid() const { return grid_; }
    const core::mainwindow::HedgeTarget& target() const { return target_; }
    core::mainwindow::BetPersistence persistence() const { return persistence_; }
    // The price the hedge goes at and its computed stake (signed), when the price gives them.
    const std::optional<core::mainwindow::HedgeOffer>& offer() const { return offer_; }

    // ---- handlers ----
    void cmd_HedgeTrade_Click(int index);  // 0 hedge or delete, 1 CANCEL
    void cmd_Close2_Click();
    void adjust_price2_Click(int index);  // 0 down, 1 up
    void btnPersist2_Click(int index);    // 0 VOID, 1 SP, 2 KEEP

    // ---- controls ----
    QLineEdit* combo_Input2(int index) const { return boxes_[size_t(index)]; }  // 0 price, 1 stake
    QLabel* lbl_Hedge() const { return side_; }
    QLabel* orderPrice() const { return orderPrice_; }  // "Order at" the price the hedge goes at
    QLabel* title() const { return title_; }            // lbl_HorseName(2)
    QLabel* caption() const { return caption_; }        // lbl_HorseName(3)
    QLabel* message() const { return message_; }        // lblStrategyActive(1)
    QPushButton* btnPersist2(int index) const { return persist_[size_t(index)]; }
    QPushButton* actionButton() const { return action_; }  // cmd_HedgeTrade(0)
    QPushButton* cancelButton() const { return cancel_; }  // cmd_HedgeTrade(1)
    QToolButton* adjust_price2(int index) const { return ticks_[size_t(index)]; }
    QFrame* inputArea() const { return picture4_; }  // Picture4

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void recomputeStake();
    void selectPersistence(core::mainwindow::BetPersistence p);
    // Why nothing was sent, on the line beside the buttons, until the price is edited.
    void showMessage(const QString& text);
    // The line as the opening left it: "INACTIVE STRATEGY " for an inactive strategy, else out of
    // sight.
    void restMessageLine();
    // The line over the inputs (for a long text), or back in its own place beside the buttons.
    void placeMessageLine(bool overInputs);
    // What a delete leaves on the exchange, whole, over the inputs.
    void showRefusal(const QString& text);
    void closePanel();
    void setStakeLook(const char* side);

    Host host_;
    core::mainwindow::UserNumberFormat format_;
    Mode mode_ = Mode::Hedge;
    int grid_ = 2;
    core::mainwindow::HedgeTarget target_;
    core::mainwindow::BetPersistence persistence_ = core::mainwindow::BetPersistence::Lapse;
    std::optional<core::mainwindow::HedgeOffer> offer_;  // the stake as shown, to cents
    bool filling_ = false;
    bool strategyActive_ = true;
    bool saying_ = false;  // the line says why the last hedge was not sent

    QLabel* caption_ = nullptr;     // lbl_HorseName(3)
    QToolButton* close_ = nullptr;  // cmd_Close2
    QFrame* picture4_ = nullptr;
    QLabel* title_ = nullptr;  // lbl_HorseName(2)
    std::array<QPushButton*, 3> persist_{};
    std::array<QLineEdit*, 2> boxes_{};
    std::array<QToolButton*, 2> ticks_{};
    QLabel* currency_ = nullptr;  // lbl_Input(0)
    QLabel* side_ = nullptr;      // lbl_Hedge
    QLabel* orderPrice_ = nullptr;
    QPushButton* action_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace tarvolen::app::mainwindow
