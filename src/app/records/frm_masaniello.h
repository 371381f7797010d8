#pragma once
// frm_Masaniello: the Masaniello staking calculator. For a side, one price, a number of events,
// the wins wanted, a starting capital and one sequence of won and lost outcomes (the ticked
// boxes), it lists every event's stake, result, net win and running capital, and the total net
// profit and return. It places and stores nothing; closing it discards its inputs.

#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::records {

class frm_Masaniello final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxEvents = 20;

    explicit frm_Masaniello(const WindowContext& context, QWidget* parent = nullptr);
    ~frm_Masaniello() override;

    // Calculate: the plan of the ticked outcomes, or a warning when their count is not the wins
    // chosen, or a message when the capital is no plain number above 0.
    void Command1_Click();
    // The events and wins rules: the boxes of the chosen events show, the last `wins` of them
    // ticked.
    void lstEvents_Click();
    void lstWins_Click();

    QComboBox* lstBidType() const { return bidType_; }
    QComboBox* lstPrices() const { return prices_; }
    QComboBox* lstEvents() const { return events_; }
    QComboBox* lstWins() const { return wins_; }
    QLineEdit* Text1() const { return capital_; }
    QCheckBox* chkResult(int i) const { return checks_[size_t(i)]; }
    QLabel* Label7() const { return totals_; }
    gui::Grid* iGrid1() const { return grid_; }

  private:
    const WindowContext& context_;
    QComboBox* bidType_ = nullptr;
    QComboBox* prices_ = nullptr;
    QComboBox* events_ = nullptr;
    QComboBox* wins_ = nullptr;
    QLineEdit* capital_ = nullptr;
    std::array<QLabel*, kMaxEvents> labels_{};
    std::array<QCheckBox*, kMaxEvents> checks_{};
    QPushButton* calculate_ = nullptr;
    QLabel* totals_ = nullptr;
    gui::Grid* grid_ = nullptr;
};

}  // namespace tarvolen::app::records
