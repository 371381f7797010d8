#pragma once
// A QTimer as the service clocks see it (core::service::ClockTimer): an
// interval of 0 or less means stopped. Enabling a running timer leaves it
// running where it was; setting an interval starts the count afresh.

#include "core/service/service_control.h"

class QTimer;

namespace tarvolen::app::service {

class QtClockTimer final : public core::service::ClockTimer {
  public:
    // `timer` stays owned by its parent; it must outlive this wrapper.
    explicit QtClockTimer(QTimer* timer) : t_(timer) {}
    QtClockTimer(const QtClockTimer&) = delete;
    QtClockTimer& operator=(const QtClockTimer&) = delete;

    void setEnabled(bool on) override;
    bool enabled() const override { return enabled_; }
    void setInterval(int ms) override;
    int interval() const override { return interval_; }

  private:
    QTimer* t_;
    bool enabled_ = false;
    int interval_ = 100;
};

}  // namespace tarvolen::app::service
