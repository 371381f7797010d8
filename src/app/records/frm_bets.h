#pragma once
// frm_Bets, "Log of trade: <id>": the running log of one trade (its note, one entry a line) in a
// text box filling the window, or "NO LONGER AVAILABLE" when the trade is in neither trade table.
// Opened by "View Log" of the Trades window and of the main window's trades grid with
// OpenArgs::tradeId; a later "View Log" gives the open window the other trade. The log is read
// when the window is given a trade, never on a timer.

#include <QWidget>
#include <cstdint>

#include "app/gui/window_registry.h"

class QPlainTextEdit;

namespace tarvolen::app {
struct WindowContext;
}

namespace tarvolen::app::records {

class frm_Bets final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    frm_Bets(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent = nullptr);
    ~frm_Bets() override;

    // Puts a note into the text box: kind 0 the note of bet `id`, kind 1 that of trade `id`; any
    // other kind, or a failed read, leaves the box as it was.
    void ShowText(int64_t id, int kind);

    int64_t ID_Trade = 0;
    QPlainTextEdit* RTB() const { return rtb_; }

    void retarget(const gui::OpenArgs& args) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void showTrade(int64_t tradeId);

    const WindowContext& context_;
    QPlainTextEdit* rtb_ = nullptr;
};

}  // namespace tarvolen::app::records
