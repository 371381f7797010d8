#pragma once
// frm_Strategies_progbar: the confirmation of a strategy's reset (soft, or hard with its
// profit and loss cancelled) or deletion. On confirmation the strategy stops trading and
// the work is queued as a job on queue 15; the jobs themselves are the engine's.

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tarvolen::app {
struct WindowContext;
}

namespace tarvolen::app::engine {

class frm_Strategies_progbar final : public QDialog {
    Q_OBJECT
  public:
    // `option`: 0 reset, 1 delete.
    frm_Strategies_progbar(const WindowContext& context, int64_t strategyId, int option,
                           QWidget* parent = nullptr);

    const int64_t ID_Strategy;
    const int ID_Opt;

    // The confirm button (Command1(0)): deactivates the strategy, queues the job, closes the
    // strategy's editors after a deletion, refreshes the windows and closes. Returns false
    // when it stayed open (refused, or a step failed).
    bool confirm();

  private:
    void load();
    void updateConfirm();
    bool hardOrDelete() const;

    const WindowContext& context_;
    QLabel* label0_ = nullptr;
    QLabel* label1_ = nullptr;
    QCheckBox* check2_ = nullptr;
    QLabel* label2_ = nullptr;
    QCheckBox* check1_ = nullptr;
    QLabel* unsettled_ = nullptr;
    QLabel* removes_ = nullptr;  // what a hard reset or deletion removes
    QLabel* refused_ = nullptr;  // why the confirm button is off
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    int64_t liveBets_ = 0;
    bool unsettledBets_ = false;  // open trades or live bets: the warning of lbl_unsettledbets
    bool found_ = false;
};

}  // namespace tarvolen::app::engine
