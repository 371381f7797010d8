#pragma once
// frm_About: the program's banner and version, a link to the maker's web page, and
// seven figures walking in single file along the window's edges. While it is open
// the main window's grids are not refreshed; closing it lifts that pause at once.

#include <QDialog>
#include <array>

#include "app/gui/window_registry.h"
#include "core/base/clock.h"
#include "core/options/about_walkers.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tarvolen::app::options {

// The maker's web page the link opens.
inline constexpr const char* kMakerPage = "https://www.tarvolen.example/";

class frm_About final : public QDialog, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    // The route of the figures follows the second of `clock`'s present time.
    explicit frm_About(const core::Clock& clock = core::Clock::program());
    ~frm_About() override;

    // The link: the maker's page through the desktop's handler.
    void Label2_Click();
    // Timer1's tick: every figure one step further.
    void Timer1_Timer();

    QTimer* Timer1() const { return timer1_; }
    const core::options::AboutWalkers& walkers() const { return walkers_; }
    QLabel* img(int i) const { return img_[static_cast<size_t>(i)]; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    core::options::AboutWalkers walkers_;
    std::array<QLabel*, core::options::kWalkers> img_{};
    QLabel* label2_ = nullptr;
    QTimer* timer1_ = nullptr;
};

}  // namespace tarvolen::app::options
