#pragma once
// frm_Text, the job viewer: everything the database keeps about one job (its name and
// parameters, the bridge's log, the request and response texts, its note). One window,
// reused while open; the System Monitor and the trade details window open it on a job.

#include <QWidget>
#include <cstdint>

#include "app/gui/window_registry.h"

class QLineEdit;
class QTextEdit;

namespace tarvolen::app {
struct WindowContext;
}

namespace tarvolen::app::processor {

class frm_Text final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_Text(const WindowContext& context, QWidget* parent = nullptr);

    // Fills the window from job `jobId`; a job no longer in the table shows "NO LONGER
    // AVAILABLE" and empty boxes.
    void ShowText(int64_t jobId);
    void retarget(const gui::OpenArgs& args) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    const WindowContext& context_;
    QLineEdit* text1_[5] = {};
    QTextEdit* log_ = nullptr;
    QTextEdit* request_ = nullptr;
    QTextEdit* response_ = nullptr;
    QTextEdit* note_ = nullptr;
};

}  // namespace tarvolen::app::processor
